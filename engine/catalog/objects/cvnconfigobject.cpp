/*
 * Implements what the configuration objects have in common: identity, names, error texts, the
 * stored record, checksums and the record of which objects refer to them. Setters report changes
 * to the configuration through SetModified. The list of dependents is built when first asked for,
 * through the virtual BuildDependencies, and then reused until ClearReferences or DropDependencies
 * marks it stale. One flag for each object, held by a scoped guard, keeps circular references from
 * recursing without end. The end of the unit holds helpers for statement texts and for sizes that
 * depend on the character set.
 */
#include "engine/catalog/objects/cvnconfigobject.h"

#include <algorithm>
#include <atomic>
#include <typeinfo>

#include "engine/catalog/objects/cvnconfigobjects.h"
#include "engine/catalog/objects/cvnselection.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnnumeric.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

// Sets the object's dependency guard for the time of one operation; Entered()
// is false when another operation of the same object already holds it (then
// the operation returns at once). The guard is cleared on every way out.
class TCVNConfigObject::TDependencyGuard {
 public:
  // Reads the flag before setting it, so a nested guard on the same object finds it already true
  // and records that it did not enter.
  explicit TDependencyGuard(TCVNConfigObject& object) noexcept
      : FObject(object), FEntered(!object.FProcessingDependencies) {
    if (FEntered) FObject.FProcessingDependencies = true;
  }
  // Only the guard that set the flag clears it. If a nested one did, the outer operation would go
  // on unprotected.
  ~TDependencyGuard() {
    if (FEntered) FObject.FProcessingDependencies = false;
  }
  // A copy would clear the flag in its destructor while the first guard still relies on it.
  TDependencyGuard(const TDependencyGuard&) = delete;
  TDependencyGuard& operator=(const TDependencyGuard&) = delete;
  bool Entered() const noexcept { return FEntered; }

 private:
  TCVNConfigObject& FObject;
  bool FEntered;
};

TCVNConfigObject::TCVNConfigObject(TCVNConfigRoot* ownerConfig) : FConfig(ownerConfig) {}

TCVNConfigObject::~TCVNConfigObject() = default;

void TCVNConfigObject::SetID(int32_t value) {
  if (value == FID) return;
  FID = value;
  SetModified(true);
}

void TCVNConfigObject::SetName(std::u16string_view value) {
  // Trailing blanks go before the comparison, so "Orders  " over "Orders" is no change, while
  // "ORDERS" is one. The name is not checked here; ValidateName does that.
  TCVNString trimmed = TrimRightChar(value, u' ');
  if (trimmed == FName) return;
  FName = std::move(trimmed);
  SetModified(true);
}

void TCVNConfigObject::SetDescription(std::u16string_view value) {
  if (value == FDescription) return;
  FDescription = value;
  SetModified(true);
}

// None of these five setters reports a modification. The last three flags decide whether
// SetModified passes anything on, so they have to be set before the changes they are meant to keep
// quiet.
void TCVNConfigObject::SetHidden(bool value) { FHidden = value; }
void TCVNConfigObject::SetReadOnly(bool value) { FReadOnly = value; }
void TCVNConfigObject::SetSystemObject(bool value) { FSystemObject = value; }
void TCVNConfigObject::SetTemporary(bool value) { FTemporary = value; }
void TCVNConfigObject::SetTemporaryForSession(bool value) { FTemporaryForSession = value; }

// ---- Configuration ---------------------------------------------------------------------

int32_t TCVNConfigObject::GetConfigCharacterSet() const { return FConfig ? FConfig->CharacterSet() : -1; }

// An object without a configuration answers 0 here, -1 for the character set and false for the
// modified state.
int64_t TCVNConfigObject::GetConfigVersion() const { return FConfig ? FConfig->Version() : 0; }

bool TCVNConfigObject::GetModified() const { return FConfig ? FConfig->GetModified() : false; }

void TCVNConfigObject::SetModified(bool value) {
  // An object without a parent is not yet part of the tree, so filling in its fields must not mark
  // the configuration. System and temporary objects do not count as changes either.
  if (FConfig && FParent && !FSystemObject && !FTemporary && !FTemporaryForSession)
    FConfig->SetModified(value);
}

// ---- Names -------------------------------------------------------------------------------

bool TCVNConfigObject::HasName(std::u16string_view name) const { return SameTextIgnoreCase(GetName(), name); }

