# What the shell trusts: minisign signatures of web bundles, the descriptor
# checks of a bundle (size, SHA-256), and the local server's own TLS identity.
# OpenSSL and the standard library only, so the pieces build on their own and
# link into whichever layer library takes them.
add_library(lumbra_trust STATIC
  ${CMAKE_SOURCE_DIR}/app/platform/crypto/file_pieces.cc
  ${CMAKE_SOURCE_DIR}/app/platform/crypto/minisign.cc
  ${CMAKE_SOURCE_DIR}/app/platform/crypto/bundle_check.cc
  ${CMAKE_SOURCE_DIR}/app/platform/net/local_identity.cc)
target_include_directories(lumbra_trust PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(lumbra_trust PRIVATE -Wshadow)
target_link_libraries(lumbra_trust PUBLIC OpenSSL::Crypto)

# The tests check interoperability with the real minisign program.
find_program(MINISIGN_PROGRAM minisign)
find_program(OPENSSL_PROGRAM openssl)

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  file(GLOB _trust_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/platform/*_test.cc)
  foreach(_src IN LISTS _trust_tests)
    get_filename_component(_name ${_src} NAME_WE)
    set(_target unit_platform_${_name})
    add_executable(${_target} ${_src})
    target_compile_options(${_target} PRIVATE -Wshadow)
    target_link_libraries(${_target} PRIVATE lumbra_trust PkgConfig::GLIB GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${_target} PRIVATE
      LUMBRA_MINISIGN_PROGRAM="${MINISIGN_PROGRAM}" LUMBRA_OPENSSL_PROGRAM="${OPENSSL_PROGRAM}")
    add_test(NAME ${_target} COMMAND bash ${CMAKE_SOURCE_DIR}/tests/isolate.sh unit $<TARGET_FILE:${_target}>)
    set_tests_properties(${_target} PROPERTIES LABELS unit TIMEOUT 600)
  endforeach()
endif()

# Bundle verification against `minisign -V` and the identity's first-start
# cost; bench/compare_bundle_verify.sh drives it. Kept out of build/bench/ so
# that bench/run_all.sh does not take it for a Google Benchmark program.
add_executable(lumbra_trust_driver ${CMAKE_SOURCE_DIR}/bench/drivers/trust_driver.cc)
target_compile_options(lumbra_trust_driver PRIVATE -Wshadow)
target_link_libraries(lumbra_trust_driver PRIVATE lumbra_trust)
set_target_properties(lumbra_trust_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/drivers)
