#pragma once
// TCVNRoutineParser: the complete SQL parser, the one a session creates. It
// adds to the statement parser (TCVNStatementParser) the engine's procedural
// language: the five routine entries of the parser service (functions,
// procedures, scripts, jobs, triggers), the block reader (BEGIN ... END with
// declarations, statements, RETURN and a FINALLY or EXCEPTION section, and
// the unnamed bodies of conditional and loop statements), the label rule and
// ParseControl with one handler per procedural statement.
//
// Procedural statements become ttCONTROL nodes whose operator names the
// statement and whose Line is the line of its first word; blocks are ttBLOCK
// nodes with four fixed slots (CVN_BLOCK_* in cvntokens.h). What a block
// allows (declarations, RETURN, exception handling, RETRY, USE, result
// cursors) travels down in the parse options; every nested block counts
// towards the parser's nesting limits, so deeply nested blocks and statements
// raise error 700 instead of exhausting the stack.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "engine/foundation/base/cvntype.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/sql/parse/cvnparsestmt.h"

namespace cvn {

class TCVNRoutineParser : public TCVNStatementParser {
 public:
  // The parse routine of one procedural statement, entered on its first word
  // with the label written before the statement (empty when none).
  using TCVNControlHandler = TCVNExprTokenPtr (TCVNRoutineParser::*)(TCVNParseOptions, const TCVNString&);

  TCVNRoutineParser() = default;
  ~TCVNRoutineParser() override = default;

  // One procedural statement at the current word and, with poRequireLineTerm,
  // the line terminator after it.
  TCVNExprTokenPtr ParseControl(TCVNParseOptions options, const TCVNString& label);

  // The handler of a procedural operator; nullptr for the operators that
  // other handlers produce (EXECUTE IMMEDIATE, FOR, RETURN, the SET forms).
  static TCVNControlHandler ControlHandler(TCVNTokenOperator op) noexcept;

 protected:
  // One statement; START TRANSACTION, COMMIT and ROLLBACK too, which a
  // client prepares and runs like any other statement.
  TCVNExprTokenPtr DoParseStatement(TCVNParseOptions options) override;
  TCVNExprTokenPtr DoParseFunctionRoutine(TCVNParseOptions options) override;
  TCVNExprTokenPtr DoParseProcedureRoutine(TCVNParseOptions options) override;
  TCVNExprTokenPtr DoParseScriptRoutine(TCVNParseOptions options) override;
  TCVNExprTokenPtr DoParseJobRoutine(TCVNParseOptions options) override;
  TCVNExprTokenPtr DoParseTriggerRoutine(TCVNParseOptions options) override;
  // The BEGIN ... END block of a whole routine or of a CREATE or ALTER
  // statement (which strips the options that check what follows END).
  TCVNExprTokenPtr ParseMainBlock(TCVNParseOptions options) override;

 private:
  // ---- Blocks and labels ---------------------------------------------------------------
  // A block: named (BEGIN ... END, label as its Name) when flags hold
  // poRequireNamedBlock, else the body of a conditional or loop statement,
  // which ends before the word that closes it.
  TCVNExprTokenPtr ParseBlock(TCVNParseOptions flags, const TCVNString& label);
  // Statements into clause until the current word is one of stops (or the
  // text ends).
  void ParseBlockStatements(TCVNExprToken& clause, TCVNParseOptions options,
                            std::initializer_list<std::u16string_view> stops);
  // The label before a statement ("label :" before BEGIN, LOOP, REPEAT,
  // WHILE or FOR), empty when the current word starts a statement.
  TCVNString ParseLabel();
  // After END LOOP, END REPEAT, END WHILE: the label again, or nothing.
  void ParseEndLabel(const TCVNString& label);
  bool IsAnyKeyword(std::initializer_list<std::u16string_view> words) const;

  // ---- Statement handlers -------------------------------------------------------------------
  TCVNExprTokenPtr ParseAbort(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseCall(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseCaseStatement(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseClose(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseCommit(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseDeclare(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseDeleteCursor(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseExecute(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseFetch(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseIf(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseInsertCursor(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseIterateLeave(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseLogEvent(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseLoop(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseOpen(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParsePrepare(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseRaise(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseRefresh(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseRepeat(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseRetry(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseRollback(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseSet(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseStartTransaction(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseUnprepare(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseUpdateCursor(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseUse(TCVNParseOptions options, const TCVNString& label);
  TCVNExprTokenPtr ParseWhile(TCVNParseOptions options, const TCVNString& label);

  // ---- Parts of the handlers ------------------------------------------------------------------
  // A new ttCONTROL node at the statement word, which it then passes, with
  // the slots of its operator (ControlSlotCount) empty.
  TCVNExprTokenPtr BeginControl(TCVNTokenOperator op);
  // The conditions and bodies of IF and CASE: one condition (nullptr for
  // ELSE) and one unnamed block per branch.
  void AddBranch(TCVNExprToken& node, TCVNExprTokenPtr condition, TCVNParseOptions options);
  // The cursor form of DECLARE after the first name.
  TCVNExprTokenPtr ParseCursorDeclaration(TCVNExprTokenPtr name, TCVNParseOptions options);
  // [ USING expr { "," expr } ] as a clause, present also when empty.
  TCVNExprTokenPtr ParseUsingClause(TCVNParseOptions options);
  // A column of the cursor statements or a table of START TRANSACTION: an
  // additive expression, turned into its name under poConvertDynamic.
  TCVNExprTokenPtr ParseDynamicName(TCVNParseOptions options, bool clearDatabase);
  // "(" item { "," item } ")" read with ParseDynamicName.
  std::vector<TCVNExprTokenPtr> ParseDynamicNameList(TCVNParseOptions options);
  // Column/value pairs matched by position.
  TCVNExprTokenPtr PairClause(std::vector<TCVNExprTokenPtr> columns, std::vector<TCVNExprTokenPtr> values);
  // The operand of a WHEN of CASE with an operand: operand = value.
  TCVNExprTokenPtr CaseComparison(const TCVNExprToken& operand, TCVNExprTokenPtr value);
};

}  // namespace cvn
