/*
 * Translates a Mac model identifier into its marketing name by looking it up in a fixed table:
 * "MacBookAir10,1" gives "MacBook Air (M1, 2020)". The table is a compile-time constant made of
 * string literals, so a look-up allocates nothing and shares no changing state. Several
 * identifiers can have the same name, as Mac14,3 and Mac14,12 both give "Mac mini (2023)", so a
 * name does not lead back to one identifier.
 */
#include "runner/mac_model_names.h"

#include <array>
#include <utility>

namespace lumbra::runner {

namespace {

using Row = std::pair<std::string_view, std::string_view>;

// Identifiers that Apple used for more than one model year are left out: a
// name for them would be a guess.
constexpr std::array kModels = {
    Row{"MacBook8,1", "MacBook (12-inch, 2015)"},
    Row{"MacBook9,1", "MacBook (12-inch, Early 2016)"},
    Row{"MacBook10,1", "MacBook (12-inch, 2017)"},
    Row{"MacBookAir8,1", "MacBook Air (Retina, 13-inch, 2018)"},
    Row{"MacBookAir8,2", "MacBook Air (Retina, 13-inch, 2019)"},
    Row{"MacBookAir9,1", "MacBook Air (Retina, 13-inch, 2020)"},
    Row{"MacBookAir10,1", "MacBook Air (M1, 2020)"},
    Row{"Mac14,2", "MacBook Air (M2, 2022)"},
    Row{"Mac14,15", "MacBook Air (15-inch, 2023)"},
    Row{"Mac15,12", "MacBook Air (13-inch, M3, 2024)"},
    Row{"Mac15,13", "MacBook Air (15-inch, M3, 2024)"},
    Row{"MacBookPro12,1", "MacBook Pro (Retina, 13-inch, Early 2015)"},
    Row{"MacBookPro11,4", "MacBook Pro (Retina, 15-inch, Mid 2015)"},
    Row{"MacBookPro11,5", "MacBook Pro (Retina, 15-inch, Mid 2015)"},
    Row{"MacBookPro13,1", "MacBook Pro (13-inch, 2016, Two Thunderbolt 3 ports)"},
    Row{"MacBookPro13,2", "MacBook Pro (13-inch, 2016, Four Thunderbolt 3 ports)"},
    Row{"MacBookPro13,3", "MacBook Pro (15-inch, 2016)"},
    Row{"MacBookPro14,1", "MacBook Pro (13-inch, 2017, Two Thunderbolt 3 ports)"},
    Row{"MacBookPro14,2", "MacBook Pro (13-inch, 2017, Four Thunderbolt 3 ports)"},
    Row{"MacBookPro14,3", "MacBook Pro (15-inch, 2017)"},
    Row{"MacBookPro16,1", "MacBook Pro (16-inch, 2019)"},
    Row{"MacBookPro16,4", "MacBook Pro (16-inch, 2019)"},
    Row{"MacBookPro16,2", "MacBook Pro (13-inch, 2020, Four Thunderbolt 3 ports)"},
    Row{"MacBookPro16,3", "MacBook Pro (13-inch, 2020, Two Thunderbolt 3 ports)"},
    Row{"MacBookPro17,1", "MacBook Pro (13-inch, M1, 2020)"},
    Row{"MacBookPro18,1", "MacBook Pro (16-inch, 2021)"},
    Row{"MacBookPro18,2", "MacBook Pro (16-inch, 2021)"},
    Row{"MacBookPro18,3", "MacBook Pro (14-inch, 2021)"},
    Row{"MacBookPro18,4", "MacBook Pro (14-inch, 2021)"},
    Row{"Mac14,7", "MacBook Pro (13-inch, M2, 2022)"},
    Row{"Mac14,5", "MacBook Pro (14-inch, 2023)"},
    Row{"Mac14,9", "MacBook Pro (14-inch, 2023)"},
    Row{"Mac14,6", "MacBook Pro (16-inch, 2023)"},
    Row{"Mac14,10", "MacBook Pro (16-inch, 2023)"},
    Row{"iMac14,2", "iMac (27-inch, Late 2013)"},
    Row{"iMac17,1", "iMac (Retina 5K, 27-inch, Late 2015)"},
    Row{"iMac18,1", "iMac (21.5-inch, 2017)"},
    Row{"iMac18,2", "iMac (Retina 4K, 21.5-inch, 2017)"},
    Row{"iMac18,3", "iMac (Retina 5K, 27-inch, 2017)"},
    Row{"iMac19,1", "iMac (Retina 5K, 27-inch, 2019)"},
    Row{"iMac19,2", "iMac (Retina 4K, 21.5-inch, 2019)"},
    Row{"iMac20,1", "iMac (Retina 5K, 27-inch, 2020)"},
    Row{"iMac20,2", "iMac (Retina 5K, 27-inch, 2020)"},
    Row{"iMac21,1", "iMac (24-inch, M1, 2021)"},
    Row{"iMac21,2", "iMac (24-inch, M1, 2021)"},
    Row{"iMacPro1,1", "iMac Pro (2017)"},
    Row{"Macmini7,1", "Mac mini (Late 2014)"},
    Row{"Macmini8,1", "Mac mini (2018)"},
    Row{"Macmini9,1", "Mac mini (M1, 2020)"},
    Row{"Mac14,3", "Mac mini (2023)"},
    Row{"Mac14,12", "Mac mini (2023)"},
    Row{"MacPro6,1", "Mac Pro (Late 2013)"},
    Row{"MacPro7,1", "Mac Pro (2019)"},
    Row{"Mac14,8", "Mac Pro (2023)"},
    Row{"Mac13,1", "Mac Studio (2022)"},
    Row{"Mac13,2", "Mac Studio (2022)"},
    Row{"Mac14,13", "Mac Studio (2023)"},
    Row{"Mac14,14", "Mac Studio (2023)"},
};

}  // namespace

// The returned view points at a literal and not into `identifier`, so it stays valid for the whole
// run even after the caller's string is gone.
std::string_view macModelName(std::string_view identifier) {
  // The first matching row wins. The identifiers are all different, so the order of rows has no
  // effect; a second row for an identifier already listed would never be reached.
  for (const auto& [id, name] : kModels) {
    // The whole identifier must match, including case: "Mac14,1" does not pick up "Mac14,15" or
    // "Mac14,10". Nothing is trimmed either, so an identifier with a trailing newline is not
    // found.
    if (id == identifier) return name;
  }
  // Empty input, unlisted models and the identifiers deliberately left out of the table all end
  // here. The result is therefore never empty, and a caller that must tell a known model from an
  // unknown one has to compare with this text.
  return "Unknown Model";
}

}  // namespace lumbra::runner
