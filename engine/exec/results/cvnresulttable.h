#pragma once
// Query result tables: the temporary table into which a query that cannot be
// answered live is evaluated. The catalog gives the table its shape (the
// hidden "__RowID", one column per select item with its type and origin, and
// the hidden "__GroupBy", "__OrderBy" and "__Distinct" indexes); what is added
// here are the result table's own settings (its buffer sizes, the result-set
// mark, encryption when a source is encrypted), the steps that create it as a
// temporary table of the session, and the copying of a row into a result row.
//
// A value longer than its result column is cut when it is stored, never
// refused: the row values of a result table are made with truncation errors
// off.
//
// Used on the thread of the session that runs the query.

#include <cstdint>
#include <functional>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/tables/cvnbasetable.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/storage/rows/cvnrowvalues.h"

namespace cvn {

// The largest caches of a result table's row, index and BLOB files.
inline constexpr int32_t CVN_RESULT_MAX_ROW_BUFFER_SIZE = 1048576;
inline constexpr int32_t CVN_RESULT_MAX_INDEX_BUFFER_SIZE = 2097152;
inline constexpr int32_t CVN_RESULT_MAX_BLOB_BUFFER_SIZE = 2097152;
// A row copied with its columns limited fills the result columns below this
// position: the row ID and the first 128 select items.
inline constexpr int32_t CVN_RESULT_COPY_COLUMN_LIMIT = 129;

// Where result tables are created: temporary tables of the session in the
// result database (the local engine's database manager); tests use a double.
class TCVNResultTableStore {
 public:
  virtual ~TCVNResultTableStore() = default;
  // A new nameless temporary table of the session to define.
  virtual TCVNBaseTable& BeginCreateTemporaryTable() = 0;
  // Validates and stores the definition begun; its files exist afterwards.
  virtual void EndCreateTemporaryTable() = 0;
  // Abandons the definition begun (frees it while it is not stored).
  virtual void CancelCreateTemporaryTable() = 0;
  // Ends the creation of a result table whose definition begun holds: the
  // table to use comes back. A store may hand out an idle, empty result
  // table of the session with the same definition instead, freeing begun.
  // The default stores begun.
  virtual TCVNBaseTable& EndCreateResultTable(TCVNBaseTable& begun) {
    EndCreateTemporaryTable();
    return begun;
  }
};

// Gives a result table definition the settings of a result table: its
// buffer sizes, the result-set mark, and encryption when a source table of
// the query is encrypted.
void SetResultTableSettings(TCVNBaseTable& table, bool encrypted);

// Creates the result table of a validated query: a nameless temporary table
// with the result settings and the catalog's result shape (column origins
// on, no primary-key check), then prepareResultTable (may be empty; a view's
// query adds the view's indexes there), then stored (or an idle table of the
// same definition taken instead: the one answered). Any failure cancels the
// creation and travels on.
TCVNBaseTable& CreateQueryResultTable(TCVNResultTableStore& store, TCVNCatalog& catalog,
                                      const TCVNExprToken& query, bool encrypted,
                                      const std::function<void(TCVNBaseTable&)>& prepareResultTable);

// A result row's values do not refuse a value longer than its column: it is cut.
inline void MakeResultRowValues(TCVNRowValues& values) { values.SetRaiseTruncationErrors(false); }

// Clears the result row and assigns each value of source to the result value
// at the same position, below the smaller column count (and below
// CVN_RESULT_COPY_COLUMN_LIMIT with limitColumns), skipping a position that
// is hidden in either row.
void CopyToResultRow(TCVNRowValues& resultValues, const TCVNRowValues& source, bool limitColumns);

}  // namespace cvn
