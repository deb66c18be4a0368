#pragma once
// Stored procedures and functions of a database. A routine (TCVNRoutine, and
// its kinds TCVNProcedure and TCVNFunction) has a named parameter list, for a
// function a result, and either an SQL body compiled by the SQL compiler or an
// external routine of the same name in a module of external routines. It
// records the functions and procedures its body calls, keeps its place in the
// lock space of its database, and writes its CREATE, ALTER and DROP texts.
//
// A routine keeps the SecurityType it was stored with and its owner (the
// privileged object's); running a routine with the rights of its owner
// belongs to the code that executes it.
//
// A routine owns its definition, its parameters and result, and its two
// reference lists (which refer to routines owned by the schema). Routines
// belong to one session's catalog: threads do not share them.
//
// Stored records (little-endian, strings with a 4-byte length prefix):
//   parameter: the object record (ID, Name, Description, Hidden, ReadOnly),
//     ParamType, DataType, SubType, Length, Size, Scale, Collation (i32 each)
//   routine: the schema object's record (cvnschemaobject.h), then
//     ImplementationType i32 | SecurityType i32 | Definition (its text) |
//     ModuleName | parameters (i32 count, then each) | result parameter |
//     RoutineVersion currency (read from format 2.04 on) | LockSlot i32
// A routine read from a format before 2.04 takes the catalog's version as its
// RoutineVersion, so that its body is parsed in the older dialect.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/catalog/catalog/cvncatalogexpr.h"
#include "engine/catalog/catalog/cvncatalogobject.h"
#include "engine/catalog/modules/cvnmodulelink.h"
#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/catalog/objects/cvnselection.h"
#include "engine/catalog/tables/cvnschemaobject.h"

namespace cvn {

class TCVNFunction;
class TCVNModule;
class TCVNParamValues;
class TCVNProcedure;

// Parameter modes (ParamType); 0 for a function result that is not set.
inline constexpr int32_t CVN_PARAM_TYPE_NONE = 0;
inline constexpr int32_t CVN_PARAM_TYPE_IN = 1;
inline constexpr int32_t CVN_PARAM_TYPE_OUT = 2;
inline constexpr int32_t CVN_PARAM_TYPE_INOUT = 3;
inline constexpr int32_t CVN_PARAM_TYPE_RETURNS = 4;

// How a routine is implemented (ImplementationType).
inline constexpr int32_t CVN_ROUTINE_IMPLEMENTATION_SQL = 0;
inline constexpr int32_t CVN_ROUTINE_IMPLEMENTATION_EXTERNAL = 1;

class TCVNRoutineParam : public TCVNCatalogObject {
 public:
  using TCVNCatalogObject::TCVNCatalogObject;

  int32_t ParamType() const noexcept { return FParamType; }
  // Each setter marks the parameter modified when the value changes; the type
  // setters apply the data-type rules of the catalog's character set.
  void SetParamType(int32_t value);
  int32_t DataType() const noexcept { return FDataType; }
  // The type's default attributes.
  void SetDataType(int32_t value);
  int32_t SubType() const noexcept { return FSubType; }
  void SetSubType(int32_t value);
  int32_t Length() const noexcept { return FLength; }
  void SetLength(int32_t value);
  // Bytes of a value of the type (derived).
  int32_t Size() const noexcept { return FSize; }
  int32_t Scale() const noexcept { return FScale; }
  void SetScale(int32_t value);
  int32_t Collation() const noexcept { return FCollation; }
  void SetCollation(int32_t value);
  TCVNString DataTypeName() const;
  // Every field cleared: no mode, no name, no type (a procedure's result).
  void Clear();

  int32_t GetConfigCharacterSet() const override;
  TCVNString GetTypeName() const override { return u"routine parameter"; }
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;
  // "IN "name" VARCHAR(20) COLLATE "ANSI" DESCRIPTION 'd'"; a result:
  // "RETURNS INTEGER".
  TCVNString GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                          bool restricted) const override;

 private:
  // Data type, sub-type, length, size, scale and collation.
  std::array<int32_t, 6> TypeAttributes() const noexcept;

  int32_t FParamType = CVN_PARAM_TYPE_NONE;
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FLength = 0;
  int32_t FSize = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
};

