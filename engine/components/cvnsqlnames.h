#pragma once
// What a data provider reads out of a query's statement text without the
// SQL compiler: the table the statement reads (the first table of its
// outermost FROM clause) and the order its rows come in (the columns of its
// outermost ORDER BY clause, as an index definition). Quoted strings,
// quoted names and comments are read as the engine's scanner reads them; a
// quoted name may hold blanks and doubled quotes.
//
// Stateless; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace cvn {

class TCVNDataSet;

// The columns of an index as a provider reads them: the field names
// separated by ";", and those of them sorted descending.
struct TCVNIndexDefinition {
  std::u16string Fields;
  std::u16string DescFields;
  bool operator==(const TCVNIndexDefinition&) const = default;
};

// The first table of the outermost FROM clause (a sub-query's, in
// parentheses, does not count), without quotes; a qualified name keeps its
// parts, joined by ".". "" when the text has no such clause or the clause
// starts with something other than a name (a derived table).
std::u16string GetTableNameFromSQL(std::u16string_view sql);

// The outermost ORDER BY clause as an index definition: each item's column
// name (of a qualified name, its last part; without quotes); a column
// number names the field of that position in dataSet (from 1). None when
// there is no such clause, or when an item is anything else (an
// expression, a number without such a field).
std::optional<TCVNIndexDefinition> GetIndexForOrderBy(std::u16string_view sql, const TCVNDataSet* dataSet);

}  // namespace cvn
