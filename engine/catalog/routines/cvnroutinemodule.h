#pragma once
// What an external routine needs of the configuration's external modules: the
// module of a name (which must be a library of external routines), and the
// module sessions through which the routine of the same name is called. The
// configuration root implements it over its modules; tests use a small one.
// One session's configuration: threads do not share it.
//
// Parameter values cross as a TCVNParamValues list: the module reads the input
// values and fills the output values in place.

#include <cstdint>
#include <string_view>

#include "engine/catalog/objects/cvnconfigobject.h"

namespace cvn {

class TCVNParamValues;

// An open module session; 0 is none.
using TCVNRoutineModuleHandle = uintptr_t;

class TCVNRoutineModules {
 public:
  virtual ~TCVNRoutineModules() = default;

  // The module of that name (ignoring case): 401 "The module <name> does not
  // exist" when there is none, the module-type error when it is no library of
  // external routines.
  virtual TCVNConfigObject& FindRoutineModule(std::u16string_view moduleName) = 0;
  // Whether the object is one of the configuration's modules.
  virtual bool IsModule(const TCVNConfigObject& object) const = 0;
  // Loads the module's library and opens a session; a failed open leaves the
  // library unloaded and raises the module's error.
  virtual TCVNRoutineModuleHandle OpenRoutineModule(TCVNConfigObject& module) = 0;
  // Closes the session and unloads the library, also when closing fails (whose
  // error is then raised).
  virtual void CloseRoutineModule(TCVNConfigObject& module, TCVNRoutineModuleHandle handle) = 0;
  // Calls the routine of that name through an open session.
  virtual void CallRoutine(TCVNConfigObject& module, TCVNRoutineModuleHandle handle,
                           std::u16string_view routineName, TCVNParamValues& paramValues) = 0;
};

// The external modules of an object's configuration; null when the object has
// no configuration or its root keeps no modules.
inline TCVNRoutineModules* RoutineModules(const TCVNConfigObject& object) noexcept {
  return dynamic_cast<TCVNRoutineModules*>(object.Config());
}

}  // namespace cvn