// A list is not a parent in its own right: the question moves up to whatever holds the list. A
// text filter therefore never names its list as parent, and the result is empty when the chain
// ends there.
TCVNString TCVNConfigObject::GetParentName() const {
  if (!FParent) return {};
  if (dynamic_cast<const TCVNConfigObjects*>(FParent)) return FParent->GetParentName();
  return FParent->GetName();
}

// Skips lists exactly as GetParentName does, so that type and name describe the same ancestor in
// error texts.
TCVNString TCVNConfigObject::GetParentTypeName() const {
  if (!FParent) return {};
  if (dynamic_cast<const TCVNConfigObjects*>(FParent)) return FParent->GetParentTypeName();
  return FParent->GetTypeName();
}

bool TCVNConfigObject::IsValidObjectName(std::u16string_view name) const { return IsValidIdentifier(name); }

// An empty name fails only where a name is required. Without name validation any other name
// passes. Temporary objects may exceed the length limit but still need a valid identifier; for the
// rest a name of exactly the maximum length is accepted.
void TCVNConfigObject::ValidateName(std::u16string_view name) const {
  if (GetNameRequired() && name.empty()) InvalidIdentifierError(name);
  if (!name.empty() && GetNameValidation()) {
    if (!IsValidObjectName(name) ||
        (!FTemporary && name.size() > static_cast<size_t>(CVN_MAX_OBJECT_NAME_LENGTH)))
      InvalidIdentifierError(name);
  }
}

// ---- Errors ----------------------------------------------------------------------------

void TCVNConfigObject::RaiseMetadataError(std::u16string_view reason, int32_t line, int32_t column) const {
  const TCVNString typeName = GetTypeName();
  throw ECVNException(CVN_ERROR_METADATA,
                      FormatObjectError(TCVNErrorTemplate::Metadata, TCVNErrorTemplate::MetadataInParent,
                                        {typeName, FName}, GetParentTypeName(), GetParentName(), {reason}),
                      line, column);
}

// Reports the name passed in, not FName, because the rejected name usually has not been stored in
// the object.
void TCVNConfigObject::InvalidIdentifierError(std::u16string_view name) const {
  const TCVNString typeName = GetTypeName();
  throw ECVNException(
      CVN_ERROR_INVALID_IDENTIFIER,
      FormatObjectError(TCVNErrorTemplate::InvalidIdentifier, TCVNErrorTemplate::InvalidIdentifierInParent,
                        {typeName, name}, GetParentTypeName(), GetParentName()));
}

void TCVNConfigObject::SystemObjectError() const {
  const TCVNString typeName = GetTypeName();
  throw ECVNException(
      CVN_ERROR_SYSTEM_OBJECT,
      FormatObjectError(TCVNErrorTemplate::SystemObject, TCVNErrorTemplate::SystemObjectInParent,
                        {typeName, FName}, GetParentTypeName(), GetParentName()));
}

void TCVNConfigObject::DependencyError(const TCVNConfigObject& dependentObject,
                                       std::u16string_view operationName) const {
  const TCVNString parentType = GetParentTypeName();
  const TCVNString parentName = GetParentName();
  const TCVNString dependentParentType = dependentObject.GetParentTypeName();
  const TCVNString dependentParentName = dependentObject.GetParentName();
  const bool ownParent = HasNamedParent(parentType, parentName);
  const bool dependentParent = HasNamedParent(dependentParentType, dependentParentName);

  // The order of the arguments is the order of the placeholders in the chosen text. There are five
  // without named parents, seven with one and nine with both.
  std::vector<TCVNString> args{GetTypeName(), FName};
  if (ownParent) {
    args.push_back(parentType);
    args.push_back(parentName);
  }
  args.emplace_back(operationName);
  args.push_back(dependentObject.GetTypeName());
  args.push_back(dependentObject.GetName());
  if (dependentParent) {
    args.push_back(dependentParentType);
    args.push_back(dependentParentName);
  }
  // Chosen from the same two flags that decided the arguments, so text and argument count agree.
  // If only the dependent object has a named parent, seven arguments go with
  // ReferencedByObjectInParent.
  TCVNErrorTemplate form = TCVNErrorTemplate::Referenced;
  if (ownParent && dependentParent)
    form = TCVNErrorTemplate::ReferencedInParentByObjectInParent;
  else if (ownParent)
    form = TCVNErrorTemplate::ReferencedInParent;
  else if (dependentParent)
    form = TCVNErrorTemplate::ReferencedByObjectInParent;
  throw ECVNException(CVN_ERROR_REFERENCED, FormatStr(ErrorTemplateText(form), args));
}

