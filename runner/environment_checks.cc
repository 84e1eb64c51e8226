/*
 * Decides from kernel and firmware texts whether the process is traced and whether it runs on a
 * virtual machine. The probe's methods read the files and pass the text to three parsing
 * functions, which touch no files and so can be called with any text. Nothing is cached: a
 * debugger attached later shows up at the next call.
 */
#include "runner/environment_checks.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

namespace lumbra::runner {

namespace {

// A file that cannot be opened gives an empty text, which the parsers answer with false. The
// stream is read to its end because files in /proc report a size of 0.
std::string readText(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Calls `f` with each line, without its newline, until `f` returns true. A last line without a
// newline is still visited, and a final newline adds no empty line: "a\nb\n" gives "a" and "b".
template <typename F>
void forEachLine(std::string_view text, F&& f) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (f(line)) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// Compares whole words separated by blanks or tabs, so a longer word that merely contains `word`
// does not match.
bool containsWord(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    std::size_t start = list.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    list.remove_prefix(start);
    std::size_t end = list.find_first_of(" \t");
    if (list.substr(0, end) == word) return true;
    if (end == std::string_view::npos) return false;
    list.remove_prefix(end);
  }
  return false;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

bool statusShowsTracer(std::string_view status) {
  bool traced = false;
  forEachLine(status, [&](std::string_view line) {
    constexpr std::string_view kKey = "TracerPid:";
    if (!line.starts_with(kKey)) return false;
    std::string_view pid = trim(line.substr(kKey.size()));
    // "TracerPid:\t0" gives false and "TracerPid:\t4321" true; a missing line or an empty value
    // counts as not traced.
    traced = !pid.empty() && pid != "0";
    return true;
  });
  return traced;
}

bool cpuinfoShowsHypervisor(std::string_view cpuinfo) {
  bool found = false;
  forEachLine(cpuinfo, [&](std::string_view line) {
    std::size_t colon = line.find(':');
    // The key is padded with tabs before the colon, hence the trim. It must then equal "flags"
    // exactly, so a line such as "vmx flags" is passed over.
    if (colon == std::string_view::npos || trim(line.substr(0, colon)) != "flags") return false;
    found = containsWord(line.substr(colon + 1), "hypervisor");
    // Returning false here moves on to the next processor's flags; the first hit ends the scan.
    return found;
  });
  return found;
}

// Looks for each mark anywhere in either name, ignoring case: "VMware, Inc." contains "vmware".
// The newline that ends a DMI file therefore does no harm. New marks must be lower case, since
// only the names are lowered.
bool dmiShowsVirtualMachine(std::string_view vendor, std::string_view product) {
  static constexpr std::array<std::string_view, 11> kMarks = {
      "qemu",  "kvm",       "vmware", "virtualbox",      "innotek",         "xen",
      "bochs", "parallels", "bhyve",  "virtual machine", "cloud hypervisor"};
  std::string v = lower(vendor);
  std::string p = lower(product);
  return std::any_of(kMarks.begin(), kMarks.end(), [&](std::string_view mark) {
    return v.find(mark) != std::string::npos || p.find(mark) != std::string::npos;
  });
}

bool SystemEnvironmentProbe::isDebuggerAttached() { return statusShowsTracer(readText("/proc/self/status")); }

bool SystemEnvironmentProbe::isVirtualMachine() {
  // The processor flag is tried first; the DMI files are read only when it is absent.
  if (cpuinfoShowsHypervisor(readText("/proc/cpuinfo"))) return true;
  return dmiShowsVirtualMachine(readText("/sys/class/dmi/id/sys_vendor"), readText("/sys/class/dmi/id/product_name"));
}

}  // namespace lumbra::runner
