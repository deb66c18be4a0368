#pragma once
// TCVNConfigObject: the root of every metadata object of the engine, in the
// configuration (users, roles, databases, stores, jobs, modules ...) and in a
// database catalog (schemas, tables, columns, indexes ...). Collections are
// configuration objects too (cvnconfigobjects.h).
//
// Every object carries an ID, a name and a description, the flags Hidden,
// ReadOnly, SystemObject, Temporary and TemporaryForSession, and the list of
// objects that depend on it (its dependents), which stops it from being dropped
// or renamed behind their back. It saves and loads its fields, validates its
// name, raises the metadata errors in its own words and writes its CREATE and
// DROP statement text.
//
// Ownership: an object owns its dependency list; collections own their members.
// Every other object pointer in the tree (a privilege's grantee, an owner, a
// role) is a cache that the object resolves again, by stored name or ID, after
// ClearReferences. An object belongs to one session's tree: threads do not
// share it without outside locking.
//
// Stored record (little-endian; strings with a 4-byte length prefix in the
// character set of the stream):
//   ID i32 | Name, Description (only when a name is required) | Hidden u8 |
//   ReadOnly u8 | the subclass's fields
// The checksum form (Save with CRCOnly) is Name (when required) and Hidden, then
// what each subclass puts into it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/objects/cvnconfigroot.h"
#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/io/cvnstream.h"

namespace cvn {

class TCVNSelectedConfigObjects;

// What a difference asks of an object through PrepareDifference.
enum TCVNDifferenceType : int32_t {
  dtCreate = 0,  // the object is to be created
  dtAlter = 1,   // the object is to be altered to match a target object
  dtDrop = 2,    // the object is to be dropped
};

// Visits one object of a tree.
using TCVNObjectVisitor = std::function<void(TCVNConfigObject&)>;

// Names longer than this fail validation unless the object is temporary.
inline constexpr int32_t CVN_MAX_OBJECT_NAME_LENGTH = 40;

class TCVNConfigObject : public TCVNBaseObject {
 public:
  // A free-standing object of the configuration OwnerConfig (which may be null):
  // Position -1, ID 0, everything else empty or false.
  explicit TCVNConfigObject(TCVNConfigRoot* ownerConfig);
  ~TCVNConfigObject() override;
  TCVNConfigObject(const TCVNConfigObject&) = delete;
  TCVNConfigObject& operator=(const TCVNConfigObject&) = delete;

  // ---- Fields --------------------------------------------------------------------
  TCVNConfigRoot* Config() const noexcept { return FConfig; }
  // Index in the owning collection; -1 when in none.
  int32_t Position() const noexcept { return FPosition; }
  void SetPosition(int32_t value) noexcept { FPosition = value; }
  // Where a caller that reorders members wants the object to go.
  int32_t NewPosition() const noexcept { return FNewPosition; }
  void SetNewPosition(int32_t value) noexcept { FNewPosition = value; }
  bool Loaded() const noexcept { return FLoaded; }
  void SetLoaded(bool value) noexcept { FLoaded = value; }
  bool Removed() const noexcept { return FRemoved; }
  void SetRemoved(bool value) noexcept { FRemoved = value; }
  int32_t ID() const noexcept { return FID; }
  // Marks the object modified when the ID changes.
  void SetID(int32_t value);
  // The owner; for a member of a collection, the collection.
  TCVNConfigObject* Parent() const noexcept { return FParent; }
  void SetParent(TCVNConfigObject* value) noexcept { FParent = value; }
  // The name as the object answers it (GetName); NameField is the stored field.
  TCVNString Name() const { return GetName(); }
  const TCVNString& NameField() const noexcept { return FName; }
  // Stores the value without its trailing blanks; marks the object modified when
  // that differs from the current name. The internal name is left alone.
  void SetName(std::u16string_view value);
  const TCVNString& InternalName() const noexcept { return FInternalName; }
  void SetInternalName(std::u16string_view value) { FInternalName = value; }
  const TCVNString& Description() const noexcept { return FDescription; }
  // Stores the value as given; marks the object modified when it changes.
  void SetDescription(std::u16string_view value);
  bool Hidden() const noexcept { return FHidden; }
  bool ReadOnly() const noexcept { return FReadOnly; }
  bool SystemObject() const noexcept { return FSystemObject; }
  bool Temporary() const noexcept { return FTemporary; }
  bool TemporaryForSession() const noexcept { return FTemporaryForSession; }
  // The flag setters store the flag only (no Modified); objects holding
  // sub-collections pass SystemObject, Temporary and TemporaryForSession down.
  virtual void SetHidden(bool value);
  virtual void SetReadOnly(bool value);
  virtual void SetSystemObject(bool value);
  virtual void SetTemporary(bool value);
  virtual void SetTemporaryForSession(bool value);
  // Rank given by a selection's dependency ordering.
  int32_t DependencyOrder() const noexcept { return FDependencyOrder; }
  void SetDependencyOrder(int32_t value) noexcept { FDependencyOrder = value; }
  bool DependenciesSet() const noexcept { return FDependenciesSet; }

