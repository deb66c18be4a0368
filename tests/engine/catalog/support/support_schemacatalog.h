#pragma once
// Test doubles for the catalog, column and index tests: a configuration root
// (users, roles and databases of the security tests) that is also a catalog
// host (real parser and builder, a validater that binds references through the
// catalog hooks the way the real one does, collation names, word generators
// and text filters), and a small
// catalog whose schemas hold tables (columns and indexes) and typed functions,
// and which binds column and function references against them.
//
// Stored records: a schema is the object record and its tables; a table is
// the object record, its columns and its indexes.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/catalog/cvncataloghost.h"
#include "engine/catalog/catalog/cvncatalogobject.h"
#include "engine/catalog/config/cvndatatypes.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvncolumntable.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "tests/engine/catalog/support/support_testconfig.h"
#include "tests/engine/catalog/support/support_testsecurity.h"

namespace cvn::test {

// Walks the tree: every column reference through PrepareColumnReference,
// BindReference and ColumnResolved, every user function reference through
// BindReference, and every function call through FunctionResolved.
// OnValidate, when set, runs afterwards (to fail on purpose).
class TTestBindingValidater : public TCVNExprValidater {
 public:
  std::function<void(TCVNCompiledExpr&)> OnValidate;
  int32_t Unlocks = 0;
  int32_t LastRequiredDataType = -1;

 protected:
  void DoValidate() override;
  void DoUnlock() override { ++Unlocks; }
};

// A named configuration object of a given type word (word generators).
class TTestNamed : public TCVNConfigObject {
 public:
  TTestNamed(TCVNConfigRoot* config, std::u16string typeName)
      : TCVNConfigObject(config), FTypeName(std::move(typeName)) {}
  TCVNString GetTypeName() const override { return FTypeName; }

 private:
  std::u16string FTypeName;
};

class TTestNamedList : public TCVNConfigObjects {
 public:
  TTestNamedList(TCVNConfigRoot* config, std::u16string typeName)
      : TCVNConfigObjects(config), FTypeName(std::move(typeName)) {}
  TCVNString GetTypeName() const override { return FTypeName; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override {
    return std::make_unique<TTestNamed>(Config(), FTypeName);
  }
  TCVNConfigObject& AddNamed(std::u16string_view name, bool systemObject = false);

 private:
  std::u16string FTypeName;
};

// Databases are the security root's; its catalog events attach the catalogs
// of CatalogsToAttach and are recorded in Events.
class TTestCatalogHost : public TTestSecurityConfig, public TCVNCatalogHost {
 public:
  explicit TTestCatalogHost(int32_t characterSet = csUnicode);

  TCVNRoutineParser ParserService;
  TTestBindingValidater ValidaterService;
  TCVNSQLValidater SQLValidater;
  // Set to compile with the engine's validater instead of ValidaterService.
  bool RealValidation = false;
  TCVNSQLTextBuilder BuilderService;
  // Cleared to take the services away.
  bool ServicesOn = true;
  // When set, answered in place of ParserService.
  TCVNExprParser* CustomParser = nullptr;
  // "Default" (a system object) and "Names" (splits at blanks, keeps case).
  TTestNamedList WordGenerators{this, u"word generator"};
  // "ANSI" and "UNI" (value 0) and "ENU" (1033).
  TCVNCollations Collations{this};
  // Text filter "upper" upper-cases the text.

