/*
 * Implements an ordered list of configuration objects that either owns its members or only refers
 * to members owned elsewhere; the flag given to the constructor decides which. Members enter an
 * owning list through Insert, which checks and identifies them, or through GetNewObject, which
 * SetCount and Load use. An owning list keeps each member's Position equal to its index, so
 * operations that shift members finish with Renumber, and changes of membership are announced
 * through MembersChanged. Save writes the members that are not system objects, and Load merges
 * such a record into the members already present. Most other operations pass the call on to the
 * members in list order.
 */
#include "engine/catalog/objects/cvnconfigobjects.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <typeinfo>
#include <unordered_set>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/catalog/objects/cvnselection.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvntypecast.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

namespace {

// Every stored member takes at least its ID, Hidden and ReadOnly bytes.
constexpr int64_t kMinMemberRecordSize = 6;

// The form in which names are equal exactly when SameTextIgnoreCase holds.
TCVNString NameKey(std::u16string_view name) { return UpperCaseByTable(TrimRightChar(name, u' ')); }

constexpr TCVNInfoColumn kDependencyColumns[] = {
    InfoVarChar(u"ParentName", 40, true),
    InfoVarChar(u"ParentType", 15, true),
    InfoVarChar(u"Name", 40, true),
    InfoVarChar(u"Type", 15, true),
    InfoVarChar(u"DependentParentName", 40, true),
    InfoVarChar(u"DependentParentType", 15, true),
    InfoVarChar(u"DependentName", 40, true),
    InfoVarChar(u"DependentType", 40, true),
};
// Holds the same eight names as kDependencyColumns, in the same order, so a column renamed there
// has to be renamed here too.
constexpr std::u16string_view kDependencyIndexes[] = {
    u"ParentName",          u"ParentType",          u"Name",          u"Type",
    u"DependentParentName", u"DependentParentType", u"DependentName", u"DependentType",
};

}  // namespace

// The function-local static is built on the first call and lives until the program ends, so
// callers may keep the reference. This one is an empty table.
const TCVNInfoTable& TCVNConfigObjects::InfoTable() {
  static const TCVNInfoTable table{};
  return table;
}

const TCVNInfoTable& TCVNDependencies::InfoTable() {
  static const TCVNInfoTable table{u"Dependencies", kDependencyColumns, kDependencyIndexes};
  return table;
}

// Lets one vector type serve both kinds of list: popping or erasing an entry destroys the object
// when Owned is set and otherwise drops only the pointer.
void TCVNMemberDeleter::operator()(TCVNConfigObject* object) const noexcept {
  if (Owned) delete object;
}

TCVNConfigObjects::TCVNConfigObjects(TCVNConfigRoot* ownerConfig, bool ownsObjects)
    : TCVNConfigObject(ownerConfig), FOwnsObjects(ownsObjects) {}

// The standard does not fix the order in which a vector destroys its elements, hence the explicit
// loop.
TCVNConfigObjects::~TCVNConfigObjects() {
  // Members go from the last to the first.
  while (!FObjects.empty()) FObjects.pop_back();
}

void TCVNConfigObjects::RequireOwning(const char* operation) const {
  if (!FOwnsObjects)
    throw std::logic_error(std::string(operation) + " requires a list that owns its members");
}

void TCVNConfigObjects::RequireReferring(const char* operation) const {
  if (FOwnsObjects)
    throw std::logic_error(std::string(operation) + " requires a list that refers to its members");
}

// Rounds the capacity up to a multiple of 8: 8 members need 8 slots, 9 need (9 + 7) / 8 * 8 = 16.
// FCapacity does not shrink when members leave, and GetMemorySize reports from it.
void TCVNConfigObjects::Grow(size_t count) {
  if (count <= static_cast<size_t>(FCapacity)) return;
  FCapacity = static_cast<int32_t>((count + 7) / 8 * 8);
  FObjects.reserve(static_cast<size_t>(FCapacity));
}

// A referring list leaves Position alone, because that number belongs to the list owning the
// object. Slots before fromIndex are taken to be right already, so callers pass the first index
// that shifted.
void TCVNConfigObjects::Renumber(int32_t fromIndex) {
  if (!FOwnsObjects) return;
  for (int32_t i = std::max(fromIndex, 0); i < Count(); ++i) FObjects[static_cast<size_t>(i)]->SetPosition(i);
}

