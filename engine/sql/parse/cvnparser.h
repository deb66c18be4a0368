#pragma once
// TCVNSQLParser: the engine's parser service (TCVNExprParser), a
// recursive-descent parser on the lexer (TCVNLexer) that turns the SQL text of
// a compiled expression into a token tree. It parses value expressions,
// predicates, literals, data types, the calls of every built-in function,
// CASE, and queries (select lists, FROM lists with joins and derived tables,
// grouping, set operators, ordering, ranges).
// The statement and routine parsers build on it: they derive from it and
// supply the remaining entry points of the service.
//
// Each routine starts at the lexer's current token, leaves the lexer on the
// first token after what it parsed and returns a new tree, or raises error 700
// through the bound expression; a partial tree is freed on the way out (the
// nodes are owned by std::unique_ptr). What a clause allows is passed down as
// TCVNParseOptions.
//
// Nesting is bounded so that neither the parser nor the tree walkers after it
// can exhaust the stack of a server thread (also in a sanitizer build):
// parentheses, function calls and sub-queries inside each other count towards
// MaxNestingDepth, and the height of every tree (those levels plus the links
// of operator chains) towards MaxTreeHeight.
//
// A parser is long-lived and belongs to one session; Initialize binds it to
// the expression to parse. It holds no shared state.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/core/cvnexprservices.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/sql/core/cvnlexer.h"
#include "engine/sql/core/cvntokens.h"

namespace cvn {

class TCVNCompiledExpr;

class TCVNSQLParser : public TCVNExprParser, public TCVNLexer {
 public:
  // Limits of primaries and queries inside each other, and of the height of a
  // tree counted in primaries, queries and operator-chain links; one more
  // raises error 700.
  static constexpr int32_t MaxNestingDepth = 256;
  static constexpr int32_t MaxTreeHeight = 1000;

  // A parse routine of one built-in function, entered with the current token
  // on the function's name.
  using TCVNFunctionHandler = TCVNExprTokenPtr (TCVNSQLParser::*)(TCVNTokenOperator, TCVNParseOptions);

  TCVNSQLParser();
  ~TCVNSQLParser() override = default;

  // Initialize (TCVNCompiledExpr&) binds the expression whose text is parsed
  // and whose ExprError receives the compile errors, and reads the first token.
  using TCVNExprParser::Initialize;
  // Binds bare text instead (tools and tests): errors are raised as error 700
  // with the bare message. The text must outlive the parse.
  void Initialize(std::u16string_view text);

  // ---- Entry points --------------------------------------------------------------
  // The service's ParseExpr reads one full expression followed by nothing but
  // blanks and comments; its ParseQuery is ParseSelectQuery.
  // A SELECT query or TABLE name; sub-queries, derived tables and the
  // statement parsers call it directly.
  TCVNExprTokenPtr ParseSelectQuery(TCVNParseOptions options);

  // ---- Expression levels, lowest precedence first ----------------------------------
  TCVNExprTokenPtr ParseOrExpr(TCVNParseOptions options);
  TCVNExprTokenPtr ParseAndExpr(TCVNParseOptions options);
  TCVNExprTokenPtr ParseNotExpr(TCVNParseOptions options);
  TCVNExprTokenPtr ParsePredicate(TCVNParseOptions options);
  TCVNExprTokenPtr ParseSimpleExpr(TCVNParseOptions options);
  TCVNExprTokenPtr ParseTerm(TCVNParseOptions options);
  TCVNExprTokenPtr ParseNegation(TCVNParseOptions options);
  TCVNExprTokenPtr ParseFactor(TCVNParseOptions options);
  // ParseOrExpr with poAllowRowValues; with poAllowContains too; with
  // poAllowAggregates too.
  TCVNExprTokenPtr ParseRowValueExpr(TCVNParseOptions options);
  TCVNExprTokenPtr ParseConditionExpr(TCVNParseOptions options);
  TCVNExprTokenPtr ParseAggregateExpr(TCVNParseOptions options);

