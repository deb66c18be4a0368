/*
 * Implements stored routines of a catalog: their parameters, an SQL body or an external module
 * call, and the statement texts, stored records and reference upkeep around them. The Build
 * methods fill a routine from a compiled statement token, and BuildRoutineText later turns those
 * fields back into SQL for CREATE and ALTER. The definition keeps the whole routine text, while
 * the header is regenerated from name, parameters and result, so only the part from BEGIN is taken
 * from it. Each kind's constructor has to supply the definition before the other methods can work.
 * Marking a routine modified also moves its routine version to the catalog's.
 */
#include "engine/catalog/routines/cvnroutine.h"

#include <stdexcept>

#include "engine/catalog/catalog/cvncataloghost.h"
#include "engine/catalog/modules/cvnmodule.h"
#include "engine/catalog/modules/cvnmoduleroot.h"
#include "engine/catalog/routines/cvnroutines.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvnsqlscan.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

namespace {

// The text of a literal argument (a description), empty when absent.
TCVNString ConstantText(const TCVNExprToken* token) { return token ? token->TokenConstant() : TCVNString(); }

// The type attributes of a parameter token live on its type token.
const TCVNExprToken& TypeTokenOf(const TCVNExprToken& param) {
  // A parameter token without a type argument is read for the attributes itself, so callers get a
  // usable token either way.
  const TCVNExprToken* type = param.Argument(CVN_PARAM_DATATYPE);
  return type ? *type : param;
}

// The data type goes first because SetDataType resets the other attributes to the defaults of the
// new type. The sub-type follows, since the length, scale and collation setters apply their rules
// against the type and sub-type already in place. Size is not taken over: the setters derive it.
void TakeType(TCVNRoutineParam& param, const TCVNExprToken& typeToken) {
  param.SetDataType(typeToken.DataType());
  param.SetSubType(typeToken.SubType());
  param.SetLength(typeToken.Length());
  param.SetScale(typeToken.Scale());
  param.SetCollation(typeToken.Collation());
}

// Only these types carry a COLLATE clause in the parameter text; a BLOB counts only with the CLOB
// sub-type.
bool IsCharacterType(int32_t dataType, int32_t subType) noexcept {
  return dataType == CVN_TYPE_CHAR || (dataType == CVN_TYPE_BLOB && subType == CVN_SUBTYPE_CLOB);
}

}  // namespace

// ---- TCVNRoutineParam --------------------------------------------------------------------------

void TCVNRoutineParam::SetParamType(int32_t value) {
  if (value == FParamType) return;
  FParamType = value;
  SetModified(true);
}

void TCVNRoutineParam::SetDataType(int32_t value) {
  if (value == FDataType) return;
  // Takes the new type together with the stored attributes and rewrites them as one set, so no
  // length, scale or collation of the old type is left behind.
  NormalizeDataTypeAttributes(GetConfigCharacterSet(), value, FDataType, FSubType, FLength, FSize, FScale,
                              FCollation);
  SetModified(true);
}

// The type attributes as one value, so that a setter the type refuses (or
// that changes nothing) leaves the catalog unmodified.
std::array<int32_t, 6> TCVNRoutineParam::TypeAttributes() const noexcept {
  return {FDataType, FSubType, FLength, FSize, FScale, FCollation};
}

void TCVNRoutineParam::SetSubType(int32_t value) {
  if (value == FSubType) return;
  const auto before = TypeAttributes();
  ApplyDataTypeSubType(GetConfigCharacterSet(), FDataType, value, FSubType, FLength, FSize, FScale,
                       FCollation);
  // For these three types the length and size depend on the sub-type, so both are worked out
  // again. FLength is passed as the requested length and also receives the result.
  if (FDataType == CVN_TYPE_CHAR || FDataType == CVN_TYPE_BYTE || FDataType == CVN_TYPE_BLOB)
    CalculateDataTypeSize(GetConfigCharacterSet(), FDataType, FSubType, FLength, FLength, FSize, false);
  if (TypeAttributes() != before) SetModified(true);
}

