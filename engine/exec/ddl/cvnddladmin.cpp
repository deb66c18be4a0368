// The administrative statements of TCVNDDLExecutor: GRANT and REVOKE of
// privileges and roles, VERIFY, REPAIR, OPTIMIZE and EMPTY TABLE, COPY,
// RENAME and DELETE FILE, DISCONNECT and REMOVE SERVER SESSION, BACKUP and
// RESTORE, SAVE and LOAD UPDATES, PUBLISH and UNPUBLISH, COMPARE and MIGRATE
// DATABASE, IMPORT and EXPORT TABLE.

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/catalog/modules/cvnmodule.h"
#include "engine/catalog/modules/cvnmoduleabi.h"
#include "engine/catalog/security/cvnprivilege.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/ddl/cvnddlexecutor.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/value/cvnvalue.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/sql/core/cvntokens.h"

namespace cvn {

namespace {

// An absent clause and an empty name look the same to the caller, which must use Present to tell
// them apart. The empty string is static because a reference to it is returned.
const std::u16string& NameAt(const TCVNExprToken& statement, int32_t slot) {
  static const std::u16string empty;
  const TCVNExprToken* node = statement.Argument(slot);
  return node != nullptr ? node->Name() : empty;
}

// For clauses without a value of their own, where the node being there is the whole meaning.
bool Present(const TCVNExprToken& statement, int32_t slot) { return statement.Argument(slot) != nullptr; }

// The names of a list clause's elements, in order.
std::vector<std::u16string> NamesOf(const TCVNExprToken* list) {
  // An absent list gives an empty vector, and empty slots inside a list are skipped, so the result
  // can be shorter than NumArguments.
  std::vector<std::u16string> names;
  if (list == nullptr) return names;
  for (int32_t i = 0; i < list->NumArguments(); ++i)
    if (const TCVNExprToken* element = list->Argument(i)) names.push_back(element->Name());
  return names;
}

// Where a privilege lives: in the session's configuration (databases and
// stores) or in the current database's catalog, and its object type there.
struct TPrivilegeTarget {
  // Decides whether the session or the current database carries out the change. ObjectType means
  // nothing without it: a database and a table both have type 0, and only this flag tells them
  // apart.
  bool InConfiguration;
  int32_t ObjectType;
};

TPrivilegeTarget PrivilegeTargetOf(const TCVNExprToken& object) {
  // The two numberings start at 0 separately, one for configuration objects and one for catalog
  // objects.
  switch (object.TokenType()) {
    case ttDATABASE:
      return {true, 0};
    case ttSTORE:
      return {true, 1};
    case ttTABLE:
      return {false, 0};
    case ttVIEW:
      return {false, 1};
    case ttPROCEDURE:
      return {false, 2};
    case ttFUNCTION:
      return {false, 3};
    default:
      // A logic_error and not an ECVNException, because another object type here means the tree
      // was built wrongly, not that the user made a mistake.
      throw std::logic_error("GRANT and REVOKE name a database, store, table, view, procedure or function");
  }
}

// One change that a failing GRANT or REVOKE undoes.
struct TPrivilegeChange {
  std::u16string Grantee;
  // A set of privilege numbers and not a single one, since that is what the grant and revoke calls
  // answer; the undo walks through its members.
  TCVNPrivilegeSet Changed;
};

// The table list of the database events: the names joined with ", ", or
// "All Tables" without a TABLES clause.
std::u16string TablesText(const std::vector<std::u16string>& tables) {
  if (tables.empty()) return u"All Tables";
  std::u16string text;
  // The separator is added only once there is text before it, so the names A and B give "A, B" and
  // A alone gives "A".
  for (const std::u16string& table : tables) text += (text.empty() ? u"" : u", ") + table;
  return text;
}

std::u16string_view YesNo(bool value) { return value ? u"Yes" : u"No"; }

// The level used by BACKUP, SAVE UPDATES and remote stores when the statement has no compression
// clause.
constexpr int32_t kDefaultCompression = 6;

struct TRoleChange {
  std::u16string User;
  std::u16string Role;
};

}  // namespace

// Answers true for the operators that RunAdministrative carries out, including the two session
// statements that reach its default branch. The two switches must be changed together.
bool TCVNDDLExecutor::IsAdministrative(const TCVNExprToken& statement) {
  switch (statement.TokenOperator()) {
    case toGRANTPRIVILEGES:
    case toREVOKEPRIVILEGES:
    case toGRANTROLES:
    case toREVOKEROLES:
    case toVERIFYTABLE:
    case toREPAIRTABLE:
    case toOPTIMIZETABLE:
    case toEMPTYTABLE:
    case toCOPYFILE:
    case toRENAMEFILE:
    case toDELETEFILE:
    case toDISCONNECTSESSION:
    case toREMOVESESSION:
    case toBACKUPDB:
    case toRESTOREDB:
    case toSAVEDBUPDATES:
    case toLOADDBUPDATES:
    case toPUBLISH:
    case toUNPUBLISH:
    case toCOMPAREDB:
    case toMIGRATEDB:
    case toIMPORTTABLE:
    case toEXPORTTABLE:
      return true;
    default:
      return false;
  }
}

// DISCONNECT and REMOVE SERVER SESSION are administrative too but have no code here and give 0,
// the same answer as for a statement that is not administrative. Their event code is set in
// ControlServerSession.
int32_t TCVNDDLExecutor::AdministrativeFunctionCode(const TCVNExprToken& statement) {
  switch (statement.TokenOperator()) {
    case toGRANTPRIVILEGES:
      return fcGrantPrivileges;
    case toREVOKEPRIVILEGES:
      return fcRevokePrivileges;
    case toGRANTROLES:
      return fcGrantRoles;
    case toREVOKEROLES:
      return fcRevokeRoles;
    case toVERIFYTABLE:
      return fcVerifyTable;
    case toREPAIRTABLE:
      return fcRepairTable;
    case toOPTIMIZETABLE:
      return fcOptimizeTable;
    case toEMPTYTABLE:
      return fcEmptyTable;
    case toCOPYFILE:
      return fcCopyFileInStore;
    case toRENAMEFILE:
      return fcRenameFileInStore;
    case toDELETEFILE:
      return fcDeleteFileInStore;
    case toBACKUPDB:
      return fcBackupDatabase;
    case toRESTOREDB:
      return fcRestoreDatabase;
    case toSAVEDBUPDATES:
      return fcSaveDatabaseUpdates;
    case toLOADDBUPDATES:
      return fcLoadDatabaseUpdates;
    case toPUBLISH:
      return fcPublishDatabase;
    case toUNPUBLISH:
      return fcUnpublishDatabase;
    case toCOMPAREDB:
      return fcCompareDatabase;
    case toMIGRATEDB:
      return fcMigrateDatabase;
    case toIMPORTTABLE:
      return fcImportTableFromFile;
    case toEXPORTTABLE:
      return fcExportTableToFile;
    default:
      return 0;
  }
}

// Related operators share one method, which looks at the operator again to tell them apart. GRANT
// and REVOKE are told apart here and passed on as a flag.
void TCVNDDLExecutor::RunAdministrative(TCVNExprToken& statement) {
  switch (statement.TokenOperator()) {
    case toGRANTPRIVILEGES:
    case toREVOKEPRIVILEGES:
      ChangePrivileges(statement, statement.TokenOperator() == toGRANTPRIVILEGES);
      break;
    case toGRANTROLES:
    case toREVOKEROLES:
      ChangeRoles(statement, statement.TokenOperator() == toGRANTROLES);
      break;
    case toVERIFYTABLE:
    case toREPAIRTABLE:
    case toOPTIMIZETABLE:
    case toEMPTYTABLE:
      MaintainTable(statement);
      break;
    case toCOPYFILE:
    case toRENAMEFILE:
    case toDELETEFILE:
      ChangeStoreFile(statement);
      break;
    case toBACKUPDB:
    case toRESTOREDB:
      BackupOrRestore(statement);
      break;
    case toSAVEDBUPDATES:
    case toLOADDBUPDATES:
      SaveOrLoadUpdates(statement);
      break;
    case toPUBLISH:
    case toUNPUBLISH:
      PublishOrUnpublish(statement);
      break;
    case toCOMPAREDB:
      CompareDatabase(statement);
      break;
    case toIMPORTTABLE:
    case toEXPORTTABLE:
      TransferTable(statement);
      break;
    case toMIGRATEDB:
      // Runs on the current database, as the statement names only the migrator. The parameters
      // node is dereferenced without a test, so the tree must hold one even when the list is
      // empty; an absent start table is passed as an empty name.
      Database().Migrate(NameAt(statement, CVN_MIGRATE_MIGRATOR), *statement.Argument(CVN_MIGRATE_PARAMS),
                         Present(statement, CVN_MIGRATE_WITHDATA), NameAt(statement, CVN_MIGRATE_STARTTABLE));
      break;
    default:
      // ControlServerSession treats whatever is not DISCONNECT as REMOVE, so a new administrative
      // operator needs its own case above before it can be let through.
      ControlServerSession(statement);
      break;
  }
}

// GRANT and REVOKE of several privileges to several grantees: each
// privilege in order, to each grantee in order. The statement is all or
// nothing: after a failure the changes made so far are undone (only the
// privileges that really changed, so that what a grantee held before stays).
void TCVNDDLExecutor::ChangePrivileges(TCVNExprToken& statement, bool grant) {
  const TCVNExprToken& object = *statement.Argument(CVN_GRANT_OBJECT);
  const TPrivilegeTarget target = PrivilegeTargetOf(object);
  std::vector<int32_t> privileges;
  // The names are all resolved before the first change, so an unknown privilege raises while there
  // is still nothing to undo.
  for (const std::u16string& name : NamesOf(statement.Argument(CVN_GRANT_PRIVILEGES))) {
    const int32_t type = GetPrivilegeType(name);
    if (type < 0) throw ECVNException(CVN_ERROR_NOT_FOUND, u"The privilege " + name + u" does not exist");
    privileges.push_back(type);
  }
  const std::vector<std::u16string> grantees = NamesOf(statement.Argument(CVN_GRANT_GRANTEES));
  // Takes the direction as a parameter instead of using grant directly, because the undo below
  // calls it with the opposite one.
  auto change = [&](bool doGrant, std::u16string_view grantee, int32_t privilege) -> TCVNPrivilegeSet {
    // Privileges on databases and stores go through the session, those on catalog objects through
    // the current database.
    if (target.InConfiguration)
      return doGrant ? FSession.GrantPrivilege(grantee, object.Name(), target.ObjectType, privilege)
                     : FSession.RevokePrivilege(grantee, object.Name(), target.ObjectType, privilege);
    return doGrant ? Database().GrantPrivilege(grantee, object.Name(), target.ObjectType, privilege)
                   : Database().RevokePrivilege(grantee, object.Name(), target.ObjectType, privilege);
  };
  std::vector<TPrivilegeChange> done;
  try {
    for (int32_t privilege : privileges)
      for (const std::u16string& grantee : grantees) {
        // Repeating a grant that is already in force changes nothing and gives an empty set. It is
        // then not recorded, or the undo would take away what the grantee held before.
        const TCVNPrivilegeSet changed = change(grant, grantee, privilege);
        if (changed != 0) done.push_back({grantee, changed});
      }
  } catch (...) {
    // Undone in reverse order. If INSERT to B fails in a grant of SELECT and INSERT to A and B,
    // the recorded changes are SELECT to A, SELECT to B and INSERT to A, and they are revoked from
    // the last to the first.
    for (auto it = done.rbegin(); it != done.rend(); ++it)
      for (int32_t number = prSelect; number <= prExecute; ++number)
        if (PrivilegeInSet(it->Changed, number)) {
          // The try stands inside both loops, so one undo that fails does not keep the remaining
          // ones from being tried.
          try {
            change(!grant, it->Grantee, number);
          } catch (...) {
            // The failure that travels is the one to report.
          }
        }
    // Rethrows the error that stopped the statement, not one raised during the undo.
    throw;
  }
}

// GRANT and REVOKE of roles: each role to each user, all or nothing.
void TCVNDDLExecutor::ChangeRoles(TCVNExprToken& statement, bool grant) {
  const std::vector<std::u16string> roles = NamesOf(statement.Argument(CVN_GRANTROLES_ROLES));
  const std::vector<std::u16string> users = NamesOf(statement.Argument(CVN_GRANTROLES_USERS));
  // The answer says whether the user's roles really changed, and only such pairs are recorded for
  // the undo.
  auto change = [&](bool doGrant, const TRoleChange& pair) {
    return doGrant ? FSession.GrantRole(pair.User, pair.Role) : FSession.RevokeRole(pair.User, pair.Role);
  };
  std::vector<TRoleChange> done;
  try {
    for (const std::u16string& role : roles)
      for (const std::u16string& user : users) {
        // The pair is built before the call so that the same object can be moved into the undo
        // list afterwards.
        TRoleChange pair{user, role};
        if (change(grant, pair)) done.push_back(std::move(pair));
      }
  } catch (...) {
    // Works as in ChangePrivileges: latest change first, each in its own try, so that the undo
    // goes as far as it can.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      try {
        change(!grant, *it);
      } catch (...) {
        // The failure that travels is the one to report.
      }
    }
    throw;
  }
}

