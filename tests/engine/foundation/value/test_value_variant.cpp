/*
 * Checks that a TCVNVariant made by each factory used here reports the expected type code and
 * gives its payload back, and that a reader of another kind answers empty or zero.
 */
#include <gtest/gtest.h>

#include "engine/foundation/base/cvnvariant.h"

namespace cvn {
namespace {

TEST(TCVNVariant, CarriesTypeCodeAndPayload) {
  EXPECT_TRUE(TCVNVariant().IsEmpty());
  EXPECT_TRUE(TCVNVariant::Null().IsNull());
  EXPECT_EQ(TCVNVariant::FromSmallInt(-7).VarType(), vtSmallInt);
  EXPECT_EQ(TCVNVariant::FromSmallInt(-7).AsInt64(), -7);
  // All 32 bits set must widen as unsigned: 4294967295, not -1.
  EXPECT_EQ(TCVNVariant::FromLongWord(0xFFFFFFFFu).AsInt64(), 4294967295);
  EXPECT_EQ(TCVNVariant::FromUInt64(~0ull).AsUInt64(), ~0ull);
  EXPECT_EQ(TCVNVariant::FromCurrency(15000).VarType(), vtCurrency);
  EXPECT_DOUBLE_EQ(TCVNVariant::FromSingle(1.5f).AsDouble(), 1.5);
  EXPECT_TRUE(TCVNVariant::FromBoolean(true).AsBoolean());
  EXPECT_EQ(TCVNVariant::FromString(u"abc").VarType(), vtUString);
  EXPECT_EQ(TCVNVariant::FromString(u"abc", vtOleStr).VarType(), vtOleStr);
  // vtInteger is no string code, so FromString falls back to vtUString.
  EXPECT_EQ(TCVNVariant::FromString(u"abc", vtInteger).VarType(), vtUString);
  EXPECT_EQ(TCVNVariant::FromString(u"abc").AsString(), u"abc");
  EXPECT_EQ(TCVNVariant::FromAnsiString("x").AsAnsiString(), "x");
  const auto bytes = TCVNVariant::FromBytes({1, 2});
  EXPECT_TRUE(bytes.IsArray());
  EXPECT_EQ(bytes.VarType(), vtArray | vtByte);
  EXPECT_EQ(bytes.AsBytes(), (TCVNVariant::TBytes{1, 2}));
  // Readers of another kind answer an empty value instead of failing.
  EXPECT_EQ(bytes.AsString(), u"");
  // Text is not parsed: even "1" reads as 0 here.
  EXPECT_EQ(TCVNVariant::FromString(u"1").AsInt64(), 0);
  // A code beyond vtUInt64 is kept exactly as given.
  EXPECT_EQ(TCVNVariant::OfType(vtUInt64 + 100).VarType(), vtUInt64 + 100);
}

}  // namespace
}  // namespace cvn
