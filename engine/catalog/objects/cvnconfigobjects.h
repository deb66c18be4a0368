#pragma once
// TCVNConfigObjects: an ordered list of configuration objects that is itself a
// configuration object, so that it saves, loads, compares and names itself in
// errors like any object.
//
// A list either owns its members (it frees them, gives them IDs, validates
// them, keeps their Position equal to their index and marks the configuration
// modified) or only refers to objects owned elsewhere (selections and
// dependency lists): a referring list never frees, validates or numbers them.
// Like every object of a tree it is used by one thread at a time.
//
// Stored form of an owning list: the i32 count of its members that are not
// system objects, then (when above 0) those members' records in member order.
// System members are never written; the code that creates the tree makes them.
// A referring list writes and reads nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/catalog/objects/cvnconfigobject.h"
#include "engine/catalog/objects/cvninfotable.h"

namespace cvn {

// Frees a member only when the list owns it.
struct TCVNMemberDeleter {
  bool Owned = true;
  void operator()(TCVNConfigObject* object) const noexcept;
};
using TCVNMemberPtr = std::unique_ptr<TCVNConfigObject, TCVNMemberDeleter>;

class TCVNConfigObjects : public TCVNConfigObject {
 public:
  // An owning list unless ownsObjects is false.
  explicit TCVNConfigObjects(TCVNConfigRoot* ownerConfig, bool ownsObjects = true);
  ~TCVNConfigObjects() override;

  // Class level: each list class that has a system information table declares
  // its own InfoTable and GetTableName (the definition's name); the base has
  // none (an empty name).
  static const TCVNInfoTable& InfoTable();
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  int32_t Count() const noexcept { return static_cast<int32_t>(FObjects.size()); }
  // Shrinks (an owning list frees the surplus members from the end) or grows
  // (an owning list creates the new members with GetNewObject; a referring list
  // adds empty slots); an owning list is then marked modified.
  void SetCount(int32_t value);
  // Allocated slots, a multiple of 8.
  int32_t Capacity() const noexcept { return FCapacity; }
  bool OwnsObjects() const noexcept { return FOwnsObjects; }
  virtual bool GetOwnsObjects() const { return FOwnsObjects; }
  // Requires: 0 <= index < Count (std::out_of_range otherwise). Inline: the
  // catalog's walks (a table's columns for every row stored, every text made)
  // ask for members one at a time.
  TCVNConfigObject* Objects(int32_t index) const {
    if (index < 0 || index >= Count()) [[unlikely]]
      RaiseIndexOutOfRange();
    return FObjects[static_cast<size_t>(index)].get();
  }

  // ---- Member class ------------------------------------------------------------------
  // A bare new member of the list's class for the list's configuration; null in
  // the base (each concrete owning list overrides it).
  virtual std::unique_ptr<TCVNConfigObject> CreateObject();
  // CreateObject with the list as parent and the list's SystemObject, Temporary
  // and TemporaryForSession. Requires: CreateObject gives an object.
  virtual std::unique_ptr<TCVNConfigObject> GetNewObject();
  virtual int32_t GetMaxCount() const;
  // Called at the end of every change of the member list.
  virtual void Changed() {}
  // Moves with every change of the member list (a member added, taken out,
  // the list cleared, assigned or loaded), not with a member's own changes
  // (its renaming included): what was looked for in the list and missed
  // stays missed while the count holds and no member was renamed.
  uint64_t MemberChanges() const noexcept { return FMemberChanges; }

  // ---- Names -------------------------------------------------------------------------
  bool GetNameRequired() const override { return false; }
  // The name and type word of the list's owner, so that members name it as their
  // parent.
  TCVNString GetParentName() const override;
  TCVNString GetParentTypeName() const override;

