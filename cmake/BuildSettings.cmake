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
set(LUMBRA_TLS_CERT_FILE "" CACHE FILEPATH
    "PEM certificate of the local server (empty: each installation generates its own at first start)")
set(LUMBRA_TLS_KEY_FILE "" CACHE FILEPATH
    "PEM private key of the local server (empty: each installation generates its own at first start)")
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

# The local server's identity. Given as files, it is compiled in as it is.
# Empty, nothing is generated here: each installation makes its own at its
# first start, so no private key is in the binary or the package.
set(LUMBRA_TLS_CERT_PEM "")
set(LUMBRA_TLS_KEY_PEM "")
if(NOT LUMBRA_TLS_CERT_FILE STREQUAL "" OR NOT LUMBRA_TLS_KEY_FILE STREQUAL "")
  if(LUMBRA_TLS_CERT_FILE STREQUAL "" OR LUMBRA_TLS_KEY_FILE STREQUAL "")
    message(FATAL_ERROR "LUMBRA_TLS_CERT_FILE and LUMBRA_TLS_KEY_FILE are given together or not at all")
  endif()
  file(READ ${LUMBRA_TLS_CERT_FILE} LUMBRA_TLS_CERT_PEM)
  file(READ ${LUMBRA_TLS_KEY_FILE} LUMBRA_TLS_KEY_PEM)
endif()

# The publisher's minisign public key (the Base64 line of its .pub file).
# Empty, configure makes a demo key pair in the build tree once; the demo
# platform signs its bundle with the secret half, which never leaves the
# build tree, and only the public line is compiled in.
set(LUMBRA_BUNDLE_PUBLIC_KEY "" CACHE STRING
    "Minisign public key that every web bundle must be signed with (empty: a demo key pair of this build tree)")
set(LUMBRA_DEMO_SIGNING_KEY "")
set(_bundle_key "${LUMBRA_BUNDLE_PUBLIC_KEY}")
if(_bundle_key STREQUAL "")
  set(_signing_dir ${CMAKE_BINARY_DIR}/signing)
  if(NOT EXISTS ${_signing_dir}/demo.pub OR NOT EXISTS ${_signing_dir}/demo.key)
    find_program(MINISIGN_PROGRAM minisign REQUIRED)
    file(REMOVE ${_signing_dir}/demo.pub ${_signing_dir}/demo.key)
    file(MAKE_DIRECTORY ${_signing_dir})
    execute_process(
      COMMAND ${MINISIGN_PROGRAM} -G -W -p ${_signing_dir}/demo.pub -s ${_signing_dir}/demo.key
      INPUT_FILE /dev/null RESULT_VARIABLE _sign_rc OUTPUT_QUIET ERROR_VARIABLE _sign_err)
    if(NOT _sign_rc EQUAL 0)
      message(FATAL_ERROR "Could not generate the demo signing key pair: ${_sign_err}")
    endif()
  endif()
  file(STRINGS ${_signing_dir}/demo.pub _pub_lines REGEX "^RW")
  list(GET _pub_lines 0 _bundle_key)
  set(LUMBRA_DEMO_SIGNING_KEY ${_signing_dir}/demo.key)
endif()
string(STRIP "${_bundle_key}" _bundle_key)
# "Ed", an 8-byte key id and a 32-byte Ed25519 key: 56 Base64 digits.
if(NOT _bundle_key MATCHES "^RW[A-Za-z0-9+/]+$")
  message(FATAL_ERROR "LUMBRA_BUNDLE_PUBLIC_KEY is not a minisign public key (the Base64 line of a .pub file)")
endif()
string(LENGTH "${_bundle_key}" _bundle_key_len)
if(NOT _bundle_key_len EQUAL 56)
  message(FATAL_ERROR "LUMBRA_BUNDLE_PUBLIC_KEY is not a minisign public key (the Base64 line of a .pub file)")
endif()
set(LUMBRA_BUNDLE_PUBLIC_KEY_LINE "${_bundle_key}")

set(_mirrors_init "")
foreach(_m IN LISTS LUMBRA_CONFIG_MIRRORS)
  string(APPEND _mirrors_init "    \"${_m}\",\n")
endforeach()
set(LUMBRA_CONFIG_MIRRORS_INIT "${_mirrors_init}")

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in
               ${LUMBRA_GENERATED_DIR}/lumbra/build_settings.h @ONLY)
