#include "engine/net/server/cvnserveraddress.h"

#include "engine/foundation/containers/cvnstringslist.h"
#include "engine/foundation/text/cvncharset.h"

namespace cvn {

bool AddressMatchesPattern(std::u16string_view pattern, std::u16string_view address) noexcept {
  // Greedy matching with one back-track point: the last "*" seen takes one
  // more character whenever what follows it fails, so the walk stays linear
  // in the address for each star.
  size_t p = 0;
  size_t a = 0;
  size_t starPattern = std::u16string_view::npos;
  size_t starAddress = 0;
  while (a < address.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starPattern = ++p;
      starAddress = a;
    } else if (p < pattern.size() && UpperCharByTable(pattern[p]) == UpperCharByTable(address[a])) {
      ++p;
      ++a;
    } else if (starPattern != std::u16string_view::npos) {
      p = starPattern;
      a = ++starAddress;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

bool AddressAllowed(const TCVNStringsList& authorized, const TCVNStringsList& blocked,
                    std::u16string_view address) noexcept {
  bool allowed = false;
  for (int32_t index = 0; index < authorized.Count() && !allowed; ++index)
    allowed = AddressMatchesPattern(authorized.Strings(index), address);
  if (!allowed) return false;
  for (int32_t index = 0; index < blocked.Count(); ++index)
    if (AddressMatchesPattern(blocked.Strings(index), address)) return false;
  return true;
}

}  // namespace cvn
