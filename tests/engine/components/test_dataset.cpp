// The data set over engine cursors: one table of cases that a data set over
// a local cursor (the server engine's own session) and over a remote cursor
// (a client's remote session to the loopback server) answer alike, with the
// local answers pinned; and the stream wrapper on its own.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/components/cvndataset.h"
#include "engine/components/cvnstreamwrapper.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/net/client/cvnremotecursor.h"
#include "engine/net/client/cvnremotedatabase.h"
#include "engine/net/client/cvnremotesession.h"
#include "engine/storage/cursors/cvncursor.h"
#include "tests/engine/components/support_components.h"
#include "tests/engine/net/client/support_client.h"
#include "tests/engine/net/server/support_server.h"
#include "tests/engine/net/server/support_wire.h"

namespace cvn::test {
namespace {

// Runs a statement on the database and frees it.
// A data set over a table of the database (through its index when one is
// named); it frees its cursor through the database.
class TTableDataSet : public TCVNDataSet {
 public:
  // The database is held by reference and used again when the cursor is freed, so it must outlive
  // the data set. An empty index name leaves the cursor in the order it was opened with.
  TTableDataSet(TCVNDatabaseManager& database, std::u16string table, std::u16string index = {})
      : FDatabase(database), FTable(std::move(table)), FIndex(std::move(index)) {}
  // Close has to run here and not in the base destructor: by then virtual calls no longer reach
  // this class's DestroyHandle. Exceptions are swallowed because one that leaves a destructor ends
  // the program.
  ~TTableDataSet() override {
    try {
      Close();
    } catch (...) {
    }
  }

 protected:
  // The index is chosen before the cursor is handed over, so the data set works in index order
  // from its first read and its bookmarks carry the index key.
  TCVNCursor* CreateHandle() override {
    TCVNCursor* cursor = FDatabase.OpenTable({}, FTable, false, false);
    if (!FIndex.empty()) cursor->SetActiveIndexName(FIndex);
    return cursor;
  }
  // The pointer is saved before ClearHandle makes the data set forget it; after that the local
  // variable is the sole way this method can reach the cursor.
  void DestroyHandle() override {
    TCVNCursor* cursor = Handle();
    ClearHandle();
    // The two kinds of database free cursors differently: the remote manager does it itself in
    // FreeCursor, while a local cursor is taken out of the database's list and deleted here.
    if (auto* remote = dynamic_cast<TCVNRemoteDatabaseManager*>(&FDatabase)) {
      remote->FreeCursor(cursor);
    } else {
      // The cursor leaves the list before the delete, so that the database is not left holding a
      // pointer to a destroyed object.
      FDatabase.Cursors().RemoveObject(cursor, false);
      delete cursor;
    }
  }

 private:
  TCVNDatabaseManager& FDatabase;
  std::u16string FTable;
  std::u16string FIndex;
};

// A data set over the result of a query; it frees the statement, which
// owns the result's cursor.
class TQueryDataSet : public TCVNDataSet {
 public:
  // Nothing is prepared yet; the text is kept so that CreateHandle can prepare and execute it when
  // the data set opens. The database must outlive this object.
  TQueryDataSet(TCVNDatabaseManager& database, std::u16string text)
      : FDatabase(database), FText(std::move(text)) {}
  // As in the table data set, closing here is what lets DestroyHandle of this class run and free
  // the statement.
  ~TQueryDataSet() override {
    try {
      Close();
    } catch (...) {
    }
  }

 protected:
  // The statement is stored in the member because the returned cursor belongs to it and lives no
  // longer than it does.
  TCVNCursor* CreateHandle() override {
    FStatement = FDatabase.PrepareStatement(FText);
    return FStatement->Execute();
  }
  // The handle is cleared first, since freeing the statement also frees the cursor the handle
  // points to. The cursor must not be deleted separately.
  void DestroyHandle() override {
    ClearHandle();
    FDatabase.FreeStatementManager(FStatement);
  }