void TCVNRoutineParam::SetLength(int32_t value) {
  if (value == FLength) return;
  const auto before = TypeAttributes();
  // The requested length is passed separately from FLength, which receives the length the type
  // rules settle on; FSize is derived in the same call. Comparing the attributes afterwards,
  // rather than the argument, tells whether anything was really stored.
  CalculateDataTypeSize(GetConfigCharacterSet(), FDataType, FSubType, value, FLength, FSize, false);
  if (TypeAttributes() != before) SetModified(true);
}

void TCVNRoutineParam::SetScale(int32_t value) {
  if (value == FScale) return;
  const auto before = TypeAttributes();
  ApplyDataTypeScale(FDataType, FSubType, value, FScale);
  if (TypeAttributes() != before) SetModified(true);
}

void TCVNRoutineParam::SetCollation(int32_t value) {
  if (value == FCollation) return;
  const auto before = TypeAttributes();
  ApplyDataTypeCollation(FDataType, FSubType, value, FCollation);
  if (TypeAttributes() != before) SetModified(true);
}

TCVNString TCVNRoutineParam::DataTypeName() const { return cvn::DataTypeName(FDataType, FSubType); }

void TCVNRoutineParam::Clear() {
  // Taken before the reset, which wipes the values it tests. Clearing an empty parameter therefore
  // does not reach the SetModified below, which matters for procedures, whose result is cleared at
  // each BuildResultParam.
  const bool changed = FParamType != 0 || FDataType != 0 || !NameField().empty();
  SetName(u"");
  FParamType = FDataType = FSubType = FLength = FSize = FScale = FCollation = 0;
  if (changed) SetModified(true);
}

int32_t TCVNRoutineParam::GetConfigCharacterSet() const { return MemberCatalogCharacterSet(*this); }

// Copies the fields directly instead of through the setters: the source already holds a consistent
// set, and the setters would apply the type rules again step by step. An object of another class
// contributes only its base part.
void TCVNRoutineParam::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNCatalogObject::Assign(fromObject, copyReferences);
  const auto* from = dynamic_cast<const TCVNRoutineParam*>(&fromObject);
  if (!from) return;
  FParamType = from->FParamType;
  FDataType = from->FDataType;
  FSubType = from->FSubType;
  FLength = from->FLength;
  FSize = from->FSize;
  FScale = from->FScale;
  FCollation = from->FCollation;
}

// Size is compared although it is derived, so two parameters are equal only when the mode and all
// six type attributes match. An object that is not a routine parameter is never equal.
bool TCVNRoutineParam::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  if (!TCVNCatalogObject::Compare(objectToCompare, compareID)) return false;
  const auto* other = dynamic_cast<const TCVNRoutineParam*>(&objectToCompare);
  return other && other->FParamType == FParamType && other->FDataType == FDataType &&
         other->FSubType == FSubType && other->FLength == FLength && other->FSize == FSize &&
         other->FScale == FScale && other->FCollation == FCollation;
}

void TCVNRoutineParam::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNCatalogObject::Save(stream, crcOnly);
  // The order of these seven integers is the stored format. Load reads them back in the same
  // order, so a field added or moved here must change there too, with a version check for older
  // records.
  for (int32_t field : {FParamType, FDataType, FSubType, FLength, FSize, FScale, FCollation})
    stream.WriteInteger(field);
}

void TCVNRoutineParam::Load(TCVNMemoryStream& stream) {
  TCVNCatalogObject::Load(stream);
  for (int32_t* field : {&FParamType, &FDataType, &FSubType, &FLength, &FSize, &FScale, &FCollation})
    *field = stream.ReadInteger();
}

