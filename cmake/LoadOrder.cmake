# The dynamic loader binds every symbol reference at start (the system's
# libraries are linked with -z now) and looks each one up library by
# library, in load order. A library that refers to itself a great deal pays
# for every library loaded before it. Debian's WebKit brings flite's
# "time_awb" voice, whose 31,000 references to its own tables made up more
# than half of all the loader's look-ups, about a third of the time before
# main() and of the library thread's time in the shell: loaded 65th, each
# look-up passes 64 libraries first. Named first in an executable, it is
# looked up at once. Only where the installed WebKit needs it.
set(_lumbra_early_libraries libflite_cmu_time_awb.so.1)
set(LUMBRA_LOAD_FIRST "" CACHE INTERNAL "Libraries named first by the shell's executables")
if(CMAKE_READELF)
  set(_webkit_needs "")
  foreach(_library IN LISTS WEBKIT_LINK_LIBRARIES)
    if(_library MATCHES "libwebkitgtk" AND EXISTS "${_library}")
      execute_process(COMMAND "${CMAKE_READELF}" -d "${_library}" OUTPUT_VARIABLE _dynamic ERROR_QUIET)
      string(APPEND _webkit_needs "${_dynamic}")
    endif()
  endforeach()
  set(_first "")
  foreach(_name IN LISTS _lumbra_early_libraries)
    string(FIND "${_webkit_needs}" "[${_name}]" _at)
    if(_at EQUAL -1)
      continue()
    endif()
    find_library(_path_${_name} NAMES "${_name}" NO_CACHE)
    if(_path_${_name})
      list(APPEND _first "${_path_${_name}}")
    endif()
  endforeach()
  set(LUMBRA_LOAD_FIRST "${_first}" CACHE INTERNAL "Libraries named first by the shell's executables")
endif()

# Names LUMBRA_LOAD_FIRST before everything else `target` links.
function(lumbra_load_first target)
  if(LUMBRA_LOAD_FIRST)
    target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed" ${LUMBRA_LOAD_FIRST}
                        "LINKER:--pop-state")
  endif()
endfunction()
