// The engine instance's settings: defaults, the setter rule (an unchanged
// value does nothing, any other needs a stopped engine), the clamps and the
// extension rule as tables, and a local engine's start and stop with its
// notifiers, the settings copied in and a failed start leaving it stopped.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/cvncomperror.h"
#include "engine/components/cvnengineinstance.h"
#include "engine/components/cvnserverproc.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/value/cvnparam.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/net/server/cvnservermgr.h"

namespace cvn {
namespace {

using TInstance = TCVNEngineInstance;

// One numeric setting with one value to try on it. Pointers to member functions let a single loop
// drive each row. The getter's type includes noexcept, so a getter declared without it would not
// compile in this table.
struct TIntCase {
  // A label for failure messages only; it may repeat when a setting is tried with several values.
  const char* Name;
  int32_t (TInstance::*Get)() const noexcept;
  void (TInstance::*Set)(int32_t);
  int32_t Default;
  int32_t Given;
  // The expected value after the setter has applied its minimum. It equals Given when the value is
  // already allowed.
  int32_t Stored;
};

// Rows at or above the limit show that a value passes unchanged, as 262145 does, and rows below it
// show the clamp, as 1000 becoming 262144. ServerDeadSessionInterval has its minimum as its
// default, so giving 5 leaves the 30 it started with.
const TIntCase kIntCases[] = {
    {"MaxLogFileSize", &TInstance::MaxLogFileSize, &TInstance::SetMaxLogFileSize, 16777216, 1000, 262144},
    {"MaxLogFileSize", &TInstance::MaxLogFileSize, &TInstance::SetMaxLogFileSize, 16777216, 262145, 262145},
    {"BufferedFileIOFlushInterval", &TInstance::BufferedFileIOFlushInterval,
     &TInstance::SetBufferedFileIOFlushInterval, 60, 5, 5},
    {"ServerPort", &TInstance::ServerPort, &TInstance::SetServerPort, 12010, 12011, 12011},
    {"ServerThreadCacheSize", &TInstance::ServerThreadCacheSize, &TInstance::SetServerThreadCacheSize, 10, 0,
     1},
    {"ServerSessionTimeout", &TInstance::ServerSessionTimeout, &TInstance::SetServerSessionTimeout, 180, 10,
     60},
    {"ServerDeadSessionInterval", &TInstance::ServerDeadSessionInterval,
     &TInstance::SetServerDeadSessionInterval, 30, 5, 30},
    // Expiry switched off stays off; a positive value is at least 10.
    {"ServerDeadSessionExpiration", &TInstance::ServerDeadSessionExpiration,
     &TInstance::SetServerDeadSessionExpiration, 300, 0, 0},
    {"ServerDeadSessionExpiration", &TInstance::ServerDeadSessionExpiration,
     &TInstance::SetServerDeadSessionExpiration, 300, -5, -5},
    {"ServerDeadSessionExpiration", &TInstance::ServerDeadSessionExpiration,
     &TInstance::SetServerDeadSessionExpiration, 300, 5, 10},
    {"ServerMaxDeadSessions", &TInstance::ServerMaxDeadSessions, &TInstance::SetServerMaxDeadSessions, 64, 0,
     1},
};

TEST(EngineInstance, NumbersStartAtTheirDefaultsAndClampToTheirMinimum) {
  for (const TIntCase& c : kIntCases) {
    SCOPED_TRACE(std::string(c.Name) + " := " + std::to_string(c.Given));
    // Each row gets a fresh instance, because several rows test the same setting and a value left
    // from the row before would hide its default.
    TInstance engine;
    EXPECT_EQ((engine.*c.Get)(), c.Default);
    (engine.*c.Set)(c.Given);
    EXPECT_EQ((engine.*c.Get)(), c.Stored);
  }
}

// The text counterpart of the numeric case. It holds no given value, since the loop tries the same
// three texts on each setting.
struct TTextCase {
  const char* Name;
  const std::u16string& (TInstance::*Get)() const noexcept;
  void (TInstance::*Set)(std::u16string_view);
  std::u16string Default;
  // True for settings under the extension rule: an empty text brings back the default, and a
  // missing leading dot is added. Other texts are stored exactly as given.
  bool Extension;
};

// For an extension row the default is checked twice, once on a new instance and once as the value
// an empty text falls back to. A wrong flag makes the row fail at the empty text or at the missing
// dot.
const TTextCase kTextCases[] = {
    {"Signature", &TInstance::Signature, &TInstance::SetSignature, u"pqx_hallmarks", false},
    {"EncryptionPassword", &TInstance::EncryptionPassword, &TInstance::SetEncryptionPassword, u"quintmarble",
     false},
    {"ConfigPath", &TInstance::ConfigPath, &TInstance::SetConfigPath, u"", false},
    {"ConfigName", &TInstance::ConfigName, &TInstance::SetConfigName, u"CVNConfig", false},
    {"ConfigExtension", &TInstance::ConfigExtension, &TInstance::SetConfigExtension, u".CVNCfg", true},
    {"LockExtension", &TInstance::LockExtension, &TInstance::SetLockExtension, u".CVNLck", true},
    {"LogExtension", &TInstance::LogExtension, &TInstance::SetLogExtension, u".CVNLog", true},
    {"CatalogName", &TInstance::CatalogName, &TInstance::SetCatalogName, u"CVNDatabase", false},
    {"CatalogExtension", &TInstance::CatalogExtension, &TInstance::SetCatalogExtension, u".CVNCat", true},
    {"BackupExtension", &TInstance::BackupExtension, &TInstance::SetBackupExtension, u".CVNBkp", true},
    {"UpdateExtension", &TInstance::UpdateExtension, &TInstance::SetUpdateExtension, u".CVNUpd", true},
    {"TableExtension", &TInstance::TableExtension, &TInstance::SetTableExtension, u".CVNTbl", true},
    {"TableIndexExtension", &TInstance::TableIndexExtension, &TInstance::SetTableIndexExtension, u".CVNIdx",
     true},
    {"TableBlobExtension", &TInstance::TableBlobExtension, &TInstance::SetTableBlobExtension, u".CVNBlb",
     true},
    {"TablePublishExtension", &TInstance::TablePublishExtension, &TInstance::SetTablePublishExtension,
     u".CVNPbl", true},
    {"ServerName", &TInstance::ServerName, &TInstance::SetServerName, u"CVNSrvr", false},
    {"ServerDescription", &TInstance::ServerDescription, &TInstance::SetServerDescription, u"Corvane Server",
     false},
    {"ServerAddress", &TInstance::ServerAddress, &TInstance::SetServerAddress, u"", false},
    {"ServerEncryptionPassword", &TInstance::ServerEncryptionPassword,
     &TInstance::SetServerEncryptionPassword, u"quintmarble", false},
    {"ServerJobCategory", &TInstance::ServerJobCategory, &TInstance::SetServerJobCategory, u"", false},
};

TEST(EngineInstance, TextsStartAtTheirDefaultsAndExtensionsGetTheirDot) {
  for (const TTextCase& c : kTextCases) {
    SCOPED_TRACE(c.Name);
    TInstance engine;
    EXPECT_EQ((engine.*c.Get)(), c.Default);
    (engine.*c.Set)(u"");
    // A plain text accepts being empty. An extension cannot be emptied, so the default is expected
    // again.
    EXPECT_EQ((engine.*c.Get)(), c.Extension ? c.Default : u"");
    (engine.*c.Set)(u"Rows");
    EXPECT_EQ((engine.*c.Get)(), c.Extension ? u".Rows" : u"Rows");
    (engine.*c.Set)(u".Rows");
    // A dot that is already there must not be doubled, and for plain texts the dot is just another
    // character.
    EXPECT_EQ((engine.*c.Get)(), u".Rows");
  }
}

// These defaults have no row in the two tables above, either because the value is of another type
// or because it has no fixed text to compare with.
TEST(EngineInstance, OtherDefaults) {
  TInstance engine;
  // A new instance is a local engine; tests that need a server have to switch the type themselves
  // before the start.
  EXPECT_EQ(engine.EngineType(), TCVNEngineType::etClient);
  EXPECT_FALSE(engine.Active());
  EXPECT_TRUE(engine.StoreActive());
  EXPECT_FALSE(engine.UseLocalSessionEngineSettings());
  EXPECT_FALSE(engine.ConfigMemory());
  EXPECT_EQ(engine.LogCategories(), 7);
  EXPECT_FALSE(engine.BufferedFileIO());
  EXPECT_TRUE(engine.BufferedFileIOSettings().empty());
  EXPECT_EQ(engine.CharacterSet(), csUnicode);
  // The path depends on the machine, so the test can only ask that there is one.
  EXPECT_FALSE(engine.TempTablesPath().empty());
  EXPECT_FALSE(engine.ShowUserPasswords());  // a site turns it on
  EXPECT_TRUE(engine.ShowDatabaseCatalogInfo());
  EXPECT_FALSE(engine.CacheModules());
  EXPECT_FALSE(engine.ServerEncryptedOnly());
  EXPECT_EQ(engine.ServerAuthorizedAddresses(), TInstance::TStringList{u"*"});
  EXPECT_TRUE(engine.ServerBlockedAddresses().empty());
  EXPECT_TRUE(engine.ServerRunJobs());
  EXPECT_FALSE(engine.ServerTrace());
}

// A setter with the stored value (Same) and with another one (Other), and
// the stored value as text.
struct TSetterCase {
  const char* Name;
  // Reads the current value and gives it back, so it stays a no-change call whatever the engine
  // holds at that moment.
  std::function<void(TInstance&)> Same;
  // Must give a value that still differs after clamping and the extension rule. Otherwise the
  // setter would see no change, and the refusal under test would not occur.
  std::function<void(TInstance&)> Other;
  std::function<std::string(const TInstance&)> Read;
};

// The name is pasted into the getter and setter calls and also turned into the label. Adding a
// million keeps the new value above the minimums, so a clamp cannot bring it back to the stored
// one: port 12010 becomes 1012010.
#define CVN_INT_CASE(N)                                                                                         \
  TSetterCase {                                                                                                 \
#N, [](TInstance &                                                                                          \
           e) { e.Set##N(e.N()); },                                                                             \
                                 [](TInstance &                                                                 \
                                    e) { e.Set##N(e.N() + 1000000); },                                          \
                                                                    [](const TInstance&                         \
                                                                           e) { return std::to_string(          \
                                                                                    e.N()); } \
  }
// Appending a letter changes any text, an empty one included. An extension keeps its leading dot,
// as in .CVNTblX, so the extension rule leaves the result alone.
#define CVN_TEXT_CASE(N)                                                                                     \
  TSetterCase {                                                                                              \
#N, [](TInstance &                                                                                       \
           e) { e.Set##N(e.N()); }, [](TInstance &                                                           \
                                       e) { e.Set##N(e.N() + u"X"); },                                       \
                                                                    [](const TInstance&                      \
                                                                           e) { return Utf16ToUtf8(e.N()); } \
  }
// The negation is the only other value a flag has; std::to_string then reads it as 0 or 1.
#define CVN_BOOL_CASE(N)                                                                                     \
  TSetterCase {                                                                                              \
#N, [](TInstance &                                                                                       \
           e) { e.Set##N(e.N()); }, [](TInstance &                                                           \
                                       e) { e.Set##N(!e.N()); }, [](const TInstance&                         \
                                                                        e) { return std::to_string(e.N()); } \
  }

// LogCategories and CharacterSet are written out because neither adding a million nor negating
// suits them. Their other values, 4 and csAnsi, differ from the defaults 7 and csUnicode. A new
// setting that a started engine must protect needs a row here, or the refusal goes untested.
std::vector<TSetterCase> GuardedSetters() {
  return {
      CVN_BOOL_CASE(UseLocalSessionEngineSettings),
      CVN_TEXT_CASE(Signature),
      CVN_TEXT_CASE(EncryptionPassword),
      CVN_BOOL_CASE(ConfigMemory),
      CVN_TEXT_CASE(ConfigPath),
      CVN_TEXT_CASE(ConfigName),
      CVN_TEXT_CASE(ConfigExtension),
      CVN_TEXT_CASE(LockExtension),
      CVN_TEXT_CASE(LogExtension),
      CVN_INT_CASE(MaxLogFileSize),
      TSetterCase{"LogCategories", [](TInstance& e) { e.SetLogCategories(e.LogCategories()); },
                  [](TInstance& e) { e.SetLogCategories(4); },
                  [](const TInstance& e) { return std::to_string(e.LogCategories()); }},
      CVN_TEXT_CASE(CatalogName),
      CVN_TEXT_CASE(CatalogExtension),
      CVN_TEXT_CASE(BackupExtension),
      CVN_TEXT_CASE(UpdateExtension),
      CVN_BOOL_CASE(BufferedFileIO),
      CVN_INT_CASE(BufferedFileIOFlushInterval),
      TSetterCase{"CharacterSet", [](TInstance& e) { e.SetCharacterSet(e.CharacterSet()); },
                  [](TInstance& e) { e.SetCharacterSet(csAnsi); },
                  [](const TInstance& e) { return std::to_string(e.CharacterSet()); }},
      CVN_TEXT_CASE(TableExtension),
      CVN_TEXT_CASE(TableIndexExtension),
      CVN_TEXT_CASE(TableBlobExtension),
      CVN_TEXT_CASE(TablePublishExtension),
      CVN_TEXT_CASE(TempTablesPath),
      CVN_BOOL_CASE(ShowUserPasswords),
      CVN_BOOL_CASE(ShowDatabaseCatalogInfo),
      CVN_BOOL_CASE(CacheModules),
      CVN_TEXT_CASE(ServerName),
      CVN_TEXT_CASE(ServerDescription),
      CVN_TEXT_CASE(ServerAddress),
      CVN_INT_CASE(ServerPort),
      CVN_INT_CASE(ServerThreadCacheSize),
      CVN_TEXT_CASE(ServerEncryptionPassword),
      CVN_BOOL_CASE(ServerEncryptedOnly),
      CVN_INT_CASE(ServerSessionTimeout),
      CVN_INT_CASE(ServerDeadSessionInterval),
      CVN_INT_CASE(ServerDeadSessionExpiration),
      CVN_INT_CASE(ServerMaxDeadSessions),
      CVN_BOOL_CASE(ServerRunJobs),
      CVN_TEXT_CASE(ServerJobCategory),
  };
}

// A local engine that starts without touching a disk.
void StartInMemory(TInstance& engine) {
  // This has to come before Open, since the flag itself is one of the settings a started engine
  // refuses to change.
  engine.SetConfigMemory(true);
  engine.Open();
  // A failed ASSERT_TRUE leaves only this helper; the calling test carries on.
  ASSERT_TRUE(engine.Active());
}

// Both outcomes become a text, so a caller can compare an expected error or its absence in the
// same way. Exceptions that are not an ECVNDatabaseError pass through and fail the test.
std::u16string MessageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ECVNDatabaseError& e) {
    return e.Message();
  }
  return u"(no error)";
}