TCVNString TCVNRoutineParam::GetCreateSQL(bool, bool, bool) const {
  TCVNString text;
  switch (FParamType) {
    case CVN_PARAM_TYPE_IN:
      text = u"IN";
      break;
    case CVN_PARAM_TYPE_OUT:
      text = u"OUT";
      break;
    case CVN_PARAM_TYPE_INOUT:
      text = u"INOUT";
      break;
    case CVN_PARAM_TYPE_RETURNS:
      text = u"RETURNS";
      break;
    default:
      break;
  }
  // A result is written without its name: "Result" is only the name BuildResultParam gives it, not
  // part of the RETURNS clause. An INOUT parameter a of type INTEGER gives INOUT "a" INTEGER,
  // while a result of that type gives RETURNS INTEGER.
  if (FParamType != CVN_PARAM_TYPE_RETURNS) text += u" " + QuoteSQLName(NameField());
  text += u" " + DataTypeToSQL(FDataType, FSubType, FLength, FScale);
  if (IsCharacterType(FDataType, FSubType)) {
    TCVNCatalogHost* host = CatalogHost(*this);
    text += u" COLLATE " + QuoteSQLName(host ? host->GetInformationCollationName(FCollation) : TCVNString());
  }
  if (!Description().empty()) text += u" DESCRIPTION " + QuoteSQLText(Description());
  return text;
}

// Creates the list's items as TCVNRoutineParam, the type that GetParam and BuildParams cast to
// without a check.
std::unique_ptr<TCVNConfigObject> TCVNRoutineParams::CreateObject() {
  return std::make_unique<TCVNRoutineParam>(Config(), Catalog());
}

// The cast is unchecked, so this list must hold nothing but functions; GetProcedure relies on the
// same rule for procedures.
TCVNFunction& TCVNSelectedFunctions::GetFunction(int32_t index) const {
  return static_cast<TCVNFunction&>(*Objects(index));
}

TCVNProcedure& TCVNSelectedProcedures::GetProcedure(int32_t index) const {
  return static_cast<TCVNProcedure&>(*Objects(index));
}

// ---- TCVNRoutine -------------------------------------------------------------------------------

TCVNRoutine::TCVNRoutine(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog, TCVNUser* ownerUser,
                         std::unique_ptr<TCVNPrivileges> privileges)
    : TCVNPrivilegedSchemaObject(ownerConfig, ownerCatalog, ownerUser, std::move(privileges)),
      FModuleLink(*this, CVN_MODULE_TYPE_ROUTINES),
      FParams(std::make_unique<TCVNRoutineParams>(ownerConfig, ownerCatalog)),
      FResultParam(std::make_unique<TCVNRoutineParam>(ownerConfig, ownerCatalog)),
      FRoutineVersion(ownerCatalog ? ownerCatalog->Version() : CVN_FORMAT_VERSION),
      FReferencedFunctions(std::make_unique<TCVNSelectedFunctions>(ownerConfig)),
      FReferencedProcedures(std::make_unique<TCVNSelectedProcedures>(ownerConfig)) {
  // FDefinition is still null here. The constructor of the kind supplies it through
  // InitDefinition, and methods such as BodyText, Compile and Save use it without testing for
  // null.
  FParams->SetParent(this);
  FResultParam->SetParent(this);
  // The lists stand for this routine when they register it as a dependent.
  FReferencedFunctions->SetParent(this);
  FReferencedProcedures->SetParent(this);
}

// Takes ownership and connects the definition to the routine's catalog. To be called from the
// constructor of each kind, before anything reads the routine's text.
void TCVNRoutine::InitDefinition(std::unique_ptr<TCVNUserRoutine> definition) {
  FDefinition = std::move(definition);
  FDefinition->SetCatalog(Catalog());
}

void TCVNRoutine::SetImplementationType(int32_t value) {
  if (value == FImplementationType) return;
  FImplementationType = value;
  SetModified(true);
}

void TCVNRoutine::SetSecurityType(int32_t value) {
  if (value == FSecurityType) return;
  FSecurityType = value;
  SetModified(true);
}

// An INOUT parameter counts here and in NumOutputParams, so the two counts can add up to more than
// the list holds: IN, INOUT, OUT gives 2 inputs and 2 outputs from 3 parameters. A function's
// result is kept outside the list and is in neither count.
int32_t TCVNRoutine::NumInputParams() const {
  int32_t count = 0;
  for (int32_t i = 0; i < FParams->Count(); ++i) {
    const int32_t type = FParams->GetParam(i).ParamType();
    if (type == CVN_PARAM_TYPE_IN || type == CVN_PARAM_TYPE_INOUT) ++count;
  }
  return count;
}

