#pragma once
// TCVNModule: an external module, a user's dynamic library that adds external
// routines, a text filter, a word generator or a migrator to the engine, as a
// lockable configuration object of the configuration's modules list. The
// object names the library file and owns its binding (TCVNModuleLibrary,
// cvnmodulelib.h), through which users load the library, open sessions on it
// and call its entry points. A library is only loaded from the configured
// modules folder (cvnmodulepath.h).
//
// The kind and character set of the library are recorded when the module is
// created (RecordModuleDetails), so that showing the modules never loads a
// library; they are kept in memory only.
//
// Stored record: the lockable record (without Attributes), then Path (string),
// then LockSlot (i32; read from format version 2.04 on). Modules take
// configuration IDs like every object; a module stored with ID 0 (as older
// engines wrote them) gets a new ID when it is loaded, which the next update
// of the configuration writes back.
//
// One session's tree: threads do not share a module without outside locking.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/catalog/modules/cvnmodulelib.h"
#include "engine/catalog/objects/cvnconfigobjects.h"
#include "engine/catalog/objects/cvnlockable.h"

namespace cvn {

class TCVNModuleRoot;

class TCVNModule : public TCVNLockableConfigObject, private TCVNModuleLibraryOwner {
  friend class TCVNModules;

 public:
  explicit TCVNModule(TCVNConfigRoot* ownerConfig);
  // Frees the library whatever its use count.
  ~TCVNModule() override;

  TCVNString GetTypeName() const override { return u"module"; }

  const TCVNString& Path() const noexcept { return FPath; }
  // Marks the module modified when the path changes (compared exactly); the
  // recorded details are then forgotten.
  void SetPath(std::u16string_view value);
  // The file to load: the path itself (only absolute paths are allowed).
  TCVNString FullPath() const { return FPath; }
  int32_t LockSlot() const noexcept { return FLockSlot; }
  void SetLockSlot(int32_t value);
  // Set when a module stored without an ID (lock slot) got a new one while
  // loading; cleared when a full save writes it.
  bool LoadedWithoutID() const noexcept { return FLoadedWithoutID; }
  void SetLoadedWithoutID(bool value) noexcept { FLoadedWithoutID = value; }
  bool LoadedWithoutLockSlot() const noexcept { return FLoadedWithoutLockSlot; }

  // The binding: loading, sessions and calls.
  TCVNModuleLibrary& Library() noexcept { return *FLibrary; }

  // Load the library to ask it (see TCVNModuleLibrary).
  int32_t ModuleType() { return FLibrary->ModuleType(); }
  int32_t ModuleCharSet() { return FLibrary->ModuleCharSet(); }
  // Asks the library its kind and character set (loading it once) and keeps
  // the answers; the CREATE and ALTER statements call it.
  void RecordModuleDetails();
  // The recorded answers; empty until recorded.
  std::optional<int32_t> RecordedModuleType() const noexcept { return FRecordedType; }
  std::optional<int32_t> RecordedModuleCharSet() const noexcept { return FRecordedCharSet; }

  // Lock space: shared and exclusive locks of the module's slot.
  TCVNLockSpace GetLockSpace(TCVNLockType lockType) const override;

  // "CREATE MODULE "<name>"" CR LF "PATH '<path>'" (an empty literal when
  // restricted) [CR LF "DESCRIPTION '<text>'"]; "DROP MODULE "<name>"".
  TCVNString GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                          bool restricted) const override;
  TCVNString GetDropSQL(bool includeDependentObjects, bool dependentObjectsOnly) const override;

  // The lockable part and Path, from another module.
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;
  int32_t GetMemorySize() override;

  // Every list that may refer to the module hears of it (ModuleReferrers of
  // the root): its dependents, a new name, a drop.
  void BuildDependencies() override;
  void RenameInDependents(std::u16string_view newName) override;
  void DropDependents() override;

 private:
  // TCVNModuleLibraryOwner
  std::u16string LibraryModuleName() const override { return NameField(); }
  int32_t LibraryCharacterSet() const override { return GetConfigCharacterSet(); }
  std::u16string LibraryFileName() const override;
  bool LibraryCached() const override;
  void LibraryLoading() override;
  void LibraryReleased() override;
  void LibraryCallback(int32_t callbackID, uintptr_t data, int32_t& dataSize) override;

  int32_t FLockSlot = 0;
  TCVNString FPath;
  bool FLoadedWithoutID = false;
  bool FLoadedWithoutLockSlot = false;
  std::optional<int32_t> FRecordedType;
  std::optional<int32_t> FRecordedCharSet;
  std::unique_ptr<TCVNModuleLibrary> FLibrary;
};

// The configuration's modules: at most 1024 (405 beyond).
class TCVNModules : public TCVNConfigObjects {
 public:
  using TCVNConfigObjects::TCVNConfigObjects;

  static const TCVNInfoTable& InfoTable();  // "Modules"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  TCVNString GetTypeName() const override { return u"module"; }
  int32_t GetMaxCount() const override;
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  TCVNModule& GetModule(int32_t index) const { return static_cast<TCVNModule&>(*Objects(index)); }

  // Merges by ID; a module stored without an ID is matched by its name (module
  // names are unique), then gets a new ID. A module without a lock slot (one
  // stored before 2.04, or every module while FixModuleLockSlot is set) gets
  // the lowest free one, so that no module is left without locks.
  void Load(TCVNMemoryStream& stream) override;
  // Some module holds an ID or a lock slot that was given on load where the
  // file has none, and that no full save has written yet.
  bool IDsToWriteBack() const;
  // Frees every module's library whatever its use count.
  void UnloadAll();

 protected:
  int32_t FindReloadedMember(TCVNMemoryStream& stream, int32_t from) const override;
};

}  // namespace cvn