// One running engine serves all the rows. That works because neither half of a row may alter
// anything: the first gives the stored value and the second is refused.
TEST(EngineInstance, WhileStartedAnUnchangedValueDoesNothingAndAnotherIsRefused) {
  TInstance engine;
  StartInMemory(engine);
  for (const TSetterCase& c : GuardedSetters()) {
    SCOPED_TRACE(c.Name);
    // The value is taken from the engine rather than from a table of defaults, since the start
    // helper has already changed ConfigMemory.
    const std::string before = c.Read(engine);
    EXPECT_NO_THROW(c.Same(engine));
    EXPECT_EQ(MessageOf([&] { c.Other(engine); }), kEngineStartedMessage);
    // The refusal has to come before anything is stored, so the value must read as it did before
    // both calls.
    EXPECT_EQ(c.Read(engine), before);
  }
  // The two address lists are stricter than the other setters: the lists given here are the ones
  // already stored, a single asterisk and an empty list, and both calls are still refused.
  EXPECT_EQ(MessageOf([&] { engine.SetServerAuthorizedAddresses({u"*"}); }), kEngineStartedMessage);
  EXPECT_EQ(MessageOf([&] { engine.SetServerBlockedAddresses({}); }), kEngineStartedMessage);
  EXPECT_EQ(MessageOf([&] { engine.SetEngineType(TCVNEngineType::etServer); }), kEngineStartedMessage);
  EXPECT_EQ(engine.EngineType(), TCVNEngineType::etClient);
  // Free while started.
  engine.SetStoreActive(false);
  // A setter call only stores the lines as text. They are parsed when the engine starts, so on a
  // running engine this call raises nothing.
  engine.SetBufferedFileIOSettings({u"*.CVNTbl,4096,1048576,60,False"});
  EXPECT_EQ(engine.BufferedFileIOSettings().size(), 1u);
  engine.Close();
  EXPECT_FALSE(engine.Active());
  // Closing lifts the refusal: the setter that was turned down in the loop now stores its value.
  engine.SetServerPort(12011);
  EXPECT_EQ(engine.ServerPort(), 12011);
}

