/*
 * Parses one statement into a tree or a dump string, and writes a tree back as SQL text.
 * StatementDump goes through ParseStatementTree and turns its compile error into text, while
 * direct callers of ParseStatementTree get the exception. BuildText uses a new builder for each
 * call, so no setting carries over.
 */
#include "tests/engine/sql/support/support_statement.h"

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/build/cvnbuilder.h"
#include "tests/engine/sql/support/support_treeshape.h"

namespace cvn::test {

TCVNExprTokenPtr ParseStatementTree(std::u16string_view sql, TCVNParseOptions options) {
  TCVNRoutineParser parser;
  parser.Initialize(sql);
  return parser.ParseStatement(options);
}

std::string StatementDump(std::u16string_view sql, TCVNParseOptions options, bool positions) {
  try {
    TCVNExprTokenPtr tree = ParseStatementTree(sql, options);
    return CheckedDump(tree.get(), positions);
  } catch (const ECVNException& e) {
    if (e.ErrorCode() != CVN_ERROR_COMPILE) return "UNEXPECTED CODE " + std::to_string(e.ErrorCode());
    return "ERROR " + Utf16ToUtf8(e.ErrorMsg()) + " @" + std::to_string(e.ErrorLine()) + ":" +
           std::to_string(e.ErrorColumn());
  }
}

std::u16string BuildText(const TCVNExprToken* tree, bool lineBreaks) {
  TCVNSQLTextBuilder builder;
  builder.SetIndentationLevel(-1);
  builder.SetIncludeLineBreaks(lineBreaks);
  // A query root has its own builder entry; any other root, and a null tree, goes to
  // BuildStatement.
  if (tree != nullptr && tree->TokenType() == ttQUERY)
    builder.BuildQuery(tree, false);
  else
    builder.BuildStatement(tree);
  return builder.ExpressionLiteral();
}

}  // namespace cvn::test
