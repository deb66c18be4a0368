#pragma once
// A compiler for the validation tests: the in-memory test catalog
// (support_testcatalog.h) compiling through the session's real parser,
// validater and text builder, with helpers that report a compile error as
// "ERROR <reason> @<line>:<column>" and summarise a validated query.

#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/base/cvnerror.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "tests/engine/sql/support/support_testcatalog.h"

namespace cvn::test {

class TCVNValidateHarness {
 public:
  TCVNValidateHarness();

  TCVNTestCatalogExpr& Expr() { return FExpr; }
  TCVNSQLValidater& Validater() { return FValidater; }
  TCVNRoutineParser& Parser() { return FParser; }
  TCVNSQLTextBuilder& Builder() { return FBuilder; }
  TCVNExprToken* Tree() const { return FExpr.Tokens(); }

  // Compiles sql through the entry. "OK", or the compile error as
  // "ERROR <reason> @<line>:<column>" where reason is what the compiler
  // reported inside the error-700 frame.
  std::string Compile(std::u16string_view sql, TCVNTestParseEntry entry = TCVNTestParseEntry::Query);
  // The one-line SQL text of a node as an expression (the whole tree, as the
  // expression builds it, for nullptr).
  std::string Text(const TCVNExprToken* token = nullptr);
  // The validated query (the tree, or the query of a data statement) in one line:
  //   "<operator> | params <name:direction:type>,... | select [h]<name>=<text>; ...
  //    | from <entry>[ {conditions}][ <JOIN> <target> ON <text>]... ; ... | where <text>
  //    | group <text>, ... | having <text> | order <text>, ..."
  // with the parts that are empty left out.
  std::string Summary(const TCVNExprToken* query = nullptr);

 private:
  TCVNRoutineParser FParser;
  TCVNSQLValidater FValidater;
  TCVNSQLTextBuilder FBuilder;
  TCVNTestCatalogExpr FExpr;
};

// "ERROR <reason> @<line>:<column>" of a compile error; the reason is taken
// out of the error-700 frame ("An error was found in the ... (<reason>)").
std::string CompileErrorText(const ECVNException& e);
// The SQL type text of a node's type ("VARCHAR(60)", "DECIMAL(19,2)"); "NULL" for no type.
std::string TypeText(const TCVNExprToken& token);

}  // namespace cvn::test