void TCVNConfigObjects::RaiseIndexOutOfRange() {
  throw std::out_of_range("configuration object index out of range");
}

// Negative values count as 0. Shrinking drops members from the end; growing appends fresh members
// to an owning list and null slots to a referring one, which AssignMembers then fills. An
// unchanged count returns before anything is marked or counted.
void TCVNConfigObjects::SetCount(int32_t value) {
  value = std::max(value, 0);
  if (value == Count()) return;
  // A change of the members, counted as the others are (its callers say
  // Changed when they are done).
  ++FMemberChanges;
  if (value < Count()) {
    while (Count() > value) FObjects.pop_back();
  } else {
    Grow(static_cast<size_t>(value));
    while (Count() < value) {
      if (FOwnsObjects) {
        std::unique_ptr<TCVNConfigObject> object = GetNewObject();
        // Count() is still the index the object is about to take, so the position has to be set
        // before the push.
        object->SetPosition(Count());
        FObjects.push_back(MakeMember(object.release()));
      } else {
        FObjects.push_back(MakeMember(nullptr));
      }
    }
  }
  if (FOwnsObjects) SetModified(true);
}

// ---- Member class -------------------------------------------------------------------------

std::unique_ptr<TCVNConfigObject> TCVNConfigObjects::CreateObject() { return nullptr; }

// Makes a member that already knows its list and carries the list's flags, before any field is
// loaded or assigned. Position is left for the caller to set. A class whose CreateObject gives
// null cannot grow through SetCount or load stored members; it gets the logic_error here.
std::unique_ptr<TCVNConfigObject> TCVNConfigObjects::GetNewObject() {
  std::unique_ptr<TCVNConfigObject> object = CreateObject();
  if (!object) throw std::logic_error("this configuration object list cannot create members");
  object->SetParent(this);
  object->SetSystemObject(SystemObject());
  object->SetTemporary(Temporary());
  object->SetTemporaryForSession(TemporaryForSession());
  return object;
}

int32_t TCVNConfigObjects::GetMaxCount() const { return std::numeric_limits<int32_t>::max(); }

TCVNString TCVNConfigObjects::GetParentName() const { return Parent() ? Parent()->GetName() : TCVNString(); }

TCVNString TCVNConfigObjects::GetParentTypeName() const {
  return Parent() ? Parent()->GetTypeName() : TCVNString();
}

// ---- Look-ups -----------------------------------------------------------------------------

template <typename TMatches>
TCVNConfigObject* TCVNConfigObjects::FindBy(const TMatches& matches) const {
  // Scans in list order and gives the first match, so with equal IDs or names the earlier member
  // wins. Null slots of a referring list are passed over.
  for (const TCVNMemberPtr& member : FObjects)
    if (member && matches(*member)) return member.get();
  return nullptr;
}

// Without raiseException a miss gives null, which the caller must check; with it, a miss raises
// CVN_ERROR_NOT_FOUND. The look-ups by name work the same way.
TCVNConfigObject* TCVNConfigObjects::FindByID(int32_t searchID, bool raiseException) {
  TCVNConfigObject* found = FindBy([searchID](const TCVNConfigObject& o) { return o.ID() == searchID; });
  if (!found && raiseException) IDNotFoundError(searchID);
  return found;
}

TCVNConfigObject* TCVNConfigObjects::FindByName(std::u16string_view searchName, bool raiseException) {
  TCVNConfigObject* found = FindBy([searchName](const TCVNConfigObject& o) { return o.HasName(searchName); });
  if (!found && raiseException) NameNotFoundError(searchName);
  return found;
}

TCVNConfigObject* TCVNConfigObjects::FindByInternalName(std::u16string_view searchName, bool raiseException) {
  TCVNConfigObject* found = FindBy(
      [searchName](const TCVNConfigObject& o) { return SameTextIgnoreCase(o.InternalName(), searchName); });
  if (!found && raiseException) NameNotFoundError(searchName);
  return found;
}

