#pragma once
// Table import and export: the rows of a local cursor to and from a text
// file, delimited (format 0: one row a line, fields parted by a delimiter,
// optionally quoted) or tagged (format 1: <table>, an optional <columns>
// header of <column> names, then one <row> element a row holding one element
// a column value), in ANSI (the system code page, one byte a character) or
// UTF-16 little-endian (written with the mark FF FE).
//
// Import inserts through the cursor's batch update and Insert, so defaults,
// constraints and triggers apply as for any insert; its file is untrusted:
// every bad line is error 904 with its line and column, and nothing is read
// past the end of the stream. A stop asked through the session's progress
// keeps the rows inserted so far. Export reads through the cursor, so its
// filters and range decide which rows are written; deleted rows are passed
// over.
//
// Both run on the cursor's session thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/io/cvnstream.h"
#include "engine/storage/services/cvnstorefiles.h"

namespace cvn {

class TCVNLocalCursor;

// The arguments of an import or export, with the defaults of the IMPORT
// TABLE and EXPORT TABLE statements.
struct TCVNTransferOptions {
  // 0 delimited, 1 tagged.
  int32_t Format = 0;
  // -1 automatic (import: the byte-order mark, else a zero byte among the
  // first two; export: the cursor's character set), 0 ANSI, 1 Unicode.
  int32_t Encoding = -1;
  char16_t DelimiterChar = u',';
  // 0: nothing is quoted.
  char16_t QuoteChar = u'"';
  std::u16string DateFormatStr = u"yyyy-mm-dd";
  std::u16string TimeFormatStr = u"hh:mm:ss.zzz";
  std::u16string AMStr = u"AM";
  std::u16string PMStr = u"PM";
  char16_t DecimalChar = u'.';
  std::u16string TrueStr = u"TRUE";
  std::u16string FalseStr = u"FALSE";
  // Import: the file begins with a header naming the columns (the column
  // list is then not used); export: write one.
  bool Headers = false;
  // -1: no limit. The limit is tested after each row, so 0 moves one row.
  int32_t MaxRows = -1;
};

// The largest block read from the file, and the pending text size above
// which export text is written.
inline constexpr int32_t CVN_TRANSFER_BLOCK_SIZE = 65536;

// Imports the rows of stream (positioned at the file's start) into the
// cursor; columnsToImport names cursor columns in file order (empty: every
// visible column). False when the session asked to stop. fileName is for
// messages only.
bool ImportFromStream(TCVNLocalCursor& cursor, TCVNStream& stream, std::u16string_view fileName,
                      const std::vector<std::u16string>& columnsToImport, const TCVNTransferOptions& options);

// Writes the cursor's rows to stream; false when the session asked to stop.
bool ExportToStream(TCVNLocalCursor& cursor, TCVNStream& stream, std::u16string_view fileName,
                    const std::vector<std::u16string>& columnsToExport, const TCVNTransferOptions& options);

// The cursor's Import: the file fileName of the store (opened by the caller
// through the session, shared and local) is read and imported; the table must
// not be read-only (403 with "IMPORT TABLE %s") nor, for any user but the
// System user, a system table (200). The session is told when the import
// starts, completes or does not. The file is ended after a complete import
// and cancelled after a stop or a failure; the store is closed in every case.
// A failure is recorded under function code 245 and raised again. False
// after a stop.
bool ImportFile(TCVNLocalCursor& cursor, TCVNStoreFileAccess& store, std::u16string_view fileName,
                const std::vector<std::u16string>& columnsToImport, const TCVNTransferOptions& options);
// The cursor's Export, the same way (function code 246, no read-only or
// system-table check).
bool ExportFile(TCVNLocalCursor& cursor, TCVNStoreFileAccess& store, std::u16string_view fileName,
                const std::vector<std::u16string>& columnsToExport, const TCVNTransferOptions& options);

}  // namespace cvn