  // ---- Look-ups (first match in member order) ----------------------------------------
  // On a miss: null, or 401 when raiseException.
  virtual TCVNConfigObject* FindByID(int32_t searchID, bool raiseException);
  virtual TCVNConfigObject* FindByName(std::u16string_view searchName, bool raiseException);
  virtual TCVNConfigObject* FindByInternalName(std::u16string_view searchName, bool raiseException);
  // Prefix followed by the first counter 1, 2, 3 ... that no member's name uses
  // (ignoring case); at 2147483646 that candidate is returned even when taken.
  TCVNString GetUniqueName(std::u16string_view prefix) const;
  // Prefix followed by a process-wide counter, made a valid identifier, that no
  // member's internal name uses (ignoring case).
  TCVNString GetUniqueInternalName(std::u16string_view prefix) const;

  // ---- Changes -----------------------------------------------------------------------
  // Owning lists. Checks the count and uniqueness, makes the list the parent,
  // passes on SystemObject and Temporary, gives the ID, validates, appends and
  // marks the configuration modified. When a check fails the list is unchanged
  // and the object is freed with the error. Returns the added member.
  // Requires: an owning list.
  TCVNConfigObject& Add(std::unique_ptr<TCVNConfigObject> newObject);
  // The same at insertPos (0..Count); later members move up.
  virtual TCVNConfigObject& Insert(int32_t insertPos, std::unique_ptr<TCVNConfigObject> newObject);
  // Referring lists: stores the reference. Requires: a referring list.
  void AddReference(TCVNConfigObject& object);
  void InsertReference(int32_t insertPos, TCVNConfigObject& object);
  // Takes the member out without freeing it: an owning list hands it to the
  // caller (and renumbers the members after it, marking itself modified); a
  // referring list forgets the reference and returns null.
  virtual std::unique_ptr<TCVNConfigObject> Delete(int32_t deletePos);
  // Owning: Delete at the object's position, the object marked Removed; referring:
  // forgets the last slot holding the reference (null returned either way then).
  std::unique_ptr<TCVNConfigObject> Remove(TCVNConfigObject& objectToRemove);
  // Owning: frees every member from the last to the first and marks the list
  // modified; referring: forgets them.
  virtual void Clear();
  // 406 when the new name breaks the plain identifier rule (in the list's words),
  // then CheckRenameUnique.
  virtual void CheckRename(TCVNConfigObject& objectToRename, std::u16string_view newName);
  // Owning lists: 400 when a member other than objectToRename has that name.
  // Lists whose names share a name space with other lists go on to those
  // lists, as CheckUnique does for a new member.
  virtual void CheckRenameUnique(const TCVNConfigObject& objectToRename, std::u16string_view newName);
  // The lock slot allocator of every slotted kind: the lowest slot from 1 to
  // maxSlot that no entry of heldSlots holds (entries outside that range hold
  // nothing); 405 in the list's words ("The maximum number of <type>s [in the
  // <parent>] has been reached (<maxSlot>)") when every slot is held. Never 0,
  // which would leave a new object without locks.
  int32_t NewLockSlot(std::span<const int32_t> heldSlots, int32_t maxSlot) const;
  // Orders the members by a strict weak order, keeping the order of equal ones.
  // Positions are not renumbered.
  void Sort(const std::function<bool(const TCVNConfigObject&, const TCVNConfigObject&)>& less);

  // ---- Checks and errors -------------------------------------------------------------
  // 400 when IsDuplicate holds for a member.
  virtual void CheckUnique(const TCVNConfigObject& newObject);
  // Names equal ignoring case in the base.
  virtual bool IsDuplicate(const TCVNConfigObject& newObject, const TCVNConfigObject& existingObject) const;
  [[noreturn]] virtual void DuplicateError(const TCVNConfigObject& existingObject) const;
  [[noreturn]] virtual void IDNotFoundError(int32_t searchID) const;
  [[noreturn]] virtual void NameNotFoundError(std::u16string_view searchName) const;
  [[noreturn]] virtual void MaximumReachedError() const;

