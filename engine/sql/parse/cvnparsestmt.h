#pragma once
// TCVNStatementParser: the SQL parser with whole statements. It adds to the
// expression and query parser (TCVNSQLParser) the statement entry of the
// parser service (ParseStatement): the statement dispatch (statement word ->
// handler), the data statements (SELECT and TABLE, INSERT, UPDATE, DELETE),
// the table and schema statements (CREATE, ALTER, DROP and RENAME of tables,
// views, indexes, text indexes, triggers, functions and procedures), the
// configuration statements (databases, users, roles, modules, text filters,
// word generators, migrators, jobs, stores, GRANT and REVOKE, ENABLE and
// DISABLE, SET, sessions), the maintenance and transfer statements (table
// maintenance, IMPORT and EXPORT, backup, restore, publishing, update files,
// store files), and the
// DDL clause readers that every statement and routine parser shares: name
// readers, privileges, column definitions, constraints, index columns, LIKE
// elements, table attributes, routine parameters, trigger conditions and the
// day and month lists of schedules.
//
// Statement trees are the contract with the statement evaluator: the root of
// every statement other than a query is a ttDYNSTATEMENT whose operator names
// the statement and whose TokenID names the object kind; every clause has a
// fixed argument slot (the CVN_* constants of cvntokens.h) and an absent
// clause leaves its slot empty, so that a clause is addressed by position.
//
// The routine entries of the service (functions, procedures, scripts, jobs,
// triggers) and the blocks of routines (ParseRoutineBlock) belong to the
// procedural parser, TCVNRoutineParser (cvnparseproc.h), which derives from
// this class and is the parser a session creates.

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "engine/sql/core/cvnexprtoken.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/sql/parse/cvnparser.h"

namespace cvn {

class TCVNStatementParser : public TCVNSQLParser {
 public:
  TCVNStatementParser() = default;
  ~TCVNStatementParser() override = default;

  using TCVNSQLParser::NewToken;
  // A new node of that kind without an operator, at the current token.
  TCVNExprTokenPtr NewToken(TCVNTokenType type) { return NewToken(type, toNONE); }

  // ---- Name readers: an identifier or quoted identifier into a token of the named kind ----
  TCVNExprTokenPtr ParseColumnIdentifier();
  TCVNExprTokenPtr ParseConstraintName();
  TCVNExprTokenPtr ParseViewName();
  TCVNExprTokenPtr ParseProcedureName();
  TCVNExprTokenPtr ParseFunctionName();
  TCVNExprTokenPtr ParseIndexName();
  TCVNExprTokenPtr ParseTriggerName();
  TCVNExprTokenPtr ParseParameterName();
  TCVNExprTokenPtr ParseVariableName();
  TCVNExprTokenPtr ParseStatementName();
  // name [ "." name [ "." name ] ] into a ttTABLE: one part is a table, two
  // parts a database (or the Information or Default schema) and a table,
  // three parts database, schema and table. The qualifier options decide what
  // is allowed; DatabaseName starts as defaultDatabase.
  TCVNExprTokenPtr ParseTargetTableName(TCVNParseOptions options, std::u16string_view defaultDatabase = {});
  // One privilege word (SELECT ... EXECUTE) into a ttPRIVILEGE named as written.
  TCVNExprTokenPtr ParsePrivilege();