TEST(EngineInstance, TheJobCategoryComparesIgnoringCase) {
  TInstance engine;
  engine.SetServerJobCategory(u"Night");
  StartInMemory(engine);
  // A different spelling of the same category counts as unchanged, so it is not refused, and it
  // does not replace the stored spelling either.
  EXPECT_NO_THROW(engine.SetServerJobCategory(u"NIGHT"));
  EXPECT_EQ(engine.ServerJobCategory(), u"Night");
  EXPECT_EQ(MessageOf([&] { engine.SetServerJobCategory(u"Day"); }), kEngineStartedMessage);
}

// On a local engine the switch is dropped without an error. It has to be given again once the type
// is server, so the type must be set before the trace.
TEST(EngineInstance, ServerTraceIsASettingOfAServerEngineOnly) {
  TInstance engine;
  engine.SetServerTrace(true);
  EXPECT_FALSE(engine.ServerTrace());
  engine.SetEngineType(TCVNEngineType::etServer);
  engine.SetServerTrace(true);
  EXPECT_TRUE(engine.ServerTrace());
  // The type may be changed in either direction while the engine is stopped, even with the trace
  // switched on.
  engine.SetEngineType(TCVNEngineType::etClient);
  EXPECT_EQ(engine.EngineType(), TCVNEngineType::etClient);
}

