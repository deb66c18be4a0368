/*
 * Runs the local store manager on real temporary folders: listing files by their headers, keeping
 * file names inside the store folder, transfers and copies, counted opens under a lock, and
 * dropping. The fixture supplies a store with a relative path below the configuration folder and a
 * host whose fields steer the manager: a test sets the lock manager, the protected folders or the
 * percentage at which progress stops before the call they affect. What the manager reports
 * collects in the host, and failures are compared as engine error codes. Tests open the store
 * before they put files in it, because opening creates the folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/catalog/config/cvnstores.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/local/engine/cvnenginefilemgr.h"
#include "engine/local/engine/cvnenginesettings.h"
#include "engine/local/locks/cvnlockmgr.h"
#include "engine/local/stores/cvnstoremgr.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

// The session side: settings, an optional configuration lock manager, the
// protected folders, and what the manager reported.
class TTestHost : public TCVNStoreHost {
 public:
  TCVNEngineManagerSettings FSettings{nullptr};
  // Null except in the lock test; the other tests open their stores with ltNone.
  TCVNLockManager* FLocks = nullptr;
  std::vector<std::u16string> FProtected;
  std::vector<std::u16string> FStatus;
  int32_t FStopAt = 101;  // percent at which progress says stop

  const TCVNEngineManagerSettings& Settings() const override { return FSettings; }
  TCVNLockManager* ConfigLockManager() override { return FLocks; }
  std::vector<std::u16string> ProtectedFolders(const TCVNStore&) const override { return FProtected; }
  void StatusMessage(std::u16string_view text) override { FStatus.emplace_back(text); }
  // With the default of 101 a copy runs through to 100 percent; with 50, the first report of 50 or
  // more returns false.
  bool CheckProgressInterval(int32_t percentDone) override { return percentDone < FStopAt; }
};

// Gives 0 when the action completes, so a missing refusal shows up as a mismatch. Exceptions other
// than ECVNException pass through to the test framework.
int32_t ErrorCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ECVNException& error) {
    return error.ErrorCode();
  }
  return 0;
}

// The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
// closed before the next one looks at it.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Bytes(const TCVNMemoryStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// Holds what a store manager works on; each test builds its own manager over FStore and FHost, so
// it can change the path or the host first.
class TStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    FHost.FSettings.SetConfigPath(FConfig.Path());
    FStore.SetName(u"Backups");
    FStore.SetStoreType(CVN_STORE_LOCAL);
    FStore.SetPath(u"Backups");
    // The lock test gives a second store object this same slot, which makes the two contend for
    // one lock.
    FStore.SetLockSlot(1);
  }
  std::string StorePath(const std::string& name = "") const {
    return FConfig.NativePath("Backups") + (name.empty() ? "" : "/" + name);
  }
  // A backup header written field by field, as the backup writes it.
  std::string HandMadeBackup(const TCVNDigest& signature, int32_t tableCount) const {
    TCVNMemoryStream header(1);
    header.SetCapacity(64 + tableCount * 48);
    // The order and width of these writes are the layout the reader has to accept; a change to one
    // field shifts all that follow. The listing test compares the values it gets back with the
    // ones written here.
    signature.Save(header);
    header.WriteString(u"Nightly");
    header.WriteString(u"Hotel");
    header.WriteString(u"/srv/hotel");
    header.WriteLargeInt(63870000000000);
    header.WriteString(u"Administrator");
    header.WriteInteger(6);
    header.WriteBoolean(true);
    header.WriteInteger(10);
    header.WriteCurrency(23100);
    header.WriteSmallInt(0);
    header.WriteInteger(tableCount);
    for (int32_t table = 0; table < tableCount; ++table) {
      header.WriteString(table == 0 ? u"Guests" : u"Rooms");
      header.WriteLongWord(0xDEADBEEF);
      header.WriteLargeInt(4096);
      // This number appears after the tab in the listing: table 0 gives "Guests\t1234", table 1
      // "Rooms\t1235". The two values before it do not appear there.
      header.WriteLargeInt(1234 + table);
    }
    TCVNMemoryStream file(1);
    // The length comes first in the file, so the header is built in a stream of its own and
    // measured before it is copied behind its length.
    file.WriteInteger(static_cast<int32_t>(header.Size()));
    file.Write(header.Memory(), static_cast<int32_t>(header.Size()));
    // The trailing 64 bytes lie outside the stated length: the reader must leave them alone, while
    // the listed file size includes them.
    return Bytes(file) + std::string(64, 'x');
  }

  TTempFolder FConfig;
  TTestHost FHost;
  TCVNStore FStore{nullptr};
};

TEST_F(TStoreFixture, ListsBackupUpdateAndOtherFiles) {
  TCVNLocalStoreManager store(FStore, FHost);
  store.Open(ltNone);
  ASSERT_TRUE(fs::is_directory(StorePath()));
  // The folder is created for its owner alone, with no bits for group or others.
  EXPECT_EQ(fs::status(StorePath()).permissions() & fs::perms::all, fs::perms::owner_all);
  const TCVNDigest& signature = FHost.FSettings.SignatureDigest();
  TCVNDigest other;
  other.SetAsString(u"another signature");
  WriteFile(StorePath("a.CVNBkp"), HandMadeBackup(signature, 2));
  WriteFile(StorePath("b.cvnbkp"), HandMadeBackup(other, 2));  // another engine's signature
  // More tables than the 4096 a header may list, so the file counts as no backup although its
  // signature matches.
  WriteFile(StorePath("c.CVNBkp"), HandMadeBackup(signature, 5000));
  WriteFile(StorePath("d.CVNBkp"), HandMadeBackup(signature, 2).substr(0, 60));  // cut short
  {
    TCVNStoreFileInfo info;
    info.Description = u"Changes";
    info.DatabaseName = u"Hotel";
    info.CreatedOn = 5;
    info.CreatedBy = u"Clerk";
    info.CompressionLevel = 1;
    info.Tables = {u"Guests"};
    TCVNMemoryStream file(1);
    WriteStoreFileHeader(file, TCVNStoreFileInfo::sfUpdate, signature, info, {77});
    WriteFile(StorePath("e.CVNUpd"), Bytes(file));
  }
  WriteFile(StorePath("notes.txt"), "hello");
  store.RefreshFiles(u"*.*");
  const auto& files = store.FilesList();
  // The indexes below rely on name order: a to d are 0 to 3, the update is 4 and notes.txt is 5.
  ASSERT_EQ(files.size(), 6u);
  const TCVNStoreFileInfo& backup = files[0];
  EXPECT_EQ(backup.Name, u"a.CVNBkp");
  EXPECT_EQ(backup.Type, TCVNStoreFileInfo::sfBackup);
  EXPECT_EQ(backup.Description, u"Nightly");
  EXPECT_EQ(backup.DatabaseName, u"Hotel");
  EXPECT_EQ(backup.DatabasePath, u"/srv/hotel");
  EXPECT_EQ(backup.CreatedOn, 63870000000000);
  EXPECT_EQ(backup.CreatedBy, u"Administrator");
  EXPECT_EQ(backup.CompressionLevel, 6);
  EXPECT_TRUE(backup.IncludesCatalog);
  EXPECT_EQ(backup.CatalogVersion, 23100);
  EXPECT_EQ(backup.Tables, (std::vector<std::u16string>{u"Guests\t1234", u"Rooms\t1235"}));
  EXPECT_EQ(backup.Size, static_cast<int64_t>(fs::file_size(StorePath("a.CVNBkp"))));
  // These are b, c and d. A refused header does not stop the listing: the file stays in it as
  // sfOther, without header fields but still with its dates.
  for (size_t plain : {1u, 2u, 3u}) {
    EXPECT_EQ(files[plain].Type, TCVNStoreFileInfo::sfOther) << Utf16ToUtf8(files[plain].Name);
    EXPECT_TRUE(files[plain].Description.empty());
    EXPECT_TRUE(files[plain].Tables.empty());
    EXPECT_GT(files[plain].ModifiedOn, 0);
    EXPECT_GT(files[plain].CreatedOn, 0);
  }
  EXPECT_EQ(files[4].Type, TCVNStoreFileInfo::sfUpdate);
  EXPECT_EQ(files[4].CreatedBy, u"Clerk");
  EXPECT_EQ(files[4].Tables, (std::vector<std::u16string>{u"Guests\t77"}));
  EXPECT_EQ(files[5].Type, TCVNStoreFileInfo::sfOther);
  EXPECT_EQ(files[5].Size, 5);
  // The lower-case pattern finds e.CVNUpd, so matching ignores case.
  store.RefreshFiles(u"*.cvnupd");
  ASSERT_EQ(store.FilesList().size(), 1u);
  EXPECT_EQ(store.FilesList()[0].Name, u"e.CVNUpd");
}

TEST_F(TStoreFixture, FileNamesArePlainNamesInsideTheFolder) {
  TCVNLocalStoreManager store(FStore, FHost);
  store.Open(ltNone);
  TTempFolder outside;
  WriteFile(outside.NativePath("secret"), "keep");
  // Both links sit inside the store folder and point out of it, one to a file and one to a folder;
  // dir/secret below tries to go through the second.
  ASSERT_EQ(symlink(outside.NativePath("secret").c_str(), StorePath("link").c_str()), 0);
  ASSERT_EQ(symlink(outside.NativePath().c_str(), StorePath("dir").c_str()), 0);
  // Covers empty and dot names, both kinds of separator, an absolute path and a drive colon. The
  // name with the embedded null needs its length of 3 given, or the string would end after the
  // "a".
  const std::u16string refused[] = {u"",          u".",   u"..",
                                    u"../escape", u"a/b", u"/etc/passwd",
                                    u"a\\b",      u"C:x", std::u16string(u"a\0b", 3),
                                    u"dir/secret"};
  for (const std::u16string& name : refused) {
    const std::string shown = Utf16ToUtf8(name);
    EXPECT_EQ(ErrorCodeOf([&] { store.BeginReadFile(name); }), CVN_ERROR_STORE) << shown;
    EXPECT_EQ(ErrorCodeOf([&] { store.BeginWriteFile(name); }), CVN_ERROR_STORE) << shown;
    EXPECT_EQ(ErrorCodeOf([&] { store.DeleteFile(name); }), CVN_ERROR_STORE) << shown;
    EXPECT_EQ(ErrorCodeOf([&] { store.RenameFile(u"x", name); }), CVN_ERROR_STORE) << shown;
  }
  try {
    store.BeginReadFile(u"../escape");
    FAIL();
  } catch (const ECVNException& error) {
    EXPECT_TRUE(error.Message().ends_with(
        u"Error with the store Backups (The file name ../escape is not a plain name: it holds a path "
        u"separator)"));
  }
  // A symbolic link is neither read, nor written through, nor listed.
  EXPECT_EQ(ErrorCodeOf([&] { store.BeginReadFile(u"link"); }), CVN_ERROR_STORE);
  // Opening the link for writing could truncate the file it points to, which is why the outside
  // content is compared afterwards.
  EXPECT_EQ(ErrorCodeOf([&] { store.BeginWriteFile(u"link"); }), CVN_ERROR_STORE);
  EXPECT_EQ(ErrorCodeOf([&] { store.CopyFile(u"link", u"copy"); }), CVN_ERROR_STORE);
  EXPECT_EQ(ReadFile(outside.NativePath("secret")), "keep");
  store.RefreshFiles(u"*");
  // The folder holds only the two links, so an empty list also shows that the refused copy left no
  // file behind.
  EXPECT_TRUE(store.FilesList().empty());
}

TEST_F(TStoreFixture, TransfersCopiesAndDeletes) {
  TCVNLocalStoreManager store(FStore, FHost);
  store.Open(ltNone);
  TCVNMemoryStream data(1);
  const std::string content(200000, 'r');
  data.Write(content.data(), static_cast<int32_t>(content.size()));
  // Filling the stream leaves its position at the end; the transfer takes bytes from the position
  // on, so it is rewound here and again before the second write.
  data.SetPosition(0);
  store.BeginWriteFile(u"guests.txt");
  EXPECT_EQ(store.WriteFile(data, 200000), 200000);
  store.EndWriteFile();
  EXPECT_EQ(fs::status(StorePath("guests.txt")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  data.SetPosition(0);
  store.BeginWriteFile(u"partial.txt");
  store.WriteFile(data, 10);
  store.CancelWriteFile();
  // Cancelling removes the file along with the 10 bytes already written.
  EXPECT_FALSE(fs::exists(StorePath("partial.txt")));

  EXPECT_EQ(store.BeginReadFile(u"guests.txt").Size(), 200000);
  TCVNMemoryStream back(1);
  // Asking for more than the file holds is no error: the count returned is what was there, 200000
  // of 300000.
  EXPECT_EQ(store.ReadFile(back, 300000), 200000);
  store.EndReadFile();
  EXPECT_EQ(Bytes(back), content);

  store.CopyFile(u"guests.txt", u"copy.txt");
  EXPECT_EQ(ReadFile(StorePath("copy.txt")), content);
  EXPECT_EQ(FHost.FStatus.back(), u"The file guests.txt in the store Backups was copied successfully");
  FHost.FStopAt = 50;  // the progress handler stops the copy
  // A stopped copy returns normally instead of raising; only the status message and the absent
  // target tell it from a finished one.
  store.CopyFile(u"guests.txt", u"cancelled.txt");
  EXPECT_FALSE(fs::exists(StorePath("cancelled.txt")));
  EXPECT_EQ(FHost.FStatus.back(), u"The copy of the file guests.txt in the store Backups did not complete");

  // Neither a copy onto the file itself (or a hard link of it) nor a rename
  // over another file loses data.
  ASSERT_EQ(link(StorePath("copy.txt").c_str(), StorePath("hard.txt").c_str()), 0);
  // hard.txt is a second name for the same data, so truncating it as the target would empty the
  // source before it was read. Comparing names would catch only the first case.
  for (const char16_t* target : {u"copy.txt", u"hard.txt"})
    EXPECT_EQ(ErrorCodeOf([&] { store.CopyFile(u"copy.txt", target); }), CVN_ERROR_STORE);
  // A plain POSIX rename silently replaces an existing target, so the manager has to refuse this
  // itself.
  EXPECT_EQ(ErrorCodeOf([&] { store.RenameFile(u"guests.txt", u"copy.txt"); }), CVN_ERROR_STORE);
  EXPECT_EQ(ReadFile(StorePath("copy.txt")), content);
  store.RenameFile(u"copy.txt", u"renamed.txt");
  EXPECT_TRUE(fs::exists(StorePath("renamed.txt")));
  store.DeleteFile(u"renamed.txt");
  store.DeleteFile(u"renamed.txt");  // missing: nothing
  EXPECT_FALSE(fs::exists(StorePath("renamed.txt")));
  const std::u16string root = store.GetUniqueFileRoot(u"Hotel", u".CVNUpd");
  // No file uses the name yet, so the counter is 1. The check after it keeps dots, dashes, slashes
  // and spaces out of the whole root.
  EXPECT_TRUE(root.ends_with(u"Hotel1"));
  EXPECT_EQ(root.find_first_of(u".-/ "), std::u16string::npos);
}

TEST_F(TStoreFixture, EndingTheTransferThatIsNotRunningLeavesTheRunningOne) {
  TCVNLocalStoreManager store(FStore, FHost);
  store.Open(ltNone);
  TCVNMemoryStream data(1);
  data.Write("0123456789", 10);
  data.SetPosition(0);
  store.BeginWriteFile(u"stray.txt");
  // A write is running here, so both read calls must do nothing; the write below still has to take
  // all 10 bytes.
  store.EndReadFile();
  store.CancelReadFile();
  EXPECT_EQ(store.WriteFile(data, 10), 10);
  store.FlushWriteFile();
  store.EndWriteFile();
  EXPECT_EQ(ReadFile(StorePath("stray.txt")), "0123456789");

  store.BeginReadFile(u"stray.txt");
  store.EndWriteFile();
  // Cancelling a write deletes its file, so acting on the running read would lose stray.txt; its
  // existence is checked at the end.
  store.CancelWriteFile();
  TCVNMemoryStream back(1);
  EXPECT_EQ(store.ReadFile(back, 100), 10);
  store.EndReadFile();
  EXPECT_EQ(Bytes(back), "0123456789");
  EXPECT_TRUE(fs::exists(StorePath("stray.txt")));
}

TEST_F(TStoreFixture, PathsAndUseCountsUnderTheStoreLock) {
  TCVNEngineOSFileManager files;
  files.Initialize();
  TTestLockable config{u"configuration", u"Configuration", ConfigLockSpace};
  // Two managers on the same folder and lock file act as two sessions: what one holds, the other
  // must run into.
  TCVNConfigLockManager mine(config, files), theirs(config, files);
  for (TCVNConfigLockManager* locks : {&mine, &theirs}) {
    locks->SetFolder(FConfig.Path());
    locks->SetFileName(u"CVNConfig.CVNLck");
    locks->Open();
  }
  FHost.FLocks = &mine;
  // A separate object with the same name and slot keeps the other session's lock state apart, so
  // FStore.LockState() shows only what the store under test holds.
  TCVNStore theirStore(nullptr);
  theirStore.SetName(u"Backups");
  theirStore.SetLockSlot(1);

  TCVNLocalStoreManager store(FStore, FHost);
  EXPECT_EQ(store.GetStorePath(), FConfig.Path() + u"/Backups");
  store.Open(ltShared);
  store.Open(ltShared);
  EXPECT_EQ(store.UseCount(), 2);
  // Lowers the count from 2 to 1: the store stays open and keeps its shared lock, so the exclusive
  // request below is refused.
  store.Close(false);
  EXPECT_TRUE(store.Opened());
  EXPECT_EQ(ErrorCodeOf([&] { theirs.LockObject(theirStore, ltExclusive, 0); }), CVN_ERROR_LOCK_OBJECT);
  store.Close(false);
  EXPECT_FALSE(store.Opened());
  EXPECT_TRUE(FStore.LockState().Empty());
  EXPECT_TRUE(theirs.LockObject(theirStore, ltExclusive, 0));
  // Given back because the shared open further down would otherwise fail on this lock and not on
  // its path.
  theirs.UnlockObject(theirStore, ltExclusive);
  EXPECT_EQ(ErrorCodeOf([&] { store.BeginReadFile(u"x"); }), CVN_ERROR_NOT_OPEN);

  TTempFolder elsewhere;
  FStore.SetPath(elsewhere.Path("absolute"));
  // The path follows the store object at once and an absolute one is used as it stands, not placed
  // below the configuration folder.
  EXPECT_EQ(store.GetStorePath(), elsewhere.Path("absolute"));
  store.Open(ltNone);
  EXPECT_TRUE(fs::is_directory(elsewhere.NativePath("absolute")));
  store.Close(true);
  WriteFile(elsewhere.NativePath("file"), "");
  // A regular file stands where a parent folder is needed, so the store folder cannot be created.
  FStore.SetPath(elsewhere.Path("file/sub"));
  EXPECT_EQ(ErrorCodeOf([&] { store.Open(ltShared); }), CVN_ERROR_NOT_FOUND);
  EXPECT_TRUE(FStore.LockState().Empty());  // the lock went with the failure
}

TEST_F(TStoreFixture, DropRemovesTheStoreUnlessItsFolderMustStay) {
  TTempFolder other;
  // HOME may be unset; /root then takes its place in the list.
  const char* home = getenv("HOME");
  const struct {
    std::u16string Path;
    const char* Why;
  } refused[] = {
      {u"/", "root"},
      {Utf8ToUtf16(home != nullptr ? home : "/root"), "home"},
      {FConfig.Path(), "the engine's configuration folder"},
      {other.Path(), "holds another store"},
      {other.Path("db"), "holds a database"},
  };
  // The protected folder lies inside the folder to be dropped, so the refusal must also cover
  // parents of protected folders, not just the folders themselves.
  FHost.FProtected = {other.Path("store2")};
  fs::create_directories(other.NativePath("store2"));
  fs::create_directories(other.NativePath("db"));
  WriteFile(other.NativePath("db/Hotel.CVNCat"), "catalog");
  for (const auto& c : refused) {
    FStore.SetPath(c.Path);
    TCVNLocalStoreManager store(FStore, FHost);
    // The list includes the machine's real root and home folder: the refusal has to come before
    // anything is removed.
    EXPECT_EQ(ErrorCodeOf([&] { store.Drop(false); }), CVN_ERROR_STORE) << c.Why;
    EXPECT_TRUE(fs::exists(Utf16ToUtf8(c.Path))) << c.Why;
  }
  EXPECT_TRUE(fs::exists(other.NativePath("db/Hotel.CVNCat")));

  FStore.SetPath(u"Backups");
  TCVNLocalStoreManager store(FStore, FHost);
  store.Open(ltNone);
  store.Close(true);
  WriteFile(StorePath("a.CVNBkp"), "x");
  WriteFile(StorePath("b.txt"), "y");
  store.Drop(true);  // keeps the contents
  EXPECT_TRUE(fs::exists(StorePath("a.CVNBkp")));
  // A store whose contents were kept can be dropped again; this time the folder goes with
  // everything in it, b.txt included.
  store.Drop(false);
  EXPECT_FALSE(fs::exists(StorePath()));
  // Renaming works on the store object and needs no folder, which is gone by now; the new name
  // shows in FStore itself.
  store.Rename(u"Archive");
  EXPECT_EQ(FStore.NameField(), u"Archive");
}

}  // namespace
}  // namespace cvn::test