// VERIFY and REPAIR leave their outcome in FStatementResult; OPTIMIZE and EMPTY do not touch it
// and report trouble only by throwing.
void TCVNDDLExecutor::MaintainTable(TCVNExprToken& statement) {
  const std::u16string& table = NameAt(statement, CVN_MAINT_TABLE);
  switch (statement.TokenOperator()) {
    case toVERIFYTABLE:
      // Set to false first, so that a verification that throws does not leave the true of an
      // earlier statement behind.
      FStatementResult = false;
      FStatementResult = Database().VerifyTable(table, Present(statement, CVN_VERIFY_STRUCTUREONLY));
      break;
    case toREPAIRTABLE:
      // STATISTICS is accepted and not read: a repair always counts anew.
      FStatementResult = false;
      FStatementResult = Database().RepairTable(table, Present(statement, CVN_REPAIR_STRUCTUREONLY));
      break;
    case toOPTIMIZETABLE:
      // The clause is worded as a negative and the call takes a positive: without NOBACKUPFILES
      // the argument is true. Without an index clause the index name is empty.
      Database().OptimizeTable(table, NameAt(statement, CVN_OPTIMIZE_INDEX),
                               !Present(statement, CVN_OPTIMIZE_NOBACKUPFILES));
      break;
    // Only EMPTY TABLE is left here, as RunAdministrative sends no other operator to this method.
    default:
      Database().EmptyTable(table, Present(statement, CVN_EMPTY_IGNORECONSTRAINTS));
      break;
  }
}

