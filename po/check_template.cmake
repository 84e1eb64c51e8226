# Fails when the texts of the template in the tree differ from those the build
# extracted from the sources. The header entry (creation date, version, the
# build's contact) is left out: a build with other settings has the same texts.
# Run with -DGENERATED= -DCOMMITTED=.
foreach(_which GENERATED COMMITTED)
  if(NOT EXISTS "${${_which}}")
    message(FATAL_ERROR "${${_which}} is missing")
  endif()
  file(READ "${${_which}}" _text)
  # The header is the first entry: everything up to the first empty line.
  string(FIND "${_text}" "\n\n" _end)
  if(_end EQUAL -1)
    set(_text "")
  else()
    string(SUBSTRING "${_text}" ${_end} -1 _text)
  endif()
  set(_${_which} "${_text}")
endforeach()
if(NOT _GENERATED STREQUAL _COMMITTED)
  message(FATAL_ERROR "po/lumbra.pot does not match the texts in the sources: run `make po` "
                      "and translate what changed (${GENERATED} is the current template)")
endif()
