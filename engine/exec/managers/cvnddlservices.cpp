/*
 * Supplies the fallback behaviour of TCVNDDLSession for operations that a session manager has not
 * overridden. An operation that would have to do work or hand back an object throws through
 * NotAvailable, so the statement fails instead of appearing to succeed. The cancel operations and
 * the resets of the jobs table, session statistics and current database do nothing, so cleanup can
 * run after a refusal without raising a second error. No state is kept here. The catalog headers
 * are included because the header only forward-declares the object types, and a unique_ptr
 * parameter needs the complete type to delete what it owns.
 */
#include "engine/exec/managers/cvnddlservices.h"

#include <string>

#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/catalog/jobs/cvnjob.h"
#include "engine/catalog/modules/cvnmigrator.h"
#include "engine/catalog/modules/cvnmodule.h"
#include "engine/catalog/modules/cvntextfilter.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"

namespace cvn {

namespace {

// The noreturn attribute lets the methods below that return a value or a reference end with this
// call and no return statement. Every path through it must therefore throw; returning normally
// would be undefined behaviour.
[[noreturn]] void NotAvailable(std::u16string_view operation) {
  // The view is copied into a string because the concatenation needs a string operand. LogEvent,
  // for example, gives "The operation LogEvent is not available in this session".
  throw ECVNException(CVN_ERROR_STATEMENT,
                      u"The operation " + std::u16string(operation) + u" is not available in this session");
}

}  // namespace

// Answers instead of throwing, so a caller can ask in any session; without an override the role
// counts as not held.
bool TCVNDDLSession::IsAdministrator() { return false; }

void TCVNDDLSession::LogEvent(int32_t, int32_t, int32_t, const std::u16string&) { NotAvailable(u"LogEvent"); }

// Fails for every name, well formed or not, so an error from this default says nothing about the
// file name itself.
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

// Throws before any privilege set exists, so the caller receives nothing that it would have to
// undo.
TCVNPrivilegeSet TCVNDDLSession::GrantPrivilege(std::u16string_view, std::u16string_view, int32_t, int32_t) {
  NotAvailable(u"GrantPrivilege");
}

TCVNPrivilegeSet TCVNDDLSession::RevokePrivilege(std::u16string_view, std::u16string_view, int32_t, int32_t) {
  NotAvailable(u"RevokePrivilege");
}

// Throwing keeps a refusal apart from false, which means that the user's roles did not change.
bool TCVNDDLSession::GrantRole(std::u16string_view, std::u16string_view) { NotAvailable(u"GrantRole"); }

bool TCVNDDLSession::RevokeRole(std::u16string_view, std::u16string_view) { NotAvailable(u"RevokeRole"); }

// The arguments are not looked at, so an empty table list is refused just like a filled one.
void TCVNDDLSession::BackupDatabase(std::u16string_view, std::u16string_view, std::u16string_view,
                                    const std::vector<std::u16string>&, std::u16string_view, int32_t, bool,
                                    bool, bool) {
  NotAvailable(u"BackupDatabase");
}

void TCVNDDLSession::RestoreDatabase(std::u16string_view, std::u16string_view, std::u16string_view,
                                     const std::vector<std::u16string>&, bool, bool, bool) {
  NotAvailable(u"RestoreDatabase");
}

void TCVNDDLSession::SaveDatabaseUpdates(std::u16string_view, std::u16string_view, std::u16string_view,
                                         const std::vector<std::u16string>&, bool, std::u16string_view,
                                         int32_t, bool) {
  NotAvailable(u"SaveDatabaseUpdates");
}

void TCVNDDLSession::LoadDatabaseUpdates(std::u16string_view, std::u16string_view, std::u16string_view,
                                         const std::vector<std::u16string>&, TCVNLoadUpdatesOptions) {
  NotAvailable(u"LoadDatabaseUpdates");
}

void TCVNDDLSession::PublishDatabase(std::u16string_view, const std::vector<std::u16string>&, int32_t) {
  NotAvailable(u"PublishDatabase");
}

void TCVNDDLSession::UnpublishDatabase(std::u16string_view, const std::vector<std::u16string>&) {
  NotAvailable(u"UnpublishDatabase");
}

void TCVNDDLSession::CompareDatabase(std::u16string_view, std::u16string_view, char16_t) {
  NotAvailable(u"CompareDatabase");
}

// No container reaches the caller from here. A manager that overrides this must override
// EndCreateDatabase too, or the statement fails only after the new container has been filled.
std::unique_ptr<TCVNDatabaseContainer> TCVNDDLSession::BeginCreateDatabase(std::u16string_view) {
  NotAvailable(u"BeginCreateDatabase");
}

// Ownership has already moved into the parameter when this throws, so the container is freed and
// the caller's unique_ptr, once moved from, is null. A cancel that follows passes nullptr.
void TCVNDDLSession::EndCreateDatabase(std::unique_ptr<TCVNDatabaseContainer>) {
  NotAvailable(u"EndCreateDatabase");
}

// The empty body still frees the container, through the destructor of the parameter; a null
// pointer is fine. Throwing here would hide the error that led to the cancel.
void TCVNDDLSession::CancelCreateDatabase(std::unique_ptr<TCVNDatabaseContainer>) {}

// The throw comes before existingDatabase is set, so the caller's pointer keeps whatever value it
// had.
std::unique_ptr<TCVNDatabaseContainer> TCVNDDLSession::BeginAlterDatabase(std::u16string_view,
                                                                          TCVNDatabaseContainer*&) {
  NotAvailable(u"BeginAlterDatabase");
}

void TCVNDDLSession::EndAlterDatabase(TCVNDatabaseContainer&, std::unique_ptr<TCVNDatabaseContainer>) {
  NotAvailable(u"EndAlterDatabase");
}

// Only the working copy is freed; the existing container is left as it is, which is enough when
// changes go to the copy alone.
void TCVNDDLSession::CancelAlterDatabase(TCVNDatabaseContainer&, std::unique_ptr<TCVNDatabaseContainer>) {}

std::unique_ptr<TCVNStore> TCVNDDLSession::BeginCreateStore(std::u16string_view) {
  NotAvailable(u"BeginCreateStore");
}

void TCVNDDLSession::EndCreateStore(std::unique_ptr<TCVNStore>) { NotAvailable(u"EndCreateStore"); }

void TCVNDDLSession::CancelCreateStore(std::unique_ptr<TCVNStore>) {}

// There is no store that the returned reference could bind to, so throwing is the only way out.
TCVNStore& TCVNDDLSession::BeginAlterStore(std::u16string_view) { NotAvailable(u"BeginAlterStore"); }

void TCVNDDLSession::EndAlterStore(TCVNStore&) { NotAvailable(u"EndAlterStore"); }

// Restores nothing. A manager whose BeginAlterStore hands out the live store needs its own version
// to take back changes made in place.
void TCVNDDLSession::CancelAlterStore(TCVNStore&) {}

std::unique_ptr<TCVNModule> TCVNDDLSession::BeginCreateModule(std::u16string_view) {
  NotAvailable(u"BeginCreateModule");
}

void TCVNDDLSession::EndCreateModule(std::unique_ptr<TCVNModule>) { NotAvailable(u"EndCreateModule"); }

void TCVNDDLSession::CancelCreateModule(std::unique_ptr<TCVNModule>) {}

TCVNModule& TCVNDDLSession::BeginAlterModule(std::u16string_view) { NotAvailable(u"BeginAlterModule"); }

void TCVNDDLSession::EndAlterModule(TCVNModule&) { NotAvailable(u"EndAlterModule"); }

void TCVNDDLSession::CancelAlterModule(TCVNModule&) {}

std::unique_ptr<TCVNJob> TCVNDDLSession::BeginCreateJob(std::u16string_view) {
  NotAvailable(u"BeginCreateJob");
}

void TCVNDDLSession::EndCreateJob(std::unique_ptr<TCVNJob>) { NotAvailable(u"EndCreateJob"); }

void TCVNDDLSession::CancelCreateJob(std::unique_ptr<TCVNJob>) {}

TCVNJob& TCVNDDLSession::BeginAlterJob(std::u16string_view) { NotAvailable(u"BeginAlterJob"); }

void TCVNDDLSession::EndAlterJob(TCVNJob&) { NotAvailable(u"EndAlterJob"); }

// As with stores, changes already made to the job stay in it unless an override puts them back.
void TCVNDDLSession::CancelAlterJob(TCVNJob&) {}

void TCVNDDLSession::EnableJob(std::u16string_view) { NotAvailable(u"EnableJob"); }

void TCVNDDLSession::DisableJob(std::u16string_view) { NotAvailable(u"DisableJob"); }

void TCVNDDLSession::EnableJobs() { NotAvailable(u"EnableJobs"); }

void TCVNDDLSession::DisableJobs() { NotAvailable(u"DisableJobs"); }

// Does nothing, so a manager that overrides only the enable and disable calls can still have this
// follow them without an error.
void TCVNDDLSession::ResetJobsTable() {}

void TCVNDDLSession::ResetJob(std::u16string_view) { NotAvailable(u"ResetJob"); }

std::unique_ptr<TCVNMigrator> TCVNDDLSession::BeginCreateMigrator(std::u16string_view) {
  NotAvailable(u"BeginCreateMigrator");
}

void TCVNDDLSession::EndCreateMigrator(std::unique_ptr<TCVNMigrator>) { NotAvailable(u"EndCreateMigrator"); }

void TCVNDDLSession::CancelCreateMigrator(std::unique_ptr<TCVNMigrator>) {}

TCVNMigrator& TCVNDDLSession::BeginAlterMigrator(std::u16string_view) { NotAvailable(u"BeginAlterMigrator"); }

void TCVNDDLSession::EndAlterMigrator(TCVNMigrator&) { NotAvailable(u"EndAlterMigrator"); }

void TCVNDDLSession::CancelAlterMigrator(TCVNMigrator&) {}

std::unique_ptr<TCVNTextFilter> TCVNDDLSession::BeginCreateTextFilter(std::u16string_view) {
  NotAvailable(u"BeginCreateTextFilter");
}

void TCVNDDLSession::EndCreateTextFilter(std::unique_ptr<TCVNTextFilter>) {
  NotAvailable(u"EndCreateTextFilter");
}

void TCVNDDLSession::CancelCreateTextFilter(std::unique_ptr<TCVNTextFilter>) {}

TCVNTextFilter& TCVNDDLSession::BeginAlterTextFilter(std::u16string_view) {
  NotAvailable(u"BeginAlterTextFilter");
}

void TCVNDDLSession::EndAlterTextFilter(TCVNTextFilter&) { NotAvailable(u"EndAlterTextFilter"); }

void TCVNDDLSession::CancelAlterTextFilter(TCVNTextFilter&) {}

std::unique_ptr<TCVNWordGenerator> TCVNDDLSession::BeginCreateWordGenerator(std::u16string_view) {
  NotAvailable(u"BeginCreateWordGenerator");
}

void TCVNDDLSession::EndCreateWordGenerator(std::unique_ptr<TCVNWordGenerator>) {
  NotAvailable(u"EndCreateWordGenerator");
}

void TCVNDDLSession::CancelCreateWordGenerator(std::unique_ptr<TCVNWordGenerator>) {}

TCVNWordGenerator& TCVNDDLSession::BeginAlterWordGenerator(std::u16string_view) {
  NotAvailable(u"BeginAlterWordGenerator");
}

void TCVNDDLSession::EndAlterWordGenerator(TCVNWordGenerator&) { NotAvailable(u"EndAlterWordGenerator"); }

void TCVNDDLSession::CancelAlterWordGenerator(TCVNWordGenerator&) {}

// Refuses even when both values are -1, which would ask for no change to the settings.
void TCVNDDLSession::EnableStatementLogging(int32_t, int32_t) { NotAvailable(u"EnableStatementLogging"); }

void TCVNDDLSession::DisableStatementLogging() { NotAvailable(u"DisableStatementLogging"); }

// An empty name is refused as well, so clearing the setting fails in the same way as choosing a
// store.
void TCVNDDLSession::SetBackupsStore(std::u16string_view) { NotAvailable(u"SetBackupsStore"); }

void TCVNDDLSession::SetFilesStore(std::u16string_view) { NotAvailable(u"SetFilesStore"); }

void TCVNDDLSession::SetUpdatesStore(std::u16string_view) { NotAvailable(u"SetUpdatesStore"); }

void TCVNDDLSession::SetMigrator(std::u16string_view) { NotAvailable(u"SetMigrator"); }

void TCVNDDLSession::SetInformationCollation(std::u16string_view) {
  NotAvailable(u"SetInformationCollation");
}

void TCVNDDLSession::ResetServerSessionStatistics(int32_t) {}

// Throws instead of returning an empty string, which a caller could take for a configured
// signature.
std::u16string TCVNDDLSession::DefaultStoreSignature() { NotAvailable(u"DefaultStoreSignature"); }

std::u16string TCVNDDLSession::DefaultStoreEncryptionPassword() {
  NotAvailable(u"DefaultStoreEncryptionPassword");
}

TCVNDDLDatabase& TCVNDDLSession::UseDatabase(std::u16string_view) { NotAvailable(u"UseDatabase"); }

// The default UseDatabase never switches, so there is nothing to switch back, and calling this
// after its failure is harmless. An override of UseDatabase that does switch needs a matching
// override here, or the other database stays current after the statement.
void TCVNDDLSession::ResetCurrentDatabase() {}

void TCVNDDLSession::DisconnectServerSession(int32_t) { NotAvailable(u"DisconnectServerSession"); }

void TCVNDDLSession::RemoveServerSession(int32_t) { NotAvailable(u"RemoveServerSession"); }

}  // namespace cvn