  // ---- Configuration ---------------------------------------------------------------
  // The configuration's character set, -1 without a configuration.
  virtual int32_t GetConfigCharacterSet() const;
  // The configuration's format version, 0 without a configuration.
  virtual int64_t GetConfigVersion() const;
  // The configuration's modified flag (false without one).
  virtual bool GetModified() const;
  // Passed to the configuration, but only by an object that has a configuration
  // and a parent and is neither a system object nor temporary (for the session).
  virtual void SetModified(bool value);

  // ---- Names -----------------------------------------------------------------------
  virtual TCVNString GetName() const { return FName; }
  // Whether the object's name is name, ignoring case (SameTextIgnoreCase). A
  // look-up by name asks it of each member it passes; a class whose name is
  // its stored one answers without GetName's copy.
  virtual bool HasName(std::u16string_view name) const;
  virtual bool GetNameRequired() const { return true; }
  virtual bool GetNameValidation() const { return true; }
  // The lower-case type word of messages ("user", "table", ...).
  virtual TCVNString GetTypeName() const { return u"object"; }
  // Empty without a parent; for a member of a collection the collection's owner;
  // otherwise the parent itself.
  virtual TCVNString GetParentName() const;
  virtual TCVNString GetParentTypeName() const;
  // Identifier rule of the object's names (IsValidIdentifier in the base).
  virtual bool IsValidObjectName(std::u16string_view name) const;
  // 406 when a required name is empty, or a non-empty name breaks the
  // identifier rule or (unless the object is temporary) is longer than 40.
  virtual void ValidateName(std::u16string_view name) const;
  virtual void Validate() { ValidateName(FName); }

  // ---- Errors (all raise ECVNException) ----------------------------------------------
  // 100 "There is an error in the metadata for the <type> <name> [in the <parent>] (<reason>)".
  [[noreturn]] virtual void RaiseMetadataError(std::u16string_view reason, int32_t line = 0,
                                               int32_t column = 0) const;
  // 406 "Invalid <type> identifier '<name>' [in the <parent>]".
  [[noreturn]] virtual void InvalidIdentifierError(std::u16string_view name) const;
  // 200 for an operation on a system object.
  [[noreturn]] virtual void SystemObjectError() const;
  // 201: this object cannot be <operation> because dependentObject refers to it.
  [[noreturn]] virtual void DependencyError(const TCVNConfigObject& dependentObject,
                                            std::u16string_view operationName) const;
  // SystemObjectError for a system object.
  virtual void CheckSystemObject() const;
  // 100 "The object has been updated by a newer version of the engine" when the
  // stored version is above the one this engine writes.
  void CheckVersion(int64_t version) const;