  // ---- Whole-list operations ---------------------------------------------------------
  // From a list (the members, each by its own Assign, or the references);
  // nothing from any other object.
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  // This class's Assign from a list known to be one, without the look-up of
  // its class (a cursor copies its table's lists this way).
  void AssignMembers(const TCVNConfigObjects& from, bool copyReferences);
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  // The name check, then (owning) 405 above the maximum count (a full list is
  // valid) and every member's Validate.
  void Validate() override;
  void Reset() override;
  void ResetID() override;
  void Compile() override;
  void Decompile() override;
  // An owning list visits its members; a referring list owns nothing.
  void ForEachOwnedObject(const TCVNObjectVisitor& visit) override;
  void SetSystemObject(bool value) override;
  void SetTemporary(bool value) override;
  void SetTemporaryForSession(bool value) override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  // Owning lists merge the stored members into the present ones by ID, so that
  // objects keep their identity across a reload; members no longer stored are
  // reported to the configuration and freed (system members stay). A stored
  // count that cannot fit in the bytes left raises 601 before anything changes.
  void Load(TCVNMemoryStream& stream) override;
  bool DependencyExists(TCVNConfigObject& sourceObject, bool orderedOnly) override;
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  void ChangeReferencedID(TCVNConfigObject& referencedObject, int32_t newID) override;
  void ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) override;
  void DropReferencedObject(TCVNConfigObject& referencedObject) override;
  void AddToSelection(TCVNSelectedConfigObjects& selection) override;
  // The texts of the members that are not hidden, empty ones skipped, joined by
  // GetCreateSQLSeparator.
  TCVNString GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                          bool restricted) const override;
  // The same joined texts of the members appended to text, each member
  // appending its own (this list's GetCreateSQL, whatever a subclass's says).
  void AppendMembersCreateSQL(TCVNString& text, bool includeDependentObjects, bool dependentObjectsOnly,
                              bool restricted) const;
  TCVNString GetDropSQL(bool includeDependentObjects, bool dependentObjectsOnly) const override;
  virtual TCVNString GetCreateSQLSeparator() const { return u",\r\n"; }
  int32_t GetMemorySize() override;
  int32_t GetMemoryCount() override;

 protected:
  // On a reload: the index, from `from` on, of the present member that the
  // stored record at the stream's position loads into, or -1 when it is a new
  // member. The member holding the record's ID in the base. Leaves the
  // stream's position as it was.
  virtual int32_t FindReloadedMember(TCVNMemoryStream& stream, int32_t from) const;
  // Gives a new member its ID: AssignID for a non-temporary object, a local ID
  // (one no member holds) for a temporary object without one.
  void AssignObjectID(TCVNConfigObject& object);

 private:
  [[noreturn, gnu::cold, gnu::noinline]] static void RaiseIndexOutOfRange();
  // 401 "The <type> <searched> does not exist [in the <parent>]".
  [[noreturn]] void NotFoundError(std::u16string_view searched) const;
  // 405 in the list's words with that largest count.
  [[noreturn]] void MaxReachedError(int32_t maxCount) const;
  void RequireOwning(const char* operation) const;
  void RequireReferring(const char* operation) const;
  void Grow(size_t count);
  void Renumber(int32_t fromIndex);
  // Counted, then Changed.
  void MembersChanged() {
    ++FMemberChanges;
    Changed();
  }
  TCVNMemberPtr MakeMember(TCVNConfigObject* object) const { return TCVNMemberPtr(object, {FOwnsObjects}); }
  // The first member that matches (a template: every look-up of a table by
  // its name walks a list, and a std::function call per member cost more
  // than the compare). Used in the .cpp only.
  template <typename TMatches>
  TCVNConfigObject* FindBy(const TMatches& matches) const;

  std::vector<TCVNMemberPtr> FObjects;
  int32_t FCapacity = 0;
  bool FOwnsObjects;
  int32_t FLastLocalID = 0;
  uint64_t FMemberChanges = 0;
};

// The list behind the "Dependencies" information table; it adds nothing else.
class TCVNDependencies : public TCVNConfigObjects {
 public:
  using TCVNConfigObjects::TCVNConfigObjects;

  static const TCVNInfoTable& InfoTable();
  static std::u16string_view GetTableName() { return InfoTable().Name; }
};

}  // namespace cvn
