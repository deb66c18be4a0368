/*
 * Answers the session services without doing any work: the administrator question gets a plain no,
 * and every other operation throws a statement error that carries its own name.
 */
#include "engine/exec/ddl/cvnddlservices.h"

#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"

namespace cvn {

namespace {

// Must never return: the methods with a result end in this call without a return statement.
// GrantRole, for example, yields "The operation GrantRole is not available in this session".
[[noreturn]] void NotAvailable(std::u16string_view operation) {
  throw ECVNException(CVN_ERROR_STATEMENT,
                      u"The operation " + std::u16string(operation) + u" is not available in this session");
}

}  // namespace

// The one method that answers instead of throwing, so a caller can ask it without handling an
// error.
bool TCVNDDLSession::IsAdministrator() { return false; }

void TCVNDDLSession::LogEvent(int32_t, int32_t, int32_t, const std::u16string&) { NotAvailable(u"LogEvent"); }

void TCVNDDLSession::CheckStoreFileName(std::u16string_view, std::u16string_view) {
  NotAvailable(u"CheckStoreFileName");
}

void TCVNDDLSession::CopyStoreFile(std::u16string_view, std::u16string_view, std::u16string_view,
                                   std::u16string_view) {
  NotAvailable(u"CopyStoreFile");
}

void TCVNDDLSession::RenameStoreFile(std::u16string_view, std::u16string_view, std::u16string_view) {
  NotAvailable(u"RenameStoreFile");
}

void TCVNDDLSession::DeleteStoreFile(std::u16string_view, std::u16string_view) {
  NotAvailable(u"DeleteStoreFile");
}

TCVNPrivilegeSet TCVNDDLSession::GrantPrivilege(std::u16string_view, std::u16string_view, int32_t, int32_t) {
  NotAvailable(u"GrantPrivilege");
}

TCVNPrivilegeSet TCVNDDLSession::RevokePrivilege(std::u16string_view, std::u16string_view, int32_t, int32_t) {
  NotAvailable(u"RevokePrivilege");
}

// The exception leaves before any bool exists, so a refusal cannot be mistaken for a false result.
bool TCVNDDLSession::GrantRole(std::u16string_view, std::u16string_view) { NotAvailable(u"GrantRole"); }

bool TCVNDDLSession::RevokeRole(std::u16string_view, std::u16string_view) { NotAvailable(u"RevokeRole"); }

void TCVNDDLSession::DisconnectServerSession(int32_t) { NotAvailable(u"DisconnectServerSession"); }

// The id is not looked at, so an unknown session raises the same error.
void TCVNDDLSession::RemoveServerSession(int32_t) { NotAvailable(u"RemoveServerSession"); }

}  // namespace cvn