  // ---- Identity ----------------------------------------------------------------------
  // The next configuration ID when the object has a configuration and ID 0.
  virtual void AssignID();
  // Gives the object a new ID; its dependents change their references while
  // they still see the old one.
  virtual void ResetID();
  // Reads the 32-bit ID at the stream's position without moving it.
  static int32_t PeekID(TCVNMemoryStream& stream);

  // ---- Copy and comparison -----------------------------------------------------------
  // Copies Position, ID, Name, Description, Hidden and ReadOnly, marks the object
  // modified and clears its references. Subclasses copy their own persisted
  // fields, and only from an object of their class.
  virtual void Assign(const TCVNConfigObject& fromObject, bool copyReferences);
  // (not CompareID or equal IDs), names equal ignoring case, descriptions exactly.
  virtual bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const;
  // Exactly the same class and names equal ignoring case.
  virtual bool Same(const TCVNConfigObject& objectToCompare) const;

  // ---- Persistence -------------------------------------------------------------------
  virtual void Save(TCVNMemoryStream& stream, bool crcOnly);
  virtual void Load(TCVNMemoryStream& stream);
  // CRC-32 of the checksum form, written in the configuration's character set.
  uint32_t GetCRC32();

  // ---- Life cycle --------------------------------------------------------------------
  // Forgets cached object pointers and empties the dependency list.
  virtual void ClearReferences();
  virtual void Reset() { ClearReferences(); }
  // Objects with stored SQL compile or free their compiled form.
  virtual void Compile() {}
  virtual void Decompile() {}
  // Calls visit for every object this one owns directly (the members of an
  // owning list, the sub-collections of an object), so that a root can walk
  // its whole tree; nothing in the base.
  virtual void ForEachOwnedObject(const TCVNObjectVisitor& /*visit*/) {}

  // ---- Dependencies ------------------------------------------------------------------
  // The objects that depend on this one; created on first use.
  TCVNSelectedConfigObjects& GetDependencies();
  virtual bool GetHasDependencies();
  virtual bool GetHasMutualDependencies();
  // Builds the dependency list once (BuildDependencies, sorted by ID, without
  // repeats).
  virtual void UpdateDependencies();
  // 201 naming the first dependent (lowest ID) when there is one.
  virtual void CheckDependencies(std::u16string_view operationName);
  // Every object that refers to this one by name takes the new name.
  virtual void AlterDependencies(std::u16string_view newName);
  // Every object that refers to this one forgets it.
  virtual void DropDependencies();
  // True when sourceObject (or the owner it stands for) is among the dependents;
  // with orderedOnly, dependents already ranked are skipped.
  virtual bool DependencyExists(TCVNConfigObject& sourceObject, bool orderedOnly);
  // The object this one stands for a part of (an index column's index); itself
  // in the base.
  virtual TCVNConfigObject* GetDependencyParentObject() { return this; }
  virtual bool MatchesDependency(TCVNConfigObject& sourceObject);
  // Hidden objects add nothing; others are added with DependencyOrder 0.
  virtual void AddToSelection(TCVNSelectedConfigObjects& selection);

  // Hooks of the dependency machinery, empty in the base. BuildDependencies
  // fills the list (typically by asking collections to AddReferenceDependency);
  // the next three pass a rename, an ID change or a drop to the dependents.
  virtual void BuildDependencies() {}
  virtual void RenameInDependents(std::u16string_view /*newName*/) {}
  virtual void ChangeDependentIDs(int32_t /*newID*/) {}
  virtual void DropDependents() {}
  // Called on the objects that may refer to referencedObject.
  virtual void AddReferenceDependency(TCVNConfigObject& /*referencedObject*/) {}
  virtual void ChangeReferencedID(TCVNConfigObject& /*referencedObject*/, int32_t /*newID*/) {}
  virtual void ChangeReferencedName(TCVNConfigObject& /*referencedObject*/, std::u16string_view /*newName*/) {
  }
  virtual void DropReferencedObject(TCVNConfigObject& /*referencedObject*/) {}

