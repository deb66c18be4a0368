/*
 * Compares SQL names without regard to case or trailing blanks. Both are trimmed first, so the
 * lengths can be compared before the characters: "T1  " equals "t1".
 */
#include "engine/sql/cvnsqlinternal.h"

#include <unicode/uchar.h>

namespace cvn::sqlinternal {

namespace {

std::u16string_view TrimTrailingBlanks(std::u16string_view text) noexcept {
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

}  // namespace

bool SameNameIgnoreCase(std::u16string_view a, std::u16string_view b) noexcept {
  a = TrimTrailingBlanks(a);
  b = TrimTrailingBlanks(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Upper-casing is needed just for differing units.
    if (a[i] == b[i]) continue;
    if (u_toupper(a[i]) != u_toupper(b[i])) return false;
  }
  return true;
}

}  // namespace cvn::sqlinternal