  // ---- References, types, small clauses ----------------------------------------------
  TCVNExprTokenPtr ParseColumnRef(TCVNParseOptions options);
  // A user-defined function call when "(" follows the name, else a column reference.
  TCVNExprTokenPtr ParseFunctionRef(TCVNParseOptions options);
  TCVNExprTokenPtr ParseProcedureRef(TCVNParseOptions options);
  // Fills a ttDATATYPE token; false (nothing read) only when Optional and no
  // type word stands.
  bool ParseDataType(TCVNExprToken& typeToken, TCVNParseOptions options, bool lengthRequired, bool optional);
  // Reads an interval qualifier into a data type (13 or 14) and its unit flags.
  // False, nothing read, when Optional and no unit word stands.
  bool ParseIntervalQualifier(int32_t& dataType, int32_t& subType, bool optional);
  // Fills the four format slots of CAST, IMPORT and EXPORT, from First on
  // (CVN_FORMAT_DATE ... CVN_FORMAT_BOOLEAN after it); they must exist.
  void ParseFormatClause(TCVNExprToken& target, int32_t first);
  // Fills the COLLATE slot (nil under poNoCollationRef or when absent) and,
  // under poAllowDirection, the ASC/DESC slot of a column reference, index
  // column or ORDER BY item (slots 1 and 2 of each; they must exist).
  void ParseIndexColumn(TCVNExprToken& target, TCVNParseOptions options);
  // "columns wildcard (*) not allowed" when Operand is the wildcard column reference.
  void CheckNotWildcard(const TCVNExprToken* operand);
  static bool IsWildcard(const TCVNExprToken* operand) noexcept;

  // ---- Queries ---------------------------------------------------------------------
  void ParseSelectColumns(TCVNExprToken& selectColumn, TCVNParseOptions options);
  // A FROM entry (ttTABLEREF) named as written, with its three slots (the
  // conditions and joins clauses present, empty).
  TCVNExprTokenPtr ParseTableName(TCVNParseOptions options);
  TCVNExprTokenPtr NewTableRef(TCVNTokenOperator op);
  void ParseCorrelationName(TCVNExprToken& entry, bool required);
  TCVNExprTokenPtr ParseTableReference(TCVNParseOptions options);
  TCVNExprTokenPtr ParseGroupByColumn();
  TCVNExprTokenPtr ParseOrderByColumn();
  TCVNExprTokenPtr ParseQueryExpr(TCVNParseOptions options, TCVNTokenOperator setOperator);
  TCVNExprTokenPtr ParseSetOperators(TCVNParseOptions options);
  TCVNExprTokenPtr ParseRangeClause(TCVNParseOptions options);
  TCVNExprTokenPtr ParseCollationName();

  // ---- Name readers: an identifier or quoted identifier into a named token ---------------
  TCVNExprTokenPtr ParseNamedToken(TCVNTokenType tokenType, std::u16string_view description);
  TCVNExprTokenPtr ParseBackupName() { return ParseNamedToken(ttBACKUP, u"backup name"); }
  TCVNExprTokenPtr ParseDatabaseName() { return ParseNamedToken(ttDATABASE, u"database name"); }
  TCVNExprTokenPtr ParseUpdatesName() { return ParseNamedToken(ttUPDATES, u"updates name"); }
  TCVNExprTokenPtr ParseTextFilterName() { return ParseNamedToken(ttTEXTFILTER, u"text filter name"); }
  TCVNExprTokenPtr ParseWordGeneratorName() { return ParseNamedToken(ttWORDGEN, u"word generator name"); }
  TCVNExprTokenPtr ParseMigratorName() { return ParseNamedToken(ttMIGRATOR, u"migrator name"); }
  TCVNExprTokenPtr ParseModuleName() { return ParseNamedToken(ttMODULE, u"module name"); }
  TCVNExprTokenPtr ParseJobName() { return ParseNamedToken(ttJOB, u"job name"); }
  TCVNExprTokenPtr ParseStoreName() { return ParseNamedToken(ttSTORE, u"store name"); }
  TCVNExprTokenPtr ParseFileName() { return ParseNamedToken(ttFILE, u"file name"); }
  TCVNExprTokenPtr ParseUserName() { return ParseNamedToken(ttUSER, u"user name"); }
  TCVNExprTokenPtr ParseRoleName() { return ParseNamedToken(ttROLE, u"role name"); }
  TCVNExprTokenPtr ParseUserOrRoleName() { return ParseNamedToken(ttAUTHORIZATION, u"user or role name"); }
  TCVNExprTokenPtr ParseCursorName() { return ParseNamedToken(ttCURSORREF, u"cursor name"); }
  TCVNExprTokenPtr ParseStatementNameRef() { return ParseNamedToken(ttSTATEMENTREF, u"statement name"); }

