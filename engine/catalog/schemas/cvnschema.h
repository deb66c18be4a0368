#pragma once
// Schemas of a database catalog. A schema (TCVNSchema) holds the tables,
// views, procedures and functions of the catalog, the session-bound temporary
// tables and derived tables, two lists rebuilt after every change of their
// sources (all tables and views, all routines), and the tables taking part in
// the current batch of updates and transaction. TCVNSchemaObjects orders the
// visible objects of a schema so that each comes after the objects it depends
// on, and TCVNSchemaDifference turns one schema into another as a script of
// CREATE, ALTER and DROP statements in that order.
//
// A schema owns its collections (each with the schema as parent); the derived
// lists, the batch and transaction lists and the selections refer to objects
// owned by the collections. Schemas belong to one session's catalog: threads
// do not share them without outside locking.
//
// Stored record: the privileged object's (ID, Name, Description, Hidden,
// ReadOnly, Attributes, owner, privileges), then the tables, the views, the
// procedures and the functions, each as an i32 count of its members that are
// not system objects followed by their records. A schema has no statement
// text of its own.

#include <cstdint>
#include <memory>

#include "engine/catalog/catalog/cvncatalogobject.h"
#include "engine/catalog/objects/cvninfotable.h"
#include "engine/catalog/objects/cvnselection.h"
#include "engine/catalog/routines/cvnroutines.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/catalog/tables/cvntables.h"
#include "engine/catalog/views/cvnview.h"

namespace cvn {

class TCVNSchema;

// The visible tables, views, functions and procedures of a schema, each after
// the objects it depends on.
class TCVNSchemaObjects : public TCVNSelectedConfigObjects {
 public:
  TCVNSchemaObjects(TCVNConfigRoot* ownerConfig, TCVNSchema& schema)
      : TCVNSelectedConfigObjects(ownerConfig), FSchema(schema) {}
  static const TCVNInfoTable& InfoTable();  // "SchemaObjects"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  TCVNSchema& Schema() const noexcept { return FSchema; }
  void Fill() override;
  // A new unattached object of this schema's list of the same kind, owned by
  // the source object's owner.
  std::unique_ptr<TCVNConfigObject> CreateDifferenceObject(TCVNConfigObject& sourceObject) override;

 private:
  TCVNSchema& FSchema;
};

class TCVNSchemaDifference : public TCVNConfigObjectsDifference {
 public:
  using TCVNConfigObjectsDifference::TCVNConfigObjectsDifference;
  static const TCVNInfoTable& InfoTable();  // "SchemaDifference"
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

class TCVNSchema : public TCVNPrivilegedCatalogObject, public TCVNSchemaCollections {
 public:
  // Owned by ownerUser (the system user when null); empty collections.
  TCVNSchema(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog, TCVNUser* ownerUser = nullptr);
  ~TCVNSchema() override;

  // ---- Collections ---------------------------------------------------------------------
  TCVNBaseTables& Tables() override { return *FTables; }
  TCVNTemporaryTables& TemporaryTables() override { return *FTemporaryTables; }
  TCVNVirtualTables& VirtualTables() override { return *FVirtualTables; }
  TCVNViews& Views() override { return *FViews; }
  TCVNTemporaryViews& TemporaryViews() override { return *FTemporaryViews; }
  TCVNProcedures& Procedures() override { return *FProcedures; }
  TCVNFunctions& Functions() override { return *FFunctions; }
  TCVNRoutines& Routines() override { return *FRoutines; }
  // The tables of the current batch of updates and of the current transaction.
  TCVNReferencedTables& BatchTables() const noexcept { return *FBatchTables; }
  TCVNReferencedTables& TransactionTables() const noexcept { return *FTransactionTables; }
  TCVNSchemaObjects& SchemaObjects() const noexcept { return *FSchemaObjects; }
  TCVNSchemaDifference& SchemaDifference() const noexcept { return *FSchemaDifference; }

  // Every table, then every view / every function, then every procedure.
  void RefreshVirtualTables() override;
  void RefreshRoutines() override;
  // 405 "The maximum number of tables or views in the schema ... has been
  // reached (4096)" when the list would hold 4096 members with one more.
  void CheckVirtualTableRoom() override;

  // ---- Locks ------------------------------------------------------------------------------
  // Write and transaction locks reach every table of the current transaction
  // (after the schema; released before it).
  void Lock(TCVNLockType lockType) override;
  void Unlock(TCVNLockType lockType) override;
  void IncTransactionLockCount() override;
  void DecTransactionLockCount() override;
  void StartTransaction() override;
  void EndTransaction() override;

  // ---- Configuration object ------------------------------------------------------------------
  TCVNString GetTypeName() const override { return u"schema"; }
  void SetSystemObject(bool value) override;
  void SetTemporary(bool value) override;
  void SetTemporaryForSession(bool value) override;
  // Also forgets the dependency order of its objects.
  void ClearReferences() override;
  // Columns and routines ask the schema for the objects that refer to them:
  // the question, an ID change and a rename reach every table, view and
  // routine.
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  void ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) override;
  void ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) override;
  void Reset() override;
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  // The tables, views, procedures and functions, then the temporary tables
  // and derived tables.
  void ForEachOwnedObject(const TCVNObjectVisitor& visit) override;
  int32_t GetMemorySize() override;
  int32_t GetMemoryCount() override;

 private:
  std::unique_ptr<TCVNBaseTables> FTables;
  std::unique_ptr<TCVNTemporaryTables> FTemporaryTables;
  std::unique_ptr<TCVNTemporaryViews> FTemporaryViews;
  std::unique_ptr<TCVNReferencedTables> FBatchTables;
  std::unique_ptr<TCVNReferencedTables> FTransactionTables;
  std::unique_ptr<TCVNViews> FViews;
  std::unique_ptr<TCVNVirtualTables> FVirtualTables;
  std::unique_ptr<TCVNProcedures> FProcedures;
  std::unique_ptr<TCVNFunctions> FFunctions;
  std::unique_ptr<TCVNRoutines> FRoutines;
  std::unique_ptr<TCVNSchemaObjects> FSchemaObjects;
  std::unique_ptr<TCVNSchemaDifference> FSchemaDifference;
};

// The schemas of a catalog.
class TCVNSchemas : public TCVNPrivilegedCatalogObjects {
 public:
  using TCVNPrivilegedCatalogObjects::TCVNPrivilegedCatalogObjects;
  static const TCVNInfoTable& InfoTable();  // "Schema"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  // Requires: 0 <= index < Count.
  TCVNSchema& GetSchema(int32_t index) const { return static_cast<TCVNSchema&>(*Objects(index)); }

  TCVNString GetTypeName() const override { return u"schema"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  std::unique_ptr<TCVNPrivilegedConfigObject> CreatePrivilegedObject(TCVNUser* ownerUser) override;
};

}  // namespace cvn