  // ---- Column definitions and constraints -------------------------------------------------
  // column-name data-type [COMPRESSION] [GENERATED | COMPUTED | DEFAULT] [NOT NULL]
  // [constraints] [DESCRIPTION]: a ttCOLUMN with the six definition slots,
  // eight inside ALTER TABLE (whose constraints stop at AT and NO instead of ")").
  TCVNExprTokenPtr ParseColumnDefinition(TCVNParseOptions options, bool alterTable);
  // The definition after the column's name: sizes the column and fills its slots.
  void ParseColumnDefinitionSlots(TCVNExprToken& column, TCVNParseOptions options, bool alterTable);
  // DEFAULT's value: a toDEFAULT clause holding an additive expression, its
  // text as written in TokenConstant.
  TCVNExprTokenPtr ParseDefaultValue();
  // [CONSTRAINT name] body [ERROR CODE ... MESSAGE ...] [DESCRIPTION]: a
  // ttCONSTRAINT of CVN_TABLE_CONSTRAINT_SLOT_COUNT slots; the column list
  // is required.
  TCVNExprTokenPtr ParseTableConstraint(TCVNParseOptions options);
  // What follows a table constraint's name, into its slots (which must exist).
  void ParseConstraintDefinition(TCVNExprToken& constraint, TCVNParseOptions options);
  // The same without DESCRIPTION and without a column list
  // (CVN_COLUMN_CONSTRAINT_SLOT_COUNT slots).
  TCVNExprTokenPtr ParseColumnConstraint(TCVNParseOptions options);
  // Fills the body slots (columns or condition, referenced table and columns,
  // the two rules) and sets the kind (operator) of constraint.
  void ParseConstraintBody(TCVNExprToken& constraint, TCVNParseOptions options);
  // "(" column-name { "," column-name } ")" as a ttCLAUSE, or nullptr when
  // the options or the text leave it out.
  TCVNExprTokenPtr ParseColumnList(TCVNParseOptions options, bool required);
  // ERROR CODE factor MESSAGE factor as a ttCLAUSE, or nullptr when absent.
  TCVNExprTokenPtr ParseErrorCodeClause();
  // An index column: ttCOLUMN with an empty slot 0, the COLLATE slot and,
  // with poAllowDirection, the ASC/DESC slot.
  TCVNExprTokenPtr ParseIndexColumnDefinition(TCVNParseOptions options);
  // LIKE table-name { (INCLUDING | EXCLUDING) option }: a ttTABLE with six slots.
  TCVNExprTokenPtr ParseLikeElement(TCVNParseOptions options);
  // Fills the table attribute slots (CVN_TABLEATTR_...) of a table statement
  // root of CVN_TABLE_STATEMENT_SLOT_COUNT slots.
  void ParseTableAttributes(TCVNExprToken& root, TCVNParseOptions options);
  // TRUE for NO BACKUP FILES, else nullptr.
  TCVNExprTokenPtr ParseNoBackupFiles();

  // ---- Routines, triggers and schedules -------------------------------------------------
  // [ "(" [ parameter { "," parameter } ] ")" ] as a ttCLAUSE (empty under poNoParameters).
  TCVNExprTokenPtr ParseParameterList(TCVNParseOptions options);
  // The signature and body of a function or procedure after its name, into
  // the slots of the routine token (which it sizes): the parameters, RETURNS
  // data type (functions), then EXTERNAL NAME module or the block, read with
  // blockOptions (poRequireReturn added for a function). The CREATE and ALTER
  // statements and the routine entries share it.
  void ParseRoutineSignature(TCVNExprToken& routine, TCVNParseOptions options, bool function,
                             TCVNParseOptions blockOptions);
  TCVNExprTokenPtr ParseParameter(TCVNParseOptions options);
  // RETURNS' data type as a clause holding the ttPARAM "Result".
  TCVNExprTokenPtr ParseFunctionResult(TCVNParseOptions options);
  // WHEN expr as a ttCLAUSE holding the condition, its text in TokenConstant.
  TCVNExprTokenPtr ParseTriggerCondition(TCVNParseOptions options);
  // Day words into seven slots (Monday first), month words into twelve, one
  // day word into an Integer constant 1 (Monday) to 7.
  TCVNExprTokenPtr ParseDayList();
  TCVNExprTokenPtr ParseMonthList();
  TCVNExprTokenPtr ParseDay();

 protected:
  // One statement at the current position, its terminator and then the end
  // of the text (ParseStatement of the service).
  TCVNExprTokenPtr DoParseStatement(TCVNParseOptions options) override;
  // The BEGIN ... END block of a routine, read with options (those of a whole
  // routine: what follows END is checked as options say). The procedural
  // parser reads blocks.
  virtual TCVNExprTokenPtr ParseMainBlock(TCVNParseOptions options) = 0;
  // The block of a trigger or routine inside a statement: the statement's
  // clauses and its terminator follow it, so nothing is required or checked
  // after END. Its text stays in the statement as well (TokenConstant of the
  // root).
  TCVNExprTokenPtr ParseRoutineBlock(TCVNParseOptions options) {
    return ParseMainBlock(options - poRequireLineTerm - poCheckEndRoutine);
  }
  // Sizes a trigger's routine token and fills its parameters (none) and its
  // two row variables, "OldRow" and "NewRow"; the block is the caller's.
  void StartTriggerRoutine(TCVNExprToken& trigger);
  // The statement terminator of the bound expression (";" without one).
  char16_t LineTerm() const;

  // The handler of a statement operator; nullptr for one this parser does not read.
  using THandler = TCVNExprTokenPtr (TCVNStatementParser::*)(TCVNParseOptions);
  static THandler StatementHandler(TCVNTokenOperator op) noexcept;

  // Statement handlers, entered on the statement word.
  TCVNExprTokenPtr ParseSelectStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseInsertStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseUpdateStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseDeleteStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseCreateStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseAlterStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseDropStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseRenameStatement(TCVNParseOptions options);

  // Data statements: the target entry of slot 6 and the WHERE clause.
  TCVNExprTokenPtr NewDataQuery();
  TCVNExprTokenPtr ParseTargetEntry(TCVNParseOptions options, bool correlation);
  TCVNExprTokenPtr ParseWhereClause(TCVNParseOptions options);

