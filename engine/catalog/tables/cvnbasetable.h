#pragma once
// Tables of a database catalog. TCVNVirtualTable is what tables and views
// share: columns (the hidden "__RowID" column first), indexes, triggers and
// the table's place in the lock space of its database. TCVNBaseTable is a
// stored table: its constraints, its storage attributes (encryption, row
// size, index page size, BLOB and published-updates block sizes, the buffer
// sizes of the table-level caches, the compression of published updates), its
// publishing state, and the checksum of its definition that its files carry.
// It also keeps the system primary key of a table without one, finds the
// candidate key a foreign key references, gathers the tables linked to it by
// foreign keys, and writes its CREATE, ALTER and DROP texts.
//
// A table owns its columns, indexes, triggers, constraints and the selection
// and difference lists its ALTER text is built with. Tables belong to one
// session's catalog: threads do not share them without outside locking.
//
// Stored record (little-endian; "from" and "above" name the catalog version
// from which a field is read; every field is written):
//   the schema object's record (cvnschemaobject.h), then
//   columns | indexes | triggers (above 1.02) | LockSlot i32 |
//   CheckSum u32 | [UserVersion currency, only in formats before 2.04] |
//   Encrypted u8 | RowsetRowSize i32 | IndexPageSize i32 | BlobBlockSize i32 |
//   PublishBlockSize i32 (from 2.00) | constraints |
//   [triggers, only in formats before 1.03] |
//   MaxRowBufferSize, MaxIndexBufferSize, MaxBlobBufferSize i32 (above 1.04) |
//   MaxPublishBufferSize i32, PublishCompression i32, IsPublished u8,
//   PublishedOn i64, PublishID (from 2.00) | PublishType i32 (from 2.04)
// Lists are an i32 count of their members that are not system objects and
// those members' records. A lock slot outside 1..4096 is refused (601).
//
// The checksum form (CheckSum is the CRC-32 of it): the schema object's
// checksum form (Name, Hidden, UserVersion), the columns' and the indexes'
// checksum forms (of a maintenance copy only the indexes of its constraints
// and its other indexes that are not system objects, after their count), then
// Encrypted, RowsetRowSize, IndexPageSize, BlobBlockSize, PublishBlockSize,
// PublishCompression and IsPublished. The table files compare it when opened.

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/catalog/objects/cvninfotable.h"
#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/catalog/objects/cvnselection.h"
#include "engine/catalog/tables/cvnalterstate.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvncolumntable.h"
#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/catalog/tables/cvnschemaobject.h"
#include "engine/catalog/tables/cvntrigger.h"
#include "engine/foundation/containers/cvnstringslist.h"
#include "engine/foundation/text/cvncollation.h"

namespace cvn {

class TCVNBaseTable;
class TCVNReferencedTables;

// Format versions at which table records gained fields (and 1.02, above
// which triggers follow the indexes, cvnconfigroot.h).
inline constexpr int64_t CVN_VERSION_1_04 = 10400;  // above it: buffer sizes

// The names of the system primary key of a table without one, its index and
// the hidden row-ID column it keys.
inline constexpr std::u16string_view CVN_SYSTEM_PRIMARY_KEY_NAME = u"__PrimaryKey";

// The table-level cache sizes: defaults and the smallest a setter keeps.
inline constexpr int32_t CVN_DEFAULT_MAX_ROW_BUFFER_SIZE = 32768;
inline constexpr int32_t CVN_MIN_MAX_ROW_BUFFER_SIZE = 4096;
inline constexpr int32_t CVN_DEFAULT_MAX_INDEX_BUFFER_SIZE = 65536;
inline constexpr int32_t CVN_MIN_MAX_INDEX_BUFFER_SIZE = 8192;
inline constexpr int32_t CVN_DEFAULT_MAX_BLOB_BUFFER_SIZE = 32768;
inline constexpr int32_t CVN_MIN_MAX_BLOB_BUFFER_SIZE = 4096;
inline constexpr int32_t CVN_DEFAULT_MAX_PUBLISH_BUFFER_SIZE = 32768;
inline constexpr int32_t CVN_MIN_MAX_PUBLISH_BUFFER_SIZE = 4096;

// Published updates are logged by column (0) or by row (1).
inline constexpr int32_t CVN_PUBLISH_BY_COLUMN = 0;
inline constexpr int32_t CVN_PUBLISH_BY_ROW = 1;

class TCVNVirtualTable : public TCVNPrivilegedSchemaObject, public TCVNColumnTable {
 public:
  ~TCVNVirtualTable() override;

