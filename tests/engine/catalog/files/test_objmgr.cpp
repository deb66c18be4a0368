/*
 * Checks how a config object manager keeps one object in one file: creating, opening, reading,
 * updating, restoring and dropping it. A TTestObjectManager joins a TFileObject, a
 * TFakeLockManager that records the locks, and a file manager that works in memory, on disk or
 * with failures on demand. Data goes from the object's Save into a 56-byte header and a padded
 * body, and comes back through Load and Validate. Managers on the same file notice each other's
 * writes by the update counter in its header. A manager must be opened before it reads, updates or
 * drops.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/files/cvnobjmgr.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvncodepage.h"
#include "tests/engine/catalog/support/catalog_test_support.h"
#include "tests/engine/catalog/support/files_test_support.h"
#include "tests/engine/catalog/support/support_testconfig.h"

namespace cvn {
namespace {

using test::Raised;
using test::TFaultyFileManager;
using test::TMemoryFileManager;
using test::TPosixFileManager;
using Bytes = std::vector<uint8_t>;

const std::u16string kFile = u"/cfg/LWXConfig.CVNCfg";
const std::u16string kBackup = u"/cfg/LWXConfig.CVNBak";

// A root-like object (no configuration of its own): a number and a text.
// Stored record: Number i32, Text (4-byte prefix); a negative number fails
// Validate, and a number below -1000 is bytes the loader refuses. A full save
// clears Modified, as the configuration and catalog roots do.
class TFileObject : public TCVNLockableConfigObject {
 public:
  explicit TFileObject(int32_t characterSet)
      : TCVNLockableConfigObject(nullptr), FCharacterSet(characterSet) {}

  // Used for the character set in the header and also for the password digest, so a mismatch can
  // show up as either error.
  int32_t GetConfigCharacterSet() const override { return FCharacterSet; }
  bool GetModified() const override { return FModified; }
  void SetModified(bool value) override { FModified = value; }
  // A second reason for an update to write the file, next to Modified.
  bool GetWriteBackPending() const override { return WriteBackPending; }
  TCVNString GetTypeName() const override { return u"configuration"; }
  bool GetNameRequired() const override { return false; }
  TCVNLockSpace GetLockSpace(TCVNLockType lockType) const override { return ConfigLockSpace(lockType); }
  // A crcOnly save writes the same bytes but keeps Modified, so it cannot make a pending change
  // look written.
  void Save(TCVNMemoryStream& stream, bool crcOnly) override {
    stream.WriteInteger(Number);
    stream.WriteString(Text);
    if (!crcOnly) FModified = false;
  }
  // Number is assigned before it is checked, so a refused load leaves the new number beside the
  // old text. Loads rises only when the whole record was read.
  void Load(TCVNMemoryStream& stream) override {
    Number = stream.ReadInteger();
    if (Number < -1000) throw ECVNCorruptData(u"a number below -1000");
    Text = stream.ReadString();
    ++Loads;
  }
  // Reached by numbers from -1000 to -1, which Load lets through; this gives the tests a body that
  // reads well but is not valid.
  void Validate() override {
    if (Number < 0) RaiseMetadataError(u"The number is negative");
  }
  // Sets Modified along with the values, because EndUpdate writes nothing for an object that
  // reports no change.
  void Change(int32_t number, std::u16string text = u"abcde") {
    Number = number;
    Text = std::move(text);
    SetModified(true);
  }

  // A newly created file holds these first values. Several reading tests set Number to 0
  // beforehand, so that a 7 can only have come from the file.
  int32_t Number = 7;
  std::u16string Text = u"abcde";
  int Loads = 0;
  bool WriteBackPending = false;

 private:
  int32_t FCharacterSet;
  bool FModified = false;
};

// Keeps the lock states the way the engine's lock manager does and records
// every lock taken ("+read") and released ("-read").
class TFakeLockManager : public TCVNCustomLockManager {
 public:
  // Returns true, and records the call, only when the lock state really changes. The held states
  // are read once at the start, before a transaction raises its count.
  bool LockObject(TCVNLockableConfigObject& object, TCVNLockType lockType, int32_t) override {
    if (lockType == Refuse) object.LockError(lockType);
    const TCVNLockStates held = object.LockState();
    const bool exclusive = held.Contains(lsExclusiveLocked);
    switch (lockType) {
      case ltRead:
        // A read inside a read, write, transaction or exclusive lock is already covered, so it is
        // neither taken again nor recorded.
        if (object.ReadOnly() || exclusive || held.Contains(lsReadLocked) || held.Contains(lsWriteLocked) ||
            held.Contains(lsTransactionLocked))
          return false;
        break;
      case ltWrite:
        // A write lock is given only inside exactly one transaction: a count of 0 means there is
        // none, and 2 or more means it is nested.
        if (object.ReadOnly() || exclusive || held.Contains(lsWriteLocked) ||
            object.TransactionLockCount() != 1)
          return false;
        break;
      case ltTransaction:
        if (object.ReadOnly() || exclusive) return false;
        // Counted before the check for a held lock, so that nested requests and their unlocks
        // balance although the lock is taken once.
        object.IncTransactionLockCount();
        if (held.Contains(lsTransactionLocked)) return false;
        break;
      default:
        break;
    }
    Calls.push_back(u"+" + std::u16string(LockTypeName(lockType)));
    object.Lock(lockType);
    return true;
  }
  // Ignores locks that are not held and read-only objects, which never get a read, write or
  // transaction lock above. Only the unlock that brings the transaction count to 0 is recorded.
  void UnlockObject(TCVNLockableConfigObject& object, TCVNLockType unlockType) override {
    if (object.ReadOnly() || !object.LockState().Contains(static_cast<TCVNLockState>(unlockType - 1))) return;
    if (unlockType == ltTransaction) {
      object.DecTransactionLockCount();
      if (object.TransactionLockCount() > 0) return;
    }
    Calls.push_back(u"-" + std::u16string(LockTypeName(unlockType)));
    object.Unlock(unlockType);
  }
  // Hands over the calls and leaves the list empty, so the next Take shows only what came after
  // this one.
  std::vector<std::u16string> Take() { return std::exchange(Calls, {}); }

  TCVNLockType Refuse = ltNone;
  std::vector<std::u16string> Calls;
};

// The same text gives different digests in the two character sets, because the ANSI branch digests
// the converted text.
TCVNDigest TextDigest(std::u16string_view text, int32_t characterSet) {
  TCVNDigest digest;
  if (characterSet == csAnsi)
    digest.SetAsAnsiString(UnicodeToAnsi(text, 0));
  else
    digest.SetAsString(text);
  return digest;
}

// The engine's settings as the local engine's managers supply them.
class TTestObjectManager : public TCVNConfigObjectManager {
 public:
  // The password and signature can be replaced to produce a file or a reader that does not match.
  // The file names set here may also be replaced, as long as that happens before Open.
  TTestObjectManager(TFileObject& object, TCVNCustomLockManager& locks, TCVNCustomFileManager& files,
                     bool encrypted, std::u16string password = u"files-password",
                     std::u16string signature = u"Corvane Engine")
      : TCVNConfigObjectManager(object, locks, files),
        FObject(object),
        FEncrypted(encrypted),
        FPassword(std::move(password)),
        FSignature(std::move(signature)) {
    SetFileName(kFile);
    SetBackupCopyFileName(kBackup);
    Initialize();
  }

  // 1 for the manager that made the file and 0 for one that found it there.
  int Created = 0;

 protected:
  TCVNDigest GetSignatureDigest() const override { return TextDigest(FSignature, csUnicode); }
  // Takes its own signature or the engine's, so a manager with another signature can still read
  // ordinary files, while an ordinary manager refuses files signed with a foreign one.
  bool ValidateSignature(const TCVNDigest& digest) const override {
    return digest.Compare(GetSignatureDigest()) || digest.Compare(TextDigest(u"Corvane Engine", csUnicode));
  }
  bool GetEncrypted() const override { return FEncrypted; }
  // The password's digest is taken over its text in the character set, so the
  // two character sets give different keys.
  TCVNDigest GetPasswordDigest() const override {
    return TextDigest(FPassword, FObject.GetConfigCharacterSet());
  }
  void FileCreated() override { ++Created; }

 private:
  TFileObject& FObject;
  bool FEncrypted;
  std::u16string FPassword;
  std::u16string FSignature;
};

// Copies the bytes because the header fields used here, at offsets 37 and 45, are not aligned for
// an int32_t.
int32_t IntAt(const Bytes& bytes, size_t offset) {
  int32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

void PutIntAt(Bytes& bytes, size_t offset, int32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }

// A missing file and an empty one both give no bytes; tests that need to tell them apart call
// Find.
Bytes FileBytes(const TMemoryFileManager& files, std::u16string_view name) {
  auto file = files.Find(name);
  return file ? file->Bytes : Bytes{};
}

// The start shared by the metadata messages. The type name is followed by the object's name, which
// these tests leave empty, hence the two spaces.
const std::u16string kMetadata = u"There is an error in the metadata for the configuration  (";

// ---- Creation and layout ----------------------------------------------------------

TEST(ConfigObjectFile, NewFileHasCounterOneAndABodyPaddedToEight) {
  TMemoryFileManager files;
  TFakeLockManager locks;
  TFileObject object(csAnsi);
  TTestObjectManager manager(object, locks, files, false);
  // There is no file yet, so Open creates it from the object's present values.
  manager.Open();
  EXPECT_EQ(manager.Created, 1);
  EXPECT_EQ(manager.UpdateCounter(), 1);
  // The write lock lies inside the transaction, the only place where TFakeLockManager grants it.
  EXPECT_EQ(locks.Take(),
            (std::vector<std::u16string>{u"+transaction", u"+write", u"-write", u"-transaction"}));

  // Number (4 bytes), then "abcde" with its 4-byte length: 13 bytes, stored as 16.
  Bytes expected = TextDigest(u"Corvane Engine", csUnicode).AsBytes();
  // The signature takes offsets 0 to 15, so the counter falls at 16 + 4 + 1 + 16 = 37 and the body
  // size at 37 + 4 + 4 = 45. With 4 bytes of size and 7 reserved the header ends at 56. Other
  // tests patch these offsets directly.
  const Bytes rest = {
      0,  0, 0, 0,                                                // character set: ANSI
      0,                                                          // not encrypted
      0,  0, 0, 0, 0, 0, 0, 0, 0,   0,   0,   0,   0,   0, 0, 0,  // no password digest in the clear
      1,  0, 0, 0,                                                // update counter
      0,  0, 0, 0,                                                // compression level
      16, 0, 0, 0,                                                // body size
      0,  0, 0, 0, 0, 0, 0,                                       // reserved
      7,  0, 0, 0, 5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0};
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(FileBytes(files, kFile), expected);
  // The stored size counts the padding: 16 and not the 13 bytes the object wrote.
  EXPECT_EQ(manager.ConfigObjectSize(), 16);

  // A second manager reads it back.
  TFileObject reader(csAnsi);
  reader.Number = 0;
  TTestObjectManager readerManager(reader, locks, files, false);
  readerManager.Open();
  EXPECT_EQ(readerManager.Created, 0);
  EXPECT_EQ(reader.Number, 7);
  EXPECT_EQ(reader.Text, u"abcde");
  EXPECT_TRUE(reader.Loaded());
}

TEST(ConfigObjectFile, EncryptedFileKeepsTheDigestInsideTheCipheredHeader) {
  TMemoryFileManager files;
  TFakeLockManager locks;
  TFileObject object(csUnicode);
  TTestObjectManager manager(object, locks, files, true);
  manager.Open();
  const Bytes bytes = FileBytes(files, kFile);
  ASSERT_EQ(bytes.size() % 8, 0u);
  const Bytes signature = TextDigest(u"Corvane Engine", csUnicode).AsBytes();
  const Bytes password = TextDigest(u"files-password", csUnicode).AsBytes();
  // Looks for the digest anywhere in the stored bytes, so it would be found in the clear at
  // whatever offset it stood.
  auto contains = [&](const Bytes& needle) {
    return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
  };
  EXPECT_FALSE(contains(signature));
  EXPECT_FALSE(contains(password));

  TFileObject reader(csUnicode);
  reader.Number = 0;
  TTestObjectManager readerManager(reader, locks, files, true);
  readerManager.Open();
  EXPECT_EQ(reader.Number, 7);
  EXPECT_TRUE(readerManager.Encrypted());
  EXPECT_TRUE(readerManager.PasswordDigest().Compare(TextDigest(u"files-password", csUnicode)));
}

// Each case writes a file with one manager and opens it with another that differs in one setting.
// The order of the checks shows in the two ANSI readers: the enciphered file already fails on the
// password, whose ANSI digest differs, and only the plain one gets as far as the character set.
TEST(ConfigObjectFile, HeaderMismatchesAreRefused) {
  const struct {
    const char* Name;
    int32_t WriterCharset;
    bool WriterEncrypted;
    int32_t ReaderCharset;
    bool ReaderEncrypted;
    std::u16string ReaderPassword;
    std::u16string ReaderSignature;
    std::u16string Reason;
  } cases[] = {
      {"encrypted file, plain reader", csUnicode, true, csUnicode, false, u"files-password",
       u"Corvane Engine",
       u"The encryption status does not match the encryption status in the configuration or catalog"},
      {"plain file, encrypting reader", csUnicode, false, csUnicode, true, u"files-password",
       u"Corvane Engine",
       u"The encryption status does not match the encryption status in the configuration or catalog"},
      {"other password", csUnicode, true, csUnicode, true, u"another", u"Corvane Engine",
       u"The encryption password does not match the default or current engine encryption password, which may "
       u"be caused by the character set not matching the character set in use by the engine"},
      {"Unicode file, ANSI engine, encrypted", csUnicode, true, csAnsi, true, u"files-password",
       u"Corvane Engine",
       u"The encryption password does not match the default or current engine encryption password, which may "
       u"be caused by the character set not matching the character set in use by the engine"},
      {"Unicode file, ANSI engine, plain", csUnicode, false, csAnsi, false, u"files-password",
       u"Corvane Engine", u"The character set does not match the character set in use by the engine"},
      {"plain file, another password is never checked", csUnicode, false, csUnicode, false, u"another",
       u"Corvane Engine", u""},
      {"foreign signature", csUnicode, false, csUnicode, false, u"files-password", u"Someone Else",
       u"The signature does not match the default or current engine signature"},
  };
  for (const auto& c : cases) {
    TMemoryFileManager files;
    TFakeLockManager locks;
    TFileObject writer(c.WriterCharset);
    // The writer signs with the signature the reader does not know.
    TTestObjectManager writerManager(
        writer, locks, files, c.WriterEncrypted, u"files-password",
        c.ReaderSignature == u"Someone Else" ? u"Someone Else" : u"Corvane Engine");
    writerManager.Open();
    TFileObject reader(c.ReaderCharset);
    TTestObjectManager readerManager(reader, locks, files, c.ReaderEncrypted, c.ReaderPassword);
    const auto raised = Raised([&] { readerManager.Open(); });
    // An empty reason marks the case that must open.
    if (c.Reason.empty()) {
      EXPECT_EQ(raised.Code, 0) << c.Name;
      continue;
    }
    EXPECT_EQ(raised.Code, CVN_ERROR_METADATA) << c.Name;
    EXPECT_EQ(raised.Message, kMetadata + c.Reason + u")") << c.Name;
    // A refused open leaves the manager closed, with its counter still 0.
    EXPECT_FALSE(readerManager.Opened()) << c.Name;
    EXPECT_EQ(readerManager.UpdateCounter(), 0) << c.Name;
  }
}

TEST(ConfigObjectFile, CorruptHeadersAreMetadataErrors) {
  TMemoryFileManager good;
  TFakeLockManager locks;
  TFileObject object(csAnsi);
  // This temporary manager only makes the file and is gone at the end of the statement.
  TTestObjectManager(object, locks, good, false).Open();
  const Bytes valid = FileBytes(good, kFile);  // 56 + 16 bytes

  // The damage works on a file of 56 + 16 = 72 bytes. A body size must be a multiple of 8, must
  // not be negative and must fit behind the header: a file cut to 64 bytes has room for 8 and not
  // for the 16 its header claims. These files have no backup copy, so the damage is reported and
  // not repaired.
  const struct {
    const char* Name;
    std::function<void(Bytes&)> Damage;
    std::u16string Reason;
  } cases[] = {
      {"shorter than the header", [](Bytes& b) { b.erase(b.begin() + 40, b.end()); },
       u"The file holds 40 bytes, fewer than its 56-byte header"},
      {"empty", [](Bytes& b) { b.clear(); }, u"The file holds 0 bytes, fewer than its 56-byte header"},
      {"zeroed header", [](Bytes& b) { std::fill(b.begin(), b.begin() + 56, 0); },
       u"The file header was not written completely"},
      {"size not a multiple of 8", [](Bytes& b) { PutIntAt(b, 45, 13); },
       u"The object size 13 in the file header does not fit the file size 72"},
      {"size past the end", [](Bytes& b) { PutIntAt(b, 45, 1 << 30); },
       u"The object size 1073741824 in the file header does not fit the file size 72"},
      {"negative size", [](Bytes& b) { PutIntAt(b, 45, -8); },
       u"The object size -8 in the file header does not fit the file size 72"},
      {"body cut short", [](Bytes& b) { b.erase(b.begin() + 64, b.end()); },
       u"The object size 16 in the file header does not fit the file size 64"},
      {"counter 0", [](Bytes& b) { PutIntAt(b, 37, 0); },
       u"The update counter 0 in the file header is not valid"},
  };
  for (const auto& c : cases) {
    TMemoryFileManager files;
    Bytes bytes = valid;
    c.Damage(bytes);
    files.Put(kFile, bytes);
    TFileObject reader(csAnsi);
    TTestObjectManager manager(reader, locks, files, false);
    const auto raised = Raised([&] { manager.Open(); });
    EXPECT_EQ(raised.Code, CVN_ERROR_METADATA) << c.Name;
    EXPECT_EQ(raised.Message, kMetadata + c.Reason + u")") << c.Name;
    // The header is refused before a byte of the body reaches the object.
    EXPECT_EQ(reader.Loads, 0) << c.Name;
  }
}

TEST(ConfigObjectFile, AReadMeasuresTheFileOnlyWhenItsHeaderMoved) {
  TMemoryFileManager files;
  TFakeLockManager locks;
  TFileObject object(csAnsi);
  TTestObjectManager manager(object, locks, files, false);
  manager.Open();
  // Shares the stored file itself, so the edits below change it without the manager knowing.
  const std::shared_ptr<TMemoryFileManager::TFile> file = files.Find(kFile);
  const int loads = object.Loads;
  // The header still shows the object in memory: nothing is read again.
  file->Bytes.resize(file->Bytes.size() - 8);
  // Passes although the file is now 64 bytes long, because its counter is still the 1 that the
  // manager holds.
  manager.BeginRead();
  manager.EndRead();
  EXPECT_EQ(object.Loads, loads);
  // A moved header must fit the file again.
  PutIntAt(file->Bytes, 37, 2);
  // Counter 2 no longer matches, so the size is checked before loading: 56 + 16 = 72 bytes are
  // needed and 64 are there. The call raises, so no EndRead follows.
  const auto raised = Raised([&] { manager.BeginRead(); });
  EXPECT_EQ(raised.Code, CVN_ERROR_METADATA);
  EXPECT_EQ(raised.Message,
            kMetadata + u"The object size 16 in the file header does not fit the file size 64)");
  EXPECT_EQ(object.Loads, loads);
}

// ---- Coherence between managers ---------------------------------------------------

TEST(ConfigObjectFile, ReadersReloadOnlyWhenTheCounterMoved) {
  TMemoryFileManager files;
  TFakeLockManager locks;
  TFileObject writer(csUnicode), reader(csUnicode);
  TTestObjectManager writerManager(writer, locks, files, true);
  TTestObjectManager readerManager(reader, locks, files, true);
  writerManager.Open();
  readerManager.Open();
  EXPECT_EQ(reader.Loads, 1);

  readerManager.BeginRead();
  readerManager.EndRead();
  EXPECT_EQ(reader.Loads, 1);

  // Raises the counter in the file to 2 while the reader still holds 1.
  writerManager.BeginUpdate();
  writer.Change(42);
  writerManager.EndUpdate();
  EXPECT_EQ(writerManager.UpdateCounter(), 2);

  // Drops the calls made so far, so the next Take shows the nested read alone.
  locks.Take();
  readerManager.BeginRead();
  readerManager.BeginRead();  // nested: no second lock, no second read
  readerManager.EndRead();
  readerManager.EndRead();
  EXPECT_EQ(locks.Take(), (std::vector<std::u16string>{u"+read", u"-read"}));
  EXPECT_EQ(reader.Loads, 2);
  EXPECT_EQ(reader.Number, 42);
  // The reader now holds counter 2 as the file does, so it does not load a third time.
  readerManager.BeginRead();
  readerManager.EndRead();
  EXPECT_EQ(reader.Loads, 2);
}

TEST(ConfigObjectFile, AFileThisProcessOwnsIsReadAgainOnlyAfterAWriteToIt) {
  TMemoryFileManager files;
  TFakeLockManager locks;
  TFileObject writer(csUnicode), reader(csUnicode);
  TTestObjectManager writerManager(writer, locks, files, true);
  TTestObjectManager readerManager(reader, locks, files, true);
  writerManager.Open();
  const std::shared_ptr<TMemoryFileManager::TFile> file = files.Find(kFile);
  // Without a stamp every read looks at the header.
  readerManager.Open();
  int32_t reads = file->Reads;
  readerManager.BeginRead();
  readerManager.EndRead();
  // The counter can only be compared by reading the header, so even a read that loads nothing
  // touches the file.
  EXPECT_GT(file->Reads, reads);

  // Owned from here on: the header read once more, then no more until a write.
  file->Stamp = 1;
  readerManager.BeginRead();
  readerManager.EndRead();
  // The baseline is taken after one full read, because the first read with a stamp still has to
  // look at the header.
  reads = file->Reads;
  readerManager.BeginRead();
  readerManager.EndRead();
  EXPECT_EQ(file->Reads, reads);
  EXPECT_EQ(reader.Loads, 1);

  writerManager.BeginUpdate();
  writer.Change(42);
  writerManager.EndUpdate();
  readerManager.BeginRead();
  readerManager.EndRead();
  EXPECT_EQ(reader.Loads, 2);
  EXPECT_EQ(reader.Number, 42);
  // The read after the write has loaded the new body; the count starts again here to show that the
  // next read leaves the file alone.
  reads = file->Reads;
  readerManager.BeginRead();
  readerManager.EndRead();
  EXPECT_EQ(file->Reads, reads);
}

TEST(ConfigObjectFile, UpdatesWriteOnlyChangesAndDoNotNest) {
  TMemoryFileManager files;
  TFakeLockManager locks;
  TFileObject object(csUnicode);
  TTestObjectManager manager(object, locks, files, false);
  manager.Open();
  const Bytes before = FileBytes(files, kFile);
  locks.Take();

  manager.BeginUpdate();
  manager.BeginUpdate();  // does nothing
  // One EndUpdate closes the update in spite of the two begins, as the second begin was not
  // counted.
  manager.EndUpdate();
  EXPECT_FALSE(manager.Updating());
  EXPECT_EQ(manager.UpdateCounter(), 1);
  EXPECT_EQ(FileBytes(files, kFile), before);
  // With nothing to write there is no backup copy either, and the lock list above it never reaches
  // a write lock.
  EXPECT_FALSE(files.Find(kBackup));
  EXPECT_EQ(locks.Take(), (std::vector<std::u16string>{u"+transaction", u"-transaction"}));

  manager.BeginUpdate();
  object.Change(9);
  manager.EndUpdate();
  EXPECT_EQ(manager.UpdateCounter(), 2);
  EXPECT_EQ(locks.Take(),
            (std::vector<std::u16string>{u"+transaction", u"+write", u"-write", u"-transaction"}));
  // The previous version stays behind as the backup copy.
  EXPECT_EQ(FileBytes(files, kBackup), before);
  EXPECT_EQ(files.Find(kBackup)->LastOptions, (TCVNFileOptions{foExclusive, foLockable}));

  // A cancelled update puts the file's version back.
  manager.BeginUpdate();
  // The 100 never gets into the file, so the cancel can bring back the 9 from there.
  object.Change(100);
  manager.CancelUpdate();
  EXPECT_EQ(object.Number, 9);

  // What the last load gave the object and the file lacks is written by the
  // next update, changed or not.
  object.WriteBackPending = true;
  manager.BeginUpdate();
  manager.EndUpdate();
  // From 2 to 3: the cancelled update did not count, and this one wrote although the object itself
  // was unchanged.
  EXPECT_EQ(manager.UpdateCounter(), 3);
}

TEST(ConfigObjectFile, UpdateCounterWrapsToOne) {
  TMemoryFileManager files;
  TFakeLockManager locks;
  TFileObject object(csAnsi);
  TTestObjectManager(object, locks, files, false).Open();
  Bytes bytes = FileBytes(files, kFile);
  // The largest int32_t. One more would overflow, and 0 is refused in a header, so the next value
  // has to be 1.
  PutIntAt(bytes, 37, 2147483647);
  files.Put(kFile, bytes);

  TFileObject other(csAnsi);
  TTestObjectManager manager(other, locks, files, false);
  manager.Open();
  EXPECT_EQ(manager.UpdateCounter(), 2147483647);
  manager.BeginUpdate();
  other.Change(1);
  manager.EndUpdate();
  EXPECT_EQ(manager.UpdateCounter(), 1);
  EXPECT_EQ(IntAt(FileBytes(files, kFile), 37), 1);
}

TEST(ConfigObjectFile, ReadOnlyFileRefusesUpdates) {
  TMemoryFileManager files;
  TFakeLockManager locks;
  TFileObject object(csAnsi);
  TTestObjectManager(object, locks, files, false).Open();
  // Stores the same bytes again, this time marked read-only.
  files.Put(kFile, FileBytes(files, kFile), true);

  TFileObject reader(csAnsi);
  TTestObjectManager manager(reader, locks, files, false);
  manager.Open();
  EXPECT_TRUE(reader.ReadOnly());
  // Refused at the start of the update, before the caller can change the object.
  const auto raised = Raised([&] { manager.BeginUpdate(); });
  EXPECT_EQ(raised.Code, CVN_ERROR_UPDATE);
  EXPECT_EQ(raised.Message, u"There was an error updating the configuration  (The file is read-only)");
}

TEST(ConfigObjectFile, BodyThatFailsToLoadIsLoadedAgainNextTime) {
  TMemoryFileManager files;
  TFakeLockManager locks;
  TFileObject writer(csAnsi), reader(csAnsi);
  TTestObjectManager writerManager(writer, locks, files, false);
  TTestObjectManager readerManager(reader, locks, files, false);
  writerManager.Open();
  readerManager.Open();
  writerManager.BeginUpdate();
  // -1 is above the limit in Load, so the body is read and fails only in Validate.
  writer.Change(-1);
  writerManager.EndUpdate();  // the writer does not validate what it writes

  const auto raised = Raised([&] { readerManager.BeginRead(); });
  EXPECT_EQ(raised.Message, kMetadata + u"The number is negative)");
  // The file is at 2 but the reader stays at 1. If it took over the new counter despite the
  // failure, the next read would see no difference and keep the bad object.
  EXPECT_EQ(readerManager.UpdateCounter(), 1);
  // The read that failed must have released its lock, since no EndRead follows it.
  EXPECT_TRUE(locks.Calls.empty() || locks.Calls.back() == u"-read");

  // The writer puts a valid number in place, and the same reader recovers without being opened
  // again.
  writerManager.BeginUpdate();
  writer.Change(5);
  writerManager.EndUpdate();
  readerManager.BeginRead();
  readerManager.EndRead();
  EXPECT_EQ(reader.Number, 5);
}

// Bytes of the body that a loader refuses make the file's corrupt-file error,
// naming the object the file holds, not an anonymous stream.
TEST(ConfigObjectFile, BodyALoaderRefusesIsACorruptFile) {
  TMemoryFileManager files;
  TFakeLockManager locks;
  TFileObject writer(csAnsi), reader(csAnsi);
  TTestObjectManager writerManager(writer, locks, files, false);
  TTestObjectManager readerManager(reader, locks, files, false);
  writerManager.Open();
  readerManager.Open();
  writerManager.BeginUpdate();
  // Below -1000, so Load itself throws, unlike the -1 of the test before, which fails in Validate.
  writer.Change(-5000);
  writerManager.EndUpdate();

  const auto raised = Raised([&] { readerManager.BeginRead(); });
  // The loader's own reason ends up in the brackets, under the corrupt code and not the metadata
  // code.
  EXPECT_EQ(raised.Code, CVN_ERROR_CORRUPT);
  EXPECT_EQ(raised.Message, u"The configuration  is corrupt (a number below -1000)");
}

// ---- Failures while writing ---------------------------------------------------------

TEST(ConfigObjectFile, FailedWriteRestoresThePreviousFile) {
  // Count the writes of one update (backup copy, body, header), then fail each
  // of them in turn.
  int32_t writesPerUpdate = 0;
  {
    TMemoryFileManager memory;
    TFaultyFileManager files(memory);
    TFakeLockManager locks;
    TFileObject object(csUnicode);
    TTestObjectManager manager(object, locks, files, true);
    manager.Open();
    manager.BeginUpdate();
    object.Change(2);
    // Clears the writes made by Open, so the count below belongs to EndUpdate alone.
    files.TakeWriteCount();
    manager.EndUpdate();
    writesPerUpdate = files.TakeWriteCount();
  }
  ASSERT_GE(writesPerUpdate, 6);

  // Each round starts with new files, locks and object, so a failure in one cannot affect the
  // next.
  for (int32_t failAt = 0; failAt < writesPerUpdate; ++failAt) {
    TMemoryFileManager memory;
    TFaultyFileManager files(memory);
    TFakeLockManager locks;
    TFileObject object(csUnicode);
    TTestObjectManager manager(object, locks, files, true);
    manager.Open();
    const Bytes before = FileBytes(memory, kFile);
    manager.BeginUpdate();
    // The longer text gives a body of another size, so the restore has to bring back the file's
    // length as well as its bytes.
    object.Change(2, u"a longer text that changes the size");
    files.FailAfterWrites(failAt);
    const auto raised = Raised([&] { manager.EndUpdate(); });
    EXPECT_EQ(raised.Code, CVN_ERROR_FILE_MANAGER) << failAt;
    // Read from the memory manager below the faulty one, so this is what is really stored.
    EXPECT_EQ(FileBytes(memory, kFile), before) << failAt;
    // A failed EndUpdate leaves the update open with its locks; the caller has to end it with
    // CancelUpdate, which also reads the 7 back into the object.
    EXPECT_TRUE(manager.Updating()) << failAt;
    manager.CancelUpdate();
    EXPECT_EQ(object.Number, 7) << failAt;
    EXPECT_EQ(manager.UpdateCounter(), 1) << failAt;
    EXPECT_TRUE(object.LockState().Empty()) << failAt;
    // Once the file is back in place the backup copy goes (a failure while
    // making it leaves what it wrote).
    if (failAt >= 2) {
      EXPECT_FALSE(memory.Find(kBackup)) << failAt;
    }
  }
}

TEST(ConfigObjectFile, TornFileIsRestoredFromTheBackupCopyWhenOpened) {
  // Three states an interrupted write can leave: 20 bytes where the header needs 56, a header of
  // zeros, and a body 8 bytes shorter than its header says. Without a backup copy such files are
  // refused; here one exists.
  const struct {
    const char* Name;
    std::function<void(Bytes&)> Tear;
  } cases[] = {
      {"cut inside the header", [](Bytes& b) { b.erase(b.begin() + 20, b.end()); }},
      {"header not yet written", [](Bytes& b) { std::fill(b.begin(), b.begin() + 56, 0); }},
      {"body cut short", [](Bytes& b) { b.erase(b.end() - 8, b.end()); }},
  };
  for (const auto& c : cases) {
    TMemoryFileManager files;
    TFakeLockManager locks;
    TFileObject object(csUnicode);
    {
      TTestObjectManager manager(object, locks, files, true);
      manager.Open();
      manager.BeginUpdate();
      object.Change(3);
      manager.EndUpdate();  // backup copy: the version with 7
    }
    // A crash while writing the version with 4 left the file torn.
    Bytes torn = FileBytes(files, kFile);
    c.Tear(torn);
    files.Put(kFile, torn);

    TFileObject reopened(csUnicode);
    reopened.Number = 0;
    TTestObjectManager manager(reopened, locks, files, true);
    manager.Open();
    // The backup copy holds the version before the last finished update, so the 7 comes back and
    // the 3 is lost.
    EXPECT_EQ(reopened.Number, 7) << c.Name;
    // The restore also repairs the file itself, byte for byte, and not just the object in memory.
    EXPECT_EQ(FileBytes(files, kFile), FileBytes(files, kBackup)) << c.Name;
    EXPECT_TRUE(reopened.LockState().Empty()) << c.Name;
  }
}

TEST(ConfigObjectFile, InterruptedUpdateOnDiskIsRecoveredByTheNextOpen) {
  test::TTempFolder temp;
  TPosixFileManager disk;
  TFaultyFileManager files(disk);
  TFakeLockManager locks;
  TFileObject object(csUnicode);
  const std::u16string fileName = temp.File("LWXConfig.CVNCfg");
  const std::u16string backupName = temp.File("LWXConfig.CVNBak");
  {
    TTestObjectManager manager(object, locks, files, true);
    // These calls replace the names set by the constructor and must come before Open, which
    // creates the file under the current name.
    manager.SetFileName(fileName);
    manager.SetBackupCopyFileName(backupName);
    manager.Open();
    EXPECT_EQ(manager.Created, 1);
    manager.BeginUpdate();
    object.Change(11, u"written to disk");
    // The disk fails for good after the backup copy and the cut: the restore
    // fails too, so the torn file and its backup copy stay behind.
    files.FailAfterWrites(3, true);
    EXPECT_EQ(Raised([&] { manager.EndUpdate(); }).Code, CVN_ERROR_FILE_MANAGER);
    EXPECT_TRUE(std::filesystem::exists(Utf16ToUtf8(backupName)));
    // Ended inside the block, so that the manager's destruction and the next open meet a working
    // disk.
    files.Disarm();
  }
  TFileObject reopened(csUnicode);
  reopened.Number = 0;
  TTestObjectManager manager(reopened, locks, files, true);
  manager.SetFileName(fileName);
  manager.SetBackupCopyFileName(backupName);
  manager.Open();
  EXPECT_EQ(reopened.Number, 7);
  // Back at 1, the counter of the version saved in the backup copy, so the next written update
  // gives 2 again.
  EXPECT_EQ(manager.UpdateCounter(), 1);
  manager.BeginUpdate();
  reopened.Change(12);
  manager.EndUpdate();
  EXPECT_EQ(manager.UpdateCounter(), 2);
}

TEST(ConfigObjectFile, DropDeletesTheFileAndReportsFailures) {
  TMemoryFileManager memory;
  TFaultyFileManager files(memory);
  TFakeLockManager locks;
  TFileObject object(csAnsi);
  TTestObjectManager manager(object, locks, files, false);
  manager.Open();
  const Bytes content = FileBytes(memory, kFile);

  files.FailDeletes(true);
  // A failed delete is reported to the caller, and the file stays in place.
  EXPECT_EQ(Raised([&] { manager.Drop(); }).Code, CVN_ERROR_FILE_MANAGER);
  EXPECT_TRUE(memory.Find(kFile));
  files.FailDeletes(false);

  // A second manager on the same object, opened anew after the failed drop.
  TTestObjectManager again(object, locks, files, false);
  again.Open();
  again.Drop();
  EXPECT_FALSE(memory.Find(kFile));
  EXPECT_FALSE(again.Opened());
  // The drop removes the file but leaves its last content in the backup copy.
  EXPECT_EQ(FileBytes(memory, kBackup), content);
}

TEST(ConfigObjectFile, TemporaryObjectHasNoFile) {
  TMemoryFileManager files;
  TFakeLockManager locks;
  TFileObject object(csAnsi);
  // Set before Open, so that no file is created.
  object.SetTemporary(true);
  TTestObjectManager manager(object, locks, files, false);
  manager.Open();
  EXPECT_TRUE(manager.Opened());
  // There is nothing to read again, so Refresh reports no change; the update and the drop below
  // must likewise pass without a file.
  EXPECT_FALSE(manager.Refresh());
  manager.BeginUpdate();
  object.Change(1);
  manager.EndUpdate();
  manager.Drop();
  EXPECT_FALSE(files.Find(kFile));
}

}  // namespace
}  // namespace cvn
