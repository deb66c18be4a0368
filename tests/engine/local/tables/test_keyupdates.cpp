// UPDATE of many rows inside and outside transactions, through a unique and
// a non-unique index: keys that change, keys assigned their own value, a
// swap of unique keys, NULL keys and a refused duplicate. After every step,
// a commit, a rollback and a reopening, each key's index look-up finds the
// rows a full scan finds with that key, and only those.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/local/tables/support_sqltables.h"

namespace cvn::test {
namespace {

constexpr int32_t kRows = 100;

struct TStay {
  std::string Code;
  std::optional<int32_t> Room;
  int32_t Nights = 0;
  bool operator==(const TStay&) const = default;
};
using TStays = std::map<int32_t, TStay>;

class KeyUpdatesTest : public TSqlTablesTest {
 protected:
  // Every visible cell of the query's rows, row after row.
  std::vector<std::string> Cells(const std::u16string& sql) {
    TCVNStatementManager* statement = FManager->PrepareStatement(sql);
    TCVNCursor* cursor = statement->Execute();
    auto& local = dynamic_cast<TCVNLocalCursor&>(*cursor);
    std::vector<int32_t> visible;
    for (int32_t i = 0; i < local.CursorColumns().Count(); ++i) {
      const TCVNColumn* source = local.CursorColumns().GetCursorColumn(i).SourceColumn();
      if (!source->Hidden()) visible.push_back(source->Position());
    }
    std::vector<std::string> cells;
    std::unique_ptr<TCVNCursorRow> row = local.CreateRow(true);
    for (local.First(); !local.IsEOF(); local.Next()) {
      local.GetCurrentRow(*row, false);
      for (int32_t position : visible) {
        const TCVNRowValue& value = row->Values().Value(position);
        cells.push_back(value.Null() ? "NULL" : Utf16ToUtf8(value.AsString()));
      }
    }
    row.reset();
    FManager->Cursors().RemoveObject(cursor, false);
    delete cursor;
    FManager->FreeStatementManager(statement);
    return cells;
  }

  // The table as a full scan of its row file reads it.
  TStays Scan() {
    const std::vector<std::string> cells = Cells(u"SELECT ID, Code, Room, Nights FROM Stays");
    TStays stays;
    for (size_t i = 0; i + 3 < cells.size(); i += 4) {
      TStay& stay = stays[std::stoi(cells[i])];
      stay.Code = cells[i + 1];
      if (cells[i + 2] != "NULL") stay.Room = std::stoi(cells[i + 2]);
      stay.Nights = std::stoi(cells[i + 3]);
    }
    return stays;
  }

  // The table is Expected, by a full scan and through both indexes: each
  // code and room ever used finds exactly the rows that hold it now.
  void Check(const TStays& expected) {
    ASSERT_EQ(Scan(), expected);
    std::map<std::string, std::vector<std::string>> byCode;
    std::map<std::optional<int32_t>, std::vector<std::string>> byRoom;
    for (const auto& [id, stay] : expected) {
      byCode[stay.Code].push_back(std::to_string(id));
      byRoom[stay.Room].push_back(std::to_string(id));
      FCodes.insert(stay.Code);
      FRooms.insert(stay.Room);
    }
    for (const std::string& code : FCodes)
      EXPECT_EQ(Cells(u"SELECT ID FROM Stays WHERE Code = '" + Utf8ToUtf16(code) + u"'"), byCode[code])
          << "code " << code;
    for (const std::optional<int32_t>& room : FRooms) {
      const std::u16string condition =
          room ? u"Room = " + Utf8ToUtf16(std::to_string(*room)) : u"Room IS NULL";
      std::vector<std::string> ids = byRoom[room];
      EXPECT_EQ(Cells(u"SELECT ID FROM Stays WHERE " + condition + u" ORDER BY ID"), ids)
          << "room " << (room ? std::to_string(*room) : "NULL");
    }
  }

  struct TStep {
    std::u16string Sql;
    std::function<void(TStays&)> Change;  // nullptr: the statement is refused
  };

  // The steps, each run and checked against the model in turn.
  void RunSteps(const std::vector<TStep>& steps, TStays& stays) {
    for (const TStep& step : steps) {
      SCOPED_TRACE(Utf16ToUtf8(step.Sql));
      if (step.Change) {
        ASSERT_EQ(Run(step.Sql), 0) << FMessage;
        step.Change(stays);
      } else {
        EXPECT_NE(Run(step.Sql), 0);
      }
      Check(stays);
      if (HasFatalFailure()) return;
    }
  }

