#pragma once
// The bases that tie a schema object, or a collection of them, to the catalog
// of one database: the catalog supplies the format version their records are
// read by, receives their "modified" mark and hands out their IDs. Objects
// that live outside any catalog (the columns of a cursor or a result set) have
// no catalog; their collection then carries the version and character set
// itself.
//
// Like the catalog, these objects are used by one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/objects/cvnconfigobject.h"
#include "engine/catalog/objects/cvnconfigobjects.h"
#include "engine/catalog/security/cvnprivileged.h"

namespace cvn {

// Whether a change of an object reaches its catalog's modified flag: it has a
// catalog and a parent and is neither a system object nor temporary.
bool ReachesCatalog(const TCVNConfigObject& object, const TCVNCatalog* catalog) noexcept;

class TCVNCatalogObject : public TCVNConfigObject {
 public:
  // ownerCatalog may be null (an object outside any catalog).
  TCVNCatalogObject(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog)
      : TCVNConfigObject(ownerConfig), FCatalog(ownerCatalog) {}

  TCVNCatalog* Catalog() const noexcept { return FCatalog; }

  // The catalog's version; 0 without a catalog.
  int64_t GetConfigVersion() const override;
  // The catalog's flag; false without a catalog.
  bool GetModified() const override;
  // Reaches the catalog only as ReachesCatalog says.
  void SetModified(bool value) override;
  // ID 0 and a catalog: the catalog's next ID.
  void AssignID() override;

 private:
  TCVNCatalog* FCatalog;
};

class TCVNCatalogObjects : public TCVNConfigObjects {
 public:
  // ownerCatalog may be null; the list then carries the configuration's
  // character set (ANSI without a configuration) and the current version
  // until its owner sets them.
  TCVNCatalogObjects(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog, bool ownsObjects = true);

  TCVNCatalog* Catalog() const noexcept { return FCatalog; }
  // The catalog's version, or the list's own without a catalog; while
  // SaveForVersion runs, the version it saves in.
  int64_t CatalogVersion() const;
  void SetCatalogVersion(int64_t value) noexcept { FCatalogVersion = value; }
  // Saves the list in the form a reader of that catalog version loads (what
  // a client of an older version reads), whether or not the list belongs to
  // a catalog; the list keeps its own version afterwards.
  void SaveForVersion(TCVNMemoryStream& stream, int64_t version);
  // The catalog's character set, or the list's own without a catalog.
  int32_t CatalogCharacterSet() const;
  void SetCatalogCharacterSet(int32_t value) noexcept { FCatalogCharacterSet = value; }

  int32_t GetConfigCharacterSet() const override { return CatalogCharacterSet(); }
  bool GetModified() const override;
  void SetModified(bool value) override;

 private:
  TCVNCatalog* FCatalog;
  int64_t FCatalogVersion;
  int32_t FCatalogCharacterSet;
  std::optional<int64_t> FSaveVersion;  // set while SaveForVersion runs
};

// A schema object that is owned and carries privileges (schemas, tables,
// views, procedures and functions), tied to its catalog like TCVNCatalogObject.
class TCVNPrivilegedCatalogObject : public TCVNPrivilegedConfigObject {
 public:
  // Owned by the system user.
  TCVNPrivilegedCatalogObject(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog,
                              std::unique_ptr<TCVNPrivileges> privileges = nullptr)
      : TCVNPrivilegedConfigObject(ownerConfig, std::move(privileges)), FCatalog(ownerCatalog) {}
  TCVNPrivilegedCatalogObject(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog, TCVNUser* ownerUser,
                              std::unique_ptr<TCVNPrivileges> privileges = nullptr)
      : TCVNPrivilegedConfigObject(ownerConfig, ownerUser, std::move(privileges)), FCatalog(ownerCatalog) {}

  TCVNCatalog* Catalog() const noexcept { return FCatalog; }

  int64_t GetConfigVersion() const override;
  bool GetModified() const override;
  void SetModified(bool value) override;
  void AssignID() override;

 private:
  TCVNCatalog* FCatalog;
};

class TCVNPrivilegedCatalogObjects : public TCVNPrivilegedConfigObjects {
 public:
  TCVNPrivilegedCatalogObjects(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog)
      : TCVNPrivilegedConfigObjects(ownerConfig), FCatalog(ownerCatalog) {}

  TCVNCatalog* Catalog() const noexcept { return FCatalog; }

  bool GetModified() const override;
  void SetModified(bool value) override;

 private:
  TCVNCatalog* FCatalog;
};

// The catalog version through which a member of a catalog list reads its
// record: the list's CatalogVersion; outside such a list the object's
// catalog's version, else the current one.
int64_t MemberCatalogVersion(const TCVNConfigObject& object);
// The same for the character set (the configuration's, else ANSI, outside a
// list and a catalog).
int32_t MemberCatalogCharacterSet(const TCVNConfigObject& object);

}  // namespace cvn
