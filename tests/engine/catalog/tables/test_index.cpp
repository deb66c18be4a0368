/*
 * Checks table indexes from their key sizes and stored bytes to the SQL that creates, alters and
 * drops them, and the choice of an index for a condition. Each test builds a TIndexFixture, adds
 * columns to its table t, then adds indexes over them, since an index names columns that must
 * already be there. ColumnRef and RowValue make the expression tokens that the tests of index
 * choice pass in. Stored records are compared byte by byte and read back under older catalog
 * versions, which name a text index's word generator differently. Tests of a difference assign an
 * index to a loose copy under the same parent, change the copy and compare the two.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/foundation/base/cvnformat.h"
#include "tests/engine/catalog/support/support_schemacatalog.h"

namespace cvn::test {
namespace {

struct TIndexFixture {
  // The character set decides how many bytes a character takes, and so the key sizes and stored
  // bytes that the tests expect. Members are built in the order of their declaration: the catalog
  // needs the host's address, and Table is then made in the finished catalog.
  explicit TIndexFixture(int32_t characterSet = csUnicode) : Host(characterSet), Catalog(&Host) {}
  TTestCatalogHost Host;
  TDbCatalog Catalog;
  TDbTable& Table = Catalog.Default().AddTable(u"t");
};

// A reference to a column by name, with the collation in which the condition compares it. The
// default 0 asks for a comparison with regard to case.
TCVNExprTokenPtr ColumnRef(std::u16string_view name, int32_t collation = 0) {
  auto token = std::make_unique<TCVNExprToken>(ttCOLUMNREF, toNONE);
  token->SetName(TCVNString(name));
  token->SetCollation(collation);
  return token;
}

// A row such as (a, b). The order of the names is kept, and it decides which index can serve the
// row; each part has collation 0.
TCVNExprTokenPtr RowValue(std::initializer_list<std::u16string_view> names) {
  auto token = std::make_unique<TCVNExprToken>(ttROWVALUE, toNONE);
  for (std::u16string_view name : names) token->AddArgument(ColumnRef(name));
  return token;
}

// The sizes can be checked by hand. An INTEGER takes 5 bytes; text takes its characters plus 3, so
// 30 characters give 33 in ANSI and 2 * 30 + 3 = 63 in Unicode. INTEGER and VARCHAR(10) give 5 +
// 23 = 28. The page sizes listed all fit four keys plus 52, rounded up to a multiple of 8: 4 * 28
// + 52 = 164 gives 168.
TEST(Index, KeySizesAndPageSizes) {
  struct Case {
    const char* What;
    int32_t CharacterSet;
    int32_t IndexType;
    std::vector<std::u16string_view> Columns;
    int32_t KeySize;
    int32_t PageSize;
  };
  // For the text indexes the word length of 30 counts, not the 10 characters of the column.
  const Case cases[] = {
      {"text, Unicode, words of 30", csUnicode, CVN_INDEX_TEXT, {u"name"}, 63, 304},
      {"text, ANSI, words of 30", csAnsi, CVN_INDEX_TEXT, {u"name"}, 33, 184},
      {"INTEGER", csUnicode, CVN_INDEX_PLAIN, {u"id"}, 5, 72},
      {"INTEGER, VARCHAR(10)", csUnicode, CVN_INDEX_PRIMARY_KEY, {u"id", u"name"}, 28, 168},
      {"BIGINT, DATE", csAnsi, CVN_INDEX_UNIQUE, {u"big", u"day"}, 14, 112},
  };
  for (const Case& c : cases) {
    TIndexFixture f(c.CharacterSet);
    f.Table.AddColumn(u"id", CVN_TYPE_INTEGER);
    f.Table.AddColumn(u"name", CVN_TYPE_CHAR, 10);
    f.Table.AddColumn(u"big", CVN_TYPE_BIGINT);
    f.Table.AddColumn(u"day", CVN_TYPE_DATE);
    // AddIndex takes a braced list, which cannot be made from a vector at run time, so one and two
    // columns are written out. A case with a third column would silently lose it here.
    TCVNIndex& index = c.Columns.size() == 1
                           ? f.Table.AddIndex(u"i", c.IndexType, {c.Columns[0]})
                           : f.Table.AddIndex(u"i", c.IndexType, {c.Columns[0], c.Columns[1]});
    EXPECT_EQ(index.IndexColumns().KeySize(), c.KeySize) << c.What;
    EXPECT_EQ(index.IndexColumns().RequiredPageSize(), c.PageSize) << c.What;
    // A copy (as a cursor takes its table's indexes) carries the sizes, also
    // where its columns cannot be looked up, and finds its columns once
    // under a table.
    TCVNIndex copy(nullptr, nullptr);
    copy.Assign(index, true);
    EXPECT_EQ(copy.IndexColumns().KeySize(), c.KeySize) << c.What;
    EXPECT_EQ(copy.IndexColumns().RequiredPageSize(), c.PageSize) << c.What;
    EXPECT_EQ(copy.IndexType(), c.IndexType) << c.What;
    // Starts with just the first column, so for a case of two columns Assign must also bring the
    // second. The count is asserted before the loop relies on it.
    TCVNIndex& attached = f.Table.AddIndex(u"j", c.IndexType, {c.Columns[0]});
    attached.Assign(index, true);
    ASSERT_EQ(attached.IndexColumns().Count(), static_cast<int32_t>(c.Columns.size())) << c.What;
    for (int32_t i = 0; i < attached.IndexColumns().Count(); ++i)
      EXPECT_EQ(attached.IndexColumns().GetIndexColumn(i).SourceColumn(),
                index.IndexColumns().GetIndexColumn(i).SourceColumn())
          << c.What;
    // Worked out again from the columns, the sizes are the same.
    attached.IndexColumns().UpdateKeySize();
    EXPECT_EQ(attached.IndexColumns().KeySize(), c.KeySize) << c.What;
  }
}

// Integers are stored in four bytes, lowest first, and a string as its length followed by its
// characters, one byte each in ANSI. "ix" is therefore 02 00 00 00 69 78.
TEST(Index, RecordBytesOfTheCurrentVersion) {
  TIndexFixture f(csAnsi);
  // IDs are handed out in the order of creation, here 6 and 7 for the columns, 8 for the key part
  // and 9 for the index. Anything added earlier in this test shifts the IDs in the expected bytes.
  f.Table.AddColumn(u"id", CVN_TYPE_INTEGER);    // 6
  f.Table.AddColumn(u"kind", CVN_TYPE_CHAR, 8);  // 7
  // The minus before the name asks for descending order, which is the 01 that ends the record.
  TCVNIndex& plain = f.Table.AddIndex(u"ix", CVN_INDEX_PLAIN, {u"-id"});
  TCVNMemoryStream record(csAnsi);
  plain.Save(record, false);
  // ID 9, "ix", no description, flags | type 0 | one index column: ID 8,
  // flags, source 6, collation 0, default collation, descending.
  EXPECT_EQ(HexBytes(record),
            "09 00 00 00 02 00 00 00 69 78 00 00 00 00 00 00 00 00 00 00 01 00 00 00 "
            "08 00 00 00 00 00 06 00 00 00 00 00 00 00 01 01");

  // Takes the next IDs, 10 for its key part and 11 for itself, seen below as 0a and 0b. The word
  // length 12 is stored as 0c.
  TCVNIndex& text = f.Table.AddIndex(u"tx", CVN_INDEX_TEXT, {u"kind"});
  text.SetTextWordLength(12);
  text.SetTextFilterTypeColumn(f.Table.Columns.FindColumn(u"kind"));
  text.SetWordGenerator(f.Host.FindWordGenerator(u"Names"));
  TCVNMemoryStream textRecord(csAnsi);
  text.Save(textRecord, false);
  // ... | type 4 | key part: collation with IgnoreCase | 12 | column 7 | "Names"
  EXPECT_EQ(
      HexBytes(textRecord),
      "0b 00 00 00 02 00 00 00 74 78 00 00 00 00 00 00 04 00 00 00 01 00 00 00 "
      "0a 00 00 00 00 00 07 00 00 00 00 00 10 00 01 00 0c 00 00 00 07 00 00 00 05 00 00 00 4e 61 6d 65 73");
  TCVNMemoryStream checksum(csAnsi);
  // The form saved for a checksum holds no IDs: the key column appears by its name, 6b 69 6e 64
  // for "kind", where the record has 7. It ends with the word length, so the filter type column
  // and the generator do not count in it.
  text.Save(checksum, true);
  EXPECT_EQ(
      HexBytes(checksum),
      "02 00 00 00 74 78 00 04 00 00 00 01 00 00 00 00 04 00 00 00 6b 69 6e 64 00 00 10 00 0c 00 00 00");
}

// Before 2.03 a text index stored the ID of its word generator, later the generator's name. The
// test goes from one form to the other and back, and expects the same generator each time.
TEST(Index, TextIndexesOfOldCatalogsNameTheirGeneratorByID) {
  TIndexFixture f;
  f.Table.AddColumn(u"note", CVN_TYPE_CHAR, 40);
  TCVNIndex& text = f.Table.AddIndex(u"words", CVN_INDEX_TEXT, {u"note"});
  text.SetWordGenerator(f.Host.FindWordGenerator(u"Names"));
  const int32_t namesID = f.Host.FindWordGenerator(u"Names")->ID();

  // The same index as a 2.02 catalog stored it.
  TCVNMemoryStream old(csUnicode);
  text.Save(old, false);
  // Cuts off the name that ends the record: 4 bytes of length and five characters of two bytes for
  // "Names", 14 bytes in all. The ID written next takes its place.
  old.SetSize(old.Size() - 4 - 2 * 5);
  old.SetPosition(old.Size());
  old.WriteInteger(namesID);
  // Set only after the record has been saved in the current layout; from here on Load expects an
  // ID at the end.
  f.Catalog.SetVersion(20200);
  old.SetPosition(0);
  text.Load(old);
  EXPECT_EQ(old.Position(), old.Size());
  // Loaded this way the index knows only the ID. The name stays empty, yet asking for the
  // generator itself still finds the right one.
  EXPECT_EQ(text.WordGeneratorID(), namesID);
  EXPECT_EQ(text.WordGeneratorName(), u"");
  EXPECT_EQ(text.WordGenerator()->NameField(), u"Names");

  // The list saved for 2.02 (a client of that version) is that record again.
  const auto savedFor202 = [&] {
    TCVNMemoryStream saved(csUnicode);
    f.Table.Indexes.SaveForVersion(saved, 20200);
    saved.SetPosition(0);
    EXPECT_EQ(saved.ReadInteger(), 1);
    return HexBytes(saved).substr(12);
  };
  EXPECT_EQ(savedFor202(), HexBytes(old));

  // Saved in the current version, it names the generator; read as 2.05 it
  // finds the same one.
  f.Catalog.SetVersion(20500);
  // Version 2.05 is set before this save and is still in force for the load, so both sides use the
  // name.
  TCVNMemoryStream current(csUnicode);
  text.Save(current, false);
  current.SetPosition(0);
  text.Load(current);
  EXPECT_EQ(current.Position(), current.Size());
  EXPECT_EQ(text.WordGeneratorName(), u"Names");
  EXPECT_EQ(text.WordGenerator()->NameField(), u"Names");
  // Held by name alone, it is saved for 2.02 by the generator's ID.
  ASSERT_EQ(text.WordGeneratorID(), 0);
  EXPECT_EQ(savedFor202(), HexBytes(old));
}

// An index is built by hand for each case, because AddIndex would leave no room for a change
// between the key part and the validation of the whole.
TEST(Index, ValidationMessages) {
  struct Case {
    const char* What;
    int32_t IndexType;
    std::u16string_view Column;
    // Runs after the key part has joined the index and before Validate, so it can spoil either the
    // index or the table.
    std::function<void(TCVNIndex&, TDbTable&)> Prepare;
    std::u16string Expected;  // empty: valid
  };
  const Case cases[] = {
      {"word length 0", CVN_INDEX_TEXT, u"note", [](TCVNIndex& i, TDbTable&) { i.SetTextWordLength(0); },
       u"the index i in the table t (The word size is below the minimum of 1)"},
      {"word length 1025", CVN_INDEX_TEXT, u"note",
       [](TCVNIndex& i, TDbTable& t) {
         // The large page keeps the page size from being what is refused. A Unicode word of 1025
         // characters needs a key of 2053 bytes, and four of those plus 52 are 8264 bytes, well
         // under 16384.
         i.SetTextWordLength(1025);
         t.PageSize = 16384;
       },
       u"the index i in the table t (The word size is above the maximum of 1024)"},
      {"filter type column not CHAR", CVN_INDEX_TEXT, u"note",
       [](TCVNIndex& i, TDbTable& t) { i.SetTextFilterTypeColumn(t.Columns.FindColumn(u"id")); },
       u"the index i in the table t (The text filter type column must be a CHAR column)"},
      {"text index on an INTEGER", CVN_INDEX_TEXT, u"id", [](TCVNIndex&, TDbTable&) {},
       u"the index column id in the index i (Columns that are not CHAR, VARCHAR, or CLOB columns cannot be "
       u"included in a text index)"},
      {"plain index on a CLOB", CVN_INDEX_PLAIN, u"body", [](TCVNIndex&, TDbTable&) {},
       u"the index column body in the index i (BLOB columns cannot be included in a non-text index)"},
      {"text index on a CLOB", CVN_INDEX_TEXT, u"body", [](TCVNIndex&, TDbTable&) {}, u""},
      {"pages too small", CVN_INDEX_PLAIN, u"note", [](TCVNIndex&, TDbTable& t) { t.PageSize = 320; },
       u"the index i in the table t (The index page size is below the required of 384)"},
  };
  // The last case's figure follows from the sizes tested above: 40 Unicode characters make a key
  // of 83 bytes, and 4 * 83 + 52 = 384 is more than the 320 given.
  for (const Case& c : cases) {
    TIndexFixture f;
    f.Table.AddColumn(u"id", CVN_TYPE_INTEGER);
    f.Table.AddColumn(u"note", CVN_TYPE_CHAR, 40);
    f.Table.AddColumn(u"body", CVN_TYPE_BLOB, 0, CVN_SUBTYPE_CLOB);
    // The index is made by the table's list but never added to it, so an invalid index does not
    // end up in the table.
    std::unique_ptr<TCVNConfigObject> made = f.Table.Indexes.GetNewObject();
    auto& index = static_cast<TCVNIndex&>(*made);
    index.SetName(u"i");
    index.SetIndexType(c.IndexType);
    // The key part is validated as it joins the index, the index as a whole after.
    const TRaised raised = Raised([&] {
      std::unique_ptr<TCVNConfigObject> part = index.IndexColumns().GetNewObject();
      static_cast<TCVNIndexColumn&>(*part).SetSourceColumn(f.Table.Columns.FindColumn(c.Column));
      // A refused key part raises here, so neither Prepare nor Validate runs for it. Those
      // messages begin with "the index column", the others with "the index".
      index.IndexColumns().Add(std::move(part));
      c.Prepare(index, f.Table);
      index.Validate();
    });
    if (c.Expected.empty()) {
      EXPECT_EQ(raised.Code, 0) << c.What;
      // No generator was chosen in this case, so the index must have ended up with the one named
      // Default, both as an object and by name.
      EXPECT_EQ(index.WordGenerator()->NameField(), u"Default") << c.What;
      EXPECT_EQ(index.WordGeneratorName(), u"Default") << c.What;
      continue;
    }
    EXPECT_EQ(raised.Code, CVN_ERROR_METADATA) << c.What;
    EXPECT_EQ(raised.Message, u"There is an error in the metadata for " + c.Expected) << c.What;
  }
}

// A search returns the index's position in the list, or -1. The numbers beside the indexes below
// are these positions, so adding one in between changes the expected results.
TEST(Index, TheSmallestIndexOnTheConditionsColumnsServesIt) {
  TIndexFixture f;
  f.Table.AddColumn(u"a", CVN_TYPE_INTEGER);
  f.Table.AddColumn(u"b", CVN_TYPE_INTEGER);
  // The column disregards case, and the plain index on it follows. That is why a comparison with
  // regard to case finds no index on n below.
  f.Table.AddColumn(u"n", CVN_TYPE_CHAR, 10).SetIgnoreCase(true);
  f.Table.AddIndex(u"ab", CVN_INDEX_PLAIN, {u"a", u"b"});      // 0
  f.Table.AddIndex(u"a1", CVN_INDEX_PLAIN, {u"a"});            // 1
  f.Table.AddIndex(u"a2", CVN_INDEX_UNIQUE, {u"a"});           // 2
  f.Table.AddIndex(u"adb", CVN_INDEX_PLAIN, {u"-a", u"b"});    // 3
  // The key is b and then a, both descending. It is the index that serves (b, a), and b alone.
  f.Table.AddIndex(u"adbd", CVN_INDEX_PLAIN, {u"-b", u"-a"});  // 4
  f.Table.AddIndex(u"n", CVN_INDEX_PLAIN, {u"n"});             // 5
  f.Table.AddIndex(u"nt", CVN_INDEX_TEXT, {u"n"});             // 6
  struct Case {
    const char* What;
    TCVNExprTokenPtr Token;
    int32_t Expected;
  };
  // Among the indexes that fit, the smaller key wins, and on a tie the earlier position: for a,
  // the indexes 1 and 2 have one INTEGER each against two in 0, so 1 is chosen. For (a, b), index
  // 3 has the right columns but runs down in one and up in the other, which leaves 0. A key that
  // is descending throughout is accepted, as it can be read backwards.
  Case cases[] = {
      {"a: the smaller key, the first of equal ones", ColumnRef(u"A"), 1},
      {"(a, b): one direction only", RowValue({u"a", u"b"}), 0},
      {"(b, a): both descending", RowValue({u"b", u"a"}), 4},
      {"(a, b, a): no index has three parts", RowValue({u"a", u"b", u"a"}), -1},
      {"n compared with regard to case", ColumnRef(u"n", 0), -1},
      {"n compared without regard to case", ColumnRef(u"n", CVN_COLLATION_IGNORE_CASE), 5},
      {"b alone leads no index ascending", ColumnRef(u"b"), 4},
      {"an INTEGER ignores the collation", ColumnRef(u"a", CVN_COLLATION_IGNORE_ACCENT), 1},
      {"a name's trailing blanks do not count", ColumnRef(u"a  "), 1},
      {"no name matches", ColumnRef(u"x"), -1},
  };
  for (Case& c : cases) EXPECT_EQ(f.Table.Indexes.GetIndexNumberForToken(*c.Token), c.Expected) << c.What;
  // Any index that serves, not only the chosen one; none out of range.
  const TCVNExprTokenPtr a = ColumnRef(u"A");
  // Index 3 serves too, because for a alone only its first part counts. Index 4 also contains a,
  // but not in front. The entry for 7 stands for the position just past the last index.
  const std::vector<bool> serves = {true, true, true, true, false, false, false, false};
  // Runs one step beyond the list at both ends. The test for i >= 0 comes first and keeps -1 from
  // being used as a position in the vector.
  for (int32_t i = -1; i <= 7; ++i)
    EXPECT_EQ(f.Table.Indexes.IndexServesToken(i, *a), i >= 0 && serves[static_cast<size_t>(i)]) << i;
  // The search by type looks at the type alone: the one unique index is at 2, and there is no
  // primary key to find.
  EXPECT_EQ(f.Table.Indexes.GetIndexNumberForType(CVN_INDEX_UNIQUE), 2);
  EXPECT_EQ(f.Table.Indexes.GetIndexNumberForType(CVN_INDEX_PRIMARY_KEY), -1);
}

TEST(Index, TextIndexesIgnoreCaseAndStillServeTheColumnsCollation) {
  TIndexFixture f;
  f.Table.AddColumn(u"body", CVN_TYPE_BLOB, 0, CVN_SUBTYPE_CLOB);
  f.Table.AddColumn(u"title", CVN_TYPE_CHAR, 20);
  TCVNIndex& text = f.Table.AddIndex(u"words", CVN_INDEX_TEXT, {u"body"});
  // The column itself has no such flag; the text index adds it to the collation that it takes
  // over.
  EXPECT_EQ(text.IndexColumns().GetIndexColumn(0).Collation(), CVN_COLLATION_IGNORE_CASE);
  // Both a reference in the column's own collation and one that ignores case must find the index,
  // although only the second equals the collation of the key part.
  EXPECT_EQ(f.Table.Indexes.GetTextIndexNumberForToken(*ColumnRef(u"body")), 0);
  EXPECT_EQ(f.Table.Indexes.GetTextIndexNumberForToken(*ColumnRef(u"body", CVN_COLLATION_IGNORE_CASE)), 0);
  EXPECT_EQ(f.Table.Indexes.GetTextIndexNumberForToken(*ColumnRef(u"title")), -1);
  // Text indexes are left to their own search. The ordinary one must not return them even where
  // column and collation match.
  EXPECT_EQ(f.Table.Indexes.GetIndexNumberForToken(*ColumnRef(u"body", CVN_COLLATION_IGNORE_CASE)), -1);
  // A collation chosen for the key part no longer follows the column.
  text.IndexColumns().GetIndexColumn(0).SetCollation(CVN_COLLATION_IGNORE_CASE | CVN_COLLATION_IGNORE_ACCENT);
  EXPECT_EQ(f.Table.Indexes.GetTextIndexNumberForToken(*ColumnRef(u"body")), -1);
}

TEST(Index, CollationsFollowTheirColumns) {
  TIndexFixture f;
  // The primary key follows a new collation of the column by itself, as the first check shows. The
  // text index is looked at only after ResetCollation, which must put its own flag back on top.
  TCVNColumn& code = f.Table.AddColumn(u"code", CVN_TYPE_CHAR, 10);
  TCVNIndex& key = f.Table.AddIndex(u"pk", CVN_INDEX_PRIMARY_KEY, {u"code"});
  TCVNIndex& text = f.Table.AddIndex(u"tx", CVN_INDEX_TEXT, {u"code"});
  code.SetIgnoreAccent(true);
  // Replaces the collation as a whole, so the flag for accents set just before is gone and only
  // the one for width is expected.
  code.SetCollation(CVN_COLLATION_IGNORE_WIDTH);
  EXPECT_EQ(key.IndexColumns().GetIndexColumn(0).Collation(), CVN_COLLATION_IGNORE_WIDTH);
  text.ResetCollation(code);
  EXPECT_EQ(text.IndexColumns().GetIndexColumn(0).Collation(),
            CVN_COLLATION_IGNORE_WIDTH | CVN_COLLATION_IGNORE_CASE);
  // A column that holds no text has no collation, so even the flag that a text index adds must
  // disappear.
  code.SetDataType(CVN_TYPE_INTEGER);
  text.ResetCollation(code);
  EXPECT_EQ(text.IndexColumns().GetIndexColumn(0).Collation(), 0);
}

TEST(Index, StatementTexts) {
  TIndexFixture f;
  f.Table.AddColumn(u"id", CVN_TYPE_INTEGER);
  f.Table.AddColumn(u"kind", CVN_TYPE_CHAR, 8);
  f.Table.AddColumn(u"note", CVN_TYPE_BLOB, 0, CVN_SUBTYPE_CLOB);
  // In the text below, only the character column gets a COLLATE clause, and the minus before id
  // turns into DESC.
  TCVNIndex& plain = f.Table.AddIndex(u"by kind", CVN_INDEX_PLAIN, {u"kind", u"-id"});
  // The quote must be doubled in the statement, and the line break at the end left out.
  plain.SetDescription(u"Kind's order\r\n");
  TCVNIndex& text = f.Table.AddIndex(u"words", CVN_INDEX_TEXT, {u"note"});
  text.SetTextFilterTypeColumn(f.Table.Columns.FindColumn(u"kind"));
  text.SetTextWordLength(20);
  TCVNIndex& key = f.Table.AddIndex(u"pk", CVN_INDEX_PRIMARY_KEY, {u"id"});

  EXPECT_EQ(plain.GetCreateSQL(false, false, false),
            u"CREATE INDEX \"by kind\" ON \"t\" (\"kind\" COLLATE \"ANSI\", \"id\" DESC)\r\n"
            u"DESCRIPTION 'Kind''s order'");
  // No word generator was set, yet the statement names the default one. The CI in the collation
  // comes from the text index, not from the column.
  EXPECT_EQ(
      text.GetCreateSQL(false, false, false),
      u"CREATE TEXT INDEX \"words\" ON \"t\" (\"note\" COLLATE \"ANSI_CI\")\r\nINDEXED WORD LENGTH 20\r\n"
      u"FILTER TYPE COLUMN \"kind\"\r\nWORD GENERATOR \"Default\"");
  // An index that belongs to a primary key gives no CREATE INDEX statement of its own.
  EXPECT_EQ(key.GetCreateSQL(false, false, false), u"");
  EXPECT_EQ(plain.GetDropSQL(false, false), u"DROP INDEX \"by kind\" FROM \"t\"");

  TCVNIndex changed(&f.Host, &f.Catalog);
  // The copy is not in the table's list, so it gets the list as its parent by hand. This comes
  // before Assign, which can then find the columns in the table.
  changed.SetParent(&f.Table.Indexes);
  changed.Assign(text, false);
  // A plain copy must count as no change, which is checked before anything is altered.
  text.PrepareDifference(dtAlter, &changed, u';');
  EXPECT_EQ(text.GetAlterSQL(), u"");
  changed.SetTextWordLength(25);
  changed.SetWordGenerator(f.Host.FindWordGenerator(u"Names"));
  changed.SetDescription(u"Words");
  // The difference has to be prepared again after the changes; GetAlterSQL would otherwise still
  // give the earlier, empty one. The new text repeats the key columns but leaves out the filter
  // type column, which did not change.
  text.PrepareDifference(dtAlter, &changed, u';');
  EXPECT_EQ(text.GetAlterSQL(),
            u"ALTER TEXT INDEX \"words\" ON \"t\" (\"note\" COLLATE \"ANSI_CI\")\r\nDESCRIPTION 'Words'\r\n"
            u"INDEXED WORD LENGTH 25\r\nWORD GENERATOR \"Names\"");
  text.PrepareDifference(dtDrop, nullptr, u';');
  EXPECT_EQ(text.GetAlterSQL(), u"DROP INDEX \"words\" FROM \"t\"");
}

// Some changes only touch the catalog entry, while others change what the index stores and need
// asRebuildIndex as well. The cases keep the two apart.
TEST(Index, AlterStates) {
  TIndexFixture f;
  f.Table.AddColumn(u"a", CVN_TYPE_CHAR, 10);
  f.Table.AddColumn(u"b", CVN_TYPE_CHAR, 10);
  TCVNIndex& plain = f.Table.AddIndex(u"p", CVN_INDEX_PLAIN, {u"a"});
  TCVNIndex& text = f.Table.AddIndex(u"x", CVN_INDEX_TEXT, {u"a"});
  struct Case {
    const char* What;
    TCVNIndex* Old;
    std::function<void(TCVNIndex&)> Change;
    TCVNAlterStates Expected;
  };
  const Case cases[] = {
      {"description", &plain, [](TCVNIndex& i) { i.SetDescription(u"d"); }, {asIndexAltered}},
      {"direction",
       &plain,
       [](TCVNIndex& i) { i.IndexColumns().GetIndexColumn(0).SetDescending(true); },
       {asIndexAltered, asRebuildIndex}},
      {"word length", &text, [](TCVNIndex& i) { i.SetTextWordLength(40); }, {asIndexAltered, asRebuildIndex}},
      {"the same generator again",
       &text,
       [&f](TCVNIndex& i) {
         // Naming the generator that the index already uses and repeating the word length of 30,
         // the one in use unless another is set, must not call for a rebuild.
         i.SetWordGenerator(f.Host.FindWordGenerator(u"Default"));
         i.SetTextWordLength(30);
       },
       {asIndexAltered}},
  };
  // Done before the loop, because the cases copy the index as it stands when they run.
  text.SetWordGenerator(f.Host.FindWordGenerator(u"Default"));
  for (const Case& c : cases) {
    TCVNIndex changed(&f.Host, &f.Catalog);
    changed.SetParent(&f.Table.Indexes);
    changed.Assign(*c.Old, false);
    c.Change(changed);
    // Asked of the changed index, with the old one as the argument. The call also marks the
    // changed index as altered, so the next check has to follow it.
    EXPECT_EQ(changed.GetAlterState(*c.Old).Bits(), c.Expected.Bits()) << c.What;
    EXPECT_TRUE(changed.Altered()) << c.What;
  }

  // The index as read from the catalog holds its generator by name only (by
  // ID only before 2.03); naming the same generator again is no rebuild.
  text.SetWordGenerator(f.Host.FindWordGenerator(u"Names"));
  const int32_t namesID = f.Host.FindWordGenerator(u"Names")->ID();
  // The record is saved in the current layout in both rounds; only the second turns it into the
  // older one.
  for (const bool byID : {false, true}) {
    TCVNMemoryStream stored(csUnicode);
    text.Save(stored, false);
    if (byID) {  // as a 2.02 catalog stored it
      // Again the 14 bytes of the name "Names" make way for its ID.
      stored.SetSize(stored.Size() - 4 - 2 * 5);
      stored.SetPosition(stored.Size());
      stored.WriteInteger(namesID);
      f.Catalog.SetVersion(20200);
    }
    TCVNIndex loaded(&f.Host, &f.Catalog);
    loaded.SetParent(&f.Table.Indexes);
    stored.SetPosition(0);
    loaded.Load(stored);
    // Put back right after the load, so that the older version governs nothing but the reading of
    // the record.
    f.Catalog.SetVersion(CVN_FORMAT_VERSION);
    // Makes sure that each round starts from the form it is meant to test, with the ID only or the
    // name only.
    ASSERT_EQ(loaded.WordGeneratorID(), byID ? namesID : 0);
    TCVNIndex changed(&f.Host, &f.Catalog);
    changed.SetParent(&f.Table.Indexes);
    changed.Assign(loaded, false);
    // The new name is the one real change, so asIndexAltered alone is expected. A rebuild here
    // would mean that the generator was taken for a different one.
    changed.SetName(u"renamed");
    changed.SetWordGenerator(f.Host.FindWordGenerator(u"Names"));
    EXPECT_EQ(changed.GetAlterState(loaded).Bits(), TCVNAlterStates{asIndexAltered}.Bits()) << byID;
  }
}

TEST(Index, ListLimitFollowsTheHeaderArea) {
  TIndexFixture f;
  EXPECT_EQ(f.Table.Indexes.GetMaxCount(), 406);
  TDbTable& system = f.Catalog.Default().AddTable(u"sys");
  // Marking the table as a system object lowers its limit from 406 to 48, few enough to fill in a
  // test.
  system.SetSystemObject(true);
  system.AddColumn(u"a", CVN_TYPE_INTEGER);
  ASSERT_EQ(system.Indexes.GetMaxCount(), 48);
  for (int32_t i = 0; i < 48; ++i) system.AddIndex(u"i" + IntToStr16(i), CVN_INDEX_PLAIN, {u"a"});
  // The 49th index must be refused, and the count checked at the end shows that it left nothing
  // behind in the list.
  const TRaised raised = Raised([&] { system.AddIndex(u"one more", CVN_INDEX_PLAIN, {u"a"}); });
  EXPECT_EQ(raised.Code, CVN_ERROR_MAX_OBJECTS);
  EXPECT_EQ(raised.Message, u"The maximum number of indexs in the table sys has been reached (48)");
  EXPECT_EQ(system.Indexes.Count(), 48);
}

TEST(Index, DependenciesAndConstraintOwnership) {
  TIndexFixture f;
  TCVNColumn& a = f.Table.AddColumn(u"a", CVN_TYPE_CHAR, 10);
  TCVNColumn& kind = f.Table.AddColumn(u"kind", CVN_TYPE_CHAR, 10);
  TCVNIndex& plain = f.Table.AddIndex(u"p", CVN_INDEX_PLAIN, {u"a"});
  // Neither this hidden index nor the unique one after it may appear among the column's
  // dependents, which leaves the plain and the text index.
  f.Table.AddIndex(u"h", CVN_INDEX_PLAIN, {u"a"}).SetHidden(true);
  f.Table.AddIndex(u"k", CVN_INDEX_UNIQUE, {u"a"});
  TCVNIndex& text = f.Table.AddIndex(u"x", CVN_INDEX_TEXT, {u"a"});
  // Makes the index depend on kind as well, although kind is not part of its key.
  text.SetTextFilterTypeColumn(&kind);
  EXPECT_TRUE(a.GetHasDependencies());
  TCVNSelectedConfigObjects& dependents = a.GetDependencies();
  ASSERT_EQ(dependents.Count(), 2);
  EXPECT_EQ(dependents.GetConfigObject(0), &plain);
  EXPECT_EQ(dependents.GetConfigObject(1), &text);
  // While an index uses the column, a check before a change such as a drop must raise.
  EXPECT_EQ(Raised([&] { a.CheckDependencies(u"dropped"); }).Code, CVN_ERROR_REFERENCED);
  EXPECT_TRUE(kind.GetHasDependencies());
  EXPECT_EQ(plain.GetDependencyParentObject(), &f.Table);

  // Any named object will do as the owner here; the test needs no real constraint.
  TTestNamed constraint(&f.Host, u"constraint");
  constraint.SetID(77);
  // Position 2 is the unique index k, counting the hidden one at 1. Once it has an owner it is
  // protected like a system object, while the plain index stays free to change.
  TCVNIndex& owned = f.Table.Indexes.GetIndex(2);
  owned.SetOwnerConstraint(&constraint);
  EXPECT_EQ(Raised([&] { owned.CheckSystemObject(); }).Code, CVN_ERROR_SYSTEM_OBJECT);
  EXPECT_EQ(Raised([&] { plain.CheckSystemObject(); }).Code, 0);
}

TEST(Index, WordListsAndFilteredText) {
  TIndexFixture f;
  f.Table.AddColumn(u"note", CVN_TYPE_CHAR, 100);
  TCVNIndex& text = f.Table.AddIndex(u"x", CVN_INDEX_TEXT, {u"note"});
  // Words are cut to this length: "checkout" becomes "check", and both spellings of "breakfast"
  // become one entry, since case does not count.
  text.SetTextWordLength(5);
  std::unique_ptr<TCVNWordList> builtIn =
      text.BuildWordList(u"Breakfast and late checkout, breakfast", false);
  // The list comes back in order and without "and". Exactly these three words remain of the five
  // in the text.
  EXPECT_EQ(builtIn->ConvertToString(u","), u"Break,check,late");
  text.SetWordGenerator(f.Host.FindWordGenerator(u"Names"));
  // The other generator finds the words, but the limit of 5 still applies to them. The two blanks
  // in a row must not produce an empty word.
  std::unique_ptr<TCVNWordList> module = text.BuildWordList(u"ab  Breakfast", false);
  EXPECT_EQ(module->ConvertToString(u","), u"ab,Break");
  // The first argument names the type of the text. "UPPER" has a filter in the test host, in any
  // case one that changes the text, while "html" gives it back as it was.
  EXPECT_EQ(text.FilterText(u"UPPER", u"Room 12"), u"ROOM 12");
  EXPECT_EQ(text.FilterText(u"html", u"Room 12"), u"Room 12");
}

TEST(Index, InformationTables) {
  TTestInfoTarget indexes;
  // Builds the description of the information table into a target that records what it is told, so
  // no real table is needed.
  BuildInfoTable(TCVNIndexes::InfoTable(), csAnsi, indexes);
  EXPECT_EQ(indexes.BlobBlockSize, 64);
  EXPECT_EQ(indexes.Columns.size(), 10u);
  EXPECT_EQ(indexes.Indexes,
            (std::vector<std::u16string>{u"TableName(TableName)", u"Name(Name)", u"Type(Type)"}));
  TTestInfoTarget indexColumns;
  BuildInfoTable(TCVNIndexColumns::InfoTable(), csAnsi, indexColumns);
  // The whole list is compared, so the order of the columns counts as much as their names and
  // types.
  EXPECT_EQ(indexColumns.Columns,
            (std::vector<std::u16string>{u"TableName VARCHAR(40) CI", u"IndexName VARCHAR(40) CI",
                                         u"ColumnName VARCHAR(40) CI", u"Descending BOOLEAN",
                                         u"Collation VARCHAR(40) CI", u"OrdinalPos INTEGER"}));
}

}  // namespace
}  // namespace cvn::test