  // ---- Token helpers ---------------------------------------------------------------
  // A new node at the current token (line, column, position); a ttCONTROL
  // node takes the line noted by MarkControlLine.
  TCVNExprTokenPtr NewToken(TCVNTokenType tokenType, TCVNTokenOperator tokenOperator);
  // A node of a fixed shape at the current token: SlotCount empty slots, which
  // the parse routines fill through the named slot constants (cvntokens.h).
  TCVNExprTokenPtr NewFixedToken(TCVNTokenType tokenType, TCVNTokenOperator tokenOperator, int32_t slotCount);
  // The operator of the current token's text in the function, statement or
  // control-word table; toNONE when absent.
  TCVNTokenOperator FindFunctionName() const;
  TCVNTokenOperator FindStatementName() const;
  TCVNTokenOperator FindControlName() const;
  // The parse routine of a function operator; nullptr when it has none.
  TCVNFunctionHandler FunctionHandler(TCVNTokenOperator op) const noexcept;

  // Operator of each entry of the keyword tables, in table order.
  static const std::array<TCVNTokenOperator, 89> FunctionsLookupTable;
  static const std::array<TCVNTokenOperator, 32> StatementsLookupTable;
  static const std::array<TCVNTokenOperator, 28> ControlsLookupTable;

 protected:
  void DoInitialize() override;
  TCVNExprTokenPtr DoParseExpr(TCVNParseOptions options) override;
  TCVNExprTokenPtr DoParseQuery(TCVNParseOptions options) override;
  void ReportError(const std::u16string& message, int32_t line, int32_t column) override;

  // Counts one level of recursion (a primary or a query) for as long as it
  // lives; past MaxNestingDepth it raises error 700 before going deeper.
  class TDepthGuard {
   public:
    explicit TDepthGuard(TCVNSQLParser& parser);
    ~TDepthGuard() { --FParser.FDepth; }
    TDepthGuard(const TDepthGuard&) = delete;
    TDepthGuard& operator=(const TDepthGuard&) = delete;

   private:
    TCVNSQLParser& FParser;
  };

  // Measures the height of what is parsed while it is open: every primary,
  // query and operator-chain link parsed inside reports its height into the
  // innermost open scope (ReportHeight). Heights are counted in levels of
  // primaries, queries and chain links, each of which adds a few tree levels
  // at most, so bounding them bounds the depth of every tree.
  class THeightScope {
   public:
    explicit THeightScope(TCVNSQLParser& parser);
    ~THeightScope();
    THeightScope(const THeightScope&) = delete;
    THeightScope& operator=(const THeightScope&) = delete;
    // The largest height reported while open; closes the scope.
    int32_t Close();

   private:
    TCVNSQLParser& FParser;
    size_t FIndex;
    bool FOpen = true;
  };
  // Reports the height of a finished part to the innermost open scope; past
  // MaxTreeHeight it raises error 700.
  void ReportHeight(int32_t height);
  // The height of a chain after one more link whose operand has OperandHeight.
  int32_t ChainHeight(int32_t height, int32_t operandHeight);
  [[noreturn]] void ErrorTooDeep();
  [[noreturn]] void ErrorTooHigh();

