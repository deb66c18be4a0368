// What a provider reads out of a statement's text: the first table of its
// FROM clause and its ORDER BY clause as an index definition.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/components/cvnsqlnames.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn::test {
namespace {

// Text inside parentheses, quotes or comments is passed over, so neither a subquery's FROM nor the
// one in EXTRACT counts. Quotes are removed from a name, a doubled quote becomes one, and a
// qualified name keeps its dot. Where no plain table name follows, the result is empty and no
// error is raised.
TEST(SQLNames, TheTableIsTheFirstOfTheOutermostFromClause) {
  const struct {
    const char16_t* sql;
    const char* table;
  } cases[] = {
      {u"SELECT * FROM Stays", "Stays"},
      {u"select ID from stays s where ID > 1", "stays"},
      {u"SELECT * FROM \"Guest Stays\" AS G", "Guest Stays"},
      {u"SELECT * FROM \"a\"\"b\"", "a\"b"},
      {u"SELECT * FROM Information.\"Tables\"", "Information.Tables"},
      {u"SELECT * FROM Stays S INNER JOIN Guest G ON G.ID = S.ID", "Stays"},
      {u"SELECT (SELECT MAX(ID) FROM Guest), EXTRACT(YEAR FROM Arrived) FROM Stays, Guest", "Stays"},
      {u"-- FROM Nowhere\nSELECT 'FROM x' FROM /* FROM y */\n  Stays", "Stays"},
      {u"DELETE FROM Stays WHERE ID = 1", "Stays"},
      {u"SELECT * FROM (SELECT * FROM Stays) X", ""},
      {u"SELECT * FROM 'Stays'", ""},
      {u"SELECT 1", ""},
      {u"SELECT * FROM", ""},
  };
  for (const auto& item : cases)
    EXPECT_EQ(Utf16ToUtf8(GetTableNameFromSQL(item.sql)), item.table) << Utf16ToUtf8(item.sql);
}

// Column names are joined with semicolons and lose their table prefix. The descending ones are
// listed a second time: S.Nights DESC, "Guest Name" ASC, ID DESCENDING gives Nights;Guest Name;ID
// and Nights;ID. An expression in the clause yields no order at all.
TEST(SQLNames, TheOrderIsTheOutermostOrderByClause) {
  const struct {
    const char16_t* sql;
    const char* fields;  // "-" for none
    const char* descFields;
  } cases[] = {
      {u"SELECT * FROM Stays", "-", ""},
      {u"SELECT * FROM Stays ORDER BY ID", "ID", ""},
      {u"SELECT * FROM Stays S ORDER BY S.Nights DESC, \"Guest Name\" ASC, ID DESCENDING",
       "Nights;Guest Name;ID", "Nights;ID"},
      {u"SELECT * FROM (SELECT * FROM Stays ORDER BY ID) X ORDER BY Nights ascending", "Nights", ""},
      {u"SELECT * FROM (SELECT * FROM Stays ORDER BY ID) X", "-", ""},
      {u"SELECT * FROM Stays ORDER BY ID RANGE 1 TO 10", "ID", ""},
      {u"SELECT * FROM Stays ORDER BY Nights + 1", "-", ""},
      {u"SELECT * FROM Stays ORDER BY UPPER(Guest)", "-", ""},
      // A column number needs the data set's fields.
      {u"SELECT * FROM Stays ORDER BY 2", "-", ""},
      {u"SELECT * FROM Stays ORDER BY", "-", ""},
  };
  for (const auto& item : cases) {
    // The null argument means no data set is at hand, so a column number cannot be turned into a
    // name.
    const std::optional<TCVNIndexDefinition> order = GetIndexForOrderBy(item.sql, nullptr);
    // The dash keeps a missing definition apart from one whose field list is empty.
    EXPECT_EQ(order ? Utf16ToUtf8(order->Fields) : "-", item.fields) << Utf16ToUtf8(item.sql);
    EXPECT_EQ(order ? Utf16ToUtf8(order->DescFields) : "", item.descFields) << Utf16ToUtf8(item.sql);
  }
}

}  // namespace
}  // namespace cvn::test
