#pragma once
// Parsing helpers for the parser tests: parse a text with given options and
// return the tree dump (support_treedump.h) or the error as
// "ERROR <message> @<line>:<column>".

#include <string>
#include <string_view>

#include "engine/sql/core/cvntokens.h"
#include "engine/sql/parse/cvnparser.h"

namespace cvn::test {

// The SQL parser with the statement and routine entries it leaves to the
// statement parsers answered by nothing.
class TCVNTestSQLParser : public TCVNSQLParser {
 protected:
  TCVNExprTokenPtr DoParseStatement(TCVNParseOptions) override { return nullptr; }
  TCVNExprTokenPtr DoParseScriptRoutine(TCVNParseOptions) override { return nullptr; }
  TCVNExprTokenPtr DoParseFunctionRoutine(TCVNParseOptions) override { return nullptr; }
  TCVNExprTokenPtr DoParseProcedureRoutine(TCVNParseOptions) override { return nullptr; }
  TCVNExprTokenPtr DoParseJobRoutine(TCVNParseOptions) override { return nullptr; }
  TCVNExprTokenPtr DoParseTriggerRoutine(TCVNParseOptions) override { return nullptr; }
};

// ParseExpr over the text.
std::string ExprDump(std::u16string_view sql, TCVNParseOptions options = {}, bool positions = false);
// ParseQuery over the text, which must end after the query.
std::string QueryDump(std::u16string_view sql, TCVNParseOptions options = {}, bool positions = false);

}  // namespace cvn::test
