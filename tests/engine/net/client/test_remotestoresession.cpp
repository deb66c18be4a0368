// A store of the remote kind in a local session: the mixed store reaches the
// store of a second in-process server through a remote session, and lists,
// writes, reads, copies, renames and deletes its files there.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/net/client/cvnremotesession.h"
#include "engine/net/client/cvnremotestoresession.h"
#include "engine/net/mixed/cvnmixedsession.h"
#include "tests/engine/local/session/support_session.h"
#include "tests/engine/net/server/support_wire.h"

namespace cvn::test {
namespace {

// The names in the store's list, sorted as the store lists them.
std::string Names(TCVNStoreManager& store, std::u16string_view mask) {
  store.RefreshFiles(mask);
  std::string names;
  for (int32_t i = 0; i < store.FilesList().Count(); ++i)
    names += (names.empty() ? "" : ",") + Utf16ToUtf8(store.FilesList().Files(i).Name);
  return names;
}

void WriteText(TCVNStoreManager& store, std::u16string_view name, const std::string& text) {
  TCVNMemoryStream source(0);
  source.Write(text.data(), static_cast<int32_t>(text.size()));
  source.SetPosition(0);
  store.BeginWriteFile(name);
  int32_t written = 0;
  while (source.Position() < source.Size()) written += store.WriteFile(source, 1000);
  store.EndWriteFile();
  EXPECT_EQ(written, static_cast<int32_t>(text.size()));
}

std::string ReadText(TCVNStoreManager& store, std::u16string_view name) {
  const int64_t size = store.BeginReadFile(name);
  TCVNMemoryStream copy(0);
  int64_t read = 0;
  while (read < size) {
    const int32_t count = store.ReadFile(copy, 777);
    if (count <= 0) break;
    read += count;
  }
  store.EndReadFile();
  return std::string(reinterpret_cast<const char*>(copy.Memory()), static_cast<size_t>(copy.Size()));
}

// Server "hq" holds the store Files; the local session is the application's
// own session on a second server, with a remote store Remote on hq's Files.
struct TTwoServers {
  TTwoServers() {
    local = OpenAdministrator(office.server);
    local->SetRemoteSessionFactory(CVNRemoteStoreSessionFactory());
    Sql(*local, u"CREATE STORE Remote AS REMOTE ADDRESS '127.0.0.1' PORT " + IntToStr16(hq.Port()) +
                    u" USER \"Administrator\" PASSWORD 'KTWStandby' STORE Files");
  }
  ~TTwoServers() { local.reset(); }

  TLoopbackServer hq;
  TLoopbackServer office;
  std::unique_ptr<TCVNMixedSessionManager> local;
};

TEST(RemoteStoreSessionThreads, ALocalSessionUsesTheFilesOfAStoreOnAnotherServer) {
  TTwoServers servers;
  TCVNStoreManager* store = servers.local->OpenStore(u"Remote", ltShared, false);
  ASSERT_NE(dynamic_cast<TCVNMixedStoreManager*>(store), nullptr);
  // The remote session is a client session of hq, logged in.
  EXPECT_EQ(servers.hq.server.SessionCount(), 1);
  EXPECT_EQ(servers.hq.LoginEvents(), std::vector<std::u16string>{u"Administrator"});

  std::string text;
  for (int32_t i = 0; i < 500; ++i) text += "arrival " + std::to_string(i) + "\n";
  WriteText(*store, u"arrivals.txt", text);
  EXPECT_EQ(Names(*store, u"*.txt"), "arrivals.txt");
  EXPECT_EQ(ReadText(*store, u"arrivals.txt"), text);
  store->CopyFile(u"arrivals.txt", u"copy.txt");
  store->RenameFile(u"copy.txt", u"departures.txt");
  EXPECT_EQ(Names(*store, u"*.txt"), "arrivals.txt,departures.txt");
  EXPECT_EQ(ReadText(*store, u"departures.txt"), text);
  store->DeleteFile(u"arrivals.txt");
  EXPECT_EQ(Names(*store, u"*.txt"), "departures.txt");

  // The files are hq's: its own session sees them in Files.
  {
    std::unique_ptr<TCVNMixedSessionManager> administrator = OpenAdministrator(servers.hq.server);
    TCVNStoreManager* files = administrator->OpenStore(u"Files", ltShared, false);
    EXPECT_EQ(Names(*files, u"*.txt"), "departures.txt");
    administrator->CloseStore(files);
  }
  // A server error reaches the local caller unchanged.
  try {
    store->BeginReadFile(u"missing.txt");
    FAIL() << "no error";
  } catch (const ECVNException& error) {
    EXPECT_NE(error.ErrorCode(), CVN_ERROR_CONNECTION_LOST);
  }

  // The last close logs out of hq and closes the remote session.
  servers.local->CloseStore(store);
  EXPECT_TRUE(WaitUntil([&] { return servers.hq.server.SessionCount() == 0; }));
}

TEST(RemoteStoreSessionThreads, AWrongPasswordLeavesNothingOpenOnEitherSide) {
  TTwoServers servers;
  Sql(*servers.local, u"ALTER STORE Remote AS REMOTE ADDRESS '127.0.0.1' PORT " +
                          IntToStr16(servers.hq.Port()) +
                          u" USER \"Administrator\" PASSWORD 'wrong' STORE Files");
  try {
    servers.local->OpenStore(u"Remote", ltShared, false);
    FAIL() << "no error";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), CVN_ERROR_LOGIN);
  }
  EXPECT_TRUE(WaitUntil([&] { return servers.hq.server.SessionCount() == 0; }));
  // Nothing is held: the store opens once the password is right.
  Sql(*servers.local, u"ALTER STORE Remote AS REMOTE ADDRESS '127.0.0.1' PORT " +
                          IntToStr16(servers.hq.Port()) +
                          u" USER \"Administrator\" PASSWORD 'KTWStandby' STORE Files");
  TCVNStoreManager* store = servers.local->OpenStore(u"Remote", ltExclusive, false);
  EXPECT_EQ(Names(*store, u"*.txt"), "");
  servers.local->CloseStore(store);
}

