# The local server's HTTPS transport (Boost.Beast's parser over Asio, OpenSSL),
# its tests and its benchmark drivers. Beast is compiled in one translation
# unit (https_connection.cc); Asio alone in two more.
find_package(Boost 1.81 REQUIRED CONFIG COMPONENTS headers)

add_library(lumbra_https_transport STATIC
  ${CMAKE_SOURCE_DIR}/app/server/cors_headers.cc
  ${CMAKE_SOURCE_DIR}/app/server/http_exchange.cc
  ${CMAKE_SOURCE_DIR}/app/server/https_connection.cc
  ${CMAKE_SOURCE_DIR}/app/server/https_server.cc
  ${CMAKE_SOURCE_DIR}/app/server/https_worker.cc
  ${CMAKE_SOURCE_DIR}/app/server/peer_owner.cc
  ${CMAKE_SOURCE_DIR}/app/server/tls_channel.cc
  ${CMAKE_SOURCE_DIR}/app/server/tls_context.cc)
target_include_directories(lumbra_https_transport PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(lumbra_https_transport PRIVATE -Wshadow)
# Asio's own checks and handler tracking stay out of release builds; the
# transport needs nothing deprecated.
target_compile_definitions(lumbra_https_transport PUBLIC BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_NO_TS_EXECUTORS)
target_link_libraries(lumbra_https_transport
  PUBLIC OpenSSL::SSL OpenSSL::Crypto Threads::Threads
  PRIVATE Boost::headers)

# Benchmark drivers: a small server on the transport, a load and latency
# probe, and the cost of the peer check.
foreach(_driver https_probe_server https_load_probe peer_check_cost)
  string(REPLACE "_" "-" _program lumbra-${_driver})
  add_executable(${_program} ${CMAKE_SOURCE_DIR}/bench/drivers/${_driver}.cc)
  target_link_libraries(${_program} PRIVATE lumbra_https_transport Boost::headers)
  target_include_directories(${_program} PRIVATE ${LUMBRA_GENERATED_DIR})
  target_compile_options(${_program} PRIVATE -Wshadow)
  set_target_properties(${_program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/drivers)
endforeach()

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  file(GLOB _server_test_support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/server/support/*.cc)
  add_library(lumbra_server_test_support STATIC ${_server_test_support})
  target_include_directories(lumbra_server_test_support PUBLIC ${CMAKE_SOURCE_DIR} ${LUMBRA_GENERATED_DIR})
  target_link_libraries(lumbra_server_test_support PUBLIC lumbra_https_transport Boost::headers GTest::gtest)
  target_compile_options(lumbra_server_test_support PRIVATE -Wshadow)

  file(GLOB _server_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/server/*_test.cc)
  foreach(_src IN LISTS _server_tests)
    get_filename_component(_name ${_src} NAME_WE)
    set(_target unit_server_${_name})
    add_executable(${_target} ${_src})
    target_link_libraries(${_target} PRIVATE lumbra_server_test_support GTest::gtest_main)
    target_compile_options(${_target} PRIVATE -Wshadow)
    add_test(NAME ${_target} COMMAND bash ${CMAKE_SOURCE_DIR}/tests/isolate.sh unit $<TARGET_FILE:${_target}>)
    set_tests_properties(${_target} PROPERTIES LABELS unit TIMEOUT 600)
  endforeach()
endif()