void TCVNConfigObject::CheckSystemObject() const {
  if (FSystemObject) SystemObjectError();
}

void TCVNConfigObject::CheckVersion(int64_t version) const {
  // An object saved at exactly the current format version passes.
  if (version > CVN_FORMAT_VERSION)
    RaiseMetadataError(u"The object has been updated by a newer version of the engine");
}

// ---- Identity ----------------------------------------------------------------------------

void TCVNConfigObject::AssignID() {
  // An ID of 0 means none has been assigned. An existing ID is kept, and without a configuration
  // it remains 0.
  if (FConfig && FID == 0) SetID(FConfig->GetNextID());
}

void TCVNConfigObject::ResetID() {
  // The zero makes AssignID draw a fresh number. With ID 7 and 12 as the next one, FID goes 7, 0,
  // 12, back to 7 while the dependents are told about 12, and ends as 12.
  const int32_t oldID = FID;
  FID = 0;
  AssignID();
  const int32_t newID = FID;
  FID = oldID;
  // The dependents still see the old ID while they change their references; the
  // new ID is set whatever happens there.
  const TCVNFinally setNewID([this, newID] { FID = newID; });
  ChangeDependentIDs(newID);
}

// Relies on the ID being the first value of a stored record. Putting the position back lets Load
// read the same record from its start.
int32_t TCVNConfigObject::PeekID(TCVNMemoryStream& stream) {
  const int64_t position = stream.Position();
  const int32_t id = stream.ReadInteger();
  stream.SetPosition(position);
  return id;
}

// ---- Copy and comparison ---------------------------------------------------------------

void TCVNConfigObject::Assign(const TCVNConfigObject& fromObject, bool /*copyReferences*/) {
  // The ID is copied as well, so a copy that is to live beside its source needs ResetID. Parent,
  // configuration, internal name and the system and temporary flags stay the object's own.
  FPosition = fromObject.FPosition;
  FID = fromObject.FID;
  FName = fromObject.FName;
  FDescription = fromObject.FDescription;
  FHidden = fromObject.FHidden;
  FReadOnly = fromObject.FReadOnly;
  SetModified(true);
  // Virtual, so a derived class's override already runs here, before that class has copied its own
  // fields.
  ClearReferences();
}

bool TCVNConfigObject::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  // Names match in any letter case but descriptions only exactly. Leaving out the ID lets objects
  // be compared that were numbered separately.
  return (!compareID || FID == objectToCompare.FID) && SameTextIgnoreCase(FName, objectToCompare.FName) &&
         FDescription == objectToCompare.FDescription;
}

bool TCVNConfigObject::Same(const TCVNConfigObject& objectToCompare) const {
  // Demands the very same class; an object of a derived class is not the same even under an equal
  // name.
  return typeid(*this) == typeid(objectToCompare) && SameTextIgnoreCase(GetName(), objectToCompare.GetName());
}

// ---- Persistence -----------------------------------------------------------------------

void TCVNConfigObject::Save(TCVNMemoryStream& stream, bool crcOnly) {
  // A checksum leaves out the ID, the description and the read-only flag, so changing only these
  // keeps GetCRC32 the same. The name and the hidden flag do count.
  if (!crcOnly) stream.WriteInteger(FID);
  if (GetNameRequired()) {
    stream.WriteString(FName);
    if (!crcOnly) stream.WriteString(FDescription);
  }
  stream.WriteBoolean(FHidden);
  if (!crcOnly) stream.WriteBoolean(FReadOnly);
}

// Reads in the order Save writes with crcOnly false; the shorter checksum form cannot be loaded.
// Fields are set directly, so nothing is reported as modified.
void TCVNConfigObject::Load(TCVNMemoryStream& stream) {
  FID = stream.ReadInteger();
  if (GetNameRequired()) {
    FName = stream.ReadString();
    FDescription = stream.ReadString();
    // The internal name is not stored; it starts again as the loaded name.
    FInternalName = FName;
  }
  FHidden = stream.ReadBoolean();
  FReadOnly = stream.ReadBoolean();
  // Reaches the derived override before the derived Load reads its own fields, so whatever that
  // sets afterwards is not wiped.
  ClearReferences();
  FLoaded = true;
}

