/*
 * Records in each object which locks its session holds, raises the errors for failed locking, and
 * carries the Attributes text through copying, comparing, saving and loading. A lock manager asks
 * the object for a lock space and a time-out, takes the lock, and only then calls Lock; it calls
 * Unlock after a release. FLockState and FTransactionLockCount therefore follow the manager's
 * work, and its next request is judged by them, so calling these methods without a real lock would
 * mislead it. The base answers an empty lock space, so a kind that can be locked must override
 * GetLockSpace.
 */
#include "engine/catalog/objects/cvnlockable.h"

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

namespace {

// Relies on the real lock types being numbered 1 to 5 without a gap; ltNone and values above 5
// fail the test.
bool IsLockingType(TCVNLockType lockType) noexcept {
  return lockType >= ltShared && lockType <= ltTransaction;
}

// ltRead (3) becomes lsReadLocked (2), which the set keeps as bit value 4. ltNone has no state, so
// callers test IsLockingType first.
TCVNLockState StateOf(TCVNLockType lockType) noexcept { return static_cast<TCVNLockState>(lockType - 1); }

}  // namespace

void TCVNLockableConfigObject::SetAttributes(std::u16string_view value) {
  // The comparison is exact, so a change of case alone still marks the object modified, although
  // Compare treats such texts as equal.
  if (value == FAttributes) return;
  FAttributes = value;
  SetModified(true);
}

TCVNLockSpace TCVNLockableConfigObject::GetLockSpace(TCVNLockType /*lockType*/) const { return {}; }

int32_t TCVNLockableConfigObject::CheckedLockSlot(int32_t lockSlot, int32_t maxSlot) const {
  if (lockSlot < 1 || lockSlot > maxSlot)
    throw ECVNException(TCVNErrorTemplate::Corrupt, {GetTypeName(), NameField(),
                                                     FormatStr(u"the lock slot %s is outside 1 to %s",
                                                               {IntToStr16(lockSlot), IntToStr16(maxSlot)})});
  return lockSlot;
}

int32_t TCVNLockableConfigObject::GetLockTimeout(TCVNLockType lockType) const {
  switch (lockType) {
    case ltShared:
    case ltExclusive:
      return 1000;
    case ltRead:
    case ltWrite:
    case ltTransaction:
      return 90000;
    default:
      return 0;
  }
}

void TCVNLockableConfigObject::Lock(TCVNLockType lockType) {
  // A state is a flag, not a count: locking the same type twice leaves one bit, and a single
  // Unlock clears it. Nesting is counted for transactions only, in FTransactionLockCount.
  if (IsLockingType(lockType)) FLockState.Include(StateOf(lockType));
}

void TCVNLockableConfigObject::Unlock(TCVNLockType lockType) {
  if (IsLockingType(lockType)) FLockState.Exclude(StateOf(lockType));
}

void TCVNLockableConfigObject::IncTransactionLockCount() { ++FTransactionLockCount; }

void TCVNLockableConfigObject::DecTransactionLockCount() {
  if (FTransactionLockCount > 0) --FTransactionLockCount;
}

void TCVNLockableConfigObject::LockError(TCVNLockType lockType) const {
  const TCVNString typeName = GetTypeName();
  throw ECVNException(CVN_ERROR_LOCK_OBJECT,
                      FormatObjectError(TCVNErrorTemplate::LockObject, TCVNErrorTemplate::LockObjectInParent,
                                        {typeName, NameField()}, GetParentTypeName(), GetParentName(),
                                        {LockTypeName(lockType)}));
}

void TCVNLockableConfigObject::UnlockError(TCVNLockType lockType) const {
  const TCVNString typeName = GetTypeName();
  throw ECVNException(CVN_ERROR_UNLOCK_OBJECT,
                      FormatObjectError(TCVNErrorTemplate::UnlockObject,
                                        TCVNErrorTemplate::UnlockObjectInParent, {typeName, NameField()},
                                        GetParentTypeName(), GetParentName(), {LockTypeName(lockType)}));
}

void TCVNLockableConfigObject::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNConfigObject::Assign(fromObject, copyReferences);
  // An object of another kind leaves Attributes untouched. The field is written directly, so this
  // step does not go through SetModified.
  if (const auto* from = dynamic_cast<const TCVNLockableConfigObject*>(&fromObject))
    FAttributes = from->FAttributes;
}

bool TCVNLockableConfigObject::Compare(const TCVNConfigObject& objectToCompare, bool compareID) const {
  if (!TCVNConfigObject::Compare(objectToCompare, compareID)) return false;
  const auto* other = dynamic_cast<const TCVNLockableConfigObject*>(&objectToCompare);
  return !other || SameTextIgnoreCase(FAttributes, other->FAttributes);
}

void TCVNLockableConfigObject::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNConfigObject::Save(stream, crcOnly);
  if (GetUseAttributes() && !crcOnly) stream.WriteString(FAttributes);
}

void TCVNLockableConfigObject::Load(TCVNMemoryStream& stream) {
  TCVNConfigObject::Load(stream);
  // Must read in the order Save writes, the base record first. Without the version test, a record
  // older than 2.04 would have unrelated bytes read as this string.
  if (GetUseAttributes() && GetConfigVersion() >= CVN_VERSION_2_04) FAttributes = stream.ReadString();
}

int32_t TCVNLockableConfigObject::GetMemorySize() {
  // Two bytes per UTF-16 unit: a text of 10 units adds 20.
  return TCVNConfigObject::GetMemorySize() + 2 * static_cast<int32_t>(FAttributes.size());
}

}  // namespace cvn
