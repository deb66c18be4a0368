#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnformat.h"
#include "tests/engine/catalog/support/support_tablecatalog.h"

namespace cvn::testing {
namespace {

// A catalog with the table "Rooms": "__RowID", "Number" INTEGER, "Kind"
// VARCHAR(10); the primary key "PK" on Number with its index, a plain index
// "ByKind", and the update trigger "Audit" OF Kind.
struct TRooms {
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
  uint32_t CheckSum = 0x11223344;
  int64_t UserVersion = 15000;
  std::u16string Attributes = u"floor=2";
  bool Encrypted = true;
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
  if (version < CVN_VERSION_2_04) stored.Attributes.clear(), stored.PublishType = CVN_PUBLISH_BY_COLUMN;
  if (version < CVN_VERSION_2_00) {
    stored.PublishBlockSize = 1024, stored.MaxPublish = 32768, stored.PublishCompression = 0;
    stored.Published = false, stored.PublishedOn = 0, stored.PublishID.clear();
  }
  if (version <= CVN_VERSION_1_04) stored.MaxRow = 32768, stored.MaxIndex = 65536, stored.MaxBlob = 32768;
  return stored;
}

// ---- The catalog record as each version lays it out, written field by field ----

void WriteColumns(TCVNMemoryStream& s, const TCVNColumns& columns, int64_t version) {
  s.WriteInteger(columns.Count());
  for (int32_t i = 0; i < columns.Count(); ++i) {
    const TCVNColumn& c = columns.GetColumn(i);
    s.WriteInteger(c.ID()), s.WriteString(c.NameField()), s.WriteString(c.Description());
    s.WriteBoolean(c.Hidden()), s.WriteBoolean(c.ReadOnly());
    for (int32_t value : {c.DataType(), c.SubType(), c.Length(), c.Size(), c.Scale(), c.Collation()})
      s.WriteInteger(value);
    s.WriteBoolean(c.Required());
    if (version >= CVN_VERSION_2_04) s.WriteInteger(c.ErrorCode()), s.WriteString(c.ErrorMessage());
    if (version > CVN_VERSION_1_00) s.WriteBoolean(false);  // generated
    s.WriteBoolean(false), s.WriteBoolean(false), s.WriteInteger(0), s.WriteInteger(1);  // identity
    s.WriteBoolean(false), s.WriteBoolean(false), s.WriteInteger(0), s.WriteString(u"");   // computed ... origin
    if (version >= CVN_VERSION_1_07) s.WriteBoolean(false), s.WriteBoolean(false);
  }
}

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
    if (index.IndexType() != CVN_INDEX_PLAIN) s.WriteInteger(index.OwnerConstraintID());
  }
}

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
      s.WriteInteger(column.ID()), s.WriteBoolean(false), s.WriteBoolean(false), s.WriteInteger(column.ColumnID());
    }
    s.WriteString(trigger.ConditionExpr().Expression()), s.WriteString(trigger.Definition().Expression());
    if (version >= CVN_VERSION_2_04) s.WriteCurrency(trigger.RoutineVersion());
  }
}

void WriteConstraints(TCVNMemoryStream& s, const TCVNConstraints& constraints, int64_t version) {
  s.WriteInteger(constraints.Count());
  for (int32_t i = 0; i < constraints.Count(); ++i) {
    const TCVNConstraint& key = constraints.GetConstraint(i);  // a primary key
    s.WriteInteger(key.ID()), s.WriteString(key.NameField()), s.WriteString(u"");
    s.WriteBoolean(false), s.WriteBoolean(false), s.WriteInteger(key.ConstraintType());
    s.WriteInteger(key.ConstraintColumns()->Count());
    for (int32_t j = 0; j < key.ConstraintColumns()->Count(); ++j) {
      const TCVNConstraintColumn& column = key.ConstraintColumns()->GetConstraintColumn(j);
      s.WriteInteger(column.ID()), s.WriteBoolean(false), s.WriteBoolean(false), s.WriteInteger(column.ColumnID());
    }
    s.WriteInteger(key.EnforcingIndexID()), s.WriteInteger(0);  // no source constraints
    if (version >= CVN_VERSION_2_04) s.WriteInteger(key.ErrorCode()), s.WriteString(key.ErrorMessage());
  }
}

void WriteRecord(TCVNMemoryStream& s, const TCVNBaseTable& t, const TStored& f, int64_t version, int32_t systemID) {
  s.WriteInteger(t.ID()), s.WriteString(t.NameField()), s.WriteString(t.Description());
  s.WriteBoolean(t.Hidden()), s.WriteBoolean(t.ReadOnly());
  if (version >= CVN_VERSION_2_04) s.WriteString(f.Attributes);
  if (version < CVN_VERSION_2_00)
    s.WriteInteger(systemID);
  else
    s.WriteString(u"System");
  s.WriteInteger(0);  // privileges
  if (version >= CVN_VERSION_2_04) s.WriteCurrency(f.UserVersion);
  WriteColumns(s, t.Columns(), version);
  WriteIndexes(s, t.Indexes());
  if (version > CVN_VERSION_1_02) WriteTriggers(s, t.Triggers(), version);
  s.WriteInteger(t.LockSlot());
  s.WriteLongWord(f.CheckSum);
  if (version < CVN_VERSION_2_04) s.WriteCurrency(f.UserVersion);
  s.WriteBoolean(f.Encrypted), s.WriteInteger(f.RowSize), s.WriteInteger(f.IndexPageSize);
  s.WriteInteger(f.BlobBlockSize);
  if (version >= CVN_VERSION_2_00) s.WriteInteger(f.PublishBlockSize);
  WriteConstraints(s, t.Constraints(), version);
  if (version <= CVN_VERSION_1_02) WriteTriggers(s, t.Triggers(), version);
  if (version > CVN_VERSION_1_04) s.WriteInteger(f.MaxRow), s.WriteInteger(f.MaxIndex), s.WriteInteger(f.MaxBlob);
  if (version >= CVN_VERSION_2_00) {
    s.WriteInteger(f.MaxPublish), s.WriteInteger(f.PublishCompression), s.WriteBoolean(f.Published);
    s.WriteLargeInt(f.PublishedOn), s.WriteString(f.PublishID);
  }
  if (version >= CVN_VERSION_2_04) s.WriteInteger(f.PublishType);
}

