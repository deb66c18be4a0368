/*
 * Ties a module's configuration record to the dynamic library it names and to the configuration
 * root above it. The library binding asks the module, as its owner, for the file name and the
 * caching choice, and reports loads, releases and callbacks; the module passes these on to the
 * root. Dependents are reached through the root's referrer lists. Lock slots are shared state
 * across the list: a record loads first, possibly with slot 0, and the list then hands out free
 * slots and missing IDs, which stay flagged until a full save writes them.
 */
#include "engine/catalog/modules/cvnmodule.h"

#include <vector>

#include "engine/catalog/modules/cvnmodulepath.h"
#include "engine/catalog/modules/cvnmoduleroot.h"
#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

namespace {

constexpr TCVNInfoColumn kModuleColumns[] = {
    InfoVarChar(u"Name", 40, true),
    InfoClob(u"Description", false),
    InfoVarChar(u"FilePath", 255, true),
    InfoVarChar(u"FileVersion", 15, true),
    InfoClob(u"FileDescription", false),
    InfoVarChar(u"Type", 30, true),
    InfoVarChar(u"CharacterSet", 30, true),
    InfoClob(u"CreateSQL", true),
    InfoClob(u"DropSQL", true),
};
constexpr std::u16string_view kNameIndex[] = {u"Name"};

}  // namespace

// The result can be null, so callers test it: without a root, notifications are dropped and
// caching is off, while a callback is an error.
TCVNModuleRoot* ModuleRoot(const TCVNConfigObject& object) {
  return RequiredSeam<TCVNModuleRoot>(object.Config(), "TCVNModuleRoot");
}

// ---- TCVNModule ----------------------------------------------------------------------

TCVNModule::TCVNModule(TCVNConfigRoot* ownerConfig)
    : TCVNLockableConfigObject(ownerConfig),
      FLibrary(std::make_unique<TCVNModuleLibrary>(static_cast<TCVNModuleLibraryOwner&>(*this))) {}

TCVNModule::~TCVNModule() {
  try {
    // Runs in the destructor body, while the module's fields and owner overrides are still in
    // place for the library to call on.
    FLibrary->Shutdown();
  } catch (...) {
    // The library is freed either way; a destructor has nobody to tell.
  }
}

void TCVNModule::SetPath(std::u16string_view value) {
  if (value == FPath) return;
  FPath = value;
  // Both answers describe the file at the old path, so they must go together with it; setting an
  // equal path returns earlier and keeps them.
  FRecordedType.reset();
  FRecordedCharSet.reset();
  SetModified(true);
}

void TCVNModule::SetLockSlot(int32_t value) {
  if (value == FLockSlot) return;
  FLockSlot = value;
  SetModified(true);
}

void TCVNModule::RecordModuleDetails() {
  FRecordedType = FLibrary->ModuleType();
  FRecordedCharSet = FLibrary->ModuleCharSet();
}

TCVNLockSpace TCVNModule::GetLockSpace(TCVNLockType lockType) const {
  return ModuleLockSpace(FLockSlot, lockType);
}

std::u16string TCVNModule::LibraryFileName() const {
  const TCVNModuleRoot* root = ModuleRoot(*this);
  // Without a root the folder is passed as an empty string, and CheckModulePath decides what that
  // means. Its return value, not FullPath, is the name handed to the library.
  return CheckModulePath(FullPath(), root ? root->ModulesFolder() : std::u16string(), NameField());
}

bool TCVNModule::LibraryCached() const {
  const TCVNModuleRoot* root = ModuleRoot(*this);
  return root && root->CacheModuleLibraries();
}

void TCVNModule::LibraryLoading() {
  if (TCVNModuleRoot* root = ModuleRoot(*this)) root->DoModuleLoad(*this);
}

void TCVNModule::LibraryReleased() {
  if (TCVNModuleRoot* root = ModuleRoot(*this)) root->DoModuleUnload(*this);
}

void TCVNModule::LibraryCallback(int32_t callbackID, uintptr_t data, int32_t& dataSize) {
  TCVNModuleRoot* root = ModuleRoot(*this);
  // ModuleError must not return here, since the next line dereferences root.
  if (!root) FLibrary->ModuleError(u"The module has no configuration to call back");
  root->DoModuleCallback(*this, callbackID, data, dataSize);
}

TCVNString TCVNModule::GetCreateSQL(bool, bool, bool restricted) const {
  TCVNString text = u"CREATE MODULE " + QuoteSQLName(NameField()) + u"\r\nPATH " +
                    QuoteSQLName(restricted ? std::u16string_view() : std::u16string_view(FPath), u'\'');
  if (!Description().empty()) text += u"\r\nDESCRIPTION " + QuoteSQLName(TrimSQLText(Description()), u'\'');
  return text;
}

TCVNString TCVNModule::GetDropSQL(bool, bool) const { return u"DROP MODULE " + QuoteSQLName(NameField()); }

void TCVNModule::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNLockableConfigObject::Assign(fromObject, copyReferences);
  // Going through SetPath marks the module modified and forgets the recorded details if the path
  // differs. The lock slot is not copied, because two modules with one slot would share their
  // locks.
  if (const auto* from = dynamic_cast<const TCVNModule*>(&fromObject)) SetPath(from->FPath);
}

bool TCVNModule::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  if (!TCVNLockableConfigObject::Compare(objectToCompare, compareID)) return false;
  const auto* other = dynamic_cast<const TCVNModule*>(&objectToCompare);
  // The lock slot takes no part in the comparison. An object of another type counts as equal once
  // the base comparison has passed.
  return !other || other->FPath == FPath;
}

