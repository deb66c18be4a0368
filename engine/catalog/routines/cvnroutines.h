#pragma once
// The routine collections of a schema: TCVNProcedures and TCVNFunctions own
// the schema's procedures and functions (which share one name space);
// TCVNRoutines refers to all of them (functions, then procedures), hands out
// the lock slots of new routines and orders them by lock slot. The remaining
// classes only name the information tables of routine parameters and
// privileges.
//
// Collections belong to one session's catalog: threads do not share them.
// Stored form of the two owning lists: the i32 count of their members that
// are not system objects, then those members' records (cvnroutine.h).

#include <cstdint>
#include <memory>

#include "engine/catalog/objects/cvninfotable.h"
#include "engine/catalog/routines/cvnroutine.h"
#include "engine/catalog/security/cvnprivilege.h"
#include "engine/catalog/tables/cvnschemaobject.h"
#include "engine/catalog/tables/cvnslottedobjects.h"

namespace cvn {

class TCVNSchemaCollections;

// The procedures or the functions of a schema: the two kinds share one name
// space, and the schema rebuilds its list of all routines after each change.
class TCVNSchemaRoutines : public TCVNPrivilegedCatalogObjects {
 public:
  using TCVNPrivilegedCatalogObjects::TCVNPrivilegedCatalogObjects;
  // 400 when a procedure or a function of the schema has the name.
  void CheckUnique(const TCVNConfigObject& newObject) override;
  void CheckRenameUnique(const TCVNConfigObject& objectToRename, std::u16string_view newName) override;
  void Changed() override;

 protected:
  // The schema's list of the other kind.
  virtual TCVNConfigObjects& OtherKind(TCVNSchemaCollections& schema) = 0;

 private:
  bool FCheckingDuplicates = false;
};

class TCVNProcedures : public TCVNSchemaRoutines {
 public:
  using TCVNSchemaRoutines::TCVNSchemaRoutines;

  static const TCVNInfoTable& InfoTable();  // "Procedures"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  // Requires: 0 <= index < Count.
  TCVNProcedure& GetProcedure(int32_t index) const { return static_cast<TCVNProcedure&>(*Objects(index)); }

  TCVNString GetTypeName() const override { return u"procedure"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  std::unique_ptr<TCVNPrivilegedConfigObject> CreatePrivilegedObject(TCVNUser* ownerUser) override;

 protected:
  TCVNConfigObjects& OtherKind(TCVNSchemaCollections& schema) override;
};

class TCVNFunctions : public TCVNSchemaRoutines {
 public:
  using TCVNSchemaRoutines::TCVNSchemaRoutines;

  static const TCVNInfoTable& InfoTable();  // "Functions"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  // Requires: 0 <= index < Count.
  TCVNFunction& GetFunction(int32_t index) const { return static_cast<TCVNFunction&>(*Objects(index)); }

  TCVNString GetTypeName() const override { return u"function"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  std::unique_ptr<TCVNPrivilegedConfigObject> CreatePrivilegedObject(TCVNUser* ownerUser) override;

 protected:
  TCVNConfigObjects& OtherKind(TCVNSchemaCollections& schema) override;
};

// All routines of a schema (the functions first).
class TCVNRoutines : public TCVNSlottedObjects<TCVNRoutine> {
 public:
  using TCVNSlottedObjects::TCVNSlottedObjects;
  // Requires: 0 <= index < Count.
  TCVNRoutine& GetRoutine(int32_t index) const { return Member(index); }
  TCVNString GetTypeName() const override { return u"routine"; }
};

// The information tables of routine parameters and privileges.
class TCVNProcedureParams : public TCVNRoutineParams {
 public:
  using TCVNRoutineParams::TCVNRoutineParams;
  static const TCVNInfoTable& InfoTable();  // "ProcedureParams"
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

class TCVNFunctionParams : public TCVNRoutineParams {
 public:
  using TCVNRoutineParams::TCVNRoutineParams;
  static const TCVNInfoTable& InfoTable();  // "FunctionParams"
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

class TCVNProcedurePrivileges : public TCVNPrivileges {
 public:
  using TCVNPrivileges::TCVNPrivileges;
  static const TCVNInfoTable& InfoTable();  // "ProcedurePrivileges"
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

class TCVNFunctionPrivileges : public TCVNPrivileges {
 public:
  using TCVNPrivileges::TCVNPrivileges;
  static const TCVNInfoTable& InfoTable();  // "FunctionPrivileges"
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

}  // namespace cvn
