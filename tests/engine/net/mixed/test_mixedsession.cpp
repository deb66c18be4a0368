// The mixed session's remote stores through a stand-in remote session: what
// the remote session takes over (the store's connection, else the engine's
// signature and comms password), the order of connect, login and open and
// of their undoing, a failure at each step leaving nothing open and the
// store lock released, and the file operations going to the server's store.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/platform/cvnenv.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/net/mixed/cvnmixedsession.h"
#include "tests/engine/local/session/support_session.h"
#include "tests/engine/net/server/support_server.h"

namespace cvn {
namespace {

// The server's store: records what reaches it.
class TFakeRemoteStore : public TCVNStoreManager {
 public:
  // Keeps a reference to the caller's list, so the store's calls and the session's calls land in
  // one sequence and their relative order can be checked.
  explicit TFakeRemoteStore(std::vector<std::string>& calls) : FCalls(calls) {}
  // Ignores the mask except to record it: the list is emptied and given one fixed entry, so a
  // caller that sees exactly this name got its list from here.
  void RefreshFiles(std::u16string_view filesToList) override {
    FCalls.push_back("refresh " + Utf16ToUtf8(filesToList));
    FilesList().Clear();
    FilesList().AddStoreFile().Name = u"night.CVNBkp";
  }
  // The fixed size lets the test see that the result is passed back unchanged through the mixed
  // store manager.
  int64_t BeginReadFile(std::u16string_view fileToRead) override {
    FCalls.push_back("read " + Utf16ToUtf8(fileToRead));
    return 1234;
  }
  // Reports the full count as read without touching the stream or the call list.
  int32_t ReadFile(TCVNStream&, int32_t bytesToRead) override { return bytesToRead; }
  void CancelReadFile() override {}
  void EndReadFile() override { FCalls.push_back("end read"); }
  void BeginWriteFile(std::u16string_view) override {}
  int32_t WriteFile(TCVNStream&, int32_t bytesToWrite) override { return bytesToWrite; }
  void CancelWriteFile() override {}
  void EndWriteFile() override {}
  void CopyFile(std::u16string_view, std::u16string_view) override {}
  void RenameFile(std::u16string_view, std::u16string_view) override {}
  void DeleteFile(std::u16string_view fileToDelete) override {
    FCalls.push_back("delete " + Utf16ToUtf8(fileToDelete));
  }

 private:
  std::vector<std::string>& FCalls;
};

// What the stand-in remote session is asked, and where it fails.
struct TRemoteLog {
  // In order of arrival, from both the session and its store; tests clear it between phases to
  // look at one phase alone.
  std::vector<std::string> Calls;
  TCVNRemoteSessionSettings Settings;
  std::u16string ProcessName;
  // Matched as a prefix of the recorded call; empty means that no call fails.
  std::string FailAt;  // the call that raises
};

// Each override passes through Call, which records the step and then raises if that step is chosen
// to fail. The log belongs to the fixture, so it can still be read after the session is gone.
class TFakeRemoteSession : public TCVNRemoteStoreSession {
 public:
  explicit TFakeRemoteSession(TRemoteLog& log) : FLog(log), FStore(log.Calls) {}
  void TakeSettings(const TCVNRemoteSessionSettings& settings) override {
    Call("settings");
    FLog.Settings = settings;
  }
  // The process name is stored before Call, so it is kept even when the open is made to fail; only
  // the session name goes into the call list.
  void Open(std::u16string_view processName, std::u16string_view sessionName, std::u16string_view) override {
    FLog.ProcessName = processName;
    Call("open " + Utf16ToUtf8(sessionName));
  }
  void Login(std::u16string_view userName, std::u16string_view) override {
    Call("login " + Utf16ToUtf8(userName));
  }
  // The returned store is a member of this session, so the reference is valid only while the
  // session lives. A chosen failure raises before the store is handed out.
  TCVNStoreManager& OpenStore(std::u16string_view storeName, int32_t storeLockType) override {
    Call("open store " + Utf16ToUtf8(storeName) + " " + std::to_string(storeLockType));
    return FStore;
  }
  // Comparing addresses shows whether the caller gives back the very store that OpenStore handed
  // out; a different one would change the recorded text and fail the comparison.
  void CloseStore(TCVNStoreManager& storeManager) override {
    Call(&storeManager == &FStore ? "close store" : "close another store");
  }
  void Logout() override { Call("logout"); }
  void Close() override { Call("close"); }

 private:
  // Records first and raises second, so a failing step still appears in the list. The match is by
  // prefix: "open store" hits "open store Backups 1" but not "open Desk", while a bare "open"
  // would hit both.
  void Call(const std::string& call) {
    FLog.Calls.push_back(call);
    if (!FLog.FailAt.empty() && call.rfind(FLog.FailAt, 0) == 0)
      throw ECVNException(1100, u"The remote server refused " + Utf8ToUtf16(FLog.FailAt));
  }

