#pragma once
// TCVNMigrator: a configuration object that names an external module of kind
// 400 able to read another database, keeps the module session open while a
// migration runs, and carries the migrator's parameter list (the source's
// connection settings, as the module defines them). The migration run itself,
// which decides the order of the calls, belongs to the local engine.
//
// A module is outside code: every statement it hands out is parsed and
// accepted only when it is the kind the call asks for (CREATE of the named
// object in this database, INSERT into the named table), so that a module
// cannot slip another statement into the migration.
//
// Stored record, after the configuration object's: ModuleName (string). The
// parameter values are not stored: a load (a reload too) empties them.
//
// One session's tree: threads do not share a migrator.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/modules/cvnmodulelink.h"
#include "engine/catalog/objects/cvnconfigobjects.h"
#include "engine/foundation/containers/cvnstringslist.h"
#include "engine/foundation/value/cvnparam.h"

namespace cvn {

// The statement kinds a migrator's module may hand out.
enum class TCVNMigratorStatement : int32_t {
  CreateObject,      // CREATE of any object kind named ObjectName
  PostCreateObject,  // nothing, or CREATE INDEX / TEXT INDEX / TRIGGER on, or ALTER TABLE of, ObjectName
  CreateTable,
  CreateIndex,    // CREATE INDEX ObjectName ON TableName
  CreateTrigger,  // CREATE TRIGGER ObjectName ON TableName
  CreateView,
  CreateFunction,
  CreateProcedure,
  Insert,  // INSERT INTO TableName
};

// Raises error 202 for the module ModuleName, "The module returned a statement
// that is not <expected>", unless Statement parses as exactly one statement of
// the expected kind naming ObjectName (and TableName) in the current database.
void CheckMigratorStatement(std::u16string_view moduleName, std::u16string_view statement,
                            TCVNMigratorStatement expected, std::u16string_view objectName,
                            std::u16string_view tableName = {});

class TCVNMigrator : public TCVNConfigObject {
 public:
  explicit TCVNMigrator(TCVNConfigRoot* ownerConfig);

  TCVNString GetTypeName() const override { return u"migrator"; }

  const TCVNString& ModuleName() const noexcept { return FLink.ModuleName(); }
  TCVNModule& Module() { return FLink.Module(); }
  void SetModule(TCVNModule& value) { FLink.SetModule(value); }
  CVNModuleHandle ModuleHandle() const noexcept { return FLink.ModuleHandle(); }
  TCVNParamValues& ParamValues() noexcept { return *FParamValues; }

  // The module session of a migration run.
  void OpenModule() { FLink.OpenModule(); }
  void CloseModule() { FLink.CloseModule(); }

  // The module's parameter list (emptied first), and back to the module. Both
  // use the open session. REQUIRES: OpenModule.
  void GetParams();
  void SetParams();

  // The source, through the open session. Name lists are replaced by the
  // module's answer; statements are checked (CheckMigratorStatement).
  void GetObjectNames(TCVNStringsList& objectNames);
  void GetCreateObjectStatement(std::u16string_view objectName, std::u16string_view objectType,
                                bool postCreate, TCVNString& createObjectStatement);
  void GetTableNames(TCVNStringsList& tableNames);
  void GetCreateTableStatement(std::u16string_view tableName, TCVNString& createTableStatement);
  void GetIndexNames(std::u16string_view tableName, TCVNStringsList& indexNames);
  void GetCreateIndexStatement(std::u16string_view tableName, std::u16string_view indexName,
                               TCVNString& createIndexStatement);
  void GetTriggerNames(std::u16string_view tableName, TCVNStringsList& triggerNames);
  void GetCreateTriggerStatement(std::u16string_view tableName, std::u16string_view triggerName,
                                 TCVNString& createTriggerStatement);
  void GetViewNames(TCVNStringsList& viewNames);
  void GetCreateViewStatement(std::u16string_view viewName, TCVNString& createViewStatement);
  void GetFunctionNames(TCVNStringsList& functionNames);
  void GetCreateFunctionStatement(std::u16string_view functionName, TCVNString& createFunctionStatement);
  void GetProcedureNames(TCVNStringsList& procedureNames);
  void GetCreateProcedureStatement(std::u16string_view procedureName, TCVNString& createProcedureStatement);
  void GetRowsToInsert(std::u16string_view tableName, int32_t& rowsToInsert);
  void GetInsertStatement(std::u16string_view tableName, TCVNString& insertStatement);
  void GetInsertParamStatement(std::u16string_view tableName, TCVNString& insertStatement);
  void GetInsertParams(std::u16string_view tableName, TCVNParamValues& insertParamValues);

  // "CREATE MIGRATOR "<name>"" CR LF "MODULE "<module>"" [CR LF "DESCRIPTION
  // '<text>'"]; the module is looked up (401 when missing).
  TCVNString GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                          bool restricted) const override;
  TCVNString GetDropSQL(bool includeDependentObjects, bool dependentObjectsOnly) const override;

  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;
  void ClearReferences() override;
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  void ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) override;
  int32_t GetMemorySize() override;

 private:
  TCVNModuleLibrary& Library();
  void Check(std::u16string_view statement, TCVNMigratorStatement expected, std::u16string_view objectName,
             std::u16string_view tableName = {});

  mutable TCVNModuleLink FLink;
  std::unique_ptr<TCVNParamValues> FParamValues;
};

class TCVNMigrators : public TCVNConfigObjects {
 public:
  using TCVNConfigObjects::TCVNConfigObjects;

  static const TCVNInfoTable& InfoTable();  // "Migrators"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  TCVNString GetTypeName() const override { return u"migrator"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  TCVNMigrator& GetMigrator(int32_t index) const { return static_cast<TCVNMigrator&>(*Objects(index)); }
};

// Lists that exist for their information tables only: a migrator's parameters
// and the tables, views, functions and procedures its source offers.
class TCVNMigratorParams : public TCVNConfigObjects {
 public:
  using TCVNConfigObjects::TCVNConfigObjects;
  static const TCVNInfoTable& InfoTable();  // "MigratorParams"
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

class TCVNMigratorTables : public TCVNConfigObjects {
 public:
  using TCVNConfigObjects::TCVNConfigObjects;
  static const TCVNInfoTable& InfoTable();  // "MigratorTables"
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

class TCVNMigratorViews : public TCVNConfigObjects {
 public:
  using TCVNConfigObjects::TCVNConfigObjects;
  static const TCVNInfoTable& InfoTable();  // "MigratorViews"
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

class TCVNMigratorFunctions : public TCVNConfigObjects {
 public:
  using TCVNConfigObjects::TCVNConfigObjects;
  static const TCVNInfoTable& InfoTable();  // "MigratorFunctions"
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

class TCVNMigratorProcedures : public TCVNConfigObjects {
 public:
  using TCVNConfigObjects::TCVNConfigObjects;
  static const TCVNInfoTable& InfoTable();  // "MigratorProcedures"
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

}  // namespace cvn
