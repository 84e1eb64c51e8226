# One library per layer folder. Each is an object library that names, in
# target_link_libraries, the layers it may use and nothing else; libApp.so
# takes the objects of all of them, so the process has one copy of every
# layer's state. tests/unit/layers checks the includes against the same edges.
#
#   lumbra_layer(NAME lumbra_store DIR app/store USES lumbra_platform_log ...)
#
# A folder without sources becomes an interface library (headers only).
function(lumbra_layer)
  cmake_parse_arguments(L "" "NAME;DIR" "USES;DEFINES" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${L_DIR}/*.cc)
  if(_sources)
    add_library(${L_NAME} OBJECT ${_sources})
    target_include_directories(${L_NAME} PUBLIC ${CMAKE_SOURCE_DIR} ${LUMBRA_GENERATED_DIR})
    target_link_libraries(${L_NAME} PUBLIC ${L_USES})
    if(L_DEFINES)
      target_compile_definitions(${L_NAME} PRIVATE ${L_DEFINES})
    endif()
  else()
    add_library(${L_NAME} INTERFACE)
    target_include_directories(${L_NAME} INTERFACE ${CMAKE_SOURCE_DIR} ${LUMBRA_GENERATED_DIR})
    target_link_libraries(${L_NAME} INTERFACE ${L_USES})
  endif()
  set_property(GLOBAL APPEND PROPERTY LUMBRA_LAYERS ${L_NAME})
endfunction()
