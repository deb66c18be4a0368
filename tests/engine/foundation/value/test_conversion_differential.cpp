// The number readers and writers against their earlier implementations
// (support_oldrules) on random texts and numbers: the same outcome (refused,
// read, or the conversion error) and the same value to the bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <random>
#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/value/cvntextform.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "tests/engine/foundation/support/support_oldrules.h"

namespace cvn {
namespace {

using test::TReadOutcome;

// Texts near the number grammar: sign, digits (now and then many, or many
// leading zeros), point, exponent (now and then huge), blanks and line
// breaks around, and now and then a stray character anywhere.
std::u16string RandomNumberText(std::mt19937& random) {
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto digits = [&](std::u16string& s, int count) {
    for (int i = 0; i < count; ++i) s.push_back(static_cast<char16_t>(u'0' + pick(10)));
  };
  std::u16string s;
  if (pick(8) == 0) s += u"  ";
  if (pick(3) == 0) s += u'-';
  if (pick(6) == 0) s.append(static_cast<size_t>(pick(30)), u'0');
  digits(s, pick(6) == 0 ? pick(40) : pick(20));
  if (pick(2) == 0) {
    s += u'.';
    digits(s, pick(18));
  }
  if (pick(3) == 0) {
    s += pick(2) ? u'E' : u'e';
    if (pick(2)) s += pick(2) ? u'+' : u'-';
    digits(s, pick(5) == 0 ? 4 : pick(4));
  }
  if (pick(8) == 0) s += pick(2) ? u"\r\n" : u" ";
  if (pick(5) == 0) {
    // Units on both sides of the digits ('/', ':') and ones whose low byte is
    // a digit's ('\u0131', '\u3030') as well.
    static const std::u16string stray = u"-+.eEx \u0661\u0131\uFF11#/:\u3030";
    s.insert(static_cast<size_t>(pick(static_cast<int>(s.size()) + 1)), 1,
             stray[static_cast<size_t>(pick(static_cast<int>(stray.size())))]);
  }
  return s;
}

template <typename T>
TReadOutcome Outcome(bool (*read)(std::u16string_view, T&), std::u16string_view text, T& value) {
  try {
    return read(text, value) ? TReadOutcome::Read : TReadOutcome::Refused;
  } catch (const ECVNConversionError&) {
    return TReadOutcome::Raised;
  }
}

TEST(ConversionDifferential, ReadersAnswerAsBeforeOnRandomTexts) {
  std::mt19937 random(2024);
  for (int i = 0; i < 60000; ++i) {
    const std::u16string text = RandomNumberText(random);
    int64_t oldInt = 0, newInt = 0;
    const TReadOutcome oldIntOutcome = test::OldStringToLargeInt(text, oldInt);
    ASSERT_EQ(Outcome(TryStringToLargeInt, text, newInt), oldIntOutcome) << i;
    if (oldIntOutcome == TReadOutcome::Read) {
      ASSERT_EQ(newInt, oldInt) << i;
    }

    double oldFloat = 0, newFloat = 0;
    const TReadOutcome oldFloatOutcome = test::OldStringToFloat(text, oldFloat);
    ASSERT_EQ(Outcome(TryStringToFloat, text, newFloat), oldFloatOutcome) << i;
    if (oldFloatOutcome == TReadOutcome::Read) {
      ASSERT_EQ(std::bit_cast<uint64_t>(newFloat), std::bit_cast<uint64_t>(oldFloat)) << i;
    }
  }
}

TEST(ConversionDifferential, WritersAnswerAsBeforeOnRandomNumbers) {
  std::mt19937_64 random(77);
  for (int i = 0; i < 60000; ++i) {
    const auto n = static_cast<int64_t>(random()) >> (random() % 64);
    ASSERT_EQ(LargeIntToString(n), test::OldLargeIntToString(n)) << n;
    // Any bit pattern: every magnitude, subnormals, NaN and infinities included.
    const double d = std::bit_cast<double>(random());
    ASSERT_EQ(FloatToSQL(d), test::OldFloatToSQL(d)) << i;
  }
  for (double d : {0.1, 1e15, 1e-5, 9.99999999999999e14, 1e-6, -0.0, 5e-324, 1.7976931348623157e308})
    EXPECT_EQ(FloatToSQL(d), test::OldFloatToSQL(d)) << d;
}

// A value of the storage kind under test that forwards to a contained one.
class TForwardingValue : public TCVNReferenceValue {
 public:
  explicit TForwardingValue(TCVNValue& target) : TCVNReferenceValue(target.CharacterSet()), FTarget(target) {
    SetDataType(target.DataType());
    SetSubType(target.SubType());
  }
  TCVNValue& GetReferencedValue() const override { return FTarget; }

