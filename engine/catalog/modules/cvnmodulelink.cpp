/*
 * Resolves a module name to its object on first use and keeps one library use and one session
 * handle as a pair: OpenModule takes both, CloseModule gives both back, and a nonzero handle is
 * the sign that they are held. The reference hooks let a rename of the module reach the stored
 * name.
 */
#include "engine/catalog/modules/cvnmodulelink.h"

#include "engine/catalog/modules/cvnmodule.h"
#include "engine/catalog/modules/cvnmoduleroot.h"
#include "engine/catalog/objects/cvnselection.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvncollation.h"

namespace cvn {

TCVNModuleLink::~TCVNModuleLink() { Forget(); }

void TCVNModuleLink::SetModuleName(std::u16string_view value) {
  // The comparison is exact, so a change of case alone also drops the cached module, and the next
  // Module() call looks the name up again.
  if (value == FModuleName) return;
  FModuleName = value;
  FModule = nullptr;
}

TCVNModule& TCVNModuleLink::Module() {
  if (FModule != nullptr) return *FModule;
  TCVNModuleRoot* root = ModuleRoot(FOwner);
  if (root == nullptr) throw ECVNException(TCVNErrorTemplate::NotExists, {u"module", FModuleName});
  FModule = &static_cast<TCVNModule&>(*root->Modules().FindByName(FModuleName, true));
  return *FModule;
}

void TCVNModuleLink::SetModule(TCVNModule& value) {
  FModule = &value;
  if (value.NameField() == FModuleName) return;
  FModuleName = value.NameField();
  FOwner.SetModified(true);
}

CVNModuleHandle TCVNModuleLink::OpenModule() {
  if (FModuleHandle != 0) return FModuleHandle;
  TCVNModuleLibrary& library = Module().Library();
  library.LoadModule(FModuleType);
  try {
    FModuleHandle = library.OpenModule();
  } catch (...) {
    // LoadModule has already counted this user, and the handle is still 0, so a later CloseModule
    // would return at once and the use would never be released.
    library.UnloadModule();
    throw;
  }
  return FModuleHandle;
}

void TCVNModuleLink::CloseModule() {
  if (FModuleHandle == 0) return;
  // A session is only ever open on the cached module.
  TCVNModuleLibrary& library = FModule->Library();
  try {
    library.CloseModule(FModuleHandle);
  } catch (...) {
    library.UnloadModule();
    throw;
  }
  library.UnloadModule();
}

void TCVNModuleLink::Forget() noexcept {
  // Forget runs in the destructor and is noexcept, so an error from closing must end here.
  try {
    CloseModule();
  } catch (...) {
    FModuleHandle = 0;
  }
  FModule = nullptr;
}

bool TCVNModuleLink::Refers(const TCVNConfigObject& referencedObject) const {
  // The cached module also matches: a rename may reach the link after the
  // module has taken its new name.
  return dynamic_cast<const TCVNModule*>(&referencedObject) != nullptr &&
         (FModule == &referencedObject || SameTextIgnoreCase(referencedObject.NameField(), FModuleName));
}

void TCVNModuleLink::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  if (Refers(referencedObject)) referencedObject.GetDependencies().AddReference(FOwner);
}

void TCVNModuleLink::ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) {
  if (!Refers(referencedObject)) return;
  // The cached pointer stays, since a rename changes the name and not the object.
  FModuleName = newName;
  FOwner.SetModified(true);
}

}  // namespace cvn