// A file name from a statement may name anything: every one passes the
// store's name check before the operation sees it.
void TCVNDDLExecutor::ChangeStoreFile(TCVNExprToken& statement) {
  const std::u16string& file = NameAt(statement, CVN_FILESTMT_FILE);
  const std::u16string& store = NameAt(statement, CVN_FILESTMT_STORE);
  // The source name is common to the three statements and is checked once, ahead of the switch;
  // COPY and RENAME still have to check their second name.
  FSession.CheckStoreFileName(store, file);
  switch (statement.TokenOperator()) {
    case toCOPYFILE: {
      const std::u16string& target = NameAt(statement, CVN_COPYFILE_TARGET);
      const std::u16string& targetStore = NameAt(statement, CVN_COPYFILE_TARGETSTORE);
      // Without a target store the copy is checked against the source's store, while CopyStoreFile
      // still receives the empty name. The check and the copy must agree on what an empty target
      // store means.
      FSession.CheckStoreFileName(targetStore.empty() ? store : targetStore, target);
      FSession.CopyStoreFile(store, file, target, targetStore);
      break;
    }
    case toRENAMEFILE: {
      const std::u16string& newName = NameAt(statement, CVN_RENAMEFILE_NEW);
      // A rename has one store only, so the new name is checked against the same store as the old
      // one.
      FSession.CheckStoreFileName(store, newName);
      FSession.RenameStoreFile(store, file, newName);
      break;
    }
    default:
      FSession.DeleteStoreFile(store, file);
      break;
  }
}