// Collects the upper-case keys of all names once, so each candidate costs one set look-up instead
// of a pass through the list. With prefix "Col" and members "col1" and "COL2", the candidates Col1
// and Col2 are taken and Col3 is returned.
TCVNString TCVNConfigObjects::GetUniqueName(std::u16string_view prefix) const {
  std::unordered_set<TCVNString> taken;
  for (const TCVNMemberPtr& member : FObjects)
    if (member) taken.insert(NameKey(member->GetName()));
  // Stopping one below the largest value lets the last ++counter end the loop without overflowing
  // a signed integer.
  constexpr int32_t kLastCounter = std::numeric_limits<int32_t>::max() - 1;
  TCVNString candidate;
  for (int32_t counter = 1; counter <= kLastCounter; ++counter) {
    candidate = TCVNString(prefix) + IntToStr16(counter);
    if (!taken.contains(NameKey(candidate))) break;
  }
  return candidate;
}

// The counter is shared by the whole process and can restart, so a drawn number may already be in
// use here; each candidate is therefore checked against the members' internal names, after
// MakeValidIdentifier has had its chance to alter it.
TCVNString TCVNConfigObjects::GetUniqueInternalName(std::u16string_view prefix) const {
  std::unordered_set<TCVNString> taken;
  for (const TCVNMemberPtr& member : FObjects)
    if (member) taken.insert(NameKey(member->InternalName()));
  for (;;) {
    TCVNString candidate = MakeValidIdentifier(TCVNString(prefix) + IntToStr16(NextInternalNameCounter()));
    if (!taken.contains(NameKey(candidate))) return candidate;
  }
}

// ---- Changes ---------------------------------------------------------------------------

TCVNConfigObject& TCVNConfigObjects::Add(std::unique_ptr<TCVNConfigObject> newObject) {
  return Insert(Count(), std::move(newObject));
}

// Takes ownership at once: when a check throws, newObject destroys the object and the list's
// members are unchanged. The order of the steps matters. The parent is set before Validate, whose
// message can name it, and before SetModified, which needs a parent to reach the configuration.
// The temporary flag comes before AssignObjectID, which picks the kind of ID by it, and before
// Validate, which waives the length limit for temporary objects.
TCVNConfigObject& TCVNConfigObjects::Insert(int32_t insertPos, std::unique_ptr<TCVNConfigObject> newObject) {
  RequireOwning("Insert");
  if (!newObject) throw std::invalid_argument("no object to add");
  if (insertPos < 0 || insertPos > Count()) throw std::out_of_range("insert position out of range");
  if (Count() >= GetMaxCount()) MaximumReachedError();
  CheckUnique(*newObject);
  newObject->SetParent(this);
  // Flags are only raised here: a system or temporary object put into an ordinary list keeps its
  // own flag.
  if (SystemObject() && !newObject->SystemObject()) newObject->SetSystemObject(true);
  if (Temporary() && !newObject->Temporary()) newObject->SetTemporary(true);
  AssignObjectID(*newObject);
  newObject->Validate();

  Grow(FObjects.size() + 1);
  // newObject is empty after release, so the reference is taken first. It stays valid when the
  // vector moves its entries, because those hold pointers.
  TCVNConfigObject& added = *newObject;
  FObjects.insert(FObjects.begin() + insertPos, MakeMember(newObject.release()));
  Renumber(insertPos);
  if (!added.SystemObject() && !added.Temporary()) added.SetModified(true);
  MembersChanged();
  return added;
}

// Temporary objects get an ID that is unique only within this list and draw none from the
// configuration's sequence. A temporary object that already has an ID keeps it.
void TCVNConfigObjects::AssignObjectID(TCVNConfigObject& object) {
  if (!object.Temporary()) {
    object.AssignID();
    return;
  }
  if (object.ID() != 0) return;
  // A local ID that no member holds; with at most Count members in the way, one
  // of Count + 1 successive candidates is free.
  for (int32_t tries = 0; tries <= Count(); ++tries) {
    // Continues from the last ID given rather than from 1. With FLastLocalID at 4 and members
    // holding 5 and 6, the candidates 5 and 6 fail and the object gets 7. After the largest value
    // it restarts at 1, since 0 stands for no ID.
    FLastLocalID = FLastLocalID == std::numeric_limits<int32_t>::max() ? 1 : FLastLocalID + 1;
    if (!FindBy([id = FLastLocalID](const TCVNConfigObject& o) { return o.ID() == id; })) {
      object.SetID(FLastLocalID);
      return;
    }
  }
  MaximumReachedError();
}

