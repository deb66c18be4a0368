/*
 * Turns a parse into one comparable string, so that a test can check a tree and an error in the
 * same way. Both entry points parse with a fresh parser, dump the tree through CheckedDump and
 * hand a thrown error to ErrorText.
 */
#include "tests/engine/sql/support/support_parse.h"

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/sql/support/support_treeshape.h"

namespace cvn::test {

namespace {

std::string ErrorText(const ECVNException& e) {
  // Any other code gets its own prefix, so it cannot match an expected "ERROR ..." text.
  if (e.ErrorCode() != CVN_ERROR_COMPILE) return "UNEXPECTED CODE " + std::to_string(e.ErrorCode());
  return "ERROR " + Utf16ToUtf8(e.ErrorMsg()) + " @" + std::to_string(e.ErrorLine()) + ":" +
         std::to_string(e.ErrorColumn());
}

}  // namespace

std::string ExprDump(std::u16string_view sql, TCVNParseOptions options, bool positions) {
  TCVNTestSQLParser parser;
  try {
    parser.Initialize(sql);
    TCVNExprTokenPtr tree = parser.ParseExpr(options);
    return CheckedDump(tree.get(), positions);
  } catch (const ECVNException& e) {
    return ErrorText(e);
  }
}

std::string QueryDump(std::u16string_view sql, TCVNParseOptions options, bool positions) {
  TCVNTestSQLParser parser;
  try {
    parser.Initialize(sql);
    TCVNExprTokenPtr tree = parser.ParseQuery(options);
    // Without this, a valid query followed by stray text would pass.
    if (!parser.AtEnd()) parser.ErrorExpectedItem(u"end of expression");
    return CheckedDump(tree.get(), positions);
  } catch (const ECVNException& e) {
    return ErrorText(e);
  }
}

}  // namespace cvn::test