// Ending another user's session is an administrator's act, and one the
// event log keeps.
void TCVNDDLExecutor::ControlServerSession(TCVNExprToken& statement) {
  const bool disconnect = statement.TokenOperator() == toDISCONNECTSESSION;
  const std::u16string_view operation = disconnect ? u"DISCONNECT SERVER SESSION" : u"REMOVE SERVER SESSION";
  // Stands before the session ID is evaluated, so a user without the right gets this error
  // whatever the ID expression holds.
  if (!FSession.IsAdministrator()) throw ECVNException(TCVNErrorTemplate::AdminRequired, {operation});
  const int32_t sessionID = IntegerOf(*statement.Argument(CVN_SESSION_ID));
  if (disconnect)
    FSession.DisconnectServerSession(sessionID);
  else
    FSession.RemoveServerSession(sessionID);
  // Written after the call has returned, so a failed attempt leaves no event here. Both statements
  // log under fcDisconnectSession, and only the text tells which one ran.
  FSession.LogEvent(
      lcInformation, fcDisconnectSession, 0,
      FormatStr(disconnect ? u"Server Session ID: %s Disconnected" : u"Server Session ID: %s Removed",
                {IntToStr16(sessionID)}));
}

// The backup is a file the statement names in a store: its name passes the
// store's check before anything is read or written.
void TCVNDDLExecutor::BackupOrRestore(TCVNExprToken& statement) {
  // The table list is read through the backup slot before the two statements part. Should the
  // slots ever differ, the build stops here instead of RESTORE reading the wrong clause.
  static_assert(CVN_BACKUP_TABLES == CVN_RESTORE_TABLES);
  const std::u16string& database = NameAt(statement, CVN_DBSTMT_DATABASE);
  const std::vector<std::u16string> tables = NamesOf(statement.Argument(CVN_BACKUP_TABLES));
  if (statement.TokenOperator() == toRESTOREDB) {
    const std::u16string& name = NameAt(statement, CVN_RESTORE_NAME);
    const std::u16string& store = NameAt(statement, CVN_RESTORE_STORE);
    FSession.CheckStoreFileName(store, name);
    const bool catalog = Present(statement, CVN_RESTORE_INCLUDECATALOG);
    const bool reset = Present(statement, CVN_RESTORE_RESETPUBLISHED);
    // An empty table list is passed on as it is; only the event text turns it into "All Tables".
    FSession.RestoreDatabase(database, name, store, tables, catalog,
                             Present(statement, CVN_RESTORE_CATALOGONLY), reset);
    FSession.LogEvent(
        lcInformation, fcRestoreDatabase, 0,
        FormatStr(u"Database: %s Backup Name: %s Destination: %s Tables: %s Catalog Included: %s "
                  u"Published Tables Reset: %s",
                  {database, name, store, TablesText(tables), YesNo(catalog), YesNo(reset)}));
    return;
  }
  const std::u16string& name = NameAt(statement, CVN_BACKUP_NAME);
  const std::u16string& store = NameAt(statement, CVN_BACKUP_STORE);
  FSession.CheckStoreFileName(store, name);
  TCVNExprToken* description = statement.Argument(CVN_BACKUP_DESCRIPTION);
  TCVNExprToken* compression = statement.Argument(CVN_BACKUP_COMPRESSION);
  const std::u16string descriptionText = description != nullptr ? StringOf(*description) : std::u16string();
  // The level is passed on as written, with no range check at this point.
  const int32_t level = compression != nullptr ? IntegerOf(*compression) : kDefaultCompression;
  const bool catalog = Present(statement, CVN_BACKUP_INCLUDECATALOG);
  const bool excludeUpdates = Present(statement, CVN_BACKUP_EXCLUDEPUBLISHED);
  // The last argument asks for the published updates to be included, the opposite of the clause.
  // Without the clause the call gets true and the event below says "Published Updates Excluded:
  // No".
  FSession.BackupDatabase(database, name, store, tables, descriptionText, level, catalog,
                          Present(statement, CVN_BACKUP_CATALOGONLY), !excludeUpdates);
  FSession.LogEvent(lcInformation, fcBackupDatabase, 0,
                    FormatStr(u"Database: %s Backup Name: %s Destination: %s Tables: %s Description: %s "
                              u"Compression: %s Catalog Included: %s Published Updates Excluded: %s",
                              {database, name, store, TablesText(tables), descriptionText, IntToStr16(level),
                               YesNo(catalog), YesNo(excludeUpdates)}));
}