  std::set<std::string> FCodes;
  std::set<std::optional<int32_t>> FRooms;
};

TEST_F(KeyUpdatesTest, IndexLookupsAgreeWithAFullScanAfterUpdatesCommitsAndRollbacks) {
  ASSERT_EQ(Run(u"CREATE TABLE Stays (ID INTEGER NOT NULL PRIMARY KEY, Code VARCHAR(10) NOT NULL, "
                u"Room INTEGER, Nights INTEGER NOT NULL, CONSTRAINT OneCode UNIQUE (Code))"),
            0)
      << FMessage;
  ASSERT_EQ(Run(u"CREATE INDEX ByRoom ON Stays (Room)"), 0) << FMessage;
  TStays loaded;
  ASSERT_EQ(Run(u"START TRANSACTION"), 0) << FMessage;
  for (int32_t id = 1; id <= kRows; ++id) {
    TStay stay{"C" + std::to_string(id), id % 13, id % 5};
    ASSERT_EQ(Run(u"INSERT INTO Stays (ID, Code, Room, Nights) VALUES (" + Utf8ToUtf16(std::to_string(id)) +
                  u", '" + Utf8ToUtf16(stay.Code) + u"', " + Utf8ToUtf16(std::to_string(*stay.Room)) + u", " +
                  Utf8ToUtf16(std::to_string(stay.Nights)) + u")"),
              0)
        << FMessage;
    loaded[id] = stay;
  }
  ASSERT_EQ(Run(u"COMMIT"), 0) << FMessage;
  Check(loaded);

  const auto range = [](int32_t first, int32_t last, std::function<void(TStay&)> change) {
    return [=](TStays& stays) {
      for (int32_t id = first; id <= last; ++id) change(stays.at(id));
    };
  };
  const std::vector<TStep> steps = {
      // No key column: neither index changes.
      {u"UPDATE Stays SET Nights = Nights + 1", range(1, kRows, [](TStay& s) { ++s.Nights; })},
      // The non-unique key changes on some of the rows.
      {u"UPDATE Stays SET Room = Room + 1 WHERE ID <= 30", range(1, 30, [](TStay& s) { *s.Room += 1; })},
      // Both keys assigned the values they hold, with another column.
      {u"UPDATE Stays SET Room = Room, Code = Code, Nights = Nights + 2 WHERE ID > 80",
       range(81, kRows, [](TStay& s) { s.Nights += 2; })},
      // Keys to NULL and back to another value.
      {u"UPDATE Stays SET Room = NULL WHERE ID BETWEEN 50 AND 60",
       range(50, 60, [](TStay& s) { s.Room.reset(); })},
      {u"UPDATE Stays SET Room = 40 WHERE ID BETWEEN 55 AND 58",
       range(55, 58, [](TStay& s) { s.Room = 40; })},
      // Two unique keys swapped through a third value.
      {u"UPDATE Stays SET Code = 'T' WHERE ID = 1", range(1, 1, [](TStay& s) { s.Code = "T"; })},
      {u"UPDATE Stays SET Code = 'C1' WHERE ID = 2", range(2, 2, [](TStay& s) { s.Code = "C1"; })},
      {u"UPDATE Stays SET Code = 'C2', Room = 77 WHERE ID = 1", range(1, 1,
                                                                      [](TStay& s) {
                                                                        s.Code = "C2";
                                                                        s.Room = 77;
                                                                      })},
      // A duplicate of the unique key is refused and changes nothing.
      {u"UPDATE Stays SET Code = 'C5', Nights = 0 WHERE ID = 6", nullptr},
  };

  // Rolled back, the table is as loaded.
  TStays stays = loaded;
  ASSERT_EQ(Run(u"START TRANSACTION"), 0) << FMessage;
  RunSteps(steps, stays);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(Run(u"ROLLBACK"), 0) << FMessage;
  Check(loaded);
  ASSERT_FALSE(HasFatalFailure());

  // Committed, the table keeps the changes, also once opened again.
  stays = loaded;
  ASSERT_EQ(Run(u"START TRANSACTION"), 0) << FMessage;
  RunSteps(steps, stays);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(Run(u"COMMIT"), 0) << FMessage;
  Check(stays);
  Open();
  Check(stays);
  ASSERT_FALSE(HasFatalFailure());

  // Each statement on its own, outside a transaction.
  RunSteps(
      {{u"UPDATE Stays SET Room = Room + 1 WHERE ID > 70", range(71, kRows, [](TStay& s) { *s.Room += 1; })},
       {u"UPDATE Stays SET Code = 'C1' WHERE ID = 3", nullptr},
       {u"UPDATE Stays SET Nights = Nights - 1", range(1, kRows, [](TStay& s) { --s.Nights; })}},
      stays);
  ASSERT_FALSE(HasFatalFailure());
  Open();
  Check(stays);
}

}  // namespace
}  // namespace cvn::test
