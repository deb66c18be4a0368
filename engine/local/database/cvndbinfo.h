#pragma once
// TCVNDatabaseInformation: the information tables of a local database (the
// read-only tables of the schema "Information" that describe the catalog)
// and the tables of its default schema that another part of the engine
// fills (the configuration database's). Each is filled when first opened for
// the user who opens it and filled again when the catalog or the user
// changes. Part of a local database manager, which hands it its catalog, its
// session, its table managers and the hold it keeps on a filled table's
// files; used by the session's thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cvn {

class TCVNBaseTable;
class TCVNCatalog;
class TCVNConfigObject;
class TCVNConfigObjects;
class TCVNDatabaseSession;
class TCVNDatabaseTableManager;
class TCVNDatabaseTableManagers;
class TCVNPrivilegedConfigObject;
class TCVNSelectedConfigObjects;
struct TCVNInfoTable;

class TCVNDatabaseInformation {
 public:
  // The catalog, session and table managers are borrowed and outlive the
  // part; holdTable takes the one use of a table's manager that keeps its
  // files while the database is open. createSchemaInformation: the 25
  // tables of "Information" are made.
  TCVNDatabaseInformation(TCVNCatalog& catalog, TCVNDatabaseSession& session,
                          TCVNDatabaseTableManagers& tableManagers,
                          std::function<void(TCVNBaseTable&)> holdTable, bool createSchemaInformation);

  // The 25 information tables of the schema "Information" (unless the
  // manager was made without them): system objects, temporary and
  // read-only, each with its definition and filler, not loaded.
  void CreateInformationTables();
  // Fills the information table of the manager (opened, one use) unless it
  // is loaded for the current user already: emptied, then its rows for that
  // user, in one batch; a failing filler leaves it empty and not loaded.
  void LoadInformationTable(TCVNDatabaseTableManager& manager);
  // Builds the rows of such a table for the current user into the opened,
  // emptied table (one batch).
  using TInformationFiller = std::function<void(TCVNDatabaseTableManager&)>;
  // Adds to the default schema a read-only, temporary system table with the
  // definition's columns and index (requires: open). Filler fills it when it
  // is opened and is not loaded or was loaded for another user; AlwaysLoad
  // fills it at every open. CheckChanges, when given, runs at every open
  // before that test: it looks whether what the rows come from was changed
  // elsewhere, and marks the table not loaded when it was.
  TCVNBaseTable& AddFilledTable(const TCVNInfoTable& definition, TInformationFiller filler, bool alwaysLoad,
                                std::function<void()> checkChanges = nullptr);
  // Marks the filled or information table of that definition (every one:
  // nullptr) not loaded, so that its next open fills it again.
  void MarkTableNotLoaded(const TCVNInfoTable* definition) noexcept;

  // The steps of the database manager's open and close.
  // Before the first manager of one of the database's information tables
  // makes its files: their BLOB blocks take the character set's default size.
  void PrepareInformationTable(TCVNBaseTable& table);
  // The catalog was read again: every table is filled again on its next open.
  void MarkInformationTablesNotLoaded() noexcept;
  // The database closes: the files of the filled tables go (with their rows).
  void DropInformationTableFiles();

 private:
  struct TInformationTableKind;
  struct TInformationTable {
    TCVNBaseTable* Table;
    void (TCVNDatabaseInformation::*Filler)(TCVNDatabaseTableManager&);
    // A filler from outside (used when Filler is null).
    TInformationFiller External;
    // Filled at every open.
    bool AlwaysLoad = false;
    // See AddFilledTable (null: the rows depend on nothing that changes elsewhere).
    std::function<void()> CheckChanges;
    // The login name the rows were filled for.
    std::u16string LoadUserName;
    // The table's files exist (it was filled since the database opened) and
    // the database manager holds one use of its manager.
    bool HasFiles = false;
  };
  void AddInformationTable(const TInformationTableKind& kind);
  TInformationTable* FindInformationTable(const TCVNBaseTable& table);
  // The current user is an administrator (or the session's own login), and
  // the object is visible to the current user. During a fill the answer is
  // the one found when the fill began: the user does not change within it.
  bool InformationAdministrator();
  bool InformationVisible(TCVNPrivilegedConfigObject& object);
  void LoadTablesInformation(TCVNDatabaseTableManager& manager);
  void LoadColumnsInformation(TCVNDatabaseTableManager& manager);
  void LoadViewsInformation(TCVNDatabaseTableManager& manager);
  void LoadConstraintsInformation(TCVNDatabaseTableManager& manager);
  void LoadConstraintColumnsInformation(TCVNDatabaseTableManager& manager);
  void LoadIndexesInformation(TCVNDatabaseTableManager& manager);
  void LoadIndexColumnsInformation(TCVNDatabaseTableManager& manager);
  void LoadTriggersInformation(TCVNDatabaseTableManager& manager);
  // Procedures, or with functions the functions and their result's type.
  void LoadRoutinesInformation(TCVNDatabaseTableManager& manager, bool functions);
  void LoadProceduresInformation(TCVNDatabaseTableManager& manager);
  void LoadFunctionsInformation(TCVNDatabaseTableManager& manager);
  void LoadTemporaryTablesInformation(TCVNDatabaseTableManager& manager);
  // The grants on each visible object of the list that the current user may see.
  void LoadPrivilegesInformation(TCVNDatabaseTableManager& manager, TCVNConfigObjects& objects);
  void LoadTablePrivilegesInformation(TCVNDatabaseTableManager& manager);
  void LoadViewPrivilegesInformation(TCVNDatabaseTableManager& manager);
  void LoadProcedurePrivilegesInformation(TCVNDatabaseTableManager& manager);
  void LoadFunctionPrivilegesInformation(TCVNDatabaseTableManager& manager);
  void LoadTriggerColumnsInformation(TCVNDatabaseTableManager& manager);
  void LoadTemporaryViewsInformation(TCVNDatabaseTableManager& manager);
  void LoadViewColumnsInformation(TCVNDatabaseTableManager& manager);
  void LoadViewIndexesInformation(TCVNDatabaseTableManager& manager);
  void LoadViewIndexColumnsInformation(TCVNDatabaseTableManager& manager);
  void LoadParamsInformation(TCVNDatabaseTableManager& manager, bool functions);
  void LoadProcedureParamsInformation(TCVNDatabaseTableManager& manager);
  void LoadFunctionParamsInformation(TCVNDatabaseTableManager& manager);
  // The objects of a selection of the default schema with their texts (or,
  // for a difference, their ALTER texts).
  void LoadSchemaSelectionInformation(TCVNDatabaseTableManager& manager, TCVNSelectedConfigObjects& objects,
                                      bool difference);
  void LoadSchemaObjectsInformation(TCVNDatabaseTableManager& manager);
  void LoadSchemaDifferenceInformation(TCVNDatabaseTableManager& manager);
  // One row per object that depends on object (visible to the current user).
  void AddDependencyRows(TCVNDatabaseTableManager& manager, TCVNConfigObject& object);
  void LoadDependenciesInformation(TCVNDatabaseTableManager& manager);

  TCVNCatalog* FCatalog;
  TCVNDatabaseSession& FSession;
  TCVNDatabaseTableManagers* FTableManagers;
  std::function<void(TCVNBaseTable&)> FHoldTable;
  bool FCreateSchemaInformation;
  // The information tables and their fillers, once created.
  std::vector<TInformationTable> FInformationTables;
  // Whether the user of the fill under way is an administrator (no value
  // outside a fill).
  std::optional<bool> FFillAdministrator;
};

}  // namespace cvn
