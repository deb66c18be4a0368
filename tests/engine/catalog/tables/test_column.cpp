/*
 * Checks how a table column is stored, validated, laid out in a row, altered and written as SQL.
 * Most tests build a small catalog in memory, set up a column through its setters or write its
 * stored record field by field, and then compare bytes, messages, offsets or definition texts
 * exactly. Hand-written records must follow the order in which a column reads its fields, since
 * nothing in a record marks where a field begins. Many tests run a table of cases, where an empty
 * reason means that the column is accepted, and Raised turns an exception into a code and message,
 * with code 0 when nothing was thrown.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/catalog/tables/cvncolumn.h"
#include "tests/engine/catalog/support/support_schemacatalog.h"

namespace cvn::test {
namespace {

// A catalog with one table "t" in the "Default" schema.
struct TTableFixture {
  // The members are initialized in the order of their declaration, and each needs the one before
  // it: the catalog takes the host's address, and the table reference comes from the catalog's
  // default schema. Reordering them would use an object before it is constructed.
  explicit TTableFixture(int32_t characterSet = csUnicode) : Host(characterSet), Catalog(&Host) {}
  TTestCatalogHost Host;
  TDbCatalog Catalog;
  TDbTable& Table = Catalog.Default().AddTable(u"t");
};

// A column of the table's list that is not added (so that it may be invalid).
std::unique_ptr<TCVNColumn> LooseColumn(TDbTable& table, std::u16string_view name, int32_t dataType,
                                        int32_t length = 0) {
  // The list makes the object but does not keep it, so the caller owns the column. The table's
  // list still serves as its context, which is why validation messages can name the table.
  std::unique_ptr<TCVNConfigObject> made = table.Columns.GetNewObject();
  auto column = std::unique_ptr<TCVNColumn>(static_cast<TCVNColumn*>(made.release()));
  column->SetName(name);
  column->SetDataType(dataType);
  // A length of 0 leaves the setter uncalled, so the column keeps the length that its data type
  // gave it.
  if (length != 0) column->SetLength(length);
  return column;
}

// Strings are stored as a four-byte length and then their characters, one byte each in ANSI, and
// integers have their low byte first. The error code 10001 is hex 2711 and so appears as 11 27 00
// 00.
TEST(Column, RecordBytesOfTheCurrentVersion) {
  TTableFixture f(csAnsi);
  TCVNColumn& column = f.Table.AddColumn(u"Amount", CVN_TYPE_DECIMAL);
  column.SetScale(2);
  column.SetDescription(u"Paid");
  column.SetRequired(true);
  column.SetErrorCode(10001);
  column.SetErrorMessage(u"Need it");
  column.SetDefaulted(true);
  // Defaulted is set before the expression is given. In the record the text follows its flag
  // directly: 01 for Defaulted, then the length 1 and the byte 30 for "0".
  column.DefaultExpr()->SetExpression(u"0");
  TCVNMemoryStream record(csAnsi);
  column.Save(record, false);
  EXPECT_EQ(HexBytes(record),
            "06 00 00 00 06 00 00 00 41 6d 6f 75 6e 74 04 00 00 00 50 61 69 64 00 00 "     // ID, names, flags
            "09 00 00 00 00 00 00 00 00 00 00 00 08 00 00 00 02 00 00 00 00 00 00 00 01 "  // type .. Required
            "11 27 00 00 07 00 00 00 4e 65 65 64 20 69 74 00 "                             // error, Generated
            "00 00 00 00 00 00 01 00 00 00 00 01 01 00 00 00 30 "  // identity, Computed, default "0"
            "00 00 00 00 00 00 00 00 00 00");                      // compression, origin and flags

  TCVNMemoryStream checksum(csAnsi);
  // With true as the second argument the record is shorter. The ID, the description, Required, the
  // error code and message and the default expression are absent, although all of them are set
  // here, so changing one of these does not change the bytes a checksum is taken from.
  column.Save(checksum, true);
  EXPECT_EQ(HexBytes(checksum),
            "06 00 00 00 41 6d 6f 75 6e 74 00 09 00 00 00 00 00 00 00 00 00 00 00 08 00 00 00 02 00 00 00 "
            "00 00 00 00 00 00");
}

// One column record in the layout of a catalog version: a generated INTEGER
// column "g" (a + 1) with an error code and origin flags, where the version
// has them.
void WriteRecord(TCVNMemoryStream& stream, int64_t version) {
  stream.WriteInteger(50);
  stream.WriteString(u"g");
  stream.WriteString(u"");
  stream.WriteBoolean(false);
  stream.WriteBoolean(true);
  // The order is data type, subtype, an integer that stays 0 here, size, scale and another 0. The
  // size 4 is that of an INTEGER.
  for (int32_t value : {CVN_TYPE_INTEGER, 0, 0, 4, 0, 0}) stream.WriteInteger(value);
  stream.WriteBoolean(true);
  // A reader of an older version must not expect these two fields. If they were written for
  // version 20300, the error code's bytes would be read as the Generated flag and what follows it,
  // and each later field would be out of step.
  if (version >= 20400) {
    stream.WriteInteger(10001);
    stream.WriteString(u"missing");
  }
  // The expression text is present only when the flag before it is true. The same holds for
  // Computed and Defaulted further on, so a false flag is followed directly by the next field.
  if (version > 10000) {
    stream.WriteBoolean(true);
    stream.WriteString(u"a + 1");
  }
  // Two identity flags come first, then the seed 0 and the increment 1, then Computed as false and
  // Defaulted as true with its text "7".
  stream.WriteBoolean(false);
  stream.WriteBoolean(false);
  stream.WriteInteger(0);
  stream.WriteInteger(1);
  stream.WriteBoolean(false);
  stream.WriteBoolean(true);
  stream.WriteString(u"7");
  stream.WriteInteger(0);
  stream.WriteString(u"base.g");
  // Of the two origin flags the second is the one read back as OriginKey. Records below 10700 end
  // with the origin text, and the flag then loads as false.
  if (version >= 10700) {
    stream.WriteBoolean(false);
    stream.WriteBoolean(true);
  }
}

TEST(Column, RecordsOfEveryVersionLoadAndSaveInTheirVersionOrTheCurrentOne) {
  struct Case {
    int64_t Version;
    bool Generated;
    int32_t ErrorCode;
    bool OriginKey;
  };
  // The versions lie on both sides of each change of layout: 10000 and 10500 around the generated
  // expression, 10500 and 10700 around the origin flags, 20300 and 20400 around the error fields.
  const Case cases[] = {{10000, false, 0, false}, {10500, true, 0, false},    {10700, true, 0, true},
                        {20300, true, 0, true},   {20400, true, 10001, true}, {20500, true, 10001, true}};
  TTestCatalogHost host;
  for (const Case& c : cases) {
    TCVNColumns columns(&host, nullptr);
    // The version has to be set before loading, because the record does not say which layout it
    // has. The list's version decides which fields are read.
    columns.SetCatalogVersion(c.Version);
    TCVNMemoryStream stored(csUnicode);
    // A stored list begins with the number of its columns, followed by one record for each.
    stored.WriteInteger(1);
    WriteRecord(stored, c.Version);
    stored.SetPosition(0);
    columns.Load(stored);
    // Reaching the end exactly shows that every field was consumed. A field skipped or read twice
    // would leave the position elsewhere even if the values checked below happened to match.
    EXPECT_EQ(stored.Position(), stored.Size()) << c.Version;
    const TCVNColumn& column = columns.GetColumn(0);
    EXPECT_EQ(column.Generated(), c.Generated) << c.Version;
    EXPECT_EQ(column.GenerateExpr() != nullptr, c.Generated) << c.Version;
    EXPECT_EQ(column.ErrorCode(), c.ErrorCode) << c.Version;
    EXPECT_EQ(column.OriginKey(), c.OriginKey) << c.Version;
    EXPECT_EQ(column.Origin(), u"base.g") << c.Version;
    EXPECT_EQ(column.DefaultExpr()->Expression(), u"7") << c.Version;

    // Saved in its version (for a client of that version) it is the same
    // record again.
    TCVNMemoryStream again(csUnicode);
    columns.Save(again, false);
    EXPECT_EQ(HexBytes(again), HexBytes(stored)) << c.Version;

    // Saved in the current version it has every field, and a current list
    // reads it back.
    TCVNMemoryStream saved(csUnicode);
    // The version given here applies to this one save. The list keeps its own version, as the next
    // check shows, so a later plain save still writes the old layout.
    columns.SaveForVersion(saved, CVN_FORMAT_VERSION);
    EXPECT_EQ(columns.CatalogVersion(), c.Version);
    // No version is set on this list, so it reads the current layout. The values that an old
    // record lacked must have been written as defaults for the comparison with the first list to
    // succeed.
    TCVNColumns current(&host, nullptr);
    saved.SetPosition(0);
    current.Load(saved);
    EXPECT_EQ(saved.Position(), saved.Size()) << c.Version;
    EXPECT_TRUE(current.Compare(columns, true)) << c.Version;
  }
}

TEST(Column, StoredSizesTheTypeCannotHaveAreCorrupt) {
  struct Case {
    int32_t DataType;
    int32_t SubType;
    int32_t Size;
    std::u16string Reason;  // empty: the record loads
  };
  // The size is in bytes, not characters. The limit 2052 is 4 more than 1024 characters of two
  // bytes, and 1028 is 4 more than 1024 bytes. A BLOB may have any size that is not negative, so
  // 2147483647 loads for a CLOB while the same number is corrupt for a VARCHAR.
  const Case cases[] = {
      {CVN_TYPE_CHAR, 0, 2050, u""},
      {CVN_TYPE_CHAR, 0, 2147483647, u"the size 2147483647 is outside 0 to 2052"},
      {CVN_TYPE_CHAR, CVN_SUBTYPE_FIXED, -1, u"the size -1 is outside 0 to 2052"},
      {CVN_TYPE_BYTE, 0, 1029, u"the size 1029 is outside 0 to 1028"},
      {CVN_TYPE_INTEGER, 0, 4, u""},
      {CVN_TYPE_INTEGER, 0, 5, u"the size 5 is outside 0 to 4"},
      {CVN_TYPE_TIMESTAMP, 0, 2147483647, u"the size 2147483647 is outside 0 to 8"},
      {CVN_TYPE_BLOB, CVN_SUBTYPE_CLOB, 2147483647, u""},
      {CVN_TYPE_BLOB, 0, -5, u"the size -5 is outside 0 to 2147483647"},
  };
  TTestCatalogHost host;
  for (const Case& c : cases) {
    TCVNColumns columns(&host, nullptr);
    TCVNMemoryStream stored(csUnicode);
    stored.WriteInteger(1);
    stored.WriteInteger(50), stored.WriteString(u"c"), stored.WriteString(u"");
    stored.WriteBoolean(false), stored.WriteBoolean(false);
    for (int32_t value : {c.DataType, c.SubType, 0, c.Size, 0, 0}) stored.WriteInteger(value);
    stored.WriteBoolean(false);                              // required
    stored.WriteInteger(0), stored.WriteString(u"");         // error code and message
    stored.WriteBoolean(false);                              // generated
    stored.WriteBoolean(false), stored.WriteBoolean(false);  // identity
    stored.WriteInteger(0), stored.WriteInteger(1);          // seed and increment
    stored.WriteBoolean(false), stored.WriteBoolean(false);  // computed, defaulted
    stored.WriteInteger(0), stored.WriteString(u"");         // compression, origin
    stored.WriteBoolean(false), stored.WriteBoolean(false);  // origin flags
    stored.SetPosition(0);
    const TRaised raised = Raised([&] { columns.Load(stored); });
    // A refused record ends the case here, since there is no loaded column to look at. The message
    // names the column, which works because the name comes before the size in the record.
    if (!c.Reason.empty()) {
      EXPECT_EQ(raised.Code, 601) << c.Size;
      EXPECT_EQ(raised.Message, u"The column c is corrupt (" + c.Reason + u")") << c.Size;
      continue;
    }
    ASSERT_EQ(raised.Code, 0) << c.Size;
    EXPECT_EQ(stored.Position(), stored.Size()) << c.Size;
    const TCVNColumn& column = columns.GetColumn(0);
    // The sum is made in 64 bits because the CLOB case has the size 2147483647, and adding 1 to it
    // would overflow an int32_t.
    EXPECT_EQ(column.IndexSize(), int64_t{c.Size} + 1) << c.Size;
    // A BLOB takes 9 bytes in the row whatever its size, while other columns take their size and
    // one byte more: 5 for an INTEGER of 4. The condition also keeps the addition from being
    // evaluated for the largest CLOB size, where it would overflow.
    EXPECT_EQ(columns.RowsetRowSize(), CVN_ROW_HEADER_SIZE + (column.IsBlobColumn() ? 9 : c.Size + 1));
  }

  // Sizes that each fit still cannot add up past the largest row.
  TTableFixture f;
  for (const char16_t* name : {u"a", u"b"}) f.Table.AddColumn(name, CVN_TYPE_CHAR, 10);
  // In Unicode each column needs about 2,000,000,000 bytes, which still fits below 2147483647, but
  // the two together need about 4,000,000,000. The setter accepts the length, and the error is
  // raised when the list recalculates its layout.
  for (int32_t i = 0; i < 2; ++i) f.Table.Columns.GetColumn(i).SetLength(1000000000);
  const TRaised tooLong = Raised([&] { f.Table.Columns.UpdateColumnInfo(); });
  EXPECT_EQ(tooLong.Code, 601);
}

TEST(Column, ValidationMessages) {
  struct Case {
    const char* What;
    int32_t DataType;
    std::function<void(TCVNColumn&)> Prepare;
    std::u16string Reason;  // empty: valid
  };
  // Limits are tested on both sides where it matters: compression 9 passes and 10 fails, and
  // VARCHAR fails at 0 and at 1025. The setters take these values without complaint, so Validate
  // is what reports them, including pairs of settings that exclude each other.
  const Case cases[] = {
      {"no type", CVN_TYPE_NONE, [](TCVNColumn&) {}, u"The data type Unknown is invalid"},
      {"VARCHAR(0)", CVN_TYPE_CHAR, [](TCVNColumn&) {}, u"The size is below the minimum of 1"},
      {"VARCHAR(1025)", CVN_TYPE_CHAR, [](TCVNColumn& c) { c.SetLength(1025); },
       u"The size is above the maximum of 1024"},
      {"VARBYTE(1024)", CVN_TYPE_BYTE, [](TCVNColumn& c) { c.SetLength(1024); }, u""},
      {"DECIMAL scale 4", CVN_TYPE_DECIMAL, [](TCVNColumn& c) { c.SetScale(4); }, u""},
      {"BIGINT identity", CVN_TYPE_BIGINT, [](TCVNColumn& c) { c.SetIdentity(true); },
       u"The data type BigInt is invalid for an identity column"},
      {"identity with a default", CVN_TYPE_INTEGER,
       [](TCVNColumn& c) {
         c.SetIdentity(true);
         c.SetDefaulted(true);
       },
       u"Default expressions cannot be specified for identity columns"},
      {"INTEGER compressed", CVN_TYPE_INTEGER, [](TCVNColumn& c) { c.SetBlobCompression(1); },
       u"The compression 1 is invalid"},
      {"BLOB compression 10", CVN_TYPE_BLOB, [](TCVNColumn& c) { c.SetBlobCompression(10); },
       u"The compression 10 is invalid"},
      {"BLOB compression 9", CVN_TYPE_BLOB, [](TCVNColumn& c) { c.SetBlobCompression(9); }, u""},
      {"generated identity", CVN_TYPE_INTEGER,
       [](TCVNColumn& c) {
         c.SetIdentity(true);
         c.SetGenerated(true);
       },
       u"Identity columns cannot be also generated columns"},
      {"generated with a default", CVN_TYPE_INTEGER,
       [](TCVNColumn& c) {
         c.SetGenerated(true);
         c.SetDefaulted(true);
       },
       u"Default expressions cannot be specified for generated columns"},
  };
  TTableFixture f;
  for (const Case& c : cases) {
    // Each case has a new column, so a setting of one case cannot cause the error of the next.
    std::unique_ptr<TCVNColumn> column = LooseColumn(f.Table, u"c", c.DataType);
    c.Prepare(*column);
    const TRaised raised = Raised([&] { column->Validate(); });
    if (c.Reason.empty()) {
      EXPECT_EQ(raised.Code, 0) << c.What;
      continue;
    }
    EXPECT_EQ(raised.Code, CVN_ERROR_METADATA) << c.What;
    EXPECT_EQ(raised.Message,
              u"There is an error in the metadata for the column c in the table t (" + c.Reason + u")")
        << c.What;
  }
  // A scale above 4 never reaches a Decimal through its setter, only from a
  // stored record.
  std::unique_ptr<TCVNColumn> decimal = LooseColumn(f.Table, u"d", CVN_TYPE_DECIMAL);
  // The setter ignores a scale that is too large instead of raising an error, so the scale stays
  // 0.
  decimal->SetScale(5);
  EXPECT_EQ(decimal->Scale(), 0);
  TCVNMemoryStream record(csUnicode);
  decimal->Save(record, false);
  // The name takes 6 bytes, 4 for its length and 2 for the single UTF-16 character, and the 16
  // bytes are the four integers up to the size. The sum is 32, where the scale is stored, so the 5
  // replaces the scale and nothing else.
  record.SetPosition(4 + 6 + 4 + 2 + 16);  // ID, name "d", description, flags, type to size
  record.WriteInteger(5);
  record.SetPosition(0);
  // Loading accepts the scale 5, unlike a size out of range, so the error only appears when the
  // column is validated.
  decimal->Load(record);
  EXPECT_EQ(
      Raised([&] { decimal->Validate(); }).Message,
      u"There is an error in the metadata for the column d in the table t (The scale is above the maximum "
      u"of 4)");
}

TEST(Column, RowLayoutAndSelections) {
  TTableFixture f;
  f.Table.AddColumn(u"id", CVN_TYPE_INTEGER).SetIdentity(true);
  TCVNColumn& total = f.Table.AddColumn(u"total", CVN_TYPE_INTEGER);
  // A computed column is given a rowset size but takes no room in the stored row.
  total.SetComputed(true);
  total.ComputeExpr()->SetExpression(u"id * 2");
  f.Table.AddColumn(u"paid", CVN_TYPE_BOOLEAN).SetRequired(true);
  f.Table.AddColumn(u"note", CVN_TYPE_BLOB, 0, CVN_SUBTYPE_CLOB).SetDefaulted(true);
  f.Table.AddColumn(u"code", CVN_TYPE_CHAR, 10);
  TCVNColumns& columns = f.Table.Columns;
  columns.Validate();
  struct Expected {
    int32_t Offset;
    int32_t RowsetSize;
  };
  // INTEGER 4+1, computed nothing, BOOLEAN 1+1, CLOB reference 9, VARCHAR(10) 2+20+1.
  const Expected expected[] = {{17, 5}, {22, 5}, {22, 2}, {24, 9}, {33, 23}};
  for (int32_t i = 0; i < columns.Count(); ++i) {
    EXPECT_EQ(columns.GetColumn(i).RowOffset(), expected[i].Offset) << i;
    EXPECT_EQ(columns.GetColumn(i).RowsetSize(), expected[i].RowsetSize) << i;
  }
  // The last column begins at 33 and takes 23 bytes, which gives 56. The 5 bytes reported for the
  // computed column are not part of it.
  EXPECT_EQ(columns.RowsetRowSize(), 56);
  EXPECT_EQ(columns.IdentityColumns().GetColumn(0).NameField(), u"id");
  EXPECT_EQ(columns.ComputedColumns().GetColumn(0).NameField(), u"total");
  EXPECT_EQ(columns.RequiredColumns().GetColumn(0).NameField(), u"paid");
  // A column can be in several selections at once: "note" is both a BLOB and a column with a
  // default, so it is first in both lists.
  EXPECT_EQ(columns.BlobColumns().GetColumn(0).NameField(), u"note");
  EXPECT_EQ(columns.DefaultColumns().GetColumn(0).NameField(), u"note");
  // Computed columns do not count as generated ones.
  EXPECT_FALSE(columns.HasGeneratedColumns());
}

// A column is found by its name in any case, trailing blanks ignored, as
// every look-up by name finds an object; a name no column has finds none.
TEST(Column, FoundByNameIgnoringCaseAndTrailingBlanks) {
  TTableFixture f;
  TCVNColumn& id = f.Table.AddColumn(u"id", CVN_TYPE_INTEGER);
  TCVNColumn& arrival = f.Table.AddColumn(u"ArrivalTime", CVN_TYPE_INTEGER);
  const struct {
    std::u16string_view Name;
    TCVNColumn* Found;
  } cases[] = {{u"id", &id},
               {u"ID", &id},
               {u"arrivaltime", &arrival},
               {u"ARRIVALTIME  ", &arrival},
               {u"Arrival", nullptr},
               {u"ids", nullptr},
               {u"", nullptr}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Pointers are compared, so the very column that was added must come back and not an equal
    // copy. "Arrival" and "ids" show that neither a beginning of a name nor a longer name matches.
    EXPECT_EQ(f.Table.Columns.FindColumn(cases[i].Name), cases[i].Found) << i;
    EXPECT_EQ(f.Table.Columns.FindColumn(cases[i].Name), f.Table.Columns.FindByName(cases[i].Name, false))
        << i;
  }
}

TEST(Column, ExpressionFlagsAndOtherSetters) {
  TTableFixture f;
  TCVNColumn& column = f.Table.AddColumn(u"c", CVN_TYPE_INTEGER);
  column.SetGenerated(true);
  EXPECT_TRUE(column.ReadOnly());
  // The lists of referenced objects exist while the column is generated or computed. Their address
  // is kept to show below that changing from one kind to the other reuses them.
  TCVNSelectedColumns* lists = column.ReferencedColumns();
  ASSERT_NE(lists, nullptr);
  // A column cannot be generated and computed at once. Setting one flag clears the other and drops
  // its expression, so a pointer got from GenerateExpr must not be used after this.
  column.SetComputed(true);
  EXPECT_FALSE(column.Generated());
  EXPECT_EQ(column.GenerateExpr(), nullptr);
  EXPECT_NE(column.ComputeExpr(), nullptr);
  EXPECT_EQ(column.ReferencedColumns(), lists);
  column.SetComputed(false);
  EXPECT_EQ(column.ReferencedColumns(), nullptr);
  // Turning the expression off does not undo ReadOnly, which was set along with Generated.
  EXPECT_TRUE(column.ReadOnly());

  column.SetOrigin(u"db.s.t.c");
  TCVNMemoryStream body(csUnicode);
  // Saving is used here to clear the catalog's modified flag, so that the check below sees only
  // the effect of the next setter.
  f.Catalog.Save(body, false);
  // Origins are compared without regard to case. An origin that differs only in case counts as
  // unchanged, so the earlier spelling stays and nothing is marked as modified.
  column.SetOrigin(u"DB.S.T.C");
  EXPECT_FALSE(f.Catalog.GetModified());
  EXPECT_EQ(column.Origin(), u"db.s.t.c");

  EXPECT_EQ(Raised([&] { column.SetAlterRestartIdentity(true); }).Message,
            u"There is an error in the metadata for the column c in the table t (Only identity columns can "
            u"have their sequence restarted)");
  column.SetIdentity(true);
  f.Catalog.Save(body, false);
  // The request to restart the sequence is accepted once the column is an identity column, and it
  // does not mark the catalog as modified.
  column.SetAlterRestartIdentity(true);
  EXPECT_TRUE(column.AlterRestartIdentity());
  EXPECT_FALSE(f.Catalog.GetModified());

  // A setter the type refuses changes nothing, so nothing is to be saved.
  TCVNColumn& amount = f.Table.AddColumn(u"amount", CVN_TYPE_DECIMAL);
  amount.SetScale(2);
  // Adding the column and setting its scale modified the catalog, so it is saved first. Otherwise
  // the flag would already be set and the loop could not tell whether a setter had changed
  // something.
  f.Catalog.Save(body, false);
  const std::function<void()> refused[] = {
      [&] { amount.SetScale(5); },                   // above the largest scale
      [&] { amount.SetCollation(3); },               // not a text type
      [&] { amount.SetSubType(CVN_SUBTYPE_NONE); },  // already none
      [&] { column.SetScale(1); },                   // not a decimal
  };
  for (const auto& set : refused) {
    set();
    EXPECT_FALSE(f.Catalog.GetModified());
  }
  EXPECT_EQ(amount.Scale(), 2);
  // A valid change must still set the flag, which shows that the checks in the loop did not pass
  // merely because the flag never changes.
  amount.SetScale(3);
  EXPECT_TRUE(f.Catalog.GetModified());

  // The name alone makes this a system object; its type is the same as that of the ordinary column
  // checked next.
  TCVNColumn& rowID = f.Table.AddColumn(u"__RowID", CVN_TYPE_INTEGER);
  EXPECT_EQ(Raised([&] { rowID.CheckSystemObject(); }).Code, CVN_ERROR_SYSTEM_OBJECT);
  EXPECT_EQ(Raised([&] { column.CheckSystemObject(); }).Code, 0);
}

TEST(Column, AlterStates) {
  TTableFixture f;
  TCVNColumn& name = f.Table.AddColumn(u"name", CVN_TYPE_CHAR, 20);
  TCVNColumn& code = f.Table.AddColumn(u"code", CVN_TYPE_CHAR, 20);
  code.SetGenerated(true);
  code.GenerateExpr()->SetExpression(u"'abc'");
  TCVNIndex& byName = f.Table.AddIndex(u"byname", CVN_INDEX_PLAIN, {u"name"});
  f.Table.AddIndex(u"hidden", CVN_INDEX_PLAIN, {u"name"}).SetHidden(true);

  const TCVNAlterStates columnAltered{asColumnsAltered, asColumnAltered};
  struct Case {
    const char* What;
    TCVNColumn* Old;
    std::function<void(TCVNColumn&)> Change;
    TCVNAlterStates Expected;
    // The position that the changed column reports for its old self after the comparison, or -1.
    int32_t OldPosition;
  };
  // Every change yields the two column states, and the rest depends on what it touches. A greater
  // length rebuilds rows and indexes, another collation only the indexes, and NOT NULL only alters
  // constraints. A generated text is compared with its case, because 'abc' and 'ABC' give
  // different values, so the rows are rebuilt and the old position becomes -1.
  const Case cases[] = {
      {"made NOT NULL", &name, [](TCVNColumn& c) { c.SetRequired(true); },
       columnAltered + TCVNAlterStates{asConstraintsAltered, asCheckConstraintAltered}, 0},
      {"longer, with a plain index on it", &name, [](TCVNColumn& c) { c.SetLength(30); },
       columnAltered + TCVNAlterStates{asRebuild, asRebuildRows, asRebuildIndexes, asIndexesAltered}, 0},
      {"other collation", &name, [](TCVNColumn& c) { c.SetIgnoreCase(true); },
       columnAltered + TCVNAlterStates{asRebuild, asRebuildIndexes, asIndexesAltered}, 0},
      {"description only", &name, [](TCVNColumn& c) { c.SetDescription(u"x"); }, columnAltered, 0},
      {"generated text in another case", &code,
       [](TCVNColumn& c) { c.GenerateExpr()->SetExpression(u"'ABC'"); },
       columnAltered + TCVNAlterStates{asRebuild, asRebuildRows}, -1},
  };
  for (const Case& c : cases) {
    // Comparing marks the indexes that a change affects, so the mark is cleared before each case.
    // Without this the longer column would leave it set for the cases after it.
    byName.SetAltered(false);
    c.Old->SetOldPosition(0);
    TCVNColumn changed(&f.Host, &f.Catalog);
    // The changed copy has the table's list as its parent without being one of its columns, so the
    // table still holds only the old definition.
    changed.SetParent(&f.Table.Columns);
    changed.Assign(*c.Old, false);
    c.Change(changed);
    // The whole set is compared as bits, so a state too many fails the case just as a missing one
    // does.
    EXPECT_EQ(changed.GetAlterState(*c.Old).Bits(), c.Expected.Bits()) << c.What;
    EXPECT_EQ(changed.OldPosition(), c.OldPosition) << c.What;
    EXPECT_EQ(byName.Altered(), c.Expected.Contains(asIndexesAltered)) << c.What;
  }
}

TEST(Column, DefinitionTexts) {
  TTableFixture f;
  struct Case {
    const char* What;
    int32_t DataType;
    std::function<void(TCVNColumn&)> Prepare;
    std::u16string Expected;
  };
  // Quotes within a description or message are doubled, and line breaks at the end of a
  // description and blanks at the end of an expression are dropped. COLLATE appears for text
  // columns and CLOBs only, and a seed and increment that were never set are written as 0 and 1.
  const Case cases[] = {
      {"text", CVN_TYPE_CHAR,
       [](TCVNColumn& c) {
         c.SetLength(40);
         c.SetIgnoreCase(true);
         c.SetDescription(u"Guest's name\r\n\r\n");
       },
       u"\"c\" VARCHAR(40) COLLATE \"ANSI_CI\" DESCRIPTION 'Guest''s name'"},
      {"compressed CLOB", CVN_TYPE_BLOB,
       [](TCVNColumn& c) {
         c.SetSubType(CVN_SUBTYPE_CLOB);
         c.SetBlobCompression(6);
       },
       u"\"c\" CLOB COLLATE \"ANSI\" COMPRESSION 6"},
      {"identity by default", CVN_TYPE_INTEGER,
       [](TCVNColumn& c) {
         c.SetIdentity(true);
         c.SetDefaultIdentity(true);
         c.SetSeedValue(100);
         c.SetIncrementValue(5);
       },
       u"\"c\" INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 100, INCREMENT BY 5)"},
      {"identity always", CVN_TYPE_INTEGER, [](TCVNColumn& c) { c.SetIdentity(true); },
       u"\"c\" INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1)"},
      {"generated", CVN_TYPE_INTEGER,
       [](TCVNColumn& c) {
         c.SetGenerated(true);
         c.GenerateExpr()->SetExpression(u"a + 1  ");
       },
       u"\"c\" INTEGER GENERATED ALWAYS AS a + 1"},
      {"computed", CVN_TYPE_DECIMAL,
       [](TCVNColumn& c) {
         c.SetScale(2);
         c.SetComputed(true);
         c.ComputeExpr()->SetExpression(u"a * 2");
       },
       u"\"c\" DECIMAL(19,2) COMPUTED ALWAYS AS a * 2"},
      {"default, NOT NULL with an error", CVN_TYPE_DATE,
       [](TCVNColumn& c) {
         c.SetDefaulted(true);
         c.DefaultExpr()->SetExpression(u"CURRENT_DATE");
         c.SetRequired(true);
         c.SetErrorCode(10001);
         c.SetErrorMessage(u"Date isn't set");
       },
       u"\"c\" DATE DEFAULT CURRENT_DATE NOT NULL ERROR CODE 10001 MESSAGE 'Date isn''t set'"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TCVNColumn> column = LooseColumn(f.Table, u"c", c.DataType);
    c.Prepare(*column);
    EXPECT_EQ(column->GetCreateSQL(false, false, false), c.Expected) << c.What;
  }

  TCVNColumn& price = f.Table.AddColumn(u"price", CVN_TYPE_INTEGER);
  TCVNColumn target(&f.Host, &f.Catalog);
  target.Assign(price, false);
  // The difference leads from the column to the target, and GetAlterSQL returns the text prepared
  // last. Two equal columns give an empty text, so no statement is needed.
  price.PrepareDifference(dtAlter, &target, u';');
  EXPECT_EQ(price.GetAlterSQL(), u"");
  target.SetRequired(true);
  price.PrepareDifference(dtAlter, &target, u';');
  // An alteration states the whole definition and not just the part that changed. It includes an
  // empty description, which the text for adding a column leaves out.
  EXPECT_EQ(price.GetAlterSQL(), u"ALTER COLUMN \"price\" AS INTEGER NOT NULL DESCRIPTION ''");
  // Adding and dropping need no target, so null is passed. Each call replaces the text of the one
  // before.
  price.PrepareDifference(dtCreate, nullptr, u';');
  EXPECT_EQ(price.GetAlterSQL(), u"ADD COLUMN \"price\" INTEGER");
  price.PrepareDifference(dtDrop, nullptr, u';');
  EXPECT_EQ(price.GetAlterSQL(), u"DROP COLUMN \"price\"");
}

TEST(Column, InformationTable) {
  TTestInfoTarget target;
  BuildInfoTable(TCVNColumns::InfoTable(), csUnicode, target);
  EXPECT_EQ(TCVNColumns::GetTableName(), u"TableColumns");
  EXPECT_EQ(target.BlobBlockSize, 128);
  // The count is asserted because the checks below index up to 23; with fewer columns they would
  // read past the end of the vector.
  ASSERT_EQ(target.Columns.size(), 24u);
  EXPECT_EQ(target.Columns[0], u"TableName VARCHAR(40) CI");
  EXPECT_EQ(target.Columns[13], u"GeneratedWhen VARCHAR(15) CI");
  EXPECT_EQ(target.Columns[23], u"DropSQL CLOB CI");
  EXPECT_EQ(target.Indexes, (std::vector<std::u16string>{u"TableName(TableName)", u"Name(Name)"}));
}

}  // namespace
}  // namespace cvn::test