void TCVNConfigObjects::AddReference(TCVNConfigObject& object) { InsertReference(Count(), object); }

// Neither Parent, Position nor flags of the object are touched, since they belong to its owner.
// There is no uniqueness check, so the same object can be entered twice, and the configuration is
// not marked modified.
void TCVNConfigObjects::InsertReference(int32_t insertPos, TCVNConfigObject& object) {
  RequireReferring("InsertReference");
  if (insertPos < 0 || insertPos > Count()) throw std::out_of_range("insert position out of range");
  Grow(FObjects.size() + 1);
  FObjects.insert(FObjects.begin() + insertPos, MakeMember(&object));
  MembersChanged();
}

// An owning list hands the object to the caller, and ignoring the result destroys it. A referring
// list returns null and the object lives on with its owner.
std::unique_ptr<TCVNConfigObject> TCVNConfigObjects::Delete(int32_t deletePos) {
  if (deletePos < 0 || deletePos >= Count()) throw std::out_of_range("delete position out of range");
  // Released before the erase, so that erasing the slot destroys nothing.
  TCVNConfigObject* object = FObjects[static_cast<size_t>(deletePos)].release();
  FObjects.erase(FObjects.begin() + deletePos);
  std::unique_ptr<TCVNConfigObject> taken;
  if (FOwnsObjects) {
    taken.reset(object);
    Renumber(deletePos);
    SetModified(true);
  }
  MembersChanged();
  return taken;
}

// An owning list goes straight to the member by its Position, which is why positions must match
// indexes, and throws when another object or none stands there. A referring list has to search by
// address; it drops the last matching entry only, returns null either way and says nothing when
// the object is absent.
std::unique_ptr<TCVNConfigObject> TCVNConfigObjects::Remove(TCVNConfigObject& objectToRemove) {
  if (FOwnsObjects) {
    if (objectToRemove.Position() < 0 || objectToRemove.Position() >= Count() ||
        Objects(objectToRemove.Position()) != &objectToRemove)
      throw std::invalid_argument("the object is not a member of this list");
    std::unique_ptr<TCVNConfigObject> taken = Delete(objectToRemove.Position());
    // Only Remove sets this mark; a member taken out by calling Delete directly does not get it.
    taken->SetRemoved(true);
    return taken;
  }
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (FObjects[static_cast<size_t>(i)].get() == &objectToRemove) {
      Delete(i);
      break;
    }
  return nullptr;
}

// Members go from the last to the first, as in the destructor. An owning list is marked modified
// even when it was already empty, and the reserved capacity is kept.
void TCVNConfigObjects::Clear() {
  while (!FObjects.empty()) FObjects.pop_back();
  if (FOwnsObjects) SetModified(true);
  MembersChanged();
}

// The identifier rule and the wording of its error come from the list, not from the object being
// renamed.
void TCVNConfigObjects::CheckRename(TCVNConfigObject& objectToRename, std::u16string_view newName) {
  ValidateName(newName);
  CheckRenameUnique(objectToRename, newName);
}

void TCVNConfigObjects::CheckRenameUnique(const TCVNConfigObject& objectToRename,
                                          std::u16string_view newName) {
  if (!FOwnsObjects) return;
  TCVNConfigObject* other = FindBy([&](const TCVNConfigObject& o) {
    // The object itself is left out of the comparison, so a rename that changes only the case,
    // such as "Orders" to "ORDERS", passes.
    return &o != &objectToRename && SameTextIgnoreCase(o.GetName(), newName);
  });
  if (other) DuplicateError(*other);
}

void TCVNConfigObjects::Sort(
    const std::function<bool(const TCVNConfigObject&, const TCVNConfigObject&)>& less) {
  // Members that compare equal keep their present order. Every slot must hold an object, because
  // the comparison dereferences both sides. Only the entries move: the Position values stay as
  // they were.
  std::stable_sort(FObjects.begin(), FObjects.end(),
                   [&less](const TCVNMemberPtr& a, const TCVNMemberPtr& b) { return less(*a, *b); });
}

// ---- Checks and errors -------------------------------------------------------------------

