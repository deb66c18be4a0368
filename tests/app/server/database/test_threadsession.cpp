// The readers of the settings row and the per-thread session: NULLs as each
// reader answers them, sessions named by their threads, and a session freed
// when its run fails.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/server/database/masterfield.h"
#include "app/server/database/threadsession.h"
#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnlocalsession.h"
#include "tests/engine/local/session/support_session.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

// An engine with the hotel database holding a settings row, and the support
// account with the built-in defaults as an administrator of the engine.
class SettingsRowTest : public ::testing::Test {
 protected:
  SettingsRowTest() {
    Engine.Settings().SetConfigPath(Folder.Path("engine/config"));
    Engine.Settings().SetTempTablesPath(Folder.Path());
    Engine.Open();
    Main = std::make_unique<TCVNLocalSessionManager>(Engine, false, true, Driver);
    Main->Open(u"lodgewise", u"LWXSession", u"");
    Main->Login(u"Administrator", u"KTWStandby");
    Sql(*Main, u"CREATE DATABASE LodgewiseDB PATH '" + Folder.Path("data") + u"'");
    const TSupportAccount support;
    Sql(*Main,
        u"CREATE USER \"" + support.User + u"\" PASSWORD '" + support.Password + u"' DESCRIPTION '20'");
    Sql(*Main, u"GRANT \"Administrators\" TO \"" + support.User + u"\"");
    Sql(*Main,
        u"CREATE TABLE master (hotelname VARCHAR(40), notes CLOB, next_res_num INTEGER, isendof BOOLEAN)",
        kHotelDatabaseName);
    Sql(*Main, u"INSERT INTO master VALUES ('Harbour View', NULL, NULL, NULL)", kHotelDatabaseName);
  }
  ~SettingsRowTest() override { Main.reset(); }

  TTempFolder Folder;
  TCVNEngineManager Engine;
  TCVNLocalDatabaseDriver Driver;
  std::unique_ptr<TCVNLocalSessionManager> Main;
};

TEST_F(SettingsRowTest, TheMainReaderAnswersATextNullAsEmptyAndTheOtherAsNull) {
  TThreadSession own(Engine, TSupportAccount());
  struct TCase {
    const char16_t* Field;
    bool MainEmpty;  // the main reader answers "" rather than NULL
  };
  for (const TCase& c : {TCase{u"notes", true}, TCase{u"next_res_num", false}, TCase{u"isendof", false}}) {
    SCOPED_TRACE(Utf16ToUtf8(c.Field));
    const TCVNVariant main = GetFieldFromMaster(*Main, kHotelDatabaseName, c.Field);
    if (c.MainEmpty) {
      EXPECT_EQ(main.VarType(), vtUString);
      EXPECT_EQ(main.AsString(), u"");
    } else {
      EXPECT_TRUE(main.IsNull());
    }
    EXPECT_TRUE(GetFieldFromMasterThreadSafe(own.Database(), c.Field).IsNull());
  }
  EXPECT_EQ(GetFieldFromMaster(*Main, kHotelDatabaseName, u"hotelname").AsString(), u"Harbour View");
  EXPECT_EQ(GetFieldFromMasterThreadSafe(own.Database(), u"HotelName").AsString(), u"Harbour View");
}

// A column that does not exist raises; the name is an identifier, never SQL.
TEST_F(SettingsRowTest, AMissingColumnRaisesAndLeavesTheSessionsUsable) {
  TThreadSession own(Engine, TSupportAccount());
  for (const char16_t* field : {u"nosuchcolumn", u"hotelname\" AS myData FROM master --"}) {
    SCOPED_TRACE(Utf16ToUtf8(field));
    EXPECT_THROW(GetFieldFromMaster(*Main, kHotelDatabaseName, field), ECVNException);
    EXPECT_THROW(GetFieldFromMasterThreadSafe(own.Database(), field), ECVNException);
  }
  EXPECT_EQ(GetFieldFromMaster(*Main, kHotelDatabaseName, u"hotelname").AsString(), u"Harbour View");
  EXPECT_EQ(GetFieldFromMasterThreadSafe(own.Database(), u"hotelname").AsString(), u"Harbour View");
}

// A wrong support password is the engine's login error, with no session left.
TEST_F(SettingsRowTest, AFailedLoginLeavesNoSession) {
  const int32_t before = Engine.SessionCount();
  TSupportAccount wrong;
  wrong.Password = u"not it";
  try {
    TThreadSession own(Engine, wrong);
    FAIL() << "logged in";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), 501);
  }
  EXPECT_EQ(Engine.SessionCount(), before);
}

using SettingsRowThreads = SettingsRowTest;

// Two threads at once each open their own session, named by the thread, on
// the same alias; a run that raises frees its session, and the thread's next
// run opens one of the same name again.
TEST_F(SettingsRowThreads, EachThreadHasItsOwnSessionFreedAlsoWhenItsRunRaises) {
  const int32_t before = Engine.SessionCount();
  struct TRun {
    std::u16string FirstName, SecondName, Alias, Value, Error;
  };
  TRun runs[2];
  const auto work = [this](TRun& run) {
    try {
      try {
        TThreadSession session(Engine, TSupportAccount());
        run.FirstName = session.SessionName();
        run.Alias = std::u16string(session.DatabaseAlias());
        GetFieldFromMasterThreadSafe(session.Database(), u"hotelname");
        throw std::runtime_error("the run fails");
      } catch (const std::runtime_error&) {
        // The run's own error; its session went with the scope.
      }
      TThreadSession again(Engine, TSupportAccount());
      run.SecondName = again.SessionName();
      run.Value = GetFieldFromMasterThreadSafe(again.Database(), u"hotelname").AsString();
    } catch (const std::exception& error) {
      run.Error = Utf8ToUtf16(error.what());
    }
  };
  std::thread first(work, std::ref(runs[0]));
  std::thread second(work, std::ref(runs[1]));
  first.join();
  second.join();
  for (const TRun& run : runs) {
    EXPECT_EQ(run.Error, u"");
    EXPECT_FALSE(run.FirstName.empty());
    EXPECT_EQ(run.SecondName, run.FirstName);
    EXPECT_EQ(run.Alias, u"ThreadDatabase");
    EXPECT_EQ(run.Value, u"Harbour View");
  }
  EXPECT_NE(runs[0].FirstName, runs[1].FirstName);
  EXPECT_EQ(Engine.SessionCount(), before);
}

}  // namespace
}  // namespace cvn::test
