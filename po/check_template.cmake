# Fails when the template in the tree differs from the one the build extracted
# from the sources (the creation date aside). Run with -DGENERATED= -DCOMMITTED=.
foreach(_which GENERATED COMMITTED)
  if(NOT EXISTS "${${_which}}")
    message(FATAL_ERROR "${${_which}} is missing")
  endif()
  file(READ "${${_which}}" _text)
  string(REGEX REPLACE "\"POT-Creation-Date: [^\"]*\"\n" "" _text "${_text}")
  set(_${_which} "${_text}")
endforeach()
if(NOT _GENERATED STREQUAL _COMMITTED)
  message(FATAL_ERROR "po/lumbra.pot does not match the texts in the sources: run `make po` "
                      "and translate what changed (${GENERATED} is the current template)")
endif()