// The settings are given before the start and then read from the manager's own settings object,
// which shows that the start carried them over. The handlers only append to a list, so order and
// number can be checked together at the end.
TEST(EngineInstance, StartCopiesTheSettingsAndStopRunsTheNotifiersInOrder) {
  TInstance engine;
  std::vector<std::string> heard;
  engine.SetBeforeStart([&] { heard.push_back("BeforeStart"); });
  engine.SetAfterStart([&] { heard.push_back("AfterStart"); });
  engine.SetBeforeStop([&] { heard.push_back("BeforeStop"); });
  engine.SetAfterStop([&] { heard.push_back("AfterStop"); });
  engine.SetEncryptionPassword(u"harbour");
  engine.SetShowUserPasswords(true);
  engine.SetTableExtension(u"Rows");
  StartInMemory(engine);
  const TCVNEngineManagerSettings& settings = engine.Handle().Settings();
  EXPECT_EQ(settings.EncryptionPassword(), u"harbour");
  EXPECT_EQ(settings.CommsEncryptionPassword(), u"harbour");  // a local engine's frames use it too
  EXPECT_TRUE(settings.ShowPasswords());
  // The dot was added by the instance's setter, so the manager receives the finished extension and
  // not the text that was given.
  EXPECT_EQ(settings.RowExtension(), u".Rows");
  EXPECT_TRUE(settings.ConfigMemory());
  engine.Open();  // already started: nothing
  engine.Close();
  engine.Close();
  // Open and Close were each called twice, yet each handler was heard once: the repeated calls
  // return without raising events.
  EXPECT_EQ(heard, (std::vector<std::string>{"BeforeStart", "AfterStart", "BeforeStop", "AfterStop"}));
}