  TCVNExprParser* Parser() override {
    if (!ServicesOn) return nullptr;
    return CustomParser ? CustomParser : &ParserService;
  }
  TCVNExprValidater* Validater() override {
    if (!ServicesOn) return nullptr;
    return RealValidation ? static_cast<TCVNExprValidater*>(&SQLValidater) : &ValidaterService;
  }
  TCVNExprBuilder* Builder() override { return ServicesOn ? &BuilderService : nullptr; }
  // "ANSI" or "UNI" by the locale part (0 ANSI, anything else UNI), with
  // "_CI", "_AI", "_KI", "_WI" for the flag bits.
  TCVNString GetInformationCollationName(int32_t collation) override;
  TCVNConfigObject& FindCollation(std::u16string_view collationName) override;
  TCVNDatabaseContainer& FindDatabase(std::u16string_view databaseName) override;
  TCVNConfigObject* FindWordGenerator(int32_t generatorID) override;
  TCVNConfigObject* FindWordGenerator(std::u16string_view generatorName) override;
  TCVNConfigObject* DefaultWordGenerator() override;
  TCVNString GetNextTextIndexWord(TCVNConfigObject& generator, int32_t collation, std::u16string_view text,
                                  bool searchWords, int32_t& position) override;
  bool FilterText(int32_t collation, std::u16string_view filterType, std::u16string_view text,
                  TCVNString& filtered) override;
};

// A function of a schema with its result type.
class TDbFunction : public TCVNCatalogObject {
 public:
  using TCVNCatalogObject::TCVNCatalogObject;
  TCVNString GetTypeName() const override { return u"function"; }
  int32_t ResultType = CVN_TYPE_INTEGER;
};

class TDbFunctions : public TCVNCatalogObjects {
 public:
  using TCVNCatalogObjects::TCVNCatalogObjects;
  TCVNString GetTypeName() const override { return u"function"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override {
    return std::make_unique<TDbFunction>(Config(), Catalog());
  }
};

// A base table with its columns and indexes.
class TDbTable : public TCVNCatalogObject, public TCVNColumnTable {
 public:
  TDbTable(TCVNConfigRoot* config, TCVNCatalog* catalog);

  TCVNColumns Columns;
  TCVNIndexes Indexes;
  int32_t PageSize = 8192;

  TCVNString GetTypeName() const override { return u"table"; }
  bool IsBaseTable() const override { return true; }
  TCVNColumns* TableColumns() override { return &Columns; }
  TCVNIndexes* TableIndexes() override { return &Indexes; }
  int32_t IndexPageSize() const override { return PageSize; }
  bool Maintenance() const override { return false; }
  TCVNConfigObject* FindConstraint(int32_t constraintID, bool raiseException) override;

  void ForEachOwnedObject(const TCVNObjectVisitor& visit) override;
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  void ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) override;
  void ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) override;
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;

  // Adds a column of that type (length applied when not 0).
  TCVNColumn& AddColumn(std::u16string_view name, int32_t dataType, int32_t length = 0, int32_t subType = 0);
  // Adds an index of that type over the named columns; "-name" is descending.
  TCVNIndex& AddIndex(std::u16string_view name, int32_t indexType,
                      std::initializer_list<std::u16string_view> columns);
};

class TDbTables : public TCVNCatalogObjects {
 public:
  using TCVNCatalogObjects::TCVNCatalogObjects;
  TCVNString GetTypeName() const override { return u"table"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override {
    return std::make_unique<TDbTable>(Config(), Catalog());
  }
  TDbTable& Table(int32_t index) const { return static_cast<TDbTable&>(*Objects(index)); }
};

class TDbSchema : public TCVNCatalogObject {
 public:
  TDbSchema(TCVNConfigRoot* config, TCVNCatalog* catalog);

  TDbTables Tables;
  TDbFunctions Functions;

  TCVNString GetTypeName() const override { return u"schema"; }
  void ForEachOwnedObject(const TCVNObjectVisitor& visit) override;
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  void ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) override;
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;

  TDbTable& AddTable(std::u16string_view name);
  TDbFunction& AddFunction(std::u16string_view name, int32_t resultType);
};

class TDbSchemas : public TCVNCatalogObjects {
 public:
  using TCVNCatalogObjects::TCVNCatalogObjects;
  TCVNString GetTypeName() const override { return u"schema"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override {
    return std::make_unique<TDbSchema>(Config(), Catalog());
  }
};

// Binds column references (in the owner table, or the table a qualifier
// names) and user function references of the "Default" schema.
class TDbCatalog : public TCVNCatalog {
 public:
  explicit TDbCatalog(TCVNConfigRoot* config);

  TDbSchema& Default() const { return static_cast<TDbSchema&>(*DefaultSchema()); }

  void ResolveReferenceToken(TCVNExprToken& token, TCVNTokenType kind, std::u16string_view tableName,
                             std::u16string_view schemaName, TCVNConfigObject* currentTable,
                             TCVNUser* user) override;
  TCVNConfigObject* FindRoutine(std::u16string_view routineName, bool function, bool raiseException) override;
  TCVNConfigObject* GetFunctionAt(int32_t position) override;
};

}  // namespace cvn::test
