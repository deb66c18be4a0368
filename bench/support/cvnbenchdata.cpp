/*
 * Supplies two fixed lists of guest names in UTF-16, one plain and one accented, and a conversion
 * of such lists to UTF-8. Each list crosses 16 last names with 16 first names into 256 entries on
 * first use and then stays in memory, so callers share it by reference.
 */
#include "bench/support/cvnbenchdata.h"

#include "engine/foundation/base/cvnformat.h"

namespace cvn::bench {

namespace {

// The first name varies fastest: with 16 first names, entry 17 is the second last name with the
// second first name, "Anderson, Benjamin" in the plain list.
std::vector<std::u16string> Combine(const std::vector<std::u16string>& lastNames,
                                    const std::vector<std::u16string>& firstNames) {
  std::vector<std::u16string> names;
  for (const auto& last : lastNames)
    for (const auto& first : firstNames) names.push_back(last + u", " + first);
  return names;
}

}  // namespace

const std::vector<std::u16string>& GuestNames() {
  static const std::vector<std::u16string> names =
      Combine({u"Montgomery-Whitfield", u"Anderson", u"Okafor", u"Larsen", u"Fitzgerald", u"Nakamura",
               u"Delacroix", u"Van der Berg", u"Hernandez", u"Kowalski", u"Morrison", u"Dubois", u"Johansson",
               u"Petrov", u"Wainwright", u"Castellano"},
              {u"Alexandra", u"Benjamin", u"Charlotte", u"Daniel", u"Eleanor", u"Frederick", u"Gabriela",
               u"Henry", u"Isabella", u"Jonathan", u"Katherine", u"Leonardo", u"Margaret", u"Nathaniel",
               u"Olivia", u"Patrick"});
  return names;
}

// Every last and first name here has a letter outside ASCII, so each entry is longer in UTF-8
// bytes than in UTF-16 units.
const std::vector<std::u16string>& AccentedGuestNames() {
  static const std::vector<std::u16string> names =
      Combine({u"M\u00FCller-L\u00FCdenscheid", u"Gon\u00E7alves", u"Sj\u00F6str\u00F6m", u"\u00D8stergaard",
               u"Y\u0131ld\u0131r\u0131m", u"Do\u011Fan", u"Fran\u00E7ois", u"Jim\u00E9nez",
               u"N\u00FA\u00F1ez", u"H\u00E4kkinen", u"Dvo\u0159\u00E1k", u"W\u0119grzyn", u"L\u00F3pez",
               u"\u00C5kesson", u"Br\u00E9chet", u"Gro\u00DFmann"},
              {u"Zo\u00EB", u"Ren\u00E9e", u"J\u00FCrgen", u"In\u00E9s", u"\u00C7a\u011Fla", u"Bj\u00F6rn",
               u"Fran\u00E7oise", u"H\u00E9l\u00E8ne", u"S\u00F8ren", u"Ay\u015Fe", u"Ol\u00E1f",
               u"Mar\u00EDa", u"\u0130lker", u"C\u00E9line", u"Ji\u0159\u00ED", u"Andr\u00E9"});
  return names;
}

// Keeps the order, so entry i of the result is entry i of the input.
std::vector<std::string> ToUtf8(const std::vector<std::u16string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const auto& text : texts) out.push_back(Utf16ToUtf8(text));
  return out;
}

}  // namespace cvn::bench
