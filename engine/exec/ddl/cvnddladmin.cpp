// The administrative statements of TCVNDDLExecutor: GRANT and REVOKE of
// privileges and roles, VERIFY, REPAIR, OPTIMIZE and EMPTY TABLE, COPY,
// RENAME and DELETE FILE, DISCONNECT and REMOVE SERVER SESSION.

#include <stdexcept>
#include <string>
#include <vector>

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

const std::u16string& NameAt(const TCVNExprToken& statement, int32_t slot) {
  static const std::u16string empty;
  const TCVNExprToken* node = statement.Argument(slot);
  return node != nullptr ? node->Name() : empty;
}

bool Present(const TCVNExprToken& statement, int32_t slot) { return statement.Argument(slot) != nullptr; }

// The names of a list clause's elements, in order.
std::vector<std::u16string> NamesOf(const TCVNExprToken* list) {
  std::vector<std::u16string> names;
  if (list == nullptr) return names;
  for (int32_t i = 0; i < list->NumArguments(); ++i)
    if (const TCVNExprToken* element = list->Argument(i)) names.push_back(element->Name());
  return names;
}

// Where a privilege lives: in the session's configuration (databases and
// stores) or in the current database's catalog, and its object type there.
struct TPrivilegeTarget {
  bool InConfiguration;
  int32_t ObjectType;
};

TPrivilegeTarget PrivilegeTargetOf(const TCVNExprToken& object) {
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
      throw std::logic_error("GRANT and REVOKE name a database, store, table, view, procedure or function");
  }
}

// One change that a failing GRANT or REVOKE undoes.
struct TPrivilegeChange {
  std::u16string Grantee;
  TCVNPrivilegeSet Changed;
};

struct TRoleChange {
  std::u16string User;
  std::u16string Role;
};

}  // namespace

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
      return true;
    default:
      return false;
  }
}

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
    default:
      return 0;
  }
}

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
    default:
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
  for (const std::u16string& name : NamesOf(statement.Argument(CVN_GRANT_PRIVILEGES))) {
    const int32_t type = GetPrivilegeType(name);
    if (type < 0) throw ECVNException(CVN_ERROR_NOT_FOUND, u"The privilege " + name + u" does not exist");
    privileges.push_back(type);
  }
  const std::vector<std::u16string> grantees = NamesOf(statement.Argument(CVN_GRANT_GRANTEES));
  auto change = [&](bool doGrant, std::u16string_view grantee, int32_t privilege) -> TCVNPrivilegeSet {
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
        const TCVNPrivilegeSet changed = change(grant, grantee, privilege);
        if (changed != 0) done.push_back({grantee, changed});
      }
  } catch (...) {
    for (auto it = done.rbegin(); it != done.rend(); ++it)
      for (int32_t number = prSelect; number <= prExecute; ++number)
        if (PrivilegeInSet(it->Changed, number)) {
          try {
            change(!grant, it->Grantee, number);
          } catch (...) {
            // The failure that travels is the one to report.
          }
        }
    throw;
  }
}

// GRANT and REVOKE of roles: each role to each user, all or nothing.
void TCVNDDLExecutor::ChangeRoles(TCVNExprToken& statement, bool grant) {
  const std::vector<std::u16string> roles = NamesOf(statement.Argument(CVN_GRANTROLES_ROLES));
  const std::vector<std::u16string> users = NamesOf(statement.Argument(CVN_GRANTROLES_USERS));
  auto change = [&](bool doGrant, const TRoleChange& pair) {
    return doGrant ? FSession.GrantRole(pair.User, pair.Role) : FSession.RevokeRole(pair.User, pair.Role);
  };
  std::vector<TRoleChange> done;
  try {
    for (const std::u16string& role : roles)
      for (const std::u16string& user : users) {
        TRoleChange pair{user, role};
        if (change(grant, pair)) done.push_back(std::move(pair));
      }
  } catch (...) {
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

void TCVNDDLExecutor::MaintainTable(TCVNExprToken& statement) {
  const std::u16string& table = NameAt(statement, CVN_MAINT_TABLE);
  switch (statement.TokenOperator()) {
    case toVERIFYTABLE:
      FStatementResult = false;
      FStatementResult = Database().VerifyTable(table, Present(statement, CVN_VERIFY_STRUCTUREONLY));
      break;
    case toREPAIRTABLE:
      // STATISTICS is accepted and not read: a repair always counts anew.
      FStatementResult = false;
      FStatementResult = Database().RepairTable(table, Present(statement, CVN_REPAIR_STRUCTUREONLY));
      break;
    case toOPTIMIZETABLE:
      Database().OptimizeTable(table, NameAt(statement, CVN_OPTIMIZE_INDEX),
                               !Present(statement, CVN_OPTIMIZE_NOBACKUPFILES));
      break;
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
  FSession.CheckStoreFileName(store, file);
  switch (statement.TokenOperator()) {
    case toCOPYFILE: {
      const std::u16string& target = NameAt(statement, CVN_COPYFILE_TARGET);
      const std::u16string& targetStore = NameAt(statement, CVN_COPYFILE_TARGETSTORE);
      FSession.CheckStoreFileName(targetStore.empty() ? store : targetStore, target);
      FSession.CopyStoreFile(store, file, target, targetStore);
      break;
    }
    case toRENAMEFILE: {
      const std::u16string& newName = NameAt(statement, CVN_RENAMEFILE_NEW);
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
  if (!FSession.IsAdministrator()) throw ECVNException(TCVNErrorTemplate::AdminRequired, {operation});
  const int32_t sessionID = IntegerOf(*statement.Argument(CVN_SESSION_ID));
  if (disconnect)
    FSession.DisconnectServerSession(sessionID);
  else
    FSession.RemoveServerSession(sessionID);
  FSession.LogEvent(
      lcInformation, fcDisconnectSession, 0,
      FormatStr(disconnect ? u"Server Session ID: %s Disconnected" : u"Server Session ID: %s Removed",
                {IntToStr16(sessionID)}));
}

}  // namespace cvn