// BeforeStart runs before any work of the start, so there is nothing to undo when it throws. Open
// passes the exception on, and the stop handlers stay silent, unlike in a failure later in the
// start.
TEST(EngineInstance, AFailingBeforeStartPassesOnAndNothingElseHappens) {
  TInstance engine;
  std::vector<std::string> heard;
  engine.SetBeforeStart([] { throw ECVNException(999, u"Not tonight"); });
  engine.SetBeforeStop([&] { heard.push_back("BeforeStop"); });
  engine.SetConfigMemory(true);
  EXPECT_THROW(engine.Open(), ECVNException);
  EXPECT_FALSE(engine.Active());
  EXPECT_TRUE(heard.empty());
}

TEST(EngineInstance, ABadBufferedFileIOLineFailsTheStartWithItsItems) {
  // The first line has four items where five are needed, and the second has a word where a number
  // belongs. The message lists the items one per line with the blanks around them removed, so 4096
  // appears without its leading space.
  struct {
    std::u16string Line;
    std::u16string Message;
  } const cases[] = {
      {u"*.CVNTbl, 4096, 1048576, 60",
       u"Invalid engine file IO buffer settings found: \"*.CVNTbl\n4096\n1048576\n60\n\""},
      {u"*.CVNIdx,big,1048576,60,True",
       u"Invalid engine file IO buffer settings found: \"*.CVNIdx\nbig\n1048576\n60\nTrue\n\""},
  };
  for (const auto& c : cases) {
    TInstance engine;
    std::vector<std::string> heard;
    engine.SetBeforeStop([&] { heard.push_back("BeforeStop"); });
    engine.SetAfterStop([&] { heard.push_back("AfterStop"); });
    engine.SetConfigMemory(true);
    // A valid line goes first so the test can tell what was taken before the failure. It also has
    // a comma inside quotes and blanks around a number, both of which the parser must cope with.
    engine.SetBufferedFileIOSettings({u"\"*.CVN,Blb\", 4096 ,1048576,60,False", c.Line});
    try {
      engine.Open();
      // FAIL returns from the test at once, so the remaining case is not run if a bad line lets
      // the engine start.
      FAIL() << "started";
    } catch (const ECVNError& e) {
      EXPECT_EQ(e.ErrorCode(), 9999);
      EXPECT_EQ(e.ErrorMsg(), c.Message);
    }
    EXPECT_FALSE(engine.Active());
    // By the time the lines are parsed the start is under way, so the failure goes through the
    // stop path and both stop handlers run, although Open did not succeed.
    EXPECT_EQ(heard, (std::vector<std::string>{"BeforeStop", "AfterStop"}));
    // The lines before the bad one were taken, quoted commas kept.
    const TCVNBufferedFileIOSettings& taken = engine.Handle().Settings().BufferedFileIOSettings();
    // The count must be right before the entry is read by index, hence an assertion that ends the
    // test.
    ASSERT_EQ(taken.Count(), 1);
    EXPECT_EQ(taken.FileSettings(0).FileName, u"*.CVN,Blb");
  }
}

