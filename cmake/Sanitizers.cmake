# Sanitizer builds (CMakePresets.json: asan-ubsan, tsan). Every target is
# instrumented, the program and libApp.so included, and a report ends the
# process with a failure (-fno-sanitize-recover), so a test that triggers
# one fails.
#
# WebKit's own processes are not instrumented: they accept the instrumented
# web process extension only when the ASan runtime is loaded first, which the
# tests arrange by preloading it into the test binary (tests/isolate.sh reads
# LUMBRA_TEST_PRELOAD from the test command). A program a test starts inherits
# it, so the web-view integrity check of such a build accepts exactly that
# runtime (build::kSanitizerRuntime); a release build has none.
set(LUMBRA_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, address;undefined or thread")

set(LUMBRA_SANITIZER_PRELOAD "")
if(LUMBRA_SANITIZE)
  list(JOIN LUMBRA_SANITIZE "," _sanitizers)
  add_compile_options(-fsanitize=${_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_sanitizers})
  if("undefined" IN_LIST LUMBRA_SANITIZE)
    # The standard library's inline functions are weak symbols that an
    # executable exports when a library it links refers to them, so WebKit's
    # calls bind to this tree's instrumented copies (JSC's VM releases its
    # shared_ptr counts through ours). WebKit is built without RTTI, and the
    # vptr check in those copies reports WebKit's objects as having an
    # invalid vptr.
    add_compile_options(-fno-sanitize=vptr)
  endif()
  if("address" IN_LIST LUMBRA_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE _asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REAL_PATH "${_asan}" LUMBRA_SANITIZER_PRELOAD)
    if(NOT EXISTS "${LUMBRA_SANITIZER_PRELOAD}")
      message(FATAL_ERROR "The AddressSanitizer runtime was not found (${_asan})")
    endif()
  endif()
endif()
