#pragma once
// Which client addresses may connect to the server: each pattern of the
// authorised and blocked lists is matched against the whole address text.

#include <string_view>

namespace cvn {

class TCVNStringsList;

// True when Address matches Pattern as a whole: "*" stands for any run of
// characters, the empty run included (several in a row act as one); every
// other character must equal the address's character at its place, letter
// case ignored. There is no other wildcard and no escape character.
bool AddressMatchesPattern(std::u16string_view pattern, std::u16string_view address) noexcept;

// True when Address matches a pattern of Authorized (tried in order up to
// the first match; an empty list admits nobody) and none of Blocked.
bool AddressAllowed(const TCVNStringsList& authorized, const TCVNStringsList& blocked,
                    std::u16string_view address) noexcept;

}  // namespace cvn