void TCVNDDLExecutor::SaveOrLoadUpdates(TCVNExprToken& statement) {
  // Both statements are read through the SAVE slots up to the branch, so these three positions
  // must be the same in both layouts.
  static_assert(CVN_SAVEUPDATES_NAME == CVN_LOADUPDATES_NAME &&
                CVN_SAVEUPDATES_STORE == CVN_LOADUPDATES_STORE &&
                CVN_SAVEUPDATES_TABLES == CVN_LOADUPDATES_TABLES);
  const std::u16string& database = NameAt(statement, CVN_DBSTMT_DATABASE);
  const std::u16string& name = NameAt(statement, CVN_SAVEUPDATES_NAME);
  const std::u16string& store = NameAt(statement, CVN_SAVEUPDATES_STORE);
  const std::vector<std::u16string> tables = NamesOf(statement.Argument(CVN_SAVEUPDATES_TABLES));
  // The update file is named by the statement: it must stay inside its store.
  FSession.CheckStoreFileName(store, name);
  if (statement.TokenOperator() == toLOADDBUPDATES) {
    TCVNLoadUpdatesOptions options = 0;
    // Pairs the slot of each optional clause with its option, so that a further option needs one
    // more row and no new code.
    const std::pair<int32_t, TCVNLoadUpdatesOption> flags[] = {
        {CVN_LOADUPDATES_MERGEDUPLICATES, loMergeDuplicateInserts},
        {CVN_LOADUPDATES_IGNOREMISSING, loIgnoreMissingUpdates},
        {CVN_LOADUPDATES_INSERTMISSING, loInsertMissingUpdates},
        {CVN_LOADUPDATES_DISABLETRIGGERS, loDisableTriggers}};
    // The option constants are bit positions and not masks: a constant of 2 sets the bit with the
    // value 4.
    for (const auto& [slot, option] : flags)
      if (Present(statement, slot)) options |= 1u << option;
    FSession.LoadDatabaseUpdates(database, name, store, tables, options);
    FSession.LogEvent(lcInformation, fcLoadDatabaseUpdates, 0,
                      FormatStr(u"Database: %s Updates Name: %s Destination: %s Tables: %s",
                                {database, name, store, TablesText(tables)}));
    // LOAD ends here; the description and compression slots read below belong to the layout of
    // SAVE only.
    return;
  }
  TCVNExprToken* description = statement.Argument(CVN_SAVEUPDATES_DESCRIPTION);
  TCVNExprToken* compression = statement.Argument(CVN_SAVEUPDATES_COMPRESSION);
  const std::u16string descriptionText = description != nullptr ? StringOf(*description) : std::u16string();
  const int32_t level = compression != nullptr ? IntegerOf(*compression) : kDefaultCompression;
  FSession.SaveDatabaseUpdates(database, name, store, tables, true, descriptionText, level,
                               Present(statement, CVN_SAVEUPDATES_IFNOTEMPTY));
  FSession.LogEvent(
      lcInformation, fcSaveDatabaseUpdates, 0,
      FormatStr(u"Database: %s Updates Name: %s Destination: %s Tables: %s Description: %s "
                u"Compression: %s",
                {database, name, store, TablesText(tables), descriptionText, IntToStr16(level)}));
}

void TCVNDDLExecutor::PublishOrUnpublish(TCVNExprToken& statement) {
  const std::u16string& database = NameAt(statement, CVN_DBSTMT_DATABASE);
  const std::vector<std::u16string> tables = NamesOf(statement.Argument(CVN_PUBLISH_TABLES));
  const bool publish = statement.TokenOperator() == toPUBLISH;
  if (publish) {
    const TCVNExprToken* by = statement.Argument(CVN_PUBLISH_BY);
    // The BY clause carries its choice in the token ID of its node; without the clause the tables
    // are published by column.
    FSession.PublishDatabase(database, tables, by != nullptr ? by->TokenID() : CVN_PUBLISH_BYCOLUMN);
  } else {
    FSession.UnpublishDatabase(database, tables);
  }
  // One event for both directions, told apart by the function code alone, as the text is the same.
  FSession.LogEvent(lcInformation, publish ? fcPublishDatabase : fcUnpublishDatabase, 0,
                    FormatStr(u"Database: %s Tables: %s", {database, TablesText(tables)}));
}

void TCVNDDLExecutor::CompareDatabase(TCVNExprToken& statement) {
  char16_t terminator = u'!';
  if (TCVNExprToken* clause = statement.Argument(CVN_COMPARE_TERMCHAR)) {
    // An empty text keeps the default: a script needs a terminator.
    const std::u16string text = StringOf(*clause);
    // Only the first character counts, so the text "go" makes the terminator "g".
    if (!text.empty()) terminator = text[0];
  }
  FSession.CompareDatabase(NameAt(statement, CVN_DBSTMT_DATABASE), NameAt(statement, CVN_COMPARE_TARGET),
                           terminator);
}

