/*
 * Turns the text of a request into file-system paths and opens them confined to given directories.
 * Text is first decoded, by percentDecode for paths or queryField for form fields, and the piece
 * checks and joinFromRoot work on that decoded text, since an escape can hide a "/" or a dot.
 * openInsideDirectories then picks candidate directories by comparing names and leaves the real
 * check to the kernel, with isInsideDirectory as the substitute where openat2 is absent. Nothing
 * here keeps state between calls.
 */
#include "app/server/request_path.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "base/hex.h"

namespace lumbra {

namespace {

template <typename F>
void forEachPiece(std::string_view path, F&& f) {
  std::size_t start = 0;
  // At the last piece slash becomes path.size(), so start ends one past it and the loop stops; an
  // empty path calls f for nothing.
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) f(path.substr(start, slash - start));
    start = slash + 1;
  }
}

// "+" as a space, then percentDecode; nothing for a malformed escape.
std::optional<std::string> formDecode(std::string_view text) {
  // Plus signs are replaced before the escapes are decoded, so an escaped plus survives: "a+b%2Bc"
  // gives "a b+c".
  std::string spaced(text);
  for (char& c : spaced)
    if (c == '+') c = ' ';
  try {
    return percentDecode(spaced);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

}  // namespace

std::string queryField(std::string_view query, std::string_view name) {
  std::string found;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    // Advanced before the checks below, whose continue would otherwise repeat the same piece
    // forever.
    start = end + 1;
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    const auto key = formDecode(piece.substr(0, equals));
    if (!key || *key != name) continue;
    // Only the first "=" splits, so "p=a=b" yields "a=b". A malformed later value leaves the
    // earlier one in place.
    if (auto value = formDecode(piece.substr(equals + 1))) found = std::move(*value);
  }
  return found;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist: in "a%2F" i is 1 and i + 2 is 3, below the size of 4, while "a%2"
    // fails.
    const int high = i + 2 < text.size() ? hexDigitValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hexDigitValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) throw std::invalid_argument("Malformed percent-encoding in \"" + std::string(text) + "\"");
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

bool hasUnsafePiece(std::string_view decodedPath) {
  if (decodedPath.find('\0') != std::string_view::npos) return true;
  bool unsafe = false;
  forEachPiece(decodedPath, [&](std::string_view piece) { unsafe = unsafe || piece == "." || piece == ".."; });
  return unsafe;
}

std::string joinFromRoot(std::string_view decodedPath) {
  std::string out;
  forEachPiece(decodedPath, [&](std::string_view piece) {
    out += '/';
    out += piece;
  });
  return out.empty() ? "/" : out;
}

bool isInsideDirectory(const std::filesystem::path& path, const std::filesystem::path& dir) {
  std::error_code ec;
  const auto realPath = std::filesystem::canonical(path, ec);
  if (ec) return false;
  const auto realDir = std::filesystem::canonical(dir, ec);
  if (ec) return false;
  auto p = realPath.begin();
  // Compares whole components, so "/data/ab" is not taken to be inside "/data/a".
  for (auto d = realDir.begin(); d != realDir.end(); ++d, ++p) {
    if (d->empty()) continue;  // a trailing separator
    if (p == realPath.end() || *p != *d) return false;
  }
  return true;
}

namespace {

// Compares names only, without touching the disk; links are left to openBeneath.
bool lexicallyWithin(const std::filesystem::path& path, const std::filesystem::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

int openBeneath(const std::filesystem::path& dir, const std::filesystem::path& relative, int flags) {
  // Links in dir itself are followed here; only the steps below it are confined.
  const int dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return -1;
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const int fd = static_cast<int>(::syscall(SYS_openat2, dirFd, relative.c_str(), &how, sizeof how));
  // close may overwrite errno, which the caller uses to choose its next step.
  const int saved = errno;
  ::close(dirFd);
  errno = saved;
  return fd;
}

}  // namespace

int openInsideDirectories(const std::filesystem::path& path, const std::vector<std::filesystem::path>& dirs,
                          int flags) {
  for (const auto& dir : dirs) {
    if (dir.empty() || !lexicallyWithin(path, dir)) continue;
    const auto relative = path.lexically_relative(dir);
    const int fd = openBeneath(dir, relative.empty() ? std::filesystem::path(".") : relative, flags);
    if (fd >= 0) return fd;
    if (errno == ENOSYS) {
      // Kernels before 5.6: check, then open (a narrow race remains there).
      if (!isInsideDirectory(path, dir)) continue;
      return ::open(path.c_str(), flags);
    }
    if (errno == EXDEV || errno == ELOOP) continue;  // it leads outside this one
    // Missing here may still exist under the next directory; other errors, such as EACCES, end the
    // search with errno intact.
    if (errno != ENOENT && errno != ENOTDIR) return -1;
  }
  // Replaces EXDEV or ELOOP from the last try, and sets errno when no directory matched.
  errno = ENOENT;
  return -1;
}

}  // namespace lumbra
