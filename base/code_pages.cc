#include "base/code_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include <link.h>

namespace lumbra {

namespace {

struct Search {
  std::uintptr_t address = 0;  // 0: the program, the first object listed
  std::size_t released = 0;    // stays 0 when no object holds the address
};

bool holds(const dl_phdr_info* info, std::uintptr_t address) {
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (address >= start && address < start + segment.p_memsz) return true;
  }
  return false;
}

// Whether [start, end) shares a page with a writable segment of the object:
// private pages there carry relocations, and dropping them would bring back
// the file's unrelocated bytes.
bool touchesWritable(const dl_phdr_info* info, std::uintptr_t start, std::uintptr_t end, std::uintptr_t page) {
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const bool writable = (segment.p_type == PT_LOAD && (segment.p_flags & PF_W)) || segment.p_type == PT_GNU_RELRO;
    if (!writable || segment.p_memsz == 0) continue;
    const std::uintptr_t first = (info->dlpi_addr + segment.p_vaddr) & ~(page - 1);
    const std::uintptr_t last = (info->dlpi_addr + segment.p_vaddr + segment.p_memsz + page - 1) & ~(page - 1);
    if (start < last && first < end) return true;
  }
  return false;
}

std::size_t release(const dl_phdr_info* info) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  std::size_t released = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) || segment.p_memsz == 0) continue;
    // Whole pages inside the segment only: an edge page may hold another segment's bytes.
    const std::uintptr_t start = (info->dlpi_addr + segment.p_vaddr + page - 1) & ~(page - 1);
    const std::uintptr_t end = (info->dlpi_addr + segment.p_vaddr + segment.p_filesz) & ~(page - 1);
    if (end <= start || touchesWritable(info, start, end, page)) continue;
    void* at = reinterpret_cast<void*>(start);
    const std::size_t length = end - start;
    // Later faults map one page each instead of its neighbours too.
    if (madvise(at, length, MADV_RANDOM) != 0) continue;
    if (madvise(at, length, MADV_DONTNEED) == 0) released += length;
  }
  return released;
}

int visit(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  if (search->address != 0 && !holds(info, search->address)) return 0;
  search->released = release(info);
  return 1;
}

std::size_t releaseFor(std::uintptr_t address) {
  Search search;
  search.address = address;
  dl_iterate_phdr(&visit, &search);
  return search.released;
}

}  // namespace

std::size_t releaseCodePages(const void* address) {
  if (!address) return 0;
  return releaseFor(reinterpret_cast<std::uintptr_t>(address));
}

std::size_t releaseProgramCodePages() { return releaseFor(0); }

}  // namespace lumbra
