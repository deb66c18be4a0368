/*
 * Checks the collections of data types and collations: binary sizes, IDs chosen by the caller,
 * repeated names and the errors of failed lookups. Objects come from GetNewObject, are filled in,
 * and are then moved into the collection by Add, so later checks read them back through the
 * collection.
 */
#include <gtest/gtest.h>

#include "engine/catalog/config/cvndatatypes.h"
#include "tests/engine/catalog/support/support_testconfig.h"

namespace cvn::test {
namespace {

TEST(DataTypes, BinarySizeByCharacterSet) {
  struct Case {
    int32_t DataType;
    int32_t CharacterSet;
    int32_t Size;
  };
  // Integer, bigint and boolean have fixed sizes of 4, 8 and 1; char, byte and blob report 0 under
  // the character sets tried.
  const Case cases[] = {
      {CVN_TYPE_INTEGER, csAnsi, 4}, {CVN_TYPE_BIGINT, csUnicode, 8}, {CVN_TYPE_BOOLEAN, csAnsi, 1},
      {CVN_TYPE_CHAR, csUnicode, 0}, {CVN_TYPE_BYTE, csAnsi, 0},      {CVN_TYPE_BLOB, csUnicode, 0},
  };
  for (const Case& c : cases) {
    TTestConfig config(c.CharacterSet);
    TCVNDataTypes types(&config);
    auto type = types.GetNewObject();
    type->SetName(u"T");
    type->SetID(c.DataType);
    static_cast<TCVNDataType&>(*type).SetDataType(c.DataType);
    types.Add(std::move(type));
    EXPECT_EQ(types.GetDataType(0).BinarySize(), c.Size) << c.DataType;
    EXPECT_EQ(types.GetDataType(0).ID(), c.DataType);  // no configuration ID was given
    EXPECT_EQ(config.LastID, 2);
  }
}

TEST(Collations, AcceptEqualNamesAndKeepTheirIDs) {
  TTestConfig config;
  TCVNCollations collations(&config);
  // Both values share one name, so only the ID tells them apart; the second one added is found at
  // index 1.
  for (int32_t value : {0x00100409, 0x00000409}) {
    auto collation = collations.GetNewObject();
    collation->SetName(u"ENU");
    collation->SetID(value);
    collations.Add(std::move(collation));
  }
  EXPECT_EQ(collations.Count(), 2);
  EXPECT_EQ(collations.GetCollation(1).ID(), 0x00000409);
  EXPECT_EQ(collations.GetCollation(0).GetTypeName(), u"collation");
  // With true as the second argument a missing entry raises an error.
  EXPECT_EQ(Raised([&] { collations.FindByName(u"DEU", true); }).Message,
            u"The collation DEU does not exist");
  TCVNDataTypes types(&config);
  EXPECT_EQ(Raised([&] { types.FindByID(99, true); }).Message, u"The data type 99 does not exist");
}

}  // namespace
}  // namespace cvn::test
