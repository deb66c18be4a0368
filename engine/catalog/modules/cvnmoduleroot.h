#pragma once
// What external modules, text filters, word generators and migrators need of
// the configuration root that owns them: the modules list, the settings that
// govern loading module libraries, lock slots, the lists whose members refer to
// modules and word generators, and the events through which the engine follows
// module activity. The configuration root implements it beside its other root
// interfaces; tests use a small root of their own. One session's tree: threads
// do not share it.

#include <cstdint>
#include <string>
#include <vector>

namespace cvn {

class TCVNConfigObject;
class TCVNConfigObjects;
class TCVNModule;
class TCVNModules;

class TCVNModuleRoot {
 public:
  virtual ~TCVNModuleRoot() = default;

  virtual TCVNModules& Modules() = 0;
  // The one folder module libraries may be loaded from (a setting of the
  // engine); empty when none is configured, which refuses every library.
  virtual std::u16string ModulesFolder() const = 0;
  // Keep libraries loaded when their last user releases them.
  virtual bool CacheModuleLibraries() const = 0;
  // Modules of a configuration saved before version 2.04 store no lock slot;
  // while this is set, loaded slots are dropped and saving hands out new ones.
  virtual bool FixModuleLockSlot() const = 0;
  // The lowest module lock slot (1..1024) no module holds; 0 when all are taken.
  virtual int32_t GetNewModuleLockSlot() = 0;
  // The lists whose members may refer to a module by name, in the order the
  // dependency operations visit them: databases (their external routines),
  // text filters, word generators, migrators. Lists the root lacks are left out.
  virtual std::vector<TCVNConfigObjects*> ModuleReferrers() = 0;
  // The lists whose members may refer to a word generator (databases, through
  // their text indexes).
  virtual std::vector<TCVNConfigObjects*> WordGeneratorReferrers() = 0;

  // A library is about to be loaded by its first user / its last user released
  // it (the engine takes and releases a shared lock on the module there).
  virtual void DoModuleLoad(TCVNModule& module) = 0;
  virtual void DoModuleUnload(TCVNModule& module) = 0;
  // A library called back; the engine answers by CallbackID (cvnmoduleabi.h).
  // Raising makes the callback answer false.
  virtual void DoModuleCallback(TCVNModule& module, int32_t callbackID, uintptr_t data,
                                int32_t& dataSize) = 0;
};

// The module root of an object's configuration; null when the object has no
// configuration (an object not yet in a tree). Requires: a root that
// implements it (std::logic_error otherwise, a wiring mistake).
TCVNModuleRoot* ModuleRoot(const TCVNConfigObject& object);

}  // namespace cvn
