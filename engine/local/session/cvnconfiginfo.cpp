// The information tables of the configuration database: which tables there
// are, in which order, and how the rows of each are built for their reader.

#include "engine/local/session/cvnconfiginfo.h"

#include <algorithm>
#include <climits>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/catalog/cvncatalogexpr.h"
#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/config/cvndatatypes.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/catalog/config/cvnsysinfo.h"
#include "engine/catalog/jobs/cvnjob.h"
#include "engine/catalog/jobs/cvnjobschedule.h"
#include "engine/catalog/modules/cvnmigrator.h"
#include "engine/catalog/modules/cvnmodule.h"
#include "engine/catalog/modules/cvnmodulelib.h"
#include "engine/catalog/modules/cvntextfilter.h"
#include "engine/catalog/security/cvnprivilege.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/exec/managers/cvnstorefileslist.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/containers/cvnstringslist.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/time/cvndatetime.h"
#include "engine/foundation/value/cvnparam.h"
#include "engine/local/database/cvninforow.h"
#include "engine/local/engine/cvnloggedstmts.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/local/session/cvnserversessionsinfo.h"
#include "engine/storage/files/cvniostats.h"

namespace cvn {

namespace {

using TConfigRow = TCVNInformationRow;

// The databases of the configuration that the tables never show: the
// session's own information database and the cached-updates database.
bool IsSystemDatabaseName(std::u16string_view name) {
  // LoadDatabases and LoadDatabasePrivileges both filter through this test, so a database hidden
  // in one table does not show up through its grants in the other.
  return SameTextIgnoreCase(name, u"Configuration") || SameTextIgnoreCase(name, u"__Cursor__Cache");
}

// The buffer sizes fit the table's integer columns up to 2 GB.
int32_t ClampedInteger(int64_t value) {
  // A 3 GB size, 3221225472, becomes 2147483647; a plain cast would turn it into a negative
  // number.
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The session's store of temporary files, which the tables never show.
bool IsTemporaryStoreName(std::u16string_view name) { return SameTextIgnoreCase(name, u"__Temp_Files"); }

// The CREATE text of a store; without Passwords its password clauses are
// empty (a remote store's password and encryption password are stored
// secrets).
TCVNString StoreCreateSQL(const TCVNStore& store, bool restricted, bool passwords) {
  // The store can write its own text in three cases: the restricted form is asked for, the reader
  // may see the passwords, or there are none to hide. Only an administrator without the password
  // setting, on a store that has a secret, goes on to the copy below.
  if (restricted || passwords || (store.Password().empty() && store.EncryptionPassword().empty()))
    return store.GetCreateSQL(true, false, restricted);
  // The secrets are blanked on a copy because the store passed in is the configuration's own
  // object; clearing them there would take them from the store itself.
  TCVNStore copy(store.Config());
  copy.Assign(store, false);
  copy.SetPassword(u"");
  copy.SetEncryptionPassword(u"");
  return copy.GetCreateSQL(true, false, false);
}

// One row per privilege of the object that names a grantee; a user who is
// no administrator sees his own grants and those of his roles.
void AddPrivilegeRows(TCVNDatabaseTableManager& manager, TCVNPrivilegedConfigObject& object, TCVNUser* reader,
                      bool administrator) {
  TCVNPrivileges& privileges = object.Privileges();
  // Leaves before a row is built, since the callers run this once for each database or store and
  // many may have no grants.
  if (privileges.Count() == 0) return;
  TConfigRow row(manager);
  for (int32_t p = 0; p < privileges.Count(); ++p) {
    TCVNPrivilege& privilege = privileges.GetPrivilege(p);
    TCVNAuthorization* grantee = privilege.GetGrantedTo();
    if (grantee == nullptr) continue;
    // An administrator sees each named grant. For another reader the grantee decides: a user must
    // be the very same object as the reader, and a role must be one granted to the reader. A
    // reader Ann holding the role Clerks sees grants to Ann and to Clerks, but not one to Bob.
    // Without a reader nothing is shown.
    bool shown = administrator;
    if (!shown && reader != nullptr) {
      if (auto* granteeUser = dynamic_cast<TCVNUser*>(grantee))
        shown = granteeUser == reader;
      else if (auto* granteeRole = dynamic_cast<TCVNRole*>(grantee))
        shown = reader->HasBeenGrantedRole(*granteeRole);
    }
    if (!shown) continue;
    row.Text(u"Name", object.Name());
    row.Text(u"Privilege", privilege.GetName());
    row.Text(u"GrantedTo", grantee->Name());
    row.Text(u"GrantedBy", privilege.GrantedByName());
    row.Insert();
  }
}

// A time a store's listing gives: a backup's or update's comes from its
// header, which may hold anything; one that is no moment of the engine's
// calendar stays NULL.
void SetFileTime(TConfigRow& row, std::u16string_view columnName, int64_t timeStamp) {
  // The range is half open: it starts at the first millisecond of MinDate and ends just before the
  // day after MaxDate, so the whole last day is accepted. The day number is widened before it is
  // multiplied because 25 days of milliseconds, 2160000000, no longer fit 32 bits.
  constexpr int64_t first = int64_t{MinDate} * MSecsPerDay;
  constexpr int64_t end = (int64_t{MaxDate} + 1) * MSecsPerDay;
  if (timeStamp >= first && timeStamp < end) row[columnName].SetAsTimeStamp(timeStamp);
}

// A row of Backups (Backup) or Updates from a store's listing. A file whose
// header did not read (it is listed as a plain file) shows its name, time and
// size alone. Texts from a header are cut to their columns.
void AddStoreFileRow(TConfigRow& row, const TCVNStoreFile& file, std::u16string_view extension, bool backup) {
  std::u16string_view name = file.Name;
  // The name must be longer than the extension, so a file called just ".abc" keeps its name, while
  // "Sales.ABC" with the extension ".abc" is shown as "Sales". Only the view is shortened; the
  // listing's own string is untouched.
  if (!extension.empty() && name.size() > extension.size() &&
      SameTextIgnoreCase(name.substr(name.size() - extension.size()), extension))
    name.remove_suffix(extension.size());
  // The type must match the table being filled, so an updates file that carries the backup
  // extension is shown in Backups with its name, time and size alone.
  const bool header = file.Type == (backup ? CVN_STOREFILE_BACKUP : CVN_STOREFILE_UPDATES);
  row.ClippedText(u"Name", name);
  if (header) {
    row.Text(u"Description", file.Description);
    row.ClippedText(u"DatabaseName", file.DatabaseName);
    row.ClippedText(u"DatabasePath", file.DatabasePath);
  }
  SetFileTime(row, u"CreatedOn", file.CreatedOn);
  if (header) {
    row.ClippedText(u"CreatedBy", file.CreatedBy);
    row.Integer(u"CompressionLevel", file.CompressionLevel);
  }
  row[u"Size"].SetAsLargeInt(file.Size);
  if (header) {
    if (backup) {
      row.Boolean(u"IncludesCatalog", file.IncludesCatalog);
      row[u"CatalogVersion"].SetAsCurrency(file.CatalogVersion);
    }
    row.Integer(u"NumTables", file.NumTables());
    // The listing gives each table as its name, a tab and its size.
    std::u16string tables;
    for (const std::u16string& entry : file.Tables) {
      if (!tables.empty()) tables += u"\r\n";
      // The entries "Customer", tab, "4096" and "Orders", tab, "512" give "Customer" and "Orders"
      // on two lines. An entry without a tab is taken whole, because a failed find gives the
      // largest length and append stops at the end of the string.
      tables.append(entry, 0, entry.find(u'\t'));
    }
    row.Text(u"Tables", tables);
  }
  row.Insert();
}

}  // namespace

// The cast finds out whether this engine manager also serves remote sessions. FServerSessions
// stays null when it does not, and the session loaders use that to decide which of their tables
// have rows.
TCVNConfigInformation::TCVNConfigInformation(TCVNLocalSessionManager& session)
    : FSession(session), FServerSessions(dynamic_cast<TCVNServerSessionsSource*>(&session.EngineManager())) {}

void TCVNConfigInformation::CreateConfigTables(TCVNConfig& /*config*/) {
  using TLoad = void (TCVNConfigInformation::*)(TCVNDatabaseTableManager&);
  // One entry describes one table: the function that returns its definition, the member that fills
  // it, and two flags that say how its rows are kept up to date. A new table needs an entry here
  // and a loader.
  struct TKind {
    const TCVNInfoTable& (*Definition)();
    TLoad Load;
    // Set for tables that show live state, such as statistics, sessions and store listings, which
    // no change of the configuration would announce. Jobs sets both flags: its rows join stored
    // definitions with the engine's answer on whether a job is enabled and with the next run.
    bool AlwaysLoad;
    // The rows come from the configuration file (or the event log), which
    // other sessions change: its changes are looked for before every use.
    bool FromConfiguration;
  };
  // In creation order.
  static const TKind kinds[] = {
      {&TCVNDataTypes::InfoTable, &TCVNConfigInformation::LoadDataTypes, false, true},
      {&TCVNCollations::InfoTable, &TCVNConfigInformation::LoadCollations, false, true},
      {&TCVNModules::InfoTable, &TCVNConfigInformation::LoadModules, false, true},
      {&TCVNTextFilters::InfoTable, &TCVNConfigInformation::LoadTextFilters, false, true},
      {&TCVNWordGenerators::InfoTable, &TCVNConfigInformation::LoadWordGenerators, false, true},
      {&TCVNMigrators::InfoTable, &TCVNConfigInformation::LoadMigrators, false, true},
      {&TCVNMigratorParams::InfoTable, &TCVNConfigInformation::LoadMigratorParams, false, true},
      {&TCVNMigratorTables::InfoTable, &TCVNConfigInformation::LoadMigratorTables, false, true},
      {&TCVNMigratorViews::InfoTable, &TCVNConfigInformation::LoadMigratorViews, false, true},
      {&TCVNMigratorFunctions::InfoTable, &TCVNConfigInformation::LoadMigratorFunctions, false, true},
      {&TCVNMigratorProcedures::InfoTable, &TCVNConfigInformation::LoadMigratorProcedures, false, true},
      {&TCVNFileIOStatistics::InfoTable, &TCVNConfigInformation::LoadFileIOStatistics, true, false},
      {&TCVNSessionStatistics::InfoTable, &TCVNConfigInformation::LoadSessionStatistics, true, false},
      {&TCVNLogEvents::InfoTable, &TCVNConfigInformation::LoadLogEvents, false, true},
      {&TCVNStatementsLogged::InfoTable, &TCVNConfigInformation::LoadLoggedStatements, true, false},
      {&TCVNBackups::InfoTable, &TCVNConfigInformation::LoadBackups, true, false},
      {&TCVNServerSessions::InfoTable, &TCVNConfigInformation::LoadServerSessions, true, false},
      {&TCVNServerSessionLocks::InfoTable, &TCVNConfigInformation::LoadServerSessionLocks, true, false},
      {&TCVNServerStatistics::InfoTable, &TCVNConfigInformation::LoadServerSessionStatistics, true, false},
      {&TCVNUpdates::InfoTable, &TCVNConfigInformation::LoadUpdates, true, false},
      {&TCVNUsers::InfoTable, &TCVNConfigInformation::LoadUsers, false, true},
      {&TCVNRoles::InfoTable, &TCVNConfigInformation::LoadRoles, false, true},
      {&TCVNUserRoles::InfoTable, &TCVNConfigInformation::LoadUserRoles, false, true},
      {&TCVNDatabaseContainers::InfoTable, &TCVNConfigInformation::LoadDatabases, false, true},
      {&TCVNDatabasePrivileges::InfoTable, &TCVNConfigInformation::LoadDatabasePrivileges, false, true},
      {&TCVNJobs::InfoTable, &TCVNConfigInformation::LoadJobs, true, true},
      {&TCVNStores::InfoTable, &TCVNConfigInformation::LoadStores, false, true},
      {&TCVNStoreFiles::InfoTable, &TCVNConfigInformation::LoadFiles, true, false},
      {&TCVNStorePrivileges::InfoTable, &TCVNConfigInformation::LoadStorePrivileges, false, true},
  };
  // Without a configuration database there is nowhere to add the tables, and the call ends without
  // an error.
  TCVNDatabaseManager* database = FSession.ConfigDatabaseManager();
  if (database == nullptr) return;
  for (const TKind& kind : kinds) {
    // The filler is kept by the driver and called later, so it copies the member pointer. It also
    // holds this object's address, which means this object must outlive the use of the tables.
    std::function<void(TCVNDatabaseTableManager&)> filler =
        [this, load = kind.Load](TCVNDatabaseTableManager& manager) { (this->*load)(manager); };
    std::function<void()> checkChanges;
    // Tables of live state keep an empty function here. For the others the definition's address
    // tells the event log from the rest, so a read of LogEvents looks at the log and the remaining
    // ones look at the configuration.
    if (kind.FromConfiguration)
      checkChanges = [this, log = &kind.Definition() == &TCVNLogEvents::InfoTable()] { ReadChanges(log); };
    FSession.DatabaseDriver().AddFilledTable(*database, kind.Definition(), std::move(filler), kind.AlwaysLoad,
                                             std::move(checkChanges));
  }
}

void TCVNConfigInformation::ReadChanges(bool log) {
  // The setting decides whether Users and Stores contain secrets, yet changing it writes nothing
  // to the configuration, so the reads below would not notice it. The last value seen is compared
  // instead, and only these two tables are marked. This stands before the log branch, so a check
  // for LogEvents notices the change as well.
  const bool shown = FSession.Settings().ShowPasswords();
  if (shown != FPasswordsShown) {
    FPasswordsShown = shown;
    MarkNotLoaded(&TCVNUsers::InfoTable());
    MarkNotLoaded(&TCVNStores::InfoTable());
  }
  // A read brings in what another session wrote since this one last read;
  // the change marks the tables not loaded (the session's handlers).
  if (log) {
    TCVNLogManager& manager = FSession.Configuration().LogManager();
    manager.BeginRead();
    manager.EndRead();
    return;
  }
  TCVNConfigManager& manager = FSession.Configuration().ConfigManager();
  manager.BeginRead();
  manager.EndRead();
}

void TCVNConfigInformation::MarkNotLoaded(const TCVNInfoTable* definition) noexcept {
  // Without a configuration database there is no table to mark, and the call does nothing.
  if (TCVNDatabaseManager* database = FSession.ConfigDatabaseManager())
    FSession.DatabaseDriver().MarkTableNotLoaded(*database, definition);
}

// Asked anew by the loaders at each fill instead of being stored, because the session's current
// user can change; it is null while nobody is logged in.
TCVNUser* TCVNConfigInformation::Reader() const { return FSession.CurrentUser(); }

// Nobody logged in is no administrator: the tables then show nothing that
// needs a right.
bool TCVNConfigInformation::Administrator() const {
  TCVNUser* reader = Reader();
  return reader != nullptr && FSession.IsAdministrator(reader);
}

void TCVNConfigInformation::LoadDataTypes(TCVNDatabaseTableManager& manager) {
  // One row object serves the whole loop: columns are set by name and Insert adds the row. The
  // loaders that set some columns only under a condition rely on each new row starting empty.
  TConfigRow row(manager);
  TCVNDataTypes& types = FSession.Config().DataTypes();
  for (int32_t i = 0; i < types.Count(); ++i) {
    TCVNDataType& type = types.GetDataType(i);
    row.Text(u"Name", type.Name());
    row.Text(u"Description", type.Description());
    row.Integer(u"BinarySize", type.BinarySize());
    row.Insert();
  }
}

void TCVNConfigInformation::LoadCollations(TCVNDatabaseTableManager& manager) {
  TConfigRow row(manager);
  TCVNCollations& collations = FSession.Config().Collations();
  for (int32_t i = 0; i < collations.Count(); ++i) {
    TCVNCollation& collation = collations.GetCollation(i);
    row.Text(u"Name", collation.Name());
    row.Text(u"Description", collation.Description());
    row.Insert();
  }
}

void TCVNConfigInformation::LoadModules(TCVNDatabaseTableManager& manager) {
  TConfigRow row(manager);
  const bool administrator = Administrator();
  TCVNModules& modules = FSession.Config().Modules();
  for (int32_t i = 0; i < modules.Count(); ++i) {
    // The list hands out its general object type. The cast is unchecked and holds because this
    // list belongs to the modules.
    auto& module = static_cast<TCVNModule&>(*modules.Objects(i));
    // The library loads through the configuration, from its modules folder
    // only; a module that does not load shows its name and texts alone.
    bool loaded = false;
    // A library that fails to load must not cost the reader the other modules, so the failure only
    // leaves this module's library columns empty.
    try {
      module.Library().LoadModule(0);
      loaded = true;
    } catch (const ECVNException&) {
    }
    row.Text(u"Name", module.Name());
    row.Text(u"Description", module.Description());
    if (administrator) row.Text(u"FilePath", module.Path());
    if (loaded) {
      // The columns are set one after the other, so those already answered stay when a later
      // question fails. If the character set cannot be read, the version, description and type are
      // still shown.
      try {
        row.Text(u"FileVersion", module.Library().ModuleVersion());
        row.Text(u"FileDescription", module.Library().ModuleDescription());
        row.Text(u"Type", ModuleTypeName(module.ModuleType()));
        const int32_t characterSet = module.ModuleCharSet();
        // A negative number stands for no character set, and the column then stays NULL.
        if (characterSet >= 0) row.Text(u"CharacterSet", CharacterSetName(characterSet));
      } catch (const ECVNException&) {
        // The columns the library could not answer stay NULL.
      }
    }
    // Set outside the guarded blocks because the texts come from the configuration object and not
    // from the library, so a module that did not load has them too. The last argument asks for the
    // restricted text when the reader is no administrator.
    row.Text(u"CreateSQL", module.GetCreateSQL(true, false, !administrator));
    row.Text(u"DropSQL", module.GetDropSQL(true, false));
    // Undoes only the load made above: a module whose load failed has nothing to give back.
    if (loaded) {
      try {
        module.Library().UnloadModule();
      } catch (const ECVNException&) {
        // The library goes with the configuration at the latest.
      }
    }
    row.Insert();
  }
}

void TCVNConfigInformation::LoadTextFilters(TCVNDatabaseTableManager& manager) {
  TConfigRow row(manager);
  const bool administrator = Administrator();
  TCVNTextFilters& filters = FSession.Config().TextFilters();
  for (int32_t i = 0; i < filters.Count(); ++i) {
    auto& filter = static_cast<TCVNTextFilter&>(*filters.Objects(i));
    row.Text(u"Name", filter.Name());
    row.Text(u"Description", filter.Description());
    row.Text(u"Type", filter.FilterType());
    row.Text(u"ModuleName", filter.ModuleName());
    // The row is shown to everyone, but a reader who is no administrator gets the restricted
    // CREATE text.
    row.Text(u"CreateSQL", filter.GetCreateSQL(true, false, !administrator));
    row.Text(u"DropSQL", filter.GetDropSQL(true, false));
    row.Insert();
  }
}

namespace {

// Word generators and migrators: name, description, module (none for a
// system object), CREATE and DROP texts.
template <typename TObject>
void AddModuleObjectRows(TCVNDatabaseTableManager& manager, TCVNConfigObjects& objects, bool administrator) {
  TConfigRow row(manager);
  for (int32_t i = 0; i < objects.Count(); ++i) {
    // The cast is unchecked, so TObject must be the class that the passed list really holds. The
    // template is needed for members such as ModuleName that are reached through that class.
    auto& object = static_cast<TObject&>(*objects.Objects(i));
    row.Text(u"Name", object.Name());
    row.Text(u"Description", object.Description());
    if (!object.SystemObject()) row.Text(u"ModuleName", object.ModuleName());
    row.Text(u"CreateSQL", object.GetCreateSQL(true, false, !administrator));
    row.Text(u"DropSQL", object.GetDropSQL(true, false));
    row.Insert();
  }
}

}  // namespace

void TCVNConfigInformation::LoadWordGenerators(TCVNDatabaseTableManager& manager) {
  AddModuleObjectRows<TCVNWordGenerator>(manager, FSession.Config().WordGenerators(), Administrator());
}

void TCVNConfigInformation::LoadMigrators(TCVNDatabaseTableManager& manager) {
  AddModuleObjectRows<TCVNMigrator>(manager, FSession.Config().Migrators(), Administrator());
}

void TCVNConfigInformation::WithSessionMigrator(const std::function<void(TCVNMigrator&)>& use) {
  // With no migrator chosen in the session, the callback is not called. The migrator tables are
  // then simply empty and raise no error.
  if (FSession.Migrator().empty()) return;
  // A migrator dropped since SET MIGRATOR named it: 401, as for any use.
  auto& migrator =
      static_cast<TCVNMigrator&>(*FSession.Config().Migrators().FindByName(FSession.Migrator(), true));
  // A module session the migrator holds already is not this fill's to close.
  const bool alreadyOpen = migrator.ModuleHandle() != 0;
  // Whether the module was open has to be noted before this call, since afterwards a handle exists
  // in both cases. The closing step is set up only after the call, so a failed open is not
  // followed by a close, while a failure in the callback is.
  migrator.OpenModule();
  const TCVNFinally close([&migrator, alreadyOpen] {
    if (!alreadyOpen) migrator.CloseModule();
  });
  use(migrator);
}

void TCVNConfigInformation::LoadMigratorParams(TCVNDatabaseTableManager& manager) {
  // The parameters come from the module of the session's migrator, one row each. Which of
  // Collation, Length, Precision and Scale are filled depends on the data type; those that do not
  // apply stay NULL.
  TConfigRow row(manager);
  TCVNConfig& config = FSession.Config();
  WithSessionMigrator([&](TCVNMigrator& migrator) {
    // Asked of the module into a list of the fill's own: the migrator's list
    // holds what a migration sets.
    TCVNParamValues params(migrator.GetConfigCharacterSet());
    migrator.Module().Library().CallGetParams(migrator.ModuleHandle(), params);
    static constexpr std::u16string_view modeNames[] = {u"Unknown", u"In", u"Out", u"InOut"};
    for (int32_t i = 0; i < params.Count(); ++i) {
      const TCVNParamValue& param = params.Params(i);
      // The names and values are the module's: cut to their columns.
      row.ClippedText(u"Name", param.Name());
      // The mode is used as an index into the four names, so the test keeps an unexpected value
      // from reading past the array. Mode then stays NULL.
      if (param.ParamType() >= ptNone && param.ParamType() <= ptInputOutput)
        row.Text(u"Mode", modeNames[param.ParamType()]);
      const int32_t type = param.DataType();
      row.Text(u"Type", DataTypeName(type, param.SubType()));
      // A character parameter gets a collation and a length, a byte parameter only a length, and a
      // text BLOB only a collation. Integers show their scale, and the two fractional types show a
      // fixed precision, with the scale added for decimals.
      if (type == CVN_TYPE_CHAR) {
        row.ClippedText(u"Collation", config.GetCollationName(param.Collation()));
        row.Integer(u"Length", param.DefinedLength());
      } else if (type == CVN_TYPE_BYTE) {
        row.Integer(u"Length", param.DefinedLength());
      } else if (type == CVN_TYPE_BLOB && param.SubType() == CVN_SUBTYPE_CLOB) {
        row.ClippedText(u"Collation", config.GetCollationName(param.Collation()));
      } else if (type == CVN_TYPE_SMALLINT || type == CVN_TYPE_INTEGER || type == CVN_TYPE_BIGINT) {
        row.Integer(u"Scale", param.Scale());
      } else if (type == CVN_TYPE_FLOAT) {
        row.Integer(u"Precision", 16);
      } else if (type == CVN_TYPE_DECIMAL) {
        row.Integer(u"Precision", 19);
        row.Integer(u"Scale", param.Scale());
      }
      // A parameter without a default leaves the column NULL, which keeps it apart from a default
      // that is an empty text.
      if (!param.Null()) row.ClippedText(u"DefaultValue", param.AsString());
      row.Insert();
    }
  });
}

void TCVNConfigInformation::AddMigratorNameRows(TCVNDatabaseTableManager& manager,
                                                void (TCVNMigrator::*names)(TCVNStringsList& objectNames)) {
  // Shared by the four loaders below, which differ only in the migrator method they pass. The
  // names are gathered in a local list first, and the rows are then made from it while the module
  // is still open.
  TConfigRow row(manager);
  WithSessionMigrator([&](TCVNMigrator& migrator) {
    TCVNStringsList listed;
    (migrator.*names)(listed);
    for (int32_t i = 0; i < listed.Count(); ++i) {
      // An empty name identifies no object and gets no row.
      if (listed.Strings(i).empty()) continue;
      row.ClippedText(u"Name", listed.Strings(i));
      row.Insert();
    }
  });
}

void TCVNConfigInformation::LoadMigratorTables(TCVNDatabaseTableManager& manager) {
  AddMigratorNameRows(manager, &TCVNMigrator::GetTableNames);
}

void TCVNConfigInformation::LoadMigratorViews(TCVNDatabaseTableManager& manager) {
  AddMigratorNameRows(manager, &TCVNMigrator::GetViewNames);
}

void TCVNConfigInformation::LoadMigratorFunctions(TCVNDatabaseTableManager& manager) {
  AddMigratorNameRows(manager, &TCVNMigrator::GetFunctionNames);
}

void TCVNConfigInformation::LoadMigratorProcedures(TCVNDatabaseTableManager& manager) {
  AddMigratorNameRows(manager, &TCVNMigrator::GetProcedureNames);
}

void TCVNConfigInformation::LoadFileIOStatistics(TCVNDatabaseTableManager& manager) {
  TConfigRow row(manager);
  // A reader without the right gets an empty table and no error. The other loaders restricted to
  // administrators act in the same way.
  if (!Administrator()) return;
  TCVNIOStatisticsArray statistics;
  FSession.EngineManager().GetAllBufferedFileIOStatistics(statistics);
  for (const TCVNIOStatistics& file : statistics) {
    row.Text(u"FileName", file.FileName);
    row.Integer(u"BlockSize", file.BufferSize);
    row[u"MaxSize"].SetAsLargeInt(file.MaxBuffers);
    row[u"Hits"].SetAsLargeInt(file.Hits);
    row[u"Misses"].SetAsLargeInt(file.Misses);
    row[u"HitRatio"].SetAsCurrency(file.HitRatio);
    row[u"Reads"].SetAsLargeInt(file.Reads);
    row[u"BytesRead"].SetAsLargeInt(file.BytesRead);
    row[u"AvgRead"].SetAsCurrency(file.AvgRead);
    row[u"Writes"].SetAsLargeInt(file.Writes);
    row[u"BytesWritten"].SetAsLargeInt(file.BytesWritten);
    row[u"AvgWrite"].SetAsCurrency(file.AvgWrite);
    row[u"TotalAllocated"].SetAsLargeInt(file.AllocatedBuffers);
    row[u"TotalDirty"].SetAsLargeInt(file.DirtyBuffers);
    row[u"TotalFlushes"].SetAsLargeInt(file.Flushes);
    row.Insert();
  }
}

namespace {

// The rows of a session's statistics list (GetStatistics filled it), its
// handle and name first.
void AddStatisticsRows(TConfigRow& row, const TCVNLocalSessionManager& session) {
  // This is a reference into the session and not a copy, so the caller must keep the session
  // locked, or be that session, until the rows are written.
  const TCVNStatisticsArray& statistics = session.Statistics();
  for (int32_t i = 0; i < statistics.Count(); ++i) {
    const TCVNStatistics& entry = statistics.Items(i);
    row.Integer(u"SessionID", session.Handle());
    row.ClippedText(u"SessionName", session.Name());
    row.Text(u"DatabaseName", entry.DatabaseName);
    row.Text(u"TableName", entry.TableName);
    row.Text(u"BufferMgr", entry.BufferManagerName);
    row.Integer(u"MaxBufferSize", ClampedInteger(entry.MaxBufferSize));
    row.Integer(u"CurrentBufferSize", ClampedInteger(entry.CurrentBufferSize));
    row[u"Hits"].SetAsLargeInt(entry.Hits);
    row[u"Misses"].SetAsLargeInt(entry.Misses);
    row[u"HitRatio"].SetAsCurrency(entry.HitRatio);
    row[u"Reads"].SetAsLargeInt(entry.Reads);
    row[u"BytesRead"].SetAsLargeInt(entry.BytesRead);
    row[u"Writes"].SetAsLargeInt(entry.Writes);
    row[u"BytesWritten"].SetAsLargeInt(entry.BytesWritten);
    row.Insert();
  }
}

// How long a filler waits for each other session it reads.
constexpr uint32_t kSessionWaitMs = 30000;

}  // namespace

void TCVNConfigInformation::LoadSessionStatistics(TCVNDatabaseTableManager& manager) {
  TConfigRow row(manager);
  // A server's sessions show in ServerSessionStatistics.
  if (FServerSessions != nullptr || !Administrator()) return;
  TCVNEngineManager& engine = FSession.EngineManager();
  // The loop is ended by the guard below even when a session's statistics fail. That guard is
  // declared outside the loop, so the session being read is unlocked before the loop is ended.
  engine.BeginSessionManagerLoop();
  const TCVNFinally endLoop([&engine] { engine.EndSessionManagerLoop(); });
  // These two are the position in the walk: NextSessionManager takes them and moves them on to the
  // next session, starting from handle 0 and no session.
  int32_t handle = 0;
  TCVNEngineSessionManager* next = nullptr;
  // Every other session is locked while its list is built and read; this
  // one is the caller's and locked already.
  while (engine.NextSessionManager(handle, next, kSessionWaitMs, true, FSession.Handle())) {
    // Made anew in each round, so it also unlocks a session that is skipped with continue. The
    // pointer is copied now because the next round overwrites it. For this session's own handle it
    // is null, since the walk did not lock it and must not unlock it.
    const TCVNFinally unlock([&engine, locked = handle == FSession.Handle() ? nullptr : next] {
      if (locked != nullptr) engine.UnlockSessionManager(*locked);
    });
    auto* session = dynamic_cast<TCVNLocalSessionManager*>(next);
    // Sessions of another kind and sessions that are not open have no statistics to give and are
    // passed over.
    if (session == nullptr || !session->Opened()) continue;
    // Builds the list that AddStatisticsRows reads; without this call the rows would show whatever
    // an earlier call left there.
    session->GetStatistics();
    AddStatisticsRows(row, *session);
  }
}

void TCVNConfigInformation::LoadServerSessions(TCVNDatabaseTableManager& manager) {
  TConfigRow row(manager);
  // Only an engine that serves remote sessions has this source; on a plain local engine the table
  // stays empty for everyone, administrators included.
  if (FServerSessions == nullptr || !Administrator()) return;
  // The details come ready from the source, so this loop neither visits the sessions themselves
  // nor uses the wait time of the two loaders below.
  for (const TCVNServerSessionDetails& session : FServerSessions->ServerSessionDetails()) {
    row.Integer(u"ID", session.ID);
    // Names, process and address come from the client.
    row.ClippedText(u"Name", session.Name);
    row.Text(u"Description", session.Description);
    row[u"Created"].SetAsTimeStamp(session.Created);
    row[u"LastConnected"].SetAsTimeStamp(session.LastConnected);
    row.Boolean(u"Connected", session.Connected);
    row.Boolean(u"Encrypted", session.Encrypted);
    row.ClippedText(u"IPAddress", session.Address);
    row.ClippedText(u"User", session.UserName);
    row.ClippedText(u"Process", session.ProcessName);
    row.Insert();
  }
}

void TCVNConfigInformation::LoadServerSessionLocks(TCVNDatabaseTableManager& manager) {
  TConfigRow row(manager);
  if (FServerSessions == nullptr || !Administrator()) return;
  // Lock types count from 1, so a name is found at the type minus one: type 2 gives "Exclusive".
  // The order must follow the lock type numbers, and CVN_ROW_LOCK_TYPE must not exceed the number
  // of names, as it is the upper bound tested below.
  static constexpr std::u16string_view lockTypeNames[] = {u"Shared", u"Exclusive",   u"Read",
                                                          u"Write",  u"Transaction", u"Row"};
  FServerSessions->ForEachServerSession(FSession.Handle(), kSessionWaitMs,
                                        [&](TCVNLocalSessionManager& session) {
                                          if (!session.Opened()) return;
                                          // Refreshes the session's own list, which the reference
                                          // on the next line then reads, so the order of the two
                                          // matters.
                                          session.GetLocks();
                                          const TCVNLocks& locks = session.Locks();
                                          for (int32_t i = 0; i < locks.Count(); ++i) {
                                            const TCVNLock& lock = locks.Items(i);
                                            row.Integer(u"SessionID", session.Handle());
                                            row.ClippedText(u"SessionName", session.Name());
                                            row.Text(u"DatabaseName", lock.DatabaseName);
                                            row.Text(u"ObjectName", lock.ObjectName);
                                            row.Text(u"ObjectType", lock.ObjectType);
                                            // A type outside the known range still gets its row,
                                            // with LockType left NULL.
                                            if (lock.LockType >= 1 && lock.LockType <= CVN_ROW_LOCK_TYPE)
                                              row.Text(u"LockType", lockTypeNames[lock.LockType - 1]);
                                            // Only a row lock concerns a single row; for the other
                                            // types the number is left NULL so that it is not
                                            // taken for a row number.
                                            if (lock.LockType == CVN_ROW_LOCK_TYPE)
                                              row.Integer(u"Number", lock.Number);
                                            row.Insert();
                                          }
                                        });
}

void TCVNConfigInformation::LoadServerSessionStatistics(TCVNDatabaseTableManager& manager) {
  TConfigRow row(manager);
  if (FServerSessions == nullptr || !Administrator()) return;
  // Has the same purpose as LoadSessionStatistics, but the server's source does the walking and
  // only the work on one session is given here. Both write their rows through AddStatisticsRows
  // and therefore fill the same columns.
  FServerSessions->ForEachServerSession(FSession.Handle(), kSessionWaitMs,
                                        [&](TCVNLocalSessionManager& session) {
                                          if (!session.Opened()) return;
                                          session.GetStatistics();
                                          AddStatisticsRows(row, session);
                                        });
}

void TCVNConfigInformation::LoadLogEvents(TCVNDatabaseTableManager& manager) {
  TConfigRow row(manager);
  if (!Administrator()) return;
  TCVNLogManager& log = FSession.Configuration().LogManager();
  // The read stays open over the whole loop, because First and Next move through the log from one
  // event to the next. The guard follows the call, so a read that could not begin is not ended.
  log.BeginRead();
  // The filler's error, if any, is the one to report.
  const TCVNQuietFinally endRead([&log] { log.EndRead(); });
  TCVNLogEvent event;
  // One event object is filled again on each step, and its values must be passed to the row before
  // Next replaces them.
  for (bool found = log.First(event); found; found = log.Next(event)) {
    row.Text(u"Category", event.CategoryName());
    row.Text(u"Function", event.FunctionName());
    // The code is shown only for error events that have one; for others the column stays NULL and
    // does not show a 0.
    if (event.Category == lcError && event.ErrorCode != 0) row.Integer(u"ErrorCode", event.ErrorCode);
    row.Text(u"Description", event.Description);
    row[u"LogTimeStamp"].SetAsTimeStamp(event.DateTime);
    row[u"Version"].SetAsCurrency(event.Version);
    row.Integer(u"Build", event.Build);
    row.Text(u"ProductType", event.ProductType);
    row.Text(u"User", event.UserName);
    row.Text(u"Process", event.ProcessName);
    row.Integer(u"ThreadID", event.ThreadID);
    row.Integer(u"SessionID", event.SessionID);
    row.Text(u"SessionName", event.SessionName);
    row.Text(u"SessionDescription", event.SessionDescription);
    row.Text(u"IPAddress", event.Address);
    row.Boolean(u"Encrypted", event.Encrypted);
    row.Insert();
  }
}

void TCVNConfigInformation::WithStoreFiles(const std::u16string& storeName, const std::u16string& mask,
                                           const std::function<void(const TCVNStoreFilesList&)>& use) {
  // An empty name means that the session has chosen no store for this purpose. The table is then
  // empty and raises no error.
  if (storeName.empty()) return;
  // Only a store of this machine: a local session has no way to a remote
  // one's files (and a remote store has no folder here to list).
  TCVNStoreManager* store = FSession.OpenStore(storeName, ltShared, true);
  // Set up after the store was opened, so it closes only a store that was really opened, and it
  // does so even when the listing or the callback fails.
  const TCVNFinally close([this, &store] { FSession.CloseStore(store); });
  // Lists the folder again with the mask, so the callback sees the files as they are now and not
  // an earlier listing.
  store->RefreshFiles(mask);
  // The list belongs to the open store, which is closed when this function returns. The callback
  // must copy what it needs and keep no reference.
  use(store->FilesList());
}

void TCVNConfigInformation::LoadBackups(TCVNDatabaseTableManager& manager) {
  TConfigRow row(manager);
  // Used twice: in the mask that selects the files, and in AddStoreFileRow, which removes it from
  // the names shown.
  const std::u16string extension = FSession.Settings().BackupExtension();
  WithStoreFiles(FSession.BackupsStore(), u"*" + extension, [&](const TCVNStoreFilesList& files) {
    for (int32_t i = 0; i < files.Count(); ++i) AddStoreFileRow(row, files.Files(i), extension, true);
  });
}

void TCVNConfigInformation::LoadUpdates(TCVNDatabaseTableManager& manager) {
  TConfigRow row(manager);
  const std::u16string extension = FSession.Settings().UpdateExtension();
  // The false at the end of the AddStoreFileRow call selects the header type of update files and
  // leaves out the two catalog columns, which only Backups has.
  WithStoreFiles(FSession.UpdatesStore(), u"*" + extension, [&](const TCVNStoreFilesList& files) {
    for (int32_t i = 0; i < files.Count(); ++i) AddStoreFileRow(row, files.Files(i), extension, false);
  });
}

void TCVNConfigInformation::LoadFiles(TCVNDatabaseTableManager& manager) {
  TConfigRow row(manager);
  WithStoreFiles(FSession.FilesStore(), u"*.*", [&](const TCVNStoreFilesList& files) {
    for (int32_t i = 0; i < files.Count(); ++i) {
      const TCVNStoreFile& file = files.Files(i);
      // The full name is shown here, unlike in Backups and Updates, where the extension is
      // removed. Files of different kinds can lie side by side in this store, and the extension
      // tells them apart.
      row.ClippedText(u"Name", file.Name);
      SetFileTime(row, u"CreatedOn", file.CreatedOn);
      SetFileTime(row, u"ModifiedOn", file.ModifiedOn);
      row[u"Size"].SetAsLargeInt(file.Size);
      row.Insert();
    }
  });
}

void TCVNConfigInformation::LoadLoggedStatements(TCVNDatabaseTableManager& manager) {
  TConfigRow row(manager);
  if (!Administrator()) return;
  // The texts were stored with their password values replaced.
  TCVNLoggedStatements& statements = FSession.EngineManager().LoggedStatements();
  // The list belongs to the engine and not to this session, and the loop works on references into
  // it. The read therefore has to last until the final row is written, and the guard ends it also
  // on a failure.
  statements.BeginRead();
  const TCVNFinally endRead([&statements] { statements.EndRead(); });
  for (int32_t i = 0; i < statements.Count(); ++i) {
    const TCVNLoggedStatement& statement = statements.Statements(i);
    row[u"ExecutedOn"].SetAsTimeStamp(statement.DateTime);
    row.Text(u"User", statement.UserName);
    row.Text(u"Process", statement.ProcessName);
    row.Integer(u"SessionID", statement.SessionID);
    row.Text(u"SessionName", statement.SessionName);
    row.Text(u"SessionDescription", statement.SessionDescription);
    row.Text(u"DatabaseName", statement.DatabaseName);
    row.Text(u"SQL", statement.SQL);
    // The stored time is divided by a thousand: 1500 becomes 1.5. The divisor is a floating-point
    // number so that the fraction is kept.
    row[u"ExecutionTime"].SetAsDouble(statement.ExecutionTime / 1000.0);
    row.Integer(u"RowsAffected", statement.RowsAffected);
    row.Insert();
  }
}

void TCVNConfigInformation::LoadJobs(TCVNDatabaseTableManager& manager) {
  TConfigRow row(manager);
  if (!Administrator()) return;
  static constexpr std::u16string_view typeNames[] = {
      u"Once",          u"Daily",  u"Weekly",        u"Monthly",         u"Every X Days",
      u"Every X Weeks", u"Hourly", u"Every X Hours", u"Every X Minutes", u"At Server Start"};
  TCVNJobs& jobs = FSession.Config().Jobs();
  for (int32_t i = 0; i < jobs.Count(); ++i) {
    TCVNJob& job = jobs.GetJob(i);
    const TCVNJobSchedule& schedule = job.Schedule();
    // The run type decides which of the schedule columns apply; it is read once and steers the
    // conditions below.
    const int32_t runType = schedule.RunType;
    row.Text(u"Name", job.Name());
    row.Text(u"Description", job.Description());
    row.Text(u"Attributes", job.Attributes());
    row[u"Version"].SetAsCurrency(job.UserVersion());
    row.Text(u"Category", job.RunCategory());
    row.Text(u"UserName", job.RunUserName());
    // 0 is no date (and no value of the Date type): the column stays NULL.
    if (schedule.StartDate != 0) row[u"StartDate"].SetAsDate(schedule.StartDate);
    if (schedule.EndDate != 0) row[u"EndDate"].SetAsDate(schedule.EndDate);
    // The run type itself is the index, so the names must stay in the order of the jr constants. A
    // type outside that range leaves the column NULL.
    if (runType >= jrOnce && runType <= jrAtServerStart) row.Text(u"Type", typeNames[runType]);
    // The two flags are independent. A job that runs every X weeks fills both Interval and Days,
    // one that runs every X days only Interval, a daily one only Days, and one that runs once
    // neither.
    const bool withInterval = runType == jrEveryDays || runType == jrEveryWeeks || runType == jrEveryHours ||
                              runType == jrEveryMinutes;
    const bool withDays = runType == jrDaily || runType == jrWeekly || runType == jrEveryWeeks ||
                          runType == jrHourly || runType == jrEveryHours || runType == jrEveryMinutes;
    if (withInterval) row.Integer(u"Interval", schedule.Interval);
    if (withDays) row.Text(u"Days", schedule.DayNames());
    if (runType == jrMonthly) {
      // A monthly job names its day in one of two ways. When DayOfMonth is set, its name is shown
      // and DayNumber stays NULL; when it is 0, the plain day number is shown instead.
      if (schedule.DayOfMonth != 0)
        row.Text(u"DayOfMonth", schedule.DayOfMonthName());
      else
        row.Integer(u"DayNumber", schedule.DayNumber);
      row.Text(u"Months", schedule.MonthNames());
    }
    row[u"StartTime"].SetAsTime(schedule.StartTime);
    row[u"EndTime"].SetAsTime(schedule.EndTime);
    row.Text(u"Definition", job.Definition().Expression());
    if (schedule.LastRun != 0) row[u"LastRun"].SetAsTimeStamp(schedule.LastRun);
    // The engine's answer decides whether a next run is shown, while the Enabled column below
    // comes from the job itself. A job can therefore show Enabled as true with NextRun NULL. A
    // next run of 0 also means that there is none.
    if (FSession.EngineManager().JobEnabled(job.Name())) {
      const int64_t nextRun = job.NextRun();
      if (nextRun != 0) row[u"NextRun"].SetAsTimeStamp(nextRun);
    }
    row.Boolean(u"Enabled", job.Enabled());
    // The full text is asked for without a test, because only an administrator gets past the check
    // at the top.
    row.Text(u"CreateSQL", job.GetCreateSQL(true, false, false));
    row.Text(u"DropSQL", job.GetDropSQL(true, false));
    row.Insert();
  }
}

void TCVNConfigInformation::LoadUsers(TCVNDatabaseTableManager& manager) {
  TConfigRow row(manager);
  TCVNUser* reader = Reader();
  const bool administrator = Administrator();
  // A stored secret only for an administrator, and only when the site allows it.
  const bool passwords = administrator && FSession.Settings().ShowPasswords();
  TCVNUsers& users = FSession.Config().Users();
  for (int32_t i = 0; i < users.Count(); ++i) {
    TCVNUser& user = users.GetUser(i);
    // Compares the objects themselves and not their names. Others than administrators get just
    // their own row, and when nobody is logged in the null reader equals no user, so the table is
    // empty.
    if (!administrator && &user != reader) continue;
    row.Text(u"Name", user.Name());
    if (passwords) row.Text(u"Password", user.Password());
    // 0 means that no change was recorded; the column stays NULL and does not show a date made
    // from 0.
    if (user.PasswordChanged() != 0) row[u"PasswordLastChanged"].SetAsTimeStamp(user.PasswordChanged());
    row.Text(u"Description", user.Description());
    row.Text(u"Attributes", user.Attributes());
    row.Text(u"CreateSQL", user.GetCreateSQL(true, false, !administrator));
    row.Text(u"DropSQL", user.GetDropSQL(true, false));
    row.Insert();
  }
}

void TCVNConfigInformation::LoadRoles(TCVNDatabaseTableManager& manager) {
  TConfigRow row(manager);
  TCVNUser* reader = Reader();
  const bool administrator = Administrator();
  TCVNRoles& roles = FSession.Config().Roles();
  for (int32_t i = 0; i < roles.Count(); ++i) {
    TCVNRole& role = roles.GetRole(i);
    // The order of the tests matters: an administrator passes without a grant, and the null test
    // protects the call on the reader. Other readers see only the roles granted to them.
    if (!administrator && (reader == nullptr || !reader->HasBeenGrantedRole(role))) continue;
    row.Text(u"Name", role.Name());
    row.Text(u"Description", role.Description());
    row.Text(u"Attributes", role.Attributes());
    row.Text(u"CreateSQL", role.GetCreateSQL(true, false, !administrator));
    row.Text(u"DropSQL", role.GetDropSQL(true, false));
    row.Insert();
  }
}

void TCVNConfigInformation::LoadUserRoles(TCVNDatabaseTableManager& manager) {
  TConfigRow row(manager);
  TCVNUser* reader = Reader();
  const bool administrator = Administrator();
  TCVNUsers& users = FSession.Config().Users();
  for (int32_t i = 0; i < users.Count(); ++i) {
    TCVNUser& user = users.GetUser(i);
    // The same filter as in LoadUsers, applied before the user's roles are read, so a reader sees
    // only his own memberships.
    if (!administrator && &user != reader) continue;
    TCVNUserRoles& granted = user.UserRoles();
    // One row is written per grant: two users with two roles each give four rows, and a user
    // without roles gives none.
    for (int32_t r = 0; r < granted.Count(); ++r) {
      TCVNUserRole& grant = granted.GetUserRole(r);
      row.Text(u"Name", grant.GetRole().Name());
      row.Text(u"GrantedTo", user.Name());
      row.Text(u"GrantedBy", grant.GrantedByName());
      row.Text(u"CreateSQL", grant.GetCreateSQL(true, false, !administrator));
      row.Text(u"DropSQL", grant.GetDropSQL(true, false));
      row.Insert();
    }
  }
}

void TCVNConfigInformation::LoadDatabases(TCVNDatabaseTableManager& manager) {
  TConfigRow row(manager);
  TCVNUser* reader = Reader();
  const bool administrator = Administrator();
  TCVNConfig& config = FSession.Config();
  TCVNDatabaseContainers& databases = config.Databases();
  for (int32_t i = 0; i < databases.Count(); ++i) {
    TCVNDatabaseContainer& database = databases.GetDatabase(i);
    if (IsSystemDatabaseName(database.Name())) continue;
    // The null test comes first because ObjectVisible needs a user; with nobody logged in no
    // database is listed.
    if (!administrator && (reader == nullptr || !database.ObjectVisible(*reader))) continue;
    row.Text(u"Name", database.Name());
    row.Text(u"Description", database.Description());
    row.Text(u"Attributes", database.Attributes());
    // The path tells where the files lie, so it is given to administrators only, and it is left
    // NULL for a system object.
    if (administrator && !database.SystemObject()) row.Text(u"Path", database.Path());
    row.Boolean(u"InMemory", database.InMemory());
    row.Boolean(u"EncryptedCatalog", database.EncryptedCatalog());
    row.Text(u"DefaultCollation", config.GetCollationName(database.DefaultCollation()));
    // The catalog is read only for a database this session has open: listing
    // the databases opens none (an open creates a missing database folder).
    if (FSession.Settings().ShowCatalogInfo())
      if (auto* catalog = dynamic_cast<TCVNCatalog*>(database.Catalog())) {
        // Reached only when the site allows catalog details and the database has its catalog
        // loaded. Without a loaded catalog the cast gives null, and both columns stay NULL.
        row.Text(u"CatalogCharacterSet", CharacterSetName(catalog->GetConfigCharacterSet()));
        row[u"CatalogVersion"].SetAsCurrency(catalog->Version());
      }
    row.Text(u"CreateSQL", database.GetCreateSQL(true, false, !administrator));
    row.Text(u"DropSQL", database.GetDropSQL(true, false));
    row.Insert();
  }
}

void TCVNConfigInformation::LoadDatabasePrivileges(TCVNDatabaseTableManager& manager) {
  TCVNUser* reader = Reader();
  const bool administrator = Administrator();
  TCVNDatabaseContainers& databases = FSession.Config().Databases();
  for (int32_t i = 0; i < databases.Count(); ++i) {
    TCVNDatabaseContainer& database = databases.GetDatabase(i);
    if (IsSystemDatabaseName(database.Name())) continue;
    if (!administrator && (reader == nullptr || !database.ObjectVisible(*reader))) continue;
    // Two filters work in turn: the test above hides databases the reader may not see, and
    // AddPrivilegeRows then hides the grants of others within a visible one. It builds its own row
    // object, which is why none is made here.
    AddPrivilegeRows(manager, database, reader, administrator);
  }
}

void TCVNConfigInformation::LoadStores(TCVNDatabaseTableManager& manager) {
  TConfigRow row(manager);
  TCVNUser* reader = Reader();
  const bool administrator = Administrator();
  // Stored secrets only for an administrator, and only when the site allows it.
  const bool passwords = administrator && FSession.Settings().ShowPasswords();
  TCVNStores& stores = FSession.Config().Stores();
  for (int32_t i = 0; i < stores.Count(); ++i) {
    TCVNStore& store = stores.GetStore(i);
    // Skipped for administrators too, since the test comes before the one for the reader's rights.
    // LoadStorePrivileges applies the same two tests in the same order, so both tables cover the
    // same stores.
    if (IsTemporaryStoreName(store.Name())) continue;
    if (!administrator && (reader == nullptr || !store.ObjectVisible(*reader))) continue;
    row.Text(u"Name", store.Name());
    row.Text(u"Description", store.Description());
    row.Text(u"Attributes", store.Attributes());
    // Type 1 is a store in a local folder and type 2 a remote one. Another value leaves Type and
    // the columns that depend on it NULL, but the row is still written.
    if (store.StoreType() == 1) {
      row.Text(u"Type", u"Local");
      if (administrator && !store.SystemObject()) row.Text(u"Path", store.Path());
    } else if (store.StoreType() == 2) {
      row.Text(u"Type", u"Remote");
      // A reader who is no administrator learns that the store is remote, but nothing about how it
      // is reached.
      if (administrator) {
        row.Text(u"Address", store.Address());
        row.Text(u"Host", store.HostName());
        row.Integer(u"Port", store.Port());
        row.Text(u"Service", store.Service());
        row.Text(u"UserName", store.UserName());
        // A separate test within the administrator's part: without the site's permission the other
        // connection columns are filled and the two password columns stay NULL.
        if (passwords) row.Text(u"Password", store.Password());
        row.Text(u"RemoteStore", store.RemoteStore());
        row.Text(u"Signature", store.Signature());
        row.Boolean(u"Encrypted", store.Encrypted());
        if (passwords) row.Text(u"EncryptionPassword", store.EncryptionPassword());
        row.Integer(u"Compression", store.Compression());
        row.Integer(u"Timeout", store.Timeout());
        row.Boolean(u"Ping", store.Ping());
        row.Integer(u"PingInterval", store.PingInterval());
      }
    }
    // Takes the same flag as the password columns above, so a secret withheld there is not given
    // away in the CREATE text.
    row.Text(u"CreateSQL", StoreCreateSQL(store, !administrator, passwords));
    row.Text(u"DropSQL", store.GetDropSQL(true, false));
    row.Insert();
  }
}

void TCVNConfigInformation::LoadStorePrivileges(TCVNDatabaseTableManager& manager) {
  TCVNUser* reader = Reader();
  const bool administrator = Administrator();
  TCVNStores& stores = FSession.Config().Stores();
  for (int32_t i = 0; i < stores.Count(); ++i) {
    TCVNStore& store = stores.GetStore(i);
    if (IsTemporaryStoreName(store.Name())) continue;
    // Keeps the list of grants in step with Stores: a store that is missing there for this reader
    // must not be revealed here by its privileges.
    if (!administrator && (reader == nullptr || !store.ObjectVisible(*reader))) continue;
    AddPrivilegeRows(manager, store, reader, administrator);
  }
}

}  // namespace cvn