  TCVNColumns& Columns() const noexcept { return *FColumns; }
  TCVNIndexes& Indexes() const noexcept { return *FIndexes; }
  TCVNTriggers& Triggers() const noexcept { return *FTriggers; }
  // Appends the hidden "__RowID" INTEGER column (column 0 of a new table).
  void CreateSystemColumns();

  // The table's place in its database's lock space (1 to 4096, given by the
  // catalog). Marks the table modified when it changes.
  int32_t LockSlot() const noexcept { return FLockSlot; }
  void SetLockSlot(int32_t value);
  TCVNLockSpace GetLockSpace(TCVNLockType lockType) const override;

  // Runtime state. A maintenance copy is made of a table for an alteration or
  // a repair (it skips name validation and counts as a plain table) while the
  // table itself is Maintaining.
  bool Maintenance() const override { return FMaintenance; }
  void SetMaintenance(bool value) noexcept { FMaintenance = value; }
  bool TemporaryMaintenance() const noexcept { return FTemporaryMaintenance; }
  void SetTemporaryMaintenance(bool value) noexcept { FTemporaryMaintenance = value; }
  bool Maintaining() const noexcept { return FMaintaining; }
  void SetMaintaining(bool value) noexcept { FMaintaining = value; }
  bool BatchOperation() const noexcept { return FBatchOperation; }
  void SetBatchOperation(bool value) noexcept { FBatchOperation = value; }
  bool LoadingCache() const noexcept { return FLoadingCache; }
  void SetLoadingCache(bool value) noexcept { FLoadingCache = value; }
  bool Cached() const noexcept { return FCached; }
  void SetCached(bool value) noexcept { FCached = value; }

  // Nothing for tables; a view refuses indexes here.
  virtual void CheckIndexable() {}

  // ---- TCVNColumnTable -----------------------------------------------------------------------
  bool IsBaseTable() const override { return false; }
  TCVNColumns* TableColumns() override { return FColumns.get(); }
  TCVNIndexes* TableIndexes() override { return FIndexes.get(); }
  int32_t IndexPageSize() const override { return 0; }
  // A view has no constraints: null, or 401 with raiseException.
  TCVNConfigObject* FindConstraint(int32_t constraintID, bool raiseException) override;

  // ---- Configuration object ------------------------------------------------------------------
  void SetSystemObject(bool value) override;
  void SetTemporary(bool value) override;
  void SetTemporaryForSession(bool value) override;
  bool GetNameValidation() const override { return !FMaintenance; }
  // Every table and view is looked up by name on each query: its stored name
  // is compared in place (final, so that no kind of table names itself
  // otherwise).
  TCVNString GetName() const final { return NameField(); }
  bool HasName(std::u16string_view name) const final { return SameTextIgnoreCase(NameField(), name); }
  TCVNString GetTypeName() const override { return u"table or view"; }
  // The tables and views of the "Default" schema are asked.
  void BuildDependencies() override;
  void RenameInDependents(std::u16string_view newName) override;
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  void ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) override;
  void ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) override;
  void DropReferencedObject(TCVNConfigObject& referencedObject) override;
  bool DependencyExists(TCVNConfigObject& sourceObject, bool orderedOnly) override;
  void Reset() override;
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;
  void Validate() override;
  // The columns, then the triggers.
  void Compile() override;
  void Decompile() override;
  void ForEachOwnedObject(const TCVNObjectVisitor& visit) override;
  int32_t GetMemorySize() override;
  int32_t GetMemoryCount() override;

 protected:
  // Owned by ownerUser (the system user when null).
  TCVNVirtualTable(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog, TCVNUser* ownerUser,
                   std::unique_ptr<TCVNPrivileges> privileges);
  // The indexes' checksum form (a maintenance copy writes fewer).
  void SaveIndexesChecksum(TCVNMemoryStream& stream);

 private:
  std::unique_ptr<TCVNColumns> FColumns;
  std::unique_ptr<TCVNIndexes> FIndexes;
  std::unique_ptr<TCVNTriggers> FTriggers;
  int32_t FLockSlot = 0;
  bool FMaintenance = false;
  bool FTemporaryMaintenance = false;
  bool FMaintaining = false;
  bool FBatchOperation = false;
  bool FLoadingCache = false;
  bool FCached = false;
};