// AfterStart is called late in the start, so a failure there has to bring the engine down again
// before the exception reaches the caller. The code 505 must arrive unchanged.
TEST(EngineInstance, AFailingAfterStartLeavesTheEngineStopped) {
  TInstance engine;
  engine.SetAfterStart([] { throw ECVNException(505, u"The server cannot be started"); });
  engine.SetConfigMemory(true);
  try {
    engine.Open();
    FAIL() << "started";
  } catch (const ECVNError& e) {
    EXPECT_EQ(e.ErrorCode(), 505);
  }
  EXPECT_FALSE(engine.Active());
  // The manager is asked as well as the instance, because a manager left open behind an inactive
  // instance would go unnoticed by the check above.
  EXPECT_FALSE(engine.Handle().Opened());
  // An empty function removes the handler. Without this the next start would fail in the same way.
  engine.SetAfterStart({});
  StartInMemory(engine);  // and it starts again
}

TEST(EngineInstance, ServerQueriesNeedAStartedEngineAndALocalOneAnswersNeutrally) {
  TInstance engine;
  const std::u16string notStarted = u"Cannot perform this operation when the engine has not been started";
  // All six queries check for a started engine first. Even removing session 1, which does not
  // exist, gives this error now and a plain false after the start.
  EXPECT_EQ(MessageOf([&] { engine.GetServerUpTime(); }), notStarted);
  EXPECT_EQ(MessageOf([&] { engine.GetServerSessionCount(); }), notStarted);
  EXPECT_EQ(MessageOf([&] { engine.GetServerConnectedSessionCount(); }), notStarted);
  EXPECT_EQ(MessageOf([&] { engine.DisconnectServerSession(1); }), notStarted);
  EXPECT_EQ(MessageOf([&] { engine.RemoveServerSession(1); }), notStarted);
  EXPECT_EQ(MessageOf([&] { engine.GetServerUTCDateTime(); }), notStarted);
  StartInMemory(engine);
  EXPECT_EQ(engine.GetServerUpTime(), -1);
  EXPECT_EQ(engine.GetServerSessionCount(), 0);
  EXPECT_EQ(engine.GetServerConnectedSessionCount(), 0);
  EXPECT_FALSE(engine.DisconnectServerSession(1));
  EXPECT_FALSE(engine.RemoveServerSession(1));
  EXPECT_EQ(engine.GetServerUTCDateTime(), 0);
  EXPECT_FALSE(TInstance::GetTempTablesPath().empty());
}

