// The configuration root kept in its file by the object manager, as two
// sessions of the local engine would keep it.

#include <gtest/gtest.h>

#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/files/cvnobjmgr.h"
#include "engine/catalog/security/cvnusers.h"
#include "tests/engine/catalog/support/files_test_support.h"

namespace cvn {
namespace {

// Takes every lock it is asked for (one process, one thread).
class TOpenLocks : public TCVNCustomLockManager {
 public:
  // Counts a transaction even when it is already held, then reports false because no new lock was
  // taken; other types return false when held without counting.
  bool LockObject(TCVNLockableConfigObject& object, TCVNLockType lockType, int32_t) override {
    if (lockType == ltTransaction) object.IncTransactionLockCount();
    if (object.LockState().Contains(static_cast<TCVNLockState>(lockType - 1))) return false;
    object.Lock(lockType);
    return true;
  }
  // An unlock without a matching lock does nothing. A nested transaction only lowers the count,
  // and the lock itself goes when the count reaches 0.
  void UnlockObject(TCVNLockableConfigObject& object, TCVNLockType unlockType) override {
    if (!object.LockState().Contains(static_cast<TCVNLockState>(unlockType - 1))) return;
    if (unlockType == ltTransaction) {
      object.DecTransactionLockCount();
      if (object.TransactionLockCount() > 0) return;
    }
    object.Unlock(unlockType);
  }
};

// The configuration file: always enciphered, keyed with the engine password.
class TConfigFile : public TCVNConfigObjectManager {
 public:
  TConfigFile(TCVNConfig& config, TCVNCustomLockManager& locks, TCVNCustomFileManager& files)
      : TCVNConfigObjectManager(config, locks, files) {
    SetFileName(u"/cfg/LWXConfig.CVNCfg");
    SetBackupCopyFileName(u"/cfg/LWXConfig.CVNCfg.bak");
    Initialize();
  }

 protected:
  TCVNDigest GetSignatureDigest() const override {
    TCVNDigest digest;
    digest.SetAsString(u"Corvane Engine");
    return digest;
  }
  // Accepts only the signature this class writes, so both sessions must use the same one.
  bool ValidateSignature(const TCVNDigest& digest) const override {
    return digest.Compare(GetSignatureDigest());
  }
  bool GetEncrypted() const override { return true; }
  TCVNDigest GetPasswordDigest() const override {
    TCVNDigest digest;
    digest.SetAsString(DefaultEngineSecrets().DefaultEncryptionPassword);
    return digest;
  }
};

// The first open creates the file and the second only reads it, which leaves the counter at 1. The
// update then raises it to 2, and that difference is what tells the second session to reload.
TEST(ConfigurationFile, TwoSessionsShareOneFile) {
  test::TMemoryFileManager files;
  TOpenLocks locks;
  TCVNConfig first, second;
  TConfigFile firstFile(first, locks, files), secondFile(second, locks, files);
  firstFile.Open();
  secondFile.Open();
  EXPECT_EQ(firstFile.UpdateCounter(), 1);
  // Kept from before the reload, to show later that the pointer still holds.
  TCVNUser* admin = second.AdminUser();

  firstFile.BeginUpdate();
  auto object = first.Users().GetNewObject();
  object->SetName(u"Clerk");
  static_cast<TCVNUser&>(*object).SetPassword(u"secret");
  static_cast<TCVNUser&>(*object).SetLockSlot(first.GetNewUserLockSlot());
  first.Users().Add(std::move(object));
  // Stamped before EndUpdate, which writes the configuration.
  first.SetVersion(CVN_FORMAT_VERSION);
  firstFile.EndUpdate();
  EXPECT_EQ(firstFile.UpdateCounter(), 2);

  int reloads = 0;
  // Set after Open, so the load made by opening is not counted. The first read finds counter 2
  // against its own 1 and reloads; the second finds 2 against 2 and does not.
  secondFile.SetConfigObjectChanged([&](TCVNLockableConfigObject&) { ++reloads; });
  secondFile.BeginRead();
  secondFile.EndRead();
  secondFile.BeginRead();
  secondFile.EndRead();
  EXPECT_EQ(reloads, 1);
  ASSERT_NE(second.Users().FindByName(u"Clerk", false), nullptr);
  EXPECT_EQ(second.AdminUser(), admin);  // the same object, loaded in place
  EXPECT_EQ(second.LastID(), first.LastID());
}

}  // namespace
}  // namespace cvn