 private:
  TCVNValue& FTarget;
};

// The message of the error a getter raised; empty when it raised nothing.
template <typename Get>
std::u16string ErrorOf(Get get) {
  try {
    get();
  } catch (const ECVNException& e) {
    return e.Message();
  }
  return {};
}

// The getters of text values read in place for a Unicode value that keeps its
// text itself, through the storage contract otherwise: every holder answers as
// the earlier readers do on the text it holds, and text that is no number
// (or no 64-bit number) raises the holder's own conversion error about it.
TEST(ConversionDifferential, TextValueGettersAnswerAsTheReadersOnRandomTexts) {
  std::mt19937 random(4711);
  for (int i = 0; i < 1500; ++i) {
    const std::u16string text = RandomNumberText(random);
    TCVNContainedValue variable(csUnicode), fixed(csUnicode), clob(csUnicode), ansi(csAnsi);
    variable.SetDataType(CVN_TYPE_CHAR);
    fixed.SetDataType(CVN_TYPE_CHAR);
    fixed.SetSubType(CVN_SUBTYPE_FIXED);
    fixed.SetLength(std::max<int32_t>(static_cast<int32_t>(text.size()), 1) + i % 2);
    clob.SetDataType(CVN_TYPE_BLOB);
    clob.SetSubType(CVN_SUBTYPE_CLOB);
    ansi.SetDataType(CVN_TYPE_CHAR);
    for (TCVNValue* holder : {&variable, &fixed, &clob, &ansi}) holder->SetAsString(text);
    TForwardingValue forwarding(variable);

    for (const TCVNValue* holder :
         std::initializer_list<const TCVNValue*>{&variable, &fixed, &clob, &ansi, &forwarding}) {
      const std::u16string held = holder->AsString();
      const std::u16string conversionError = ErrorOf([&] { holder->RaiseConversionError(held, false); });

      int64_t oldInt = 0;
      if (test::OldStringToLargeInt(held, oldInt) == TReadOutcome::Read) {
        ASSERT_EQ(holder->AsLargeInt(), oldInt) << i;
      } else {
        ASSERT_EQ(ErrorOf([&] { holder->AsLargeInt(); }), conversionError) << i;
      }
      if (test::OldStringToLargeInt(held, oldInt) != TReadOutcome::Read) {
        ASSERT_EQ(ErrorOf([&] { holder->AsInteger(); }), conversionError) << i;
      } else if (oldInt >= INT32_MIN && oldInt <= INT32_MAX) {
        ASSERT_EQ(holder->AsInteger(), oldInt) << i;
      }

      double oldFloat = 0;
      if (test::OldStringToFloat(held, oldFloat) == TReadOutcome::Read) {
        ASSERT_EQ(std::bit_cast<uint64_t>(holder->AsDouble()), std::bit_cast<uint64_t>(oldFloat)) << i;
      } else {
        ASSERT_EQ(ErrorOf([&] { holder->AsDouble(); }), conversionError) << i;
      }
    }
  }
}

// A Char value reads its stored text in place; an ANSI one converts it first.
TEST(ConversionDifferential, CharValuesReadTheirTextInBothCharacterSets) {
  for (int32_t characterSet : {csUnicode, csAnsi}) {
    TCVNContainedValue value(characterSet);
    value.SetDataType(CVN_TYPE_CHAR);
    value.SetAsString(u"-9223372036854775808");
    EXPECT_EQ(value.AsLargeInt(), INT64_MIN);
    value.SetAsString(u" 1.5E-3 ");
    EXPECT_EQ(value.AsDouble(), 0.0015);
    value.SetAsString(u"12a");
    EXPECT_THROW(value.AsLargeInt(), ECVNException);
  }
}

}  // namespace
}  // namespace cvn
