#include "tests/engine/sql/support/support_storedtext.h"

#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvntreewalk.h"
#include "engine/sql/parse/cvnparseproc.h"

namespace cvn::test {

namespace {

// The kept text of node and the options its reader parses it with; false
// when node keeps no definition text.
bool KeptText(const TCVNExprToken& node, TCVNParseOptions statementOptions, const TCVNExprToken*& subtree,
              TCVNParseOptions& options, const char*& kind) {
  const TCVNExprToken* parent = node.UpperToken();
  if (node.TokenType() == ttCLAUSE) {
    switch (node.TokenOperator()) {
      case toDEFAULT:
        kind = "DEFAULT";
        options = {};
        break;
      case toGENERATED:
        kind = "GENERATED";
        options = {poCheckForNotNull};
        break;
      case toCOMPUTED:
        kind = "COMPUTED";
        options = {poCheckForNotNull, poNoUDFs};
        break;
      default:
        // The WHEN clause of a trigger statement.
        if (parent == nullptr || parent->TokenType() != ttDYNSTATEMENT ||
            parent->TokenID() != CVN_OBJECT_TRIGGER || parent->IndexOfArgument(&node) != CVN_TRIGGER_WHEN)
          return false;
        kind = "WHEN";
        options = statementOptions;
        if (parent->Argument(CVN_TRIGGER_NAME)->TokenOperator() == toERROR)
          options += poAllowExceptionHandling;
        break;
    }
    subtree = node.Argument(0);
    return true;
  }
  if (node.TokenType() == ttCONSTRAINT && node.TokenOperator() == toCHECK) {
    kind = "CHECK";
    options = {};
    subtree = node.Argument(CVN_CONSTRAINT_CHECK);
    return true;
  }
  // The columns of a statement's own query (a view's, for one), read with
  // the options of a select list; a wildcard's column keeps "*" (or nothing,
  // in TABLE t) rather than its text.
  if (node.TokenType() != ttSELECTCOLUMN || parent == nullptr || parent->UpperToken() == nullptr)
    return false;
  const TCVNExprToken* owner = parent->UpperToken()->UpperToken();
  const TCVNExprToken* column = node.Argument(CVN_SELECTCOLUMN_EXPR);
  if ((owner == nullptr || owner->TokenType() == ttDYNSTATEMENT) && !IsWildcardColumn(column)) {
    kind = "select column";
    options = statementOptions + poAllowAggregates + poAllowQueryParameters - poAllowParameters;
    subtree = node.Argument(CVN_SELECTCOLUMN_EXPR);
    return true;
  }
  return false;
}

}  // namespace

std::string StoredTextFault(const TCVNExprToken* tree, TCVNParseOptions statementOptions) {
  std::string fault;
  ForEachToken(const_cast<TCVNExprToken*>(tree), [&](TCVNExprToken& node) {
    const TCVNExprToken* subtree = nullptr;
    TCVNParseOptions options;
    const char* kind = "";
    if (!fault.empty() || !KeptText(node, statementOptions, subtree, options, kind)) return;
    const std::string text = Utf16ToUtf8(node.TokenConstant());
    TCVNRoutineParser parser;
    try {
      parser.Initialize(node.TokenConstant());
      TCVNExprTokenPtr again = parser.ParseExpr(options);
      if (!SameTree(again.get(), subtree))
        fault = std::string(kind) + ": " + text + ": reads back as another tree";
    } catch (const ECVNException& e) {
      fault = std::string(kind) + ": " + text + ": " + Utf16ToUtf8(e.ErrorMsg());
    }
  });
  return fault;
}

}  // namespace cvn::test
