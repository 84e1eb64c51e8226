// Giving back the page mappings of code that has done its work.
//
// A program's start runs a great deal of its own code once: every service's
// set-up, the first page's wiring. The kernel maps a library's code by the
// 64 KB around each page that runs (fault-around), so after the start most of
// the library is mapped into the process and counted in its memory, although
// little of it runs again. Releasing the read-only segments (code, constants,
// unwind tables) drops those mappings; what runs later is mapped again from
// the page cache, a page at a time. Writable segments, and the relocated
// read-only data that lives in them, are never touched.
#pragma once

#include <cstddef>

namespace lumbra {

// The loaded object (program or shared library) that holds `address`; the
// bytes whose mappings were released, 0 when no object holds it.
std::size_t releaseCodePages(const void* address);

// The same for the program itself.
std::size_t releaseProgramCodePages();

}  // namespace lumbra