  TRemoteLog& FLog;
  TFakeRemoteStore FStore;
};

class MixedSessionTest : public ::testing::Test {
 protected:
  MixedSessionTest() {
    Engine.Settings().SetConfigPath(Folder.Path("config"));
    Engine.Settings().SetTempTablesPath(Folder.Path());
    Engine.Open();
    Session = std::make_unique<TCVNMixedSessionManager>(Engine, false, true, Driver);
    Session->Open(u"lodgewise", u"Desk", u"Front desk");
    Session->Login(u"Administrator", u"KTWStandby");
    // Each call of the factory makes a new session, but they all write to the fixture's Remote, so
    // one log covers repeated opens.
    Session->SetRemoteSessionFactory([this](TCVNEngineManager& engine) {
      EXPECT_EQ(&engine, &Engine);
      return std::make_unique<TFakeRemoteSession>(Remote);
    });
  }
  // Remote is declared after Session and would be destroyed before it. Resetting here ends the
  // session while the log its remote session may still write to exists.
  ~MixedSessionTest() override { Session.reset(); }

  // A store of the remote kind named Remote, on "hq" as Clerk.
  TCVNStore& AddRemoteStore(std::u16string_view signature = {}, std::u16string_view password = {}) {
    TCVNConfigManager& manager = Session->Configuration().ConfigManager();
    // The configuration is changed between BeginUpdate and EndUpdate; the new store is filled in,
    // added and given its privileges before the update ends.
    manager.BeginUpdate();
    TCVNConfig& config = Session->Config();
    std::unique_ptr<TCVNConfigObject> object = config.Stores().GetNewObject();
    auto& store = static_cast<TCVNStore&>(*object);
    store.SetName(u"Remote");
    store.SetStoreType(2);
    store.SetHostName(u"hq");
    store.SetAddress(u"10.0.0.2");
    store.SetPort(12010);
    store.SetService(u"cvn");
    store.SetUserName(u"Clerk");
    store.SetPassword(u"Night-Shift 7");
    store.SetRemoteStore(u"Backups");
    store.SetCompression(6);
    store.SetEncrypted(true);
    store.SetTimeout(30);
    store.SetPing(true);
    store.SetPingInterval(45);
    store.SetSignature(signature);
    store.SetEncryptionPassword(password);
    store.SetLockSlot(config.GetNewStoreLockSlot());
    // Ownership moves to the list here, so the store is looked up again by name and the result of
    // that lookup is what the tests receive.
    config.Stores().Add(std::move(object));
    auto& added = static_cast<TCVNStore&>(*config.Stores().FindByName(u"Remote", true));
    added.GrantDefaultPrivileges();
    manager.EndUpdate();
    return added;
  }
  // The error code of opening the store (0: it opened).
  int32_t OpenError() {
    // On success the store stays open, as nothing here closes it. Only ECVNException becomes a
    // code; another kind of exception goes on to the test framework.
    try {
      Session->OpenStore(u"Remote", ltShared, false);
    } catch (const ECVNException& error) {
      return error.ErrorCode();
    }
    return 0;
  }

