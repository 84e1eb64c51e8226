# Build settings of one tenant's build. Every value has a default that builds
# and runs on a fresh machine.
set(LUMBRA_APP_ID "app.lumbra.Shell" CACHE STRING "Application id")
set(LUMBRA_APP_VERSION "1.0.0" CACHE STRING "Application version")
set(LUMBRA_BUILD_NUMBER "1" CACHE STRING "Build number")
set(LUMBRA_DEMO_PORT "47615" CACHE STRING "Port of the demo platform on loopback")
set(LUMBRA_CONFIG_MIRRORS "https://localhost:${LUMBRA_DEMO_PORT}" CACHE STRING
    "Configuration mirror base URLs, ;-separated, in order")
set(LUMBRA_CRYPTO_PASSPHRASE "Lm8rA#q2" CACHE STRING
    "Pass phrase (8 characters) of the store and log cipher")
set(LUMBRA_TLS_CERT_FILE "" CACHE FILEPATH "PEM certificate of the local server (empty: generate one)")
set(LUMBRA_TLS_KEY_FILE "" CACHE FILEPATH "PEM private key of the local server (empty: generate one)")
set(LUMBRA_URL_SCHEME "lumbra" CACHE STRING
    "Scheme of the deep links the program registers and accepts")
set(LUMBRA_VARIANT_FILE "${CMAKE_SOURCE_DIR}/app/assets/app_variant.json" CACHE FILEPATH
    "Build-variant asset")

# A URI scheme: a letter, then letters, digits, "+", "-" or "." (RFC 3986),
# kept in lower case since schemes compare without case.
string(TOLOWER "${LUMBRA_URL_SCHEME}" LUMBRA_URL_SCHEME)
if(NOT LUMBRA_URL_SCHEME MATCHES "^[a-z][a-z0-9+.-]*$")
  message(FATAL_ERROR "LUMBRA_URL_SCHEME must be a URI scheme (a letter, then letters, digits, +, - or .)")
endif()
# The message catalogue of the program's own texts.
set(LUMBRA_GETTEXT_DOMAIN lumbra)
# Where the build puts the compiled catalogues and the compiled settings
# schema, which the program started from the build tree uses.
set(LUMBRA_BUILD_LOCALEDIR ${CMAKE_BINARY_DIR}/po/locale)
set(LUMBRA_BUILD_SCHEMADIR ${CMAKE_BINARY_DIR}/packaging/schemas)

string(LENGTH "${LUMBRA_CRYPTO_PASSPHRASE}" _pass_len)
if(NOT _pass_len EQUAL 8)
  message(FATAL_ERROR "LUMBRA_CRYPTO_PASSPHRASE must be 8 characters long")
endif()

set(LUMBRA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${LUMBRA_GENERATED_DIR}/lumbra)

# The local server's identity: given as files, or generated once per build tree.
if(LUMBRA_TLS_CERT_FILE STREQUAL "" OR LUMBRA_TLS_KEY_FILE STREQUAL "")
  set(_tls_dir ${CMAKE_BINARY_DIR}/tls)
  set(_cert ${_tls_dir}/localhost.crt)
  set(_key ${_tls_dir}/localhost.key)
  if(NOT EXISTS ${_cert} OR NOT EXISTS ${_key})
    file(MAKE_DIRECTORY ${_tls_dir})
    find_program(OPENSSL_PROGRAM openssl REQUIRED)
    execute_process(
      COMMAND ${OPENSSL_PROGRAM} req -x509 -newkey rsa:2048 -nodes -sha256
              -days 36500 -subj "/CN=localhost"
              -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
              -keyout ${_key} -out ${_cert}
      RESULT_VARIABLE _tls_rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT _tls_rc EQUAL 0)
      message(FATAL_ERROR "Could not generate the local server's TLS identity")
    endif()
  endif()
  set(LUMBRA_TLS_CERT_PATH ${_cert})
  set(LUMBRA_TLS_KEY_PATH ${_key})
else()
  set(LUMBRA_TLS_CERT_PATH ${LUMBRA_TLS_CERT_FILE})
  set(LUMBRA_TLS_KEY_PATH ${LUMBRA_TLS_KEY_FILE})
endif()
file(READ ${LUMBRA_TLS_CERT_PATH} LUMBRA_TLS_CERT_PEM)
file(READ ${LUMBRA_TLS_KEY_PATH} LUMBRA_TLS_KEY_PEM)

set(_mirrors_init "")
foreach(_m IN LISTS LUMBRA_CONFIG_MIRRORS)
  string(APPEND _mirrors_init "    \"${_m}\",\n")
endforeach()
set(LUMBRA_CONFIG_MIRRORS_INIT "${_mirrors_init}")

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in
               ${LUMBRA_GENERATED_DIR}/lumbra/build_settings.h @ONLY)