int32_t TCVNRoutine::NumOutputParams() const {
  int32_t count = 0;
  for (int32_t i = 0; i < FParams->Count(); ++i) {
    const int32_t type = FParams->GetParam(i).ParamType();
    if (type == CVN_PARAM_TYPE_OUT || type == CVN_PARAM_TYPE_INOUT) ++count;
  }
  return count;
}

// Accepts any value, but Load refuses slots outside its range, and the initial 0 is outside it. A
// routine therefore needs a valid slot before it is saved.
void TCVNRoutine::SetLockSlot(int32_t value) {
  if (value == FLockSlot) return;
  FLockSlot = value;
  SetModified(true);
}

TCVNLockSpace TCVNRoutine::GetLockSpace(TCVNLockType lockType) const {
  return RoutineLockSpace(FLockSlot, lockType);
}

// ---- External routines -----------------------------------------------------------------------

void TCVNRoutine::OpenModule() {
  // An SQL routine has no module to open, so callers may call this for either kind of routine.
  if (FImplementationType == CVN_ROUTINE_IMPLEMENTATION_EXTERNAL) FModuleLink.OpenModule();
}

void TCVNRoutine::CallExternalRoutine(TCVNParamValues& paramValues) {
  // A handle of 0 means that no session is open. This is a mistake of the caller, hence a
  // logic_error and not an engine exception.
  if (FModuleLink.ModuleHandle() == 0) throw std::logic_error("CallExternalRoutine: the module is not open");
  FModuleLink.Module().Library().CallRoutine(FModuleLink.ModuleHandle(), NameField(), paramValues);
}

// ---- From the compiled statement ---------------------------------------------------------------

void TCVNRoutine::BuildParams(const TCVNExprToken& routineToken) {
  // The list is rebuilt from nothing, so a statement without a parameter clause leaves the routine
  // with no parameters.
  FParams->Clear();
  const TCVNExprToken* clause = routineToken.Argument(CVN_ROUTINE_PARAMS);
  if (!clause) return;
  for (int32_t i = 0; i < clause->NumArguments(); ++i) {
    const TCVNExprToken* token = clause->Argument(i);
    if (!token) continue;
    // The new parameter stays owned by created until Add takes it over, so it is freed if a step
    // in between throws. The reference param points into the same object.
    std::unique_ptr<TCVNConfigObject> created = FParams->GetNewObject();
    auto& param = static_cast<TCVNRoutineParam&>(*created);
    switch (token->TokenOperator()) {
      case toINPUTOUTPUT:
        param.SetParamType(CVN_PARAM_TYPE_INOUT);
        break;
      case toOUTPUT:
        param.SetParamType(CVN_PARAM_TYPE_OUT);
        break;
      // A parameter with any other operator, which includes one written without a mode, is an
      // input parameter.
      default:
        param.SetParamType(CVN_PARAM_TYPE_IN);
        break;
    }
    param.SetName(token->Name());
    TakeType(param, TypeTokenOf(*token));
    // The description slot is optional, so the argument count is checked before the slot is read.
    if (token->NumArguments() > CVN_PARAM_DESCRIPTION)
      param.SetDescription(ConstantText(token->Argument(CVN_PARAM_DESCRIPTION)));
    FParams->Add(std::move(created));
  }
}

// The result object exists for procedures too. Its mode tells the two cases apart: RETURNS when
// the statement has a result, NONE after Clear, and BuildRoutineText writes the clause only when
// the mode is not NONE.
void TCVNRoutine::BuildResultParam(const TCVNExprToken& routineToken) {
  const TCVNExprToken* clause = routineToken.Argument(CVN_ROUTINE_RESULT);
  const TCVNExprToken* result = clause ? clause->Argument(CVN_RESULT_PARAM) : nullptr;
  if (!result) {
    FResultParam->Clear();
    return;
  }
  FResultParam->SetParamType(CVN_PARAM_TYPE_RETURNS);
  FResultParam->SetName(u"Result");
  TakeType(*FResultParam, TypeTokenOf(*result));
}

