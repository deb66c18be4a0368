// Who may connect: the authorised list is tried first (an empty one admits
// nobody), then any blocked pattern refuses; "*" is the one wildcard and
// letter case does not count.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/containers/cvnstringslist.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/net/server/cvnserveraddress.h"

namespace cvn {
namespace {

struct TAddressCase {
  std::vector<std::u16string> authorized;
  std::vector<std::u16string> blocked;
  std::u16string address;
  bool allowed;
};

void Fill(TCVNStringsList& list, const std::vector<std::u16string>& patterns) {
  for (const std::u16string& pattern : patterns) list.Add(pattern);
}

TEST(ServerAddressTest, AuthorisedThenBlockedPatterns) {
  const TAddressCase cases[] = {
      {{}, {}, u"127.0.0.1", false},  // an empty authorised list refuses everyone
      {{}, {u"10.*"}, u"192.168.1.1", false},
      {{u"*"}, {}, u"192.168.1.1", true},
      {{u"*"}, {u"10.0.0.*"}, u"10.0.0.7", false},
      {{u"*"}, {u"10.0.0.*"}, u"10.0.1.7", true},
      {{u"192.168.1.1"}, {}, u"192.168.1.10", false},  // the whole address must match
      {{u"192.168.1.1"}, {}, u"192.168.1.1", true},
      {{u"192.168.1.1*"}, {}, u"192.168.1.10", true},
      {{u"Desk-*.Hotel.Example"}, {}, u"desk-7.hotel.example", true},  // case does not count
      {{u"desk-*"}, {u"DESK-9"}, u"desk-9", false},
      {{u"10.0.0.1", u"10.*"}, {}, u"10.1.2.3", true},  // any authorised pattern will do
      {{u"*"}, {u"10.0.0.1", u"*.5"}, u"10.0.0.5", false},
  };
  for (const TAddressCase& each : cases) {
    TCVNStringsList authorized;
    TCVNStringsList blocked;
    Fill(authorized, each.authorized);
    Fill(blocked, each.blocked);
    EXPECT_EQ(AddressAllowed(authorized, blocked, each.address), each.allowed) << Utf16ToUtf8(each.address);
  }
}

TEST(ServerAddressTest, PatternMatching) {
  struct TCase {
    std::u16string pattern;
    std::u16string address;
    bool matches;
  } const cases[] = {
      {u"", u"", true},
      {u"", u"1", false},
      {u"*", u"", true},
      {u"**", u"abc", true},  // stars in a row act as one
      {u"a**c", u"abbbc", true},
      {u"*.1", u"10.0.0.1", true},
      {u"*.1", u"10.0.0.10", false},
      {u"1*1*1", u"1.1.1", true},
      {u"1*1*1", u"1.1.2", false},
      {u"10.?.0.1", u"10.0.0.1", false},  // "?" is a plain character
      {u"10.?.0.1", u"10.?.0.1", true},
      {u"a*b*c", u"aXbYbZc", true},
      {u"a*b*c", u"aXbYbZ", false},
      {u"ÄBC*", u"äbcd", true},
  };
  for (const TCase& each : cases)
    EXPECT_EQ(AddressMatchesPattern(each.pattern, each.address), each.matches)
        << Utf16ToUtf8(each.pattern) << " ~ " << Utf16ToUtf8(each.address);
}

}  // namespace
}  // namespace cvn