  // ---- Statement text ----------------------------------------------------------------
  // Empty in the base. IncludeDependentObjects adds the statements of owned
  // objects (privileges, granted roles), DependentObjectsOnly gives those alone,
  // Restricted leaves out what only an administrator may see.
  virtual TCVNString GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                                  bool restricted) const;
  // The same text appended to text (by default GetCreateSQL's): the objects
  // whose texts make up a table's are written into one string.
  virtual void AppendCreateSQL(TCVNString& text, bool includeDependentObjects, bool dependentObjectsOnly,
                               bool restricted) const {
    text += GetCreateSQL(includeDependentObjects, dependentObjectsOnly, restricted);
  }
  virtual TCVNString GetPostCreateSQL() const { return {}; }
  virtual TCVNString GetAlterSQL() const { return {}; }
  virtual TCVNString GetPreDropSQL() const { return {}; }
  virtual TCVNString GetDropSQL(bool includeDependentObjects, bool dependentObjectsOnly) const;
  // Tells the object that a difference will create, alter (to match
  // targetObject) or drop it; GetAlterSQL then gives its statement.
  virtual void PrepareDifference(TCVNDifferenceType /*differenceType*/, TCVNConfigObject* /*targetObject*/,
                                 char16_t /*statementTerminator*/) {}

  // ---- Memory accounting (reported only; nothing depends on the exact figures) -------
  virtual int32_t GetMemorySize();
  virtual int32_t GetMemoryCount() { return 1; }

 private:
  // Re-entrance guard of the dependency operations; Enter is false when the
  // guard was already set.
  class TDependencyGuard;

  TCVNConfigRoot* FConfig;
  int32_t FPosition = -1;
  int32_t FNewPosition = 0;
  bool FLoaded = false;
  bool FRemoved = false;
  int32_t FID = 0;
  TCVNConfigObject* FParent = nullptr;
  TCVNString FName;
  TCVNString FInternalName;
  TCVNString FDescription;
  bool FHidden = false;
  bool FReadOnly = false;
  bool FSystemObject = false;
  bool FTemporary = false;
  bool FTemporaryForSession = false;
  std::unique_ptr<TCVNSelectedConfigObjects> FDependencies;
  bool FProcessingDependencies = false;
  bool FDependenciesSet = false;
  int32_t FDependencyOrder = 0;
};

// Statement texts write descriptions and attributes without trailing blanks
// and then without trailing CR LF pairs.
TCVNString TrimSQLText(std::u16string_view text);
// A description or attribute text as a literal: TrimSQLText, then in single
// quotes with every single quote inside doubled.
TCVNString QuoteSQLText(std::u16string_view text);
// The lines of a CREATE statement joined by CR LF, followed by a DESCRIPTION and
// an ATTRIBUTES line for each of the two texts that is not empty.
TCVNString JoinCreateText(std::vector<TCVNString> lines, std::u16string_view description,
                          std::u16string_view attributes);

// The next value of one process-wide counter (restarting at 1 after the largest
// 32-bit value); unique internal names draw from it. Any thread may call it.
int32_t NextInternalNameCounter() noexcept;

// Storage sizes of a table by character set (0 ANSI, 1 Unicode); 0 for any
// other character set.
int32_t GetMinIndexPageSize(int32_t characterSet) noexcept;
int32_t GetDefaultIndexPageSize(int32_t characterSet) noexcept;
int32_t GetMinBlobBlockSize(int32_t characterSet) noexcept;
int32_t GetDefaultBlobBlockSize(int32_t characterSet) noexcept;
int32_t GetMinPublishBlockSize(int32_t characterSet) noexcept;
int32_t GetDefaultPublishBlockSize(int32_t characterSet) noexcept;

}  // namespace cvn