void TCVNConfigObjects::CheckUnique(const TCVNConfigObject& newObject) {
  for (const TCVNMemberPtr& member : FObjects)
    if (member && IsDuplicate(newObject, *member)) DuplicateError(*member);
}

bool TCVNConfigObjects::IsDuplicate(const TCVNConfigObject& newObject,
                                    const TCVNConfigObject& existingObject) const {
  // Names differing only in case are duplicates, and so are two empty names.
  return SameTextIgnoreCase(newObject.GetName(), existingObject.GetName());
}

// Type and name come from the member already present, so the message shows its spelling and not
// the one that was tried.
void TCVNConfigObjects::DuplicateError(const TCVNConfigObject& existingObject) const {
  const TCVNString typeName = existingObject.GetTypeName();
  const TCVNString name = existingObject.GetName();
  throw ECVNException(CVN_ERROR_EXISTS,
                      FormatObjectError(TCVNErrorTemplate::Exists, TCVNErrorTemplate::ExistsInParent,
                                        {typeName, name}, GetParentTypeName(), GetParentName()));
}

// With no member to ask, the list's own GetTypeName supplies the type word, so a list has to
// answer with the singular word for its members. Load relies on the same when it adds an "s" to
// it.
void TCVNConfigObjects::NotFoundError(std::u16string_view searched) const {
  const TCVNString typeName = GetTypeName();
  throw ECVNException(CVN_ERROR_NOT_FOUND,
                      FormatObjectError(TCVNErrorTemplate::NotExists, TCVNErrorTemplate::NotExistsInParent,
                                        {typeName, searched}, GetParentTypeName(), GetParentName()));
}

void TCVNConfigObjects::IDNotFoundError(int32_t searchID) const { NotFoundError(IntToStr16(searchID)); }

void TCVNConfigObjects::NameNotFoundError(std::u16string_view searchName) const { NotFoundError(searchName); }

void TCVNConfigObjects::MaximumReachedError() const { MaxReachedError(GetMaxCount()); }

void TCVNConfigObjects::MaxReachedError(int32_t maxCount) const {
  const TCVNString typeName = GetTypeName();
  throw ECVNException(
      CVN_ERROR_MAX_OBJECTS,
      FormatObjectError(TCVNErrorTemplate::MaxObjects, TCVNErrorTemplate::MaxObjectsInParent, {typeName},
                        GetParentTypeName(), GetParentName(), {IntToStr16(maxCount)}));
}

// A slot of 0 means that none up to maxSlot is free. The error then reports maxSlot as the limit,
// not the list's GetMaxCount, and callers do not get 0 back.
int32_t TCVNConfigObjects::NewLockSlot(std::span<const int32_t> heldSlots, int32_t maxSlot) const {
  const int32_t slot = LowestFreeLockSlot(heldSlots, maxSlot);
  if (slot == 0) MaxReachedError(maxSlot);
  return slot;
}

// ---- Whole-list operations ---------------------------------------------------------------

void TCVNConfigObjects::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  // A list copied from one of its own kind (a cursor copying its table's
  // columns and indexes) needs no search of the class tree.
  const auto* from = CastExpecting<const TCVNConfigObjects>(fromObject, typeid(*this));
  // A source that is not a list leaves this one as it was. Only members are copied; the list's own
  // ID, name and flags stay.
  if (from) AssignMembers(*from, copyReferences);
}

// Members are paired by index, not by ID or name: source member i overwrites member i here. From 5
// members into 3, SetCount first adds two fresh ones. An owning list copies contents, while a
// referring list takes over the source's pointers and so depends on their owner keeping them
// alive.
void TCVNConfigObjects::AssignMembers(const TCVNConfigObjects& from, bool copyReferences) {
  SetCount(from.Count());
  for (int32_t i = 0; i < Count(); ++i) {
    TCVNConfigObject* source = from.FObjects[static_cast<size_t>(i)].get();
    if (FOwnsObjects) {
      if (source) FObjects[static_cast<size_t>(i)]->Assign(*source, copyReferences);
    } else {
      FObjects[static_cast<size_t>(i)] = MakeMember(source);
    }
  }
  // A member's Assign copies Position too, and the members of a referring source carry positions
  // from some other list, so the numbers are set again from the indexes.
  Renumber(0);
  MembersChanged();
}