void TCVNRoutine::BuildModule(const TCVNExprToken& routineToken) {
  const TCVNExprToken* module = routineToken.Argument(CVN_ROUTINE_MODULE);
  if (!module) {
    SetImplementationType(CVN_ROUTINE_IMPLEMENTATION_SQL);
    return;
  }
  TCVNModuleRoot* root = ModuleRoot(*this);
  if (!root) throw ECVNException(TCVNErrorTemplate::NotExists, {u"module", module->Name()});
  // The lookup result is dereferenced at once, so this relies on FindByName raising the error for
  // a missing module when its second argument is true.
  auto& found = static_cast<TCVNModule&>(*root->Modules().FindByName(module->Name(), true));
  // Checked before the link and the implementation type are changed, so a module of the wrong type
  // leaves both as they were.
  found.Library().CheckModuleType(CVN_MODULE_TYPE_ROUTINES);
  FModuleLink.SetModule(found);
  SetImplementationType(CVN_ROUTINE_IMPLEMENTATION_EXTERNAL);
}

// ---- Statement text ----------------------------------------------------------------------------

TCVNString TCVNRoutine::BodyText() const {
  // The stored expression holds the header as well as the body. Returning only the part from BEGIN
  // keeps the header from appearing twice in BuildRoutineText, and keeps Compare from seeing
  // differences in how the header was typed.
  const TCVNString text = TrimSQLText(FDefinition->Expression());
  int32_t position = 1;
  for (;;) {
    const TCVNString word = NextSQLWord(text, position);
    if (word.empty()) return text;
    if (SameTextIgnoreCase(word, u"BEGIN")) {
      // Position is 1-based and stands just after the word that was read. With BEGIN in characters
      // 21 to 25 it is 26, so the start is 26 - 1 - 5 = 20, the 0-based index of the B.
      const size_t start = static_cast<size_t>(position - 1) - word.size();
      return text.substr(start);
    }
  }
}

// Leaves out the leading verb so that CREATE and ALTER can share the text. Name, parameters and
// result come from the current fields, not from the stored header, so a change to them shows up
// without touching the definition.
TCVNString TCVNRoutine::BuildRoutineText(bool includeDetails) const {
  TCVNString text = TCVNString(RoutineKeyword()) + u" " + QuoteSQLName(NameField()) + u" (" +
                    FParams->GetCreateSQL(false, false, false) + u")\r\n";
  if (FResultParam->ParamType() != CVN_PARAM_TYPE_NONE)
    text += FResultParam->GetCreateSQL(false, false, false) + u"\r\n";
  // The EXTERNAL NAME clause names only the module; the routine inside it is found by this
  // routine's own name in CallExternalRoutine.
  if (FImplementationType == CVN_ROUTINE_IMPLEMENTATION_EXTERNAL)
    text += u"EXTERNAL NAME " + QuoteSQLName(ModuleName());
  else
    text += BodyText();
  if (includeDetails) {
    if (!Description().empty()) text += u"\r\nDESCRIPTION " + QuoteSQLText(Description());
    text += u"\r\nVERSION " + UserVersionToSQL(UserVersion());
    if (!Attributes().empty()) text += u"\r\nATTRIBUTES " + QuoteSQLText(Attributes());
  }
  return text;
}

TCVNString TCVNRoutine::GetCreateSQL(bool, bool, bool) const { return u"CREATE " + BuildRoutineText(true); }

// Prepares the text that GetAlterSQL returns. For an alteration this object is the present state
// and targetObject the wanted one, so the text is built from the target.
void TCVNRoutine::PrepareDifference(TCVNDifferenceType differenceType, TCVNConfigObject* targetObject,
                                    char16_t) {
  switch (differenceType) {
    case dtCreate:
      FAlterSQL = GetCreateSQL(false, false, false);
      break;
    case dtAlter: {
      const auto* target = dynamic_cast<const TCVNRoutine*>(targetObject);
      FAlterSQL.clear();
      // An empty text means there is nothing to alter: the target is equal apart from IDs, or is
      // no routine at all. It was cleared above so that a text from an earlier call does not
      // survive.
      if (!target || Compare(*target, false)) break;
      // Built without details, because an ALTER lists only those that differ. Unlike in
      // BuildRoutineText, an empty description or attribute text is still written here when it
      // differs, since that is how the old value gets removed.
      FAlterSQL = u"ALTER " + target->BuildRoutineText(false);
      if (target->Description() != Description())
        FAlterSQL += u"\r\nDESCRIPTION " + QuoteSQLText(target->Description());
      if (target->UserVersion() != UserVersion())
        FAlterSQL += u"\r\nVERSION " + UserVersionToSQL(target->UserVersion());
      if (target->Attributes() != Attributes())
        FAlterSQL += u"\r\nATTRIBUTES " + QuoteSQLText(target->Attributes());
      break;
    }
    case dtDrop:
      FAlterSQL = GetDropSQL(false, false);
      break;
  }
}

