#pragma once
// Inputs shared by the side-by-side benchmarks: guest names as a hotel keeps
// them ("Last, First"), with or without accented letters, made the same way on
// every run, and their UTF-8 forms for peers that read UTF-8.

#include <string>
#include <vector>

namespace cvn::bench {

// 256 names of ASCII letters, blanks, hyphens and commas.
const std::vector<std::u16string>& GuestNames();
// 256 names holding Latin-1 and Latin Extended letters (ü, é, ø, ç, ğ, ı, ...).
const std::vector<std::u16string>& AccentedGuestNames();
// Each text in UTF-8.
std::vector<std::string> ToUtf8(const std::vector<std::u16string>& texts);

}  // namespace cvn::bench