// Order counts: the same members in another order compare as different. An owning list compares
// contents and treats a null on either side as a difference; a referring list compares addresses,
// so equal copies do not match.
bool TCVNConfigObjects::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  const auto* other = dynamic_cast<const TCVNConfigObjects*>(&objectToCompare);
  if (!other || other->Count() != Count()) return false;
  for (size_t i = 0; i < FObjects.size(); ++i) {
    const TCVNConfigObject* mine = FObjects[i].get();
    const TCVNConfigObject* theirs = other->FObjects[i].get();
    if (FOwnsObjects ? !(mine && theirs && mine->Compare(*theirs, compareID)) : mine != theirs) return false;
  }
  return true;
}

void TCVNConfigObjects::Validate() {
  TCVNConfigObject::Validate();
  if (!FOwnsObjects) return;
  // SetCount and Load do not check the maximum, so it is checked here. Exactly the maximum is
  // allowed; Insert tests with >= because its member is not yet in.
  if (Count() > GetMaxCount()) MaximumReachedError();
  for (const TCVNMemberPtr& member : FObjects) member->Validate();
}

void TCVNConfigObjects::Reset() {
  TCVNConfigObject::Reset();
  for (const TCVNMemberPtr& member : FObjects)
    if (member) member->Reset();
}

// The list's own ID stays. A referring list does nothing, so objects get new IDs through their
// owner only.
void TCVNConfigObjects::ResetID() {
  if (!FOwnsObjects) return;
  for (const TCVNMemberPtr& member : FObjects) member->ResetID();
}

void TCVNConfigObjects::Compile() {
  for (const TCVNMemberPtr& member : FObjects)
    if (member) member->Compile();
}

void TCVNConfigObjects::Decompile() {
  for (const TCVNMemberPtr& member : FObjects)
    if (member) member->Decompile();
}

// Referred members are not visited, so a walk of the tree meets them only through their owner. The
// visitor must not add or remove members of this list, as that would invalidate the running
// iteration.
void TCVNConfigObjects::ForEachOwnedObject(const TCVNObjectVisitor& visit) {
  if (!FOwnsObjects) return;
  for (const TCVNMemberPtr& member : FObjects)
    if (member) visit(*member);
}

// The list's own flag is set as well, so members that GetNewObject makes later start with the same
// value. False is passed down too, which clears the flag in members that had it on their own.
void TCVNConfigObjects::SetSystemObject(bool value) {
  TCVNConfigObject::SetSystemObject(value);
  for (const TCVNMemberPtr& member : FObjects)
    if (member) member->SetSystemObject(value);
}

void TCVNConfigObjects::SetTemporary(bool value) {
  TCVNConfigObject::SetTemporary(value);
  for (const TCVNMemberPtr& member : FObjects)
    if (member) member->SetTemporary(value);
}

void TCVNConfigObjects::SetTemporaryForSession(bool value) {
  TCVNConfigObject::SetTemporaryForSession(value);
  for (const TCVNMemberPtr& member : FObjects)
    if (member) member->SetTemporaryForSession(value);
}

// The count covers only the members that follow: 5 members of which 2 are system objects give a 3
// and three records. A referring list writes nothing, not even a count, and Load correspondingly
// reads nothing for it. The count is also part of the checksum form.
void TCVNConfigObjects::Save(TCVNMemoryStream& stream, bool crcOnly) {
  if (!FOwnsObjects) return;
  int32_t count = 0;
  for (const TCVNMemberPtr& member : FObjects)
    if (!member->SystemObject()) ++count;
  stream.WriteInteger(count);
  if (count == 0) return;
  for (const TCVNMemberPtr& member : FObjects)
    if (!member->SystemObject()) member->Save(stream, crcOnly);
}

