/*
 * Runs the statements of an input against a fresh copy of a small database and checks that its
 * tables are still sound. The first call builds a template database in a temporary folder; an
 * input then copies it to a work folder, opens a session there, runs its statements in order and
 * counts those that ran and those refused. An open transaction is rolled back, and the tables are
 * verified both before and after the database is closed and reopened. A refused statement is a
 * normal result, while a failed verification ends the process.
 */
#include "tests/engine/local/database/support_fuzzsql.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/catalog/tables/cvntables.h"
#include "engine/exec/context/cvnevaluatorcontext.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/statements/cvnstatementmgr.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& text) {
  std::fprintf(stderr, "SQL fuzz rule broken: %s\n", text.c_str());
  std::fflush(stderr);
  std::abort();
}

// A database session whose long work stops at a deadline.
class TFuzzSession : public TTestDatabaseSession {
 public:
  using TTestDatabaseSession::TTestDatabaseSession;
  // At its largest value the deadline never passes, which leaves the set-up and the verifying
  // unlimited; SqlFuzzInput sets a nearer one for each statement.
  std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();
  void SetProgress(int32_t /*percentDone*/, bool& continueWork) override {
    // The stop is cooperative: work ends early only where the engine reports progress and heeds
    // continueWork.
    continueWork = std::chrono::steady_clock::now() < Deadline;
  }
};

// The hotel database every input starts from.
constexpr std::u16string_view kSchema[] = {
    u"CREATE TABLE Rooms (Number INTEGER NOT NULL PRIMARY KEY, Wing CHAR(2), Beds INTEGER CHECK Beds > 0, "
    u"Rate DECIMAL(8,2), Notes CLOB)",
    u"CREATE INDEX ByWing ON Rooms (Wing, Beds DESC)",
    u"CREATE TABLE Guests (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(30) NOT NULL, Country CHAR(2), "
    u"Born DATE, Photo BLOB)",
    u"CREATE INDEX ByName ON Guests (Name)",
    u"CREATE TABLE Stays (ID INTEGER NOT NULL PRIMARY KEY, Guest INTEGER NOT NULL, Room INTEGER NOT NULL, "
    u"Arrival DATE, Nights INTEGER, Paid BOOLEAN, FOREIGN KEY (Guest) REFERENCES Guests (ID))",
    u"CREATE INDEX ByRoom ON Stays (Room, Arrival)",
};

// The rows come from arithmetic alone, so every process builds the same template. Guests precede
// Stays because each stay refers to a guest by foreign key.
std::vector<std::u16string> SampleRows() {
  static constexpr const char* kWings[] = {"N", "S", "E", "W"};
  static constexpr const char* kNames[] = {"Ames",  "Bauer", "Chen",   "Dubois",
                                           "Evans", "Farah", "Garcia", "Horvat"};
  static constexpr const char* kCountries[] = {"GB", "DE", "CN", "FR", "US", "KE"};
  std::vector<std::string> rows;
  for (int32_t room = 1; room <= 24; ++room) {
    // Every third room has a note, from 120 characters for room 3 to 960 for room 24. Beds stays
    // within 1 to 4, as the column's CHECK demands.
    const std::string notes =
        room % 3 == 0 ? "'" + std::string(static_cast<size_t>(room * 40), 'n') + "'" : std::string("NULL");
    rows.push_back("INSERT INTO Rooms (Number, Wing, Beds, Rate, Notes) VALUES (" +
                   std::to_string(100 + room) + ", '" + kWings[room % 4] + "', " +
                   std::to_string(1 + room % 4) + ", " + std::to_string(60 + room * 5) + ".50, " + notes +
                   ")");
  }
  for (int32_t guest = 1; guest <= 30; ++guest) {
    // Each A is one hex digit, so their number must be even: guest 4 has 80 digits, or 40 bytes,
    // and guest 28 has 560, or 280 bytes.
    const std::string photo =
        guest % 4 == 0 ? "X'" + std::string(static_cast<size_t>(guest * 20), 'A') + "'" : std::string("NULL");
    // The fixed digits keep each date valid: years run from 1951 to 1980, months from 01 to 09 and
    // days from 10 to 19. Guest 30 is born on 1980-04-10.
    rows.push_back("INSERT INTO Guests (ID, Name, Country, Born, Photo) VALUES (" + std::to_string(guest) +
                   ", '" + kNames[guest % 8] + " " + std::to_string(guest) + "', '" + kCountries[guest % 6] +
                   "', DATE '19" + std::to_string(50 + guest) + "-0" + std::to_string(1 + guest % 9) + "-1" +
                   std::to_string(guest % 10) + "', " + photo + ")");
  }
  // The remainders keep the references in range, guests 1 to 30 and rooms 101 to 124. Stay 60 is
  // guest 1 in room 113 from 2026-10-16 for 5 nights, paid.
  for (int32_t stay = 1; stay <= 60; ++stay)
    rows.push_back("INSERT INTO Stays (ID, Guest, Room, Arrival, Nights, Paid) VALUES (" +
                   std::to_string(stay) + ", " + std::to_string(1 + stay % 30) + ", " +
                   std::to_string(101 + stay % 24) + ", DATE '2026-" + std::to_string(10 + stay % 3) + "-" +
                   std::to_string(10 + stay % 18) + "', " + std::to_string(1 + stay % 7) + ", " +
                   (stay % 2 == 0 ? "TRUE" : "FALSE") + ")");
  std::vector<std::u16string> texts;
  for (const std::string& row : rows) texts.push_back(Utf8ToUtf16(row));
  return texts;
}