// The selection of a table's visible parts (columns, constraints, indexes,
// triggers) in dependency order, from which ALTER texts are built.
class TCVNBaseTableObjects : public TCVNSelectedConfigObjects {
 public:
  TCVNBaseTableObjects(TCVNConfigRoot* ownerConfig, TCVNBaseTable& table)
      : TCVNSelectedConfigObjects(ownerConfig), FTable(table) {}

  TCVNBaseTable& Table() const noexcept { return FTable; }
  void Fill() override;
  // A new unattached part of this table's list of the same kind.
  std::unique_ptr<TCVNConfigObject> CreateDifferenceObject(TCVNConfigObject& sourceObject) override;

 private:
  TCVNBaseTable& FTable;
};

class TCVNBaseTableDifference : public TCVNConfigObjectsDifference {
 public:
  using TCVNConfigObjectsDifference::TCVNConfigObjectsDifference;
};

// The privileges granted on a table.
class TCVNTablePrivileges : public TCVNPrivileges {
 public:
  using TCVNPrivileges::TCVNPrivileges;
  static const TCVNInfoTable& InfoTable();  // "TablePrivileges"
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

class TCVNBaseTable : public TCVNVirtualTable, public TCVNInfoTableTarget {
 public:
  // Owned by ownerUser (the system user when null); the storage defaults of
  // the catalog's character set.
  TCVNBaseTable(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog, TCVNUser* ownerUser = nullptr);
  ~TCVNBaseTable() override;

  TCVNConstraints& Constraints() const noexcept { return *FConstraints; }

  // ---- Storage attributes --------------------------------------------------------------------
  // Each setter stores a changed value (adjusted as noted) and marks the
  // table modified.
  uint32_t CheckSum() const noexcept { return FCheckSum; }
  // Stores the checksum form's CRC-32 (see the file comment).
  void SetCheckSum();
  void AssignCheckSum(uint32_t value);
  bool Encrypted() const noexcept { return FEncrypted; }
  void SetEncrypted(bool value);
  // Raised to a multiple of 8.
  int32_t RowsetRowSize() const noexcept { return FRowsetRowSize; }
  void SetRowsetRowSize(int32_t value);
  int32_t IndexPageSize() const override { return FIndexPageSize; }
  void SetIndexPageSize(int32_t value);
  int32_t BlobBlockSize() const noexcept { return FBlobBlockSize; }
  void SetBlobBlockSize(int32_t value) override;
  int32_t PublishBlockSize() const noexcept { return FPublishBlockSize; }
  void SetPublishBlockSize(int32_t value);
  // Raised to their smallest sizes.
  int32_t MaxRowBufferSize() const noexcept { return FMaxRowBufferSize; }
  void SetMaxRowBufferSize(int32_t value) override;
  int32_t MaxIndexBufferSize() const noexcept { return FMaxIndexBufferSize; }
  void SetMaxIndexBufferSize(int32_t value) override;
  int32_t MaxBlobBufferSize() const noexcept { return FMaxBlobBufferSize; }
  void SetMaxBlobBufferSize(int32_t value) override;
  int32_t MaxPublishBufferSize() const noexcept { return FMaxPublishBufferSize; }
  void SetMaxPublishBufferSize(int32_t value);
  // 0 to 9 pass validation.
  int32_t PublishCompression() const noexcept { return FPublishCompression; }
  void SetPublishCompression(int32_t value);
  // The index page holds keys of every index: the page size becomes at least
  // the index's required page size, raised to a multiple of the default page
  // size (result tables and views' result tables).
  void AdjustIndexPageSize(const TCVNIndex& index);

  // ---- Publishing ----------------------------------------------------------------------------
  bool IsPublished() const noexcept { return FIsPublished; }
  // Publishing stamps PublishedOn (local time) and a new braced GUID as
  // PublishID; unpublishing clears both.
  void SetIsPublished(bool value);
  int64_t PublishedOn() const noexcept { return FPublishedOn; }
  const TCVNString& PublishID() const noexcept { return FPublishID; }
  // A published table gets a new PublishID.
  void ResetPublishID();
  int32_t PublishType() const noexcept { return FPublishType; }
  void SetPublishType(int32_t value);