uint32_t TCVNConfigObject::GetCRC32() {
  TCVNMemoryStream stream(GetConfigCharacterSet());
  stream.SetBlockSize(16384);
  // Save is virtual, so the checksum also covers the fields that derived classes write.
  Save(stream, true);
  return stream.CalculateCRC32(0);
}

// ---- Life cycle ---------------------------------------------------------------------------

void TCVNConfigObject::ClearReferences() {
  // The list is emptied but kept, so a reference obtained from GetDependencies stays valid. The
  // cleared flag makes the next query build it again.
  if (FDependencies) FDependencies->Clear();
  FDependenciesSet = false;
}

// ---- Dependencies ------------------------------------------------------------------------

TCVNSelectedConfigObjects& TCVNConfigObject::GetDependencies() {
  // Creates the list on first need but does not bring it up to date. While it is being built,
  // objects can be added here without starting another build.
  if (!FDependencies) {
    FDependencies = std::make_unique<TCVNSelectedConfigObjects>(FConfig);
    FDependencies->SetParent(this);
  }
  return *FDependencies;
}

bool TCVNConfigObject::GetHasDependencies() {
  UpdateDependencies();
  // The list may still be null after the update, when no object reported itself.
  return FDependencies && FDependencies->Count() > 0;
}

bool TCVNConfigObject::GetHasMutualDependencies() {
  UpdateDependencies();
  if (!FDependencies) return false;
  for (int32_t i = 0; i < FDependencies->Count(); ++i) {
    // Everything in the list refers to this object. If the owner of such a dependent in turn has
    // this object among its own dependents, the two refer to each other.
    TCVNConfigObject* owner = FDependencies->GetConfigObject(i)->GetDependencyParentObject();
    if (owner && owner->DependencyExists(*this, false)) return true;
  }
  return false;
}

void TCVNConfigObject::UpdateDependencies() {
  if (FDependenciesSet) return;
  TDependencyGuard guard(*this);
  // A circular reference can lead back here in the middle of a build. The inner call then returns
  // and leaves the list to the outer one.
  if (!guard.Entered()) return;
  // Built afresh: a list left from before a drop or rename would keep objects
  // that no longer refer to this one.
  if (FDependencies) FDependencies->Clear();
  BuildDependencies();
  // An object that refers to this one in several places is reported several times and should count
  // once.
  if (FDependencies && FDependencies->Count() > 0) {
    FDependencies->SortByID();
    FDependencies->RemoveDuplicates();
  }
  // Set last, so a build that throws is started again by the next query instead of passing off a
  // partial list as complete.
  FDependenciesSet = true;
}

void TCVNConfigObject::CheckDependencies(std::u16string_view operationName) {
  // While this object's own drop, rename or build is running, the check stays silent so that it
  // cannot stop that operation.
  if (FProcessingDependencies) return;
  UpdateDependencies();
  // The sorted list makes the choice repeatable: the error names only the first dependent in ID
  // order.
  if (FDependencies && FDependencies->Count() > 0)
    DependencyError(*FDependencies->GetConfigObject(0), operationName);
}

void TCVNConfigObject::AlterDependencies(std::u16string_view newName) {
  // Objects that refer to each other would otherwise pass the rename back and forth without end.
  TDependencyGuard guard(*this);
  if (!guard.Entered()) return;
  RenameInDependents(newName);
}

void TCVNConfigObject::DropDependencies() {
  TDependencyGuard guard(*this);
  if (!guard.Entered()) return;
  DropDependents();
  // Only the flag changes here; the outdated entries go when UpdateDependencies next builds the
  // list.
  FDependenciesSet = false;
}

bool TCVNConfigObject::DependencyExists(TCVNConfigObject& sourceObject, bool orderedOnly) {
  // Must come before the guard below: UpdateDependencies takes the same guard and would return
  // without building anything if it were already held.
  UpdateDependencies();
  TDependencyGuard guard(*this);
  if (!guard.Entered() || !FDependencies) return false;
  for (int32_t i = 0; i < FDependencies->Count(); ++i) {
    TCVNConfigObject* dependent = FDependencies->GetConfigObject(i);
    // For an ordered query, a dependent whose order is no longer 0 is passed over.
    if (orderedOnly && dependent->DependencyOrder() != 0) continue;
    if (dependent->MatchesDependency(sourceObject)) return true;
  }
  return false;
}

// A dependent may be a part of a larger object, so it matches either itself or the object that
// owns it for dependency purposes. A null owner matches nothing.
bool TCVNConfigObject::MatchesDependency(TCVNConfigObject& sourceObject) {
  if (&sourceObject == this) return true;
  TCVNConfigObject* owner = GetDependencyParentObject();
  return owner != this && owner == &sourceObject;
}

