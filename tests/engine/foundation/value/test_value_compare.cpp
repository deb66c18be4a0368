// Comparison of typed values: the order within each type, the common domain
// of two types, and the order laws over a random corpus.

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/foundation/time/cvndatetime.h"
#include "tests/engine/foundation/value/value_test_support.h"

namespace cvn {
namespace {

using namespace cvn::test;

// Compare both ways; a pair without a common domain raises 1011 either way.
std::pair<int32_t, int32_t> BothWays(const TCVNValue& a, const TCVNValue& b) {
  // The braces evaluate from left to right, so a.Compare(b) runs first. Nothing is caught here: a
  // pair that raises makes the calling test fail, so the tests that expect an error call Compare
  // themselves.
  return {a.Compare(b), b.Compare(a)};
}

// Each row builds two values from text and compares them in both directions, so one expected sign
// checks two calls. A null text pointer stands for NULL, which sorts before 5 and equals a NULL of
// another type.
TEST(TCVNValueCompare, EdgeCases) {
  struct Case {
    TTypeShape a;
    const char16_t* textA;
    TTypeShape b;
    const char16_t* textB;
    int32_t expected;
  };
  // Some rows traced: the Integer 10 beats the text "9" because both are numbers; as text "10"
  // would sort first. 9007199254740993 is 2^53 + 1, which no double holds, so turning the BigInt
  // into a Float would give 0 in place of 1. The VarByte 01000000 is the Integer 1 with its low
  // byte first. The Clob "ab" has the bytes 61 00 62 00, and the BLOB 61 00 62 is a shorter prefix
  // of them, hence -1. 80 exceeds 7F only while bytes are unsigned. The interval 1-02 is 12 + 2 =
  // 14 months.
  const Case cases[] = {
      {kInteger, nullptr, kInteger, u"5", -1},
      {kInteger, nullptr, kVarChar, nullptr, 0},
      {kTimeStamp, u"2021-05-01 13:00", kDate, u"2021-05-01", 0},
      {kTimeStamp, u"2021-05-02 00:00", kDate, u"2021-05-01", 1},
      // Timestamp against Time: the time of day alone, whatever the date.
      {kTimeStamp, u"2021-05-01 13:00", kTime, u"13:00:00.001", -1},
      {kTimeStamp, u"2021-05-01 13:00", kTime, u"13:00", 0},
      {kTimeStamp, u"1999-01-01 23:59:59.999", kTime, u"00:00", 1},
      {kTimeStamp, u"2099-12-31 00:00", kTime, u"00:00:00.001", -1},
      // A number against text reads the text as a number.
      {kInteger, u"5", kVarChar, u"9", -1},
      {kInteger, u"10", kVarChar, u"9", 1},
      {kDecimal4, u"0.1", kVarChar, u"0.1", 0},
      {kFloat, u"0.1", kVarChar, u"0.1", 0},
      {kInteger, u"9", kVarChar, u"9.5", -1},
      {kBoolean, u"TRUE", kVarChar, u"true", 0},
      {kDate, u"2021-05-01", kVarChar, u"2021-05-02", -1},
      {kHour, u"2", kVarChar, u"3", -1},
      // NaN equals NaN and sorts first.
      {kFloat, u"NAN", kFloat, u"1", -1},
      {kFloat, u"NAN", kFloat, u"NAN", 0},
      {kFloat, u"NAN", kFloat, u"-INF", -1},
      {kFloat, u"NAN", kInteger, u"-5", -1},
      {kFloat, u"-0", kFloat, u"0", 0},
      // Numbers compare by exact value across types.
      {kInteger, u"5", kFloat, u"5", 0},
      {kBigInt, u"9007199254740993", kFloat, u"9007199254740992", 1},
      {kInteger, u"0", kFloat, u"0.00001", -1},
      // A Float against a Decimal is read as the Decimal stores it: rounded
      // to its scale (the double 0.1, just above 1/10, is the Decimal 0.1).
      {kDecimal4, u"0.1", kFloat, u"0.1", 0},
      {kDecimal4, u"0.5", kFloat, u"0.5", 0},
      {kDecimal4, u"0.1", kFloat, u"0.10004", 0},
      {kDecimal4, u"0.1", kFloat, u"0.10006", -1},
      {Decimal(2), u"0.10", kFloat, u"0.104", 0},
      {Decimal(2), u"0.10", kFloat, u"0.105", 0},  // the double lies just below 0.105
      {Decimal(2), u"0.10", kFloat, u"0.0951", 0},
      {Decimal(2), u"0.10", kFloat, u"0.106", -1},
      {Decimal(2), u"0.10", kFloat, u"0.094", 1},
      {Decimal(2), u"-0.10", kFloat, u"-0.104", 0},
      {Decimal(0), u"3", kFloat, u"2.5", 0},
      {kDecimal4, u"-1", kFloat, u"NAN", 1},
      {kDecimal4, u"922337203685477", kFloat, u"1E300", -1},
      {kDecimal4, u"-922337203685477", kFloat, u"-INF", 1},
      {kDecimal4, u"-2.5", kSmallInt, u"-2", -1},
      // Boolean against a number: FALSE is 0 and TRUE is 1.
      {kBoolean, u"TRUE", kInteger, u"5", -1},
      {kBoolean, u"TRUE", kDecimal4, u"1", 0},
      {kBoolean, u"FALSE", kInteger, u"0", 0},
      {kBoolean, u"FALSE", kSmallInt, u"-1", 1},
      {kBoolean, u"FALSE", kBigInt, u"1", -1},
      {kBoolean, u"TRUE", kFloat, u"0.5", 1},
      {kFloat, u"INF", kBigInt, u"9223372036854775807", 1},
      // Text and bytes.
      {kVarChar, u"abc", kVarChar, u"abd", -1},
      {kVarChar, u"ab  ", kVarChar, u"ab", 0},
      {kVarChar, u"b", kClob, u"abc", 1},
      {kVarByte, u"6162", kVarByte, u"616263", -1},
      {kVarByte, u"80", kVarByte, u"7F", 1},
      {kVarByte, u"01000000", kInteger, u"1", 0},
      {kBlob, u"0A", kVarByte, u"0A", 0},
      {kBlob, u"610062", kClob, u"ab", -1},
      {kYearToMonth, u"1-02", kMonth, u"14", 0},
      {kYear, u"1", kInteger, u"12", -1},  // the Integer as years: 12 years
  };
  for (const Case& c : cases) {
    auto a = MakeValue(c.a, c.textA);
    auto b = MakeValue(c.b, c.textB);
    const auto [ab, ba] = BothWays(*a, *b);
    // Rows for NULL carry a null pointer as their text, so the message needs the "NULL" fallback
    // to have something to convert.
    EXPECT_EQ(ab, c.expected) << U8(c.textA ? c.textA : u"NULL") << " vs " << U8(c.textB ? c.textB : u"NULL");
    // The match is exact: Compare has to return -1, 0 or 1, not just any number of the right sign.
    EXPECT_EQ(ba, -c.expected) << U8(c.textB ? c.textB : u"NULL") << " vs "
                               << U8(c.textA ? c.textA : u"NULL");
  }
}

// ErrorOf yields the marker "<no error>" when its body does not raise. The test asks only that
// both directions raise; the error code is checked in AntisymmetricAcrossAllTypes.
TEST(TCVNValueCompare, PairsWithoutCommonDomainRaiseBothWays) {
  struct Case {
    TTypeShape a;
    const char16_t* textA;
    TTypeShape b;
    const char16_t* textB;
  };
  // Two rows depend on the text and not on the type pair: "abc" is no number and "yes" is no
  // Boolean text, while "9" and "true" compare without error in EdgeCases. The other rows fail by
  // their types alone.
  const Case cases[] = {
      {kInteger, u"5", kVarChar, u"abc"},      {kDate, u"2021-05-01", kInteger, u"5"},
      {kDate, u"2021-05-01", kTime, u"10:00"}, {kYearToMonth, u"1-02", kDayToMSecond, u"1 00:00:00.000"},
      {kYearToMonth, u"1-02", kInteger, u"5"}, {kTimeStamp, u"2021-05-01", kFloat, u"1"},
      {kBoolean, u"TRUE", kVarChar, u"yes"},   {kHour, u"1", kDate, u"2021-05-01"},
  };
  for (const Case& c : cases) {
    auto a = MakeValue(c.a, c.textA);
    auto b = MakeValue(c.b, c.textB);
    EXPECT_NE(ErrorOf([&] { a->Compare(*b); }), u"<no error>") << U8(c.textA) << " vs " << U8(c.textB);
    EXPECT_NE(ErrorOf([&] { b->Compare(*a); }), u"<no error>") << U8(c.textB) << " vs " << U8(c.textA);
  }
  // A value built without text starts as NULL, and a NULL operand can compare without an error, as
  // EdgeCases shows. Clearing the flag leaves the missing type as the only reason to raise.
  auto typeless = MakeValue(TTypeShape{});
  typeless->SetNull(false);
  auto integer = MakeValue(kInteger, u"1");
  EXPECT_NE(ErrorOf([&] { typeless->Compare(*integer); }), u"<no error>");
  EXPECT_NE(ErrorOf([&] { integer->Compare(*typeless); }), u"<no error>");
}

// The optional arguments of Compare are a length, a case-insensitive flag and a collation. Length
// 0 compares the whole text.
TEST(TCVNValueCompare, TextUnderCollationAndPartialLength) {
  auto abc = MakeValue(kVarChar, u"abc");
  auto ABD = MakeValue(kVarChar, u"ABD");
  // Without folding the code units decide at the first character: 'a' is 0x61 and 'A' is 0x41, so
  // "abc" is the greater. With folding the third character decides, c before d, and the sign
  // turns.
  EXPECT_EQ(abc->Compare(*ABD, 0, false, 0), 1);
  EXPECT_EQ(abc->Compare(*ABD, 0, true, 0), -1);
  // Only the first two characters count here, so "ab" meets "AB" and the differing third character
  // is not reached.
  EXPECT_EQ(abc->Compare(*ABD, 2, true, 0), 0);
  EXPECT_EQ(abc->Compare(*ABD, 0, false, 1 << 20), -1);  // IgnoreCase bit of the collation
  // ANSI and Unicode values compare by their characters.
  auto ansi = MakeValue(kVarChar, u"\u00e9t\u00e9", csAnsi);
  auto wide = MakeValue(kVarChar, u"\u00e9t\u00e9", csUnicode);
  EXPECT_EQ(ansi->Compare(*wide), 0);
  EXPECT_EQ(wide->Compare(*ansi), 0);
  auto ansi2 = MakeValue(kVarChar, u"a", csAnsi);
  EXPECT_EQ(ansi2->Compare(*ansi), -1);
}

// ---- Order laws over a random corpus ----------------------------------------------------

// A random value of the numeric domain (Boolean, SmallInt, Integer, BigInt,
// Float, Decimal) or NULL, drawn around a few pivots so that equal values of
// different types occur.
std::unique_ptr<TCVNContainedValue> RandomNumber(std::mt19937_64& random) {
  // Each draw advances the one generator, so adding, removing or reordering a random() call here
  // changes all values that follow it in the corpus.
  static const TTypeShape specs[] = {kBoolean, kSmallInt, kInteger, kBigInt, kFloat, kDecimal4, Decimal(2)};
  const TTypeShape shape = specs[random() % std::size(specs)];
  auto value = MakeValue(shape);
  if (random() % 12 == 0) return value;  // NULL
  const int64_t pivots[] = {0, 1, -1, 2, 100, -32768, 32767, 2147483647, -2147483648LL, 9007199254740992LL};
  // The pivot moves by -2 to 2, so values land on both sides of each type limit. From 32767, for
  // example, whole runs from 32765 to 32769.
  int64_t whole = pivots[random() % std::size(pivots)] + static_cast<int64_t>(random() % 5) - 2;
  // About one draw in three gets a fraction of 0 to 9999 ten-thousandths; the others stay whole,
  // which keeps equal values of different types frequent.
  const int64_t tenThousandths =
      static_cast<int64_t>(random() % 3) == 0 ? static_cast<int64_t>(random() % 10000) : 0;
  switch (shape.DataType) {
    case CVN_TYPE_BOOLEAN:
      value->SetAsBoolean(whole > 0);
      break;
    case CVN_TYPE_SMALLINT:
      // The pivots reach far past 16 bits. Clamping turns 32769 into 32767, where the plain cast
      // would wrap it to a negative number.
      value->SetAsSmallInt(static_cast<int16_t>(std::clamp<int64_t>(whole, -32768, 32767)));
      break;
    case CVN_TYPE_INTEGER:
      value->SetAsInteger(static_cast<int32_t>(std::clamp<int64_t>(whole, INT32_MIN, INT32_MAX)));
      break;
    case CVN_TYPE_BIGINT:
      // One BigInt in twenty lies within 2 of the largest 64-bit value, where neighbouring
      // integers share one double.
      value->SetAsLargeInt(random() % 20 == 0 ? std::numeric_limits<int64_t>::max() - (int64_t)(random() % 3)
                                              : whole);
      break;
    case CVN_TYPE_FLOAT: {
      // The last literal is 2^53 + 1 and is stored as 9007199254740992.0, so it can equal a BigInt
      // drawn around that pivot. NaN, the infinities and -0.0 are here because plain comparison
      // operators treat them specially.
      const double specials[] = {NAN, INFINITY, -INFINITY, 0.1, -0.0, 9007199254740993.0};
      if (random() % 8 == 0)
        value->SetAsDouble(specials[random() % std::size(specials)]);
      else
        value->SetAsDouble(static_cast<double>(whole) + static_cast<double>(tenThousandths) / 10000.0);
      break;
    }
    default:
      // SetAsCurrency takes ten-thousandths. The bound keeps the sum in 64 bits: 922337203685476 *
      // 10000 + 9999 is 9223372036854769999, just under the maximum. A fraction is added upward
      // for negative numbers too: -1 with 2500 gives -7500, that is -0.75.
      value->SetAsCurrency(std::clamp<int64_t>(whole, -922337203685476, 922337203685476) * 10000 +
                           tenThousandths);
      break;
  }
  return value;
}

// A random text, date, time or timestamp value (one comparison domain each).
std::unique_ptr<TCVNContainedValue> RandomOfDomain(std::mt19937_64& random, int domain) {
  std::unique_ptr<TCVNContainedValue> value;
  // Domain 0 gives text, 1 gives bytes and any other number a day-time interval. Each domain mixes
  // two types, so the laws are tested across types as well.
  switch (domain) {
    case 0: {
      value = MakeValue(random() % 2 ? kVarChar : kClob);
      std::u16string text;
      // Texts of 0 to 3 characters over this small alphabet repeat often. The space produces
      // trailing blanks and the pair a/A produces texts that are equal only when case is ignored.
      for (int n = static_cast<int>(random() % 4); n > 0; --n) text.push_back(u"aAb \u00e9"[random() % 5]);
      value->SetAsString(text);
      break;
    }
    case 1:
      value = MakeValue(random() % 2 ? kVarByte : kBlob);
      // A run of 0 to 2 equal bytes, each 00, 7F or FE. This covers the empty value, prefixes, and
      // a byte above 7F that signed comparison would put first.
      value->SetAsBytes(std::vector<uint8_t>(random() % 3, static_cast<uint8_t>(random() % 3 * 0x7F)));
      break;
    default:
      value = MakeValue(random() % 2 ? kDayToMSecond : kHour);
      // Whole hours from 0 to 4 fit both interval types without loss, so equal values of the two
      // types turn up.
      value->SetAsDayTimeInterval(static_cast<int64_t>(random() % 5) * MSecsPerHour);
      break;
  }
  if (random() % 10 == 0) value->SetNull(true);
  return value;
}

// Checks that comparing a value with itself gives 0, that swapping the operands negates the
// result, and that the order is transitive. An ASSERT that fails leaves only this function, so the
// calling test goes on.
void CheckOrderLaws(const std::vector<std::unique_ptr<TCVNContainedValue>>& corpus, int32_t collation,
                    bool caseInsensitive) {
  const size_t n = corpus.size();
  // Each ordered pair is compared once and kept. The transitivity loop looks at n * n * n triples,
  // about 8.7 million for 206 values, and would be far slower if it called Compare each time.
  std::vector<int8_t> order(n * n);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      order[i * n + j] = static_cast<int8_t>(corpus[i]->Compare(*corpus[j], 0, caseInsensitive, collation));
  for (size_t i = 0; i < n; ++i) {
    ASSERT_EQ(order[i * n + i], 0) << U8(corpus[i]->Null() ? u"NULL" : corpus[i]->AsString());
    for (size_t j = 0; j < n; ++j) {
      const int8_t ij = order[i * n + j];
      ASSERT_EQ(ij, -order[j * n + i]) << U8(corpus[i]->AsString()) << " vs " << U8(corpus[j]->AsString());
      for (size_t k = 0; k < n; ++k) {
        const int8_t jk = order[j * n + k];
        if (ij <= 0 && jk <= 0) {
          ASSERT_LE(order[i * n + k], 0) << U8(corpus[i]->AsString()) << " <= " << U8(corpus[j]->AsString())
                                         << " <= " << U8(corpus[k]->AsString());
          // Equality must carry over as well: the check above would still accept i < k when i
          // equals j and j equals k.
          if (ij == 0 && jk == 0) {
            ASSERT_EQ(order[i * n + k], 0);
          }
        }
      }
    }
  }
}

TEST(TCVNValueCompare, NumbersAcrossTypesFormATotalOrder) {
  // The seed is fixed and the output of this generator is set by the standard, so a failure can be
  // repeated.
  std::mt19937_64 random(20240611);
  std::vector<std::unique_ptr<TCVNContainedValue>> corpus;
  for (int i = 0; i < 200; ++i) corpus.push_back(RandomNumber(random));
  // Neighbours that a comparison through doubles would confuse.
  corpus.push_back(MakeValue(kBigInt, u"9007199254740993"));
  corpus.push_back(MakeValue(kBigInt, u"9007199254740992"));
  corpus.push_back(MakeValue(kFloat, u"9007199254740992"));
  corpus.push_back(MakeValue(kDecimal4, u"0.1"));
  corpus.push_back(MakeValue(kFloat, u"0.1"));
  corpus.push_back(MakeValue(kDecimal4, u"0.1001"));
  CheckOrderLaws(corpus, 0, false);
}

TEST(TCVNValueCompare, TextBytesAndIntervalsFormTotalOrders) {
  std::mt19937_64 random(77);
  // Each domain gets its own corpus, since values from different domains may have no common domain
  // and Compare would then raise inside CheckOrderLaws.
  for (int domain = 0; domain < 3; ++domain) {
    std::vector<std::unique_ptr<TCVNContainedValue>> corpus;
    for (int i = 0; i < 60; ++i) corpus.push_back(RandomOfDomain(random, domain));
    CheckOrderLaws(corpus, 0, false);
    if (domain == 0) {
      CheckOrderLaws(corpus, 0, true);
      CheckOrderLaws(corpus, 0x0409 | (1 << 20), false);  // English, ignoring case
    }
  }
}

TEST(TCVNValueCompare, AntisymmetricAcrossAllTypes) {
  // Any two values of any types: either both directions raise 1011 or they
  // give opposite results.
  std::mt19937_64 random(4242);
  const std::pair<TTypeShape, std::vector<const char16_t*>> samples[] = {
      {kVarChar, {u"12", u"abc", u"2021-05-01", u"1-02", u"TRUE", u"10:00", u""}},
      {kClob, {u"7.5", u"zz"}},
      {kVarByte, {u"00", u"0C000000"}},
      {kBlob, {u"FF"}},
      {kBoolean, {u"TRUE", u"FALSE"}},
      {kSmallInt, {u"12", u"-1"}},
      {kInteger, {u"14", u"0"}},
      {kBigInt, {u"9223372036854775807"}},
      {kFloat, {u"NAN", u"7.5", u"-INF"}},
      {kDecimal4, {u"7.5", u"12"}},
      {kDate, {u"2021-05-01", u"0001-01-01"}},
      {kTime, {u"10:00", u"00:00"}},
      {kTimeStamp, {u"2021-05-01 10:00", u"0001-01-01"}},
      {kYearToMonth, {u"1-02", u"0-00"}},
      {kYear, {u"1"}},
      {kDayToMSecond, {u"0 10:00:00.000"}},
      {kHour, {u"12"}},
  };
  std::vector<std::unique_ptr<TCVNContainedValue>> all;
  // The character set is drawn at random for each sample, so text comparisons also meet mixed ANSI
  // and Unicode operands.
  for (const auto& [shape, texts] : samples)
    for (const char16_t* text : texts)
      all.push_back(MakeValue(shape, text, random() % 2 ? csUnicode : csAnsi));
  for (const auto& a : all) {
    for (const auto& b : all) {
      // Compare gives -1, 0 or 1, so 2 survives only if the call raised. If just one direction
      // raises, ab and ba differ and the check below reports it. The loops also pair each value
      // with itself, where ab == -ab forces 0.
      int32_t ab = 2, ba = 2;
      try {
        ab = a->Compare(*b);
      } catch (const ECVNException& e) {
        EXPECT_EQ(e.ErrorCode(), 1011);
      }
      try {
        ba = b->Compare(*a);
      } catch (const ECVNException& e) {
        EXPECT_EQ(e.ErrorCode(), 1011);
      }
      if (ab == 2 || ba == 2) {
        EXPECT_EQ(ab, ba) << U8(a->AsString()) << " (" << a->DataType() << ") vs " << U8(b->AsString())
                          << " (" << b->DataType() << "): one direction raised";
      } else {
        EXPECT_EQ(ab, -ba) << U8(a->AsString()) << " (" << a->DataType() << ") vs " << U8(b->AsString())
                           << " (" << b->DataType() << ")";
      }
    }
  }
}

}  // namespace
}  // namespace cvn