// The server's events reach the instance's handlers once the engine type is
// server (the server raises them from its connection threads).
TCVNServerEngineManager& ServerOf(TInstance& engine) {
  // The type has to be set before the handle is taken: the static_cast below is not checked at run
  // time, and it is valid only because a server engine's manager is of the class named there.
  engine.SetEngineType(TCVNEngineType::etServer);
  return static_cast<TCVNServerEngineManager&>(engine.Handle());
}

// The engine is never opened; the events are raised directly on its manager. Three rounds follow:
// no handler, a handler that leaves the answer alone, and one that refuses.
TEST(EngineInstance, ALoginHandlerThatDoesNothingAllowsAndOneMayRefuse) {
  TInstance engine;
  TCVNServerEngineManager& server = ServerOf(engine);
  // Starting from false proves that the event itself grants the login, since nothing else in the
  // first round could turn it to true.
  bool allow = false;
  server.DoSessionManagerLoginEvent(u"Desk", u"pw", u"frontoffice", 7, 23100, 12, allow);
  EXPECT_TRUE(allow);

  std::u16string seenUser;
  int64_t seenRelease = 0;
  engine.SetOnServerSessionLogin([&](const std::u16string& userName, const std::u16string&,
                                     const std::u16string&, int32_t, int64_t releaseNumber, int32_t, bool&) {
    seenUser = userName;
    seenRelease = releaseNumber;
  });
  // Reset because the first round left it true, which would hide whether permission is granted
  // before a silent handler runs.
  allow = false;
  server.DoSessionManagerLoginEvent(u"Desk", u"pw", u"frontoffice", 7, 23100, 12, allow);
  EXPECT_TRUE(allow);
  EXPECT_EQ(seenUser, u"Desk");
  EXPECT_EQ(seenRelease, 23100);

  engine.SetOnServerSessionLogin([](const std::u16string&, const std::u16string&, const std::u16string&,
                                    int32_t, int64_t, int32_t, bool& allowLogin) { allowLogin = false; });
  // The new handler has replaced the recording one, and its false must outlast the permission
  // given by default.
  server.DoSessionManagerLoginEvent(u"Desk", u"pw", u"frontoffice", 7, 23100, 12, allow);
  EXPECT_FALSE(allow);
}

