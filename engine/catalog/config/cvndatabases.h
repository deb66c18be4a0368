#pragma once
// Databases of the configuration. A TCVNDatabaseContainer names a database,
// where its files lie (or that it lives in memory), whether its catalog file
// is encrypted, its default collation and its session limit, with the owner
// and privileges of every privileged object. It does not hold the schema: the
// engine reads the database's catalog when the database is opened and attaches
// it (not owned); locks and transactions, and the renaming or dropping of a
// user, role or module that schema objects refer to, go through it.
//
// Stored record: the privileged record, then Path, InMemory u8,
// EncryptedCatalog u8 (read from format versions above 1.06), MaxSessionCount
// i32 and DefaultCollation i32 (read from 2.04); all five are also in the
// checksum form.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/catalog/config/cvnconfigservices.h"
#include "engine/catalog/security/cvnprivileged.h"

namespace cvn {

// What a database asks of the catalog read for it; the catalog root derives
// from it. Used by the session that opened the database.
class TCVNCustomCatalog : public TCVNLockableConfigObject {
 public:
  using TCVNLockableConfigObject::TCVNLockableConfigObject;

  // The catalog's "Default" schema; null while it has none.
  virtual TCVNPrivilegedConfigObject* DefaultSchemaObject() = 0;
  // The default schema's tables, views, procedures and functions, in this order:
  // the lists whose members may refer to users, roles and modules.
  virtual std::vector<TCVNConfigObjects*> DefaultSchemaCollections() = 0;
};

inline constexpr int32_t CVN_MAX_DATABASES = 4096;

class TCVNDatabasePrivileges : public TCVNPrivileges {
 public:
  using TCVNPrivileges::TCVNPrivileges;
  static const TCVNInfoTable& InfoTable();  // "DatabasePrivileges"
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

class TCVNDatabaseContainer : public TCVNPrivilegedConfigObject {
 public:
  // Owned by ownerUser (the system user when null); MaxSessionCount 4096.
  explicit TCVNDatabaseContainer(TCVNConfigRoot* ownerConfig, TCVNUser* ownerUser = nullptr);

  const TCVNString& Path() const noexcept { return FPath; }
  void SetPath(std::u16string_view value);
  bool InMemory() const noexcept { return FInMemory; }
  void SetInMemory(bool value);
  bool EncryptedCatalog() const noexcept { return FEncryptedCatalog; }
  void SetEncryptedCatalog(bool value);
  int32_t DefaultCollation() const noexcept { return FDefaultCollation; }
  void SetDefaultCollation(int32_t value);
  int32_t MaxSessionCount() const noexcept { return FMaxSessionCount; }
  void SetMaxSessionCount(int32_t value);
  // The catalog read for the database (not owned, not stored); null until then.
  TCVNCustomCatalog* Catalog() const noexcept { return FCatalog; }
  void SetCatalog(TCVNCustomCatalog* value) noexcept { FCatalog = value; }
  bool SessionIsolation() const noexcept { return FSessionIsolation; }
  void SetSessionIsolation(bool value) noexcept { FSessionIsolation = value; }

  // 100 "There is an error in the metadata for the database <name> (The catalog
  // was not read properly)".
  [[noreturn]] virtual void CatalogNotReadError() const;

  // The catalog opened for a change of references (OnBeginUpdateCatalog); when
  // that raises, or no catalog is attached then (100 "The catalog was not read
  // properly"), OnCancelUpdateCatalog follows and the error passes on. While open, the reference hooks change
  // the schema without opening it again.
  void BeginCatalogUpdate();
  // OnEndUpdateCatalog: the change is written (a failure passes on, the update
  // stays open for CancelCatalogUpdate).
  void EndCatalogUpdate();
  // OnCancelUpdateCatalog: the change is discarded.
  void CancelCatalogUpdate();
  bool CatalogUpdating() const noexcept { return FCatalogUpdating; }

  TCVNString GetTypeName() const override { return u"database"; }
  TCVNString GetParentName() const override { return {}; }
  TCVNString GetParentTypeName() const override { return {}; }
  TCVNLockSpace GetLockSpace(TCVNLockType lockType) const override { return DatabaseLockSpace(lockType); }
  // The container's state, and the default schema of the attached catalog
  // (locked after the container, unlocked before it).
  void Lock(TCVNLockType lockType) override;
  void Unlock(TCVNLockType lockType) override;
  void IncTransactionLockCount() override;
  void DecTransactionLockCount() override;
  void StartTransaction() override;
  void EndTransaction() override;
  // Select, Create, Alter, Drop, Maintain, Backup and Restore.
  void GrantAllPrivileges(TCVNUser* effectiveUser, TCVNAuthorization* grantTo) override;
  // Select.
  void GrantRestrictedPrivileges(TCVNUser* effectiveUser, TCVNAuthorization* grantTo) override;
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;
  // The privileged part, then the schema of the attached catalog, read for it
  // (OnBeginReadCatalog ... OnEndReadCatalog); 100 when no catalog is attached.
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  // The privileged part, then the schema of the catalog, opened for the change
  // unless it is open already. A catalog that cannot be changed cancels the
  // update and the error passes on.
  void ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) override;
  void DropReferencedObject(TCVNConfigObject& referencedObject) override;
  // CREATE DATABASE "name" / IN MEMORY or PATH '...' (an empty literal when
  // restricted) / ENCRYPTED or UNENCRYPTED CATALOG / DESCRIPTION / ATTRIBUTES.
  TCVNString GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                          bool restricted) const override;
  TCVNString GetDropSQL(bool includeDependentObjects, bool dependentObjectsOnly) const override;
  int32_t GetMemorySize() override;
  int32_t GetMemoryCount() override;

 private:
  TCVNPrivilegedConfigObject* DefaultSchema() const;
  // Runs change over the default schema's lists, with the catalog opened for it
  // unless it is open already.
  template <typename TChange>
  void ChangeSchema(TChange&& change);

  TCVNString FPath;
  bool FInMemory = false;
  bool FEncryptedCatalog = false;
  int32_t FDefaultCollation = 0;
  int32_t FMaxSessionCount = 4096;
  TCVNCustomCatalog* FCatalog = nullptr;
  bool FSessionIsolation = false;
  bool FCatalogUpdating = false;
};

class TCVNDatabaseContainers : public TCVNPrivilegedConfigObjects {
 public:
  explicit TCVNDatabaseContainers(TCVNConfigRoot* ownerConfig) : TCVNPrivilegedConfigObjects(ownerConfig) {}

  static const TCVNInfoTable& InfoTable();  // "Databases"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  TCVNString GetTypeName() const override { return u"database"; }
  TCVNString GetParentName() const override { return {}; }
  TCVNString GetParentTypeName() const override { return {}; }
  int32_t GetMaxCount() const override { return CVN_MAX_DATABASES; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  std::unique_ptr<TCVNPrivilegedConfigObject> CreatePrivilegedObject(TCVNUser* ownerUser) override;
  // Requires: 0 <= index < Count.
  TCVNDatabaseContainer& GetDatabase(int32_t index) const {
    return static_cast<TCVNDatabaseContainer&>(*Objects(index));
  }
  // Opens the catalog of every database for a change of references, in member
  // order; when one cannot be opened the others are cancelled and the error
  // passes on.
  std::unique_ptr<TCVNCatalogUpdates> BeginCatalogUpdates();
};

}  // namespace cvn
