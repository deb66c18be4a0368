#pragma once
// TCVNSQLTextBuilder, the session's text builder, writes SQL text back from token trees: the canonical text
// of expressions, conditions, queries and data statements (keywords in upper case, names in double quotes,
// literals in their typed form, SELECT always with ALL or DISTINCT, joins spelled out), optionally laid out
// over several lines, with the optimiser's plan text after each condition when asked.
//
// The text parses back to the same tree: a child whose precedence is below
// what its place in the parent requires is put in parentheses whatever was
// written, a quote inside a name or a text literal is doubled, and forms that
// the parser would read differently (a wildcard with AS, an interval
// subtraction, a data type) are written in the one form it reads back.
//
// It implements the builder service of cvnexprservices.h, which holds the
// options. One builder belongs to one owner (a configuration object or a
// session) and is used by one thread at a time. Callers set the options, call
// one Build operation, read ExpressionLiteral and call ClearExpr.

#include <cstdint>

#include "engine/foundation/base/cvntype.h"
#include "engine/sql/core/cvnexprservices.h"
#include "engine/sql/core/cvnexprtoken.h"

namespace cvn {

class TCVNSQLTextBuilder : public TCVNExprBuilder {
 public:
  TCVNSQLTextBuilder() = default;
  ~TCVNSQLTextBuilder() override = default;

  // Append the text of a data statement root (ttDYNSTATEMENT whose slot 0 is
  // the statement's query).
  void BuildInsert(const TCVNExprToken* token);
  void BuildUpdate(const TCVNExprToken* token);
  void BuildDelete(const TCVNExprToken* token);

 protected:
  // BuildQuery: the text of a query; with noLineBreaks the whole query, its
  // set-operator successors included, goes on one line.
  void DoBuildQuery(const TCVNExprToken* query, bool noLineBreaks) override;
  // BuildStatement: a ttDYNSTATEMENT root of INSERT, UPDATE or DELETE goes to
  // its builder and every other statement root writes nothing; any other
  // token is built as an expression.
  void DoBuildStatement(const TCVNExprToken* statement) override;
  // BuildExpr: the text of an expression, a condition or a query (a query on
  // one line); nothing for nullptr.
  void DoBuildExpr(const TCVNExprToken* token) override;
  TCVNString GetExpressionLiteral() const override { return FText; }
  void DoClearExpr() override { FText.clear(); }

 private:
  // Writes token, in parentheses when it was written in them or when its
  // precedence is below minLevel (the level its place in the parent requires).
  void BuildChild(const TCVNExprToken* token, int minLevel);
  void BuildBinary(const TCVNExprToken& token, bool parens);
  void BuildExtBinary(const TCVNExprToken& token, bool parens);
  void BuildFunction(const TCVNExprToken& token);
  void BuildCast(const TCVNExprToken& token);
  void BuildCase(const TCVNExprToken& token);
  // ownParentheses: write the parentheses the query was written in; nested:
  // the query stands inside another one (a sub-query or a later member of a
  // set-operator chain), where a TABLE query keeps its short form.
  void BuildQueryText(const TCVNExprToken& token, bool noLineBreaks, bool ownParentheses, bool nested);
  void BuildFromList(const TCVNExprToken& fromClause);
  void BuildTableRef(const TCVNExprToken& entry);
  void BuildWherePart(const TCVNExprToken* fromClause, const TCVNExprToken* whereClause);
  void BuildColumnRefList(const TCVNExprToken& clause, const char16_t* keyword);
  void BuildQueryOption(const TCVNExprToken& option);
  void BuildDataType(const TCVNExprToken& token);
  void BuildLiteral(const TCVNString& text, int32_t dataType, int32_t subType);
  void BuildTokenText(const TCVNExprToken& token);
  void BuildPlan(const TCVNExprToken& token);
  void BuildHint(const TCVNExprToken& token);

  // Out of line, as are the writers of the leaves: the routines that recurse
  // into children keep small frames, so that the highest tree the parser
  // accepts is written on a small thread stack.
  [[gnu::noinline]] void Write(std::u16string_view text);
  [[gnu::noinline]] void Write(const char16_t* text);
  void WriteName(const TCVNString& name);
  void LineBreak();
  void DoubleLineBreak() {
    LineBreak();
    LineBreak();
  }

  TCVNString FText;
};

}  // namespace cvn
