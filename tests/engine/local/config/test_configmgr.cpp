/*
 * Opens TCVNLocalConfiguration objects on files in a temporary folder and checks what they create,
 * share, refuse and clean up. The fixture owns the file manager, the settings and two doubles, and
 * passes them to each configuration a test builds, so two configurations in one test act like two
 * sessions over the same files. The doubles record the calls that reach them, and the tests
 * compare those records with the state of the configuration.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/local/config/cvnconfigmgr.h"
#include "engine/local/engine/cvnenginefilemgr.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

// Stands in for the database manager: records what it was asked.
class TDatabaseDouble : public TCVNConfigDatabaseOpener {
 public:
  void OpenConfigDatabase(TCVNDatabaseContainer& database) override {
    // Throws before anything is recorded, so a failed open leaves FOpenedPath and FOpens as they
    // were.
    if (FFailOpen)
      throw ECVNException(TCVNErrorTemplate::NotOpen, {u"database", database.NameField(), u"test"});
    FOpenedPath = database.Path();
    ++FOpens;
  }
  void CloseConfigDatabase(TCVNDatabaseContainer&, bool drop) override {
    ++FCloses;
    FDropped = drop;
  }
  bool FFailOpen = false;
  std::u16string FOpenedPath;
  int32_t FOpens = 0, FCloses = 0;
  bool FDropped = false;
};

// Stands in for the information tables.
class TTablesDouble : public TCVNConfigTablesBuilder {
 public:
  void CreateConfigTables(TCVNConfig& config) override { FUsers = config.Users().Count(); }
  // Stays -1 until CreateConfigTables runs, which keeps "not called" apart from "called with no
  // users".
  int32_t FUsers = -1;
};

// The mask drops the set-id and sticky bits, so the tests can compare the plain access bits for
// equality.
fs::perms Mode(const std::string& path) { return fs::status(path).permissions() & fs::perms::all; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Throws std::logic_error rather than ECVNException, so a missing user cannot be mistaken for an
// engine error.
TCVNUser& Administrator(TCVNConfig& config) {
  for (int32_t index = 0; index < config.Users().Count(); ++index)
    if (config.Users().Objects(index)->NameField() == u"Administrator")
      return static_cast<TCVNUser&>(*config.Users().Objects(index));
  throw std::logic_error("no Administrator");
}

class TConfigFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    FFiles.Initialize();
    FSettings.SetConfigPath(FFolder.Path("engine/config"));
  }
  std::string ConfigFile(const std::string& name) const {
    return FFolder.NativePath("engine/config/" + name);
  }

  // Members are destroyed in reverse order, so the folder outlasts the file manager and the
  // settings declared after it.
  TTempFolder FFolder;
  TCVNEngineOSFileManager FFiles;
  TCVNEngineManagerSettings FSettings{nullptr};
  TDatabaseDouble FDatabase;
  TTablesDouble FTables;
};

TEST_F(TConfigFixture, FirstOpenCreatesPrivateEncryptedFilesAndASecondFindsThem) {
  TCVNLocalConfiguration first(FSettings, FFiles, {u"lodgewise", 1, u"Desk"}, FDatabase, &FTables);
  first.Open();
  EXPECT_EQ(Mode(FFolder.NativePath("engine")), fs::perms::owner_all);
  EXPECT_EQ(Mode(FFolder.NativePath("engine/config")), fs::perms::owner_all);
  for (const char* name : {"CVNConfig.CVNCfg", "CVNConfig.CVNLck", "CVNConfig.CVNLog"})
    EXPECT_EQ(Mode(ConfigFile(name)), fs::perms::owner_read | fs::perms::owner_write) << name;
  // The path is built from the three session names passed above, followed by "Configuration".
  EXPECT_EQ(FDatabase.FOpenedPath, u"lodgewise/1/Desk/Configuration");
  // FUsers was counted during the call, so equality shows that the users were already in place
  // when the tables were built.
  EXPECT_EQ(FTables.FUsers, first.Config().Users().Count());
  EXPECT_EQ(first.LockManager().SessionLockSlot(), 1);
  // Enciphered: the administrator's name is not in the file, in either form.
  const std::string bytes = ReadAll(ConfigFile("CVNConfig.CVNCfg"));
  // Fatal on purpose: in an empty file the two searches below would find nothing and pass without
  // proving anything.
  ASSERT_GT(bytes.size(), 56u);
  EXPECT_EQ(bytes.find("Administrator"), std::string::npos);
  // The length 9 is needed because the literal holds zero bytes; without it the string would end
  // after "A". The bytes are "Admin" as little-endian UTF-16.
  EXPECT_EQ(bytes.find(std::string("A\0d\0m\0i\0n", 9)), std::string::npos);

  first.ConfigManager().BeginUpdate();
  Administrator(first.Config()).SetDescription(u"Night auditor");
  first.ConfigManager().EndUpdate();
  first.LogManager().LogEvent(TCVNLogEvent{});

  // The first configuration is still open and holds slot 1, so this one must get slot 2. It is
  // given no tables builder, which Open has to accept.
  TCVNLocalConfiguration second(FSettings, FFiles, {u"lodgewise", 2, u"Desk"}, FDatabase, nullptr);
  second.Open();
  EXPECT_EQ(second.LockManager().SessionLockSlot(), 2);
  EXPECT_EQ(Administrator(second.Config()).Description(), u"Night auditor");
  EXPECT_EQ(second.LogManager().NextEventNumber(), 1);  // read when a read or write begins
  second.LogManager().BeginRead();
  EXPECT_EQ(second.LogManager().NextEventNumber(), 2);
  second.LogManager().EndRead();
  second.Close();
  first.Close();
  // Both configurations share FDatabase, so the count is one close for each.
  EXPECT_EQ(FDatabase.FCloses, 2);
  EXPECT_TRUE(fs::exists(ConfigFile("CVNConfig.CVNCfg")));
}

TEST_F(TConfigFixture, AnotherEncryptionPasswordCannotReadTheFile) {
  {
    // The inner scope ends this configuration before the other one opens. It leaves a file written
    // under the default password, which the second Open then has to read with a different one.
    TCVNLocalConfiguration config(FSettings, FFiles, {u"lodgewise", 1, u"Desk"}, FDatabase, nullptr);
    config.Open();
  }
  TCVNEngineManagerSettings other(nullptr);
  other.SetConfigPath(FSettings.ConfigPath());
  other.SetEncryptionPassword(u"another password");
  TCVNLocalConfiguration config(other, FFiles, {u"lodgewise", 1, u"Desk"}, FDatabase, nullptr);
  EXPECT_THROW(config.Open(), ECVNException);
  EXPECT_FALSE(config.Opened());
}

TEST_F(TConfigFixture, AFailedOpenClosesWhatItOpened) {
  FDatabase.FFailOpen = true;
  TCVNLocalConfiguration config(FSettings, FFiles, {u"lodgewise", 1, u"Desk"}, FDatabase, nullptr);
  EXPECT_THROW(config.Open(), ECVNException);
  EXPECT_FALSE(config.Opened());
  FDatabase.FFailOpen = false;
  // The same object is opened again, so a failed Open must also leave it fit for another try.
  config.Open();  // the slot was given back: the same slot again
  EXPECT_EQ(config.LockManager().SessionLockSlot(), 1);
}

TEST_F(TConfigFixture, FileNamesByPlace) {
  const TCVNConfigSessionNames names{u"lodgewise", 7, u"Desk"};
  EXPECT_EQ(ConfigFileFullName(FSettings, names, u"CVNConfig.CVNCfg"),
            FFolder.Path("engine/config") + u"/CVNConfig.CVNCfg");
  // The settings build up through the test: first a path in the folder, then the bare name in
  // memory, and last the name in memory with the session names in front.
  FSettings.SetConfigMemory(true);
  EXPECT_EQ(ConfigFileFullName(FSettings, names, u"CVNConfig.CVNCfg"), u"CVNConfig.CVNCfg");
  FSettings.SetConfigMemorySessionIsolation(true);
  EXPECT_EQ(ConfigFileFullName(FSettings, names, u"CVNConfig.CVNCfg"), u"lodgewise/7/Desk/CVNConfig.CVNCfg");
}

}  // namespace
}  // namespace cvn::test
