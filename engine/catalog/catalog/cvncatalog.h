#pragma once
// TCVNCatalog: the catalog of one database, the root of its schema objects. It
// owns the schema collection (the system schema "Information" and the schema
// "Default" that holds the database's tables, views and routines), numbers the
// catalog's objects, carries the format version its stored objects were
// written with and its own modified flag, and is what the database's catalog
// file stores. Compiled SQL bound to the catalog asks it to bind references
// (the look-up operations below).
//
// One catalog belongs to one session's copy of the configuration; threads do
// not share it without outside locking.
//
// Body of the catalog file (Save / Load; little-endian):
//   Version i64 (the format version times 10000) | LastID i32 |
//   schemas: i32 count of the schemas that are not system objects, then each
//   one's record
// The catalog's own ID, name, flags and attributes are not stored, nor is the
// system schema "Information".

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/objects/cvnconfigobjects.h"
#include "engine/sql/core/cvnexprtoken.h"

namespace cvn {

class TCVNCatalog;
class TCVNUser;

// Makes the (empty) schema collection of a new catalog; the collection's
// members must take their IDs from that catalog.
using TCVNSchemasFactory = std::function<std::unique_ptr<TCVNConfigObjects>(TCVNCatalog& catalog)>;

class TCVNCatalog : public TCVNCustomCatalog {
 public:
  // A new catalog of the configuration: ID 1, LastID 2, the current format
  // version, and the schemas "Information" (a system object) and "Default"
  // added to the collection that makeSchemas gives (IDs 3 and 4).
  // Requires: makeSchemas gives a collection (std::invalid_argument otherwise).
  TCVNCatalog(TCVNConfigRoot* ownerConfig, const TCVNSchemasFactory& makeSchemas);
  // Frees the compiled SQL of every schema before the schemas.
  ~TCVNCatalog() override;

  // ---- State ---------------------------------------------------------------------------
  int32_t LastID() const noexcept { return FLastID; }
  int64_t Version() const noexcept { return FVersion; }
  // Marks the catalog modified when the version changes.
  void SetVersion(int64_t value);
  TCVNConfigObjects& Schemas() const noexcept { return *FSchemas; }
  TCVNConfigObject* InformationSchema() const noexcept { return FInformationSchema; }
  TCVNConfigObject* DefaultSchema() const noexcept { return FDefaultSchema; }
  // The database the catalog belongs to (its parent); null while unattached.
  TCVNDatabaseContainer* Database() const noexcept;
  // The "Default" schema as a privileged object, and the lists it owns (its
  // tables, views, procedures and functions, in the order it visits them).
  TCVNPrivilegedConfigObject* DefaultSchemaObject() override;
  std::vector<TCVNConfigObjects*> DefaultSchemaCollections() override;

  // The next object ID: LastID + 1, or after the largest 32-bit value the next
  // ID from 1 that no object of the catalog holds (405 when none is free).
  // Marks the catalog modified.
  int32_t GetNextID();

  // ---- Configuration object ---------------------------------------------------------------
  TCVNString GetTypeName() const override { return u"catalog"; }
  bool GetNameRequired() const override { return false; }
  int64_t GetConfigVersion() const override { return FVersion; }
  // The catalog's own flag.
  bool GetModified() const override { return FModified; }
  void SetModified(bool value) override { FModified = value; }
  // The catalog's flag and the "Default" schema's.
  void SetTemporary(bool value) override;
  void SetTemporaryForSession(bool value) override;
  TCVNLockSpace GetLockSpace(TCVNLockType lockType) const override;
  void Reset() override;
  // From another catalog: Version, LastID and the schemas (with references).
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  // Equal versions and schemas (compared with their IDs).
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Validate() override;
  void ForEachOwnedObject(const TCVNObjectVisitor& visit) override;
  // Writes the body in the current layout under the current format version
  // (which the catalog then carries); a full save clears Modified.
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  // Reads the body; a version above the current one raises 100 before
  // anything else is read. Objects read their optional fields by the stored
  // version. Clears Modified.
  void Load(TCVNMemoryStream& stream) override;
  int32_t GetMemorySize() override;
  int32_t GetMemoryCount() override;

  // ---- Look-ups for compiled SQL ---------------------------------------------------------------
  // These bind the references of compiled SQL to the catalog's objects, with
  // the privileges of user (null: no privilege filter). They are virtual so
  // that a catalog whose schemas hold tables, views and routines answers them
  // from there; the base finds nothing.

  // Binds a reference token of that kind (collation, column, function,
  // procedure, row column, table): its type attributes, position and object
  // ID. tableName and schemaName name the first FROM table, currentTable is the
  // table the SQL belongs to (may be null). Raises 401 for a missing object.
  virtual void ResolveReferenceToken(TCVNExprToken& token, TCVNTokenType kind, std::u16string_view tableName,
                                     std::u16string_view schemaName, TCVNConfigObject* currentTable,
                                     TCVNUser* user);
  // Inserts into selectList, from position on, one bound select column per
  // visible column of the table that tableRef names, modelled on starColumn;
  // position ends after them.
  virtual void ExpandSelectColumns(TCVNExprToken& selectList, TCVNExprToken& tableRef, int32_t& position,
                                   const TCVNExprToken& starColumn, TCVNUser* user);
  // Appends to target one bound column reference per visible column of the
  // table that tableRef names.
  virtual void AddTableColumns(TCVNExprToken& tableRef, TCVNExprToken& target, TCVNUser* user);
  // The table that tableRef names (no error when missing) has a column of the
  // column reference's name.
  virtual bool TableHasColumn(TCVNExprToken& tableRef, TCVNExprToken& columnRef, TCVNUser* user);
  // The column resolves to a base-table column with a text index usable for it.
  virtual bool ColumnHasTextIndex(TCVNExprToken& columnRef, TCVNUser* user, std::u16string_view tableName,
                                  std::u16string_view schemaName, TCVNConfigObject* currentTable);
  // A typed token for parameter index of the function (procedure) of that name
  // in the "Default" schema; null when there is none.
  virtual TCVNExprTokenPtr GetFunctionParamToken(std::u16string_view functionName, int32_t index);
  virtual TCVNExprTokenPtr GetProcedureParamToken(std::u16string_view procedureName, int32_t index);
  // A derived table's temporary view is no longer needed.
  virtual void ReleaseDerivedTable(TCVNExprToken& tableRef, TCVNUser* user);
  // The function (procedure) of that name in the "Default" schema; null, or 401
  // with raiseException, when missing.
  virtual TCVNConfigObject* FindRoutine(std::u16string_view routineName, bool function, bool raiseException);
  // The function at that position of the "Default" schema's functions; null
  // when there is none.
  virtual TCVNConfigObject* GetFunctionAt(int32_t position);

 private:
  // The smallest ID from candidate on (wrapping to 1) that no object holds.
  int32_t FreeIDFrom(int32_t candidate);
  // Some object holds an ID above LastID: the counter has wrapped.
  bool IDsAboveLastID();
  void FindSystemSchemas();

  int32_t FLastID = 2;
  int64_t FVersion;
  bool FModified = false;
  bool FIDsWrapped = false;
  std::unique_ptr<TCVNConfigObjects> FSchemas;
  TCVNConfigObject* FInformationSchema = nullptr;
  TCVNConfigObject* FDefaultSchema = nullptr;
};

}  // namespace cvn
