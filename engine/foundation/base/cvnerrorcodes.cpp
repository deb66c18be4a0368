/*
 * Holds the fixed table that gives every error template its numeric code, its kind and its text,
 * and the two functions that hand it out. A row is found by position: the numeric value of a
 * TCVNErrorTemplate is its index in the table, so the order of the rows is part of the lookup. Two
 * compile-time checks keep the table and the enumeration in step. The table is constant and built
 * at compile time, so it needs no setup call and can be read from any thread.
 */
#include "engine/foundation/base/cvnerrorcodes.h"

#include <array>

namespace cvn {

namespace {

using T = TCVNErrorTemplate;
// Marks a row whose text is a complete error message. Several of these may share a code, so the
// code alone does not tell which text was used. A row ending in InParent carries the same code as
// its short form and names the parent right after the object it belongs to: LockObjectInParent
// reads "Cannot lock the table Orders in the schema Sales for exclusive access". Placeholders are
// filled strictly in order, so moving, adding or dropping a %s in a text means changing the
// arguments wherever that template is raised.
constexpr TCVNErrorTemplateKind M = TCVNErrorTemplateKind::Message;
// Marks a row whose text explains a failure and is meant to stand inside a message, usually in the
// closing parentheses. ReasonBadLogin placed in LoginFailed gives "Login failed (The user name or
// password is incorrect)". A reason has to be formatted first and the result passed as an argument
// of the message, as RaiseValueRangeError does with ReasonOutOfRange and Value. Each reason row
// repeats the code of a message row listed above it. In the texts of both kinds, "%ss" is a
// placeholder followed by a plain letter s, so the argument is given in the singular: "table"
// becomes "tables".
constexpr TCVNErrorTemplateKind R = TCVNErrorTemplateKind::Reason;

// clang-format off
constexpr TCVNErrorTemplateInfo kTemplates[] = {
  {T::Metadata, 100, M, u"There is an error in the metadata for the %s %s (%s)"},
  {T::MetadataInParent, 100, M, u"There is an error in the metadata for the %s %s in the %s %s (%s)"},
  {T::ReasonRepairRequired, 100, R, u"A write operation did not complete and a repair is required"},
  {T::ReasonNewerVersion, 100, R, u"The object has been updated by a newer version of the engine"},
  {T::ReasonEncryptionStatus, 100, R, u"The encryption status does not match the encryption status in the configuration or catalog"},
  {T::ReasonEncryptionPassword, 100, R, u"The encryption password does not match the default or current engine encryption password, which may be caused by the character set not matching the character set in use by the engine"},
  {T::ReasonCharacterSet, 100, R, u"The character set does not match the character set in use by the engine"},
  {T::ReasonSignature, 100, R, u"The signature does not match the default or current engine signature"},
  {T::ReasonHeaderIncomplete, 100, R, u"The file holds %s bytes, fewer than its %s-byte header"},
  {T::ReasonHeaderNotWritten, 100, R, u"The file header was not written completely"},
  {T::ReasonUpdateCounter, 100, R, u"The update counter %s in the file header is not valid"},
  {T::ReasonObjectSize, 100, R, u"The object size %s in the file header does not fit the file size %s"},
  {T::ReasonDayNumber, 100, R, u"Day number for month must be between %s and %s"},
  {T::Update, 101, M, u"There was an error updating the %s %s (%s)"},
  {T::ReasonFileReadOnly, 101, R, u"The file is read-only"},

  {T::SystemObject, 200, M, u"This operation cannot be performed on the system %s %s or any privileges granted to it"},
  {T::SystemObjectInParent, 200, M, u"This operation cannot be performed on the system %s %s in the %s %s or any privileges granted to it"},
  {T::Referenced, 201, M, u"The %s %s cannot be %s because it is still referenced by the %s %s"},
  {T::ReferencedByObjectInParent, 201, M, u"The %s %s cannot be %s because it is still referenced by the %s %s in the %s %s"},
  {T::ReferencedInParent, 201, M, u"The %s %s in the %s %s cannot be %s because it is still referenced by the %s %s"},
  {T::ReferencedInParentByObjectInParent, 201, M, u"The %s %s in the %s %s cannot be %s because it is still referenced by the %s %s in the %s %s"},
  {T::ObjectError, 202, M, u"An error occurred with the %s %s (%s)"},
  {T::ReasonModuleNotLoaded, 202, R, u"The module could not be loaded (OS Error: %s)"},
  {T::ReasonModuleCall, 202, R, u"An error occurred with the module call %s (OS Error: %s)"},
  {T::ReasonModuleCallFailed, 202, R, u"The module call %s failed"},
  {T::ReasonModuleParamData, 202, R, u"The module call %s returned corrupt parameter data (%s)"},
  {T::ReasonModuleExecution, 202, R, u"Module execution error: %s"},
  {T::ReasonModuleUnload, 202, R, u"Error unloading the module: %s"},
  {T::ReasonModuleType, 202, R, u"The module is not a %s module"},
  {T::ReasonModuleCharSet, 202, R, u"The module is not compiled to use the %s character set"},
  {T::ReasonModulesFolderMissing, 202, R, u"No modules folder is configured"},
  {T::ReasonModulePathRelative, 202, R, u"The module path %s is not an absolute path"},
  {T::ReasonModulePathParent, 202, R, u"The module path %s must not contain .."},
  {T::ReasonModulePathOutside, 202, R, u"The module file %s is not inside the modules folder %s"},
  {T::ReasonModuleFileKind, 202, R, u"The module file %s is not a regular file"},
  {T::ReasonModuleFileWritable, 202, R, u"The module file %s is writable by group or others"},
  {T::ReasonModuleStatement, 202, R, u"The module returned a statement that is not %s"},

  {T::LockObject, 300, M, u"Cannot lock the %s %s for %s access"},
  {T::LockObjectInParent, 300, M, u"Cannot lock the %s %s in the %s %s for %s access"},
  {T::UnlockObject, 301, M, u"Cannot unlock the %s %s for %s access"},
  {T::UnlockObjectInParent, 301, M, u"Cannot unlock the %s %s in the %s %s for %s access"},

  {T::Exists, 400, M, u"The %s %s already exists"},
  {T::ExistsInParent, 400, M, u"The %s %s already exists in the %s %s"},
  {T::NotExists, 401, M, u"The %s %s does not exist"},
  {T::NotExistsInParent, 401, M, u"The %s %s does not exist in the %s %s"},
  {T::PathNotExists, 401, M, u"The path specified for the %s %s does not exist (%s)"},
  {T::NotOpen, 402, M, u"The %s %s must be open in order to perform this operation (%s)"},
  {T::ReadOnly, 403, M, u"The %s %s is read-only and this operation cannot be performed (%s)"},
  {T::Transaction, 404, M, u"Transaction error: %s"},
  {T::MaxObjects, 405, M, u"The maximum number of %ss has been reached (%s)"},
  {T::MaxObjectsInParent, 405, M, u"The maximum number of %ss in the %s %s has been reached (%s)"},
  {T::InvalidIdentifier, 406, M, u"Invalid %s identifier '%s'"},
  {T::InvalidIdentifierInParent, 406, M, u"Invalid %s identifier '%s' in the %s %s"},
  {T::Full, 407, M, u"The %s %s is full (%s)"},
  {T::CannotBeOpen, 408, M, u"The %s %s cannot be open when performing this operation (%s)"},
  {T::ConfigPathEmpty, 409, M, u"The configuration path is empty"},

  {T::LoginRequired, 500, M, u"A user must be logged in in order to perform this operation (%s)"},
  {T::LoginFailed, 501, M, u"Login failed (%s)"},
  {T::ReasonBadLogin, 501, R, u"The user name or password is incorrect"},
  {T::AdminRequired, 502, M, u"Administrator privileges are required to perform this operation (%s)"},
  {T::PrivilegeRequired, 503, M, u"The current user does not have the proper privileges to perform this operation (%s)"},
  {T::MaxSessions, 504, M, u"The maximum number of concurrent sessions (%s) has been reached"},
  {T::CannotStart, 505, M, u"The %s %s cannot be started (%s)"},
  {T::CannotStop, 505, M, u"The %s %s cannot be stopped (%s)"},
  {T::LockSessionManager, 506, M, u"Cannot lock the session manager (ID: %s)"},

  {T::FileManager, 600, M, u"File manager error (%s)"},
  {T::Corrupt, 601, M, u"The %s %s is corrupt (%s)"},

  {T::Compile, 700, M, u"An error was found in the %s at line %s and column %s (%s)"},
  {T::Debugger, 701, M, u"Debugger error (%s)"},

  {T::Statement, 900, M, u"An error occurred with the statement at line %s and column %s (%s)"},
  {T::UnpreparedStatement, 900, M, u"An attempt was made to execute the unprepared statement %s"},
  {T::Routine, 901, M, u"An error occurred with the %s routine at line %s and column %s (%s)"},
  {T::UnpreparedProcedure, 901, M, u"An attempt was made to execute the unprepared procedure %s"},
  {T::View, 902, M, u"An error occurred with the view %s (%s)"},
  {T::ReasonViewNesting, 902, R, u"Views cannot be nested more than %s levels deep"},
  {T::ReasonViewIndex, 902, R, u"You cannot create an index on an updateable view"},
  {T::Import, 904, M, u"Error importing the file %s into the %s %s at line %s and column %s (%s)"},
  {T::Export, 905, M, u"Error exporting the %s %s to the file %s (%s)"},

  {T::Cursor, 1000, M, u"An error occurred with the cursor %s (%s)"},
  {T::CursorAt, 1000, M, u"An error occurred with the cursor %s at line %s and column %s (%s)"},
  {T::ReasonReadOnlyCursor, 1000, R, u"An attempt was made to update a read-only cursor"},
  {T::ReasonClosedCursor, 1000, R, u"An attempt was made to access a closed cursor"},
  {T::ReasonNoActiveRow, 1000, R, u"The cursor has no active row"},
  {T::ReasonCursorColumnCount, 1000, R, u"The number of columns in the cursor does not match the source or target values for the %s"},
  {T::Filter, 1001, M, u"A filter error occurred (%s)"},
  {T::Locate, 1002, M, u"A locate error occurred (%s)"},
  {T::CursorStream, 1003, M, u"An error occurred in the cursor stream (%s)"},
  {T::NotNull, 1004, M, u"The %s %s in the %s %s cannot be NULL"},
  {T::ConstraintViolated, 1004, M, u"The %s %s for the %s %s has been violated (%s)"},
  {T::ReasonNullPrimaryKey, 1004, R, u"NULL values are not allowed in a primary key"},
  {T::ReasonDuplicateKey, 1004, R, u"Duplicate key %s found"},
  {T::ReasonForeignKeyNoMatch, 1004, R, u"The foreign key %s does not match any existing primary or unique key in the %s %s"},
  {T::ReasonForeignKeysExist, 1004, R, u"Foreign keys exist which refer to the primary or unique key %s in the %s %s"},
  {T::LockRow, 1005, M, u"Cannot lock the row in the %s %s"},
  {T::LockKeyConstraint, 1005, M, u"The %s %s for the %s %s has been violated (%s)"},
  {T::ReasonLockKey, 1005, R, u"Cannot lock the matching primary or unique key %s in the %s %s"},
  {T::UnlockRow, 1006, M, u"Cannot unlock the row in the %s %s"},
  {T::UnlockKeyConstraint, 1006, M, u"The %s %s for the %s %s has been violated (%s)"},
  {T::RowDeleted, 1007, M, u"The row has been deleted since last cached for the %s %s"},
  {T::RowModified, 1008, M, u"The row has been modified since last cached for the %s %s"},
  {T::RowConstrained, 1009, M, u"The cursor is constrained and this row violates the current cursor constraint condition(s)"},
  {T::RowNotVisible, 1010, M, u"The row is no longer visible in the %s %s"},
  {T::Value, 1011, M, u"An error occurred with the %s %s (%s)"},
  {T::ReasonTruncation, 1011, R, u"The value would result in truncation"},
  {T::ReasonValueTruncation, 1011, R, u"The value %s would result in truncation"},
  {T::ReasonOutOfRange, 1011, R, u"The value is out of the range of permissible values for the %s type"},
  {T::ReasonValueOutOfRange, 1011, R, u"The value %s is out of the range of permissible values for the %s type"},
  {T::ReasonConversion, 1011, R, u"A conversion error occurred with the value"},
  {T::ReasonValueConversion, 1011, R, u"A conversion error occurred with the value %s"},
  {T::ReasonReadOnlyTarget, 1011, R, u"The assignment target is read-only"},
  {T::ReasonIndexOutOfRange, 1011, R, u"The value %s is out of the range of permissible index values"},
  {T::ReasonRowReference, 1011, R, u"The row value cannot be referenced in an %s operation"},
  {T::ReasonScalarQuery, 1011, R, u"A scalar query can only return a single value"},
  {T::RowCorrupt, 1012, M, u"The row has been corrupted since last cached for the %s %s"},

  {T::Connect, 1100, M, u"A connection to the server at '%s' cannot be established ('%s')"},
  {T::ConnectionLost, 1101, M, u"The connection to the server at '%s' has been lost ('%s')"},
  {T::ClientConnectionLost, 1102, M, u"The client connection has been lost ('%s')"},
  {T::InvalidRequest, 1103, M, u"An invalid or unknown request was sent to the server"},
  {T::AddressBlocked, 1104, M, u"The IP address %s is blocked"},
  {T::EncryptionRequired, 1105, M, u"An encrypted connection is required"},
  {T::SessionNotFound, 1107, M, u"The session ID %s is no longer present on the server"},
  {T::SessionCurrent, 1108, M, u"The current session ID %s cannot be disconnected or removed"},

  {T::Compress, 1200, M, u"An error occurred while compressing data (%s)"},
  {T::Uncompress, 1201, M, u"An error occurred while uncompressing data (%s)"},

  {T::Backup, 1300, M, u"Error backing up the %s %s (%s)"},
  {T::Restore, 1301, M, u"Error restoring the %s %s (%s)"},
  {T::Publish, 1302, M, u"Error publishing the %s %s (%s)"},
  {T::Unpublish, 1303, M, u"Error unpublishing the %s %s (%s)"},
  {T::SaveUpdates, 1304, M, u"Error saving updates for the %s %s (%s)"},
  {T::LoadUpdates, 1305, M, u"Error loading the updates for the %s %s (%s)"},
  {T::Store, 1306, M, u"Error with the %s %s (%s)"},
  {T::CacheUpdates, 1307, M, u"Error caching updates for the cursor %s (%s)"},

  {T::FormatString, 1400, M, u"Error in the format string %s (%s)"},

  {T::Foreign, 9999, M, u"%s"},
};
// clang-format on

constexpr bool TableIsInIdOrder() {
  // Compares each row's Id with its index: Metadata has to be 0, MetadataInParent 1, and so on.
  // Two swapped rows, a repeated row or one left out in the middle shift at least one Id away from
  // its index and end the loop with false. The loop runs over the rows, not over the enumerators,
  // so it cannot notice rows missing at the end.
  for (size_t i = 0; i < std::size(kTemplates); ++i)
    if (static_cast<size_t>(kTemplates[i].Id) != i) return false;
  // Reached when every row that is present sits at its own index; whether there are enough rows is
  // settled by the separate size check below.
  return true;
}
// Stops the build when the order is broken, because ErrorTemplateInfo indexes the table without
// comparing Ids and would otherwise return the code and text of a different error. A new template
// therefore goes into the enumeration and into this table at the same position. The rows are
// grouped by ascending code, but the check looks only at the Ids.
static_assert(TableIsInIdOrder(), "error templates must be listed in TCVNErrorTemplate order");
// Closes the gap left by the order check: if the last rows were missing, the remaining ones would
// still match their indexes. With Foreign at value n the table needs n + 1 rows, as values start
// at 0. The formula counts every enumerator only while Foreign is the last one, so new templates
// belong before it, in both places.
static_assert(std::size(kTemplates) == static_cast<size_t>(TCVNErrorTemplate::Foreign) + 1,
              "every TCVNErrorTemplate needs a table entry");

}  // namespace

// The span refers to the table itself and copies nothing; it stays valid for the whole run of the
// program. Rows come in enumeration order and include the reasons as well as the messages. Someone
// searching it by code must expect several hits: 401, for example, belongs to NotExists,
// NotExistsInParent and PathNotExists.
std::span<const TCVNErrorTemplateInfo> ErrorTemplates() noexcept { return kTemplates; }

// Finds the row in constant time by using the id as an index. The result refers to constant static
// data, so callers may keep the reference and must not free anything.
const TCVNErrorTemplateInfo& ErrorTemplateInfo(TCVNErrorTemplate id) noexcept {
  // size_t is unsigned, so a negative id would turn into a very large index, and the single
  // upper-bound comparison below covers both ends of the range.
  const auto index = static_cast<size_t>(id);
  // An id forged by a cast outside the enumeration falls back to the plain message.
  return index < std::size(kTemplates) ? kTemplates[index] : kTemplates[std::size(kTemplates) - 1];
}

}  // namespace cvn