class TCVNRoutineParams : public TCVNCatalogObjects {
 public:
  using TCVNCatalogObjects::TCVNCatalogObjects;

  // Requires: 0 <= index < Count.
  TCVNRoutineParam& GetParam(int32_t index) const { return static_cast<TCVNRoutineParam&>(*Objects(index)); }

  TCVNString GetTypeName() const override { return u"routine parameter"; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  TCVNString GetCreateSQLSeparator() const override { return u", "; }
};

// Routines owned by a schema that an object calls.
class TCVNSelectedFunctions : public TCVNSelectedConfigObjects {
 public:
  using TCVNSelectedConfigObjects::TCVNSelectedConfigObjects;
  // Requires: 0 <= index < Count.
  TCVNFunction& GetFunction(int32_t index) const;
};

class TCVNSelectedProcedures : public TCVNSelectedConfigObjects {
 public:
  using TCVNSelectedConfigObjects::TCVNSelectedConfigObjects;
  // Requires: 0 <= index < Count.
  TCVNProcedure& GetProcedure(int32_t index) const;
};

class TCVNRoutine : public TCVNPrivilegedSchemaObject, public TCVNRoutineOwner {
 public:
  // ---- Definition ------------------------------------------------------------------------
  int32_t ImplementationType() const noexcept { return FImplementationType; }
  void SetImplementationType(int32_t value);
  // Kept as stored; nothing in the engine sets it.
  int32_t SecurityType() const noexcept { return FSecurityType; }
  void SetSecurityType(int32_t value);
  // The routine text as the compiler stores it (header and body).
  TCVNUserRoutine& Definition() const noexcept { return *FDefinition; }
  TCVNRoutineParams& Params() const noexcept { return *FParams; }
  TCVNRoutineParam& ResultParam() const noexcept { return *FResultParam; }
  // Parameters of mode IN or INOUT / OUT or INOUT.
  int32_t NumInputParams() const;
  int32_t NumOutputParams() const;
  int32_t LockSlot() const noexcept { return FLockSlot; }
  // Marks the routine modified when the value changes.
  void SetLockSlot(int32_t value);
  TCVNLockSpace GetLockSpace(TCVNLockType lockType) const override;
  // The format version the body was last written under; follows the catalog's
  // whenever the routine is marked modified.
  int64_t RoutineVersion() const noexcept override { return FRoutineVersion; }
  TCVNSelectedFunctions* ReferencedFunctions() override { return FReferencedFunctions.get(); }
  TCVNSelectedProcedures* ReferencedProcedures() override { return FReferencedProcedures.get(); }

  // ---- External routines -------------------------------------------------------------------
  const TCVNString& ModuleName() const noexcept { return FModuleLink.ModuleName(); }
  // The configuration's module of ModuleName, looked up once (401 when missing).
  TCVNModule& Module() { return FModuleLink.Module(); }
  // Caches the module and takes its name, marking the routine modified when the
  // name differs.
  void SetModule(TCVNModule& module) { FModuleLink.SetModule(module); }
  CVNModuleHandle ModuleHandle() const noexcept { return FModuleLink.ModuleHandle(); }
  // For an external routine without an open session: loads the module's
  // library and opens one (a failed open leaves the library unloaded).
  void OpenModule();
  // Closes an open session and releases the library (the handle is 0
  // afterwards, also when closing fails).
  void CloseModule() { FModuleLink.CloseModule(); }
  // Calls the routine of this name through the open session; the module fills
  // the output values. Requires: OpenModule has succeeded (std::logic_error).
  void CallExternalRoutine(TCVNParamValues& paramValues);

  // ---- From the compiled statement ---------------------------------------------------------
  // Fill the routine from the routine token of a compiled CREATE or ALTER
  // statement (slot 0 of the statement): the parameters, the result ("Result"
  // of the RETURNS type, or cleared), and the module of EXTERNAL NAME (which
  // makes the routine external; 401 or the module-type error when unsuitable).
  void BuildParams(const TCVNExprToken& routineToken);
  void BuildResultParam(const TCVNExprToken& routineToken);
  void BuildModule(const TCVNExprToken& routineToken);