 private:
  TCVNDatabaseManager& FDatabase;
  std::u16string FText;
  // Set by CreateHandle and handed back to the database by DestroyHandle; null until the first
  // open.
  TCVNStatementManager* FStatement = nullptr;
};

std::string Text(std::u16string_view text) { return Utf16ToUtf8(text); }

// Two lowercase digits a byte, in memory order, so a little-endian 32-bit 7 reads "07000000". The
// buffer's third character is for the terminator that snprintf writes.
std::string Hex(const TCVNBytes& bytes) {
  std::string text;
  char digits[3];
  for (uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

// Turns the outcome of a call into text that can be pinned: an engine error gives its number, a
// data set error its message. Exceptions of other types pass through to the caller. A call that
// succeeds gives "no error", so a missing failure shows up in the answer.
std::string ErrorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const ECVNError& error) {
    return std::to_string(error.ErrorCode());
  } catch (const ECVNDatabaseError& error) {
    return Text(error.Message());
  }
  return "no error";
}

// "id:guest;" for every record, walking forward.
std::string Rows(TCVNDataSet& dataSet) {
  std::string text;
  for (dataSet.First(); !dataSet.EoF(); dataSet.Next())
    text += std::to_string(dataSet.Fields(0).AsInteger()) + ":" + Text(dataSet.Fields(1).AsString()) + ";";
  return text;
}

// Walks from the first record and leaves the data set at EOF on the last row. Several cases rely
// on that end position, so calling this is not a neutral look at the data.
std::string IDs(TCVNDataSet& dataSet) {
  std::string text;
  for (dataSet.First(); !dataSet.EoF(); dataSet.Next())
    text += (text.empty() ? "" : ",") + std::to_string(dataSet.Fields(0).AsInteger());
  return text;
}

// The empty check comes first because without a record there is no field value to read.
std::string Current(TCVNDataSet& dataSet) {
  return dataSet.IsEmpty() ? "none" : std::to_string(dataSet.Fields(0).AsInteger());
}

// One character for each end: "BE" is an empty data set, "B-" the start, "-E" the end and "--" a
// row reached in between.
std::string Flags(TCVNDataSet& dataSet) {
  return std::string(dataSet.BoF() ? "B" : "-") + (dataSet.EoF() ? "E" : "-");
}

// Results other than the three named ones share the text "error"; a current-record fetch on the
// empty table ends there.
const char* ResultName(TCVNGetResult result) {
  switch (result) {
    case TCVNGetResult::grOK:
      return "OK";
    case TCVNGetResult::grBOF:
      return "BOF";
    case TCVNGetResult::grEOF:
      return "EOF";
    default:
      return "error";
  }
}

// A case runs on an open database "Front"; Prefix names its tables, apart
// from the other side's.
struct TContext {
  TCVNDatabaseManager& database;
  std::u16string prefix;
  // Opens a named store for import and export. The local run supplies one, the remote run passes
  // null.
  TCVNTransferStoreOpener opener;
  // Both runs work in the same database, so a case must build table, index and file names through
  // this call or the second run would collide with the first.
  std::u16string Table(std::u16string_view name) const { return prefix + std::u16string(name); }
};

// The name is printed before the answer and is also the key by which the test finds a pinned
// answer, so renaming a case means changing its expectation too.
struct TDataSetCase {
  const char* name;
  std::function<std::string(TContext& context)> run;
};

// Cases run in order on one database: later ones see what earlier ones made.
const std::vector<TDataSetCase>& DataSetCases() {
  // Built once and used by both runs, which therefore execute the same cases in the same order.
  static const std::vector<TDataSetCase> cases = {
      {"tables",
       [](TContext& c) {
         // The five tables share one column layout, which lets later cases load rows of Stays into
         // Copy and Imported. Empty must stay without rows for the fetch states.
         for (const char16_t* name : {u"Stays", u"Empty", u"One", u"Copy", u"Imported"})
           Execute(c.database, u"CREATE TABLE " + c.Table(name) +
                                   u" (ID INTEGER NOT NULL PRIMARY KEY, Guest VARCHAR(20), Nights INTEGER)");
         Execute(c.database,
                 u"CREATE INDEX " + c.Table(u"ByGuest") + u" ON " + c.Table(u"Stays") + u" (Guest)");
         // Nights is the ID modulo 3, so rows 2, 5, 8 and 11 hold 2 and rows 3, 6, 9 and 12 hold
         // 0. The filter, locate and copy cases depend on these values.
         for (int32_t id = 1; id <= 12; ++id)
           Execute(c.database, u"INSERT INTO " + c.Table(u"Stays") + u" VALUES (" + IntToStr16(id) +
                                   u", 'Guest " + IntToStr16(id) + u"', " + IntToStr16(id % 3) + u")");
         // Two guests of one name: their bookmarks differ by row ID only.
         Execute(c.database, u"INSERT INTO " + c.Table(u"Stays") + u" VALUES (13, 'Twin', 1)");
         Execute(c.database, u"INSERT INTO " + c.Table(u"Stays") + u" VALUES (14, 'Twin', 1)");
         // A table with a single row, where the first record is also the last.
         Execute(c.database, u"INSERT INTO " + c.Table(u"One") + u" VALUES (1, 'Only', 1)");
         return std::string("made");
       }},
      {"fetch states",
       [](TContext& c) {
         std::string text;
         for (const char16_t* name : {u"Empty", u"One", u"Stays"}) {
           TTableDataSet dataSet(c.database, c.Table(name));
           dataSet.Open();
           // The case drives the engine cursor directly and fetches into a buffer of its own,
           // which tests GetRecord apart from the data set's own navigation.
           TCVNCursor& cursor = *dataSet.Handle();
           TCVNDataSet::TRecordBuffer buffer = dataSet.NewRecordBuffer();
           // Fetches in the given mode and reports the result, the ID if a row came back, and then
           // the cursor's own BOF and EOF flags. The row's values count from 1, whereas Fields
           // counts from 0, so Value(1) is the ID.
           const auto get = [&](TCVNGetMode mode) {
             const TCVNGetResult result = dataSet.GetRecord(buffer, mode);
             std::string answer = ResultName(result);
             if (result == TCVNGetResult::grOK)
               answer += " " + std::to_string(dataSet.RowOf(buffer)->Values().Value(1).AsInteger());
             return answer + (cursor.BoF() ? " B" : "") + (cursor.EoF() ? " E" : "");
           };
           text += Text(name) + ": open " + Flags(dataSet) + " at " + Current(dataSet);
           // First puts the cursor before the first row, not on it: a current fetch answers BOF,
           // and it takes a next fetch to deliver row 1.
           cursor.First();
           text += "; first: current " + get(TCVNGetMode::gmCurrent);
           // Rewound again so that the next fetches start from the same place whatever the current
           // fetch did.
           cursor.First();
           text += ", next " + get(TCVNGetMode::gmNext);
           text += ", next " + get(TCVNGetMode::gmNext);
           // Last is the mirror image: the cursor stands behind the last row, so the first prior
           // fetch on Stays gives 14 and the second 13.
           cursor.Last();
           text += "; last: prior " + get(TCVNGetMode::gmPrior);
           text += ", prior " + get(TCVNGetMode::gmPrior);
           // (One step a statement: the operands of + are not evaluated in order.)
           text += "; walk " + IDs(dataSet);
           text += " ends " + Flags(dataSet);
           // The walk has already ended at EOF; a further Next must change neither the flags nor
           // the row shown.
           dataSet.Next();
           text += " then " + Flags(dataSet) + " at " + Current(dataSet);
           dataSet.Last();
           text += ", last " + Flags(dataSet) + " at " + Current(dataSet);
           // Last sets EOF at once. Prior then clears it and moves to 13 in Stays, but in One
           // there is no earlier row, so the data set stays at 1 and reports BOF.
           dataSet.Prior();
           text += ", prior " + Flags(dataSet) + " at " + Current(dataSet);
           // The record number is -1 here because no sequence field is set.
           text += ", count " + std::to_string(dataSet.RecordCount()) + " recno " +
                   std::to_string(dataSet.RecNo()) + " | ";
           // The caller of NewRecordBuffer gives the buffer back, and does so while the data set
           // that made it still exists.
           dataSet.FreeRecordBuffer(buffer);
         }
         return text;
       }},
      {"query result",
       [](TContext& c) {
         TQueryDataSet dataSet(c.database, u"SELECT ID, Guest FROM " + c.Table(u"Stays") + u" WHERE ID < 5");
         dataSet.Open();
         std::string text = "rows " + IDs(dataSet);
         // The walk left the data set at EOF on row 4, so Next has nowhere to go and Prior must
         // land on 3. An extra step counted past the end would show 4 instead.
         dataSet.Next();
         dataSet.Prior();
         text += "; past the end and back at " + Current(dataSet);
         // The same at the other end: Prior from row 1 only reaches BOF, and Next must then give 2
         // and not row 1 again.
         dataSet.First();
         dataSet.Prior();
         dataSet.Next();
         text += "; before the start and on at " + Current(dataSet);
         std::string back;
         // BOF is set only when a step back fails, so row 1 is still added before the loop ends:
         // "4,3,2,1,".
         for (dataSet.Last(); !dataSet.BoF(); dataSet.Prior()) back += Current(dataSet) + ",";
         return text + "; backward " + back + " bookmark size " + std::to_string(dataSet.BookmarkSize()) +
                " read-only " + std::to_string(dataSet.ReadOnly());
       }},
      {"walk backward",
       [](TContext& c) {
         TTableDataSet dataSet(c.database, c.Table(u"Stays"));
         // Four rows a read over a table of 14 makes the backward walk cross several batch borders
         // when the cursor is remote.
         dataSet.SetRemoteReadSize(4);
         dataSet.Open();
         std::string text;
         for (dataSet.Last(); !dataSet.BoF(); dataSet.Prior())
           text += std::to_string(dataSet.Fields(0).AsInteger()) + ",";
         // Forward three, back two: the data set stands on the row it shows.
         dataSet.First();
         // From row 1 two steps lead to 3 and one back to 2. With a batch of rows already read
         // ahead, the step back must count from the row shown, not from the last row fetched.
         dataSet.Next();
         dataSet.Next();
         dataSet.Prior();
         text += " then " + Current(dataSet);
         // Zero is not accepted as a size: the value read back is still 4.
         dataSet.SetRemoteReadSize(0);
         return text + " read size " + std::to_string(dataSet.RemoteReadSize());
       }},
      {"record numbers",
       [](TContext& c) {
         TTableDataSet dataSet(c.database, c.Table(u"Stays"));
         dataSet.Open();
         // Without a sequence field SetRecNo moves to the row at that position, here ID 3, yet
         // RecNo still reports -1.
         dataSet.SetRecNo(3);
         std::string text = "third row " + Current(dataSet) + " recno " + std::to_string(dataSet.RecNo());
         // Guest is a text column, and the refusal leaves the data set without a sequence field.
         text += "; text field " + ErrorOf([&] { dataSet.SetSequenceField(u"Guest"); });
         std::vector<int32_t> asked;
         // The handler does the actual move for SetRecNo and records each request, so the case can
         // count how often it was called.
         dataSet.OnSetSequence = [&asked](TCVNDataSet& d, int32_t value) {
           asked.push_back(value);
           d.Locate(u"ID", {TCVNVariant::FromInteger(value)}, {});
         };
         // Field names match without regard to case. From here on RecNo is the value of the ID
         // field, 3 on the current row.
         dataSet.SetSequenceField(u"id");
         text += "; sequenced " + std::to_string(dataSet.IsSequenced()) + " recno " +
                 std::to_string(dataSet.RecNo());
         // The number now goes to the handler, which locates ID 9.
         dataSet.SetRecNo(9);
         text += ", set 9 asked " + std::to_string(asked.size()) + " at " + Current(dataSet);
         // The record already carries number 9, so the handler is not called again and the count
         // stays at 1.
         dataSet.SetRecNo(9);
         return text + ", again asked " + std::to_string(asked.size());
       }},
      {"bookmarks",
       [](TContext& c) {
         std::string text;
         {
           TTableDataSet dataSet(c.database, c.Table(u"Stays"));
           dataSet.Open();
           dataSet.Locate(u"ID", {TCVNVariant::FromInteger(7)}, {});
           // A bookmark is a copy of bytes, so it stays usable while the data set moves on to row
           // 8.
           const TCVNBytes seven = dataSet.GetBookmark();
           dataSet.Next();
           const TCVNBytes eight = dataSet.GetBookmark();
           text += "size " + std::to_string(dataSet.BookmarkSize()) + " seven " + Hex(seven);
           // The pinned results are 0 1 -1 -1 1 0: two empty bookmarks are equal, an empty one
           // sorts after a real one, and real ones follow the key order, 7 before 8.
           text += "; compare " + std::to_string(dataSet.CompareBookmarks({}, {})) + " " +
                   std::to_string(dataSet.CompareBookmarks({}, seven)) + " " +
                   std::to_string(dataSet.CompareBookmarks(seven, {})) + " " +
                   std::to_string(dataSet.CompareBookmarks(seven, eight)) + " " +
                   std::to_string(dataSet.CompareBookmarks(eight, seven)) + " " +
                   std::to_string(dataSet.CompareBookmarks(seven, seven));
           dataSet.First();
           // The data set stands on row 1 at this point, so arriving at 7 is the bookmark's doing.
           dataSet.GotoBookmark(seven);
           text += "; back at " + Current(dataSet) + (dataSet.BookmarkValid(eight) ? " valid" : " invalid");
         }
         {
           // The same table through the name index, whose bookmark holds the name key followed by
           // the row ID, since names may repeat.
           TTableDataSet dataSet(c.database, c.Table(u"Stays"), c.Table(u"ByGuest"));
           dataSet.Open();
           // Collected in index order. Both twins have the same key bytes, so only the row ID part
           // can tell their bookmarks apart.
           std::vector<TCVNBytes> twins;
           for (dataSet.First(); !dataSet.EoF(); dataSet.Next())
             if (dataSet.Fields(1).AsString() == u"Twin") twins.push_back(dataSet.GetBookmark());
           dataSet.Locate(u"Guest", {TCVNVariant::FromString(u"Guest 3")}, {});
           const TCVNBytes three = dataSet.GetBookmark();
           // Twenty hex digits are the first ten bytes: the null flag, then the UTF-16 letters
           // "Gues" and the low byte of "t". The last four bytes are the row ID, 3 for this row.
           text += "; by guest size " + std::to_string(dataSet.BookmarkSize()) + " guest 3 " +
                   Hex(three).substr(0, 20) + " row ID " + Hex(TCVNBytes(three.end() - 4, three.end()));
           // The first twin sorts before the second by row ID alone, and "Guest 3" sorts before
           // "Twin" by its text.
           text += "; twins " + std::to_string(twins.size()) + " " +
                   std::to_string(dataSet.CompareBookmarks(twins[0], twins[1])) + " " +
                   std::to_string(dataSet.CompareBookmarks(twins[1], twins[0])) + " " +
                   std::to_string(dataSet.CompareBookmarks(three, twins[0]));
           // Going to the second twin must give ID 14. A search by name alone would stop at the
           // first twin, 13.
           dataSet.GotoBookmark(twins[1]);
           text += " second twin " + Current(dataSet);
         }
         return text;
       }},
      {"field types",
       [](TContext& c) {
         // One column for each declared type to be mapped, with an identity column last that the
         // program may not write.
         Execute(c.database,
                 u"CREATE TABLE " + c.Table(u"Kinds") +
                     u" (K INTEGER NOT NULL PRIMARY KEY, C CHAR(5), V VARCHAR(10), G GUID, B BOOLEAN, "
                     u"S SMALLINT, L BIGINT, F FLOAT, D DECIMAL(10,2), DA DATE, TI TIME, TS TIMESTAMP, "
                     u"BL BLOB, CL CLOB, YM INTERVAL YEAR TO MONTH, HS INTERVAL HOUR TO SECOND, "
                     u"VB VARBYTE(4), BY BYTE(4), "
                     u"A INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1))");
         TTableDataSet dataSet(c.database, c.Table(u"Kinds"));
         dataSet.Open();
         std::string text;
         // Prints the numeric field type and the size, with "r" for a read-only field. Numbers are
         // pinned, so reordering the field type enumeration would break this case.
         for (int32_t i = 0; i < dataSet.FieldCount(); ++i) {
           TCVNField& field = dataSet.Fields(i);
           text += Text(field.FieldName()) + ":" + std::to_string(field.DataType()) + "/" +
                   std::to_string(field.Size()) + (field.ReadOnly() ? "r" : "") + " ";
         }
         // Interval types are found by name in any case. A field that is no interval, or a name
         // that does not exist, gives 0 and no error.
         text += "| ym " + std::to_string(int32_t(dataSet.GetYearMonthIntervalTypeForField(u"ym"))) + " hs " +
                 std::to_string(int32_t(dataSet.GetDayTimeIntervalTypeForField(u"HS"))) + " k " +
                 std::to_string(int32_t(dataSet.GetDayTimeIntervalTypeForField(u"K"))) + " none " +
                 std::to_string(int32_t(dataSet.GetYearMonthIntervalTypeForField(u"Nothing")));
         // The text column reports a collation and the integer column an empty one.
         text += " | collation v '" + Text(dataSet.GetCollationForField(u"V")) + "' k '" +
                 Text(dataSet.GetCollationForField(u"K")) + "'";
         // Values through the fields, there and back.
         dataSet.Append();
         dataSet.FieldByName(u"K").SetAsInteger(1);
         dataSet.FieldByName(u"V").SetAsString(u"Suite");
         dataSet.FieldByName(u"B").SetAsBoolean(true);
         // 2 to the 40th is 1099511627776, which does not fit in 32 bits, so a cut to a plain
         // integer on the way would be seen.
         dataSet.FieldByName(u"L").SetAsLargeInt(int64_t{1} << 40);
         dataSet.FieldByName(u"F").SetAsFloat(2.5);
         // Currency is an integer counting ten-thousandths: 123450 is 12.345, which the column's
         // two decimals turn into 12.35.
         dataSet.FieldByName(u"D").SetAsVariant(TCVNVariant::FromCurrency(123450));
         dataSet.FieldByName(u"CL").SetAsString(u"long text");
         dataSet.Post();
         text += " | row";
         // S was not assigned, so its text is empty and two spaces stand in a row in the answer.
         // The null check afterwards tells that apart from a stored empty value.
         for (const char16_t* name : {u"K", u"V", u"B", u"L", u"F", u"D", u"CL", u"S", u"A"})
           text += " " + Text(dataSet.FieldByName(name).AsString());
         text += dataSet.FieldByName(u"S").IsNull() ? " S null" : " S set";
         // Edit mode is needed first; in browse mode the write would fail for that reason and the
         // field's read-only state would not be tested.
         dataSet.Edit();
         text += "; read-only " + ErrorOf([&] { dataSet.FieldByName(u"A").SetAsInteger(5); });
         dataSet.Cancel();
         return text;
       }},
      {"edit, post, cancel and delete",
       [](TContext& c) {
         TTableDataSet dataSet(c.database, c.Table(u"Stays"));
         std::string log;
         // Makes a handler that appends its mark to the log. Before-events open a bracket and
         // after-events close it, so an operation that fails halfway leaves an unclosed "[bp".
         const auto note = [&log](const char* name) { return [&log, name](TCVNDataSet&) { log += name; }; };
         dataSet.BeforeInsert = note("[bi");
         dataSet.AfterInsert = note("ai]");
         dataSet.BeforeEdit = note("[be");
         dataSet.AfterEdit = note("ae]");
         dataSet.BeforePost = note("[bp");
         dataSet.AfterPost = note("ap]");
         dataSet.BeforeCancel = note("[bc");
         dataSet.AfterCancel = note("ac]");
         dataSet.BeforeDelete = note("[bd");
         dataSet.AfterDelete = note("ad]");
         // Runs for each new record, which is why row 20 has 9 nights although the case does not
         // assign that field.
         dataSet.OnNewRecord = [](TCVNDataSet& d) { d.FieldByName(u"Nights").SetAsInteger(9); };
         dataSet.Open();
         // A field cannot be written while browsing, so this answers with the data set's error and
         // changes nothing.
         std::string text = "browse write " + ErrorOf([&] { dataSet.Fields(1).SetAsString(u"x"); });
         dataSet.Insert();
         dataSet.FieldByName(u"ID").SetAsInteger(20);
         dataSet.FieldByName(u"Guest").SetAsString(u"New");
         dataSet.Post();
         text +=
             "; inserted at " + Current(dataSet) + " nights " + std::to_string(dataSet.Fields(2).AsInteger());
         // A cancelled insert goes back to the record that was current before it, 20, and row 21
         // does not appear in the table.
         dataSet.Insert();
         dataSet.FieldByName(u"ID").SetAsInteger(21);
         dataSet.Cancel();
         text += "; insert cancelled at " + Current(dataSet);
         dataSet.Locate(u"ID", {TCVNVariant::FromInteger(5)}, {});
         dataSet.Edit();
         dataSet.FieldByName(u"Guest").SetAsString(u"Changed");
         // The field shows the stored name again, so the discarded text must not survive in the
         // record buffer.
         dataSet.Cancel();
         text += "; edit cancelled " + Text(dataSet.Fields(1).AsString());
         dataSet.Edit();
         dataSet.FieldByName(u"Guest").SetAsString(u"Five");
         dataSet.Post();
         text += ", posted " + Text(dataSet.Fields(1).AsString());
         dataSet.Locate(u"ID", {TCVNVariant::FromInteger(6)}, {});
         // After the delete the following row, 7, becomes current.
         dataSet.Delete();
         text += "; deleted, at " + Current(dataSet);
         // A duplicate key: the engine's error, and the record stays in insert state.
         dataSet.Insert();
         dataSet.FieldByName(u"ID").SetAsInteger(7);
         text += "; duplicate " + ErrorOf([&] { dataSet.Post(); });
         // The failed post leaves the record in insert state, so it has to be cancelled before the
         // next part can start from browse mode.
         dataSet.Cancel();
         // A post error the handler aborts is silent.
         dataSet.OnPostError = [](TCVNDataSet&, const ECVNDatabaseError&, TCVNDataAction& action) {
           action = TCVNDataAction::daAbort;
         };
         dataSet.Insert();
         dataSet.FieldByName(u"ID").SetAsInteger(7);
         // The handler's abort replaces the engine error with a silent one. If no such exception
         // came, the word "aborted" would be missing and the pinned answer would differ.
         try {
           dataSet.Post();
         } catch (const ECVNSilentAbort&) {
           text += ", aborted";
         }
         dataSet.Cancel();
         // Next posts a changed record.
         dataSet.Locate(u"ID", {TCVNVariant::FromInteger(8)}, {});
         dataSet.Edit();
         dataSet.FieldByName(u"Guest").SetAsString(u"Eight");
         // Moving away posts the pending edit first and then steps from 8 to 9. The row list below
         // shows "Eight" without a call to Post.
         dataSet.Next();
         text += "; next posted, at " + Current(dataSet);
         text += "; " + Rows(dataSet);
         return text + " " + log;
       }},
      {"copy on append",
       [](TContext& c) {
         TTableDataSet dataSet(c.database, c.Table(u"Stays"));
         // With this option Append starts the new record with the values of the current one, so
         // the Locate before it decides what is copied: row 9, with 9 % 3 = 0 nights.
         dataSet.SetCopyOnAppend(true);
         dataSet.Open();
         dataSet.Locate(u"ID", {TCVNVariant::FromInteger(9)}, {});
         dataSet.Append();
         std::string text = "copied " + Text(dataSet.Fields(1).AsString()) + " " +
                            std::to_string(dataSet.Fields(2).AsInteger());
         // The copy is not stored, and the data set returns to the row it was taken from.
         dataSet.Cancel();
         return text + ", cancelled at " + Current(dataSet);
       }},
      {"filters",
       [](TContext& c) {
         TTableDataSet dataSet(c.database, c.Table(u"Stays"));
         dataSet.Open();
         // A filter text by itself has no effect until filtering is switched on, so the walk still
         // shows the whole table: at this point 1 to 5, 7 to 14, and 20.
         dataSet.SetFilter(u"ID > 10");
         std::string text = "text only " + IDs(dataSet);
         dataSet.SetFiltered(true);
         // The record count follows the filter: five rows have an ID above 10.
         text += "; filtered " + IDs(dataSet) + " count " + std::to_string(dataSet.RecordCount());
         // Changing the text while filtered takes effect at once. Row 20 is left out because its
         // Nights came from the new-record handler and is 9.
         dataSet.SetFilter(u"Nights = 2");
         text += "; changed " + IDs(dataSet);
         dataSet.SetFiltered(false);
         text += "; off " + IDs(dataSet);
         // Setting the same value still goes to the first record.
         dataSet.Locate(u"ID", {TCVNVariant::FromInteger(5)}, {});
         dataSet.SetFiltered(false);
         text += " again at " + Current(dataSet);
         // A search applies the filter; the data set stays unfiltered.
         const bool first = dataSet.FindFirst();
         text += "; find first " + std::to_string(first) + " at " + Current(dataSet);
         // Each search has its own statement because its result and the position after it are read
         // one after the other. The text is still Nights = 2, so the stops are 2, 5 and 11.
         const bool next = dataSet.FindNext();
         text += ", next " + std::to_string(next) + " at " + Current(dataSet);
         const bool last = dataSet.FindLast();
         text += ", last " + std::to_string(last) + " at " + Current(dataSet);
         // The searches did not switch filtering on, and the count is that of the full table.
         text += ", filtered " + std::to_string(dataSet.Filtered()) + " count " +
                 std::to_string(dataSet.RecordCount());
         // The text is emptied so that the handler alone selects rows: IDs divisible by 4, which
         // are 4, 8, 12 and 20.
         dataSet.SetFilter(u"");
         dataSet.SetOnFilterRecord(
             [](TCVNDataSet& d, bool& accept) { accept = d.Fields(0).AsInteger() % 4 == 0; });
         dataSet.SetFiltered(true);
         text += "; handler " + IDs(dataSet);
         // Filtering stays switched on, but with neither a handler nor a text it lets the whole
         // table through.
         dataSet.SetOnFilterRecord(nullptr);
         text += ", none " + IDs(dataSet);
         // The incomplete condition is refused with the engine's code 1001, and the walk after it
         // still shows the full table.
         text += "; bad " + ErrorOf([&] { dataSet.SetFilter(u"ID >"); });
         return text + " then " + IDs(dataSet);
       }},
      {"locate and lookup",
       [](TContext& c) {
         TTableDataSet dataSet(c.database, c.Table(u"Stays"));
         dataSet.Open();
         // Reports whether the row was found and where the data set stands afterwards. The calls
         // build on each other, as a failed search leaves the position of the last successful one.
         const auto locate = [&](std::u16string_view fields, std::vector<TCVNVariant> values, bool partial,
                                 bool caseInsensitive) {
           TCVNLocateOptions options;
           options.PartialKey = partial;
           options.CaseInsensitive = caseInsensitive;
           const bool found = dataSet.Locate(fields, values, options);
           return std::string(found ? "found " : "not found ") + Current(dataSet);
         };
         std::string text = "exact " + locate(u"Guest", {TCVNVariant::FromString(u"Guest 11")}, false, false);
         // Only the letter case differs from the stored "Guest 12", so the match depends on the
         // option.
         text += "; case " + locate(u"Guest", {TCVNVariant::FromString(u"GUEST 12")}, false, true);
         // "Twi" is the beginning of both twins' name; the first of them, 13, is found.
         text += "; partial " + locate(u"Guest", {TCVNVariant::FromString(u"Twi")}, true, false);
         // Partial matching has no meaning for an integer and does no harm: the first row with 2
         // nights is 2.
         text += "; partial integer " + locate(u"Nights", {TCVNVariant::FromInteger(2)}, true, false);
         // Field names are separated by semicolons and spaces around them are dropped. The third
         // value has no field to go with and is ignored.
         text += "; two keys " + locate(u" ID ; Guest",
                                        {TCVNVariant::FromInteger(10), TCVNVariant::FromString(u"Guest 10"),
                                         TCVNVariant::FromInteger(99)},
                                        false, false);
         // Nothing matches, and the data set stays at 10, where the search before left it.
         text += "; missing " + locate(u"ID", {TCVNVariant::FromInteger(99)}, false, false);
         // A blank list is refused by the data set with a message, while the unknown field on the
         // next line gives an engine code.
         text += "; no fields " + ErrorOf([&] { dataSet.Locate(u" ", {TCVNVariant::FromInteger(1)}, {}); });
         text += "; unknown " + ErrorOf([&] { dataSet.Locate(u"Room", {TCVNVariant::FromInteger(1)}, {}); });
         // Returns the result fields in the order asked for, without moving the data set. Access
         // through at() throws if the vector is too short, which the runner reports as a failed
         // case.
         std::vector<TCVNVariant> found =
             dataSet.Lookup(u"ID", {TCVNVariant::FromInteger(3)}, u"Guest;Nights");
         text += "; lookup " + Text(found.at(0).AsString()) + "/" + std::to_string(found.at(1).AsInt64()) +
                 " at " + Current(dataSet);
         // When no row matches, the result is a single null value, not an empty vector.
         found = dataSet.Lookup(u"ID", {TCVNVariant::FromInteger(99)}, u"Guest");
         text += ", none " + std::to_string(found.size()) + (found.at(0).IsNull() ? " null" : " value") +
                 " at " + Current(dataSet);
         // Row 11 shows that the lookups also put the cursor back: had it stayed where it
         // searched, Next would go on from there.
         dataSet.Next();
         return text + ", next " + Current(dataSet);
       }},
      {"record locks",
       [](TContext& c) {
         TTableDataSet dataSet(c.database, c.Table(u"Stays"));
         dataSet.Open();
         dataSet.Locate(u"ID", {TCVNVariant::FromInteger(4)}, {});
         // The lock state is asked for the current record: row 4 is locked, and after Next the
         // answer for row 5 is 0.
         dataSet.LockCurrentRecord();
         std::string text = "locked " + std::to_string(dataSet.RecordIsLocked());
         dataSet.Next();
         text += ", next " + std::to_string(dataSet.RecordIsLocked());
         dataSet.Prior();
         dataSet.UnlockCurrentRecord();
         text += ", unlocked " + std::to_string(dataSet.RecordIsLocked());
         // Locks two rows, 4 and then 5, so that UnlockAllRecords has more than the current one to
         // release. The check afterwards looks at row 5.
         dataSet.LockCurrentRecord();
         dataSet.Next();
         dataSet.LockCurrentRecord();
         dataSet.UnlockAllRecords();
         text += ", all unlocked " + std::to_string(dataSet.RecordIsLocked());
         return text;
       }},
      {"cached updates",
       [](TContext& c) {
         TTableDataSet dataSet(c.database, c.Table(u"Stays"));
         dataSet.Open();
         // Applying when no caching was begun has no effect and raises no error.
         dataSet.ApplyCachedUpdates(0);
         dataSet.BeginCachedUpdates();
         // While updates are cached the handle is the cache's cursor. It is remembered here to
         // show that a second Begin keeps the existing cache and does not build a new one.
         TCVNCursor* cache = dataSet.Handle();
         dataSet.BeginCachedUpdates();
         std::string text = "caching " + std::to_string(dataSet.CachingUpdates()) + " same cache " +
                            std::to_string(cache == dataSet.Handle()) + " count " +
                            std::to_string(dataSet.RecordCount());
         dataSet.Locate(u"ID", {TCVNVariant::FromInteger(10)}, {});
         dataSet.Edit();
         dataSet.FieldByName(u"Guest").SetAsString(u"Ten");
         // The post reaches only the cache, which now reports itself as modified; the table still
         // holds "Guest 10".
         dataSet.Post();
         text += ", modified " + std::to_string(dataSet.CachedUpdatesModified());
         // Drops the cache and the change with it, so the rows read from the table afterwards are
         // the original ones.
         dataSet.CancelCachedUpdates();
         text += "; cancelled " + std::to_string(dataSet.CachingUpdates());
         text += " " + Rows(dataSet);
         // The second round puts an update, an insert and a delete into one cache, so that
         // applying has each kind of change to carry over.
         dataSet.BeginCachedUpdates();
         dataSet.Locate(u"ID", {TCVNVariant::FromInteger(11)}, {});
         dataSet.Edit();
         dataSet.FieldByName(u"Guest").SetAsString(u"Eleven");
         dataSet.Post();
         dataSet.Append();
         dataSet.FieldByName(u"ID").SetAsInteger(30);
         dataSet.FieldByName(u"Guest").SetAsString(u"Cached");
         dataSet.Post();
         dataSet.Locate(u"ID", {TCVNVariant::FromInteger(12)}, {});
         dataSet.Delete();
         // Applying also ends the caching. The table then has "Eleven", has gained row 30 and has
         // lost row 12, so its count is again 14.
         dataSet.ApplyCachedUpdates(0);
         text += "; applied " + std::to_string(dataSet.CachingUpdates());
         text += " " + Rows(dataSet);
         return text;
       }},
      {"cached updates under a record filter",
       [](TContext& c) {
         TTableDataSet dataSet(c.database, c.Table(u"Stays"));
         dataSet.Open();
         // The handler reads the field through the data set it is given, so it depends on the data
         // set showing the row under test while the cursor moves.
         dataSet.SetOnFilterRecord(
             [](TCVNDataSet& d, bool& accept) { accept = d.Fields(0).AsInteger() <= 4; });
         dataSet.SetFiltered(true);
         std::string text = "filtered " + IDs(dataSet);
         // (Which rows the cache copies under the handler is the cursor's: a
         // local cursor's copy passes them through it, a remote one's not.)
         dataSet.BeginCachedUpdates();
         dataSet.Locate(u"ID", {TCVNVariant::FromInteger(3)}, {});
         dataSet.Edit();
         // Row 3 passes the handler before and after the change, as the filter looks at the ID
         // only.
         dataSet.FieldByName(u"Nights").SetAsInteger(7);
         dataSet.Post();
         // The base cursor moves again with the handler, which reads the
         // data set's filter row.
         dataSet.ApplyCachedUpdates(0);
         text += "; applied " + IDs(dataSet);
         text += " filtered " + std::to_string(dataSet.Filtered());
         // Filtering goes off and the row is located again, so that the value 7 is read from the
         // table itself.
         dataSet.SetFiltered(false);
         dataSet.Locate(u"ID", {TCVNVariant::FromInteger(3)}, {});
         return text + ", nights of 3 " + std::to_string(dataSet.Fields(2).AsInteger());
       }},
      {"stream saved and loaded",
       [](TContext& c) {
         // One stream serves both directions: a string stream keeps separate read and write
         // positions, so loading starts at the beginning without a rewind.
         std::stringstream stream;
         TTableDataSet source(c.database, c.Table(u"Stays"));
         source.Open();
         source.SaveToStream(stream);
         TTableDataSet copy(c.database, c.Table(u"Copy"));
         copy.Open();
         copy.LoadFromStream(stream);
         // Where a cursor stands after a load is its own (a local cursor on the
         // last row loaded, a remote one on the first): First shows the rows.
         copy.First();
         std::string text = "loaded " + std::to_string(copy.RecordCount()) + " at " + Current(copy);
         const std::string rows = Rows(copy);
         // Walking the source again gives the reference text. Rows compares ID and guest; the
         // nights are not part of it.
         return text + " same " + std::to_string(rows == Rows(source));
       }},
      {"import and export",
       [](TContext& c) {
         // The same options go to the export and the import, as the separator and the header line
         // have to agree on both sides.
         TCVNDataSetTransfer options;
         options.DelimiterChar = u';';
         options.Headers = true;
         TTableDataSet source(c.database, c.Table(u"Stays"));
         // In the remote run the opener is null, and import and export still have to give the same
         // answers.
         source.SetTransferStoreOpener(c.opener);
         source.Open();
         const std::u16string file = c.Table(u"stays.txt");
         source.Export(file, u"Files", {}, options);
         TTableDataSet imported(c.database, c.Table(u"Imported"));
         imported.SetTransferStoreOpener(c.opener);
         imported.Open();
         imported.Import(file, u"Files", {}, options);
         imported.First();
         std::string text = "imported " + std::to_string(imported.RecordCount()) + " at " + Current(imported);
         const std::string rows = Rows(imported);
         text += " same " + std::to_string(rows == Rows(source));
         // A path that climbs out of the store is refused with code 1306. The count after it is
         // unchanged, so the refused import added no rows.
         text +=
             "; outside the store " + ErrorOf([&] { imported.Import(u"../" + file, u"Files", {}, options); });
         return text + " count " + std::to_string(imported.RecordCount());
       }},
  };
  return cases;
}

// Opens the database, runs the cases one after another and returns one line for each. The answers
// are plain text, which lets the two runs be compared as lists.
std::vector<std::string> RunCases(TCVNSessionManager& session, const std::u16string& prefix,
                                  TCVNTransferStoreOpener opener) {
  TCVNDatabaseManager* database = session.OpenDatabase(u"Front", ltShared);
  TContext context{*database, prefix, std::move(opener)};
  std::vector<std::string> answers;
  for (const TDataSetCase& item : DataSetCases()) {
    std::string answer;
    // An exception becomes the case's answer and does not end the run, so later cases still
    // execute and the lists keep the same length.
    try {
      answer = item.run(context);
    } catch (const ECVNError& error) {
      answer = "failed " + std::to_string(error.ErrorCode()) + " " + Text(error.Message());
    } catch (const std::exception& error) {
      answer = std::string("failed ") + error.what();
    }
    answers.push_back(std::string(item.name) + ": " + answer);
  }
  // The data sets live inside the cases and have freed their cursors by now, which must come
  // before the database is closed.
  session.CloseDatabase(database);
  return answers;
}

TEST(DataSetCasesThreads, LocalAndRemoteCursorsAnswerAlike) {
  TLoopbackServer server;
  std::vector<std::string> local;
  {
    // The local side is a session of the server's own engine. The block ends it before the client
    // logs in, and only its answers are kept.
    std::unique_ptr<TCVNMixedSessionManager> session = OpenAdministrator(server.server);
    TCVNLocalSessionManager& owner = *session;
    // The opener refers to the session by reference, which is enough because the session outlives
    // the run.
    local = RunCases(*session, u"L", [&owner](std::u16string_view store) -> TCVNStoreFileAccess& {
      return owner.OpenTransferStore(store);
    });
  }
  // Declared before the client, so it is destroyed after it; the client's session uses the manager
  // that it provides.
  TClientCache cache;
  TRemoteClient client(server.Port());
  client.Login();
  client.session.SetCachedUpdatesManager(cache.Manager());
  const std::vector<std::string> remote = RunCases(client.session, u"R", nullptr);
  client.session.Logout();
  // Checked as an assertion, since the pinned answers below are looked up in this list.
  ASSERT_EQ(local.size(), DataSetCases().size());
  // The comparison that carries the test: the expectations that follow read the local list only
  // and hold for the remote one through this equality.
  EXPECT_EQ(local, remote);
  // Finds a case by name. rfind with position 0 matches only at the start of the line, and the
  // name plus two characters for ": " are cut off. A name that does not occur gives "missing".
  const auto answer = [&](const std::string& name) {
    for (const std::string& item : local)
      if (item.rfind(name + ": ", 0) == 0) return item.substr(name.size() + 2);
    return std::string("missing");
  };
  // Empty, one row, many: the fetch primitive after First and Last, and the
  // data set's BOF and EOF.
  EXPECT_EQ(
      answer("fetch states"),
      "Empty: open BE at none; first: current error B E, next EOF B E, next EOF B E; last: prior BOF B E, "
      "prior BOF B E; walk  ends BE then BE at none, last BE at none, prior BE at none, count 0 recno -1 | "
      "One: open B- at 1; first: current BOF B, next OK 1, next EOF E; last: prior OK 1, prior BOF B; walk 1 "
      "ends -E then -E at 1, last -E at 1, prior B- at 1, count 1 recno -1 | Stays: open B- at 1; first: "
      "current BOF B, next OK 1, next OK 2; last: prior OK 14, prior OK 13; walk "
      "1,2,3,4,5,6,7,8,9,10,11,12,13,14 ends -E then -E at 14, last -E at 14, prior -- at 13, count 14 recno "
      "-1 | ");
  EXPECT_EQ(
      answer("query result"),
      "rows 1,2,3,4; past the end and back at 3; before the start and on at 2; backward 4,3,2,1, bookmark "
      "size 5 read-only 0");
  EXPECT_EQ(answer("walk backward"), "14,13,12,11,10,9,8,7,6,5,4,3,2,1, then 2 read size 4");
  EXPECT_EQ(
      answer("record numbers"),
      "third row 3 recno -1; text field A sequence field must have an Integer field type; sequenced 1 recno "
      "3, set 9 asked 1 at 9, again asked 1");
  // The primary key's bookmark: null flag and the integer; by the name
  // index: the UTF-16 text and its terminator in 42 bytes, then the row ID.
  EXPECT_EQ(answer("bookmarks"),
            "size 5 seven 0007000000; compare 0 1 -1 -1 1 0; back at 7 valid; by guest size 47 guest 3 "
            "00470075006500730074 row ID 03000000; twins 2 -1 1 -1 second twin 14");
  EXPECT_EQ(
      answer("field types"),
      "K:3/0 C:23/5 V:20/10 G:20/38 B:5/0 S:2/0 L:21/0 F:6/0 D:8/2 DA:9/0 TI:10/0 TS:11/0 BL:15/0 CL:24/0 "
      "YM:3/0 HS:21/0 VB:13/4 BY:12/4 A:14/0r | ym 3 hs 11 k 0 none 0 | collation v 'UNI' k '' | row 1 Suite "
      "TRUE 1099511627776 2.5 12.35 long text  2 S null; read-only Field 'A' cannot be modified");
  // In the log, "[bp[bcac]" is a post that failed: its after-event did not run, and the cancel
  // followed. It occurs twice, once for the duplicate key and once for the aborted error.
  EXPECT_EQ(
      answer("edit, post, cancel and delete"),
      "browse write Dataset not in edit or insert mode; inserted at 20 nights 9; insert cancelled at 20; "
      "edit cancelled Guest 5, posted Five; deleted, at 7; duplicate 1004, aborted; next posted, at 9; "
      "1:Guest 1;2:Guest 2;3:Guest 3;4:Guest 4;5:Five;7:Guest 7;8:Eight;9:Guest 9;10:Guest 10;11:Guest "
      "11;12:Guest 12;13:Twin;14:Twin;20:New; "
      "[biai][bpap][biai][bcac][beae][bcac][beae][bpap][bdad][biai][bp[bcac][biai][bp[bcac][beae][bpap]");
  EXPECT_EQ(answer("copy on append"), "copied Guest 9 0, cancelled at 9");
  EXPECT_EQ(
      answer("filters"),
      "text only 1,2,3,4,5,7,8,9,10,11,12,13,14,20; filtered 11,12,13,14,20 count 5; changed 2,5,8,11; off "
      "1,2,3,4,5,7,8,9,10,11,12,13,14,20 again at 1; find first 1 at 2, next 1 at 5, last 1 at 11, filtered "
      "0 count 14; "
      "handler 4,8,12,20, none 1,2,3,4,5,7,8,9,10,11,12,13,14,20; bad 1001 then "
      "1,2,3,4,5,7,8,9,10,11,12,13,14,20");
  EXPECT_EQ(
      answer("locate and lookup"),
      "exact found 11; case found 12; partial found 13; partial integer found 2; two keys found 10; missing "
      "not found 10; no fields No fields specified for locate; unknown 401; lookup Guest 3/0 at 10, none 1 "
      "null at 10, next 11");
  EXPECT_EQ(answer("record locks"), "locked 1, next 0, unlocked 0, all unlocked 0");
  // The double semicolon after "20:New" is the end of the row list followed by the separator the
  // case adds.
  EXPECT_EQ(
      answer("cached updates"),
      "caching 1 same cache 1 count 14, modified 1; cancelled 0 1:Guest 1;2:Guest 2;3:Guest 3;4:Guest "
      "4;5:Five;7:Guest 7;8:Eight;9:Guest 9;10:Guest 10;11:Guest 11;12:Guest 12;13:Twin;14:Twin;20:New;; "
      "applied 0 1:Guest 1;2:Guest 2;3:Guest 3;4:Guest 4;5:Five;7:Guest 7;8:Eight;9:Guest 9;10:Guest "
      "10;11:Eleven;13:Twin;14:Twin;20:New;30:Cached;");
  EXPECT_EQ(answer("cached updates under a record filter"),
            "filtered 1,2,3,4; applied 1,2,3,4 filtered 1, nights of 3 7");
  EXPECT_EQ(answer("stream saved and loaded"), "loaded 14 at 1 same 1");
  EXPECT_EQ(answer("import and export"), "imported 14 at 1 same 1; outside the store 1306 count 14");
}

TEST(DataSetRemoteThreads, AWalkFetchesRowsInBatchesOfTheReadSize) {
  TLoopbackServer server;
  TRemoteClient client(server.Port());
  client.Login();
  // The data set must be gone before this database is closed, which is why it has a block of its
  // own below.
  TCVNDatabaseManager* database = client.session.OpenDatabase(u"Front", ltShared);
  for (int32_t number = 1; number <= 25; ++number)
    Execute(*database, u"INSERT INTO Rooms VALUES (" + IntToStr16(number) + u", 1)");
  {
    TTableDataSet dataSet(*database, u"Rooms");
    // Set before opening so that the cursor starts with it; RowsToRead below confirms that the
    // value arrived.
    dataSet.SetRemoteReadSize(10);
    dataSet.Open();
    // The cast to a reference throws if the cursor is not a remote one, so the request count
    // cannot be read from the wrong kind.
    auto& cursor = dynamic_cast<TCVNRemoteCursor&>(*dataSet.Handle());
    EXPECT_EQ(cursor.RowsToRead(), 10);
    // Taken after opening, so that only the walk is counted. Twenty-five rows at ten a batch make
    // three batches, and one more request for First gives the limit of 4.
    const int32_t before = cursor.RequestCount();
    EXPECT_EQ(IDs(dataSet), "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25");
    // First, then a batch after every ten rows:
    // never a request a row.
    EXPECT_LE(cursor.RequestCount() - before, 4);
  }
  client.session.CloseDatabase(database);
  client.session.Logout();
}

// ---- Field types ----------------------------------------------------------------------------

TEST(DataSetFieldTypes, ColumnsMapToFieldTypesByTheCursorsCharacterSet) {
  // The expected field type is listed for each character set, as text columns become narrow or
  // wide fields; the size is expected from the narrow call.
  struct TCase {
    int32_t dataType, subType, length;
    bool identity;
    TCVNFieldType ansi, unicode;
    int32_t size;
  };
  const TCase cases[] = {
      {CVN_TYPE_CHAR, CVN_SUBTYPE_NONE, 10, false, ftString, ftWideString, 10},
      {CVN_TYPE_CHAR, CVN_SUBTYPE_FIXED, 4, false, ftFixedChar, ftFixedWideChar, 4},
      {CVN_TYPE_CHAR, CVN_SUBTYPE_GUID, 38, false, ftGuid, ftWideString, 38},
      {CVN_TYPE_BYTE, CVN_SUBTYPE_NONE, 8, false, ftVarBytes, ftVarBytes, 8},
      {CVN_TYPE_BYTE, CVN_SUBTYPE_FIXED, 8, false, ftBytes, ftBytes, 8},
      {CVN_TYPE_BLOB, CVN_SUBTYPE_NONE, 0, false, ftBlob, ftBlob, 0},
      {CVN_TYPE_BLOB, CVN_SUBTYPE_CLOB, 0, false, ftMemo, ftWideMemo, 0},
      {CVN_TYPE_INTEGER, CVN_SUBTYPE_NONE, 0, true, ftAutoInc, ftAutoInc, 0},
      {CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_YEAR, 0, false, ftInteger, ftInteger, 0},
      {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_HOUR_TO_SECOND, 0, false, ftLargeint, ftLargeint, 0},
      {15, 0, 0, false, ftUnknown, ftUnknown, 0},
  };
  for (const TCase& item : cases) {
    TCVNColumn column(nullptr, nullptr);
    column.SetDataType(item.dataType);
    // Zero in the table means the attribute is left as the column has it, so the setters are
    // called only for values a case really specifies.
    if (item.subType != 0) column.SetSubType(item.subType);
    if (item.length != 0) column.SetLength(item.length);
    if (item.identity) column.SetIdentity(true);
    // Starts at -1, which no case expects, so the check fails if the function does not write the
    // size.
    int32_t size = -1;
    EXPECT_EQ(FieldTypeForColumn(column, csAnsi, size), item.ansi) << item.dataType << "/" << item.subType;
    EXPECT_EQ(size, item.size);
    EXPECT_EQ(FieldTypeForColumn(column, csUnicode, size), item.unicode)
        << item.dataType << "/" << item.subType;
    // A character set that is neither of the two gives an unknown field type, whatever the column
    // is.
    EXPECT_EQ(FieldTypeForColumn(column, 7, size), ftUnknown);
  }
}

// ---- Update objects and provider support ------------------------------------------------------

class TRecordingUpdateObject : public TCVNDataSetUpdateObject {
 public:
  // Only remembers which data set it is linked to, so the test can watch how data sets set and
  // clear that link.
  TCVNDataSet* DataSet() const override { return FDataSet; }
  void SetDataSet(TCVNDataSet* value) override { FDataSet = value; }
  void Apply(TCVNUpdateKind) override {}

