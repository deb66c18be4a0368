/*
 * Turns one fuzz input into a stored file in memory and drives it through open, save, reopen and
 * compare. CatalogFileFuzzInput takes the flags from the first byte and stores the rest, either as
 * it is or behind a header made by CatalogFileFuzzFile. A TFileSession then owns the
 * configuration, the optional catalog and the TFuzzFile that manages whichever of them is the
 * file's object. Two sessions run one after the other on the same file manager, which is how the
 * second one reads what the first one wrote. A refused open ends the run quietly, while a failure
 * after a successful open goes to Fail.
 */
#include "tests/engine/catalog/files/support_fuzzcatalogfiles.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/files/cvnobjmgr.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/io/cvndigest.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "tests/engine/catalog/support/files_test_support.h"

namespace cvn::test {
namespace {

constexpr char16_t kFileName[] = u"/data/Fuzz.CVNFile";
constexpr char16_t kBackupName[] = u"/data/Fuzz.CVNFile.bak";

TCVNDigest TextDigest(std::u16string_view text) {
  TCVNDigest digest;
  digest.SetAsString(text);
  return digest;
}

// Built once on first use and shared by every input, as the signature does not depend on the
// flags.
const TCVNDigest& EngineSignature() {
  static const TCVNDigest digest = TextDigest(u"Corvane Engine");
  return digest;
}

const TCVNDigest& FilePassword() {
  static const TCVNDigest digest = TextDigest(u"catalog files");
  return digest;
}

// Aborts so that the fuzzer records the input as a crash. Each UTF-16 unit of the detail is
// narrowed to one char, which keeps ASCII messages readable.
[[noreturn]] void Fail(const char* rule, const std::u16string& detail = {}) {
  std::fprintf(stderr, "catalog file fuzz: %s %s\n", rule, std::string(detail.begin(), detail.end()).c_str());
  std::abort();
}

// Takes every lock it is asked for: one session of one process.
class TOpenLocks : public TCVNCustomLockManager {
 public:
  // Returns true only when the lock is newly taken. A transaction is counted before the check for
  // a held lock, so a nested request returns false but still raises the count that UnlockObject
  // has to bring back down. The state flag of a lock is its type minus one.
  bool LockObject(TCVNLockableConfigObject& object, TCVNLockType lockType, int32_t) override {
    if (lockType == ltTransaction) object.IncTransactionLockCount();
    if (object.LockState().Contains(static_cast<TCVNLockState>(lockType - 1))) return false;
    object.Lock(lockType);
    return true;
  }
  // A transaction lock goes only with its last holder: after two requests the first unlock lowers
  // the count from 2 to 1 and returns, and the second reaches 0 and releases it.
  void UnlockObject(TCVNLockableConfigObject& object, TCVNLockType unlockType) override {
    if (!object.LockState().Contains(static_cast<TCVNLockState>(unlockType - 1))) return;
    if (unlockType == ltTransaction) {
      object.DecTransactionLockCount();
      if (object.TransactionLockCount() > 0) return;
    }
    object.Unlock(unlockType);
  }
};

// The file of one object with the engine's settings of the test.
class TFuzzFile : public TCVNConfigObjectManager {
 public:
  TFuzzFile(TCVNLockableConfigObject& object, TCVNCustomLockManager& locks, TCVNCustomFileManager& files,
            bool encrypted)
      : TCVNConfigObjectManager(object, locks, files), FEncrypted(encrypted) {
    SetFileName(kFileName);
    SetBackupCopyFileName(kBackupName);
    // Called here and not in the base constructor, because virtual calls reach the overrides below
    // only once the base part is built; FEncrypted is set by then as well.
    Initialize();
  }

 protected:
  TCVNDigest GetSignatureDigest() const override { return EngineSignature(); }
  bool ValidateSignature(const TCVNDigest& digest) const override {
    return digest.Compare(EngineSignature());
  }
  bool GetEncrypted() const override { return FEncrypted; }
  TCVNDigest GetPasswordDigest() const override { return FilePassword(); }

 private:
  bool FEncrypted;
};

// A configuration with the compiler services every session has, and for a
// catalog file a catalog of it; the file's object is opened by Open.
class TFileSession {
 public:
  // The order matters: the services are attached before the catalog is made on the configuration,
  // and the manager comes last because Object() picks the catalog only once FCatalog is set.
  TFileSession(uint8_t flags, TCVNCustomFileManager& files)
      : FConfig((flags & kCatalogFileFuzzUnicode) != 0 ? csUnicode : csAnsi) {
    FConfig.SetParser(&FParser);
    FConfig.SetValidater(&FValidater);
    FConfig.SetBuilder(&FBuilder);
    if ((flags & kCatalogFileFuzzCatalog) != 0) FCatalog = std::make_unique<TCVNCatalog>(&FConfig);
    FFile = std::make_unique<TFuzzFile>(Object(), FLocks, files, (flags & kCatalogFileFuzzEnciphered) != 0);
  }
  // The manager goes first, since it was handed the object and the locks, and then the catalog,
  // which was handed the configuration.
  ~TFileSession() {
    FFile.reset();
    FCatalog.reset();
  }