TCVNString TCVNProcedure::GetDropSQL(bool, bool) const {
  return u"DROP PROCEDURE " + QuoteSQLName(NameField());
}

TCVNString TCVNFunction::GetDropSQL(bool, bool) const {
  return u"DROP FUNCTION " + QuoteSQLName(NameField());
}

// ---- Configuration object ------------------------------------------------------------------------

void TCVNRoutine::SetModified(bool value) {
  TCVNPrivilegedSchemaObject::SetModified(value);
  // The body counts as written under the catalog's current version from now on. Code that must
  // keep an older version, such as Assign, has to set FRoutineVersion after any step that may mark
  // the routine modified.
  if (value && Catalog()) FRoutineVersion = Catalog()->Version();
}

// The flag is passed on to the parameters and the result, which the routine owns. The reference
// lists are left out, as their routines belong to the schema. The two temporary setters below
// follow the same pattern.
void TCVNRoutine::SetSystemObject(bool value) {
  TCVNPrivilegedSchemaObject::SetSystemObject(value);
  FParams->SetSystemObject(value);
  FResultParam->SetSystemObject(value);
}

void TCVNRoutine::SetTemporary(bool value) {
  TCVNPrivilegedSchemaObject::SetTemporary(value);
  FParams->SetTemporary(value);
  FResultParam->SetTemporary(value);
}

void TCVNRoutine::SetTemporaryForSession(bool value) {
  TCVNPrivilegedSchemaObject::SetTemporaryForSession(value);
  FParams->SetTemporaryForSession(value);
  FResultParam->SetTemporaryForSession(value);
}

void TCVNRoutine::ClearReferences() {
  TCVNPrivilegedSchemaObject::ClearReferences();
  // An open session keeps the module it was opened on until it is closed.
  if (FModuleLink.ModuleHandle() == 0) FModuleLink.Forget();
}

void TCVNRoutine::BuildDependencies() {
  // The search runs from the other side: the routine hands itself to the schema, whose objects
  // check whether they refer to it. For routines that check is AddReferenceDependency below.
  // Without a catalog or default schema nothing is recorded.
  if (Catalog() && Catalog()->DefaultSchema()) Catalog()->DefaultSchema()->AddReferenceDependency(*this);
}

void TCVNRoutine::RenameInDependents(std::u16string_view newName) {
  if (Catalog() && Catalog()->DefaultSchema())
    Catalog()->DefaultSchema()->ChangeReferencedName(*this, newName);
}

void TCVNRoutine::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  TCVNPrivilegedSchemaObject::AddReferenceDependency(referencedObject);
  if (dynamic_cast<TCVNRoutine*>(&referencedObject)) {
    // The reference lists describe the calls of the compiled body, so the body must be compiled
    // before they are consulted.
    Compile();
    FReferencedFunctions->AddReferenceDependency(referencedObject);
    // Both lists are asked, whatever the kind of the referenced routine. Objects that are not
    // routines go to the module link instead.
    FReferencedProcedures->AddReferenceDependency(referencedObject);
    return;
  }
  FModuleLink.AddReferenceDependency(referencedObject);
}

