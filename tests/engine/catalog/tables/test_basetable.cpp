/*
 * Tests how a base table is stored, checksummed, validated, keyed and turned into SQL. The Write
 * functions lay out a catalog record by hand for a given version, independently of the table's own
 * Save, and the record tests load or compare against those bytes. TRooms gives most tests the same
 * small table, with a key, a plain index and a trigger; tests that compare two tables build two of
 * them and change one. Expected errors are caught through Raised, which gives their code and
 * message.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/value/cvntextform.h"
#include "tests/engine/catalog/support/support_tablecatalog.h"

namespace cvn::test {
namespace {

// A catalog with the table "Rooms": "__RowID", "Number" INTEGER, "Kind"
// VARCHAR(10); the primary key "PK" on Number with its index, a plain index
// "ByKind", and the update trigger "Audit" OF Kind.
struct TRooms {
  // The key is added before the plain index, so constraint 0 and index 0 belong to "PK"; tests
  // below fetch them by these positions. Config is declared before Catalog because the catalog is
  // built on its address.
  explicit TRooms(int32_t characterSet = csUnicode) : Config(characterSet), Catalog(&Config) {
    Rooms = &Catalog.AddTable(u"Rooms", {{u"Number"}, {u"Kind", CVN_TYPE_CHAR, 10}});
    Catalog.AddKey(*Rooms, u"PK", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Number"});
    Catalog.AddIndex(*Rooms, u"ByKind", {u"Kind"});
    Catalog.AddTrigger(*Rooms, u"Audit", CVN_TRIGGER_AFTER, CVN_TRIGGER_UPDATE, u"BEGIN\r\nEND",
                       u"NewRow.Kind <> OldRow.Kind", {u"Kind"});
  }
  TTableConfig Config;
  TTableCatalog Catalog;
  TCVNBaseTable* Rooms = nullptr;
};

// The fields of the table's own part of its record.
struct TStored {
  // The storage and publishing values differ from a new table's, for example an index page of
  // 16384 against 8192, so a field that Load skips shows up as a default in the saved record.
  uint32_t CheckSum = 0x11223344;
  int64_t UserVersion = 15000;
  std::u16string Attributes = u"floor=2";
  bool Encrypted = true;
  // Not the 56 that the columns of "Rooms" give: a loaded table must keep the row size its record
  // holds, and a recomputed one would not match.
  int32_t RowSize = 32;
  int32_t IndexPageSize = 16384;
  int32_t BlobBlockSize = 2048;
  int32_t PublishBlockSize = 512;
  int32_t MaxRow = 8192, MaxIndex = 16384, MaxBlob = 8192, MaxPublish = 4096;
  int32_t PublishCompression = 6;
  bool Published = true;
  int64_t PublishedOn = 63000000000000;
  std::u16string PublishID = u"{A1}";
  int32_t PublishType = CVN_PUBLISH_BY_ROW;
};

// What a record of that version leaves of the stored fields: those it does not
// hold keep a new table's values.
TStored AsLoaded(TStored stored, int64_t version) {
  // The gates add up. A 1.05 record loses the attributes, publish type and publishing fields but
  // keeps its buffer sizes; a 2.03 record loses the attributes and publish type alone; a 1.04
  // record loses all of these.
  if (version < CVN_VERSION_2_04) stored.Attributes.clear(), stored.PublishType = CVN_PUBLISH_BY_COLUMN;
  if (version < CVN_VERSION_2_00) {
    stored.PublishBlockSize = 1024, stored.MaxPublish = 32768, stored.PublishCompression = 0;
    stored.Published = false, stored.PublishedOn = 0, stored.PublishID.clear();
  }
  // Uses <= where the others use <, because the sizes are held only by records above 1.04;
  // WriteRecord has the matching gate.
  if (version <= CVN_VERSION_1_04) stored.MaxRow = 32768, stored.MaxIndex = 65536, stored.MaxBlob = 32768;
  return stored;
}

// ---- The catalog record as each version lays it out, written field by field ----

void WriteColumns(TCVNMemoryStream& s, const TCVNColumns& columns, int64_t version) {
  // The count comes first, then the columns in list order. Properties the test tables do not use,
  // such as generated, identity and computed, are written as constants, so this fits only columns
  // that leave them unset.
  s.WriteInteger(columns.Count());
  for (int32_t i = 0; i < columns.Count(); ++i) {
    const TCVNColumn& c = columns.GetColumn(i);
    s.WriteInteger(c.ID()), s.WriteString(c.NameField()), s.WriteString(c.Description());
    s.WriteBoolean(c.Hidden()), s.WriteBoolean(c.ReadOnly());
    for (int32_t value : {c.DataType(), c.SubType(), c.Length(), c.Size(), c.Scale(), c.Collation()})
      s.WriteInteger(value);
    s.WriteBoolean(c.Required());
    // These two fields sit in the middle of the column, so a reader that misjudges the gate
    // misreads everything after them and not just the error code.
    if (version >= CVN_VERSION_2_04) s.WriteInteger(c.ErrorCode()), s.WriteString(c.ErrorMessage());
    if (version > CVN_VERSION_1_00) s.WriteBoolean(false);                               // generated
    s.WriteBoolean(false), s.WriteBoolean(false), s.WriteInteger(0), s.WriteInteger(1);  // identity
    s.WriteBoolean(false), s.WriteBoolean(false), s.WriteInteger(0),
        s.WriteString(u"");  // computed ... origin
    if (version >= CVN_VERSION_1_07) s.WriteBoolean(false), s.WriteBoolean(false);
  }
}

// Takes no version because the index part has the same layout in the versions tested. Descriptions
// are written as empty, so it suits only indexes without one.
void WriteIndexes(TCVNMemoryStream& s, const TCVNIndexes& indexes) {
  s.WriteInteger(indexes.Count());
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TCVNIndex& index = indexes.GetIndex(i);
    s.WriteInteger(index.ID()), s.WriteString(index.NameField()), s.WriteString(u"");
    s.WriteBoolean(index.Hidden()), s.WriteBoolean(false), s.WriteInteger(index.IndexType());
    s.WriteInteger(index.IndexColumns().Count());
    for (int32_t j = 0; j < index.IndexColumns().Count(); ++j) {
      const TCVNIndexColumn& part = index.IndexColumns().GetIndexColumn(j);
      s.WriteInteger(part.ID()), s.WriteBoolean(false), s.WriteBoolean(false);
      s.WriteInteger(part.SourceColumnID()), s.WriteInteger(part.Collation());
      s.WriteBoolean(part.DefaultCollation()), s.WriteBoolean(part.Descending());
    }
    // A plain index has no owning constraint and ends after its columns: "ByKind" stores no ID
    // here, while the index of "PK" stores that of its constraint.
    if (index.IndexType() != CVN_INDEX_PLAIN) s.WriteInteger(index.OwnerConstraintID());
  }
}

// Writes the same trigger list wherever WriteRecord places it; apart from the routine version at
// the end of a trigger, the version does not change its layout.
void WriteTriggers(TCVNMemoryStream& s, const TCVNTriggers& triggers, int64_t version) {
  s.WriteInteger(triggers.Count());
  for (int32_t i = 0; i < triggers.Count(); ++i) {
    const TCVNTrigger& trigger = triggers.GetTrigger(i);
    s.WriteInteger(trigger.ID()), s.WriteString(trigger.NameField()), s.WriteString(u"");
    s.WriteBoolean(false), s.WriteBoolean(false);
    s.WriteInteger(trigger.ActionTime()), s.WriteInteger(trigger.ActionType());
    s.WriteInteger(trigger.TriggerColumns().Count());
    for (int32_t j = 0; j < trigger.TriggerColumns().Count(); ++j) {
      const TCVNTriggerColumn& column = trigger.TriggerColumns().GetTriggerColumn(j);
      s.WriteInteger(column.ID()), s.WriteBoolean(false), s.WriteBoolean(false),
          s.WriteInteger(column.ColumnID());
    }
    s.WriteString(trigger.ConditionExpr().Expression()), s.WriteString(trigger.Definition().Expression());
    // Records below 2.04 have no such field, and a trigger loaded from them takes the record's own
    // version instead.
    if (version >= CVN_VERSION_2_04) s.WriteCurrency(trigger.RoutineVersion());
  }
}

// Covers primary keys only, as the fixture has no other constraint; the empty description and the
// zero count of source constraints below hold for that case.
void WriteConstraints(TCVNMemoryStream& s, const TCVNConstraints& constraints, int64_t version) {
  s.WriteInteger(constraints.Count());
  for (int32_t i = 0; i < constraints.Count(); ++i) {
    const TCVNConstraint& key = constraints.GetConstraint(i);  // a primary key
    s.WriteInteger(key.ID()), s.WriteString(key.NameField()), s.WriteString(u"");
    s.WriteBoolean(false), s.WriteBoolean(false), s.WriteInteger(key.ConstraintType());
    s.WriteInteger(key.ConstraintColumns()->Count());
    for (int32_t j = 0; j < key.ConstraintColumns()->Count(); ++j) {
      const TCVNConstraintColumn& column = key.ConstraintColumns()->GetConstraintColumn(j);
      s.WriteInteger(column.ID()), s.WriteBoolean(false), s.WriteBoolean(false),
          s.WriteInteger(column.ColumnID());
    }
    // The key points to its index by ID, and the index points back by the constraint's ID in
    // WriteIndexes, so both IDs have to survive a load.
    s.WriteInteger(key.EnforcingIndexID()), s.WriteInteger(0);  // no source constraints
    if (version >= CVN_VERSION_2_04) s.WriteInteger(key.ErrorCode()), s.WriteString(key.ErrorMessage());
  }
}

// The table supplies its names, lists and lock slot, while the TStored argument supplies the
// storage values, so a test can write values the table itself does not have. systemID is used only
// below 2.00, so callers that write the current layout pass 0.
void WriteRecord(TCVNMemoryStream& s, const TCVNBaseTable& t, const TStored& f, int64_t version,
                 int32_t systemID) {
  s.WriteInteger(t.ID()), s.WriteString(t.NameField()), s.WriteString(t.Description());
  s.WriteBoolean(t.Hidden()), s.WriteBoolean(t.ReadOnly());
  if (version >= CVN_VERSION_2_04) s.WriteString(f.Attributes);
  // Older records name the owner by ID and later ones by name, so the field changes its type as
  // well as its content.
  if (version < CVN_VERSION_2_00)
    s.WriteInteger(systemID);
  else
    s.WriteString(u"System");
  s.WriteInteger(0);  // privileges
  // The user version has two possible places: here from 2.04, and after the checksum before that.
  // The two gates are complementary, so it is written exactly once.
  if (version >= CVN_VERSION_2_04) s.WriteCurrency(f.UserVersion);
  WriteColumns(s, t.Columns(), version);
  WriteIndexes(s, t.Indexes());
  // The triggers likewise appear once, here above 1.02 or after the constraints up to 1.02.
  // Version 10200 takes the later place and 10300 this one.
  if (version > CVN_VERSION_1_02) WriteTriggers(s, t.Triggers(), version);
  s.WriteInteger(t.LockSlot());
  s.WriteLongWord(f.CheckSum);
  if (version < CVN_VERSION_2_04) s.WriteCurrency(f.UserVersion);
  s.WriteBoolean(f.Encrypted), s.WriteInteger(f.RowSize), s.WriteInteger(f.IndexPageSize);
  s.WriteInteger(f.BlobBlockSize);
  if (version >= CVN_VERSION_2_00) s.WriteInteger(f.PublishBlockSize);
  WriteConstraints(s, t.Constraints(), version);
  if (version <= CVN_VERSION_1_02) WriteTriggers(s, t.Triggers(), version);
  if (version > CVN_VERSION_1_04)
    s.WriteInteger(f.MaxRow), s.WriteInteger(f.MaxIndex), s.WriteInteger(f.MaxBlob);
  if (version >= CVN_VERSION_2_00) {
    s.WriteInteger(f.MaxPublish), s.WriteInteger(f.PublishCompression), s.WriteBoolean(f.Published);
    s.WriteLargeInt(f.PublishedOn), s.WriteString(f.PublishID);
  }
  if (version >= CVN_VERSION_2_04) s.WriteInteger(f.PublishType);
}

// Copies the whole stream from its start, whatever its current position, so no rewind is needed
// before a comparison.
std::vector<uint8_t> Bytes(const TCVNMemoryStream& stream) {
  return {stream.Memory(), stream.Memory() + stream.Size()};
}

// Each version makes a round trip: a record written by hand is loaded into a new table and saved
// in the current layout, and the result is compared with a second record written by hand. The
// versions lie on and around the gates, for example 10200 and 10300 for the place of the triggers,
// or 20300 and 20400 for the fields added in 2.04.
TEST(BaseTable, RecordAcrossVersionGates) {
  // 1.02: triggers after the constraints; 1.03: after the indexes; above 1.04:
  // buffer sizes; 2.00: owner by name and publishing; 2.04: attributes, user
  // version after the owner, error codes, routine versions, publish type.
  for (int64_t version : {10200, 10300, 10400, 10500, 10700, 20000, 20300, 20400, 20500}) {
    TRooms f;
    f.Rooms->SetDescription(u"Guest rooms");
    // Only records from 2.04 on hold the code and message; setting them shows that an older record
    // gives 0 and a newer one 10001.
    f.Rooms->Constraints().GetConstraint(0).SetErrorCode(10001);
    f.Rooms->Constraints().GetConstraint(0).SetErrorMessage(u"Room taken");
    TCVNMemoryStream old(csUnicode);
    const TStored stored;
    WriteRecord(old, *f.Rooms, stored, version, f.Config.System->ID());

    // Load takes the layout from the catalog's version, so it is set to the record's version
    // before the load and put back to the current one before the save.
    f.Catalog.SetVersion(version);
    std::unique_ptr<TCVNConfigObject> object = f.Catalog.Default().Tables().GetNewObject();
    auto& loaded = static_cast<TCVNBaseTable&>(*object);
    old.SetPosition(0);
    loaded.Load(old);
    // Ending exactly at the end shows that Load read neither too few nor too many fields, which
    // comparing single values might not reveal.
    EXPECT_EQ(old.Position(), old.Size()) << version;
    EXPECT_EQ(loaded.Triggers().Count(), 1) << version;
    const TCVNTrigger& audit = loaded.Triggers().GetTrigger(0);
    // A 2.03 record gives 20300, the version it was written in. From 2.04 the stored value counts,
    // which for a trigger made by the fixture is the current format version.
    EXPECT_EQ(audit.RoutineVersion(), version < CVN_VERSION_2_04 ? version : CVN_FORMAT_VERSION) << version;
    EXPECT_EQ(audit.TriggerColumns().Count(), 1) << version;
    EXPECT_EQ(loaded.Constraints().GetConstraint(0).ErrorCode(), version < CVN_VERSION_2_04 ? 0 : 10001)
        << version;
    EXPECT_EQ(loaded.UserVersion(), 15000) << version;

    // Saved again, the record takes the current layout with what it held.
    f.Catalog.SetVersion(CVN_FORMAT_VERSION);
    TCVNMemoryStream saved(csUnicode), expected(csUnicode);
    // With false, Save writes the full record; true gives the shorter form that goes into the
    // checksum.
    loaded.Save(saved, false);
    // Names and lists are taken from the loaded table, so this comparison covers the layout and
    // the storage fields; the counts and values checked above cover what was loaded into the
    // lists.
    WriteRecord(expected, loaded, AsLoaded(stored, version), CVN_FORMAT_VERSION, 0);
    EXPECT_EQ(Bytes(saved), Bytes(expected)) << version;
  }
}

TEST(BaseTable, GoldenRecordAndCheckSum) {
  TRooms f;
  f.Rooms->SetDescription(u"Guest rooms");
  TCVNMemoryStream record(csUnicode), expected(csUnicode);
  f.Rooms->Save(record, false);
  // Version 0 lies below all the gates, so this clears the attributes and picks publishing by
  // column; the lines below replace the other sample values with those of a new table.
  TStored stored = AsLoaded(TStored(), 0);
  stored.CheckSum = 0, stored.UserVersion = CVN_DEFAULT_USER_VERSION, stored.Encrypted = false;
  stored.RowSize = 56, stored.IndexPageSize = 8192, stored.BlobBlockSize = 1024,
  stored.PublishBlockSize = 1024;
  stored.MaxRow = 32768, stored.MaxIndex = 65536, stored.MaxBlob = 32768, stored.MaxPublish = 32768;
  stored.PublishCompression = 0, stored.Published = false, stored.PublishedOn = 0, stored.PublishID.clear();
  WriteRecord(expected, *f.Rooms, stored, CVN_FORMAT_VERSION, 0);
  // Compared as hex text, so a mismatch can be read in the test's output.
  EXPECT_EQ(HexBytes(record), HexBytes(expected));
  record.SetPosition(0);
  // The fixed value pins the bytes themselves: if Save and the writer above changed in the same
  // way, the comparison before it would still pass and this one would fail.
  EXPECT_EQ(record.CalculateCRC32(0), 0x9ae59424u);

  // The checksum: the name, hidden flag and user version, the columns' and
  // indexes' checksum forms, then the storage attributes.
  TCVNMemoryStream form(csUnicode);
  form.WriteString(u"Rooms"), form.WriteBoolean(false), form.WriteCurrency(CVN_DEFAULT_USER_VERSION);
  f.Rooms->Columns().Save(form, true);
  f.Rooms->Indexes().Save(form, true);
  // These are the new table's values: a row size of 56, an index page of 8192 and BLOB and publish
  // blocks of 1024. The maximum buffer sizes are not part of the form, so changing them leaves the
  // checksum alone.
  form.WriteBoolean(false), form.WriteInteger(56), form.WriteInteger(8192), form.WriteInteger(1024);
  form.WriteInteger(1024), form.WriteInteger(0), form.WriteBoolean(false);
  form.SetPosition(0);
  f.Rooms->SetCheckSum();
  // The first check ties the checksum to its parts; the fixed value after it also catches a change
  // that reaches the table and the form alike.
  EXPECT_EQ(f.Rooms->CheckSum(), form.CalculateCRC32(0));
  EXPECT_EQ(f.Rooms->CheckSum(), 0xc4bca9b0u);
  // Triggers, constraints, the lock slot and the description do not count.
  f.Rooms->SetDescription(u"other");
  f.Rooms->SetLockSlot(9);
  f.Rooms->Triggers().Clear();
  // CheckSum still holds the value stored before the three changes, while GetCRC32 computes it
  // from the table as it is now, so equality shows that they had no effect.
  EXPECT_EQ(f.Rooms->GetCRC32(), f.Rooms->CheckSum());
}

// The default page and block sizes are twice as large for Unicode as for ANSI, 8192 against 4096
// and 1024 against 512, while the maximum buffer sizes do not depend on the character set.
TEST(BaseTable, StorageDefaultsAndSetters) {
  for (const auto& [characterSet, pageSize, blockSize] :
       {std::tuple{csUnicode, 8192, 1024}, std::tuple{csAnsi, 4096, 512}}) {
    TTableConfig config(characterSet);
    TTableCatalog catalog(&config);
    TCVNBaseTable table(&config, &catalog);
    EXPECT_EQ(table.IndexPageSize(), pageSize);
    EXPECT_EQ(table.BlobBlockSize(), blockSize);
    EXPECT_EQ(table.PublishBlockSize(), blockSize);
    EXPECT_EQ(table.MaxRowBufferSize(), 32768);
    EXPECT_EQ(table.MaxIndexBufferSize(), 65536);
  }
  TTableConfig config;
  TTableCatalog catalog(&config);
  TCVNBaseTable table(&config, &catalog);
  // Block and page sizes are raised to the next multiple of 8: 100 becomes 13 * 8 = 104 and 2049
  // becomes 257 * 8 = 2056. The setters do not apply the minimum sizes, so 104 is accepted here
  // although Validate requires at least 128.
  table.SetBlobBlockSize(100);
  table.SetIndexPageSize(2049);
  // Buffer sizes are raised to a minimum instead: a row buffer of 1000 becomes 4096 and an index
  // buffer of 100 becomes 8192. The publish buffer of 5000 is large enough to stay.
  table.SetMaxRowBufferSize(1000);
  table.SetMaxIndexBufferSize(100);
  table.SetMaxPublishBufferSize(5000);
  EXPECT_EQ(table.BlobBlockSize(), 104);
  EXPECT_EQ(table.IndexPageSize(), 2056);
  EXPECT_EQ(table.MaxRowBufferSize(), 4096);
  EXPECT_EQ(table.MaxIndexBufferSize(), 8192);
  EXPECT_EQ(table.MaxPublishBufferSize(), 5000);
  // A value that cannot be raised within 32 bits is kept, and refused later.
  table.SetPublishBlockSize(2147483647);
  // The next multiple of 8 would be 2147483648, one more than a 32-bit signed integer can hold.
  EXPECT_EQ(table.PublishBlockSize(), 2147483647);
  table.SetIsPublished(true);
  // 38 characters is the length of a GUID in braces: 32 digits, 4 hyphens and 2 braces. Publishing
  // sets this ID and the time together, and ending it clears both.
  EXPECT_EQ(table.PublishID().size(), 38u);
  EXPECT_NE(table.PublishedOn(), 0);
  table.SetIsPublished(false);
  EXPECT_TRUE(table.PublishID().empty());
  EXPECT_EQ(table.PublishedOn(), 0);
}

TEST(BaseTable, PageSizeFollowsItsIndexesAndMaintenanceCopiesCountTheirIndexes) {
  TRooms f;
  TCVNBaseTable& rooms = *f.Rooms;
  // The long column has to be in the table first, because the index part below refers to the
  // table's own column object.
  std::unique_ptr<TCVNConfigObject> column = rooms.Columns().GetNewObject();
  column->SetName(u"Notes");
  static_cast<TCVNColumn&>(*column).SetDataType(CVN_TYPE_CHAR);
  static_cast<TCVNColumn&>(*column).SetLength(1024);
  rooms.Columns().Add(std::move(column));
  std::unique_ptr<TCVNConfigObject> created = rooms.Indexes().GetNewObject();
  auto& wide = static_cast<TCVNIndex&>(*created);
  std::unique_ptr<TCVNConfigObject> part = wide.IndexColumns().GetNewObject();
  static_cast<TCVNIndexColumn&>(*part).SetSourceColumn(
      &static_cast<TCVNColumn&>(*rooms.Columns().FindByName(u"Notes", true)));
  wide.IndexColumns().Add(std::move(part));
  // The index is passed in without having been added to the table, so the page can be fitted to an
  // index that is still being made. Its key on 1024 Unicode characters does not fit a page of
  // 8192, so the page grows to 2 * 8192.
  rooms.AdjustIndexPageSize(wide);
  EXPECT_EQ(rooms.IndexPageSize(), 16384);  // a multiple of the default page

  // A page set below the default grows to a whole default page even for an
  // index that would fit the smaller one; a larger page stays.
  ASSERT_EQ(rooms.GetConfigCharacterSet(), csUnicode);
  const TCVNIndex& narrow = rooms.Indexes().GetIndex(0);
  // Makes sure the index would fit a page of 2048, so the growth from 2048 to 8192 below can only
  // come from the rule about whole default pages.
  ASSERT_LT(narrow.IndexColumns().RequiredPageSize(), 2048);
  // 24576 is three default pages and more than the index needs; it stays because the adjustment
  // does not shrink a page.
  for (const auto& [before, after] :
       {std::pair{2048, 8192}, std::pair{8192, 8192}, std::pair{24576, 24576}}) {
    rooms.SetIndexPageSize(before);
    rooms.AdjustIndexPageSize(narrow);
    EXPECT_EQ(rooms.IndexPageSize(), after) << before;
  }

  // A maintenance copy counts the indexes of its constraints and its own
  // indexes: an index whose constraint is gone no longer counts.
  TRooms copy;
  copy.Rooms->SetMaintenance(true);
  const uint32_t withKey = copy.Rooms->GetCRC32();
  copy.Rooms->Constraints().Clear();
  const uint32_t withoutKey = copy.Rooms->GetCRC32();
  EXPECT_NE(withoutKey, withKey);
  // Clearing the constraints left the index of "PK" in the list at position 0. Deleting it now
  // changes nothing, which shows that it had already stopped counting.
  copy.Rooms->Indexes().Delete(0);
  EXPECT_EQ(copy.Rooms->GetCRC32(), withoutKey);
}

// Sets one bad value on each table and compares the whole message, including the part that names
// the table and schema.
TEST(BaseTable, ValidationMessages) {
  struct Case {
    const char* What;
    std::function<void(TCVNBaseTable&)> Change;
    std::u16string Message;
  };
  const std::u16string prefix =
      u"There is an error in the metadata for the table Rooms in the schema Default (";
  // 2040 and 120 are multiples of 8 one step below their minimum, so the setters pass them on
  // unchanged and Validate is what refuses them. Compression is tried on both sides of its range
  // with -1 and 10.
  const Case cases[] = {
      {"index page", [](TCVNBaseTable& t) { t.SetIndexPageSize(2040); },
       u"The index page size is below the minimum of 2048"},
      {"BLOB block", [](TCVNBaseTable& t) { t.SetBlobBlockSize(120); },
       u"The BLOB block size is below the minimum of 128"},
      {"publish block", [](TCVNBaseTable& t) { t.SetPublishBlockSize(2147483647); },
       u"The published updates log block size must be a multiple of 8"},
      {"compression", [](TCVNBaseTable& t) { t.SetPublishCompression(10); },
       u"The compression 10 is invalid"},
      {"compression below", [](TCVNBaseTable& t) { t.SetPublishCompression(-1); },
       u"The compression -1 is invalid"},
  };
  for (const Case& c : cases) {
    // A new table for each case, so a bad value from one case cannot cause the error of the next.
    TRooms f;
    c.Change(*f.Rooms);
    const TRaised raised = Raised([&] { f.Rooms->Validate(); });
    EXPECT_EQ(raised.Code, 100) << c.What;
    EXPECT_EQ(raised.Message, prefix + c.Message + u")") << c.What;
  }
  TRooms f;
  // 9 is the highest compression accepted, so this table must validate without an error.
  f.Rooms->SetPublishCompression(9);
  f.Rooms->Validate();
  EXPECT_EQ(f.Rooms->RowsetRowSize(), 56);
}

// Follows the hidden key through its life: made with a table that has no key of its own, in the
// way of a second one, replaced by a real one, and handled without its index while a table is
// altered.
TEST(BaseTable, SystemPrimaryKey) {
  TTableConfig config;
  TTableCatalog catalog(&config);
  TCVNBaseTable& stays = catalog.AddTable(u"Stays", {{u"Room"}});
  // AddTable was given no key, so the one constraint found here is the key the table made for
  // itself on "__RowID".
  ASSERT_EQ(stays.Constraints().Count(), 1);
  const TCVNConstraint& system = stays.Constraints().GetConstraint(0);
  EXPECT_EQ(system.NameField(), u"__PrimaryKey");
  EXPECT_TRUE(system.Hidden());
  EXPECT_EQ(system.ConstraintType(), CVN_CONSTRAINT_TYPE_PRIMARY_KEY);
  EXPECT_EQ(system.ConstraintColumns()->GetConstraintColumn(0).Column().NameField(), u"__RowID");
  const TCVNIndex& index = system.EnforcingIndex();
  EXPECT_EQ(index.NameField(), u"__PrimaryKey");
  EXPECT_EQ(index.IndexType(), CVN_INDEX_PRIMARY_KEY);
  EXPECT_TRUE(index.Hidden());
  EXPECT_EQ(index.OwnerConstraint(), &system);
  // Neither appears in the CREATE text.
  EXPECT_EQ(stays.GetCreateSQL(true, false, false).find(u"__"), TCVNString::npos);

  // A second primary key is refused while the system key is there.
  std::unique_ptr<TCVNConfigObject> second = stays.Constraints().GetNewObject();
  second->SetName(u"PK");
  static_cast<TCVNConstraint&>(*second).SetConstraintType(CVN_CONSTRAINT_TYPE_PRIMARY_KEY);
  const TRaised duplicate = Raised([&] { stays.Constraints().Add(std::move(second)); });
  EXPECT_EQ(duplicate.Code, 400);
  // The message names the key that is already there and not the refused "PK": the clash is over
  // the kind of constraint, not over its name.
  EXPECT_EQ(duplicate.Message, u"The constraint __PrimaryKey already exists in the table Stays");

  // Removing it takes the index along; a real key then takes its place, and the
  // check adds no system key beside it.
  catalog.AddKey(stays, u"PK", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Room"});
  // One constraint and one index are left, so the system key's index went with it and was not left
  // beside the index of "PK".
  EXPECT_EQ(stays.Constraints().Count(), 1);
  EXPECT_EQ(stays.Indexes().Count(), 1);
  EXPECT_EQ(stays.Indexes().GetIndex(0).NameField(), u"PK");
  // Returns false when there is no system key to remove; a real primary key is not touched.
  EXPECT_FALSE(stays.RemoveSystemConstraint(false));
  stays.CheckForPrimaryKeyConstraint();
  EXPECT_EQ(stays.Constraints().Count(), 1);

  // While altering, the system key comes and goes without its index.
  stays.Constraints().Clear();
  stays.CheckForPrimaryKeyConstraint();
  // Clearing the constraints leaves the index of "PK" behind, and the new system key adds its own,
  // which makes two.
  EXPECT_EQ(stays.Indexes().Count(), 2);
  // With true only the constraint goes, so both indexes are still counted afterwards.
  EXPECT_TRUE(stays.RemoveSystemConstraint(true));
  EXPECT_EQ(stays.Indexes().Count(), 2);
  stays.CreateSystemConstraint(true);
  // 0 means that the key has no enforcing index: one created with true does not get an index made
  // for it.
  EXPECT_EQ(stays.Constraints().GetConstraint(0).EnforcingIndexID(), 0);
}

// A foreign key finds its target by the referenced columns alone, and their order counts:
// [Kind,Number] matches "UQ", while [Number,Kind] matches nothing although it names the same
// columns.
TEST(BaseTable, CandidateKeys) {
  TRooms f;
  TCVNBaseTable& rooms = *f.Rooms;
  f.Catalog.AddKey(rooms, u"UQ", CVN_CONSTRAINT_TYPE_UNIQUE, {u"Kind", u"Number"});
  TCVNBaseTable& stays = f.Catalog.AddTable(u"Stays", {{u"Room"}, {u"Kind", CVN_TYPE_CHAR, 10}});
  // The first key whose columns are the referenced ones, in their order.
  EXPECT_EQ(f.Catalog.AddForeignKey(stays, u"FK1", {u"Room"}, rooms, {u"Number"})
                .TargetTableConstraint()
                .NameField(),
            u"PK");
  EXPECT_EQ(f.Catalog.AddForeignKey(stays, u"FK2", {u"Kind", u"Room"}, rooms, {u"Kind", u"Number"})
                .TargetTableConstraint()
                .NameField(),
            u"UQ");
  // "PK" covers only the first of these columns and "UQ" has them the other way round, so neither
  // is a candidate.
  const TRaised raised = Raised([&] {
    f.Catalog.AddForeignKey(stays, u"FK3", {u"Room", u"Kind"}, rooms, {u"Number", u"Kind"});
  });
  EXPECT_EQ(raised.Code, 100);
  EXPECT_EQ(
      raised.Message,
      u"There is an error in the metadata for the table Rooms in the schema Default (No candidate keys exist "
      u"in the Rooms table for the foreign key columns [Number,Kind])");
  // Each key lists the foreign keys that reference it.
  EXPECT_EQ(rooms.Constraints().GetConstraint(0).SourceConstraints()->Count(), 1);
  // Still one for each key: the refused "FK3" was not entered under either of them.
  EXPECT_EQ(rooms.Constraints().GetConstraint(1).SourceConstraints()->Count(), 1);
}

TEST(BaseTable, CreateAndDropTexts) {
  TRooms f;
  TCVNBaseTable& rooms = *f.Rooms;
  // The text must double the quote and drop the space at the end; the line break at the end of the
  // attributes is dropped in the same way.
  rooms.SetDescription(u"Guest's rooms ");
  // User versions carry four implied decimals, so 12500 is written as 1.25.
  rooms.SetUserVersion(12500);
  rooms.SetAttributes(u"floor=2\r\n");
  rooms.SetReadOnly(true);
  rooms.SetEncrypted(true);
  rooms.SetPublishCompression(3);
  TCVNBaseTable& stays = f.Catalog.AddTable(u"Stays", {{u"Room"}, {u"Nights"}});
  f.Catalog.AddForeignKey(stays, u"FK", {u"Room"}, rooms, {u"Number"});
  f.Catalog.AddCheck(stays, u"Positive", u"Nights > 0");
  // The index "ByKind" and the trigger "Audit" do not appear, as they have statements of their
  // own; nor does the hidden "__RowID" column.
  EXPECT_EQ(
      rooms.GetCreateSQL(true, false, false),
      u"CREATE TABLE \"Rooms\"\r\n(\r\n\"Number\" INTEGER,\r\n\"Kind\" VARCHAR(10) COLLATE \"ANSI\",\r\n"
      u"CONSTRAINT \"PK\" PRIMARY KEY (\"Number\")\r\n)\r\nDESCRIPTION 'Guest''s rooms'\r\nVERSION 1.25\r\n"
      u"READONLY\r\nENCRYPTED\r\nINDEX PAGE SIZE 8192\r\nBLOB BLOCK SIZE 1024\r\nPUBLISH BLOCK SIZE 1024\r\n"
      u"PUBLISH COMPRESSION 3\r\nMAX ROW BUFFER SIZE 32768\r\nMAX INDEX BUFFER SIZE 65536\r\n"
      u"MAX BLOB BUFFER SIZE 32768\r\nMAX PUBLISH BUFFER SIZE 32768\r\nATTRIBUTES 'floor=2'");
  // The column and constraint part (up to the closing parenthesis).
  const auto definition = [](const TCVNString& text) { return text.substr(0, text.find(u"\r\n)") + 3); };
  // Ends with a comma because a constraint follows in both texts below; "Visits" further down
  // covers the case where none does.
  const std::u16string staysHead =
      u"CREATE TABLE \"Stays\"\r\n(\r\n\"Room\" INTEGER,\r\n\"Nights\" INTEGER,\r\n";
  // Foreign keys only with the dependent objects.
  EXPECT_EQ(definition(stays.GetCreateSQL(false, false, false)),
            staysHead + u"CONSTRAINT \"Positive\" CHECK Nights > 0\r\n)");
  EXPECT_EQ(
      definition(stays.GetCreateSQL(true, false, false)),
      staysHead +
          u"CONSTRAINT \"FK\" FOREIGN KEY (\"Room\") REFERENCES \"Rooms\" (\"Number\")\r\n   ON UPDATE NO "
          u"ACTION ON DELETE NO ACTION,\r\nCONSTRAINT \"Positive\" CHECK Nights > 0\r\n)");
  // A table whose only constraint is left out ends its columns without a separator.
  TCVNBaseTable& visits = f.Catalog.AddTable(u"Visits", {{u"Room"}});
  f.Catalog.AddForeignKey(visits, u"VK", {u"Room"}, rooms, {u"Number"});
  EXPECT_EQ(definition(visits.GetCreateSQL(false, false, false)),
            u"CREATE TABLE \"Visits\"\r\n(\r\n\"Room\" INTEGER\r\n)");
  EXPECT_EQ(rooms.GetDropSQL(false, false), u"DROP TABLE \"Rooms\"");
  // No table depends on another and back: nothing before or after.
  EXPECT_EQ(stays.GetPostCreateSQL(), u"");
  EXPECT_EQ(stays.GetPreDropSQL(), u"");

  // Tables referencing each other add their foreign keys once both exist.
  f.Catalog.AddKey(stays, u"SK", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Room"});
  // "Guests" gets its own key before "Stays" refers to it, because a foreign key needs a matching
  // candidate key in its target when it is made.
  TCVNBaseTable& guests = f.Catalog.AddTable(u"Guests", {{u"Room"}});
  f.Catalog.AddKey(guests, u"GK", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Room"});
  f.Catalog.AddForeignKey(stays, u"ToGuest", {u"Room"}, guests, {u"Room"});
  f.Catalog.AddForeignKey(guests, u"ToStay", {u"Room"}, stays, {u"Room"});
  // Neither table can be created with its foreign key while the other is missing, so the key moves
  // out of CREATE TABLE into a statement that runs afterwards.
  EXPECT_EQ(
      guests.GetPostCreateSQL(),
      u"ALTER TABLE \"Guests\"\r\nADD CONSTRAINT \"ToStay\" FOREIGN KEY (\"Room\") REFERENCES \"Stays\" "
      u"(\"Room\")\r\n   ON UPDATE NO ACTION ON DELETE NO ACTION");
  // The same foreign key has to go before the drop, since each table is still referenced by the
  // other.
  EXPECT_EQ(guests.GetPreDropSQL(), u"ALTER TABLE \"Guests\"\r\nDROP CONSTRAINT \"ToStay\"");
}

// The version's text is written in place: the same as the currency's SQL text
// with two decimals, whatever the fraction and the sign.
TEST(BaseTable, UserVersionTextMatchesTheCurrencyText) {
  // The values cover each length of fraction, from 100 (0.01) to 2345 (0.2345), whole numbers,
  // negatives and both ends of the range. INT64_MIN matters because its positive counterpart does
  // not fit 64 bits, so it cannot simply be negated.
  const int64_t versions[] = {0,     1,     5,     50,       100, 2000,   2300,   2340,      2345,
                              10000, 12500, 12345, 99999999, -1,  -10000, -12340, INT64_MAX, INT64_MIN};
  for (const int64_t version : versions) {
    // Starts with text already present to show that the version is appended and what stands before
    // it is kept.
    TCVNString text = u"VERSION ";
    AppendUserVersionSQL(text, version);
    EXPECT_EQ(text, u"VERSION " + CurrencyToSQL(version, 2)) << version;
    EXPECT_EQ(UserVersionToSQL(version), CurrencyToSQL(version, 2)) << version;
  }
  // Fixed texts, since the loop only shows that the two ways agree. Two decimals are a minimum: -2
  // needs four, and it keeps its sign although its whole part is 0.
  EXPECT_EQ(UserVersionToSQL(12500), u"1.25");
  EXPECT_EQ(UserVersionToSQL(-2), u"-0.0002");
}

TEST(BaseTable, AlterTexts) {
  TRooms source;
  TRooms target;
  TCVNBaseTable& rooms = *target.Rooms;
  // The source is the table as it is and the target the table as it should be; the text leads from
  // the first to the second. Each call prepares the difference anew, so later changes to the
  // target are picked up.
  const auto alter = [&] {
    source.Rooms->PrepareDifference(dtAlter, &rooms, u';');
    return source.Rooms->GetAlterSQL();
  };
  // Two tables built in the same way differ in nothing, so there is no statement at all.
  EXPECT_EQ(alter(), u"");

  // Two columns and an index change: one ALTER TABLE for the columns, then the
  // index's own statement.
  static_cast<TCVNColumn&>(*rooms.Columns().FindByName(u"Number", true)).SetDataType(CVN_TYPE_BIGINT);
  static_cast<TCVNColumn&>(*rooms.Columns().FindByName(u"Kind", true)).SetLength(20);
  static_cast<TCVNIndex&>(*rooms.Indexes().FindByName(u"ByKind", true)).SetDescription(u"kind");
  EXPECT_EQ(alter(),
            u"ALTER TABLE \"Rooms\"\r\nALTER COLUMN \"Number\" AS BIGINT DESCRIPTION '',\r\n"
            u"ALTER COLUMN \"Kind\" AS VARCHAR(20) COLLATE \"ANSI\" DESCRIPTION '';\r\n\r\n"
            u"ALTER INDEX \"ByKind\" ON \"Rooms\" (\"Kind\" COLLATE \"ANSI\")\r\nDESCRIPTION 'kind';");

  // A renamed primary key, a dropped trigger (drops come last), attributes.
  TRooms other;
  // These attributes come out in an ALTER TABLE of their own at the end, because the trigger's
  // statement stands between them and the constraint changes.
  other.Rooms->SetEncrypted(true);
  other.Rooms->SetMaxRowBufferSize(8192);
  other.Rooms->Triggers().Clear();
  // The renamed key must be recognised as the same one, giving RENAME and ALTER and not a drop and
  // an add that would rebuild it.
  other.Rooms->Constraints().GetConstraint(0).SetName(u"RoomKey");
  TRooms base;
  base.Rooms->PrepareDifference(dtAlter, other.Rooms, u';');
  EXPECT_EQ(
      base.Rooms->GetAlterSQL(),
      u"ALTER TABLE \"Rooms\"\r\nRENAME CONSTRAINT \"PK\" TO \"RoomKey\",\r\nALTER CONSTRAINT \"RoomKey\" AS "
      u"PRIMARY KEY (\"Number\");\r\n\r\nDROP TRIGGER \"Audit\" FROM \"Rooms\";\r\n\r\n"
      u"ALTER TABLE \"Rooms\"\r\nENCRYPTED\r\nMAX ROW BUFFER SIZE 8192;");
  // Attribute changes right after a column stay in its ALTER TABLE.
  TRooms described;
  // Here nothing stands between the column change and the description, so one statement carries
  // both.
  described.Rooms->SetDescription(u"Rooms");
  static_cast<TCVNColumn&>(*described.Rooms->Columns().FindByName(u"Kind", true)).SetLength(12);
  TRooms plain;
  plain.Rooms->PrepareDifference(dtAlter, described.Rooms, u';');
  EXPECT_EQ(plain.Rooms->GetAlterSQL(),
            u"ALTER TABLE \"Rooms\"\r\nALTER COLUMN \"Kind\" AS VARCHAR(12) COLLATE \"ANSI\" DESCRIPTION ''"
            u"\r\nDESCRIPTION 'Rooms';");
}

// Checks which parts of a table's storage must be rebuilt for a given change, so that a new BLOB
// block size, for example, rebuilds the rows and leaves the indexes alone.
TEST(BaseTable, AlterStates) {
  struct Case {
    const char* What;
    std::function<void(TCVNBaseTable&)> Change;
    TCVNAlterStates States;
  };
  const Case cases[] = {
      {"nothing", [](TCVNBaseTable&) {}, {}},
      {"index page",
       [](TCVNBaseTable& t) { t.SetIndexPageSize(16384); },
       {asRebuild, asRebuildIndexes, asRebuildAllIndexes}},
      {"BLOB block", [](TCVNBaseTable& t) { t.SetBlobBlockSize(2048); }, {asRebuild, asRebuildRows}},
      {"publish compression",
       [](TCVNBaseTable& t) { t.SetPublishCompression(1); },
       {asRebuild, asRebuildUpdates}},
      {"encryption wins",
       [](TCVNBaseTable& t) {
         // Encryption affects all of the stored data, so asRebuildAll covers the index page change
         // as well and the separate index states are not set.
         t.SetEncrypted(true);
         t.SetIndexPageSize(16384);
       },
       {asRebuild, asRebuildAll}},
  };
  for (const Case& c : cases) {
    TRooms before, after;
    c.Change(*after.Rooms);
    // Called on the changed table with the old one as the argument; the set must match exactly, so
    // an unneeded rebuild fails the test too.
    EXPECT_EQ(after.Rooms->GetAlterState(*before.Rooms), c.States) << c.What;
  }
}

// The read lock's space is kept on the table for the lock manager: it follows
// the lock slot when the slot is set and when the table is read from a file.
TEST(BaseTable, KeptReadLockSpaceFollowsTheLockSlot) {
  TRooms f;
  EXPECT_EQ(f.Rooms->ReadLockSpace(), f.Rooms->GetLockSpace(ltRead));
  f.Rooms->SetLockSlot(9);
  EXPECT_EQ(f.Rooms->ReadLockSpace(), TableLockSpace(9, ltRead));
  f.Rooms->SetLockSlot(12);
  EXPECT_EQ(f.Rooms->ReadLockSpace(), TableLockSpace(12, ltRead));
  TCVNMemoryStream stream(csUnicode);
  f.Rooms->Save(stream, false);
  stream.SetPosition(0);
  std::unique_ptr<TCVNConfigObject> object = f.Catalog.Default().Tables().GetNewObject();
  auto& loaded = static_cast<TCVNBaseTable&>(*object);
  // A slot other than the saved 12 is set first, so a Load that forgot to renew the kept space
  // would leave that of slot 3 and fail the check.
  loaded.SetLockSlot(3);
  EXPECT_EQ(loaded.ReadLockSpace(), TableLockSpace(3, ltRead));
  loaded.Load(stream);
  EXPECT_EQ(loaded.ReadLockSpace(), TableLockSpace(12, ltRead));
  EXPECT_EQ(loaded.ReadLockSpace(), loaded.GetLockSpace(ltRead));
}

// The slots lie just outside both ends of the range, with -1 for negative values. SetLockSlot and
// Save let them through, which is how the test gets such a record; Load is where the range is
// enforced.
TEST(BaseTable, StoredLockSlotOutsideItsRangeIsRefused) {
  for (int32_t slot : {0, -1, 4097}) {
    TRooms f;
    TCVNMemoryStream stream(csUnicode);
    f.Rooms->SetLockSlot(slot);
    f.Rooms->Save(stream, false);
    stream.SetPosition(0);
    std::unique_ptr<TCVNConfigObject> object = f.Catalog.Default().Tables().GetNewObject();
    // The table's name is already known when the slot is refused, as it comes earlier in the
    // record, so the message can name the table.
    const TRaised raised = Raised([&] { object->Load(stream); });
    EXPECT_EQ(raised.Code, 601) << slot;
    EXPECT_EQ(raised.Message, FormatStr(u"The table Rooms is corrupt (the lock slot %s is outside 1 to 4096)",
                                        {IntToStr16(slot)}))
        << slot;
  }
}

}  // namespace
}  // namespace cvn::test