// The SQL compiler every configuration of the process shares.
struct TCompiler {
  TCVNRoutineParser Parser;
  TCVNSQLValidater Validater;
  TCVNSQLTextBuilder Builder;
};

// A session over the database at folder/Hotel with its evaluator, open.
class TFuzzDatabase {
 public:
  TFuzzDatabase(TCompiler& compiler, const fs::path& folder, const fs::path& temporary)
      : Session(Utf8ToUtf16(folder.string()), Utf8ToUtf16(temporary.string())) {
    Session.Config.SetParser(&compiler.Parser);
    Session.Config.SetValidater(&compiler.Validater);
    Session.Config.SetBuilder(&compiler.Builder);
    Session.StatementCache = 4;
    FDatabase = &Session.AddDatabase(u"Hotel", u"Hotel");
    Open();
  }
  // Left to member order, FEvaluator, FContext and FServices would be destroyed before Manager, as
  // they are declared after it. The reset destroys the manager while they still exist, as Close
  // does; after Close it does nothing.
  ~TFuzzDatabase() {
    // The evaluator goes before the manager whose statements it ran.
    Manager.reset();
  }

  void Open() {
    Manager = Session.Manager(*FDatabase);
    Manager->Open(ltShared);
    FServices.Database = Manager.get();
    FContext.SetDatabaseManagers(Manager.get());
    FEvaluator = std::make_unique<TCVNLocalExprEvaluator>(csUnicode, FServices, FContext);
    Session.StatementEvaluator = FEvaluator.get();
    Session.UseRealEvaluator = true;
  }
  // The session only borrows the evaluator, so its pointer is cleared before the evaluator is
  // freed. Manager is null afterwards until Open makes a new one.
  void Close() {
    Manager->Close(false);
    Manager.reset();
    Session.StatementEvaluator = nullptr;
    FEvaluator.reset();
  }

  // Prepares and runs one statement, reading a result to its end; an engine
  // error is answered, anything else goes on.
  bool Run(std::u16string_view text, std::string* error) {
    // Non-null only while the handler would have to free it. It stays null if PrepareStatement
    // raises, and it is cleared before the normal free so that an error raised there does not lead
    // to a second one.
    TCVNStatementManager* statement = nullptr;
    try {
      statement = Manager->PrepareStatement(text);
      ReadAndFree(statement->Execute());
      TCVNStatementManager* done = statement;
      statement = nullptr;
      Manager->FreeStatementManager(done);
      return true;
    } catch (const ECVNException& caught) {
      if (error != nullptr) *error = Utf16ToUtf8(caught.ErrorMsg());
      if (statement != nullptr) Manager->FreeStatementManager(statement);
      return false;
    }
  }

  // Every base table of the database verifies clean.
  void VerifyAll(const char* when) {
    auto& lists = dynamic_cast<TCVNSchemaCollections&>(*Manager->Catalog().DefaultSchema());
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < lists.Tables().Count(); ++i) names.push_back(lists.Tables().Objects(i)->Name());
    for (const std::u16string& name : names) {
      bool damaged = true;
      try {
        damaged = Manager->VerifyTable(name, false, false);
      } catch (const ECVNException& caught) {
        Fail(std::string("verifying ") + Utf16ToUtf8(name) + " " + when +
             " raised: " + Utf16ToUtf8(caught.ErrorMsg()));
      }
      if (damaged) {
        std::string log;
        for (const TLoggedEvent& event : Session.Errors) log += "\n  " + event.Text;
        for (const std::u16string& message : Session.Messages) log += "\n  " + Utf16ToUtf8(message);
        Fail("the table " + Utf16ToUtf8(name) + " does not verify " + when + log);
      }
    }
  }

  TFuzzSession Session;
  std::unique_ptr<TCVNLocalDatabaseManager> Manager;

 private:
  // Reads every row of a result as a client does, and frees the cursor.
  void ReadAndFree(TCVNCursor* cursor) {
    if (cursor == nullptr) return;
    // The order of these two matters: destructors run in reverse, so the manager forgets the
    // cursor before owned deletes it, also when reading raises. Both are done before Run's handler
    // frees the statement.
    std::unique_ptr<TCVNCursor> owned(cursor);
    struct TForget {
      TCVNLocalDatabaseManager& Database;
      TCVNCursor* Cursor;
      ~TForget() { Database.Cursors().RemoveObject(Cursor, false); }
    } forget{*Manager, cursor};
    auto& local = dynamic_cast<TCVNLocalCursor&>(*cursor);
    std::unique_ptr<TCVNCursorRow> row = local.CreateRow(true);
    int32_t rows = 0;
    // The cap bounds large joins: three copies of Stays joined without a condition yield 60 * 60 *
    // 60 = 216000 rows, of which 10000 are read.
    for (local.First(); !local.IsEOF() && rows < 10000; local.Next(), ++rows) {
      local.GetCurrentRow(*row, false);
      // Values are looked up by the source column's position, not by i. The text is dropped;
      // asking for it makes the value be read.
      for (int32_t i = 0; i < local.CursorColumns().Count(); ++i)
        (void)row->Values()
            .Value(local.CursorColumns().GetCursorColumn(i).SourceColumn()->Position())
            .AsString();
    }
  }

  TCVNDatabaseContainer* FDatabase = nullptr;
  TSqlServices FServices;
  TCVNEvaluatorContext FContext;
  std::unique_ptr<TCVNLocalExprEvaluator> FEvaluator;
};

