// The views and routines of a local database: their managers, opened and
// closed through the database manager.

#include <typeinfo>

#include "engine/catalog/routines/cvnroutine.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/catalog/views/cvnview.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvntypecast.h"
#include "engine/local/database/cvnlocaldbmgr.h"
#include "engine/local/views/cvnviewmgr.h"

namespace cvn {

namespace {

// Ends a catalog read on every path.
struct TCatalogRead {
  explicit TCatalogRead(TCVNCatalogManager& manager) : Manager(manager) { Manager.BeginRead(); }
  ~TCatalogRead() {
    // The read lock goes with the lock file at the latest.
    Quietly([&] { Manager.EndRead(); });
  }
  TCatalogRead(const TCatalogRead&) = delete;
  TCatalogRead& operator=(const TCatalogRead&) = delete;
  TCVNCatalogManager& Manager;
};

// A temporary object is this session's alone: it takes no object lock.
TCVNLockType ObjectLockType(const TCVNLockableConfigObject& object, bool exclusive) {
  if (object.Temporary() || object.TemporaryForSession()) return ltNone;
  return exclusive ? ltExclusive : ltShared;
}

}  // namespace

TCVNVirtualTableManager& TCVNLocalDatabaseManager::OpenVirtualTableManager(std::u16string_view schemaName,
                                                                           std::u16string_view tableName,
                                                                           bool exclusive) {
  TCatalogRead read(*FCatalogManager);
  TCVNVirtualTable& object = FindVirtualTable(schemaName, tableName);
  // A table is opened as found, without a second look-up; nearly every
  // object found is a base table itself, which a type compare tells without
  // the cast (every query of a table opens it).
  if (auto* table = CastExpecting<TCVNBaseTable>(object)) return OpenFoundTable(*table, exclusive);
  return OpenViewManager(object, exclusive);
}

void TCVNLocalDatabaseManager::CheckKeptTableReference(TCVNExprToken& tableToken, TCVNLocalCursor& cursor) {
  const TCVNString& databaseName = tableToken.DatabaseName();
  if (!databaseName.empty() && !SameTextIgnoreCase(databaseName, FDatabase.Name())) {
    // The other database opened for the reference answers for its table,
    // with its catalog as another session left it.
    for (auto opened = FOtherDatabases.rbegin(); opened != FOtherDatabases.rend(); ++opened) {
      if (opened->Token != &tableToken) continue;
      if (auto* other = dynamic_cast<TCVNLocalDatabaseManager*>(opened->Database)) {
        other->FCatalogManager->CatchUp();
        other->CheckKeptTableReference(tableToken, cursor);
      }
      return;
    }
    return;
  }
  TCVNCursorTableManager& manager = cursor.TableManager();
  TCVNPrivilegedConfigObject* object = manager.GuardedObject();
  if (object == nullptr) return;
  TCVNUser* user = FSession.CurrentUser();
  // Mostly a table, told by its exact class without a search of the class
  // tree, found visible at the last run: no right changed since without a
  // change of the configuration or a catalog.
  const bool table = typeid(manager) == typeid(TCVNDatabaseTableManager);
  const TKeptVisible seen{object, user, TCVNConfigObjectManager::ProcessChanges(),
                          TCVNCatalog::ChangeCount()};
  if (table && FKeptVisible == seen) return;
  if (object->Temporary() || object->TemporaryForSession()) return;
  if (user != nullptr && !object->ObjectVisible(*user)) {
    // The 401 a look-up by the name raises, as if the object did not exist.
    if (const auto* list = dynamic_cast<const TCVNConfigObjects*>(object->Parent()))
      list->NameNotFoundError(tableToken.Name());
    FindVirtualTable(tableToken.SourceName(), tableToken.Name());
  }
  if (table) {
    FKeptVisible = seen;
    return;
  }
  if (auto* view = dynamic_cast<TCVNViewManager*>(&manager)) view->CheckKeptSources();
}

void TCVNLocalDatabaseManager::CloseVirtualTableManager(TCVNVirtualTableManager& manager) {
  manager.Close(false, true, true);
}

TCVNViewManager& TCVNLocalDatabaseManager::OpenViewManager(TCVNVirtualTable& view, bool exclusive) {
  return static_cast<TCVNViewManager&>(FViewManagers->Open(view, ObjectLockType(view, exclusive)));
}

TCVNRoutineManager* TCVNLocalDatabaseManager::OpenRoutine(std::u16string_view schemaName,
                                                          std::u16string_view routineName) {
  TCatalogRead read(*FCatalogManager);
  if (!schemaName.empty()) FCatalog->Schemas().FindByName(schemaName, true);
  TCVNConfigObject* found = FCatalog->FindRoutine(routineName, false, false);
  if (found == nullptr) found = FCatalog->FindRoutine(routineName, true, true);
  auto& routine = dynamic_cast<TCVNRoutine&>(*found);
  return &static_cast<TCVNRoutineManager&>(FRoutineManagers->Open(routine, ObjectLockType(routine, false)));
}

void TCVNLocalDatabaseManager::CloseRoutine(TCVNRoutineManager& manager) { manager.Close(false, true, true); }

void TCVNLocalDatabaseManager::CloseAllViewAndRoutineManagers() {
  std::exception_ptr failure;
  TCVNSchemaObjectManagers* lists[] = {FViewManagers.get(), FRoutineManagers.get()};
  for (TCVNSchemaObjectManagers* list : lists) {
    int32_t handle = 0;
    TCVNSchemaObjectManager* manager = nullptr;
    while (list->NextManager(handle, manager)) {
      try {
        manager->ForceClose();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    try {
      list->RemoveAllUnused();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TCVNLocalDatabaseManager::RemoveObjectManager(TCVNConfigObject& object) noexcept {
  // The manager is gone even when its close failed.
  Quietly([&] {
    if (auto* view = dynamic_cast<TCVNView*>(&object)) {
      FViewManagers->Remove(*view);
    } else if (auto* routine = dynamic_cast<TCVNRoutine*>(&object)) {
      FRoutineManagers->Remove(*routine);
    }
  });
}

}  // namespace cvn