  test::TServerFolder Folder;
  TCVNEngineManager Engine;
  TCVNLocalDatabaseDriver Driver;
  std::unique_ptr<TCVNMixedSessionManager> Session;
  TRemoteLog Remote;
};

TEST_F(MixedSessionTest, RemoteStoreConnectsWithTheStoreAndTheEngineSettings) {
  TCVNStore& store = AddRemoteStore();
  // This and the retry count are set before the store opens, because the remote session receives
  // its settings as the first step of the open.
  Session->SetKeepTablesOpen(true);
  Session->TCVNSessionManager::SetRowLockRetries(9);
  TCVNStoreManager* manager = Session->OpenStore(u"Remote", ltShared, false);
  // The cast proves which kind of manager was returned and gives access to its own members, such
  // as UseCount.
  auto* mixed = dynamic_cast<TCVNMixedStoreManager*>(manager);
  ASSERT_NE(mixed, nullptr);
  EXPECT_TRUE(mixed->Opened());
  EXPECT_TRUE(store.LockState().Contains(lsSharedLocked));
  EXPECT_EQ(Utf16ToUtf8(Remote.ProcessName), Utf16ToUtf8(TCVNEnvironment::ComputerName()) + ":" +
                                                 std::to_string(TCVNEnvironment::ProcessID()));
  // Desk is the local session's name, while Clerk and Backups come from the store's definition.
  // The last 1 is the number of the lock type ltShared.
  EXPECT_EQ(Remote.Calls,
            (std::vector<std::string>{"settings", "open Desk", "login Clerk", "open store Backups 1"}));
  // An empty signature and password take the engine's.
  const TCVNRemoteSessionSettings& settings = Remote.Settings;
  EXPECT_EQ(settings.Signature, Engine.Settings().Signature());
  EXPECT_EQ(settings.EncryptionPassword, Engine.Settings().CommsEncryptionPassword());
  EXPECT_EQ(settings.HostName, u"hq");
  EXPECT_EQ(settings.Address, u"10.0.0.2");
  EXPECT_EQ(settings.Port, 12010);
  EXPECT_EQ(settings.Service, u"cvn");
  EXPECT_EQ(settings.Compression, 6);
  EXPECT_TRUE(settings.Encrypted);
  EXPECT_EQ(settings.Timeout, 30);
  EXPECT_TRUE(settings.Ping);
  EXPECT_EQ(settings.PingInterval, 45);
  EXPECT_TRUE(settings.KeepTablesOpen);
  EXPECT_EQ(settings.RowLockRetries, 9);
  EXPECT_EQ(settings.CharacterSet, Engine.Settings().CharacterSet());

  // The files are the server's.
  Remote.Calls.clear();
  manager->RefreshFiles(u"*.CVNBkp");
  ASSERT_EQ(manager->FilesList().Count(), 1);
  EXPECT_EQ(manager->FilesList().Files(0).Name, u"night.CVNBkp");
  EXPECT_EQ(manager->BeginReadFile(u"night.CVNBkp"), 1234);
  manager->EndReadFile();
  manager->DeleteFile(u"old.CVNBkp");
  EXPECT_EQ(Remote.Calls, (std::vector<std::string>{"refresh *.CVNBkp", "read night.CVNBkp", "end read",
                                                    "delete old.CVNBkp"}));

  // A second open counts; the last close undoes the three steps.
  Remote.Calls.clear();
  // The result is not needed: the use count of the manager already held rises from 1 to 2, and the
  // remote session hears nothing of it.
  Session->OpenStore(u"Remote", ltShared, false);
  EXPECT_EQ(mixed->UseCount(), 2);
  EXPECT_TRUE(Remote.Calls.empty());
  // Takes the count from 2 to 1, so the remote side stays open; the next Close takes it to 0 and
  // undoes store, login and connection in reverse order.
  manager->Close(false);
  EXPECT_TRUE(Remote.Calls.empty());
  manager->Close(false);
  EXPECT_EQ(Remote.Calls, (std::vector<std::string>{"close store", "logout", "close"}));
  EXPECT_FALSE(mixed->Opened());
  EXPECT_FALSE(store.LockState().Contains(lsSharedLocked));
  EXPECT_EQ(manager->Opened(), false);
  // The manager object outlives its last close, so the pointer may still be used, but a file
  // operation on it now raises.
  EXPECT_THROW(manager->DeleteFile(u"x"), ECVNException);
}

// The counterpart of the fallback to the engine's values: a store that has its own signature and
// password passes those on.
TEST_F(MixedSessionTest, StoreSignatureAndPasswordWinOverTheEngines) {
  AddRemoteStore(u"hq-signature", u"hq-password");
  ASSERT_EQ(OpenError(), 0);
  EXPECT_EQ(Remote.Settings.Signature, u"hq-signature");
  EXPECT_EQ(Remote.Settings.EncryptionPassword, u"hq-password");
}

TEST_F(MixedSessionTest, FailedOpenLeavesNothingOpen) {
  TCVNStore& store = AddRemoteStore();
  // Only steps that succeeded are undone, except that close follows even a failed open. A refused
  // login gives close without logout; a refused store gives logout and close, but no "close
  // store".
  struct TCase {
    std::string failAt;
    std::vector<std::string> calls;
  } const cases[] = {
      {"open Desk", {"settings", "open Desk", "close"}},
      {"login", {"settings", "open Desk", "login Clerk", "close"}},
      {"open store", {"settings", "open Desk", "login Clerk", "open store Backups 1", "logout", "close"}},
  };
  // The cases share one store and session, so each pass also shows that the failure before it did
  // not block a new attempt.
  for (const TCase& each : cases) {
    Remote.Calls.clear();
    Remote.FailAt = each.failAt;
    EXPECT_EQ(OpenError(), 1100) << each.failAt;
    EXPECT_EQ(Remote.Calls, each.calls) << each.failAt;
    // The lock on the local store entry must be gone too, or a failed open would keep the store
    // locked with nobody using it.
    EXPECT_FALSE(store.LockState().Contains(lsSharedLocked)) << each.failAt;
  }
  // Once the server answers, the store opens.
  Remote.FailAt.clear();
  EXPECT_EQ(OpenError(), 0);
}

TEST_F(MixedSessionTest, WithoutRemoteSessionsARemoteStoreDoesNotOpen) {
  TCVNStore& store = AddRemoteStore();
  // With no factory there is nothing to make a remote session from, so the open fails with 1306,
  // and the lock must again be released.
  Session->SetRemoteSessionFactory(nullptr);
  EXPECT_EQ(OpenError(), 1306);
  EXPECT_FALSE(store.LockState().Contains(lsSharedLocked));
  // A local store still opens through the mixed session.
  test::Sql(*Session, u"CREATE STORE Archive AS LOCAL PATH '" + Folder.Path("archive") + u"'");
  // The cast separates the two kinds: a local store gets the plain session store manager even
  // though the session is a mixed one.
  EXPECT_NE(dynamic_cast<TCVNSessionStoreManager*>(Session->OpenStore(u"Archive", ltShared, false)), nullptr);
  EXPECT_TRUE(Session->InSessionManagerLoop());  // a local engine's walks visit it
}

}  // namespace
}  // namespace cvn