void TCVNDDLExecutor::TransferTable(TCVNExprToken& statement) {
  const TCVNExprToken& table = *statement.Argument(CVN_TRANSFER_TABLE);
  TCVNTableTransfer transfer;
  // The options start with the defaults of their type, and most clauses below write only when
  // present, so an absent clause keeps its default.
  TCVNTransferOptions& options = transfer.Options;
  transfer.SchemaName = table.SourceName();
  transfer.TableName = table.Name();
  transfer.FileName = NameAt(statement, CVN_TRANSFER_FILE);
  transfer.StoreName = NameAt(statement, CVN_TRANSFER_STORE);
  transfer.Columns = NamesOf(statement.Argument(CVN_TRANSFER_COLUMNS));
  // The file format has no slot of its own; it is the token ID of the statement node.
  options.Format = statement.TokenID();
  if (const TCVNExprToken* encoding = statement.Argument(CVN_TRANSFER_ENCODING))
    options.Encoding = encoding->TokenID();
  // DELIMITER and QUOTE CHAR: the text's first character, 0 for an empty
  // text (no delimiter or quote at all).
  auto character = [this](TCVNExprToken* clause, char16_t& target) {
    // An absent clause and an empty text differ here: the first keeps the default character, the
    // second sets it to 0.
    if (clause == nullptr) return;
    const std::u16string text = StringOf(*clause);
    target = text.empty() ? u'\0' : text[0];
  };
  character(statement.Argument(CVN_TRANSFER_DELIMITER), options.DelimiterChar);
  character(statement.Argument(CVN_TRANSFER_QUOTE), options.QuoteChar);
  // Unlike the character clauses, an empty text is taken over as it is and replaces the default.
  auto text = [this](TCVNExprToken* clause, std::u16string& target) {
    if (clause != nullptr) target = StringOf(*clause);
  };
  // The format clauses lie in consecutive slots, addressed as the first slot plus the number of
  // the format.
  text(statement.Argument(CVN_TRANSFER_FORMAT + CVN_FORMAT_DATE), options.DateFormatStr);
  if (TCVNExprToken* time = statement.Argument(CVN_TRANSFER_FORMAT + CVN_FORMAT_TIME)) {
    // The time node is itself the format text and also carries the AM and PM texts as its
    // arguments, so those two can only be given together with a time format.
    text(time, options.TimeFormatStr);
    text(time->Argument(CVN_TIMEFORMAT_AM), options.AMStr);
    text(time->Argument(CVN_TIMEFORMAT_PM), options.PMStr);
  }
  // An empty DECIMAL CHAR keeps ".": a number needs its decimal point.
  if (TCVNExprToken* decimal = statement.Argument(CVN_TRANSFER_FORMAT + CVN_FORMAT_DECIMAL)) {
    const std::u16string value = StringOf(*decimal);
    if (!value.empty()) options.DecimalChar = value[0];
  }
  // The boolean node serves only as a holder of its two texts; its own value is not read.
  if (TCVNExprToken* boolean = statement.Argument(CVN_TRANSFER_FORMAT + CVN_FORMAT_BOOLEAN)) {
    text(boolean->Argument(CVN_BOOLEANFORMAT_TRUE), options.TrueStr);
    text(boolean->Argument(CVN_BOOLEANFORMAT_FALSE), options.FalseStr);
  }
  options.Headers = Present(statement, CVN_TRANSFER_HEADERS);
  if (TCVNExprToken* maxRows = statement.Argument(CVN_TRANSFER_MAXROWS))
    options.MaxRows = IntegerOf(*maxRows);
  // The file is named by the statement: it must stay inside its store.
  FSession.CheckStoreFileName(transfer.StoreName, transfer.FileName);

  const std::u16string databaseName = table.DatabaseName();
  // Puts the current database back on each way out, a throw included. The destructor swallows
  // errors because one that escaped it, above all while another is travelling, would end the
  // process.
  struct TResetCurrent {
    TCVNDDLSession& Session;
    ~TResetCurrent() {
      try {
        Session.ResetCurrentDatabase();
      } catch (...) {
        // The statement's own outcome is the one to report.
      }
    }
  } reset{FSession};
  // The guard above already stands when this runs, so a UseDatabase that fails half way is reset
  // as well. Without a database name the transfer uses the current database, and the reset is
  // still called.
  TCVNDDLDatabase& database = databaseName.empty() ? Database() : FSession.UseDatabase(databaseName);
  if (statement.TokenOperator() == toEXPORTTABLE)
    database.ExportTable(transfer);
  else
    database.ImportTable(transfer);
}

// ---- Databases and stores ---------------------------------------------------------------

namespace {

// A PATH clause places files anywhere the server may write: administrators only.
void CheckPathClause(TCVNDDLSession& session, const TCVNExprToken& statement, int32_t slot,
                     std::u16string_view operation) {
  // A statement without the clause passes for everyone; the slot is a parameter because databases
  // and stores keep their path in different places.
  if (statement.Argument(slot) != nullptr && !session.IsAdministrator())
    throw ECVNException(TCVNErrorTemplate::AdminRequired, {operation});
}

// Called from catch blocks just before they rethrow. An error escaping from the cancel would take
// the place of the one that caused it, so it is dropped here.
template <typename TCancel>
void CancelAfterFailure(TCancel cancel) noexcept {
  try {
    cancel();
  } catch (...) {
    // The failure that travels is the one to report.
  }
}

// Taken when a remote store has no TIMEOUT clause.
constexpr int32_t kDefaultStoreTimeout = 180;
// Recorded for a store without a PING clause, where pinging is off.
constexpr int32_t kDefaultPingInterval = 30;
// The lower limit for an interval given in PING; shorter ones are raised to it, not refused.
constexpr int32_t kMinPingInterval = 10;

}  // namespace

