#pragma once
// Compact one-line dumps of token trees for golden tests of the parser.
//
// A node is written as KIND[.OPERATOR][<attributes>][{left, right}][[arguments]]:
// KIND and OPERATOR are the enumeration names without their tt/to prefix; the
// attributes, each only when set, are 'text' (TokenConstant), d= (database),
// s= (source), n= (name), as= (correlation name), t= (data type), st=
// (sub-type), len=, sc= (scale), id= (TokenID), () (written in parentheses),
// ->x (the target of a join, by alias or name) and, on request, @line:column.
// An empty operand or argument slot is "_". For example a + 1 is
// BINARY.ADD{COLUMNREF<n=a>[_, _], CONST<'1' t=6>}.

#include <string>

#include "engine/sql/core/cvnexprtoken.h"

namespace cvn::test {

std::string DumpTree(const TCVNExprToken* token, bool positions = false);
const char* TokenTypeName(TCVNTokenType type);
const char* TokenOperatorName(TCVNTokenOperator op);

}  // namespace cvn::test