// Builds a call with one input holding 101 and one result. The order matters, as the tests below
// read the parameters by position: 0 is Room and 1 is Total.
void FillCall(TCVNServerEngineManagerProcedure& call) {
  call.Initialize(u"Checkout", nullptr, csUnicode);
  TCVNParamValue& room = call.ParamValues().CreateNew();
  room.SetName(u"Room");
  room.SetParamType(ptInput);
  room.SetDataType(CVN_TYPE_INTEGER);
  room.SetAsInteger(101);
  TCVNParamValue& total = call.ParamValues().CreateNew();
  total.SetName(u"Total");
  total.SetParamType(ptResult);
  // Total gets a type but no value, so it reads as null until the output of a handler is written
  // into it.
  total.SetDataType(CVN_TYPE_FLOAT);
}

// A handler works on a TCVNServerProcedure, not on the server's call itself. Only parameters that
// are outputs travel back, so what it does to an input stays without effect on the caller.
TEST(EngineInstance, AServerProcedureHandlerReturnsItsOutputsOnly) {
  TInstance engine;
  TCVNServerEngineManager& server = ServerOf(engine);
  TCVNServerEngineManagerProcedure call;
  FillCall(call);
  server.DoServerProcedureEvent(call);  // no handler: the call stays as sent
  EXPECT_EQ(call.ParamValues().Params(0).AsInteger(), 101);
  EXPECT_TRUE(call.ParamValues().Params(1).Null());

  engine.SetOnServerProcedure([](TCVNServerProcedure& procedure) {
    EXPECT_EQ(procedure.Name(), u"Checkout");
    EXPECT_EQ(procedure.Params().ParamByName(u"Room").Value().AsInt64(), 101);
    // The input is overwritten on purpose: the call must still hold 101 afterwards, while the
    // result set on the next line must arrive.
    procedure.Params().ParamByName(u"Room").SetValue(TCVNVariant::FromInteger(202));
    procedure.Params().ParamByName(u"Total").SetValue(TCVNVariant::FromDouble(318.5));
  });
  server.DoServerProcedureEvent(call);
  EXPECT_EQ(call.ParamValues().Params(0).AsInteger(), 101);
  // 318.5 has an exact binary form, so comparing for equality is enough.
  EXPECT_EQ(call.ParamValues().Params(1).AsDouble(), 318.5);
}

TEST(EngineInstance, AServerProcedureHandlersFailureReachesTheServer) {
  TInstance engine;
  TCVNServerEngineManager& server = ServerOf(engine);
  TCVNServerEngineManagerProcedure call;
  FillCall(call);
  engine.SetOnServerProcedure([](TCVNServerProcedure& procedure) {
    // The result is set before the exception is thrown, to show that a half-finished answer is
    // discarded and not copied back.
    procedure.Params()[1].SetValue(TCVNVariant::FromDouble(1.0));
    throw ECVNException(1001, u"No such folio");
  });
  // The event does not swallow the handler's exception; it reaches the code that raised the event.
  EXPECT_THROW(server.DoServerProcedureEvent(call), ECVNException);
  EXPECT_TRUE(call.ParamValues().Params(1).Null());  // nothing returned
}

}  // namespace
}  // namespace cvn
