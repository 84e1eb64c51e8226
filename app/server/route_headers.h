// Headers an answer carries because of the route it answers, beside the CORS
// set: a pure function of the request path, so that any transport sets the
// same ones.
//
//   for (const HeaderField& h : routeHeaders("/downloaded-files/a/b.html"))
//     set(h.name, h.value);   // content-security-policy: sandbox, x-content-type-options: nosniff
//
// The routes that serve the learner's files and the downloads (/__custom/,
// /downloaded-files/, /decrypt-audio) hold files nobody vetted, on the shell's
// own origin. Sandboxed, an HTML document there gets an opaque origin (so no
// bridge) and runs no script; media, images and documents still load as
// what they are, and nosniff keeps a file from being taken for another type.
// Every answer of those routes carries them, error texts included; the
// bundle and store routes carry none.
#pragma once

#include <span>
#include <string_view>

namespace lumbra {

struct HeaderField {
  std::string_view name;
  std::string_view value;
};

std::span<const HeaderField> routeHeaders(std::string_view path);

}  // namespace lumbra