  // Object clauses of CREATE and ALTER (the same reader for both).
  void ParseTableDefinition(TCVNExprToken& root, TCVNParseOptions options);
  void ParseTableElements(TCVNExprToken& root, TCVNParseOptions options);
  void ParseAlterTableActions(TCVNExprToken& root, TCVNParseOptions options);
  TCVNExprTokenPtr ParseAlterTableAction(TCVNParseOptions options);
  void ParseViewDefinition(TCVNExprToken& root, TCVNParseOptions options);
  void ParseIndexDefinition(TCVNExprToken& root, TCVNParseOptions options);
  void ParseTextIndexDefinition(TCVNExprToken& root, TCVNParseOptions options);
  void ParseTriggerDefinition(TCVNExprToken& root, TCVNParseOptions options);
  void ParseRoutineDefinition(TCVNExprToken& root, TCVNParseOptions options, bool function);
  // DROP and RENAME of the table and schema objects; nullptr when the
  // current word names no such object.
  TCVNExprTokenPtr ParseDropObject(TCVNParseOptions options);
  TCVNExprTokenPtr ParseRenameObject(TCVNParseOptions options);

  // Configuration objects, privileges, settings and sessions. CREATE and
  // ALTER of a configuration object share one reader per kind; each returns
  // nullptr when the current word names no configuration object.
  TCVNExprTokenPtr ParseConfigObject(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseDropConfigObject();
  TCVNExprTokenPtr ParseRenameConfigObject();
  void ParseDatabaseDefinition(TCVNExprToken& root);
  void ParseJobDefinition(TCVNExprToken& root, TCVNParseOptions options);
  void ParseJobSchedule(TCVNExprToken& root);
  void ParseStoreDefinition(TCVNExprToken& root);
  TCVNExprTokenPtr ParseGrantStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseRevokeStatement(TCVNParseOptions options);
  // GRANT and REVOKE after the statement word: the privilege or the role form.
  TCVNExprTokenPtr ParseGrantOrRevoke(TCVNParseOptions options, bool grant);
  TCVNExprTokenPtr ParseEnableStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseDisableStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseEnableOrDisable(TCVNParseOptions options, TCVNTokenOperator op);
  TCVNExprTokenPtr ParseSetStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseDisconnectStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseRemoveStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseResetStatement(TCVNParseOptions options);

  // Maintenance and transfer of tables, databases and store files.
  TCVNExprTokenPtr ParseEmptyStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseRepairStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseVerifyStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseOptimizeStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseImportStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseExportStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseTransferStatement(TCVNParseOptions options, bool import);
  TCVNExprTokenPtr ParseBackupStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseRestoreStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseCompareStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseMigrateStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParsePublishStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseUnpublishStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseSaveStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseLoadStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseCopyStatement(TCVNParseOptions options);
  // The root of a table maintenance statement: the statement word, TABLE and
  // the table name (schema qualifier removed) in slot 0.
  TCVNExprTokenPtr BeginTableMaintenance(TCVNTokenOperator op, int32_t slotCount, TCVNParseOptions options);
  // [ TABLES table-name { "," table-name } ]: bare names that belong to the
  // statement's database; nullptr when TABLES is absent.
  TCVNExprTokenPtr ParseDatabaseTables(const TCVNExprToken& database);

  // Small helpers.
  // A statement root with the empty slots StatementSlotCount gives it; none
  // when its form depends on words still to read (the caller sizes it then).
  TCVNExprTokenPtr NewStatement(TCVNTokenOperator op, int32_t objectKind);
  // A statement root with slotCount empty slots.
  TCVNExprTokenPtr NewStatement(TCVNTokenOperator op, int32_t objectKind, int32_t slotCount);
  // A clause without arguments that records that some words were written.
  TCVNExprTokenPtr NewMarker() { return NewToken(ttCLAUSE); }
  // A TRUE constant whose type the validater settles.
  TCVNExprTokenPtr UntypedTrue();
  // The marker when the words stand (all of them are then required after the first).
  TCVNExprTokenPtr ParseOptionalMarker(std::initializer_list<std::u16string_view> words);
  TCVNExprTokenPtr BooleanConstant(bool value);
  // One primary read without options (the "factor" of the grammar).
  TCVNExprTokenPtr ParsePlainFactor();
  // The factor after word when word stands, else nullptr.
  TCVNExprTokenPtr ParseOptionalFactor(std::u16string_view word);
  // Requires each of the words in turn.
  void RequireWords(std::initializer_list<std::u16string_view> words);
  bool IsConstraintStart() const;
  bool IsColumnConstraintEnd(bool alterTable) const;
};

}  // namespace cvn