// Must run while the referenced object still has its old name, because NameField() is used below
// as the name to search for in the body.
void TCVNRoutine::ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) {
  TCVNPrivilegedSchemaObject::ChangeReferencedName(referencedObject, newName);
  const bool function = dynamic_cast<TCVNFunction*>(&referencedObject) != nullptr;
  const bool procedure = dynamic_cast<TCVNProcedure*>(&referencedObject) != nullptr;
  if (function || procedure) {
    Compile();
    // The casts give both branches the common base type, which the conditional operator needs to
    // yield one reference.
    TCVNSelectedConfigObjects& list = function
                                          ? static_cast<TCVNSelectedConfigObjects&>(*FReferencedFunctions)
                                          : static_cast<TCVNSelectedConfigObjects&>(*FReferencedProcedures);
    // Calls are matched by ID, not by name. The routine itself is accepted separately, so that
    // recursive calls are renamed even when it is not in its own list.
    const bool listed = &referencedObject == this || list.FindByID(referencedObject.ID(), false) != nullptr;
    if (!listed) return;
    // The symbol kind limits the rename to function or to procedure references, so a routine of
    // the other kind with the same name is not touched.
    FDefinition->RenameSymbols(function ? ttFUNCREF : ttPROCREF, referencedObject.NameField(),
                               TCVNString(newName));
    // The body text has changed, so the routine has to be stored again; this also moves its
    // routine version to the catalog's.
    SetModified(true);
    return;
  }
  FModuleLink.ChangeReferencedName(referencedObject, newName);
}

// Only the reference lists need the new ID, since the body refers to routines by name.
// ChangeReferencedName looks routines up by ID, so a stale entry would make it skip a later
// rename.
void TCVNRoutine::ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) {
  TCVNPrivilegedSchemaObject::ChangeReferencedID(referencedObject, newID);
  if (!dynamic_cast<TCVNRoutine*>(&referencedObject)) return;
  FReferencedFunctions->ChangeReferencedID(referencedObject, newID);
  FReferencedProcedures->ChangeReferencedID(referencedObject, newID);
}

void TCVNRoutine::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNPrivilegedSchemaObject::Assign(fromObject, copyReferences);
  const auto* from = dynamic_cast<const TCVNRoutine*>(&fromObject);
  if (!from) return;
  FImplementationType = from->FImplementationType;
  FSecurityType = from->FSecurityType;
  // Only the text is copied, not the compiled form or the reference lists, which belong to the
  // source's catalog.
  FDefinition->SetExpression(from->FDefinition->Expression());
  // The name is copied and not the module itself, so that this routine resolves it in its own
  // configuration. FLockSlot is not copied either: it is a place in the lock space of one
  // database.
  FModuleLink.SetModuleName(from->ModuleName());
  FParams->Assign(*from->FParams, copyReferences);
  FResultParam->Assign(*from->FResultParam, copyReferences);
  // Copied last, because a step above that marks the routine modified would replace it with the
  // catalog's version.
  FRoutineVersion = from->FRoutineVersion;
}

// Lock slot and routine version are not compared here, so two routines that differ only in these
// can be equal. The reference lists are left out as well, as they follow from the body.
bool TCVNRoutine::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  if (!TCVNPrivilegedSchemaObject::Compare(objectToCompare, compareID)) return false;
  const auto* other = dynamic_cast<const TCVNRoutine*>(&objectToCompare);
  if (!other || other->FImplementationType != FImplementationType || other->FSecurityType != FSecurityType)
    return false;
  if (!FParams->Compare(*other->FParams, compareID) ||
      !FResultParam->Compare(*other->FResultParam, compareID))
    return false;
  // For an external routine the module takes the place of the body, so the SQL text is not looked
  // at. The implementation types are already known to be equal.
  if (FImplementationType == CVN_ROUTINE_IMPLEMENTATION_EXTERNAL)
    return SameTextIgnoreCase(ModuleName(), other->ModuleName());
  return BodyText() == other->BodyText();
}

// The order is the stored format and must match Load step by step. The routine version is written
// unconditionally, although Load reads it only from format 2.04 on.
void TCVNRoutine::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNPrivilegedSchemaObject::Save(stream, crcOnly);
  stream.WriteInteger(FImplementationType);
  stream.WriteInteger(FSecurityType);
  FDefinition->Save(stream);
  stream.WriteString(ModuleName());
  FParams->Save(stream, crcOnly);
  FResultParam->Save(stream, crcOnly);
  stream.WriteCurrency(FRoutineVersion);
  stream.WriteInteger(FLockSlot);
}