  // ---- Runtime state ---------------------------------------------------------------------------
  bool DefaultsEnabled() const noexcept { return FDefaultsEnabled; }
  void SetDefaultsEnabled(bool value) noexcept { FDefaultsEnabled = value; }
  bool GeneratedEnabled() const noexcept { return FGeneratedEnabled; }
  void SetGeneratedEnabled(bool value) noexcept { FGeneratedEnabled = value; }
  // An information table: the definition its rows follow, and whether they
  // have been filled.
  const TCVNInfoTable* TableLoadClass() const noexcept { return FTableLoadClass; }
  void SetTableLoadClass(const TCVNInfoTable* value) noexcept { FTableLoadClass = value; }
  bool TableLoaded() const noexcept { return FTableLoaded; }
  void SetTableLoaded(bool value) noexcept { FTableLoaded = value; }
  // A batch of updates orders its tables by this stamp.
  int64_t BatchTimeStamp() const noexcept { return FBatchTimeStamp; }
  void SetBatchTimeStamp(int64_t value) noexcept { FBatchTimeStamp = value; }
  bool DelayedConstraintCheck() const noexcept { return FDelayedConstraintCheck; }
  void SetDelayedConstraintCheck(bool value) noexcept { FDelayedConstraintCheck = value; }
  bool AlteringConstraint() const noexcept { return FAlteringConstraint; }
  void SetAlteringConstraint(bool value) noexcept { FAlteringConstraint = value; }
  TCVNAlterStates AlterState() const noexcept { return FAlterState; }
  void SetAlterState(TCVNAlterStates value) noexcept { FAlterState = value; }
  bool AlterBackupFiles() const noexcept { return FAlterBackupFiles; }
  void SetAlterBackupFiles(bool value) noexcept { FAlterBackupFiles = value; }
  bool LoadingUpdates() const noexcept { return FLoadingUpdates; }
  void SetLoadingUpdates(bool value) noexcept { FLoadingUpdates = value; }
  TCVNStringsList& UpdatePublishIDs() const noexcept { return *FUpdatePublishIDs; }
  // The table holds a query's result.
  bool ResultSet() const noexcept { return FResultSet; }
  void SetResultSet(bool value) noexcept { FResultSet = value; }

  // ---- Keys ------------------------------------------------------------------------------------
  // Adds the hidden primary key "__PrimaryKey" on "__RowID"; unless altering
  // (when the index is kept), also its hidden index of type 1.
  void CreateSystemConstraint(bool altering);
  // Removes that constraint (and, unless altering, its index); false when the
  // table has none.
  bool RemoveSystemConstraint(bool altering);
  // A table without a primary key gets the system one.
  void CheckForPrimaryKeyConstraint();
  // The first primary key or unique constraint whose columns are the target
  // columns, in order, by ID and data type; 100 "No candidate keys exist in
  // the <table> table for the foreign key columns [a,b]" when there is none.
  TCVNConstraint& GetConstraintForColumns(const TCVNTargetTableColumns& targetColumns);
  [[noreturn]] void RaiseNoCandidateKey(const TCVNTargetTableColumns& targetColumns) const;

  // ---- Tables linked by foreign keys -----------------------------------------------------------
  // The tables referencing this one's keys and referenced by its foreign keys,
  // by lock slot without repeats: the tables locked together with this one.
  bool HasConstraintTables() const noexcept { return FConstraintTablesSet; }
  TCVNReferencedTables& ConstraintTables();
  bool IsTargetOfForeignKey() const noexcept { return FIsTargetOfForeignKey; }
  void SetupConstraintTables();
  void ResetConstraintTables();
  // Each foreign key leaves the source links of its target key (the target
  // table marked AlteringConstraint).
  void RemoveSourceConstraints();
  // Some foreign key references tableToCheck, or a table that (in turn)
  // depends upon it. A reference to the table itself leads nowhere else.
  bool DependsUponTable(const TCVNBaseTable& tableToCheck);
  // Views depending on the table are made uncompiled.
  void DecompileDependentViews();

  // ---- ALTER -------------------------------------------------------------------------------------
  // What replacing oldTable by this table asks of its files (columns,
  // indexes and constraints add theirs).
  TCVNAlterStates GetAlterState(const TCVNBaseTable& oldTable);
  TCVNBaseTableObjects& TableObjects();
  TCVNBaseTableDifference& TableDifference();

  // ---- Statement text ----------------------------------------------------------------------------
  TCVNString GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                          bool restricted) const override;
  void AppendCreateSQL(TCVNString& text, bool includeDependentObjects, bool dependentObjectsOnly,
                       bool restricted) const override;
  // With mutual dependencies: ALTER TABLE adding its foreign keys.
  TCVNString GetPostCreateSQL() const override;
  TCVNString GetAlterSQL() const override { return FAlterSQL; }
  TCVNString GetPreDropSQL() const override;
  TCVNString GetDropSQL(bool includeDependentObjects, bool dependentObjectsOnly) const override;
  void PrepareDifference(TCVNDifferenceType differenceType, TCVNConfigObject* targetObject,
                         char16_t statementTerminator) override;

