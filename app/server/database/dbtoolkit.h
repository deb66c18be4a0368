#pragma once
// The key toolkit of the hotel database: checks and repairs of the primary
// keys, unique constraints, indexes and identity columns of a table through
// the engine's information tables, and the XML report of what was found and
// done.
//
// Every function works on the caller's session through the hotel database
// that session has open, and runs its statements there one by one, with no
// transaction around them: a change that succeeded stays when a later step
// fails. Table, column and index names are the program's own (or, for the
// renames, read from the information tables); they are written into the
// statements as quoted identifiers, and values as SQL string literals.
//
// The single-purpose functions never raise for a failing statement: they
// answer kToolkitError (-1 for CountIndex) and drop the message. The report
// operations append their elements under the parent they are given and turn
// such results into "ERROR" texts and a false outcome; an error they catch
// themselves is reported with its message in "Exception".
//
// Not thread-safe: the session, its database and the report belong to the
// calling thread.

#include <libxml/tree.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/exec/managers/cvnmanagers.h"

namespace cvn {

// The result of a single-purpose function that caught an error.
inline constexpr int32_t kToolkitError = -99;

// Column lists are comma-separated names; blanks around a name are dropped.
//
// The number of distinct values of the column list that occur more than once
// (not the number of surplus rows).
int32_t CountDuplicates(TCVNDatabaseManager& database, std::u16string_view tableName,
                        std::u16string_view columnList);
// The number of rows with a NULL in any column of the comma-separated list.
// An empty list fails (kToolkitError).
int32_t CountNulls(TCVNDatabaseManager& database, std::u16string_view tableName,
                   std::u16string_view columnList);

// Key states: no such constraint, the constraint on exactly the columns of
// the list (compared as case-sensitive text with the columns as the engine's
// LIST aggregate writes them: in key order, a bare comma between), or on
// other columns.
inline constexpr int32_t kKeyMissing = 0;
inline constexpr int32_t kKeyInPlace = 1;
inline constexpr int32_t kKeyElsewhere = 2;
// The table's primary key, whatever its name.
int32_t CheckPrimaryKey(TCVNDatabaseManager& database, std::u16string_view tableName,
                        std::u16string_view columnList);
// The table's unique constraint named "UQ" + columnName.
int32_t CheckUniqueConstraint(TCVNDatabaseManager& database, std::u16string_view tableName,
                              std::u16string_view columnName, std::u16string_view columnList);

// The number of plain indexes (not key or unique ones) of that name on the
// table; -1 when the count fails.
int32_t CountIndex(TCVNDatabaseManager& database, std::u16string_view tableName,
                   std::u16string_view indexName);

// Changes, each 1 when done: the column declared an integer identity from 0
// by 1, NOT NULL; the primary key "PrimaryKey" added on the column list (or,
// with alter set, the existing "PrimaryKey" moved to it); likewise the
// unique constraint "UQ" + columnName.
int32_t MakeIdentityColumn(TCVNDatabaseManager& database, std::u16string_view tableName,
                           std::u16string_view columnName);
int32_t SetPrimaryKey(TCVNDatabaseManager& database, std::u16string_view tableName,
                      std::u16string_view columnList, int32_t alter);
int32_t SetUniqueConstraint(TCVNDatabaseManager& database, std::u16string_view tableName,
                            std::u16string_view columnName, std::u16string_view columnList, int32_t alter);
// Drops the index of that name when the table has exactly one object of the
// name among its indexes (of any kind): 1 dropped, 0 not.
int32_t DropIndexIfFound(TCVNDatabaseManager& database, std::u16string_view tableName,
                         std::u16string_view indexName);

// Gives every primary key of the database the name "PrimaryKey". Appends
// "RenamePKField" to the parent with the number found and a "Table" and
// "ConstraintName" (the former name) for each rename; answers whether all
// were done (renames done before a failure stay done).
bool RenamePKField(TCVNDatabaseManager& database, xmlNode& parent);
// Makes the key column (or the column list; empty: the key column) the
// table's primary key "PrimaryKey": an integer identity column from 0 and NOT
// NULL, and the index named indexName (empty: the key column) dropped once
// the key is in place. Appends "UpdatePKField" with every check and change;
// answers whether the table's key is in order.
bool UpdatePKField(TCVNDatabaseManager& database, std::u16string_view tableName,
                   std::u16string_view keyColumn, std::u16string_view columnList,
                   std::u16string_view indexName, xmlNode& parent);
// Makes the column (or the column list) unique under the constraint
// "UQ" + columnName, as UpdatePKField does for the key, without the identity
// step. Appends "UpdateUQField"; answers whether the constraint is in order.
bool UpdateUQField(TCVNDatabaseManager& database, std::u16string_view tableName,
                   std::u16string_view columnName, std::u16string_view columnList,
                   std::u16string_view indexName, xmlNode& parent);

// The toolkit's XML document: version "1.0", encoding "UTF-8", an element of
// the given name as its document element. Owns the libxml2 document.
class TToolkitReport {
 public:
  explicit TToolkitReport(std::string_view rootName);
  ~TToolkitReport();
  TToolkitReport(const TToolkitReport&) = delete;
  TToolkitReport& operator=(const TToolkitReport&) = delete;

  xmlNode& Root() noexcept { return *FRoot; }
  // The document as UTF-8 text: the XML declaration, then the elements one
  // a line, indented by two blanks per level.
  std::string XMLText() const;

 private:
  xmlDoc* FDocument = nullptr;
  xmlNode* FRoot = nullptr;
};

// Appends an element of that name with that text (none when empty) as the
// last child of the parent; answers the new element.
xmlNode& AppendElement(xmlNode& parent, std::string_view name, std::u16string_view text = {});

}  // namespace cvn
