/*
 * Checks how engine errors get their code, text and position, and that the table of message
 * templates is consistent. A template supplies the code and a text whose placeholders are filled
 * in order, and an exception built from it adds the prefix in Message but not in ErrorMsg. Errors
 * can be nested, a finished text becoming an argument of the next template. The table test
 * compares each code's templates with a list of placeholder counts kept here, so a change to the
 * templates needs a change to that list.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {
namespace {

struct MessageCase {
  int32_t code;
  const char16_t* expected;
};

// Codes 1 to 9999 get the prefix; 0, negative codes and 10000 leave the text bare. ErrorMsg
// answers the bare text in each case, and the position is 0, 0 unless one is given.
TEST(ECVNException, MessageCarriesPrefixOnlyForEngineCodes) {
  const MessageCase cases[] = {
      {0, u"text"},
      {1, u"Corvane Error #1 text"},
      {401, u"Corvane Error #401 text"},
      {9999, u"Corvane Error #9999 text"},
      {10000, u"text"},
      {-5, u"text"},
  };
  for (const auto& c : cases) {
    ECVNException e(c.code, u"text");
    EXPECT_EQ(e.Message(), c.expected) << c.code;
    EXPECT_EQ(e.ErrorMsg(), u"text");
    EXPECT_EQ(e.ErrorLine(), 0);
    EXPECT_EQ(e.ErrorColumn(), 0);
  }
  ECVNException pos(700, u"bad", 3, 14);
  EXPECT_EQ(pos.ErrorLine(), 3);
  EXPECT_EQ(pos.ErrorColumn(), 14);
  // The narrow text has the prefix but not the position, which is available only through ErrorLine
  // and ErrorColumn.
  EXPECT_STREQ(pos.what(), "Corvane Error #700 bad");
}

// Wrapping with the inner Message instead of ErrorMsg would repeat the prefix inside the
// parentheses.
TEST(ECVNException, WrapperTakesInnerErrorMsgSoThePrefixAppearsOnce) {
  try {
    try {
      throw ECVNException(TCVNErrorTemplate::NotExists, {u"table", u"rooms"});
    } catch (const ECVNException& inner) {
      // The inner code is passed on, so a handler still sees 401 and not a code for the wrapping.
      // Line and column go in twice: as text for the sentence and as numbers for the accessors.
      throw ECVNException(inner.ErrorCode(),
                          FormatError(TCVNErrorTemplate::Statement, {u"2", u"7", inner.ErrorMsg()}), 2, 7);
    }
  } catch (const ECVNException& outer) {
    EXPECT_EQ(outer.ErrorCode(), 401);
    EXPECT_EQ(
        outer.ErrorMsg(),
        u"An error occurred with the statement at line 2 and column 7 (The table rooms does not exist)");
    EXPECT_EQ(outer.Message(), u"Corvane Error #401 " + outer.ErrorMsg());
    EXPECT_EQ(outer.ErrorLine(), 2);
    EXPECT_EQ(outer.ErrorColumn(), 7);
  }
}

// The reason is formatted first and then fills the last placeholder of the outer template. The
// code comes from the outer template, here CVN_ERROR_VALUE.
TEST(ECVNException, TemplateGivesCodeAndFilledText) {
  ECVNException e(
      TCVNErrorTemplate::Value,
      {u"parameter", u"Rate", FormatError(TCVNErrorTemplate::ReasonValueTruncation, {u"abcdef"})});
  EXPECT_EQ(e.ErrorCode(), CVN_ERROR_VALUE);
  EXPECT_EQ(e.ErrorMsg(),
            u"An error occurred with the parameter Rate (The value abcdef would result in truncation)");
  ECVNException c(TCVNErrorTemplate::Compile, {u"SQL statement", u"1", u"5", u"bad"}, 1, 5);
  EXPECT_EQ(c.ErrorCode(), 700);
  EXPECT_EQ(c.ErrorLine(), 1);
  EXPECT_EQ(c.ErrorColumn(), 5);
  EXPECT_EQ(ECVNException(TCVNErrorTemplate::ConfigPathEmpty, {}).Message(),
            u"Corvane Error #409 The configuration path is empty");
  EXPECT_EQ(ECVNException(TCVNErrorTemplate::Foreign, {u"std::bad_alloc"}).Message(),
            u"Corvane Error #9999 std::bad_alloc");
}

// With either the parent's type word or its name empty, the short form is used, so no sentence
// ends in a half-named parent.
TEST(FormatObjectError, LongFormOnlyWhenTheParentHasTypeWordAndName) {
  using T = TCVNErrorTemplate;
  struct Case {
    T shortForm, longForm;
    std::u16string_view parentType, parentName;
    const char16_t* expected;
  } cases[] = {
      {T::NotExists, T::NotExistsInParent, u"table", u"rooms",
       u"The column rate does not exist in the table rooms"},
      {T::NotExists, T::NotExistsInParent, u"table", u"", u"The column rate does not exist"},
      {T::NotExists, T::NotExistsInParent, u"", u"rooms", u"The column rate does not exist"},
      {T::Metadata, T::MetadataInParent, u"database", u"lw",
       u"There is an error in the metadata for the column rate "
       u"in the database lw (broken)"},
      {T::Metadata, T::MetadataInParent, u"", u"",
       u"There is an error in the metadata for the column rate (broken)"},
  };
  for (const auto& c : cases) {
    // Held in a named variable because an initializer_list does not own its elements; they live as
    // long as this variable. Only the Metadata templates take the extra text, which comes after
    // the parent in the long form.
    std::initializer_list<std::u16string_view> trailing = {u"broken"};
    EXPECT_EQ(FormatObjectError(
                  c.shortForm, c.longForm, {u"column", u"rate"}, c.parentType, c.parentName,
                  c.shortForm == T::Metadata ? trailing : std::initializer_list<std::u16string_view>{}),
              c.expected);
  }
  // The maximum-count error names only the type word of the object.
  EXPECT_EQ(FormatObjectError(T::MaxObjects, T::MaxObjectsInParent, {u"index"}, u"table", u"rooms", {u"64"}),
            u"The maximum number of indexs in the table rooms has been reached (64)");
}

// Each match is stepped over by its two characters. When find answers npos the loop ends before i
// is advanced again. Only the lowercase form is counted.
int CountPlaceholders(std::u16string_view text) {
  int n = 0;
  for (size_t i = 0; (i = text.find(u"%s", i)) != std::u16string_view::npos; i += 2) ++n;
  return n;
}

// The number of "%s" in each template of each code, in table order. Checking it
// against the table catches a template dropped, added or mistyped.
TEST(ErrorTemplates, EveryCodeHasItsTemplatesWithTheirPlaceholderCounts) {
  // Each row lists one code's templates in table order, so {101, {3, 0}} means two templates, the
  // first with three placeholders and the second with none. Two templates of one code that trade
  // places are noticed only if their counts differ.
  const std::map<int32_t, std::vector<int>> expected = {
      {100, {3, 5, 0, 0, 0, 0, 0, 0, 2, 0, 1, 2, 2}},
      {101, {3, 0}},
      {200, {2, 4}},
      {201, {5, 7, 7, 9}},
      {202, {3, 1, 2, 1, 2, 1, 1, 1, 1, 0, 1, 1, 2, 1, 1, 1}},
      {300, {3, 5}},
      {301, {3, 5}},
      {400, {2, 4}},
      {401, {2, 4, 3}},
      {402, {3}},
      {403, {3}},
      {404, {1}},
      {405, {2, 4}},
      {406, {2, 4}},
      {407, {3}},
      {408, {3}},
      {409, {0}},
      {500, {1}},
      {501, {1, 0}},
      {502, {1}},
      {503, {1}},
      {504, {1}},
      {505, {3, 3}},
      {506, {1}},
      {600, {1}},
      {601, {3}},
      {700, {4}},
      {701, {1}},
      {900, {3, 1}},
      {901, {4, 1}},
      {902, {2, 1, 0}},
      {904, {6}},
      {905, {4}},
      {1000, {2, 4, 0, 0, 0, 1}},
      {1001, {1}},
      {1002, {1}},
      {1003, {1}},
      {1004, {4, 5, 0, 1, 3, 3}},
      {1005, {2, 5, 3}},
      {1006, {2, 5}},
      {1007, {2}},
      {1008, {2}},
      {1009, {0}},
      {1010, {2}},
      {1011, {3, 0, 1, 1, 2, 0, 1, 0, 1, 1, 0}},
      {1012, {2}},
      {1100, {2}},
      {1101, {2}},
      {1102, {1}},
      {1103, {0}},
      {1104, {1}},
      {1105, {0}},
      {1107, {1}},
      {1108, {1}},
      {1200, {1}},
      {1201, {1}},
      {1300, {3}},
      {1301, {3}},
      {1302, {3}},
      {1303, {3}},
      {1304, {3}},
      {1305, {3}},
      {1306, {3}},
      {1307, {2}},
      {1400, {2}},
      {9999, {1}},
  };
  // A map keeps just one of two rows with the same code, so this size check reveals a row repeated
  // or lost in the list above before the table is compared.
  ASSERT_EQ(expected.size(), 66u);  // 65 engine codes and the foreign code

  std::map<int32_t, std::vector<int>> actual;
  const auto table = ErrorTemplates();
  for (size_t i = 0; i < table.size(); ++i) {
    const auto& t = table[i];
    // The Id of a template must equal its index in the table. An entry added in only one of the
    // two orders would shift the ones after it and fail here.
    EXPECT_EQ(static_cast<size_t>(t.Id), i);
    // Compares addresses: the lookup must answer the table's own entry, not an equal one
    // elsewhere.
    EXPECT_EQ(&ErrorTemplateInfo(t.Id), &t);
    actual[t.Code].push_back(CountPlaceholders(t.Text));
  }
  EXPECT_EQ(actual, expected);

  // Every code has a whole-message template, listed before its reasons.
  std::set<int32_t> seenMessage;
  // One pass in table order is enough, because a reason whose code has not yet had its message is
  // reported at once.
  for (const auto& t : table) {
    if (t.Kind == TCVNErrorTemplateKind::Message)
      seenMessage.insert(t.Code);
    else
      EXPECT_TRUE(seenMessage.count(t.Code)) << "reason before message: " << t.Code;
  }
  // The codes already match the expected ones, so equal sizes mean that none of them has reasons
  // alone.
  EXPECT_EQ(seenMessage.size(), expected.size());
}

// Text put in for a placeholder is not searched again, so an argument of %s stays as it is.
// Missing arguments become empty text and surplus ones are ignored.
TEST(FormatStr, FillsInOrderAndNeverRescans) {
  EXPECT_EQ(FormatStr(u"The %s %s does not exist", {u"table", u"%s"}), u"The table %s does not exist");
  EXPECT_EQ(FormatStr(u"100%", {u"x"}), u"100%");
  // An uppercase %S is filled like %s, while %d is ordinary text and uses up no argument.
  EXPECT_EQ(FormatStr(u"%d and %S", {u"x"}), u"%d and x");
  EXPECT_EQ(FormatStr(u"%s|%s", {u"only"}), u"only|");
  EXPECT_EQ(FormatStr(u"%s", {u"a", u"b"}), u"a");
}

}  // namespace
}  // namespace cvn