void TCVNRoutine::Load(TCVNMemoryStream& stream) {
  TCVNPrivilegedSchemaObject::Load(stream);
  FImplementationType = stream.ReadInteger();
  FSecurityType = stream.ReadInteger();
  FDefinition->Load(stream);
  FModuleLink.SetModuleName(stream.ReadString());
  FParams->Load(stream);
  FResultParam->Load(stream);
  // Older records have no version field. Reading one would consume the bytes of the lock slot and
  // shift everything after it, so the version is taken from the configuration instead.
  if (GetConfigVersion() >= CVN_VERSION_2_04)
    FRoutineVersion = stream.ReadCurrency();
  else
    FRoutineVersion = GetConfigVersion();
  const int32_t lockSlot = stream.ReadInteger();
  // Checked in a local variable before it is stored, so a damaged record does not change
  // FLockSlot. Both ends of the range are valid: 1 and CVN_MAX_LOCK_SLOT pass, 0 is refused.
  if (lockSlot < 1 || lockSlot > CVN_MAX_LOCK_SLOT)
    throw ECVNException(TCVNErrorTemplate::Corrupt,
                        {GetTypeName(), NameField(),
                         FormatStr(u"the lock slot %s is outside 1 to %s",
                                   {IntToStr16(lockSlot), IntToStr16(CVN_MAX_LOCK_SLOT)})});
  FLockSlot = lockSlot;
}

void TCVNRoutine::Compile() {
  if (!FDefinition->Compiled()) FDefinition->Compile();
}

void TCVNRoutine::Decompile() { FDefinition->Decompile(); }

// Visits only what the routine owns. The reference lists point to routines of the schema and are
// therefore not offered to the visitor.
void TCVNRoutine::ForEachOwnedObject(const TCVNObjectVisitor& visit) {
  visit(*FParams);
  visit(*FResultParam);
}

void TCVNRoutine::GrantAllPrivileges(TCVNUser* effectiveUser, TCVNAuthorization* grantTo) {
  GrantPrivilege(effectiveUser, grantTo, prExecute);
}

void TCVNRoutine::GrantRestrictedPrivileges(TCVNUser* effectiveUser, TCVNAuthorization* grantTo) {
  GrantPrivilege(effectiveUser, grantTo, prExecute);
}

int32_t TCVNRoutine::GetMemorySize() {
  // The texts hold 16-bit characters, hence the factor 2: a module name of 10 and an expression of
  // 100 characters, with no ALTER text, add 220 bytes.
  return TCVNPrivilegedSchemaObject::GetMemorySize() +
         2 * static_cast<int32_t>(ModuleName().size() + FAlterSQL.size() + FDefinition->Expression().size()) +
         FParams->GetMemorySize() + FResultParam->GetMemorySize() + FReferencedFunctions->GetMemorySize() +
         FReferencedProcedures->GetMemorySize();
}

int32_t TCVNRoutine::GetMemoryCount() {
  return TCVNPrivilegedSchemaObject::GetMemoryCount() + FParams->GetMemoryCount() + 1;
}

// ---- Kinds ---------------------------------------------------------------------------------------

TCVNProcedure::TCVNProcedure(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog, TCVNUser* ownerUser)
    : TCVNRoutine(ownerConfig, ownerCatalog, ownerUser,
                  std::make_unique<TCVNProcedurePrivileges>(ownerConfig)) {
  // Done in the body, not the initializer list, because the definition is given a pointer to this
  // routine and InitDefinition needs the base part to be constructed.
  InitDefinition(std::make_unique<TCVNProcedureRoutine>(this));
}

TCVNFunction::TCVNFunction(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog, TCVNUser* ownerUser)
    : TCVNRoutine(ownerConfig, ownerCatalog, ownerUser,
                  std::make_unique<TCVNFunctionPrivileges>(ownerConfig)) {
  InitDefinition(std::make_unique<TCVNFunctionRoutine>(this));
}

}  // namespace cvn
