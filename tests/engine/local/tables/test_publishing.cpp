/*
 * Checks how a published table logs inserts, updates and deletes as records, and how another table
 * loads those records back. Most tests build a TGuests, which bundles a folder, a session, an
 * evaluator, a definition and a table; rows changed through it are read back as record bytes or as
 * short row strings. TRecord builds the expected bytes or hand-made input, and fixed time stamps
 * and publish IDs make exact comparison possible. A load runs between BeginLoadUpdates and
 * EndLoadUpdates, either over a whole stream or entry by entry, with option bits deciding what
 * duplicate or missing rows do.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/catalog/tables/cvnbasetable.h"
#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/local/support_local.h"
#include "tests/engine/local/tables/support_publishing.h"
#include "tests/engine/local/tables/support_tables.h"

namespace cvn::test {
namespace {

// Engine time stamps 1001, 1002, ... so that records are known to the byte.
class TStampSession : public TTestSession {
 public:
  using TTestSession::TTestSession;
  // The stamp is raised before it is returned, so the first one is 1001. The field also tells how
  // many stamps were taken: 1001 after further work means that only one was.
  int64_t Stamp = 1000;
  int64_t NextTimeStamp() override { return ++Stamp; }
};

// extra: more of the definition before the files are made.
struct TGuests {
  // The extra callback runs in the constructor body, when all members exist, so it may use the
  // evaluator as well as the definition. It must come before Open, which works from the finished
  // definition. A negative publishType leaves the table unpublished.
  explicit TGuests(int32_t publishType = -1, const std::function<void(TGuests&)>& extra = {}) {
    def.AddColumn(u"ID", CVN_TYPE_INTEGER);
    def.AddColumn(u"Name", CVN_TYPE_CHAR, 20);
    def.AddColumn(u"Rate", CVN_TYPE_INTEGER);
    def.AddKey(u"PK", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"ID"});
    if (extra) extra(*this);
    table.Open();
    if (publishType >= 0) table.Publish(publishType);
  }
  TAdded Add(int32_t id, const char16_t* name, int32_t rate) {
    return test::Add(table, [&](TCVNRowValues& row) {
      SetInt(row, 1, id);
      // A null name leaves the value neither set nor marked as modified, so the column stays NULL.
      if (name != nullptr) {
        row.Value(2).SetAsString(name);
        row.Value(2).SetModified(true);
      }
      SetInt(row, 3, rate);
    });
  }
  // Every row as "id:name:rate" in row order.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    // Goes by row number rather than by an index, so rows come in the order of their places in the
    // row file. Numbers that hold no row, such as those of deleted rows, are passed over.
    for (int32_t number = 1; number <= table.Rows().LastNumber(); ++number) {
      auto row = NewRow(table);
      if (!table.ReadRowByNumber(number, *row)) continue;
      // A NULL Rate is shown as a dash, while a NULL Name gives an empty string: a row with ID 1,
      // no name and rate 30 reads "1::30".
      rows.push_back(std::to_string(row->Value(1).AsInteger()) + ":" + Utf16ToUtf8(row->Value(2).AsString()) +
                     ":" +
                     (row->Value(3).Null() ? std::string("-") : std::to_string(row->Value(3).AsInteger())));
    }
    return rows;
  }
  // The records of the published-updates file, as stored (decompressed when asked).
  std::vector<std::vector<uint8_t>> Records(bool decompress = false) {
    std::vector<std::vector<uint8_t>> records;
    // Each record begins at a block number of its own, counted from 1 to LastNumber. An
    // unpublished table has no updates manager, and the list is then empty.
    int32_t block = 1;
    while (table.PublishedUpdatesManager() != nullptr &&
           block <= table.PublishedUpdatesManager()->LastNumber()) {
      TCVNMemoryStream stream(1);
      table.ReadPublishedUpdatesStream(block, stream, decompress);
      records.push_back(BytesOf(stream));
    }
    return records;
  }
  // Loads framed records with the options; the engine error (code 0: none).
  TCaught Load(const std::vector<std::vector<uint8_t>>& records, uint32_t options) {
    // A load that throws leaves the lambda before EndLoadUpdates. A caller that needs the loading
    // state ended after an error must call it itself, as the damaged-stream test does after its
    // rollback.
    std::unique_ptr<TCVNMemoryStream> stream = Framed(records);
    return Catch([&] {
      table.BeginLoadUpdates(false);
      table.LoadUpdatesFromStream(*stream, static_cast<int32_t>(stream->Size()), options);
      table.EndLoadUpdates(false);
    });
  }

  // The order of these members matters: the session is made from the folder's path, and the table
  // from the session, the evaluator and the definition. Destruction runs the other way, so the
  // table goes first, while what it was built on still exists.
  TTempFolder folder;
  TStampSession session{folder.Path()};
  TTestEvaluator evaluator;
  TTableDef def{u"Guests"};
  TCVNTableManager table{session, evaluator, def.Definition};
};

// The enumerators are bit positions, so each is shifted into a mask before use. The loop over
// options 0 to 7 further down covers every combination as long as these three are the lowest bits.
constexpr uint32_t Merge = 1u << loMergeDuplicateInserts;
constexpr uint32_t Ignore = 1u << loIgnoreMissingUpdates;
constexpr uint32_t InsertMissing = 1u << loInsertMissingUpdates;

// One insert, one real update and one delete are compared byte for byte. The number after the
// publish IDs in the head is the operation: 1 for insert, 2 for update, 3 for delete.
TEST(PublishingTest, RecordsOfAPublishedTableByRowMatchTheirBytes) {
  TGuests guests(CVN_PUBLISH_BY_ROW);
  ASSERT_TRUE(guests.table.Published());
  // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters.
  EXPECT_EQ(guests.def.Definition.PublishID.size(), 38u);  // a braced GUID
  // Publish gave the table a fresh ID that no test could predict. Replacing it before the first
  // change makes the logged bytes known.
  guests.def.Definition.PublishID = u"{S}";
  const TAdded added = guests.Add(7, u"Ann", 90);
  Update(guests.table, added.Number, [](TCVNRowValues& row) { SetInt(row, 3, 95); });
  // An update that changes no stored value logs nothing.
  Update(guests.table, added.Number, [](TCVNRowValues& row) { SetInt(row, 3, 95); });
  // The delete is expected with stamp 1003, directly after the update's 1002, which shows that the
  // unchanged update took no stamp as well as no record.
  Delete(guests.table, added.Number);

  const std::vector<std::vector<uint8_t>> records = guests.Records();
  ASSERT_EQ(records.size(), 3u);
  // By row: every visible column, the hidden row ID left out.
  EXPECT_EQ(
      records[0],
      TRecord().Head({u"{S}"}, 1, 1001).I32(3).Int(u"ID", 7).Text(u"Name", u"Ann").Int(u"Rate", 90).Bytes());
  // An update has two lists, each with its count first: the key values that find the row, then the
  // column values to store. By row, the second list names the key column again and the unchanged
  // Name too.
  EXPECT_EQ(records[1], TRecord()
                            .Head({u"{S}"}, 2, 1002)
                            .I32(1)
                            .Int(u"ID", 7)
                            .I32(3)
                            .Int(u"ID", 7)
                            .Text(u"Name", u"Ann")
                            .Int(u"Rate", 95)
                            .Bytes());
  // A delete carries the key list alone, with no column list after it.
  EXPECT_EQ(records[2], TRecord().Head({u"{S}"}, 3, 1003).I32(1).Int(u"ID", 7).Bytes());
  EXPECT_EQ(guests.table.PublishedUpdatesManager()->LastTimeStamp(), 1003);
}

TEST(PublishingTest, RecordsByColumnCarryOnlyModifiedValuesAndTheOldKey) {
  TGuests guests(CVN_PUBLISH_BY_COLUMN);
  guests.def.Definition.PublishID = u"{C}";
  // Name is left unset here, so the insert is expected with two columns instead of three.
  const TAdded added = test::Add(guests.table, [](TCVNRowValues& row) {
    SetInt(row, 1, 7);
    SetInt(row, 3, 90);
  });
  // A change of the key: the old key among the keys, the new one among the columns.
  Update(guests.table, added.Number, [](TCVNRowValues& row) { SetInt(row, 1, 8); });
  const std::vector<std::vector<uint8_t>> records = guests.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], TRecord().Head({u"{C}"}, 1, 1001).I32(2).Int(u"ID", 7).Int(u"Rate", 90).Bytes());
  // The old key 7 must travel in the key list, because a receiving copy still holds the row under
  // 7; the column list then changes it to 8.
  EXPECT_EQ(records[1], TRecord().Head({u"{C}"}, 2, 1002).I32(1).Int(u"ID", 7).I32(1).Int(u"ID", 8).Bytes());
}

TEST(PublishingTest, CompressedRecordsReadBackToTheSameBytes) {
  // Built unpublished on purpose: the compression level has to be in the definition by the time
  // Publish is called.
  TGuests guests;
  guests.def.Definition.PublishCompression = 6;
  guests.table.Publish(CVN_PUBLISH_BY_ROW);
  guests.def.Definition.PublishID = u"{Z}";
  guests.Add(7, u"Ann", 90);
  const std::vector<uint8_t> plain =
      TRecord().Head({u"{Z}"}, 1, 1001).I32(3).Int(u"ID", 7).Text(u"Name", u"Ann").Int(u"Rate", 90).Bytes();
  EXPECT_NE(guests.Records(false).at(0), plain);  // stored compressed
  EXPECT_EQ(guests.Records(true).at(0), plain);
}

TEST(PublishingTest, RecordsSurviveReopeningAndUnpublishKeepsABackupCopy) {
  TGuests guests(CVN_PUBLISH_BY_ROW);
  guests.Add(1, u"Ann", 10);
  guests.table.CloseTable();
  guests.table.Open();
  EXPECT_EQ(guests.Records().size(), 1u);
  // The last stamp comes back after closing and reopening, although no new change was made in
  // between.
  EXPECT_EQ(guests.table.PublishedUpdatesManager()->LastTimeStamp(), 1001);
  guests.table.Unpublish();
  EXPECT_FALSE(guests.table.Published());
  EXPECT_EQ(guests.table.PublishedUpdatesManager(), nullptr);
  guests.Add(2, u"Bob", 20);
  EXPECT_EQ(guests.session.Stamp, 1001);  // nothing more is logged
  bool backupCopy = false;
  // The backup is recognised by its extension alone, and the folder belongs to this test, so a
  // match can only come from the table made here.
  for (const auto& entry : std::filesystem::directory_iterator(guests.folder.NativePath()))
    if (entry.path().filename().string().ends_with(".Old")) backupCopy = true;
  EXPECT_TRUE(backupCopy);
  guests.table.CloseTable();
  guests.table.Open();
  EXPECT_EQ(guests.Rows(), (std::vector<std::string>{"1:Ann:10", "2:Bob:20"}));
}

// The source logs four records: two inserts, an update and a delete. Applied in that order they
// must leave the target with Ann at rate 15 and without Bob.
TEST(PublishingTest, SavedUpdatesLoadIntoAnotherCopyAndAreLoggedThere) {
  TGuests source(CVN_PUBLISH_BY_ROW);
  source.def.Definition.PublishID = u"{S}";
  const TAdded ann = source.Add(1, u"Ann", 10);
  source.Add(2, u"Bob", 20);
  Update(source.table, ann.Number, [](TCVNRowValues& row) { SetInt(row, 3, 15); });
  Delete(source.table, 2);

  TCVNMemoryStream stream(1);
  source.table.SaveUpdatesToStream(stream, true);
  stream.SetPosition(0);
  // With true as the last argument the stream starts with a 4-byte total that does not count
  // itself. Reading it moves the position to the first record, which is where the load has to
  // begin.
  const int32_t total = stream.ReadInteger();
  EXPECT_EQ(total, stream.Size() - 4);

  // The receiving copy publishes too: what it applies it logs again, after
  // the publish IDs the record carried.
  TGuests target(CVN_PUBLISH_BY_ROW);
  target.def.Definition.PublishID = u"{T}";
  target.table.BeginLoadUpdates(false);
  target.table.LoadUpdatesFromStream(stream, total, 0);
  target.table.EndLoadUpdates(false);
  EXPECT_EQ(target.Rows(), (std::vector<std::string>{"1:Ann:15"}));
  const std::vector<std::vector<uint8_t>> logged = target.Records();
  // All four operations are logged again, also the insert and the delete of Bob, which cancel out
  // in the rows.
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(logged[0], TRecord()
                           .Head({u"{S}", u"{T}"}, 1, 1001)
                           .I32(3)
                           .Int(u"ID", 1)
                           .Text(u"Name", u"Ann")
                           .Int(u"Rate", 10)
                           .Bytes());
  EXPECT_FALSE(target.table.LoadingUpdates());

  // Loaded back into the source, every record has passed through it: skipped.
  TCVNMemoryStream back(1);
  // Saved with false, the stream has no leading total, so its whole size is passed to the load.
  target.table.SaveUpdatesToStream(back, false);
  back.SetPosition(0);
  source.table.BeginLoadUpdates(false);
  source.table.LoadUpdatesFromStream(back, static_cast<int32_t>(back.Size()), 0);
  source.table.EndLoadUpdates(false);
  EXPECT_EQ(source.Rows(), (std::vector<std::string>{"1:Ann:15"}));
  // Each record already carries {S}, the source's own ID. Were it not skipped, the insert of ID 1
  // would meet the row that is there, and applied changes would be logged beyond the four records.
  EXPECT_EQ(source.Records().size(), 4u);
}

// An update file's section: plain records at level 0 (decompressed from the
// file), each compressed on its own at 1 or more; read back entry by entry.
TEST(PublishingTest, UpdateFileSectionsSaveAndLoadEntryByEntry) {
  // The compression level is set through the callback so that it is in place before the
  // constructor opens and publishes the table.
  TGuests source(CVN_PUBLISH_BY_ROW, [](TGuests& guests) { guests.def.Definition.PublishCompression = 6; });
  source.def.Definition.PublishID = u"{S}";
  source.Add(1, u"Ann", 10);
  source.Add(2, u"Bob", 20);
  const int64_t total = source.table.PublishedUpdatesSize();
  EXPECT_GT(total, 0);

  TCVNMemoryStream plain(1);
  int64_t current = 0;
  int64_t last = 0;
  EXPECT_TRUE(source.table.SaveUpdates(plain, total, current, last, 0));
  // The progress value runs up to the total passed in, and the other output receives the stamp of
  // the newest record, 1002.
  EXPECT_EQ(current, total);
  EXPECT_EQ(last, 1002);
  TRecord expected;
  for (const std::vector<uint8_t>& record :
       {TRecord().Head({u"{S}"}, 1, 1001).I32(3).Int(u"ID", 1).Text(u"Name", u"Ann").Int(u"Rate", 10).Bytes(),
        TRecord()
            .Head({u"{S}"}, 1, 1002)
            .I32(3)
            .Int(u"ID", 2)
            .Text(u"Name", u"Bob")
            .Int(u"Rate", 20)
            .Bytes()}) {
    // In the plain section each record follows its own 4-byte size, with nothing before the first
    // or after the last.
    expected.I32(static_cast<int32_t>(record.size()));
    for (uint8_t byte : record) expected.Byte(byte);
  }
  EXPECT_EQ(BytesOf(plain), expected.Bytes());

  TCVNMemoryStream packed(1);
  // SaveUpdates carries the progress value in and out, so a second save has to start again from
  // zero.
  current = 0;
  EXPECT_TRUE(source.table.SaveUpdates(packed, total, current, last, 9));
  EXPECT_NE(BytesOf(packed), expected.Bytes());
  TGuests target;
  packed.SetPosition(0);
  int64_t loaded = 0;
  target.table.BeginLoadUpdates(false);
  while (packed.Position() < packed.Size()) {
    const int64_t before = loaded;
    // LoadNextUpdate only reads an entry; LoadUpdate below applies it. The level passed here must
    // match the one the section was saved with, since it decides whether the entry is unpacked.
    EXPECT_GT(target.table.LoadNextUpdate(packed, packed.Size(), loaded, 9), 4);
    // The start value is subtracted on both sides, so this checks that the running count equals
    // the stream position after each entry.
    EXPECT_EQ(loaded - before, static_cast<int64_t>(packed.Position()) - before);
    // The stamp belongs to the entry just read and not yet applied. After the first of the two
    // entries bytes remain, giving 1001; after the second the count has reached the size, giving
    // 1002.
    EXPECT_EQ(target.table.GetNextUpdateTimestamp(), loaded < packed.Size() ? 1001 : 1002);
    target.table.LoadUpdate(0);
  }
  target.table.EndLoadUpdates(false);
  EXPECT_EQ(target.Rows(), (std::vector<std::string>{"1:Ann:10", "2:Bob:20"}));

  // Emptied, the section is empty.
  source.table.EmptyUpdates();
  EXPECT_EQ(source.table.PublishedUpdatesSize(), 0);
  TCVNMemoryStream none(1);
  EXPECT_TRUE(source.table.SaveUpdates(none, 0, current, last, 0));
  EXPECT_EQ(none.Size(), 0);
  // Even with no records the leading total is written, so the stream holds four zero bytes rather
  // than nothing.
  source.table.SaveUpdatesToStream(none, true);
  EXPECT_EQ(BytesOf(none), TRecord().I32(0).Bytes());
}

TEST(PublishingTest, RecordsAreListedIntoATable) {
  TGuests guests;
  TTableDef listDef(u"Updates");
  listDef.AddColumn(u"TableName", CVN_TYPE_CHAR, 40);
  listDef.AddColumn(u"Operation", CVN_TYPE_CHAR, 10);
  listDef.AddColumn(u"TimeStamp", CVN_TYPE_BIGINT);
  listDef.AddColumn(u"PublishIDs", CVN_TYPE_CHAR, 100);
  listDef.AddColumn(u"KeyColumns", CVN_TYPE_CHAR, 100);
  listDef.AddColumn(u"Columns", CVN_TYPE_CHAR, 100);
  // The list is an ordinary table in the same folder and session as Guests; the differing table
  // names keep the two apart.
  TCVNTableManager list(guests.session, guests.evaluator, listDef.Definition);
  list.Open();
  TCVNMemoryStream section(1);
  for (const std::vector<uint8_t>& record : {TRecord()
                                                 .Head({u"{X}", u"{Y}"}, 2, 77)
                                                 .I32(1)
                                                 .Int(u"ID", 4)
                                                 .I32(2)
                                                 .Int(u"Rate", 5)
                                                 .Null(u"Gone", 6)
                                                 .Bytes(),
                                             TRecord().Head({u"{X}"}, 3, 78).I32(1).Int(u"ID", 4).Bytes()}) {
    section.WriteInteger(static_cast<int32_t>(record.size()));
    section.Write(record.data(), static_cast<int32_t>(record.size()));
  }
  section.SetPosition(0);
  int64_t current = 0;
  while (section.Position() < section.Size()) {
    // Level 0 matches the plain entries written above. Each entry read is turned into one row of
    // the list by the next call.
    guests.table.LoadNextUpdate(section, section.Size(), current, 0);
    guests.table.LoadUpdatesIntoTable(list);
  }
  ASSERT_EQ(list.RowCount(), 2);
  auto row = NewRow(list);
  ASSERT_TRUE(list.ReadRowByNumber(1, *row));
  EXPECT_EQ(row->Value(1).AsString(), u"Guests");
  EXPECT_EQ(row->Value(2).AsString(), u"Update");
  EXPECT_EQ(row->Value(3).AsLargeInt(), 77);
  // Publish IDs are joined with a line break between them and none at the end, whereas each key or
  // column line ends with its own break.
  EXPECT_EQ(row->Value(4).AsString(), u"{X}\r\n{Y}");
  EXPECT_EQ(row->Value(5).AsString(), u"ID: 4\r\n");
  // The record's second column, a NULL named Gone that Guests does not have, leaves no line here.
  EXPECT_EQ(row->Value(6).AsString(), u"Rate: 5\r\n");
  ASSERT_TRUE(list.ReadRowByNumber(2, *row));
  EXPECT_EQ(row->Value(2).AsString(), u"Delete");
  EXPECT_EQ(row->Value(5).AsString(), u"ID: 4\r\n");
  // A delete record has no column list, and the list column is then NULL rather than an empty
  // string.
  EXPECT_TRUE(row->Value(6).Null());
  EXPECT_TRUE(guests.Rows().empty());  // listed, not applied
}

// BLOB values travel whole, also in an update by row that did not touch them.
TEST(PublishingTest, BlobValuesTravelWhole) {
  // Source and target both need column 4 in their definitions before their files are made, so one
  // callback serves both.
  const auto withNotes = [](TGuests& guests) { guests.def.AddColumn(u"Notes", CVN_TYPE_BLOB); };
  TGuests source(CVN_PUBLISH_BY_ROW, withNotes);
  const std::string notes(3000, 'n');
  const TAdded added = test::Add(source.table, [&](TCVNRowValues& row) {
    SetInt(row, 1, 1);
    row.Value(4).SetAsBytes(std::span(reinterpret_cast<const uint8_t*>(notes.data()), notes.size()));
    row.Value(4).SetModified(true);
  });
  // Only Rate changes, yet the record by row must bring the 3000 bytes of Notes along, or the
  // target would lose them when it applies the update.
  Update(source.table, added.Number, [](TCVNRowValues& row) { SetInt(row, 3, 70); });
  TCVNMemoryStream stream(1);
  source.table.SaveUpdatesToStream(stream, false);
  stream.SetPosition(0);
  TGuests target(-1, withNotes);
  target.table.BeginLoadUpdates(false);
  target.table.LoadUpdatesFromStream(stream, static_cast<int32_t>(stream.Size()), 0);
  target.table.EndLoadUpdates(false);
  EXPECT_EQ(target.Rows(), (std::vector<std::string>{"1::70"}));
  // The chain read with the stored row's version, as the row file's own row does.
  auto row = NewRow(target.table);
  ASSERT_TRUE(target.table.ReadRowByNumber(1, *row));
  // The row taken with GetRow has to be handed back with PutRow, so the version is copied out
  // first and the pointer is not used afterwards.
  TCVNRowsetRow* block = target.table.Rows().GetRow(1, false, 0, 0);
  const int32_t version = block->Version();
  target.table.Rows().PutRow(block);
  TCVNMemoryStream stored(1);
  target.table.ReadBlobStream(version, row->Value(4).GetBlobBlockNumber(), stored, false);
  EXPECT_EQ(std::string(stored.Memory(), stored.Memory() + stored.Size()), notes);
}

TEST(PublishingTest, SavingAnUnpublishedTableIsRefused) {
  TGuests guests;
  TCVNMemoryStream stream(1);
  const TCaught caught = Catch([&] { guests.table.SaveUpdatesToStream(stream, true); });
  EXPECT_EQ(caught.Code, 1304);
  EXPECT_EQ(caught.Message, "Error saving updates for the database  (The table Guests is not published)");
}

// Each record alone into a target holding 1:Old:10 and 4:Ann:40, under every
// combination of the three load options.
TEST(PublishingTest, UpdateLoadsUnderEachOptionCombination) {
  const std::vector<uint8_t> duplicate =
      TRecord().Head({u"{X}"}, 1, 5).I32(2).Int(u"ID", 1).Int(u"Rate", 50).Bytes();
  const std::vector<uint8_t> missingUpdate =
      TRecord().Head({u"{X}"}, 2, 6).I32(1).Int(u"ID", 2).I32(1).Int(u"Rate", 60).Bytes();
  const std::vector<uint8_t> missingDelete = TRecord().Head({u"{X}"}, 3, 7).I32(1).Int(u"ID", 3).Bytes();
  // A new target for each combination keeps one set of options from affecting the next; within a
  // round the three loads build on each other.
  for (uint32_t options = 0; options < 8; ++options) {
    SCOPED_TRACE(options);
    TGuests target;
    target.Add(1, u"Old", 10);
    target.Add(4, u"Ann", 40);
    const std::vector<std::string> before = target.Rows();

    const TCaught merged = target.Load({duplicate}, options);
    if (options & Merge) {
      EXPECT_EQ(merged.Code, 0);
      // The duplicate insert is applied as an update of row 1. It carries only ID and Rate, so the
      // rate becomes 50 and the name Old stays.
      EXPECT_EQ(target.Rows(), (std::vector<std::string>{"1:Old:50", "4:Ann:40"}));
    } else {
      EXPECT_EQ(merged.Code, 1305);
      EXPECT_NE(merged.Message.find("Unknown error occurred with the table Guests (The primary key"),
                std::string::npos)
          << merged.Message;
      EXPECT_EQ(target.Rows(), before);
    }
    const std::vector<std::string> afterMerge = target.Rows();

    const TCaught missing = target.Load({missingUpdate}, options);
    // Inserting is tested before ignoring: with both options set, the missing row is inserted. It
    // is made from the key 2 and the rate 60, so its name is empty.
    if (options & InsertMissing) {
      EXPECT_EQ(missing.Code, 0);
      std::vector<std::string> expected = afterMerge;
      expected.push_back("2::60");
      EXPECT_EQ(target.Rows(), expected);
    } else if (options & Ignore) {
      EXPECT_EQ(missing.Code, 0);
      EXPECT_EQ(target.Rows(), afterMerge);
    } else {
      EXPECT_EQ(missing.Code, 1305);
      EXPECT_EQ(
          missing.Message,
          "Error loading the updates for the database  (No row found in the table Guests with the primary "
          "key values of 2)");
      EXPECT_EQ(target.Rows(), afterMerge);
    }
    const std::vector<std::string> afterMissing = target.Rows();
    // A delete of a row that is not there does nothing, whatever the options.
    EXPECT_EQ(target.Load({missingDelete}, options).Code, 0);
    EXPECT_EQ(target.Rows(), afterMissing);
  }
}

// The merge follows the violated constraint's type, not its text: a unique
// key, or a check whose own message reads like a primary key's, is no duplicate.
TEST(PublishingTest, OnlyAPrimaryKeyViolationMerges) {
  TGuests target(-1, [](TGuests& guests) {
    guests.def.AddKey(u"UniqueName", CVN_CONSTRAINT_TYPE_UNIQUE, {u"Name"});
    // AddCheck returns the constraint's index in the definition, which is used to give the new
    // check its own code and message.
    const int32_t check = guests.def.AddCheck(u"NoRate99");
    TCVNRowConstraint& rule = guests.def.Definition.Constraints.at(static_cast<size_t>(check));
    rule.ErrorCode = 1004;
    rule.ErrorMessage = u"The primary key constraint says no";
    // The evaluator finds the rule by its condition. A NULL rate passes, and 99 is the one value
    // that fails.
    guests.evaluator.Checks[rule.Condition] = [](TCVNRowValues& row) {
      return std::optional<bool>(row.Value(3).Null() || row.Value(3).AsInteger() != 99);
    };
  });
  target.Add(4, u"Ann", 40);
  // ID 5 is new, so the primary key is met and only the unique Name collides with row 4. Merging
  // must not turn this into an update.
  const TCaught unique =
      target.Load({TRecord().Head({u"{X}"}, 1, 5).I32(2).Int(u"ID", 5).Text(u"Name", u"Ann").Bytes()}, Merge);
  EXPECT_EQ(unique.Code, 1305);
  const TCaught checked =
      target.Load({TRecord().Head({u"{X}"}, 1, 5).I32(2).Int(u"ID", 6).Int(u"Rate", 99).Bytes()}, Merge);
  EXPECT_EQ(checked.Code, 1305);
  EXPECT_NE(checked.Message.find("The primary key constraint says no"), std::string::npos);
  EXPECT_EQ(target.Rows(), (std::vector<std::string>{"4:Ann:40"}));
}

// Rate stands after the two unknown columns in the record, so it arrives as 30 only if their
// names, types and values were read past exactly.
TEST(PublishingTest, UnknownColumnsAreSkippedAndMismatchedTypesStop) {
  TGuests target;
  EXPECT_EQ(target
                .Load({TRecord()
                           .Head({u"{X}"}, 1, 5)
                           .I32(4)
                           .Int(u"ID", 1)
                           .Text(u"Nickname", u"Bee")
                           .Null(u"Photo", CVN_TYPE_BLOB)
                           .Int(u"Rate", 30)
                           .Bytes()},
                      0)
                .Code,
            0);
  EXPECT_EQ(target.Rows(), (std::vector<std::string>{"1::30"}));
  const TCaught mismatch =
      target.Load({TRecord().Head({u"{X}"}, 1, 6).I32(2).Int(u"ID", 2).Text(u"Rate", u"high").Bytes()}, 0);
  EXPECT_EQ(mismatch.Code, 1305);
  EXPECT_EQ(mismatch.Message,
            "Error loading the updates for the database  (Invalid or mismatched metadata for the column Rate "
            "in the "
            "table Guests in the update file)");
  EXPECT_EQ(target.Rows(), (std::vector<std::string>{"1::30"}));
}

TEST(PublishingTest, LoadingNeedsAPrimaryKey) {
  // TGuests adds a primary key in its constructor, so this test builds its table by hand. The
  // refusal comes from BeginLoadUpdates, before any record is read.
  TTempFolder folder;
  TStampSession session(folder.Path());
  TTestEvaluator evaluator;
  TTableDef def(u"Notes");
  def.AddColumn(u"Text", CVN_TYPE_CHAR, 10);
  TCVNTableManager table(session, evaluator, def.Definition);
  table.Open();
  const TCaught caught = Catch([&] { table.BeginLoadUpdates(false); });
  EXPECT_EQ(caught.Code, 1305);
  EXPECT_EQ(
      caught.Message,
      "Error loading the updates for the database  (No primary key constraint present in the table Notes)");
}

// Damaged streams: every one is 1305 and leaves the table as it was. The
// good stream holds an insert of ID 9 and an update of ID 1.
TEST(PublishingTest, DamagedUpdateStreamsChangeNothing) {
  const std::vector<uint8_t> insert =
      TRecord().Head({u"{X}"}, 1, 5).I32(2).Int(u"ID", 9).Text(u"Name", u"Zed").Bytes();
  const std::vector<uint8_t> update =
      TRecord().Head({u"{X}"}, 2, 6).I32(1).Int(u"ID", 1).I32(1).Int(u"Rate", 11).Bytes();
  // Overwrites four bytes with the value, lowest byte first, in a copy of the record. The offsets
  // follow from the layout: after the ID count and length, {X} takes 6 bytes, so the operation is
  // at 4 + 4 + 6 = 14; with its 4 bytes and an 8-byte stamp the column count is at 26. The name ID
  // takes 4 bytes after its length at 30, which puts the type at 38.
  const auto patched = [](std::vector<uint8_t> bytes, size_t offset, int32_t value) {
    for (int i = 0; i < 4; ++i)
      bytes.at(offset + i) = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    return bytes;
  };
  // Offsets in the insert: 0 ID count, 4 ID length, 14 operation, 26 column
  // count, 30 first name length, 38 first type, 46 null byte, 47 value.
  std::vector<std::vector<std::vector<uint8_t>>> streams = {
      {patched(insert, 0, 0)},           {patched(insert, 0, -1)},
      {patched(insert, 0, 0x7FFFFFFF)},  {patched(insert, 4, 0x40000000)},
      {patched(insert, 4, -2)},          {patched(insert, 14, 7)},
      {patched(insert, 26, -1)},         {patched(insert, 26, 1000000)},
      {patched(insert, 30, 0x7FFFFFF0)}, {patched(insert, 38, 99)},
      {insert, patched(update, 14, 0)},  {insert, std::vector<uint8_t>(update.begin(), update.end() - 1)},
  };
  // Adds every proper beginning of the insert, from one byte to all but the last. Twelve patched
  // streams come before these, so a traced index of 12 or more means a cut after index - 11 bytes.
  for (size_t cut = 1; cut < insert.size(); ++cut)
    streams.push_back(
        {std::vector<uint8_t>(insert.begin(), insert.begin() + static_cast<std::ptrdiff_t>(cut))});

  TGuests target;
  target.Add(1, u"Old", 10);
  const std::vector<std::string> before = target.Rows();
  for (size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(i);
    // Streams 10 and 11 start with the undamaged insert, so row 9 may be stored before the second
    // record fails; the rollback takes it out again. Load skips its own EndLoadUpdates on an
    // error, hence the call after the rollback.
    target.table.StartTransaction();
    const TCaught caught = target.Load(streams[i], 0);
    target.table.Rollback();
    target.table.EndLoadUpdates(false);
    EXPECT_EQ(caught.Code, 1305) << caught.Message;
    EXPECT_EQ(target.Rows(), before);
  }
  // Framing: a size past the bytes of the table, and a size field cut short.
  for (const std::vector<uint8_t>& frame : {TRecord().I32(1000).Bytes(), TRecord().Byte(9).Byte(0).Bytes()}) {
    // The insert is written straight after the frame. The two bytes 9 and 0 therefore join the
    // insert's first two, 1 and 0, into a size of 65545, which is as far past the end as the 1000
    // of the other frame.
    TCVNMemoryStream stream(1);
    stream.Write(frame.data(), static_cast<int32_t>(frame.size()));
    stream.Write(insert.data(), static_cast<int32_t>(insert.size()));
    stream.SetPosition(0);
    const TCaught caught = Catch([&] {
      target.table.LoadUpdatesFromStream(stream, static_cast<int32_t>(frame.size() + insert.size()), 0);
    });
    EXPECT_EQ(caught.Code, 1305);
    EXPECT_EQ(
        caught.Message,
        "Error loading the updates for the database  (Error reading the table Guests from the update file)");
    EXPECT_EQ(target.Rows(), before);
  }
  // An update file's entry: compressed bytes that are no zlib stream, a
  // negative size, a size past the file.
  for (const std::vector<uint8_t>& entry : {TRecord().I32(4).Byte(1).Byte(2).Byte(3).Byte(4).Bytes(),
                                            TRecord().I32(-8).Bytes(), TRecord().I32(64).Byte(0).Bytes()}) {
    TCVNMemoryStream file(1);
    file.Write(entry.data(), static_cast<int32_t>(entry.size()));
    file.SetPosition(0);
    int64_t current = 0;
    EXPECT_EQ(Catch([&] { target.table.LoadNextUpdate(file, file.Size(), current, 9); }).Code, 1305);
    // A failed read must not advance the progress count.
    EXPECT_EQ(current, 0);
  }
  // The good stream itself loads.
  EXPECT_EQ(target.Load({insert, update}, 0).Code, 0);
  EXPECT_EQ(target.Rows(), (std::vector<std::string>{"1:Old:11", "9:Zed:-"}));
}

}  // namespace
}  // namespace cvn::test