  // ---- Information tables --------------------------------------------------------------------------
  // Adds the row-ID column and the system key, grants the default privileges
  // and Select to "Public", builds the TableLoadClass definition, validates.
  void CreateDynamicPart() override;
  void AddColumn(const TCVNInfoColumn& column) override;
  void AddIndex(std::u16string_view indexName, std::u16string_view columnName) override;

  // ---- Configuration object ------------------------------------------------------------------------
  bool IsBaseTable() const override { return true; }
  TCVNConfigObject* FindConstraint(int32_t constraintID, bool raiseException) override;
  void SetSystemObject(bool value) override;
  void SetTemporary(bool value) override;
  void SetTemporaryForSession(bool value) override;
  // "temporary table" unless a maintenance copy, else "table".
  TCVNString GetTypeName() const override;
  // Also ends an alteration's state.
  void ClearReferences() override;
  // While maintaining, the maintenance copy's parts are asked.
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  void ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) override;
  void ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) override;
  bool DependencyExists(TCVNConfigObject& sourceObject, bool orderedOnly) override;
  void Reset() override;
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;
  // The table's parts and constraints; its foreign keys linked to it; the row
  // size; the storage attributes (100 with their messages).
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  void ForEachOwnedObject(const TCVNObjectVisitor& visit) override;
  // Select to Drop / Select, and Insert, Update and Delete unless a system table.
  void GrantAllPrivileges(TCVNUser* effectiveUser, TCVNAuthorization* grantTo) override;
  void GrantRestrictedPrivileges(TCVNUser* effectiveUser, TCVNAuthorization* grantTo) override;
  int32_t GetMemorySize() override;
  int32_t GetMemoryCount() override;

  [[noreturn]] void RaiseInvalidCompression() const;

 private:
  // The maintenance copy: the schema's temporary table with this table's ID
  // (401 when missing).
  TCVNBaseTable& MaintenanceCopy() const;
  int32_t CharacterSet() const;
  // Stores a changed value and marks the table modified.
  void StoreSize(int32_t& field, int32_t value);
  // "DESCRIPTION ..." to "ATTRIBUTES ...": the lines of other's attributes that
  // differ from this table's, each after CR LF.
  TCVNString BuildAttributeChanges(const TCVNBaseTable& other) const;
  void LinkForeignKeysToSelf();
  void CheckStorageAttributes() const;

  uint32_t FCheckSum = 0;
  bool FEncrypted = false;
  int32_t FRowsetRowSize = 0;
  int32_t FIndexPageSize;
  int32_t FBlobBlockSize;
  int32_t FPublishBlockSize;
  std::unique_ptr<TCVNConstraints> FConstraints;
  bool FConstraintTablesSet = false;
  bool FSettingUpConstraintTables = false;
  std::unique_ptr<TCVNReferencedTables> FConstraintTables;
  bool FIsTargetOfForeignKey = false;
  int32_t FMaxRowBufferSize = CVN_DEFAULT_MAX_ROW_BUFFER_SIZE;
  int32_t FMaxIndexBufferSize = CVN_DEFAULT_MAX_INDEX_BUFFER_SIZE;
  int32_t FMaxBlobBufferSize = CVN_DEFAULT_MAX_BLOB_BUFFER_SIZE;
  int32_t FMaxPublishBufferSize = CVN_DEFAULT_MAX_PUBLISH_BUFFER_SIZE;
  int32_t FPublishCompression = 0;
  bool FIsPublished = false;
  int64_t FPublishedOn = 0;
  TCVNString FPublishID;
  int32_t FPublishType = CVN_PUBLISH_BY_COLUMN;
  bool FDefaultsEnabled = true;
  bool FGeneratedEnabled = true;
  const TCVNInfoTable* FTableLoadClass = nullptr;
  bool FTableLoaded = false;
  int64_t FBatchTimeStamp = 0;
  bool FDelayedConstraintCheck = false;
  bool FAlteringConstraint = false;
  TCVNAlterStates FAlterState;
  bool FAlterBackupFiles = true;
  bool FLoadingUpdates = false;
  std::unique_ptr<TCVNStringsList> FUpdatePublishIDs;
  bool FResultSet = false;
  bool FCheckingDependence = false;
  std::unique_ptr<TCVNBaseTableObjects> FTableObjects;
  std::unique_ptr<TCVNBaseTableDifference> FTableDifference;
  TCVNString FAlterSQL;
};

}  // namespace cvn