 private:
  TCVNDataSet* FDataSet = nullptr;
};

TEST(DataSetLinks, AnUpdateObjectServesOneDataSetAtATime) {
  // Declared outside the block so that it outlives both data sets and can be asked for its link
  // after they are gone.
  TRecordingUpdateObject update;
  {
    TCVNDataSet first;
    TCVNDataSet second;
    first.SetUpdateObject(&update);
    EXPECT_EQ(update.DataSet(), &first);
    // Taking the object over has to clear the link on both ends: the object now names the second
    // data set, and the first one no longer has an update object.
    second.SetUpdateObject(&update);
    EXPECT_EQ(update.DataSet(), &second);
    EXPECT_EQ(first.UpdateObject(), nullptr);
    EXPECT_EQ(second.UpdateObject(), &update);
  }
  // A data set that goes lets go of its update object.
  EXPECT_EQ(update.DataSet(), nullptr);
}

TEST(DataSetLinks, WithoutACursorTheDataSetStaysClosed) {
  // The plain base class supplies no cursor, so opening fails and the data set must remain in a
  // consistent closed state.
  TCVNDataSet dataSet;
  dataSet.SetRemoteReadSize(25);
  EXPECT_EQ(ErrorOf([&] { dataSet.Open(); }), "Error creating table handle");
  EXPECT_FALSE(dataSet.Active());
  EXPECT_EQ(dataSet.Handle(), nullptr);
  // The read size is a property of the data set and is kept although there is no cursor to give it
  // to.
  EXPECT_EQ(dataSet.RemoteReadSize(), 25);
  EXPECT_EQ(ErrorOf([&] { dataSet.First(); }), "Cannot perform this operation on a closed dataset");
  EXPECT_EQ(ErrorOf([&] { dataSet.BeginCachedUpdates(); }),
            "Cannot perform this operation on a closed dataset");
  // Comparing and checking bookmarks answers on a closed data set too, without the error that
  // First raises.
  EXPECT_EQ(dataSet.CompareBookmarks({}, {}), 0);
  EXPECT_FALSE(dataSet.BookmarkValid({1, 2}));
}

TEST(DataSetLinks, ProviderSupportAppliesThroughTheEventAndKeepsEngineCodes) {
  TCVNDataSet dataSet;
  EXPECT_TRUE(dataSet.PSIsSQLSupported());
  // With no update event there is nobody to apply the change, so the answer is false.
  EXPECT_FALSE(dataSet.PSUpdateRecord(TCVNUpdateKind::ukInsert));
  std::vector<TCVNUpdateKind> kinds;
  // The event marks a change as applied except for a delete, where the action keeps the value it
  // came in with.
  dataSet.SetOnUpdateRecord([&](TCVNDataSet&, TCVNUpdateKind kind, TCVNUpdateAction& action) {
    kinds.push_back(kind);
    if (kind != TCVNUpdateKind::ukDelete) action = TCVNUpdateAction::uaApplied;
  });
  EXPECT_TRUE(dataSet.PSUpdateRecord(TCVNUpdateKind::ukModify));
  EXPECT_FALSE(dataSet.PSUpdateRecord(TCVNUpdateKind::ukDelete));
  // The refused delete reached the event as well; false came from the action, not from skipping
  // the call.
  EXPECT_EQ(kinds.size(), 2u);
  // An engine exception keeps its own code, and with no earlier error the previous code is 0.
  const ECVNUpdateError first =
      dataSet.PSGetUpdateException(std::make_exception_ptr(ECVNException(1004, u"Duplicate key")), nullptr);
  EXPECT_EQ(first.ErrorCode(), 1004);
  EXPECT_EQ(first.PreviousError(), 0);
  EXPECT_TRUE(first.Context().empty());
  // A standard exception has no engine code, so it gets 0 and its text becomes the message. The
  // error passed as previous contributes its code, 1004.
  const ECVNUpdateError second =
      dataSet.PSGetUpdateException(std::make_exception_ptr(std::runtime_error("disk full")), &first);
  EXPECT_EQ(second.ErrorCode(), 0);
  EXPECT_EQ(second.PreviousError(), 1004);
  EXPECT_EQ(Text(second.Message()), "disk full");
  // Called on a data set that was not opened, where it must pass without an exception.
  dataSet.PSReset();
}

// ---- The stream wrapper ------------------------------------------------------------------------

TEST(StreamWrapper, ReadsWritesAndSeeksOneStreamPosition) {
  // The wrapper works on the caller's stream, so its contents can be checked through the stream
  // itself further down.
  std::stringstream stream;
  TCVNStreamWrapper wrapper(stream);
  EXPECT_EQ(wrapper.Write("abcdef", 6), 6);
  EXPECT_EQ(wrapper.Position(), 6);
  EXPECT_EQ(wrapper.Size(), 6);
  // Writing had left the position at 6. Reading must start from the place set here, so reads and
  // writes share one position.
  EXPECT_EQ(wrapper.Seek(2, orBeginning), 2);
  char read[3] = {};
  EXPECT_EQ(wrapper.Read(read, 2), 2);
  EXPECT_EQ(std::string(read, 2), "cd");
  // An offset from the end is added to the size: 6 - 1 = 5.
  EXPECT_EQ(wrapper.Seek(-1, orEnd), 5);
  // An origin that is none of the known ones gives 0.
  EXPECT_EQ(wrapper.Seek(0, static_cast<TCVNStreamOrigin>(7)), 0);
  wrapper.SetPosition(1);
  std::vector<uint8_t> bytes = {'x', 'Y', 'Z'};
  // Offset 1 and count 2 take "YZ" out of the buffer, and at position 1 they overwrite "bc"
  // without changing the length.
  EXPECT_EQ(wrapper.Write(bytes, 1, 2), 2);
  EXPECT_EQ(stream.str(), "aYZdef");
  wrapper.SetPosition(4);
  // Only "ef" remains from position 4, so a request for three bytes returns 2, and the next one
  // returns 0 at the end.
  EXPECT_EQ(wrapper.Read(bytes, 0, 3), 2);
  EXPECT_EQ(bytes[0], 'e');
  EXPECT_EQ(wrapper.Read(bytes, 0, 3), 0);
  // Growing from 6 to 8 has to work right after reads that ran into the end of the stream.
  wrapper.SetSize(8);
  EXPECT_EQ(wrapper.Size(), 8);
  // Offset 2 plus count 3 would reach index 5 in a buffer of three bytes, so the call must throw
  // before touching memory outside it.
  EXPECT_THROW(wrapper.Read(bytes, 2, 3), std::out_of_range);
}

}  // namespace
}  // namespace cvn::test