void TCVNDDLExecutor::CreateOrAlterDatabase(TCVNExprToken& statement) {
  const bool create = statement.TokenOperator() == toCREATE;
  const std::u16string& name = NameAt(statement, CVN_STMT_NAME);
  // Checked before the create or alter begins, so a refusal leaves nothing to cancel.
  CheckPathClause(FSession, statement, CVN_DATABASE_PATH,
                  FormatStr(create ? u"CREATE DATABASE %s" : u"ALTER DATABASE %s", {name}));
  // Shared by CREATE, which fills a new container, and ALTER, which fills a copy of the existing
  // one.
  auto fill = [&](TCVNDatabaseContainer& database) {
    if (TCVNExprToken* path = statement.Argument(CVN_DATABASE_PATH)) {
      database.SetInMemory(false);
      database.SetPath(StringOf(*path));
    } else {
      // The absence of PATH is itself a setting: the database becomes an in-memory one and its
      // path is emptied, for ALTER as for CREATE. The clauses below differ, as they leave the
      // container's value alone when absent.
      database.SetInMemory(true);
      database.SetPath(u"");
    }
    if (TCVNExprToken* encrypted = statement.Argument(CVN_DATABASE_ENCRYPTED))
      database.SetEncryptedCatalog(ValueOf(*encrypted).AsBoolean());
    if (TCVNExprToken* description = statement.Argument(CVN_DATABASE_DESCRIPTION))
      database.SetDescription(StringOf(*description));
    if (TCVNExprToken* attributes = statement.Argument(CVN_DATABASE_ATTRIBUTES))
      database.SetAttributes(StringOf(*attributes));
  };
  if (create) {
    // From here on the create must finish with either EndCreateDatabase or CancelCreateDatabase,
    // which is why the filling, whose expressions can throw, stands inside the try.
    std::unique_ptr<TCVNDatabaseContainer> database = FSession.BeginCreateDatabase(name);
    try {
      fill(*database);
      FSession.EndCreateDatabase(std::move(database));
    } catch (...) {
      CancelAfterFailure([&] { FSession.CancelCreateDatabase(std::move(database)); });
      throw;
    }
    return;
  }
  TCVNDatabaseContainer* existing = nullptr;
  // The call answers a copy to work on and sets existing to the database itself. The clauses are
  // written to the copy only, so an expression that fails leaves the existing settings unwritten
  // by fill.
  std::unique_ptr<TCVNDatabaseContainer> copy = FSession.BeginAlterDatabase(name, existing);
  try {
    fill(*copy);
    // Needs both objects: the one to change and the copy with the new settings.
    FSession.EndAlterDatabase(*existing, std::move(copy));
  } catch (...) {
    CancelAfterFailure([&] { FSession.CancelAlterDatabase(*existing, std::move(copy)); });
    throw;
  }
}

// Decides by PATH alone whether the store is local or remote. For a remote store most properties
// are written even when their clause is absent, so an ALTER STORE that leaves out the timeout puts
// it back to 180 instead of keeping the old value.
void TCVNDDLExecutor::FillStore(TCVNStore& store, TCVNExprToken& statement) {
  // Dereferences the slot without a test, so callers must first make sure that the clause is
  // there.
  auto text = [&](int32_t slot) { return StringOf(*statement.Argument(slot)); };
  if (statement.Argument(CVN_STORE_PATH) != nullptr) {
    // A local store: nothing of the remote group is read.
    store.SetStoreType(1);
    store.SetInMemory(false);
    store.SetPath(text(CVN_STORE_PATH));
  } else {
    store.SetStoreType(2);
    // An address is preferred to a host name, and setting one empties the other, so an ALTER
    // cannot leave both filled. With neither clause both stay as they are.
    if (statement.Argument(CVN_STORE_ADDRESS) != nullptr) {
      store.SetAddress(text(CVN_STORE_ADDRESS));
      store.SetHostName(u"");
    } else if (statement.Argument(CVN_STORE_HOST) != nullptr) {
      store.SetHostName(text(CVN_STORE_HOST));
      store.SetAddress(u"");
    }
    // Port and service exclude each other in the same way, the port being preferred; with neither
    // clause both keep their values.
    if (TCVNExprToken* port = statement.Argument(CVN_STORE_PORT)) {
      store.SetPort(IntegerOf(*port));
      store.SetService(u"");
    } else if (statement.Argument(CVN_STORE_SERVICE) != nullptr) {
      store.SetService(text(CVN_STORE_SERVICE));
      store.SetPort(0);
    }
    store.SetSignature(statement.Argument(CVN_STORE_SIGNATURE) != nullptr ? text(CVN_STORE_SIGNATURE)
                                                                          : FSession.DefaultStoreSignature());
    // The clause counts by being there; no value is read from it.
    store.SetEncrypted(statement.Argument(CVN_STORE_ENCRYPTED) != nullptr);
    // Without its own password an encrypted store takes the configured one.
    store.SetEncryptionPassword(statement.Argument(CVN_STORE_ENCRYPTIONPASSWORD) != nullptr
                                    ? text(CVN_STORE_ENCRYPTIONPASSWORD)
                                    : FSession.DefaultStoreEncryptionPassword());
    TCVNExprToken* compression = statement.Argument(CVN_STORE_COMPRESSION);
    store.SetCompression(compression != nullptr ? IntegerOf(*compression) : kDefaultCompression);
    TCVNExprToken* timeout = statement.Argument(CVN_STORE_TIMEOUT);
    store.SetTimeout(timeout != nullptr ? IntegerOf(*timeout) : kDefaultStoreTimeout);
    if (TCVNExprToken* ping = statement.Argument(CVN_STORE_PING)) {
      const int32_t interval = IntegerOf(*ping);
      store.SetPing(true);
      // The interval is raised to the minimum when it is too short: PING 5 is stored as 10, while
      // PING 45 stays 45.
      store.SetPingInterval(interval >= kMinPingInterval ? interval : kMinPingInterval);
    } else {
      // An ALTER without PING turns pinging off and puts the interval back to 30.
      store.SetPing(false);
      store.SetPingInterval(kDefaultPingInterval);
    }
    store.SetUserName(NameAt(statement, CVN_STORE_USER));
    // Without the clause the password is set to an empty text, so an ALTER that omits it drops the
    // one stored before.
    store.SetPassword(statement.Argument(CVN_STORE_PASSWORD) != nullptr ? text(CVN_STORE_PASSWORD)
                                                                        : std::u16string());
    store.SetRemoteStore(NameAt(statement, CVN_STORE_REMOTESTORE));
  }
  // Common to local and remote stores; when absent, description and attributes keep what the store
  // holds.
  if (TCVNExprToken* description = statement.Argument(CVN_STORE_DESCRIPTION))
    store.SetDescription(StringOf(*description));
  if (TCVNExprToken* attributes = statement.Argument(CVN_STORE_ATTRIBUTES))
    store.SetAttributes(StringOf(*attributes));
}

