#pragma once
// TCVNSlottedObjects: a list that refers to the members of a schema that hold
// a lock slot of their database (every table and view, or every routine). The
// schema rebuilds it after each change of its sources; it never marks
// anything modified, hands out the lock slot of a new member, and orders its
// members by lock slot, the order in which several of them are locked.
//
// Like the schema, used by one thread at a time.

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/catalog/security/cvnprivileged.h"

namespace cvn {

// Ascending lock slot of two members (TMember has LockSlot()).
template <typename TMember>
bool LockSlotOrder(const TCVNConfigObject& a, const TCVNConfigObject& b) {
  return static_cast<const TMember&>(a).LockSlot() < static_cast<const TMember&>(b).LockSlot();
}

template <typename TMember>
class TCVNSlottedObjects : public TCVNPrivilegedConfigObjects {
 public:
  TCVNSlottedObjects(TCVNConfigRoot* ownerConfig, TCVNCatalog* ownerCatalog)
      : TCVNPrivilegedConfigObjects(ownerConfig, false), FCatalog(ownerCatalog) {}

  TCVNCatalog* Catalog() const noexcept { return FCatalog; }
  // Requires: 0 <= index < Count.
  TMember& Member(int32_t index) const { return static_cast<TMember&>(*Objects(index)); }
  void SortByLockSlot() { Sort(LockSlotOrder<TMember>); }
  // FindByName of a privileged list without its cast (every member is a
  // TMember, which a cast across the members' classes would only confirm at
  // a cost above that of the look-up). Null when missing and not
  // raiseException. A statement names the same member again and again (each
  // column reference of an INSERT looks its table up twice): the member found
  // last is tried first, while the catalog is unchanged and the member still
  // stands where it was found under that name; the rights are checked each
  // time.
  TMember* FindMember(std::u16string_view searchName, const TCVNUser* effectiveUser, bool raiseException) {
    TMember* found = nullptr;
    const uint64_t changes = TCVNCatalog::ChangeCount();
    if (FLastMember != nullptr && FLastChanges == changes && FLastIndex < Count() &&
        Objects(FLastIndex) == FLastMember && FLastMember->HasName(searchName)) {
      found = FLastFound;
    } else {
      for (int32_t i = 0; i < Count() && found == nullptr; ++i) {
        TCVNConfigObject* member = Objects(i);
        if (member != nullptr && member->HasName(searchName)) {
          found = static_cast<TMember*>(member);
          FLastMember = member;
          FLastFound = found;
          FLastIndex = i;
          FLastChanges = changes;
        }
      }
      if (found == nullptr) {
        if (raiseException) NameNotFoundError(searchName);
        return nullptr;
      }
    }
    CheckFoundByName(*found, searchName, effectiveUser, raiseException);
    return found;
  }
  // The lowest lock slot no member holds; 405 "The maximum number of
  // <type>s ... has been reached (4096)" when every slot is held.
  int32_t GetNewLockSlot() const {
    std::vector<int32_t> held;
    held.reserve(static_cast<size_t>(Count()));
    for (int32_t i = 0; i < Count(); ++i) held.push_back(Member(i).LockSlot());
    return NewLockSlot(held, CVN_MAX_LOCK_SLOT);
  }

  int32_t GetMaxCount() const override { return CVN_MAX_LOCK_SLOT; }
  void SetModified(bool /*value*/) override {}

 private:
  TCVNCatalog* FCatalog;
  // FindMember's last find: the member (as listed, and as found), where it
  // stood and the catalog's change count then. Only a member still listed
  // is ever reached through them.
  TCVNConfigObject* FLastMember = nullptr;
  TMember* FLastFound = nullptr;
  int32_t FLastIndex = 0;
  uint64_t FLastChanges = 0;
};

}  // namespace cvn
