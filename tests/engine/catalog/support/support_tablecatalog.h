#pragma once
// Test doubles for the table, constraint, trigger and routine tests: a
// configuration root that is a catalog host (users, roles, parser, builder)
// and a module root (the sample modules), a catalog with the engine's
// schemas, a validater that walks routine bodies through the catalog hooks
// (the engine's does not validate bodies yet), and builders for the objects
// the tests need.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/modules/cvnmodule.h"
#include "engine/catalog/modules/cvnmoduleroot.h"
#include "engine/catalog/routines/cvnroutines.h"
#include "engine/catalog/schemas/cvnschema.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/catalog/tables/cvntables.h"
#include "tests/engine/catalog/support/support_declaredtypes.h"
#include "tests/engine/catalog/support/support_schemacatalog.h"

namespace cvn::test {

// Binds every column, function and procedure reference of a tree through the
// catalog hooks in the order the engine's validater does; a row column
// reference left without its row fails as the engine's validater makes it fail.
class TTableValidater : public TCVNExprValidater {
 protected:
  void DoValidate() override;
  void DoUnlock() override {}
};

class TTableConfig : public TTestCatalogHost, public TCVNModuleRoot {
 public:
  explicit TTableConfig(int32_t characterSet = csUnicode);
  ~TTableConfig() override;

  TTableValidater TableValidater;
  TCVNExprValidater* Validater() override {
    if (!ServicesOn) return nullptr;
    return RealValidation ? TTestCatalogHost::Validater() : &TableValidater;
  }

  TCVNModules& Modules() override { return *FModules; }
  std::u16string ModulesFolder() const override;
  bool CacheModuleLibraries() const override { return false; }
  bool FixModuleLockSlot() const override { return false; }
  int32_t GetNewModuleLockSlot() override { return ++FLastModuleSlot; }
  // The lists a module's dependency operations visit (set by the tests).
  std::vector<TCVNConfigObjects*> Referrers;
  std::vector<TCVNConfigObjects*> ModuleReferrers() override { return Referrers; }
  std::vector<TCVNConfigObjects*> WordGeneratorReferrers() override { return {}; }
  void DoModuleLoad(TCVNModule&) override {}
  void DoModuleUnload(TCVNModule&) override {}
  void DoModuleCallback(TCVNModule&, int32_t, uintptr_t, int32_t&) override {}

  // A module of the sample library ("unicode" or "ansi" build).
  TCVNModule& AddModule(std::u16string_view name, const char* variant = "unicode");

 private:
  std::unique_ptr<TCVNModules> FModules;
  int32_t FLastModuleSlot = 0;
};

// A column of a new table: name, type, length (0: the type's default).
struct TColumnSpec {
  std::u16string_view Name;
  int32_t DataType = CVN_TYPE_INTEGER;
  int32_t Length = 0;
  int32_t SubType = 0;
};

// Builders over any catalog whose "Default" schema keeps the engine's table
// and routine collections (a TTableCatalog, or a catalog with the engine's
// schemas).
// A table with "__RowID", these columns, the next free lock slot, and the
// system primary key unless systemKey is false.
TCVNBaseTable& AddTable(TCVNCatalog& catalog, std::u16string_view name,
                        std::initializer_list<TColumnSpec> columns, bool systemKey = true);
// A primary key or unique constraint over the named columns with its
// enforcing index (the system key is removed first for a primary key).
TCVNConstraint& AddKey(TCVNBaseTable& table, std::u16string_view name, int32_t constraintType,
                       std::initializer_list<std::u16string_view> columns);
// A foreign key referencing the candidate key of target over targetColumns,
// with its index and the link in the target key.
TCVNConstraint& AddForeignKey(TCVNBaseTable& table, std::u16string_view name,
                              std::initializer_list<std::u16string_view> columns, TCVNBaseTable& target,
                              std::initializer_list<std::u16string_view> targetColumns);
TCVNConstraint& AddCheck(TCVNBaseTable& table, std::u16string_view name, std::u16string_view condition);
// An index of that type over the named columns; "-name" makes a key part descending.
TCVNIndex& AddIndex(TCVNVirtualTable& table, std::u16string_view name,
                    std::initializer_list<std::u16string_view> columns, int32_t indexType = CVN_INDEX_PLAIN);
// A trigger whose body is "TRIGGER "<name>"" CR LF block.
TCVNTrigger& AddTrigger(TCVNBaseTable& table, std::u16string_view name, int32_t actionTime,
                        int32_t actionType, std::u16string_view block, std::u16string_view condition = {},
                        std::initializer_list<std::u16string_view> ofColumns = {});
// A routine of the "Default" schema from its stored text ("PROCEDURE "p"
// (...) BEGIN ... END"); parameters and result taken from the compiled text.
TCVNProcedure& AddProcedure(TCVNCatalog& catalog, std::u16string_view name, std::u16string_view text);
TCVNFunction& AddFunction(TCVNCatalog& catalog, std::u16string_view name, std::u16string_view text);

class TTableCatalog : public TCVNCatalog {
 public:
  explicit TTableCatalog(TCVNConfigRoot* config);

  TCVNSchema& Default() const { return static_cast<TCVNSchema&>(*DefaultSchema()); }

  // A table of the "Default" schema with "__RowID" and these columns, the next
  // free lock slot, and the system primary key unless keyed is false.
  TCVNBaseTable& AddTable(std::u16string_view name, std::initializer_list<TColumnSpec> columns,
                          bool systemKey = true);
  // A primary key or unique constraint over the named columns with its
  // enforcing index (the system key is removed first for a primary key).
  TCVNConstraint& AddKey(TCVNBaseTable& table, std::u16string_view name, int32_t constraintType,
                         std::initializer_list<std::u16string_view> columns);
  // A foreign key referencing the candidate key of target over targetColumns,
  // with its index and the link in the target key.
  TCVNConstraint& AddForeignKey(TCVNBaseTable& table, std::u16string_view name,
                                std::initializer_list<std::u16string_view> columns, TCVNBaseTable& target,
                                std::initializer_list<std::u16string_view> targetColumns);
  TCVNConstraint& AddCheck(TCVNBaseTable& table, std::u16string_view name, std::u16string_view condition);
  TCVNIndex& AddIndex(TCVNBaseTable& table, std::u16string_view name,
                      std::initializer_list<std::u16string_view> columns);
  // A trigger whose body is "TRIGGER "<name>"" CR LF block.
  TCVNTrigger& AddTrigger(TCVNBaseTable& table, std::u16string_view name, int32_t actionTime,
                          int32_t actionType, std::u16string_view block, std::u16string_view condition = {},
                          std::initializer_list<std::u16string_view> ofColumns = {});
  // A routine of the "Default" schema from its stored text ("PROCEDURE "p"
  // (...) BEGIN ... END"); parameters and result taken from the compiled text.
  TCVNProcedure& AddProcedure(std::u16string_view name, std::u16string_view text);
  TCVNFunction& AddFunction(std::u16string_view name, std::u16string_view text);
};

// A CREATE PROCEDURE or FUNCTION statement parsed through the catalog's
// services, and its routine token (slot 0).
struct TParsedRoutine {
  std::unique_ptr<TCVNCatalogStatement> Statement;
  TCVNExprTokenPtr Tree;
  const TCVNExprToken* Routine = nullptr;
};
TParsedRoutine ParseRoutineStatement(TTableCatalog& catalog, std::u16string_view createText);

}  // namespace cvn::test