// The process's folders and the template database, made on first use.
struct TFuzzWorld {
  TCompiler Compiler;
  TTempFolder Root;
  fs::path Template;
  fs::path Work;
  fs::path Temporary;

  TFuzzWorld() {
    Template = Root.NativePath("template");
    Work = Root.NativePath("work");
    Temporary = Root.NativePath("tmp");
    fs::create_directories(Template);
    fs::create_directories(Temporary);
    TFuzzDatabase database(Compiler, Template, Temporary);
    std::string error;
    for (std::u16string_view text : kSchema)
      if (!database.Run(text, &error))
        Fail("the schema statement " + Utf16ToUtf8(text) + " failed: " + error);
    if (!database.Run(u"START TRANSACTION", &error)) Fail(error);
    for (const std::u16string& text : SampleRows())
      if (!database.Run(text, &error)) Fail("the row " + Utf16ToUtf8(text) + " failed: " + error);
    if (!database.Run(u"COMMIT", &error)) Fail(error);
    // Checked here so that a later failure points to an input's statements and not to the
    // template. The database is then closed before its files are copied.
    database.VerifyAll("after the set-up");
    database.Close();
  }
};

TFuzzWorld& World() {
  static TFuzzWorld world;
  return world;
}

}  // namespace

std::vector<std::u16string> SplitFuzzStatements(const uint8_t* data, size_t size) {
  const std::u16string text =
      Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));  // NOLINT: bytes as text
  std::vector<std::u16string> statements;
  size_t start = 0;
  // Blank pieces are dropped and do not count towards the limit. With "A;;B", start moves from 0
  // to 3 to 6, past the length of 4, which ends the loop. Separators match from the left, so
  // "A;;;B" gives "A" and ";B".
  while (start <= text.size() && static_cast<int32_t>(statements.size()) < kMaxFuzzStatements) {
    size_t end = text.find(u";;", start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string statement = text.substr(start, end - start);
    if (statement.find_first_not_of(u" \t\r\n") != std::u16string::npos)
      statements.push_back(std::move(statement));
    start = end + 2;
  }
  return statements;
}

TSqlFuzzResult SqlFuzzInput(const uint8_t* data, size_t size) {
  TFuzzWorld& world = World();
  TSqlFuzzResult result;
  const std::vector<std::u16string> statements = SplitFuzzStatements(data, size);
  std::error_code ignored;
  // Clears what an earlier input may have left; on the first input the folder does not exist yet,
  // which is no error.
  fs::remove_all(world.Work, ignored);
  fs::create_directories(world.Work);
  fs::copy(world.Template, world.Work, fs::copy_options::recursive);
  {
    // The enclosing block destroys the database before the work folder is removed, so no session
    // still uses the files.
    TFuzzDatabase database(world.Compiler, world.Work, world.Temporary);
    for (const std::u16string& text : statements) {
      // Set anew for each statement, so a slow one does not use up the time of the next.
      database.Session.Deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(kFuzzWorkMilliseconds);
      std::string error;
      if (database.Run(text, &error)) {
        ++result.Ran;
      } else {
        ++result.Refused;
        result.Errors.push_back(std::move(error));
      }
    }
    // Rollback and verifying must not be cut short, so the limit is lifted first.
    database.Session.Deadline = std::chrono::steady_clock::time_point::max();
    // What a client leaves open when it goes is given up.
    if (database.Manager->InTransaction()) database.Manager->Rollback();
    database.VerifyAll("after the statements");
    database.Close();
    // A new manager opens the stored database, which can show damage that the first one's state in
    // memory would hide.
    database.Open();
    database.VerifyAll("after reopening");
    database.Close();
  }
  fs::remove_all(world.Work, ignored);
  return result;
}

}  // namespace cvn::test
