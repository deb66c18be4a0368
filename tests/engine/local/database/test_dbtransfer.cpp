// IMPORT TABLE and EXPORT TABLE over a real database: statement text run
// through the executor's handlers and the local adaptor, the files in a real
// local store.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/catalog/config/cvnstores.h"
#include "engine/exec/ddl/cvnddlexecutor.h"
#include "engine/exec/eval/cvnevaluator.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/database/cvnlocalddl.h"
#include "engine/local/stores/cvnstorefolder.h"
#include "engine/local/stores/cvnstoremgr.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {

namespace {

namespace fs = std::filesystem;

class TStoreHostDouble : public TCVNStoreHost {
 public:
  TCVNEngineManagerSettings FSettings{nullptr};
  const TCVNEngineManagerSettings& Settings() const override { return FSettings; }
  TCVNLockManager* ConfigLockManager() override { return nullptr; }
  std::vector<std::u16string> ProtectedFolders(const TCVNStore&) const override { return {}; }
};

// A session with one local store, "Exports", whose files the transfers use.
class TTransferSession : public TTestDatabaseSession {
 public:
  TTransferSession(std::u16string configPath, std::u16string temporaryFolder, std::u16string storePath)
      : TTestDatabaseSession(std::move(configPath), std::move(temporaryFolder)) {
    Exports.SetName(u"Exports");
    Exports.SetStoreType(CVN_STORE_LOCAL);
    Exports.SetPath(storePath);
  }
  TStoreHostDouble Host;
  TCVNStore Exports{nullptr};
  std::unique_ptr<TCVNLocalStoreManager> Store;

  TCVNStoreFileAccess& OpenTransferStore(std::u16string_view storeName) override {
    if (!SameTextIgnoreCase(storeName, Exports.Name()))
      throw ECVNException(TCVNErrorTemplate::NotExists, {u"store", storeName});
    if (!Store) Store = std::make_unique<TCVNLocalStoreManager>(Exports, Host);
    Store->Open(ltNone);
    return *Store;
  }
};

// The session side of a database without a session of its own, with the
// local stores' name check.
class TSessionSide : public TCVNLocalDDLSession {
 public:
  using TCVNLocalDDLSession::TCVNLocalDDLSession;
  void CheckStoreFileName(std::u16string_view storeName, std::u16string_view fileName) override {
    cvn::CheckStoreFileName(storeName, fileName);
  }
};

struct TTransferFixture {
  TCVNRoutineParser Parser;
  TCVNSQLValidater Validater;
  TCVNSQLTextBuilder Builder;
  TTempFolder Root;
  std::unique_ptr<TTransferSession> Session;
  std::unique_ptr<TCVNLocalDatabaseManager> Manager;