void TCVNDDLExecutor::CreateOrAlterStore(TCVNExprToken& statement) {
  const bool create = statement.TokenOperator() == toCREATE;
  const std::u16string& name = NameAt(statement, CVN_STMT_NAME);
  // Only a local store has a path, so this check does not keep other users from defining a remote
  // one.
  CheckPathClause(FSession, statement, CVN_STORE_PATH,
                  FormatStr(create ? u"CREATE STORE %s" : u"ALTER STORE %s", {name}));
  if (create) {
    std::unique_ptr<TCVNStore> store = FSession.BeginCreateStore(name);
    try {
      FillStore(*store, statement);
      // FillStore has to be complete by now, as ownership of the new store passes to the session
      // here.
      FSession.EndCreateStore(std::move(store));
    } catch (...) {
      CancelAfterFailure([&] { FSession.CancelCreateStore(std::move(store)); });
      throw;
    }
    return;
  }
  // Unlike ALTER DATABASE there is no separate copy at this level: FillStore writes straight to
  // the store the session hands out. A failure can come when some properties are already changed,
  // so the cancel must follow.
  TCVNStore& store = FSession.BeginAlterStore(name);
  try {
    FillStore(store, statement);
    FSession.EndAlterStore(store);
  } catch (...) {
    CancelAfterFailure([&] { FSession.CancelAlterStore(store); });
    throw;
  }
}

// ---- Modules ---------------------------------------------------------------------------

// A module is a library that runs inside the engine with all its rights:
// only administrators define one, its path must lie in the modules folder
// (the library's loader refuses any other), and every load is an event.
void TCVNDDLExecutor::CreateOrAlterModule(TCVNExprToken& statement) {
  const bool create = statement.TokenOperator() == toCREATE;
  const std::u16string& name = NameAt(statement, CVN_STMT_NAME);
  // Holds for the whole statement, not just for its PATH clause: altering only a description needs
  // an administrator too.
  if (!FSession.IsAdministrator())
    throw ECVNException(TCVNErrorTemplate::AdminRequired,
                        {FormatStr(create ? u"CREATE MODULE %s" : u"ALTER MODULE %s", {name})});
  if (create) {
    std::unique_ptr<TCVNModule> module = FSession.BeginCreateModule(name);
    try {
      // Loading comes before EndCreateModule, so a library that does not load never gets as far as
      // being added.
      LoadModule(*module, statement);
      FSession.EndCreateModule(std::move(module));
    } catch (...) {
      CancelAfterFailure([&] { FSession.CancelCreateModule(std::move(module)); });
      throw;
    }
    return;
  }
  TCVNModule& module = FSession.BeginAlterModule(name);
  try {
    // The old library is let go before LoadModule sets a new path and reads the details again. It
    // stands inside the try so that a failing unload also cancels the alter.
    module.Library().UnloadModule();
    LoadModule(module, statement);
    FSession.EndAlterModule(module);
  } catch (...) {
    CancelAfterFailure([&] { FSession.CancelAlterModule(module); });
    throw;
  }
}

// Sets the clauses that are present, then reads the module's details from its library. An ALTER
// without PATH therefore loads again from the path the module already has.
void TCVNDDLExecutor::LoadModule(TCVNModule& module, TCVNExprToken& statement) {
  if (TCVNExprToken* path = statement.Argument(CVN_MODULE_PATH)) module.SetPath(StringOf(*path));
  if (TCVNExprToken* description = statement.Argument(CVN_MODULE_DESCRIPTION))
    module.SetDescription(StringOf(*description));
  // Must follow SetPath, and the recorded type read next is its result.
  module.RecordModuleDetails();
  // No recorded type at all counts as not loaded and ends in the "does not exist" message.
  const int32_t type = module.RecordedModuleType().value_or(CVN_MODULE_TYPE_NOT_LOADED);
  const std::u16string path = module.Path();
  // The throw is caught by CreateOrAlterModule, which cancels the create or alter. A library that
  // loaded but is not a module is reported apart from one that could not be loaded.
  if (type == CVN_MODULE_TYPE_NONE || type == CVN_MODULE_TYPE_NOT_LOADED)
    throw ECVNException(
        TCVNErrorTemplate::ObjectError,
        {u"module", module.Name(),
         FormatStr(type == CVN_MODULE_TYPE_NONE ? u"The module %s is not a valid Corvane module"
                                                : u"The module %s does not exist",
                   {path})});
  // Records the load itself, so it is written before the caller ends the create or alter; a
  // failure in that last step still leaves the event in the log.
  FSession.LogEvent(lcInformation, statement.TokenOperator() == toCREATE ? fcCreateModule : fcAlterModule, 0,
                    FormatStr(u"Module: %s Path: %s Loaded", {module.Name(), path}));
}

}  // namespace cvn
