# Writes the libraries that a shared library needs, as the dynamic loader
# finds them on this machine, one absolute path per line, each after the
# libraries it needs:  cmake -DLIBRARY=path -DOUT=file -P ...
# ldd lists them in the order a load maps them, breadth first from the
# library, so a library comes before what it needs; the list is that order
# reversed. A library ldd cannot find is left out, and so is the list's
# content when ldd fails: the runner then loads the library in one go.
set(paths "")
execute_process(COMMAND ldd "${LIBRARY}" OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_QUIET)
if(status EQUAL 0)
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "=> (/[^ ]+) \\(0x")
      list(APPEND paths "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REVERSE paths)
else()
  message(WARNING "ldd ${LIBRARY} failed: its libraries will load in one go")
endif()
list(JOIN paths "\n" text)
if(paths)
  string(APPEND text "\n")
endif()
file(WRITE "${OUT}.new" "${text}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