  TTransferFixture() {
    fs::create_directories(Root.NativePath("tmp"));
    fs::create_directories(Root.NativePath("exports"));
    Session = std::make_unique<TTransferSession>(Root.Path("config"), Root.Path("tmp"), Root.Path("exports"));
    Session->Config.SetParser(&Parser);
    Session->Config.SetValidater(&Validater);
    Session->Config.SetBuilder(&Builder);
    TCVNDatabaseContainer& database = Session->AddDatabase(u"Hotel", u"Hotel");
    Manager = Session->Manager(database);
    Manager->Open(ltShared);
  }
  // Runs the statement; answers the error code it raised (0 for none).
  int32_t Run(std::u16string_view sql) {
    TSessionSide session(*Session);
    return RunDDL(*Manager, session, sql, LastMessage);
  }
  std::string StoreFile(const std::string& name) const { return Root.NativePath("exports") + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(StoreFile(name), std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(StoreFile(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int32_t RowCount(std::u16string_view table) {
    TCVNDatabaseTableManager& manager = Manager->OpenVirtualTable({}, table, false);
    const int32_t count = static_cast<int32_t>(ReadInts(manager, 1).size());
    Manager->CloseTableManager(manager);
    return count;
  }
  std::u16string LastMessage;
};

constexpr std::string_view kGuests =
    "\"ID\",\"Name\",\"Arrived\",\"Paid\"\r\n"
    "1,\"Ann \"\"Nan\"\" Lee\",2024-03-01,TRUE\r\n"
    "2,\"Bo, Jr\",,FALSE\r\n"
    "3,\"\",1999-12-31,\r\n";

TEST(DBTransfer, DelimitedFileRoundTrip) {
  TTransferFixture f;
  ASSERT_EQ(f.Run(u"CREATE TABLE Guests (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(30), Arrived DATE, "
                  u"Paid BOOLEAN)"),
            0)
      << Utf16ToUtf8(f.LastMessage);
  ASSERT_EQ(f.Run(u"CREATE TABLE Copy (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(30), Arrived DATE, "
                  u"Paid BOOLEAN)"),
            0);
  f.Write("guests.csv", std::string(kGuests));
  ASSERT_EQ(f.Run(u"IMPORT TABLE Guests FROM \"guests.csv\" IN STORE Exports ENCODING ANSI USE HEADERS"), 0)
      << Utf16ToUtf8(f.LastMessage);
  EXPECT_EQ(f.RowCount(u"Guests"), 3);

  // What the file held comes back out exactly, in the key's order.
  ASSERT_EQ(f.Run(u"EXPORT TABLE Guests TO \"out.csv\" IN STORE Exports ENCODING ANSI INCLUDE HEADERS"), 0)
      << Utf16ToUtf8(f.LastMessage);
  EXPECT_EQ(f.Read("out.csv"), kGuests);

  // And the exported file imports again into a table of the same shape.
  ASSERT_EQ(f.Run(u"IMPORT TABLE Copy FROM \"out.csv\" IN STORE Exports ENCODING ANSI USE HEADERS"), 0)
      << Utf16ToUtf8(f.LastMessage);
  ASSERT_EQ(f.Run(u"EXPORT TABLE Copy TO \"copy.csv\" IN STORE Exports ENCODING ANSI INCLUDE HEADERS"), 0);
  EXPECT_EQ(f.Read("copy.csv"), kGuests);

  // Columns, delimiter, quote and row limit as the statement gives them.
  ASSERT_EQ(f.Run(u"EXPORT TABLE Guests TO \"names.txt\" IN STORE Exports (Name, ID) ENCODING ANSI DELIMITER "
                  u"CHAR '|' QUOTE CHAR '' MAX ROWS 1"),
            0)
      << Utf16ToUtf8(f.LastMessage);
  EXPECT_EQ(f.Read("names.txt"), "Ann \"Nan\" Lee|1\r\n");
}

// An export reads the table in runs of rows under one read lock each: every
// row comes out once, in key order, across the runs' seams, and the lock is
// given back at the end (the same session can then empty the table).
TEST(DBTransfer, ExportReadsEveryRowAcrossItsRuns) {
  TTransferFixture f;
  ASSERT_EQ(f.Run(u"CREATE TABLE Guests (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(30))"), 0);
  std::string file;
  for (int id = 3000; id >= 1; --id) file += std::to_string(id) + ",\"G" + std::to_string(id) + "\"\r\n";
  f.Write("many.csv", file);
  ASSERT_EQ(f.Run(u"IMPORT TABLE Guests FROM \"many.csv\" IN STORE Exports ENCODING ANSI"), 0)
      << Utf16ToUtf8(f.LastMessage);
  ASSERT_EQ(f.Run(u"EXPORT TABLE Guests TO \"out.csv\" IN STORE Exports ENCODING ANSI"), 0)
      << Utf16ToUtf8(f.LastMessage);
  std::string expected;
  for (int id = 1; id <= 3000; ++id) expected += std::to_string(id) + ",\"G" + std::to_string(id) + "\"\r\n";
  EXPECT_EQ(f.Read("out.csv"), expected);
  ASSERT_EQ(f.Run(u"EMPTY TABLE Guests"), 0) << Utf16ToUtf8(f.LastMessage);
  EXPECT_EQ(f.RowCount(u"Guests"), 0);
}

TEST(DBTransfer, RightsNamesAndStoresAreChecked) {
  TTransferFixture f;
  ASSERT_EQ(f.Run(u"CREATE TABLE Guests (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(30))"), 0)
      << Utf16ToUtf8(f.LastMessage);
  f.Write("guests.csv", "1,\"Ann\"\r\n");

  // Without INSERT nothing is imported; without SELECT nothing is written.
  f.Session->Refused = u"IMPORT TABLE Guests";
  EXPECT_EQ(f.Run(u"IMPORT TABLE Guests FROM \"guests.csv\" IN STORE Exports ENCODING ANSI"), 503);
  EXPECT_EQ(f.RowCount(u"Guests"), 0);
  f.Session->Refused = u"EXPORT TABLE Guests";
  EXPECT_EQ(f.Run(u"EXPORT TABLE Guests TO \"out.csv\" IN STORE Exports"), 503);
  EXPECT_FALSE(fs::exists(f.StoreFile("out.csv")));
  f.Session->Refused.clear();

  // A name outside the store's folder and an unknown store are refused.
  EXPECT_EQ(f.Run(u"EXPORT TABLE Guests TO \"../out.csv\" IN STORE Exports"), 1306);
  EXPECT_FALSE(fs::exists(f.Root.NativePath("out.csv")));
  EXPECT_EQ(f.Run(u"EXPORT TABLE Guests TO \"out.csv\" IN STORE Nowhere"), 401);
  // A missing table is the catalog's error; the store was never opened.
  EXPECT_EQ(f.Run(u"EXPORT TABLE Ghosts TO \"out.csv\" IN STORE Exports"), 401);
  EXPECT_EQ(f.Session->Store, nullptr);

  // A bad line stops the import with the file's error, logged under 126.
  f.Write("bad.csv", "1,\"Ann\"\r\nx,\"Bo\"\r\n");
  EXPECT_EQ(f.Run(u"IMPORT TABLE Guests FROM \"bad.csv\" IN STORE Exports ENCODING ANSI"), 904);
  ASSERT_FALSE(f.Session->Errors.empty());
  EXPECT_EQ(f.Session->Errors.back().FunctionCode, 126);
  // The store is closed again after every transfer.
  ASSERT_NE(f.Session->Store, nullptr);
  EXPECT_EQ(f.Session->Store->UseCount(), 0);
}

// A decimal is read as written, not trimmed: a blank after the digits is a
// bad value (904).
TEST(DBTransfer, ADecimalWithABlankIsRefused) {
  TTransferFixture f;
  ASSERT_EQ(f.Run(u"CREATE TABLE Rates (ID INTEGER NOT NULL PRIMARY KEY, Rate DECIMAL(10,2))"), 0)
      << Utf16ToUtf8(f.LastMessage);
  f.Write("rates.csv", "1,120.5\r\n2,120.5 \r\n");
  EXPECT_EQ(f.Run(u"IMPORT TABLE Rates FROM \"rates.csv\" IN STORE Exports ENCODING ANSI"), 904);
  EXPECT_NE(f.LastMessage.find(u"Improperly-formatted decimal value"), std::u16string::npos)
      << Utf16ToUtf8(f.LastMessage);
}

}  // namespace
}  // namespace cvn::test
