#pragma once
// An in-memory catalog for the SQL compiler tests: a compiled expression that
// answers the catalog hooks from a few tables, columns, indexes and routines
// held in memory, and the filter hooks for one chosen table. It compiles
// through the session services it is given (parser, validater, builder), so
// every compiler test can use real or stub services with it, and it logs the
// hooks it was asked.
//
// Default contents (schema "Default", database "" = the current one):
//   customers (id INTEGER, name VARCHAR(40) with a text index, city VARCHAR(30),
//              balance DECIMAL(19,2))         1000 rows of 100 bytes; index on id
//   orders    (id INTEGER, customer_id INTEGER, placed TIMESTAMP,
//              total DECIMAL(19,2))           5000 rows of 60 bytes; indexes on id, customer_id
//   items     (order_id INTEGER, product VARCHAR(20), qty SMALLINT)
//                                             20000 rows of 40 bytes; no index
//   payments  (id INTEGER, customer_id INTEGER, amount DECIMAL(19,2), paid BOOLEAN,
//              memo CLOB, photo BLOB)         800 rows of 80 bytes; no index
//   typed     one column of every data type and sub-type, named by it:
//              c_char CHAR(10), c_varchar VARCHAR(20), c_guid GUID, c_byte BYTE(4),
//              c_varbyte VARBYTE(8), c_bguid (Byte GUID), c_blob, c_clob, c_bool,
//              c_small, c_int, c_big, c_float, c_dec DECIMAL(19,2), c_date, c_time,
//              c_ts, c_month, c_year, c_ym, and the day-time intervals c_ms, c_s,
//              c_s_ms, c_mi, c_mi_s, c_mi_ms, c_h, c_h_mi, c_h_s, c_h_ms, c_d, c_d_h,
//              c_d_mi, c_d_s, c_d_ms                no rows
//   The columns of a derived table are the visible select columns of its query.
//   function Tax (amount DECIMAL(19,2)) RETURNS DECIMAL(19,2)
//   procedure Archive (before DATE, dry BOOLEAN)
// Collation names: ANSI and UNI (0), with the suffixes _CI, _AI, _KI, _WI.

#include <string>
#include <vector>

#include "engine/sql/core/cvncompiledexpr.h"
#include "engine/sql/core/cvnexprservices.h"

namespace cvn::test {

struct TCVNTestColumn {
  std::u16string Name;
  int32_t DataType = 0;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
  int32_t Collation = 0;
  bool Indexed = false;      // an ordinary index on this column alone
  bool TextIndexed = false;  // a text index usable for CONTAINS
  bool Hidden = false;       // not expanded by * nor by INSERT without columns
  // Rows an index scan for one condition on the column is estimated to read.
  int32_t Estimate = 10;
};

struct TCVNTestTable {
  std::u16string Name;
  std::u16string Schema = u"Default";
  std::u16string Database;  // empty: the current database
  int32_t ID = 0;
  int32_t Rows = 0;
  int32_t RowSize = 0;
  std::vector<TCVNTestColumn> Columns;

  const TCVNTestColumn* FindColumn(std::u16string_view name) const;
  int32_t ColumnIndex(std::u16string_view name) const;  // -1 when absent
};

struct TCVNTestParam {
  std::u16string Name;
  int32_t DataType = 0;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
};

struct TCVNTestRoutine {
  std::u16string Name;
  bool IsFunction = true;
  TCVNTestParam Result;  // functions only
  std::vector<TCVNTestParam> Params;
};

// Which parser entry ParseTokens calls.
enum class TCVNTestParseEntry { Expr, Query, Statement, Script, Function, Procedure, Job, Trigger };

class TCVNTestCatalogExpr : public TCVNCompiledExpr {
 public:
  // Filled with the default contents above; no services.
  TCVNTestCatalogExpr();
  ~TCVNTestCatalogExpr() override;

  // ---- Contents ------------------------------------------------------------------------------
  std::vector<TCVNTestTable>& Tables() { return FTables; }
  std::vector<TCVNTestRoutine>& Routines() { return FRoutines; }
  TCVNTestTable* FindTable(std::u16string_view name);
  TCVNTestRoutine* FindRoutine(std::u16string_view name, bool function);
  // Lenient: a table name the catalog does not know names a table with
  // every column asked for (a column named like a column of "typed" has its
  // type, any other is INTEGER), so that any parsed query validates deep.
  void SetLenient(bool value) { FLenient = value; }
  // The table the filter hooks describe; empty: none (the base answers).
  void SetFilterTable(std::u16string name) { FFilterTable = std::move(name); }

  // ---- Compiling -----------------------------------------------------------------------------
  // ParseTokens binds the parser and calls the chosen entry with the options;
  // ValidateTokens binds the validater and validates; Build has the builder
  // write the tree. Without a service the base answer stands.
  void SetParser(TCVNExprParser* parser) { FParser = parser; }
  void SetValidater(TCVNExprValidater* validater) { FValidater = validater; }
  void SetBuilder(TCVNExprBuilder* builder) { FBuilder = builder; }
  void SetParseEntry(TCVNTestParseEntry entry) { FParseEntry = entry; }
  void SetParseOptions(TCVNParseOptions options) { FParseOptions = options; }
  void SetTypeName(std::u16string name) { FTypeName = std::move(name); }
  void SetAllowTableQualifier(bool value) { FAllowTableQualifier = value; }
  // The table whose rows a trigger body compiled on its own (the Trigger
  // entry) sees as OldRow and NewRow; CREATE and ALTER TRIGGER name their own.
  void SetTriggerTable(std::u16string name) { FTriggerTable = std::move(name); }