void TCVNModule::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNModuleRoot* root = ModuleRoot(*this);
  // The slot is settled before anything is written, so a checksum pass and the full save after it
  // carry the same number.
  if (FLockSlot == 0 && root && root->FixModuleLockSlot()) FLockSlot = root->GetNewModuleLockSlot();
  TCVNLockableConfigObject::Save(stream, crcOnly);
  stream.WriteString(FPath);
  stream.WriteInteger(FLockSlot);
  // A checksum pass stores nothing, so the flags must survive it or IDsToWriteBack would miss
  // values the file still lacks.
  if (!crcOnly) FLoadedWithoutID = FLoadedWithoutLockSlot = false;
}

void TCVNModule::Load(TCVNMemoryStream& stream) {
  TCVNLockableConfigObject::Load(stream);
  FPath = stream.ReadString();
  FLockSlot = 0;
  FLoadedWithoutLockSlot = GetConfigVersion() < CVN_VERSION_2_04;
  // The slot is part of every record from 2.04 on and must be read past even
  // when it is to be handed out again.
  if (GetConfigVersion() >= CVN_VERSION_2_04) {
    const int32_t slot = stream.ReadInteger();
    const TCVNModuleRoot* root = ModuleRoot(*this);
    // Slot 0 means none yet, and TCVNModules::Load replaces it. With FixModuleLockSlot set, a
    // stored slot 7 becomes 0 here and is allotted again there.
    FLockSlot = root && root->FixModuleLockSlot() ? 0 : CheckedLockSlot(slot, CVN_MAX_MODULE_LOCK_SLOT);
  }
}

int32_t TCVNModule::GetMemorySize() {
  // Two bytes for each UTF-16 unit of the path: a path of 20 units adds 40.
  return TCVNLockableConfigObject::GetMemorySize() + static_cast<int32_t>(FPath.size() * 2);
}

void TCVNModule::BuildDependencies() {
  if (TCVNModuleRoot* root = ModuleRoot(*this))
    for (TCVNConfigObjects* list : root->ModuleReferrers()) list->AddReferenceDependency(*this);
}

void TCVNModule::RenameInDependents(std::u16string_view newName) {
  if (TCVNModuleRoot* root = ModuleRoot(*this))
    for (TCVNConfigObjects* list : root->ModuleReferrers()) list->ChangeReferencedName(*this, newName);
}

void TCVNModule::DropDependents() {
  if (TCVNModuleRoot* root = ModuleRoot(*this))
    for (TCVNConfigObjects* list : root->ModuleReferrers()) list->DropReferencedObject(*this);
}

// ---- TCVNModules ---------------------------------------------------------------------

const TCVNInfoTable& TCVNModules::InfoTable() {
  static const TCVNInfoTable table{u"Modules", kModuleColumns, kNameIndex};
  return table;
}

// The limit equals the highest lock slot, so a full list can still give every module a slot of its
// own.
int32_t TCVNModules::GetMaxCount() const { return CVN_MAX_MODULE_LOCK_SLOT; }

std::unique_ptr<TCVNConfigObject> TCVNModules::CreateObject() {
  return std::make_unique<TCVNModule>(Config());
}

void TCVNModules::Load(TCVNMemoryStream& stream) {
  TCVNConfigObjects::Load(stream);
  std::vector<int32_t> slots;
  // Slots are gathered from the whole list before any is given out, so that a new one cannot
  // collide with a module further on.
  for (int32_t i = 0; i < Count(); ++i) slots.push_back(GetModule(i).LockSlot());
  for (int32_t i = 0; i < Count(); ++i) {
    TCVNModule& module = GetModule(i);
    if (module.LockSlot() == 0) {
      // The new slot goes into the vector at once, so the next search sees it as taken: slots 0,
      // 2, 0 become 1, 2, 3. Setting the field directly, not through SetLockSlot, leaves the
      // module unmarked as modified.
      module.FLockSlot = slots[static_cast<size_t>(i)] = NewLockSlot(slots, CVN_MAX_MODULE_LOCK_SLOT);
    }
    if (module.ID() != 0) continue;
    module.AssignID();
    module.SetLoadedWithoutID(true);
  }
}

int32_t TCVNModules::FindReloadedMember(TCVNMemoryStream& stream, int32_t from) const {
  if (PeekID(stream) != 0) return TCVNConfigObjects::FindReloadedMember(stream, from);
  // Stored without an ID: the module of that name keeps its object (and its
  // open library); by position, a record would load into whichever module
  // took its place after another writer dropped one.
  const int64_t position = stream.Position();
  // The ID comes before the name in the record and has to be read past; the position is then put
  // back so that the record can be loaded from its start.
  stream.ReadInteger();
  const TCVNString name = stream.ReadString();
  stream.SetPosition(position);
  for (int32_t k = from; k < Count(); ++k)
    if (SameTextIgnoreCase(GetModule(k).NameField(), name)) return k;
  return -1;
}

bool TCVNModules::IDsToWriteBack() const {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetModule(i).LoadedWithoutID() || GetModule(i).LoadedWithoutLockSlot()) return true;
  return false;
}

void TCVNModules::UnloadAll() {
  for (int32_t i = 0; i < Count(); ++i) GetModule(i).Library().Shutdown();
}

}  // namespace cvn
