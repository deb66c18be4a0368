/*
 * Pins the shape of the system information tables and the lock spaces of the event log. Two tests
 * run table descriptions through BuildInfoTable into a TTestInfoTarget, whose recorded column and
 * index texts are then compared; the third asks a TCVNLog directly. The tests share no state, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/catalog/config/cvnsysinfo.h"
#include "engine/foundation/base/cvnformat.h"
#include "tests/engine/catalog/support/support_testconfig.h"

namespace cvn {
namespace {

// One expected table. Indexes holds each index as its name with its column in brackets, in build
// order; an empty list means the table must have none.
struct TTableCase {
  const TCVNInfoTable& Table;
  const char16_t* Name;
  size_t Columns;
  std::vector<std::u16string> Indexes;
};

TEST(SystemInformationLists, TableShapes) {
  const TTableCase cases[] = {
      {TCVNLogEvents::InfoTable(),
       u"LogEvents",
       16,
       {u"Category(Category)", u"Version(Version)", u"User(User)", u"Process(Process)"}},
      {TCVNFileIOStatistics::InfoTable(), u"FileIOStatistics", 15, {u"FileName(FileName)"}},
      {TCVNSessionStatistics::InfoTable(),
       u"SessionStatistics",
       14,
       {u"SessionID(SessionID)", u"SessionName(SessionName)", u"DatabaseName(DatabaseName)",
        u"TableName(TableName)"}},
      {TCVNServerStatistics::InfoTable(),
       u"ServerSessionStatistics",
       14,
       {u"SessionID(SessionID)", u"SessionName(SessionName)", u"DatabaseName(DatabaseName)",
        u"TableName(TableName)"}},
      {TCVNBackups::InfoTable(), u"Backups", 12, {u"Name(Name)", u"CreatedOn(CreatedOn)"}},
      {TCVNUpdates::InfoTable(), u"Updates", 10, {u"Name(Name)", u"CreatedOn(CreatedOn)"}},
      {TCVNServerSessions::InfoTable(), u"ServerSessions", 10, {u"ID(ID)", u"Name(Name)"}},
      {TCVNServerSessionLocks::InfoTable(),
       u"ServerSessionLocks",
       7,
       {u"SessionID(SessionID)", u"SessionName(SessionName)", u"DatabaseName(DatabaseName)"}},
      {TCVNStatementsLogged::InfoTable(), u"LoggedStatements", 10, {}},
  };
  for (const auto& c : cases) {
    for (int32_t characterSet : {csAnsi, csUnicode}) {
      // A fresh target for each build, so the counts belong to one table in one character set.
      test::TTestInfoTarget target;
      BuildInfoTable(c.Table, characterSet, target);
      EXPECT_EQ(c.Table.Name, c.Name);
      // Of the values checked here only the blob block size follows the character set; the row
      // buffer limit, columns and indexes must come out the same for both.
      EXPECT_EQ(target.BlobBlockSize, characterSet == csAnsi ? 64 : 128) << Utf16ToUtf8(c.Name);
      EXPECT_EQ(target.MaxRowBufferSize, 4096);
      EXPECT_EQ(target.Columns.size(), c.Columns) << Utf16ToUtf8(c.Name);
      EXPECT_EQ(target.Indexes, c.Indexes) << Utf16ToUtf8(c.Name);
    }
  }
  // These two names do not follow from the class names, so GetTableName is checked against the
  // literals too.
  EXPECT_EQ(TCVNServerStatistics::GetTableName(), u"ServerSessionStatistics");
  EXPECT_EQ(TCVNStatementsLogged::GetTableName(), u"LoggedStatements");
}

TEST(SystemInformationLists, ColumnsThatMatter) {
  test::TTestInfoTarget backups, logEvents, statements;
  BuildInfoTable(TCVNBackups::InfoTable(), csUnicode, backups);
  BuildInfoTable(TCVNLogEvents::InfoTable(), csUnicode, logEvents);
  BuildInfoTable(TCVNStatementsLogged::InfoTable(), csUnicode, statements);
  // CreatedBy compares with case, unlike the other name columns.
  EXPECT_EQ(backups.Columns[5], u"CreatedBy VARCHAR(40)");
  // Positions count from 0, so a column inserted ahead of a checked one fails the test.
  EXPECT_EQ(backups.Columns[0], u"Name VARCHAR(255) CI");
  EXPECT_EQ(logEvents.Columns[5], u"Version DECIMAL(19,2)");
  EXPECT_EQ(statements.Columns[7], u"SQL CLOB CI");
  EXPECT_EQ(statements.Columns[8], u"ExecutionTime FLOAT");
}

TEST(SystemInformationLists, EventLogLocks) {
  TCVNLog log(nullptr);
  EXPECT_EQ(log.GetTypeName(), u"object");
  // Read and write must give equal spaces, a transaction a different one, and a shared lock the
  // default value.
  EXPECT_EQ(log.GetLockSpace(ltRead), (TCVNLockSpace{8194, 4096, 3}));
  EXPECT_EQ(log.GetLockSpace(ltWrite), (TCVNLockSpace{8194, 4096, 3}));
  EXPECT_EQ(log.GetLockSpace(ltTransaction), (TCVNLockSpace{8193, 1, 2}));
  EXPECT_EQ(log.GetLockSpace(ltShared), TCVNLockSpace{});
}

}  // namespace
}  // namespace cvn