  TCVNLockableConfigObject& Object() {
    return FCatalog ? static_cast<TCVNLockableConfigObject&>(*FCatalog) : FConfig;
  }
  TFuzzFile& File() { return *FFile; }
  // The engine stamps its format version on the configuration before it
  // writes it (a catalog stamps its own).
  void PrepareSave() {
    if (!FCatalog) FConfig.SetVersion(CVN_FORMAT_VERSION);
  }
  // The plain body in the configuration's character set, without header, padding or cipher, so two
  // bodies can be compared whatever the update counters in their files are.
  std::vector<uint8_t> Body() {
    TCVNMemoryStream stream(FConfig.CharacterSet());
    Object().Save(stream, false);
    return {stream.Memory(), stream.Memory() + stream.Size()};
  }

 private:
  // The services and the locks are declared ahead of FConfig and FFile, which are given their
  // addresses, so they are destroyed after them.
  TCVNRoutineParser FParser;
  TCVNSQLValidater FValidater;
  TCVNSQLTextBuilder FBuilder;
  TOpenLocks FLocks;
  TCVNConfig FConfig;
  std::unique_ptr<TCVNCatalog> FCatalog;
  std::unique_ptr<TFuzzFile> FFile;
};

}  // namespace

// Builds the header field by field in its stored order, then the padded body, and enciphers the
// two separately when the flag asks for it.
std::vector<uint8_t> CatalogFileFuzzFile(uint8_t flags, const std::vector<uint8_t>& body) {
  const bool encrypted = (flags & kCatalogFileFuzzEnciphered) != 0;
  // Rounds up to a multiple of 8: 13 bytes give 20 / 8 * 8 = 16, while 16 stays 16 and 0 stays 0.
  const size_t bodySize = (body.size() + 7) / 8 * 8;
  const std::vector<uint8_t> zeros(16);
  TCVNMemoryStream header(csUnicode);
  EngineSignature().Save(header);
  header.WriteInteger((flags & kCatalogFileFuzzUnicode) != 0 ? csUnicode : csAnsi);
  header.WriteBoolean(encrypted);
  // Both branches fill the same 16 bytes, so the fields that follow keep their offsets; a plain
  // file carries zeros and not the digest.
  if (encrypted)
    FilePassword().Save(header);
  else
    header.Write(zeros.data(), 16);
  // The counter starts at 1 because the manager refuses a header whose counter is 0.
  header.WriteInteger(1);  // update counter
  header.WriteInteger(0);  // compression level
  header.WriteInteger(static_cast<int32_t>(bodySize));
  // Zeros up to the fixed header size: the fields take 49 bytes, so 7 remain of 56.
  header.Write(zeros.data(), TCVNConfigObjectManager::HeaderSize - static_cast<int32_t>(header.Position()));
  TCVNMemoryStream stored(csUnicode);
  std::vector<uint8_t> padded = body;
  padded.resize(bodySize);
  if (!padded.empty()) stored.Write(padded.data(), static_cast<int32_t>(padded.size()));
  if (encrypted) {
    // Each part starts the cipher afresh from position 0. Both lengths are multiples of 8, the
    // header by its fixed size and the body by its padding.
    for (TCVNMemoryStream* part : {&header, &stored}) {
      if (part->Size() == 0) continue;
      part->InitEncryption(FilePassword());
      part->SetPosition(0);
      part->Encrypt(static_cast<int32_t>(part->Size()));
    }
  }
  std::vector<uint8_t> file(header.Memory(), header.Memory() + header.Size());
  file.insert(file.end(), stored.Memory(), stored.Memory() + stored.Size());
  return file;
}

// Applies the rules to one input. Only engine errors are caught, so an exception of another type
// leaves the function and ends the run.
void CatalogFileFuzzInput(const uint8_t* data, size_t size) {
  // Without a first byte there are no flags; an input of one byte is valid and has an empty rest.
  if (size == 0) return;
  const uint8_t flags = data[0];
  const std::vector<uint8_t> rest(data + 1, data + size);
  TMemoryFileManager files;
  // With the raw bit set, the other bits still choose the object, character set and encryption
  // that the file is opened with, so they may disagree with its header.
  files.Put(kFileName, (flags & kCatalogFileFuzzRaw) != 0 ? rest : CatalogFileFuzzFile(flags, rest));

  std::vector<uint8_t> saved;
  {
    TFileSession session(flags, files);
    try {
      session.File().Open();
    } catch (const ECVNException&) {
      return;  // a file the engine refuses
    }
    // What opened must be written again: nothing read may stop a later save.
    try {
      session.PrepareSave();
      session.File().BeginUpdate();
      // Nothing was changed since the open, and an update without a change writes nothing; the
      // flag forces the file to be written.
      session.Object().SetModified(true);
      session.File().EndUpdate();
      // Taken after EndUpdate, so it is the state that went into the file.
      saved = session.Body();
    } catch (const ECVNException& error) {
      Fail("an opened file cannot be saved:", error.ErrorMsg());
    }
  }
  // And what was written opens again and saves to the same bytes.
  TFileSession again(flags, files);
  try {
    again.File().Open();
  } catch (const ECVNException& error) {
    Fail("a saved file does not open again:", error.ErrorMsg());
  }
  again.PrepareSave();
  // Compares the bodies and not the files, as the header's counter moves with each written update.
  if (again.Body() != saved) Fail("a saved file reloads to other bytes");
}

}  // namespace cvn::test
