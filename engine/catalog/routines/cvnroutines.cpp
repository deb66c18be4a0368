/*
 * Describes the information tables for routines, their parameters and their privileges, and
 * implements the two owning lists of a schema, procedures and functions. Each list can create
 * objects of its own kind and names the other kind's list through OtherKind. A uniqueness or
 * rename check runs on the list itself first and then on the other one, so a name is taken once
 * per schema across both kinds. When a list changes, the schema rebuilds its combined routine
 * list; without an owning schema that step and the cross-check are skipped.
 */
#include "engine/catalog/routines/cvnroutines.h"

#include <array>
#include <iterator>
#include <vector>

#include "engine/catalog/objects/cvnflagscope.h"
#include "engine/catalog/tables/cvnschemacollections.h"

namespace cvn {

namespace {

constexpr TCVNInfoColumn kProcedureColumns[] = {
    InfoVarChar(u"Name", 40, true),
    InfoClob(u"Description", false),
    InfoClob(u"Attributes", false),
    InfoColumn(u"Version", CVN_TYPE_DECIMAL, 0, 2),
    InfoVarChar(u"Implementation", 15, true),
    InfoClob(u"Definition", false),
    InfoVarChar(u"ModuleName", 60, true),
    InfoColumn(u"NumParams", CVN_TYPE_INTEGER),
    InfoClob(u"CreateSQL", true),
    InfoClob(u"DropSQL", true),
};
// The ten procedure columns in the same order, with five more between NumParams and CreateSQL:
// Type, Collation, Length, Precision and Scale.
constexpr TCVNInfoColumn kFunctionColumns[] = {
    InfoVarChar(u"Name", 40, true),
    InfoClob(u"Description", false),
    InfoClob(u"Attributes", false),
    InfoColumn(u"Version", CVN_TYPE_DECIMAL, 0, 2),
    InfoVarChar(u"Implementation", 15, true),
    InfoClob(u"Definition", false),
    InfoVarChar(u"ModuleName", 60, true),
    InfoColumn(u"NumParams", CVN_TYPE_INTEGER),
    InfoVarChar(u"Type", 30, true),
    InfoVarChar(u"Collation", 40, true),
    InfoColumn(u"Length", CVN_TYPE_INTEGER),
    InfoColumn(u"Precision", CVN_TYPE_INTEGER),
    InfoColumn(u"Scale", CVN_TYPE_INTEGER),
    InfoClob(u"CreateSQL", true),
    InfoClob(u"DropSQL", true),
};
constexpr std::u16string_view kNameIndex[] = {u"Name"};

// The columns of a parameter table after the routine's name column.
constexpr TCVNInfoColumn kParamColumns[] = {
    InfoVarChar(u"Name", 40, true),
    InfoClob(u"Description", false),
    InfoVarChar(u"Mode", 15, true),
    InfoVarChar(u"Type", 30, true),
    InfoVarChar(u"Collation", 40, true),
    InfoColumn(u"Length", CVN_TYPE_INTEGER),
    InfoColumn(u"Precision", CVN_TYPE_INTEGER),
    InfoColumn(u"Scale", CVN_TYPE_INTEGER),
    InfoColumn(u"OrdinalPos", CVN_TYPE_INTEGER),
};
// Builds a parameter table's columns at compile time: the routine's name column goes to index 0
// and the nine shared columns move up by one, giving ten. For example, Name goes from index 0 to 1
// and OrdinalPos from 8 to 9. The result is a std::array because a function cannot return a
// built-in array.
constexpr std::array<TCVNInfoColumn, std::size(kParamColumns) + 1> ParamColumns(
    std::u16string_view routineColumn) {
  std::array<TCVNInfoColumn, std::size(kParamColumns) + 1> columns{};
  columns[0] = InfoVarChar(routineColumn, 40, true);
  for (size_t i = 0; i < std::size(kParamColumns); ++i) columns[i + 1] = kParamColumns[i];
  return columns;
}
constexpr auto kProcedureParamColumns = ParamColumns(u"ProcedureName");
constexpr auto kFunctionParamColumns = ParamColumns(u"FunctionName");
// The first entry must spell the column name exactly as it is passed to ParamColumns above; the
// same goes for the function table.
constexpr std::u16string_view kProcedureParamIndexes[] = {u"ProcedureName", u"Name"};
constexpr std::u16string_view kFunctionParamIndexes[] = {u"FunctionName", u"Name"};

TCVNSchemaCollections* SchemaOf(const TCVNConfigObjects& list) { return OwningSchema(list); }

}  // namespace

// ---- TCVNSchemaRoutines ------------------------------------------------------------------------

void TCVNSchemaRoutines::CheckUnique(const TCVNConfigObject& newObject) {
  // The other list's CheckUnique is virtual and calls back into this one. The flag ends that loop:
  // procedures check themselves, then functions check themselves and call procedures again, which
  // return here.
  if (FCheckingDuplicates) return;
  // The scope object keeps the flag set until the method is left, also when a duplicate raises an
  // error, so a failed check does not switch off later ones.
  TCVNFlagScope checking(FCheckingDuplicates);
  TCVNPrivilegedCatalogObjects::CheckUnique(newObject);
  if (TCVNSchemaCollections* schema = SchemaOf(*this)) OtherKind(*schema).CheckUnique(newObject);
}

void TCVNSchemaRoutines::CheckRenameUnique(const TCVNConfigObject& objectToRename,
                                           std::u16string_view newName) {
  TCVNPrivilegedCatalogObjects::CheckRenameUnique(objectToRename, newName);
  // The qualified call bypasses the other list's override, so only its own members are checked and
  // control does not come back here. That is why a rename needs no flag.
  if (TCVNSchemaCollections* schema = SchemaOf(*this))
    OtherKind(*schema).TCVNConfigObjects::CheckRenameUnique(objectToRename, newName);
}

void TCVNSchemaRoutines::Changed() {
  // Runs for a change in either list, since the combined list refers to the members of both and
  // must not keep entries for removed ones.
  if (TCVNSchemaCollections* schema = SchemaOf(*this)) schema->RefreshRoutines();
}

// ---- TCVNProcedures ----------------------------------------------------------------------------

const TCVNInfoTable& TCVNProcedures::InfoTable() {
  // A function-local static is built on the first call and shared by later ones, so the returned
  // reference stays valid.
  static const TCVNInfoTable table{u"Procedures", kProcedureColumns, kNameIndex};
  return table;
}

std::unique_ptr<TCVNConfigObject> TCVNProcedures::CreateObject() {
  return std::make_unique<TCVNProcedure>(Config(), Catalog());
}

std::unique_ptr<TCVNPrivilegedConfigObject> TCVNProcedures::CreatePrivilegedObject(TCVNUser* ownerUser) {
  return std::make_unique<TCVNProcedure>(Config(), Catalog(), ownerUser);
}

// Must name the opposite list: returning the procedures themselves would end the check at the flag
// and leave function names unchecked.
TCVNConfigObjects& TCVNProcedures::OtherKind(TCVNSchemaCollections& schema) { return schema.Functions(); }

// ---- TCVNFunctions -----------------------------------------------------------------------------

const TCVNInfoTable& TCVNFunctions::InfoTable() {
  static const TCVNInfoTable table{u"Functions", kFunctionColumns, kNameIndex};
  return table;
}

std::unique_ptr<TCVNConfigObject> TCVNFunctions::CreateObject() {
  return std::make_unique<TCVNFunction>(Config(), Catalog());
}

std::unique_ptr<TCVNPrivilegedConfigObject> TCVNFunctions::CreatePrivilegedObject(TCVNUser* ownerUser) {
  return std::make_unique<TCVNFunction>(Config(), Catalog(), ownerUser);
}

TCVNConfigObjects& TCVNFunctions::OtherKind(TCVNSchemaCollections& schema) { return schema.Procedures(); }

// ---- Information tables ------------------------------------------------------------------------

const TCVNInfoTable& TCVNProcedureParams::InfoTable() {
  static const TCVNInfoTable table{u"ProcedureParams", kProcedureParamColumns, kProcedureParamIndexes};
  return table;
}

const TCVNInfoTable& TCVNFunctionParams::InfoTable() {
  static const TCVNInfoTable table{u"FunctionParams", kFunctionParamColumns, kFunctionParamIndexes};
  return table;
}

const TCVNInfoTable& TCVNProcedurePrivileges::InfoTable() {
  static const TCVNInfoTable table = PrivilegesInfoTable(u"ProcedurePrivileges");
  return table;
}

const TCVNInfoTable& TCVNFunctionPrivileges::InfoTable() {
  static const TCVNInfoTable table = PrivilegesInfoTable(u"FunctionPrivileges");
  return table;
}

}  // namespace cvn
