// The program's own texts in the user's language: the process locale from the
// environment (LANG, LC_*, LANGUAGE), and the program's message catalogue
// bound to the directory the install layout names.
#pragma once

#include <filesystem>

namespace lumbra::runner {

// Call before the first translated text is looked up (the command-line help is
// one). The library's texts use the same catalogue.
void setUpLocalization(const std::filesystem::path& localeDir);

}  // namespace lumbra::runner