  // ---- Statement text ----------------------------------------------------------------------
  // "PROCEDURE "p" (params)" CR LF [result CR LF] the body from BEGIN (or
  // "EXTERNAL NAME "module""), and with details the DESCRIPTION, VERSION and
  // ATTRIBUTES lines.
  TCVNString BuildRoutineText(bool includeDetails) const;
  TCVNString GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                          bool restricted) const override;
  TCVNString GetAlterSQL() const override { return FAlterSQL; }
  void PrepareDifference(TCVNDifferenceType differenceType, TCVNConfigObject* targetObject,
                         char16_t statementTerminator) override;

  // ---- Configuration object ------------------------------------------------------------------
  // The catalog part and, when marked, RoutineVersion := the catalog's version.
  void SetModified(bool value) override;
  void SetSystemObject(bool value) override;
  void SetTemporary(bool value) override;
  void SetTemporaryForSession(bool value) override;
  TCVNString GetTypeName() const override { return u"routine"; }
  // Also forgets the module, unless a session is open on it.
  void ClearReferences() override;
  // Tables, views and routines of the "Default" schema are asked.
  void BuildDependencies() override;
  void RenameInDependents(std::u16string_view newName) override;
  // A routine this one calls, or its module, gets this routine as dependent.
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  // A renamed routine this one calls (or this routine itself, for recursive
  // calls) is renamed in the body; a renamed module in ModuleName.
  void ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) override;
  void ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) override;
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  // SQL bodies compared exactly from "BEGIN"; module names ignoring case.
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  // A lock slot outside 1..4096 is refused (601).
  void Load(TCVNMemoryStream& stream) override;
  void Compile() override;
  void Decompile() override;
  void ForEachOwnedObject(const TCVNObjectVisitor& visit) override;
  // Execute only.
  void GrantAllPrivileges(TCVNUser* effectiveUser, TCVNAuthorization* grantTo) override;
  void GrantRestrictedPrivileges(TCVNUser* effectiveUser, TCVNAuthorization* grantTo) override;
  int32_t GetMemorySize() override;
  int32_t GetMemoryCount() override;

 protected:
  // Procedures and functions: the definition is made by the kind.
  TCVNRoutine(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog, TCVNUser* ownerUser,
              std::unique_ptr<TCVNPrivileges> privileges);
  void InitDefinition(std::unique_ptr<TCVNUserRoutine> definition);
  // "PROCEDURE" or "FUNCTION".
  virtual std::u16string_view RoutineKeyword() const = 0;

 private:
  // The body from the first SQL word BEGIN (the whole text when none).
  TCVNString BodyText() const;

  int32_t FImplementationType = CVN_ROUTINE_IMPLEMENTATION_SQL;
  int32_t FSecurityType = 0;
  std::unique_ptr<TCVNUserRoutine> FDefinition;
  TCVNModuleLink FModuleLink;
  std::unique_ptr<TCVNRoutineParams> FParams;
  std::unique_ptr<TCVNRoutineParam> FResultParam;
  int64_t FRoutineVersion;
  int32_t FLockSlot = 0;
  std::unique_ptr<TCVNSelectedFunctions> FReferencedFunctions;
  std::unique_ptr<TCVNSelectedProcedures> FReferencedProcedures;
  TCVNString FAlterSQL;
};

class TCVNProcedure : public TCVNRoutine {
 public:
  // Owned by ownerUser (the system user when null).
  TCVNProcedure(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog, TCVNUser* ownerUser = nullptr);

  bool IsRoutineFunction() const override { return false; }
  TCVNString GetTypeName() const override { return u"procedure"; }
  // "DROP PROCEDURE "name"".
  TCVNString GetDropSQL(bool includeDependentObjects, bool dependentObjectsOnly) const override;

 protected:
  std::u16string_view RoutineKeyword() const override { return u"PROCEDURE"; }
};

class TCVNFunction : public TCVNRoutine {
 public:
  TCVNFunction(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog, TCVNUser* ownerUser = nullptr);

  bool IsRoutineFunction() const override { return true; }
  TCVNString GetTypeName() const override { return u"function"; }
  TCVNString GetDropSQL(bool includeDependentObjects, bool dependentObjectsOnly) const override;

 protected:
  std::u16string_view RoutineKeyword() const override { return u"FUNCTION"; }
};

}  // namespace cvn
