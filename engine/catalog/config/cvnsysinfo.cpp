/*
 * Defines the columns and indexes of the engine's run-time information tables and hands each
 * definition out through the InfoTable method of its list class. The arrays are compile-time
 * constants; each InfoTable combines a table name, a column array and an index list in a
 * function-local static on its first call and returns the same object afterwards. No rows are
 * produced here. Some arrays serve two tables, so a change to one of them can alter more than one
 * table.
 */
#include "engine/catalog/config/cvnsysinfo.h"

#include "engine/foundation/base/cvntype.h"

namespace cvn {

namespace {

// Fixes precision 19 and scale 2 for ratios, averages and version numbers, so a value such as
// 97.25 is held exactly, and a third decimal place is not kept.
constexpr TCVNInfoColumn Decimal2(std::u16string_view name) {
  return InfoColumn(name, CVN_TYPE_DECIMAL, 19, 2);
}
// A short form for columns that need only a name and a type; types with a length or scale go
// through InfoVarChar or Decimal2.
constexpr TCVNInfoColumn Of(std::u16string_view name, int32_t dataType) { return InfoColumn(name, dataType); }

constexpr TCVNInfoColumn kLogEvents[] = {
    InfoVarChar(u"Category", 15, true),      InfoVarChar(u"Function", 40, true),
    Of(u"ErrorCode", CVN_TYPE_INTEGER),      InfoClob(u"Description", false),
    Of(u"LogTimeStamp", CVN_TYPE_TIMESTAMP), Decimal2(u"Version"),
    Of(u"Build", CVN_TYPE_INTEGER),          InfoVarChar(u"ProductType", 40, true),
    InfoVarChar(u"User", 40, true),          InfoVarChar(u"Process", 40, true),
    Of(u"ThreadID", CVN_TYPE_INTEGER),       Of(u"SessionID", CVN_TYPE_INTEGER),
    InfoVarChar(u"SessionName", 40, true),   InfoClob(u"SessionDescription", false),
    InfoVarChar(u"IPAddress", 16, true),     Of(u"Encrypted", CVN_TYPE_BOOLEAN),
};
// These names must match column names in kLogEvents letter for letter, since the compiler does not
// compare the two arrays. The same holds for the other index lists.
constexpr std::u16string_view kLogEventIndexes[] = {u"Category", u"Version", u"User", u"Process"};

// Counters and byte totals are BIGINT because they can pass the 2147483647 limit of a 32-bit
// integer; BlockSize stays an INTEGER.
constexpr TCVNInfoColumn kFileIOStatistics[] = {
    InfoVarChar(u"FileName", 255, true),
    Of(u"BlockSize", CVN_TYPE_INTEGER),
    Of(u"MaxSize", CVN_TYPE_BIGINT),
    Of(u"Hits", CVN_TYPE_BIGINT),
    Of(u"Misses", CVN_TYPE_BIGINT),
    Decimal2(u"HitRatio"),
    Of(u"Reads", CVN_TYPE_BIGINT),
    Of(u"BytesRead", CVN_TYPE_BIGINT),
    Decimal2(u"AvgRead"),
    Of(u"Writes", CVN_TYPE_BIGINT),
    Of(u"BytesWritten", CVN_TYPE_BIGINT),
    Decimal2(u"AvgWrite"),
    Of(u"TotalAllocated", CVN_TYPE_BIGINT),
    Of(u"TotalDirty", CVN_TYPE_BIGINT),
    Of(u"TotalFlushes", CVN_TYPE_BIGINT),
};
constexpr std::u16string_view kFileIOIndexes[] = {u"FileName"};

// Used by both SessionStatistics and ServerSessionStatistics, so a column added, removed or moved
// here changes both tables. Unlike the file statistics, it has no average columns.
constexpr TCVNInfoColumn kSessionStatistics[] = {
    Of(u"SessionID", CVN_TYPE_INTEGER),
    InfoVarChar(u"SessionName", 40, true),
    InfoVarChar(u"DatabaseName", 40, true),
    InfoVarChar(u"TableName", 40, true),
    InfoVarChar(u"BufferMgr", 40, true),
    Of(u"MaxBufferSize", CVN_TYPE_INTEGER),
    Of(u"CurrentBufferSize", CVN_TYPE_INTEGER),
    Of(u"Hits", CVN_TYPE_BIGINT),
    Of(u"Misses", CVN_TYPE_BIGINT),
    Decimal2(u"HitRatio"),
    Of(u"Reads", CVN_TYPE_BIGINT),
    Of(u"BytesRead", CVN_TYPE_BIGINT),
    Of(u"Writes", CVN_TYPE_BIGINT),
    Of(u"BytesWritten", CVN_TYPE_BIGINT),
};
constexpr std::u16string_view kSessionStatisticsIndexes[] = {u"SessionID", u"SessionName", u"DatabaseName",
                                                             u"TableName"};

// Backups and update files share their leading columns; backups add two.
constexpr TCVNInfoColumn kBackups[] = {
    InfoVarChar(u"Name", 255, true),           InfoClob(u"Description", false),
    InfoVarChar(u"DatabaseName", 40, true),    InfoVarChar(u"DatabasePath", 255, true),
    Of(u"CreatedOn", CVN_TYPE_TIMESTAMP),      InfoVarChar(u"CreatedBy", 40, false),
    Of(u"CompressionLevel", CVN_TYPE_INTEGER), Of(u"Size", CVN_TYPE_BIGINT),
    Of(u"IncludesCatalog", CVN_TYPE_BOOLEAN),  Decimal2(u"CatalogVersion"),
    Of(u"NumTables", CVN_TYPE_INTEGER),        InfoClob(u"Tables", false),
};
// The first eight columns, Name to Size, stand at the same positions as in kBackups. After them
// the positions part: NumTables is ninth here but eleventh in kBackups, because IncludesCatalog
// and CatalogVersion come before it there. Code that works by position can share only the first
// eight.
constexpr TCVNInfoColumn kUpdates[] = {
    InfoVarChar(u"Name", 255, true),           InfoClob(u"Description", false),
    InfoVarChar(u"DatabaseName", 40, true),    InfoVarChar(u"DatabasePath", 255, true),
    Of(u"CreatedOn", CVN_TYPE_TIMESTAMP),      InfoVarChar(u"CreatedBy", 40, false),
    Of(u"CompressionLevel", CVN_TYPE_INTEGER), Of(u"Size", CVN_TYPE_BIGINT),
    Of(u"NumTables", CVN_TYPE_INTEGER),        InfoClob(u"Tables", false),
};
// Shared by Backups and Updates, so it may name only columns that both arrays have. The stores
// source has its own array of this name with three entries; the unnamed namespaces keep them apart
// as long as the two sources are compiled separately.
constexpr std::u16string_view kFileIndexes[] = {u"Name", u"CreatedOn"};

// The session's number and name are called ID and Name here, but SessionID and SessionName in the
// lock, statistics and log tables, so a query joining them must use both spellings.
constexpr TCVNInfoColumn kServerSessions[] = {
    Of(u"ID", CVN_TYPE_INTEGER),
    InfoVarChar(u"Name", 40, true),
    InfoClob(u"Description", false),
    Of(u"Created", CVN_TYPE_TIMESTAMP),
    Of(u"LastConnected", CVN_TYPE_TIMESTAMP),
    Of(u"Connected", CVN_TYPE_BOOLEAN),
    Of(u"Encrypted", CVN_TYPE_BOOLEAN),
    InfoVarChar(u"IPAddress", 16, true),
    InfoVarChar(u"User", 40, true),
    InfoVarChar(u"Process", 40, true),
};
constexpr std::u16string_view kServerSessionIndexes[] = {u"ID", u"Name"};

constexpr TCVNInfoColumn kServerSessionLocks[] = {
    Of(u"SessionID", CVN_TYPE_INTEGER),     InfoVarChar(u"SessionName", 40, true),
    InfoVarChar(u"DatabaseName", 40, true), InfoVarChar(u"ObjectName", 40, true),
    InfoVarChar(u"ObjectType", 15, true),   InfoVarChar(u"LockType", 15, true),
    Of(u"Number", CVN_TYPE_INTEGER),
};
constexpr std::u16string_view kServerSessionLockIndexes[] = {u"SessionID", u"SessionName", u"DatabaseName"};

// ExecutionTime is a FLOAT, so it can hold fractions that the two-decimal columns elsewhere would
// cut off.
constexpr TCVNInfoColumn kStatementsLogged[] = {
    Of(u"ExecutedOn", CVN_TYPE_TIMESTAMP),  InfoVarChar(u"User", 40, true),
    InfoVarChar(u"Process", 40, true),      Of(u"SessionID", CVN_TYPE_INTEGER),
    InfoVarChar(u"SessionName", 40, true),  InfoClob(u"SessionDescription", false),
    InfoVarChar(u"DatabaseName", 40, true), InfoClob(u"SQL", true),
    Of(u"ExecutionTime", CVN_TYPE_FLOAT),   Of(u"RowsAffected", CVN_TYPE_INTEGER),
};

}  // namespace

const TCVNInfoTable& TCVNLogEvents::InfoTable() {
  static const TCVNInfoTable table{u"LogEvents", kLogEvents, kLogEventIndexes};
  return table;
}

const TCVNInfoTable& TCVNFileIOStatistics::InfoTable() {
  static const TCVNInfoTable table{u"FileIOStatistics", kFileIOStatistics, kFileIOIndexes};
  return table;
}

const TCVNInfoTable& TCVNSessionStatistics::InfoTable() {
  static const TCVNInfoTable table{u"SessionStatistics", kSessionStatistics, kSessionStatisticsIndexes};
  return table;
}

// The table name is ServerSessionStatistics, not the class name, and callers of GetTableName get
// that text.
const TCVNInfoTable& TCVNServerStatistics::InfoTable() {
  static const TCVNInfoTable table{u"ServerSessionStatistics", kSessionStatistics, kSessionStatisticsIndexes};
  return table;
}

const TCVNInfoTable& TCVNBackups::InfoTable() {
  static const TCVNInfoTable table{u"Backups", kBackups, kFileIndexes};
  return table;
}

const TCVNInfoTable& TCVNUpdates::InfoTable() {
  static const TCVNInfoTable table{u"Updates", kUpdates, kFileIndexes};
  return table;
}

const TCVNInfoTable& TCVNServerSessions::InfoTable() {
  static const TCVNInfoTable table{u"ServerSessions", kServerSessions, kServerSessionIndexes};
  return table;
}

const TCVNInfoTable& TCVNServerSessionLocks::InfoTable() {
  static const TCVNInfoTable table{u"ServerSessionLocks", kServerSessionLocks, kServerSessionLockIndexes};
  return table;
}

const TCVNInfoTable& TCVNStatementsLogged::InfoTable() {
  // The empty braces give this table no indexes, the only one here without any. Its name also
  // differs from the class: LoggedStatements.
  static const TCVNInfoTable table{u"LoggedStatements", kStatementsLogged, {}};
  return table;
}

}  // namespace cvn