// ---- Local and remote stores alike ----------------------------------------------------------

// Writes, lists, reads, copies, renames and deletes files of the store
// (empty at the start) and answers what it saw: the same for a store of
// the session's own server, the same store through a remote session and a
// remote store of a mixed session.
std::string StoreWalk(TCVNStoreManager& store) {
  std::string answer;
  std::string large;
  for (int32_t i = 0; large.size() < 70000; ++i) large += "stay " + std::to_string(i) + ";";
  WriteText(store, u"empty.txt", "");
  WriteText(store, u"one.txt", "1");
  WriteText(store, u"large.txt", large);
  answer += "list " + Names(store, u"*.txt");
  // The last step of a read gives fewer bytes than asked.
  const int64_t size = store.BeginReadFile(u"one.txt");
  TCVNMemoryStream copy(0);
  answer += " size " + std::to_string(size) + " read " + std::to_string(store.ReadFile(copy, 100));
  store.EndReadFile();
  answer += std::string(" large ") + (ReadText(store, u"large.txt") == large ? "same" : "differs");
  answer += " empty '" + ReadText(store, u"empty.txt") + "'";
  store.CopyFile(u"one.txt", u"two.txt");
  store.RenameFile(u"large.txt", u"big.txt");
  store.DeleteFile(u"empty.txt");
  answer += " then " + Names(store, u"*.txt") + " two '" + ReadText(store, u"two.txt") + "'";
  try {
    store.BeginReadFile(u"missing.txt");
    answer += " missing read";
  } catch (const ECVNException& error) {
    answer += " missing " + std::to_string(error.ErrorCode());
  }
  for (const char16_t* name : {u"one.txt", u"two.txt", u"big.txt"}) store.DeleteFile(name);
  return answer + " left '" + Names(store, u"*.txt") + "'";
}

TEST(RemoteStoreSessionThreads, LocalRemoteAndMixedStoresAnswerAlike) {
  TTwoServers servers;
  std::string local;
  {
    std::unique_ptr<TCVNMixedSessionManager> administrator = OpenAdministrator(servers.hq.server);
    TCVNStoreManager* store = administrator->OpenStore(u"Files", ltShared, false);
    local = StoreWalk(*store);
    administrator->CloseStore(store);
  }
  EXPECT_EQ(local,
            "list empty.txt,large.txt,one.txt size 1 read 1 large same empty '' then big.txt,one.txt,two.txt "
            "two '1' missing 1306 left ''");
  {
    TCVNEngineManager engine;
    TCVNRemoteSessionManager remote(engine, false);
    remote.SetAddress(u"127.0.0.1");
    remote.SetPort(servers.hq.Port());
    remote.SetPing(false);
    remote.Open(u"frontdesk", u"Desk", u"");
    remote.Login(u"Administrator", u"KTWStandby");
    TCVNStoreManager* store = remote.OpenStore(u"Files", ltShared, false);
    EXPECT_EQ(StoreWalk(*store), local);
    remote.CloseStore(store);
    remote.Logout();
  }
  TCVNStoreManager* store = servers.local->OpenStore(u"Remote", ltShared, false);
  EXPECT_EQ(StoreWalk(*store), local);
  servers.local->CloseStore(store);
}

}  // namespace
}  // namespace cvn::test
