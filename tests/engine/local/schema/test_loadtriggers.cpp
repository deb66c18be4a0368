/*
 * Feeds hand-built insert and update records into a table manager and checks which triggers run,
 * in what order, and what reaches the caller when a record fails. Tests with triggers add them to
 * the catalog table before the first Open, which creates the manager. Load then frames the records
 * into a stream and takes it through the begin, load and end steps. Trigger bodies report through
 * LOG, and TakeLog hands over the lines since its last call, so one step's lines do not leak into
 * the next check.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "tests/engine/local/schema/support_triggers.h"
#include "tests/engine/local/tables/support_publishing.h"

namespace cvn::test {
namespace {

// Rooms (Number primary key, Rate) receiving update records, with LOAD
// triggers and an INSERT trigger that tells whether updates are loading.
class LoadTriggerTest : public ::testing::Test {
 protected:
  LoadTriggerTest() { S.Catalog.AddKey(*Rooms.Table, u"PK", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Number"}); }

  void Trigger(std::u16string_view name, int32_t time, int32_t type, std::u16string_view block) {
    S.Catalog.AddTrigger(*Rooms.Table, name, time, type, block, {}, {});
  }
  TCVNTableManager& Open() {
    // The manager is made on the first call and then reused, so triggers must be added to the
    // catalog before it.
    if (!Table) Table = &S.OpenManager(Rooms);
    return *Table;
  }
  // Loads the records; the engine error (code 0: none).
  TCaught Load(const std::vector<std::vector<uint8_t>>& records, uint32_t options) {
    std::unique_ptr<TCVNMemoryStream> stream = Framed(records);
    return Catch([&] {
      Open().BeginLoadUpdates(false);
      Table->LoadUpdatesFromStream(*stream, static_cast<int32_t>(stream->Size()), options);
      // If the load throws, this call is skipped; the retry test still expects the loading flag to
      // be down afterwards.
      Table->EndLoadUpdates(false);
    });
  }
  bool Insert(int32_t number, int32_t rate) {
    auto row = NewRow(Open());
    SetInt(*row, 1, number);
    SetInt(*row, 2, rate);
    TAdded added;
    return Table->Insert(*row, added.Number, added.Version, added.Counter);
  }
  static std::vector<uint8_t> InsertRecord(int32_t number, int32_t rate) {
    // The 2 is the number of column values that follow: Number and Rate.
    return TRecord().Head({u"{X}"}, 1, 5).I32(2).Int(u"Number", number).Int(u"Rate", rate).Bytes();
  }
  static std::vector<uint8_t> UpdateRecord(int32_t number, int32_t rate) {
    // Two counted groups: first the key column that finds the row, then the columns to change.
    return TRecord().Head({u"{X}"}, 2, 6).I32(1).Int(u"Number", number).I32(1).Int(u"Rate", rate).Bytes();
  }

  TTriggerSession S;
  TCatalogTable& Rooms = S.AddTable(u"Rooms", {{u"Number"}, {u"Rate"}});
  TCVNTableManager* Table = nullptr;
};

const std::u16string LogLoading =
    u"BEGIN IF LOADINGUPDATES() THEN LOG 'bi loading'; ELSE LOG 'bi'; END IF; END";

TEST_F(LoadTriggerTest, LoadTriggersRunAroundEachChangeAndTriggersSeeTheLoad) {
  // BEFORE LOAD sees the record's values (an update's: its key); AFTER LOAD the row written.
  Trigger(u"BL", CVN_TRIGGER_BEFORE, CVN_TRIGGER_LOADUPDATE,
          u"BEGIN LOG 'bl ' + CAST(NewRow.Number AS VARCHAR(9)) + ' ' + CAST(COALESCE(NewRow.Rate, 0) AS "
          u"VARCHAR(9)); END");
  Trigger(u"AL", CVN_TRIGGER_AFTER, CVN_TRIGGER_LOADUPDATE,
          u"BEGIN LOG 'al ' + CAST(NewRow.Rate AS VARCHAR(9)); END");
  Trigger(u"BI", CVN_TRIGGER_BEFORE, CVN_TRIGGER_INSERT, LogLoading);
  EXPECT_EQ(Load({InsertRecord(1, 10), UpdateRecord(1, 20)}, 0).Code, 0);
  // The insert gives "bl 1 10", then the INSERT trigger, then "al 10". The update record holds
  // Number only as its key, so NewRow.Rate is NULL before the load and COALESCE logs 0; afterwards
  // the written row shows 20. No INSERT trigger runs for it.
  EXPECT_EQ(S.TakeLog(), "bl 1 10|bi loading|al 10|bl 1 0|al 20");
  EXPECT_FALSE(Table->LoadingUpdates());
  // Outside a load the flag is down.
  EXPECT_TRUE(Insert(2, 30));
  EXPECT_EQ(S.TakeLog(), "bi");
}

TEST_F(LoadTriggerTest, BeforeLoadAbortSkipsTheRecord) {
  Trigger(u"Skip", CVN_TRIGGER_BEFORE, CVN_TRIGGER_LOADUPDATE,
          u"BEGIN IF NewRow.Number = 1 THEN ABORT; END IF; END");
  // ABORT drops record 1 without an error and the load goes on, so just the room with Number 2 is
  // stored.
  EXPECT_EQ(Load({InsertRecord(1, 10), InsertRecord(2, 20)}, 0).Code, 0);
  EXPECT_EQ(Table->RowCount(), 1);
}

TEST_F(LoadTriggerTest, DisableTriggersSwitchesThemOffForTheLoadOnly) {
  Trigger(u"BL", CVN_TRIGGER_BEFORE, CVN_TRIGGER_LOADUPDATE, u"BEGIN LOG 'bl'; END");
  Trigger(u"BI", CVN_TRIGGER_BEFORE, CVN_TRIGGER_INSERT, LogLoading);
  // The load option is a bit position, hence the shift.
  EXPECT_EQ(Load({InsertRecord(1, 10)}, 1u << loDisableTriggers).Code, 0);
  EXPECT_EQ(S.TakeLog(), "");
  EXPECT_EQ(Table->RowCount(), 1);
  EXPECT_TRUE(Insert(2, 30));
  EXPECT_EQ(S.TakeLog(), "bi");
  // BeginLoadUpdates(true) does the same until EndLoadUpdates(true).
  std::unique_ptr<TCVNMemoryStream> stream = Framed({InsertRecord(3, 10)});
  Table->BeginLoadUpdates(true);
  // Options are 0 here, so the silence comes from the argument of BeginLoadUpdates alone.
  Table->LoadUpdatesFromStream(*stream, static_cast<int32_t>(stream->Size()), 0);
  Table->EndLoadUpdates(true);
  EXPECT_EQ(S.TakeLog(), "");
  EXPECT_TRUE(Insert(4, 30));
  EXPECT_EQ(S.TakeLog(), "bi");
}

TEST_F(LoadTriggerTest, ErrorLoadTriggersHandleFailuresAndTheirRetryIsCapped) {
  // A missing row to update fails on every run: the trigger that only logs
  // ends the record quietly.
  Trigger(u"Note", CVN_TRIGGER_ERROR, CVN_TRIGGER_LOADUPDATE,
          u"BEGIN LOG 'error ' + CAST(ERRORCODE() AS VARCHAR(9)); END");
  EXPECT_EQ(Load({UpdateRecord(7, 10)}, 0).Code, 0);
  EXPECT_EQ(S.TakeLog(), "error 1305");
}

TEST_F(LoadTriggerTest, RetryOfAnErrorLoadTriggerEndsAfterTheLimit) {
  Trigger(u"Again", CVN_TRIGGER_ERROR, CVN_TRIGGER_LOADUPDATE, u"BEGIN LOG 'try'; RETRY; END");
  const TCaught caught = Load({UpdateRecord(7, 10)}, 0);
  // RETRY repeats the failing update until the limit, then the original error reaches the caller.
  // Each run logs one line, so the size of the log counts the runs.
  EXPECT_EQ(caught.Code, 1305);
  EXPECT_NE(caught.Message.find("No row found in the table Rooms"), std::string::npos) << caught.Message;
  EXPECT_EQ(S.Services.Log.size(), static_cast<size_t>(CVN_TRIGGER_RETRY_LIMIT));
  EXPECT_FALSE(Table->LoadingUpdates());
}

// A catalog table takes the publishing state; its files the new checksum,
// with which they open again.
TEST_F(LoadTriggerTest, PublishingStampsTheCatalogTableAndItsFiles) {
  Open();
  EXPECT_EQ(Load({InsertRecord(1, 10)}, 0).Code, 0);
  Table->Publish(CVN_PUBLISH_BY_COLUMN);
  EXPECT_TRUE(Rooms.Table->IsPublished());
  EXPECT_FALSE(Rooms.Table->PublishID().empty());
  EXPECT_EQ(Rooms.Definition.PublishID, Rooms.Table->PublishID());
  EXPECT_EQ(Rooms.Definition.CheckSum, Rooms.Table->CheckSum());
  EXPECT_TRUE(Insert(2, 20));
  // Closing and reopening makes the manager read its files again, so a checksum that no longer
  // matched the catalog would show up here.
  Table->CloseTable();
  Table->Open();
  EXPECT_EQ(Table->RowCount(), 2);
  // The insert made after Publish was recorded as a published update.
  EXPECT_GT(Table->PublishedUpdatesManager()->LastNumber(), 0);
  // Kept before Unpublish, which gives the table a different checksum.
  const uint32_t publishedSum = Rooms.Table->CheckSum();
  Table->Unpublish();
  EXPECT_FALSE(Rooms.Table->IsPublished());
  EXPECT_NE(Rooms.Table->CheckSum(), publishedSum);
  Table->CloseTable();
  Table->Open();
  EXPECT_EQ(Table->RowCount(), 2);
}

}  // namespace
}  // namespace cvn::test
