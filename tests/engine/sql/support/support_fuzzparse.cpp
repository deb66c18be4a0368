/*
 * Runs one fuzz input through the expression or query parser and aborts the process when a rule is
 * broken. The first byte picks the entry point and the option set, and the remaining bytes become
 * UTF-16 text. A compile error with a valid place ends the run quietly, while a parsed tree goes
 * on to the clone and shape checks. Fail never returns, so those checks see only the result of a
 * parse that succeeded.
 */
#include "tests/engine/sql/support/support_fuzzparse.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/sql/support/support_parse.h"
#include "tests/engine/sql/support/support_treeshape.h"

namespace cvn::test {

namespace {

// Option sets: nothing; what a query clause allows; a condition with
// everything a filter or trigger may use; every option at once.
TCVNParseOptions OptionSet(int index) {
  switch (index) {
    case 0:
      return {};
    case 1:
      return {poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier, poAllowParameters};
    case 2:
      return {poAllowQueries,           poAllowQueryParameters, poAllowParameters, poAllowContains,
              poAllowRowValues,         poAllowTableQualifier,  poAllowAggregates, poAllowExceptionHandling,
              poAllowDatabaseQualifier, poAllowSchemaQualifier, poAllowInto};
    default:
      return TCVNParseOptions::FromMask(0xFFFFFFFFu);
  }
}

[[noreturn]] void Fail(const char* what, const std::u16string& text) {
  std::fprintf(stderr, "parser fuzz failure: %s\ninput: %s\n", what, Utf16ToUtf8(text).c_str());
  std::abort();
}

}  // namespace

void ParseFuzzInput(const uint8_t* data, size_t size) {
  // An empty input has no selector byte, and size - 1 below would wrap around.
  if (size == 0) return;
  const bool query = (data[0] & 1) != 0;
  // A first byte of 5 (binary 101) means a query with option set 2; 7 means a query with every
  // option.
  const TCVNParseOptions options = OptionSet((data[0] >> 1) & 3);
  const std::u16string text =
      Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  TCVNTestSQLParser parser;
  TCVNExprTokenPtr tree;
  try {
    parser.Initialize(text);
    tree = query ? parser.ParseQuery(options) : parser.ParseExpr(options);
  } catch (const ECVNException& e) {
    if (e.ErrorCode() != CVN_ERROR_COMPILE) Fail("error other than 700", text);
    // Places count from 1, so 0 means the error was raised without one.
    if (e.ErrorLine() < 1 || e.ErrorColumn() < 1) Fail("error without line and column", text);
    return;
  } catch (...) {
    Fail("foreign exception", text);
  }
  if (tree == nullptr) Fail("no tree", text);
  TCVNExprTokenPtr clone = CloneTree(tree.get());
  if (!SameTree(tree.get(), clone.get())) Fail("tree differs from its clone", text);
  if (!TreeShapeFault(tree.get()).empty()) Fail("fixed node with the wrong slot count", text);
}

}  // namespace cvn::test
