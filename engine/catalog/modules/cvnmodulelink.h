#pragma once
// TCVNModuleLink: how a text filter, a word generator or a migrator refers to
// its external module: by name, with the module object cached once looked up,
// and with the module session it keeps open while it works. A session holds
// one use of the module's library; the link gives both back when it closes.
//
// Part of its owner object: one session's tree, one thread at a time.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/catalog/modules/cvnmoduleabi.h"
#include "engine/foundation/base/cvntype.h"

namespace cvn {

class TCVNConfigObject;
class TCVNModule;
class TCVNModuleLibrary;

class TCVNModuleLink {
 public:
  // Owner is the object that holds the link (it is marked modified when the
  // name changes); ModuleType the kind of module it needs.
  TCVNModuleLink(TCVNConfigObject& owner, int32_t moduleType) : FOwner(owner), FModuleType(moduleType) {}
  // Closes an open session quietly.
  ~TCVNModuleLink();
  TCVNModuleLink(const TCVNModuleLink&) = delete;
  TCVNModuleLink& operator=(const TCVNModuleLink&) = delete;

  const TCVNString& ModuleName() const noexcept { return FModuleName; }
  // Stores a name read from a stream or copied from another object (no mark).
  void SetModuleName(std::u16string_view value);
  // The cached module, else the configuration's module of that name; 401
  // "The module <name> does not exist" when there is none.
  TCVNModule& Module();
  // Caches the module and takes its name (marking the owner modified) when it
  // differs exactly.
  void SetModule(TCVNModule& value);

  CVNModuleHandle ModuleHandle() const noexcept { return FModuleHandle; }
  // Loads the library for the link's kind and opens a session, unless one is
  // open; on failure the library use is given back and the error raised.
  CVNModuleHandle OpenModule();
  // Closes the session and gives the library use back (also when closing fails,
  // whose error is then raised); nothing without a session.
  void CloseModule();
  // Closes a session quietly and forgets the cached module (the owner's
  // ClearReferences).
  void Forget() noexcept;

  // Reference hooks: effective only for a module whose name equals ModuleName
  // ignoring case. The first adds the owner to the module's dependents; the
  // second takes the module's new name and marks the owner modified.
  void AddReferenceDependency(TCVNConfigObject& referencedObject);
  void ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName);

 private:
  bool Refers(const TCVNConfigObject& referencedObject) const;

  TCVNConfigObject& FOwner;
  int32_t FModuleType;
  TCVNString FModuleName;
  TCVNModule* FModule = nullptr;
  CVNModuleHandle FModuleHandle = 0;
};

}  // namespace cvn