void TCVNConfigObject::AddToSelection(TCVNSelectedConfigObjects& selection) {
  if (FHidden) return;
  // Starts the object at 0 again, so an order left from an earlier selection does not make
  // DependencyExists skip it.
  FDependencyOrder = 0;
  selection.AddReference(*this);
}

// ---- Statement text ----------------------------------------------------------------------

TCVNString TCVNConfigObject::GetCreateSQL(bool /*includeDependentObjects*/, bool /*dependentObjectsOnly*/,
                                          bool /*restricted*/) const {
  return {};
}

TCVNString TCVNConfigObject::GetDropSQL(bool /*includeDependentObjects*/,
                                        bool /*dependentObjectsOnly*/) const {
  return {};
}

// ---- Memory accounting -------------------------------------------------------------------

int32_t TCVNConfigObject::GetMemorySize() {
  // Counts the size of the base class only; derived classes add their own fields. Text takes two
  // bytes a unit, so a name and internal name of 8 each, without a description, add 2 * 16 = 32.
  int32_t size = static_cast<int32_t>(sizeof(TCVNConfigObject)) +
                 2 * static_cast<int32_t>(FName.size() + FInternalName.size() + FDescription.size());
  if (FDependencies) size += FDependencies->GetMemorySize();
  return size;
}

// ---- Unit-level helpers ------------------------------------------------------------------

TCVNString TrimSQLText(std::u16string_view text) {
  // Trailing blanks go first, then whole CR LF pairs. "abc", two line ends and a blank give "abc",
  // but blanks in front of a line end stay, as does a lone LF.
  TCVNString result = TrimRightChar(text, u' ');
  while (result.size() >= 2 && result.compare(result.size() - 2, 2, u"\r\n") == 0)
    result.resize(result.size() - 2);
  return result;
}

TCVNString QuoteSQLText(std::u16string_view text) { return QuoteSQLName(TrimSQLText(text), u'\''); }

// Takes the lines by value because it appends to them. Each clause appears only when it has text,
// DESCRIPTION always before ATTRIBUTES.
TCVNString JoinCreateText(std::vector<TCVNString> lines, std::u16string_view description,
                          std::u16string_view attributes) {
  if (!description.empty()) lines.push_back(u"DESCRIPTION " + QuoteSQLText(description));
  if (!attributes.empty()) lines.push_back(u"ATTRIBUTES " + QuoteSQLText(attributes));
  return JoinLines(lines, static_cast<int32_t>(lines.size()));
}

int32_t NextInternalNameCounter() noexcept {
  // One counter for the whole process, shared by all configurations and threads. It is not stored,
  // so counting starts over with each process.
  static std::atomic<int32_t> counter{0};
  return InterlockedIncCounter(counter, 1);
}

namespace {
// Any other character set gives 0, including the -1 that GetConfigCharacterSet returns without a
// configuration, so callers must not take the result as a usable size unchecked.
int32_t SizeByCharacterSet(int32_t characterSet, int32_t ansiSize, int32_t unicodeSize) noexcept {
  return characterSet == csAnsi ? ansiSize : characterSet == csUnicode ? unicodeSize : 0;
}
}  // namespace

int32_t GetMinIndexPageSize(int32_t characterSet) noexcept {
  return SizeByCharacterSet(characterSet, 1024, 2048);
}
// The Unicode size is double because its characters take two bytes: 8192 / 2 = 4096 characters, as
// many as an ANSI page holds.
int32_t GetDefaultIndexPageSize(int32_t characterSet) noexcept {
  return SizeByCharacterSet(characterSet, 4096, 8192);
}
int32_t GetMinBlobBlockSize(int32_t characterSet) noexcept {
  return SizeByCharacterSet(characterSet, 64, 128);
}
int32_t GetDefaultBlobBlockSize(int32_t characterSet) noexcept {
  return SizeByCharacterSet(characterSet, 512, 1024);
}
// These figures equal the BLOB block sizes but are kept apart; changing one pair does not change
// the other.
int32_t GetMinPublishBlockSize(int32_t characterSet) noexcept {
  return SizeByCharacterSet(characterSet, 64, 128);
}
int32_t GetDefaultPublishBlockSize(int32_t characterSet) noexcept {
  return SizeByCharacterSet(characterSet, 512, 1024);
}

}  // namespace cvn
