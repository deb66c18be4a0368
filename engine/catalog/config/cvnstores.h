#pragma once
// Stores: named places for the files the engine itself writes and reads
// (backups, published updates, exchange files). A store is local (a folder, or
// memory) or remote (a store on another server of this engine, with its own
// address, credentials, encryption and compression). Its password, encryption
// password and signature are compared exactly (a change of letter case is a
// change) and appear only in the full CREATE text an administrator may see; the
// restricted text hides every location and credential.
//
// Stored record: the privileged record, then StoreType i32, Path, InMemory u8,
// Address, HostName, Port i32, Service, Signature, Encrypted u8,
// EncryptionPassword, Compression i32, Timeout i32, Ping u8, PingInterval i32,
// UserName, Password, RemoteStore, LockSlot i32 (also in the checksum form; no
// version gates).

#include <cstdint>
#include <memory>

#include "engine/catalog/config/cvnconfigservices.h"
#include "engine/catalog/security/cvnprivileged.h"

namespace cvn {

inline constexpr int32_t CVN_MAX_STORES = 4096;
inline constexpr int32_t CVN_STORE_LOCAL = 1;
inline constexpr int32_t CVN_STORE_REMOTE = 2;

class TCVNStorePrivileges : public TCVNPrivileges {
 public:
  using TCVNPrivileges::TCVNPrivileges;
  static const TCVNInfoTable& InfoTable();  // "StorePrivileges"
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

class TCVNStore : public TCVNPrivilegedConfigObject {
 public:
  // Every field empty, zero or false (a store about to be loaded).
  explicit TCVNStore(TCVNConfigRoot* ownerConfig);
  // Owned by ownerUser (the system user when null), with the defaults of a new
  // store: address 127.0.0.1, port 12010, the engine's default signature and
  // encryption password, compression 6, time-out 180, ping every 30.
  TCVNStore(TCVNConfigRoot* ownerConfig, TCVNUser* ownerUser);

  // 1 local, 2 remote, 0 not set.
  int32_t StoreType() const noexcept { return FStoreType; }
  void SetStoreType(int32_t value);
  const TCVNString& Path() const noexcept { return FPath; }
  void SetPath(std::u16string_view value);  // exact comparison
  bool InMemory() const noexcept { return FInMemory; }
  void SetInMemory(bool value);
  bool SessionIsolation() const noexcept { return FSessionIsolation; }
  void SetSessionIsolation(bool value) noexcept { FSessionIsolation = value; }
  // The next five compare ignoring case: a change of letter case only is not taken.
  const TCVNString& Address() const noexcept { return FAddress; }
  void SetAddress(std::u16string_view value);
  const TCVNString& HostName() const noexcept { return FHostName; }
  void SetHostName(std::u16string_view value);
  const TCVNString& Service() const noexcept { return FService; }
  void SetService(std::u16string_view value);
  const TCVNString& UserName() const noexcept { return FUserName; }
  void SetUserName(std::u16string_view value);
  const TCVNString& RemoteStore() const noexcept { return FRemoteStore; }
  void SetRemoteStore(std::u16string_view value);
  int32_t Port() const noexcept { return FPort; }
  void SetPort(int32_t value);
  // The secrets compare exactly.
  const TCVNString& Signature() const noexcept { return FSignature; }
  void SetSignature(std::u16string_view value);
  const TCVNString& EncryptionPassword() const noexcept { return FEncryptionPassword; }
  void SetEncryptionPassword(std::u16string_view value);
  const TCVNString& Password() const noexcept { return FPassword; }
  void SetPassword(std::u16string_view value);
  bool Encrypted() const noexcept { return FEncrypted; }
  void SetEncrypted(bool value);
  int32_t Compression() const noexcept { return FCompression; }
  void SetCompression(int32_t value);
  int32_t Timeout() const noexcept { return FTimeout; }
  void SetTimeout(int32_t value);
  bool Ping() const noexcept { return FPing; }
  void SetPing(bool value);
  int32_t PingInterval() const noexcept { return FPingInterval; }
  void SetPingInterval(int32_t value);
  // 1..4096, given by the configuration; never copied by Assign.
  int32_t LockSlot() const noexcept { return FLockSlot; }
  void SetLockSlot(int32_t value);

  TCVNString GetTypeName() const override { return u"store"; }
  TCVNLockSpace GetLockSpace(TCVNLockType lockType) const override {
    return StoreLockSpace(FLockSlot, lockType);
  }
  // Select, Create, Alter and Drop.
  void GrantAllPrivileges(TCVNUser* effectiveUser, TCVNAuthorization* grantTo) override;
  // Select; nothing on a system store.
  void GrantRestrictedPrivileges(TCVNUser* effectiveUser, TCVNAuthorization* grantTo) override;
  // A store is visible to a user who holds any privilege on it: one granted
  // only Create may still copy files into it.
  bool ObjectVisible(const TCVNUser& effectiveUser) override;
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;
  TCVNString GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                          bool restricted) const override;
  TCVNString GetDropSQL(bool includeDependentObjects, bool dependentObjectsOnly) const override;
  int32_t GetMemorySize() override;

 private:
  // Stores a changed text and marks the store modified.
  void SetText(TCVNString& field, std::u16string_view value, bool ignoreCase);
  template <typename T>
  void SetValue(T& field, T value);

  int32_t FStoreType = 0;
  TCVNString FPath;
  bool FInMemory = false;
  bool FSessionIsolation = false;
  TCVNString FAddress;
  TCVNString FHostName;
  int32_t FPort = 0;
  TCVNString FService;
  TCVNString FSignature;
  bool FEncrypted = false;
  TCVNString FEncryptionPassword;
  int32_t FCompression = 0;
  int32_t FTimeout = 0;
  bool FPing = false;
  int32_t FPingInterval = 0;
  TCVNString FUserName;
  TCVNString FPassword;
  TCVNString FRemoteStore;
  int32_t FLockSlot = 0;
};

class TCVNStores : public TCVNPrivilegedConfigObjects {
 public:
  explicit TCVNStores(TCVNConfigRoot* ownerConfig) : TCVNPrivilegedConfigObjects(ownerConfig) {}

  static const TCVNInfoTable& InfoTable();  // "Stores"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  TCVNString GetTypeName() const override { return u"store"; }
  int32_t GetMaxCount() const override { return CVN_MAX_STORES; }
  // A store to load (every field empty).
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  // A new store with the defaults.
  std::unique_ptr<TCVNPrivilegedConfigObject> CreatePrivilegedObject(TCVNUser* ownerUser) override;
  // Requires: 0 <= index < Count.
  TCVNStore& GetStore(int32_t index) const { return static_cast<TCVNStore&>(*Objects(index)); }
};

// The list behind the "Files" table of one store's files.
class TCVNStoreFiles : public TCVNPrivilegedConfigObjects {
 public:
  using TCVNPrivilegedConfigObjects::TCVNPrivilegedConfigObjects;
  static const TCVNInfoTable& InfoTable();  // "Files"
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

}  // namespace cvn