void TCVNConfigObjects::Load(TCVNMemoryStream& stream) {
  if (!FOwnsObjects) {
    MembersChanged();
    return;
  }
  const int32_t count = stream.ReadInteger();
  // Checked before anything is allocated for the members, so a damaged count cannot ask for a huge
  // list. 100 members need at least 600 bytes, so 599 remaining are refused. The product is formed
  // in 64 bits because a large 32-bit count times 6 would overflow.
  if (count < 0 || int64_t{count} * kMinMemberRecordSize > stream.Available())
    throw ECVNCorruptData(FormatStr(u"%s stored %ss cannot fit in %s bytes",
                                    {IntToStr16(count), GetTypeName(), IntToStr16(stream.Available())}));

  // Only a completely empty list takes this path; one that holds nothing but system members goes
  // through the reload below.
  if (count > 0 && FObjects.empty()) {
    // First load: the stored members in order.
    Grow(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      std::unique_ptr<TCVNConfigObject> object = GetNewObject();
      object->SetPosition(i);
      FObjects.push_back(MakeMember(object.release()));
    }
    // All members exist and have their positions before the first one reads its fields.
    for (const TCVNMemberPtr& member : FObjects) member->Load(stream);
    MembersChanged();
    return;
  }

  // Reload: a stored member that matches a present member (by ID in the base)
  // loads into that member, which moves to its stored place after the system
  // members.
  for (const TCVNMemberPtr& member : FObjects) member->SetLoaded(false);
  // Stored members go behind the last system member. With system members at 0 and 1, base is 2 and
  // stored member j belongs at 2 + j.
  int32_t base = 0;
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (FObjects[static_cast<size_t>(i)]->SystemObject()) {
      base = i + 1;
      break;
    }
  Grow(static_cast<size_t>(base) + static_cast<size_t>(count));
  for (int32_t j = 0; j < count; ++j) {
    const int32_t target = base + j;
    TCVNMemberPtr object;
    // Slots before target were settled earlier in this pass, so the search starts at target and a
    // loaded member is not matched again. Take IDs 5, 6, 7 here and 7, 5 stored: 7 moves from
    // index 2 to 0, giving 7, 5, 6; then 5 is found at index 1 and stays. 6 is left unloaded, and
    // the last loop removes it.
    if (const int32_t k = target < Count() ? FindReloadedMember(stream, target) : -1; k >= 0) {
      object = std::move(FObjects[static_cast<size_t>(k)]);
      FObjects.erase(FObjects.begin() + k);
    }
    if (!object) object = MakeMember(GetNewObject().release());
    object->SetPosition(std::min(target, Count()));
    // The pointer is moved away on the next line, so the reference is taken first. The member is
    // in the list, with its position, by the time it loads.
    TCVNConfigObject& loading = *object;
    FObjects.insert(FObjects.begin() + std::min(target, Count()), std::move(object));
    loading.Load(stream);
  }
  // Runs backwards so that an erase does not shift indexes still to be visited. System members are
  // not in the record and are kept although nothing loaded them. The configuration is told while
  // the member still exists, because the erase destroys it.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TCVNConfigObject& member = *FObjects[static_cast<size_t>(i)];
    if (member.Loaded() || member.SystemObject()) continue;
    if (Config()) Config()->DoObjectRemoved(member);
    FObjects.erase(FObjects.begin() + i);
  }
  Renumber(0);
  MembersChanged();
}

// Peeking leaves the ID in the stream for the member's own Load. When the order has not changed,
// the first comparison at from already matches. The result -1 makes Load create a new member.
int32_t TCVNConfigObjects::FindReloadedMember(TCVNMemoryStream& stream, int32_t from) const {
  const int32_t id = PeekID(stream);
  for (int32_t k = from; k < Count(); ++k)
    if (FObjects[static_cast<size_t>(k)]->ID() == id) return k;
  return -1;
}

// True when at least one member has sourceObject among its dependents. The list's own dependents
// are not asked.
bool TCVNConfigObjects::DependencyExists(TCVNConfigObject& sourceObject, bool orderedOnly) {
  for (const TCVNMemberPtr& member : FObjects)
    if (member && member->DependencyExists(sourceObject, orderedOnly)) return true;
  return false;
}

void TCVNConfigObjects::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  for (int32_t i = 0; i < Count(); ++i) {
    TCVNConfigObject* member = FObjects[static_cast<size_t>(i)].get();
    // The referenced object is skipped, so it is not asked whether it depends on itself. Count()
    // and the slot are read afresh on each pass, so no iterator is held across the call into the
    // member.
    if (member && member != &referencedObject) member->AddReferenceDependency(referencedObject);
  }
}

