/*
 * Inspects and repairs the keys, unique constraints and indexes of a database through SQL and
 * records what it found and did in an XML report. The counting and checking functions read the
 * data and the catalog, and the others change one thing each; they catch errors and answer a
 * status number instead. UpdateField ties them together for one column: it gathers the findings
 * first and makes changes only while its flag still holds. RenamePKField has to come before a
 * primary key repair, because the repair alters an existing key under the name "PrimaryKey".
 */
#include "app/server/database/dbtoolkit.h"

#include <libxml/xmlsave.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "app/server/database/scopedstatement.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnvariant.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnlocalcursor.h"

namespace cvn {

namespace {

// The rows of a statement's result, read out while the statement ran.
struct TResultRows {
  // Names[i] belongs to the value at index i of each row; RunSQL fills both in the same column
  // order.
  std::vector<std::u16string> Names;
  std::vector<std::vector<TCVNVariant>> Rows;

  // The value of the named column (case-insensitive) in that row.
  const TCVNVariant& Value(size_t row, std::u16string_view name) const {
    // With two columns of the same name the first one answers. A row index out of range raises
    // through at(), which callers avoid by testing for an empty result first.
    for (size_t i = 0; i < Names.size(); ++i) {
      if (SameTextIgnoreCase(Names[i], name)) return Rows.at(row).at(i);
    }
    throw ECVNException(9999, u"The result has no column " + std::u16string(name));
  }
};

// Runs one statement in the database and reads every row of its result.
TResultRows RunSQL(TCVNDatabaseManager& database, std::u16string_view sql) {
  TResultRows result;
  TScopedStatement statement(database, sql);
  std::unique_ptr<TCVNCursor> cursor = statement.Execute();
  // A statement without a result, such as ALTER TABLE, gives no cursor and so an empty result.
  if (cursor == nullptr) return result;
  auto& local = dynamic_cast<TCVNLocalCursor&>(*cursor);
  std::vector<int32_t> positions;
  for (int32_t i = 0; i < local.CursorColumns().Count(); ++i) {
    const TCVNColumn* column = local.CursorColumns().GetCursorColumn(i).SourceColumn();
    // Hidden columns are left out, so an index into Names can differ from the column's place in
    // the cursor; the positions list keeps the real one for reading the values.
    if (column->Hidden()) continue;
    result.Names.push_back(column->Name());
    positions.push_back(column->Position());
  }
  std::unique_ptr<TCVNCursorRow> row = local.CreateRow(true);
  for (local.First(); !local.IsEOF(); local.Next()) {
    // One row buffer serves the whole loop and is filled anew each time, so the values are copied
    // out before the cursor moves on.
    local.GetCurrentRow(*row, false);
    std::vector<TCVNVariant>& values = result.Rows.emplace_back();
    for (int32_t position : positions) {
      const TCVNValue& value = row->Values().Value(position);
      values.push_back(value.Null() ? TCVNVariant::Null() : value.AsVariant());
    }
  }
  return result;
}

// The statement of the lines, one a line.
std::u16string Lines(std::initializer_list<std::u16string_view> lines) {
  std::u16string sql;
  for (std::u16string_view line : lines) {
    // The line break also keeps the last word of one piece apart from the first word of the next.
    if (!sql.empty()) sql += u"\n";
    sql += line;
  }
  return sql;
}

// Name quotes an identifier used in a statement, while Literal quotes the same name as text to
// look up in the catalog. ALTER TABLE needs the first and WHERE TableName = the second.
std::u16string Name(std::u16string_view name) { return QuoteSQLName(name); }
std::u16string Literal(std::u16string_view text) { return SQLStringLiteral(text); }

// The comma-separated column names, each without its surrounding blanks.
// Raises for an empty name (an empty list among them).
std::vector<std::u16string> SplitColumns(std::u16string_view columnList) {
  std::vector<std::u16string> columns;
  size_t start = 0;
  // "ID, Code " gives "ID" and "Code", and "ID,,Code" raises. The split knows no quoting, so a
  // comma inside a column name would cut it in two.
  while (true) {
    const size_t comma = columnList.find(u',', start);
    std::u16string_view piece =
        columnList.substr(start, comma == std::u16string_view::npos ? comma : comma - start);
    while (!piece.empty() && piece.front() == u' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == u' ') piece.remove_suffix(1);
    if (piece.empty()) throw ECVNException(9999, u"The column list has an empty column name");
    columns.emplace_back(piece);
    if (comma == std::u16string_view::npos) break;
    start = comma + 1;
  }
  return columns;
}

// The column list as quoted identifiers separated by ", ".
std::u16string QuotedColumnList(std::u16string_view columnList) {
  std::u16string quoted;
  for (const std::u16string& column : SplitColumns(columnList)) {
    if (!quoted.empty()) quoted += u", ";
    quoted += Name(column);
  }
  return quoted;
}

// The integer value of the first row's column, 0 for NULL.
int32_t FirstInteger(const TResultRows& result, std::u16string_view column) {
  // A COUNT without GROUP BY answers one row even for an empty table, so no row at all is treated
  // as an error.
  if (result.Rows.empty()) throw ECVNException(9999, u"The count answered no row");
  return static_cast<int32_t>(result.Value(0, column).AsInt64());
}

// The state of a key or unique constraint found by the query: its columns
// in the first row, compared with the caller's list.
int32_t KeyState(TCVNDatabaseManager& database, const std::u16string& sql, std::u16string_view columnList) {
  const TResultRows found = RunSQL(database, sql);
  if (found.Rows.empty()) return kKeyMissing;
  // The columns are compared as one text, so order, case and blanks count: "B,A" against a found
  // "A,B" answers kKeyElsewhere.
  return found.Value(0, u"Cols").AsString() == columnList ? kKeyInPlace : kKeyElsewhere;
}

// Builds the catalog query that gathers a constraint's columns into the single text Cols, one row
// for each constraint. An empty constraint name leaves that condition out, so a primary key is
// found whatever it is called.
std::u16string KeyQuery(std::u16string_view type, std::u16string_view tableName,
                        std::u16string_view constraintName) {
  std::u16string sql =
      Lines({u"SELECT TableName, ConstraintName, LIST(\"ColumnName\") AS Cols, Constraints.Type",
             u"FROM INFORMATION.Constraints",
             u"LEFT JOIN INFORMATION.ConstraintColumns ON Constraints.TableName = "
             u"ConstraintColumns.TableName AND Constraints.Name = ConstraintColumns.ConstraintName"});
  sql += u"\nWHERE Type = " + Literal(type) + u" AND TableName = " + Literal(tableName);
  if (!constraintName.empty()) sql += u"\nAND ConstraintName = " + Literal(constraintName);
  sql += u"\nGROUP BY TableName, ConstraintName\nORDER BY TableName, OrdinalPos";
  return sql;
}

// The message an operation writes into "Exception".
std::u16string MessageOf(const std::exception& error) {
  // The engine's errors carry their message in UTF-16 already; errors of the standard library,
  // such as a failed cast, have only what().
  if (const auto* engine = dynamic_cast<const ECVNException*>(&error)) return engine->Message();
  return Utf8ToUtf16(error.what());
}

const char16_t* BoolText(bool value) { return value ? u"True" : u"False"; }

// The text of a count check: "NO", the count, or "ERROR"; clears the flag
// for any count but 0.
std::u16string CountText(int32_t count, bool& ok) {
  // The flag is cleared here but not set, so a failure found earlier stays on record whatever
  // later checks answer. A negative count stands for a query that failed.
  if (count == 0) return u"NO";
  ok = false;
  return count > 0 ? IntToStr16(count) : u"ERROR";
}

// The text of a change: "YES" when it answered 1, else "ERROR" and the flag
// cleared.
std::u16string ChangeText(int32_t result, bool& ok) {
  // An answer of 0, as DropIndexIfFound gives when it dropped nothing, also counts as an error.
  if (result == 1) return u"YES";
  ok = false;
  return u"ERROR";
}

// What differs between the key's and a unique constraint's repair.
struct TRepairKind {
  // The texts other than Columns are element names of the report. Identity marks the primary key's
  // repair and selects the key functions and the identity step.
  std::string_view Top;
  std::u16string_view Columns;  // the columns read of the key column
  std::string_view Duplicates, Nulls, State, Index, Make;
  bool Identity;
};

// XML names are case-sensitive, so "HasDuplicates" here and "hasDuplicates" below are different
// elements to a reader of the report.
constexpr TRepairKind kPrimaryKeyRepair{"UpdatePKField",  u"SELECT Type, Identity, IdentitySeed, Nullable",
                                        "HasDuplicates",  "hasNulls",
                                        "HasPrimaryKey",  "HasIndex",
                                        "MakePrimaryKey", true};
constexpr TRepairKind kUniqueRepair{"UpdateUQField", u"SELECT Type, Nullable",
                                    "hasDuplicates", "HasNulls",
                                    "HasUnique",     "HasIndex",
                                    "MakeUnique",    false};

// Repairs one column's key or unique constraint. The checks all run and are reported even after
// one has failed, but each change needs the flag still set; a skipped change is written as "-".
// Nothing is rolled back here: an identity change stays when the key change after it fails.
bool UpdateField(const TRepairKind& kind, TCVNDatabaseManager& database, std::u16string_view tableName,
                 std::u16string_view columnName, std::u16string_view columnList,
                 std::u16string_view indexName, xmlNode& parent) {
  xmlNode& node = AppendElement(parent, kind.Top);
  AppendElement(node, "Table", tableName);
  AppendElement(node, "Column", columnName);
  AppendElement(node, "Cols", columnList);
  // This element names the index as the caller gave it, possibly empty; a second DropIndex at the
  // end tells the outcome.
  AppendElement(node, "DropIndex", indexName);
  // Stays false until the column is found, so an unknown table or column ends with ProcessOK False
  // and no change made.
  bool ok = false;
  try {
    const TResultRows found = RunSQL(
        database, Lines({kind.Columns, u"FROM Information.TableColumns",
                         u"WHERE TableName = " + Literal(tableName), u"AND Name  = " + Literal(columnName)}));
    AppendElement(node, "TableColumnFound", IntToStr16(static_cast<int64_t>(found.Rows.size())));
    if (!found.Rows.empty()) {
      ok = true;
      const std::u16string type = found.Value(0, u"Type").AsString();
      const bool nullable = found.Value(0, u"Nullable").AsBoolean();
      bool identity = false;
      int64_t seed = 0;
      // The unique repair's query does not select these two columns, and asking for them would
      // raise.
      if (kind.Identity) {
        identity = found.Value(0, u"Identity").AsBoolean();
        seed = found.Value(0, u"IdentitySeed").AsInt64();
      }
      // Both fall back to the column's own name: column "ID" with an empty list and index name
      // checks the key on "ID" and looks for an index called "ID".
      const std::u16string columns(columnList.empty() ? columnName : columnList);
      const std::u16string index(indexName.empty() ? columnName : indexName);

      // Duplicates or NULLs would make the engine refuse the key, so finding them bars all changes
      // below. With 3 duplicate groups the report says "3" and the later steps "-".
      AppendElement(node, kind.Duplicates, CountText(CountDuplicates(database, tableName, columns), ok));
      AppendElement(node, kind.Nulls, CountText(CountNulls(database, tableName, columns), ok));
      int32_t state = kind.Identity ? CheckPrimaryKey(database, tableName, columns)
                                    : CheckUniqueConstraint(database, tableName, columnName, columns);
      std::u16string text = u"ERROR";
      if (state == kKeyMissing) text = u"NO";
      if (state == kKeyInPlace) text = u"YES";
      if (state == kKeyElsewhere) text = u"ALTER";
      if (state < 0) ok = false;
      AppendElement(node, kind.State, text);
      const int32_t indexes = CountIndex(database, tableName, index);
      text = indexes == 0 ? u"NO" : indexes > 0 ? u"YES" : u"ERROR";
      if (indexes < 0) ok = false;
      AppendElement(node, kind.Index, text);

      if (kind.Identity) {
        text = u"-";
        if (ok) {
          text = u"UNREQUIRED";
          // An identity column that starts at 0 and is NOT NULL is left alone. A seed of 5, or a
          // nullable column, leads to the change; a plain integer column is not turned into an
          // identity.
          if (type == u"Integer" && identity && (seed > 0 || nullable))
            text = ChangeText(MakeIdentityColumn(database, tableName, columnName), ok);
        }
        AppendElement(node, "AlterIDColumn", text);
      }
      text = u"-";
      if (ok) {
        text = u"UNREQUIRED";
        // The state is handed on as the alter argument, where 0 means add and any other value
        // alter. Afterwards it holds the setter's answer, 1 for success, so the test for
        // kKeyInPlace below then compares that answer.
        if (state == kKeyMissing || state == kKeyElsewhere) {
          state = kind.Identity ? SetPrimaryKey(database, tableName, columns, state)
                                : SetUniqueConstraint(database, tableName, columnName, columns, state);
          text = ChangeText(state, ok);
        }
      }
      AppendElement(node, kind.Make, text);
      text = u"-";
      if (ok) {
        text.clear();
        // The drop comes last, so a failed key change leaves the index where it was. The text
        // stays empty when an index exists but the conditions for dropping it are not met.
        if (state == kKeyInPlace && indexes == 1)
          text = ChangeText(DropIndexIfFound(database, tableName, index), ok);
        else if (indexes == 0)
          text = u"UNREQUIRED";
      }
      AppendElement(node, "DropIndex", text);
    }
  } catch (const std::exception& error) {
    // What was reported before the error stays in the report, followed by the message.
    ok = false;
    AppendElement(node, "Exception", MessageOf(error));
  }
  AppendElement(node, "ProcessOK", BoolText(ok));
  return ok;
}

}  // namespace

// Counts the groups of equal values, not the surplus rows: the values 1, 1, 1, 2, 2, 3 give 2. An
// empty column name in the list raises inside the try and so answers kToolkitError too.
int32_t CountDuplicates(TCVNDatabaseManager& database, std::u16string_view tableName,
                        std::u16string_view columnList) {
  try {
    return static_cast<int32_t>(
        RunSQL(database, Lines({u"SELECT COUNT(*) AS dupes FROM " + Name(tableName),
                                u"GROUP BY " + QuotedColumnList(columnList), u"HAVING dupes > 1"}))
            .Rows.size());
  } catch (const std::exception&) {
    return kToolkitError;
  }
}

// Counts rows with a NULL in at least one of the columns, each row once: (NULL, NULL), (1, NULL)
// and (1, 2) give 2.
int32_t CountNulls(TCVNDatabaseManager& database, std::u16string_view tableName,
                   std::u16string_view columnList) {
  try {
    std::u16string condition;
    for (const std::u16string& column : SplitColumns(columnList)) {
      if (!condition.empty()) condition += u" OR ";
      condition += Name(column) + u" IS NULL";
    }
    return FirstInteger(RunSQL(database, Lines({u"SELECT COUNT(*) AS nullsFound FROM " + Name(tableName),
                                                u"WHERE " + condition})),
                        u"nullsFound");
  } catch (const std::exception&) {
    return kToolkitError;
  }
}

// Finds the key under any name, while SetPrimaryKey alters the one named "PrimaryKey".
int32_t CheckPrimaryKey(TCVNDatabaseManager& database, std::u16string_view tableName,
                        std::u16string_view columnList) {
  try {
    return KeyState(database, KeyQuery(u"Primary Key", tableName, {}), columnList);
  } catch (const std::exception&) {
    return kToolkitError;
  }
}

// Looks for the constraint by name, "UQ" and the column: "UQCode" for the column "Code". A unique
// constraint on the same columns under another name counts as missing.
int32_t CheckUniqueConstraint(TCVNDatabaseManager& database, std::u16string_view tableName,
                              std::u16string_view columnName, std::u16string_view columnList) {
  try {
    return KeyState(database, KeyQuery(u"Unique", tableName, u"UQ" + std::u16string(columnName)), columnList);
  } catch (const std::exception&) {
    return kToolkitError;
  }
}

// Counts the catalog entries of that name whose type contains "Index"; DropIndexIfFound counts
// them without regard to type.
int32_t CountIndex(TCVNDatabaseManager& database, std::u16string_view tableName,
                   std::u16string_view indexName) {
  try {
    return FirstInteger(RunSQL(database, Lines({u"SELECT COUNT(*) AS indexFound FROM Information.Indexes",
                                                u"WHERE TableName = " + Literal(tableName) + u" AND Name = " +
                                                    Literal(indexName) + u" AND Type LIKE '%Index%'"})),
                        u"indexFound");
  } catch (const std::exception&) {
    return -1;
  }
}

// The seed becomes 0 and the column NOT NULL, which is the state UpdateField accepts as it is, so
// a repeated repair does not alter the column again.
int32_t MakeIdentityColumn(TCVNDatabaseManager& database, std::u16string_view tableName,
                           std::u16string_view columnName) {
  try {
    RunSQL(database,
           Lines({u"ALTER TABLE " + Name(tableName),
                  u"ALTER COLUMN " + Name(columnName) +
                      u" AS INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 0, INCREMENT BY 1) "
                      u"NOT NULL"}));
    return 1;
  } catch (const std::exception&) {
    return kToolkitError;
  }
}

int32_t SetPrimaryKey(TCVNDatabaseManager& database, std::u16string_view tableName,
                      std::u16string_view columnList, int32_t alter) {
  try {
    const std::u16string change = alter != 0 ? u"ALTER CONSTRAINT \"PrimaryKey\" AS PRIMARY KEY ("
                                             : u"ADD CONSTRAINT \"PrimaryKey\" PRIMARY KEY (";
    RunSQL(database,
           Lines({u"ALTER TABLE " + Name(tableName), change + QuotedColumnList(columnList) + u")"}));
    return 1;
  } catch (const std::exception&) {
    return kToolkitError;
  }
}

int32_t SetUniqueConstraint(TCVNDatabaseManager& database, std::u16string_view tableName,
                            std::u16string_view columnName, std::u16string_view columnList, int32_t alter) {
  try {
    // Must be built the same way as in CheckUniqueConstraint, or a constraint made here would not
    // be found by the next check.
    const std::u16string constraint = Name(u"UQ" + std::u16string(columnName));
    const std::u16string change = alter != 0 ? u"ALTER CONSTRAINT " + constraint + u" AS UNIQUE ("
                                             : u"ADD CONSTRAINT " + constraint + u" UNIQUE (";
    RunSQL(database,
           Lines({u"ALTER TABLE " + Name(tableName), change + QuotedColumnList(columnList) + u")"}));
    return 1;
  } catch (const std::exception&) {
    return kToolkitError;
  }
}

int32_t DropIndexIfFound(TCVNDatabaseManager& database, std::u16string_view tableName,
                         std::u16string_view indexName) {
  try {
    const int32_t found = FirstInteger(
        RunSQL(database,
               Lines({u"SELECT COUNT(*) AS indexFound FROM Information.Indexes",
                      u"WHERE TableName = " + Literal(tableName) + u" AND Name = " + Literal(indexName)})),
        u"indexFound");
    // No match, or more than one, drops nothing and answers 0, which differs from the error value
    // of a failed statement.
    if (found != 1) return 0;
    RunSQL(database, u"DROP INDEX " + Name(indexName) + u" FROM " + Name(tableName));
    return 1;
  } catch (const std::exception&) {
    return kToolkitError;
  }
}

// Gives each primary key of another name the name "PrimaryKey". The first rename that fails ends
// the loop, and the renames before it stay.
bool RenamePKField(TCVNDatabaseManager& database, xmlNode& parent) {
  xmlNode& node = AppendElement(parent, "RenamePKField");
  bool ok = false;
  try {
    const TResultRows keys =
        RunSQL(database, Lines({u"SELECT", u"TableName, Name, Type", u"FROM INFORMATION.Constraints",
                                u"WHERE Type = 'Primary Key'", u"AND Name <> 'PrimaryKey'"}));
    AppendElement(node, "RenamePKFound", IntToStr16(static_cast<int64_t>(keys.Rows.size())));
    // The rows were read out completely beforehand, so the renames do not disturb an open cursor
    // on the catalog.
    for (size_t i = 0; i < keys.Rows.size(); ++i) {
      const std::u16string table = keys.Value(i, u"TableName").AsString();
      const std::u16string name = keys.Value(i, u"Name").AsString();
      RunSQL(database,
             u"ALTER TABLE " + Name(table) + u" RENAME CONSTRAINT " + Name(name) + u" TO \"PrimaryKey\"");
      // Written after the rename, so the report lists only keys that were really renamed.
      AppendElement(node, "Table", table);
      AppendElement(node, "ConstraintName", name);
    }
    ok = true;
  } catch (const std::exception& error) {
    ok = false;
    AppendElement(node, "Exception", MessageOf(error));
  }
  AppendElement(node, "ProcessOK", BoolText(ok));
  return ok;
}

bool UpdatePKField(TCVNDatabaseManager& database, std::u16string_view tableName,
                   std::u16string_view keyColumn, std::u16string_view columnList,
                   std::u16string_view indexName, xmlNode& parent) {
  return UpdateField(kPrimaryKeyRepair, database, tableName, keyColumn, columnList, indexName, parent);
}

// The column also gives the constraint its name, so it matters even when a column list is passed.
bool UpdateUQField(TCVNDatabaseManager& database, std::u16string_view tableName,
                   std::u16string_view columnName, std::u16string_view columnList,
                   std::u16string_view indexName, xmlNode& parent) {
  return UpdateField(kUniqueRepair, database, tableName, columnName, columnList, indexName, parent);
}

TToolkitReport::TToolkitReport(std::string_view rootName) {
  FDocument = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  if (FDocument == nullptr) throw std::bad_alloc();
  const std::string name(rootName);
  FRoot = xmlNewDocNode(FDocument, nullptr, reinterpret_cast<const xmlChar*>(name.c_str()), nullptr);
  if (FRoot == nullptr) {
    // The destructor does not run for an object whose constructor throws, so the document is freed
    // by hand.
    xmlFreeDoc(FDocument);
    throw std::bad_alloc();
  }
  // From here on the document owns the root, and freeing the document frees the whole tree.
  xmlDocSetRootElement(FDocument, FRoot);
}

TToolkitReport::~TToolkitReport() { xmlFreeDoc(FDocument); }

std::string TToolkitReport::XMLText() const {
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(FDocument, &text, &size, "UTF-8", 1);
  // libxml reports a failed dump by leaving the pointer null.
  if (text == nullptr) throw std::bad_alloc();
  std::string result(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
  xmlFree(text);
  return result;
}

// The views need not end in a zero character, which libxml relies on, so both texts are copied
// first. The new element belongs to the parent's document, and the returned reference is good only
// as long as that document lives.
xmlNode& AppendElement(xmlNode& parent, std::string_view name, std::u16string_view text) {
  const std::string element(name);
  const std::string content = Utf16ToUtf8(text);
  // xmlNewTextChild escapes the text; no text makes an empty element.
  xmlNode* node = xmlNewTextChild(&parent, nullptr, reinterpret_cast<const xmlChar*>(element.c_str()),
                                  text.empty() ? nullptr : reinterpret_cast<const xmlChar*>(content.c_str()));
  if (node == nullptr) throw std::bad_alloc();
  return *node;
}

}  // namespace cvn