  // Databases opened by OpenQualifiedDatabase and not yet closed by CloseQualifiedDatabase
  // (a token counts once while its DatabaseOpen is set).
  int32_t OpenDatabases() const { return FOpenDatabases; }
  // Every hook asked, in order, as "<hook number>" or "<hook number>:<detail>".
  const std::vector<std::string>& HookLog() const { return FHookLog; }
  void ClearHookLog() { FHookLog.clear(); }

  // ---- Hooks ---------------------------------------------------------------------------------
  TCVNString GetTypeName() const override;
  TCVNExprTokenPtr ParseTokens() override;
  void ValidateTokens() override;
  TCVNString Build(TCVNExprToken* token, bool plan, bool planCosts, bool showParameterValues) override;
  bool AllowTableQualifier() override;
  void Unlock() override;

  void OpenUsedDatabase(TCVNExprToken* token) override;
  void CloseUsedDatabase(TCVNExprToken* token) override;
  void ExpandWildcardColumn(TCVNExprToken* query, TCVNExprToken* table, int32_t& position,
                            TCVNExprToken* selectColumn) override;
  void AddInsertColumns(TCVNExprToken* table, TCVNExprToken* target) override;
  void OpenQualifiedDatabase(TCVNExprToken* token) override;
  void CloseQualifiedDatabase(TCVNExprToken* token) override;
  TCVNExprTokenPtr FunctionParameterType(const TCVNString& functionName, int32_t index) override;
  TCVNExprTokenPtr ProcedureParameterType(const TCVNString& procedureName, int32_t index) override;
  bool EntryHasColumn(TCVNExprToken* entry, TCVNExprToken* column) override;
  void BindReference(TCVNExprToken* token, TCVNTokenType kind) override;
  void ReleaseResolvedNode(TCVNExprToken* token) override;
  bool HasTextIndex(TCVNExprToken* column) override;
  // A column qualified by OldRow or NewRow becomes a row-column reference,
  // bound to that row variable of the trigger it stands in or whose WHEN
  // condition it is part of; unbound outside a trigger and for the row the
  // trigger's event lacks (OldRow of an insert, NewRow of a delete).
  void PrepareColumnReference(TCVNExprToken* column) override;
  void FromEntryResolved(TCVNExprToken* entry) override;
  void ColumnResolved(TCVNExprToken* column) override;
  void FunctionResolved(TCVNExprToken* function) override;
  void ProcedureResolved(TCVNExprToken* procedure) override;

  int32_t FilterRowSize() override;
  int32_t FilterRowCount() override;
  TCVNString FilterTableName() override;
  // A comparison or predicate on an indexed column of the filter table is an
  // index scan (type 2) of the column's Estimate rows, costing Estimate x row
  // size, through the index "idx_<column>"; on a column without index a row
  // scan of the table with the column as hint; anything else the base answer.
  void EstimateFilterCondition(TCVNExprToken* token) override;

 private:
  void Log(std::string entry) { FHookLog.push_back(std::move(entry)); }
  // The table a FROM entry names (its name, or the table of a derived entry: none).
  const TCVNTestTable* TableOfEntry(const TCVNExprToken* entry);
  TCVNExprTokenPtr ResolvedColumn(TCVNExprToken* entry, const TCVNTestTable& table,
                                  const TCVNTestColumn& column);
  // The visible select columns of a derived entry's query; empty for any other entry.
  static std::vector<TCVNExprToken*> DerivedColumns(const TCVNExprToken* entry);
  // While lenient: the column of a table standing for an unknown name, added when first asked for.
  const TCVNTestColumn* LenientColumn(std::u16string_view name);
  static TCVNExprToken* FindDerivedColumn(const TCVNExprToken* entry, std::u16string_view name,
                                          int32_t& index);
  TCVNExprTokenPtr ParamToken(const TCVNTestRoutine& routine, int32_t index);
  const TCVNTestTable* FilterTable();
  // The trigger token a node stands in (or beside, in a trigger statement's WHEN clause); nullptr outside
  // one.
  static TCVNExprToken* FindTrigger(const TCVNExprToken* token);
  // The table of the trigger a row-column reference belongs to.
  const TCVNTestTable* TriggerTable(const TCVNExprToken* token);

  std::vector<TCVNTestTable> FTables;
  std::vector<TCVNTestRoutine> FRoutines;
  std::u16string FFilterTable;
  std::u16string FTriggerTable = u"customers";
  TCVNExprParser* FParser = nullptr;
  TCVNExprValidater* FValidater = nullptr;
  TCVNExprBuilder* FBuilder = nullptr;
  TCVNTestParseEntry FParseEntry = TCVNTestParseEntry::Expr;
  TCVNParseOptions FParseOptions{poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier};
  std::u16string FTypeName = u"expression";
  bool FAllowTableQualifier = false;
  std::vector<std::string> FHookLog;
  int32_t FOpenDatabases = 0;
  bool FLenient = false;
  // The table that stands for unknown names while lenient; its columns grow as they are asked for.
  TCVNTestTable FAnyTable;
};

// Applies a column's type to a token through its type setters.
void AssignColumnType(TCVNExprToken& token, const TCVNTestColumn& column);

}  // namespace cvn::test