// Here the referenced object is not skipped, so a member that refers to itself is told of its new
// ID as well. The same holds for a new name and for a drop.
void TCVNConfigObjects::ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) {
  for (int32_t i = 0; i < Count(); ++i)
    if (TCVNConfigObject* member = FObjects[static_cast<size_t>(i)].get())
      member->ChangeReferencedID(referencedObject, newID);
}

void TCVNConfigObjects::ChangeReferencedName(TCVNConfigObject& referencedObject,
                                             std::u16string_view newName) {
  for (int32_t i = 0; i < Count(); ++i)
    if (TCVNConfigObject* member = FObjects[static_cast<size_t>(i)].get())
      member->ChangeReferencedName(referencedObject, newName);
}

void TCVNConfigObjects::DropReferencedObject(TCVNConfigObject& referencedObject) {
  for (int32_t i = 0; i < Count(); ++i)
    if (TCVNConfigObject* member = FObjects[static_cast<size_t>(i)].get())
      member->DropReferencedObject(referencedObject);
}

// The list itself is not added, only what its members put in.
void TCVNConfigObjects::AddToSelection(TCVNSelectedConfigObjects& selection) {
  for (int32_t i = 0; i < Count(); ++i)
    if (TCVNConfigObject* member = FObjects[static_cast<size_t>(i)].get()) member->AddToSelection(selection);
}

TCVNString TCVNConfigObjects::GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                                           bool restricted) const {
  TCVNString text;
  AppendMembersCreateSQL(text, includeDependentObjects, dependentObjectsOnly, restricted);
  return text;
}

void TCVNConfigObjects::AppendMembersCreateSQL(TCVNString& text, bool includeDependentObjects,
                                               bool dependentObjectsOnly, bool restricted) const {
  // Each member writes straight into the one string: the texts of a table's
  // columns and constraints are made for every row of the information tables
  // showing it. A member that writes nothing takes no separator.
  const TCVNString separator = GetCreateSQLSeparator();
  bool any = false;
  for (const TCVNMemberPtr& member : FObjects) {
    if (!member || member->Hidden()) continue;
    // mark is the length before the separator and start the length after it. If text is "A INT"
    // and the separator ", ", mark is 5 and start 7; a member that writes nothing leaves the
    // length at 7 and text is cut back to 5. Because any starts as false, text the caller passed
    // in gets no separator before the first member.
    const size_t mark = text.size();
    if (any) text += separator;
    const size_t start = text.size();
    member->AppendCreateSQL(text, includeDependentObjects, dependentObjectsOnly, restricted);
    if (text.size() == start)
      text.resize(mark);
    else
      any = true;
  }
}

// Hidden members are left out, as in the CREATE text, and the statements follow list order. An
// empty statement is skipped before a separator can be added for it.
TCVNString TCVNConfigObjects::GetDropSQL(bool includeDependentObjects, bool dependentObjectsOnly) const {
  TCVNStringBuilder text;
  const TCVNString separator = GetCreateSQLSeparator();
  for (const TCVNMemberPtr& member : FObjects) {
    if (!member || member->Hidden()) continue;
    const TCVNString sql = member->GetDropSQL(includeDependentObjects, dependentObjectsOnly);
    if (!sql.empty()) AppendWithSeparator(sql, text, separator);
  }
  return text.ToString();
}

int32_t TCVNConfigObjects::GetMemorySize() {
  // Counts 4 bytes for each reserved slot, used or not: 9 members reserve 16 slots and add 64.
  // Members are added only by the list that owns them, so a referring list does not count them a
  // second time.
  int32_t size = TCVNConfigObject::GetMemorySize() + 4 * FCapacity;
  if (FOwnsObjects)
    for (const TCVNMemberPtr& member : FObjects) size += member->GetMemorySize();
  return size;
}

// Counts one for the list, one for each slot of an owning list and then what each member reports:
// three members reporting 1 each give 1 + 3 + 3 = 7.
int32_t TCVNConfigObjects::GetMemoryCount() {
  int32_t count = 1;
  if (FOwnsObjects) {
    count += Count();
    for (const TCVNMemberPtr& member : FObjects) count += member->GetMemoryCount();
  }
  return count;
}

}  // namespace cvn