 private:
  // Helpers of the function routines.
  TCVNExprTokenPtr BeginCall(TCVNTokenOperator op, int32_t dataType);
  void RequireSeparator(std::u16string_view keyword, std::u16string_view message);
  bool AcceptSeparator(std::u16string_view keyword);
  TCVNExprTokenPtr ParseArgument(TCVNParseOptions options);
  TCVNExprTokenPtr ParseFullArgument(TCVNParseOptions options);
  void CheckAggregatesAllowed(TCVNParseOptions options);
  TCVNExprTokenPtr NewConstant(int32_t dataType, std::u16string text);
  TCVNExprTokenPtr ParseNumber();
  TCVNExprTokenPtr ParseParenthesized(TCVNParseOptions options);
  TCVNExprTokenPtr ParseSubQuery(TCVNParseOptions options);
  TCVNExprTokenPtr ParseLength(TCVNParseOptions options, std::u16string_view what);
  [[noreturn]] void ErrorInvalidAt(const TCVNExprToken& at, std::u16string_view text,
                                   std::u16string_view reason);

  // The function routines (one per operator or family).
  TCVNExprTokenPtr ParseAggregate(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseMinMax(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseCount(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseList(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseOneArgument(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseTwoArguments(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseNoArguments(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseLeftRight(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseConcat(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseSubstring(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseReplace(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParsePosition(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseCardinality(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseCast(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseTrim(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseTrimShort(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseExtract(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseRoundTruncate(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParsePower(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseRand(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseQuotedStr(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseInTransaction(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseIif(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseNullIf(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseCoalesce(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseExists(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseCase(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseCursorFunction(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseColumnName(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseStatementFunction(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseErrorFunction(TCVNTokenOperator op, TCVNParseOptions options);
  TCVNExprTokenPtr ParseCurrentDateTime(TCVNTokenOperator op, TCVNParseOptions options);

  // Parts of the query, expression and primary routines kept out of the
  // frames of the recursive routines (see the nesting limits), so that every
  // nesting level costs little stack.
  [[gnu::noinline]] void ParseTableQuery(TCVNExprToken& query, TCVNParseOptions options);
  [[gnu::noinline]] void ParseSelectList(TCVNExprToken& query, TCVNParseOptions options);
  [[gnu::noinline]] void ParseFromClause(TCVNExprToken& query, TCVNParseOptions options);
  [[gnu::noinline]] void ParseQueryClauses(TCVNExprToken& query, TCVNParseOptions options);
  [[gnu::noinline]] TCVNExprTokenPtr ParseComparison(TCVNExprTokenPtr left, TCVNParseOptions options);
  [[gnu::noinline]] TCVNExprTokenPtr ParsePredicateTail(TCVNExprTokenPtr left, TCVNParseOptions options);
  [[gnu::noinline]] TCVNExprTokenPtr ParseIdentifierPrimary(TCVNParseOptions options);
  [[gnu::noinline]] TCVNExprTokenPtr ParseWordConstant();
  [[gnu::noinline]] TCVNExprTokenPtr ParseLiteral(TCVNParseOptions options);
  [[gnu::noinline]] TCVNExprTokenPtr BeginCase(TCVNTokenOperator op);
  [[gnu::noinline]] void ParseCaseWhen(TCVNExprToken& caseNode, const TCVNExprToken* operand,
                                       TCVNParseOptions options);
  [[gnu::noinline]] void ParseCaseElse(TCVNExprToken& caseNode, TCVNParseOptions options);
  [[gnu::noinline]] TCVNExprTokenPtr ParseNegated(TCVNParseOptions options);
  [[gnu::noinline]] TCVNExprTokenPtr ExtendChain(TCVNExprTokenPtr left, TCVNTokenOperator op, int32_t level,
                                                 TCVNParseOptions options, int32_t& height);

  void InitFunctionsTable();
  // The bound expression's answer whether a column may carry a table
  // qualifier that the options do not allow (it is then dropped).
  bool ExprAllowsTableQualifier();

  bool FBareText = false;  // bound to text, not to an expression
  std::array<TCVNFunctionHandler, CVN_FUNCTION_HANDLER_COUNT> FFunctionsTable{};
  int32_t FDepth = 0;             // open primaries and queries (recursion)
  std::vector<int32_t> FHeights;  // open height scopes, innermost last
};

}  // namespace cvn