std::vector<uint8_t> Bytes(const TCVNMemoryStream& stream) {
  return {stream.Memory(), stream.Memory() + stream.Size()};
}

TEST(BaseTable, RecordAcrossVersionGates) {
  // 1.02: triggers after the constraints; 1.03: after the indexes; above 1.04:
  // buffer sizes; 2.00: owner by name and publishing; 2.04: attributes, user
  // version after the owner, error codes, routine versions, publish type.
  for (int64_t version : {10200, 10300, 10400, 10500, 10700, 20000, 20300, 20400, 20500}) {
    TRooms f;
    f.Rooms->SetDescription(u"Guest rooms");
    f.Rooms->Constraints().GetConstraint(0).SetErrorCode(10001);
    f.Rooms->Constraints().GetConstraint(0).SetErrorMessage(u"Room taken");
    TCVNMemoryStream old(csUnicode);
    const TStored stored;
    WriteRecord(old, *f.Rooms, stored, version, f.Config.System->ID());

    f.Catalog.SetVersion(version);
    std::unique_ptr<TCVNConfigObject> object = f.Catalog.Default().Tables().GetNewObject();
    auto& loaded = static_cast<TCVNBaseTable&>(*object);
    old.SetPosition(0);
    loaded.Load(old);
    EXPECT_EQ(old.Position(), old.Size()) << version;
    EXPECT_EQ(loaded.Triggers().Count(), 1) << version;
    const TCVNTrigger& audit = loaded.Triggers().GetTrigger(0);
    EXPECT_EQ(audit.RoutineVersion(), version < CVN_VERSION_2_04 ? version : CVN_FORMAT_VERSION) << version;
    EXPECT_EQ(audit.TriggerColumns().Count(), 1) << version;
    EXPECT_EQ(loaded.Constraints().GetConstraint(0).ErrorCode(), version < CVN_VERSION_2_04 ? 0 : 10001) << version;
    EXPECT_EQ(loaded.UserVersion(), 15000) << version;

    // Saved again, the record takes the current layout with what it held.
    f.Catalog.SetVersion(CVN_FORMAT_VERSION);
    TCVNMemoryStream saved(csUnicode), expected(csUnicode);
    loaded.Save(saved, false);
    WriteRecord(expected, loaded, AsLoaded(stored, version), CVN_FORMAT_VERSION, 0);
    EXPECT_EQ(Bytes(saved), Bytes(expected)) << version;
  }
}

TEST(BaseTable, GoldenRecordAndCheckSum) {
  TRooms f;
  f.Rooms->SetDescription(u"Guest rooms");
  TCVNMemoryStream record(csUnicode), expected(csUnicode);
  f.Rooms->Save(record, false);
  TStored stored = AsLoaded(TStored(), 0);
  stored.CheckSum = 0, stored.UserVersion = CVN_DEFAULT_USER_VERSION, stored.Encrypted = false;
  stored.RowSize = 56, stored.IndexPageSize = 8192, stored.BlobBlockSize = 1024, stored.PublishBlockSize = 1024;
  stored.MaxRow = 32768, stored.MaxIndex = 65536, stored.MaxBlob = 32768, stored.MaxPublish = 32768;
  stored.PublishCompression = 0, stored.Published = false, stored.PublishedOn = 0, stored.PublishID.clear();
  WriteRecord(expected, *f.Rooms, stored, CVN_FORMAT_VERSION, 0);
  EXPECT_EQ(HexBytes(record), HexBytes(expected));
  record.SetPosition(0);
  EXPECT_EQ(record.CalculateCRC32(0), 0x9ae59424u);

  // The checksum: the name, hidden flag and user version, the columns' and
  // indexes' checksum forms, then the storage attributes.
  TCVNMemoryStream form(csUnicode);
  form.WriteString(u"Rooms"), form.WriteBoolean(false), form.WriteCurrency(CVN_DEFAULT_USER_VERSION);
  f.Rooms->Columns().Save(form, true);
  f.Rooms->Indexes().Save(form, true);
  form.WriteBoolean(false), form.WriteInteger(56), form.WriteInteger(8192), form.WriteInteger(1024);
  form.WriteInteger(1024), form.WriteInteger(0), form.WriteBoolean(false);
  form.SetPosition(0);
  f.Rooms->SetCheckSum();
  EXPECT_EQ(f.Rooms->CheckSum(), form.CalculateCRC32(0));
  EXPECT_EQ(f.Rooms->CheckSum(), 0xc4bca9b0u);
  // Triggers, constraints, the lock slot and the description do not count.
  f.Rooms->SetDescription(u"other");
  f.Rooms->SetLockSlot(9);
  f.Rooms->Triggers().Clear();
  EXPECT_EQ(f.Rooms->GetCRC32(), f.Rooms->CheckSum());
}

}  // namespace
}  // namespace cvn::testing
