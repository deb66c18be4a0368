#include "tests/engine/sql/support/support_fuzzstatement.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvnlexer.h"
#include "engine/sql/core/cvnsecrets.h"
#include "engine/sql/validate/cvnroutinechecks.h"
#include "engine/sql/validate/cvnstmtchecks.h"
#include "tests/engine/sql/support/support_checkhost.h"
#include "tests/engine/sql/support/support_statement.h"
#include "tests/engine/sql/support/support_storedtext.h"
#include "tests/engine/sql/support/support_treeshape.h"
#include "tests/engine/sql/support/support_validate.h"

namespace cvn::test {

namespace {

// Option sets: what the statement compiler of a database passes; what the
// catalog's stored statements pass; the first with a required terminator;
// every option at once.
TCVNParseOptions OptionSet(int index) {
  switch (index) {
    case 0:
      return kDatabaseStatementOptions;
    case 1:
      return {poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier};
    case 2:
      return kDatabaseStatementOptions + poRequireLineTerm;
    default:
      return TCVNParseOptions::FromMask(0xFFFFFFFFu);
  }
}

[[noreturn]] void Fail(const char* what, const std::u16string& text, const std::u16string& built = {}) {
  std::fprintf(stderr, "statement fuzz failure: %s\ninput: %s\n", what, Utf16ToUtf8(text).c_str());
  if (!built.empty()) std::fprintf(stderr, "built: %s\n", Utf16ToUtf8(built).c_str());
  std::abort();
}

// A routine through the entry its first word names.
TCVNExprTokenPtr ParseRoutineTree(const std::u16string& text, TCVNParseOptions options) {
  TCVNRoutineParser parser;
  parser.Initialize(text);
  if (parser.IsKeyword(u"FUNCTION")) return parser.ParseFunctionRoutine(options);
  if (parser.IsKeyword(u"PROCEDURE")) return parser.ParseProcedureRoutine(options);
  if (parser.IsKeyword(u"JOB")) return parser.ParseJobRoutine(options);
  if (parser.IsKeyword(u"TRIGGER")) return parser.ParseTriggerRoutine(options);
  return parser.ParseScriptRoutine(options);
}

// Parses text (a routine when routine is set); false with a 700 error, aborts
// with anything else.
bool TryParse(const std::u16string& text, TCVNParseOptions options, TCVNExprTokenPtr& tree,
              std::u16string* message = nullptr, bool routine = false) {
  try {
    tree = routine ? ParseRoutineTree(text, options) : ParseStatementTree(text, options);
    return true;
  } catch (const ECVNException& e) {
    if (e.ErrorCode() != CVN_ERROR_COMPILE) Fail("error other than 700", text);
    if (e.ErrorLine() < 1 || e.ErrorColumn() < 1) Fail("error without line and column", text);
    if (message != nullptr) *message = e.ErrorMsg();
    return false;
  } catch (...) {
    Fail("foreign exception", text);
  }
}

// An empty quoted identifier read as an alias leaves nothing in the tree (an
// empty alias is no alias), so a text holding one cannot be written back.
bool HasEmptyQuotedIdentifier(const std::u16string& text) {
  TCVNLexer lexer;
  try {
    for (lexer.InitializeText(text); !lexer.AtEnd(); lexer.NextToken()) {
      if (lexer.Token() == tkQuotedIdentifier && lexer.GetTokenText().empty()) return true;
    }
  } catch (const ECVNException&) {
  }
  return false;
}

// Every filled password slot is hidden in the redacted text.
void CheckRedaction(const std::u16string& text, const TCVNExprToken& tree) {
  const std::u16string redacted = RedactSecrets(text, &tree);
  int32_t secrets = 0;
  for (int32_t i = 0; i < tree.NumArguments(); ++i)
    if (tree.Argument(i) != nullptr && IsSecretToken(*tree.Argument(i))) ++secrets;
  if (secrets == 0) {
    if (redacted != text) Fail("text without secrets redacted", text, redacted);
    return;
  }
  size_t found = 0;
  for (size_t at = redacted.find(CVN_REDACTED_TEXT); at != std::u16string::npos;
       at = redacted.find(CVN_REDACTED_TEXT, at + 1))
    ++found;
  if (found < static_cast<size_t>(secrets)) Fail("a secret is not redacted", text, redacted);
}

// The statement checks run on any tree without failing other than by error
// 700 (on a copy: they type columns and attach result cursors).
void CheckStatementRules(const std::u16string& text, const TCVNExprToken& tree) {
  if (tree.TokenType() != ttDYNSTATEMENT) return;
  TCVNExprTokenPtr copy = CloneTree(&tree);
  TCVNTestCheckHost host;
  try {
    CheckStatement(host, *copy);
    TCVNExprToken* routine = copy->Argument(CVN_STMT_NAME);
    const bool routineStatement =
        (copy->TokenOperator() == toCREATE || copy->TokenOperator() == toALTER) &&
        (copy->TokenID() == CVN_OBJECT_FUNCTION || copy->TokenID() == CVN_OBJECT_PROCEDURE);
    if (routineStatement && routine != nullptr) {
      CheckParameterNames(host, *routine);
      if (routine->Argument(CVN_ROUTINE_BLOCK) != nullptr)
        CheckDeclarationNames(host, *routine->Argument(CVN_ROUTINE_BLOCK), routine);
    }
  } catch (const ECVNException& e) {
    if (e.ErrorCode() != CVN_ERROR_COMPILE) Fail("check failed with a code other than 700", text);
  } catch (...) {
    Fail("check raised a foreign exception", text);
  }
}

// The parser entry a routine's first word names, as ParseRoutineTree reads it.
TCVNTestParseEntry RoutineEntry(const std::u16string& text) {
  TCVNRoutineParser parser;
  try {
    parser.Initialize(text);
    if (parser.IsKeyword(u"FUNCTION")) return TCVNTestParseEntry::Function;
    if (parser.IsKeyword(u"PROCEDURE")) return TCVNTestParseEntry::Procedure;
    if (parser.IsKeyword(u"JOB")) return TCVNTestParseEntry::Job;
    if (parser.IsKeyword(u"TRIGGER")) return TCVNTestParseEntry::Trigger;
  } catch (const ECVNException&) {
  }
  return TCVNTestParseEntry::Script;
}

// The whole compile through the session's parser and validater on the test
// catalog fails only by error 700 with a place, and leaves no database open
// once the compiled expression is unlocked.
void CheckValidation(const std::u16string& text, TCVNParseOptions options, bool routine) {
  TCVNValidateHarness h;
  h.Expr().SetParseOptions(options);
  const TCVNTestParseEntry entry = routine ? RoutineEntry(text) : TCVNTestParseEntry::Statement;
  h.Expr().SetParseEntry(entry);
  h.Expr().SetExpression(text);
  try {
    h.Expr().Compile();
    h.Expr().Unlock();
  } catch (const ECVNException& e) {
    if (e.ErrorCode() != CVN_ERROR_COMPILE) Fail("validation failed with a code other than 700", text);
    if (e.ErrorLine() < 1 || e.ErrorColumn() < 1) Fail("validation error without line and column", text);
  } catch (...) {
    Fail("validation raised a foreign exception", text);
  }
  if (h.Expr().OpenDatabases() != 0) Fail("validation left a database open", text);
}

bool IsBuilt(const TCVNExprToken& tree) {
  if (tree.TokenType() == ttQUERY) return true;
  return tree.TokenType() == ttDYNSTATEMENT &&
         (tree.TokenOperator() == toINSERT || tree.TokenOperator() == toUPDATE ||
          tree.TokenOperator() == toDELETE);
}

}  // namespace

void StatementFuzzInput(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const bool routine = (data[0] & 4) != 0;
  TCVNParseOptions options = OptionSet(data[0] & 3);
  if (routine && (data[0] & 8) != 0) options += poCheckEndRoutine;
  const std::u16string text =
      Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  TCVNExprTokenPtr tree;
  if (!TryParse(text, options, tree, nullptr, routine)) return;
  if (tree == nullptr) Fail("no tree", text);
  TCVNExprTokenPtr clone = CloneTree(tree.get());
  if (!SameTree(tree.get(), clone.get())) Fail("tree differs from its clone", text);
  const std::string shape = TreeShapeFault(tree.get());
  if (!shape.empty()) Fail(("fixed node with the wrong slot count: " + shape).c_str(), text);
  const std::string stored = StoredTextFault(tree.get(), options);
  if (!routine && !stored.empty()) Fail(("kept text does not read back: " + stored).c_str(), text);
  CheckRedaction(text, *tree);
  if (!routine) CheckStatementRules(text, *tree);
  CheckValidation(text, options, routine);
  if (routine || !IsBuilt(*tree) || HasEmptyQuotedIdentifier(text)) return;

  // The built text carries no terminator.
  const TCVNParseOptions again = options - poRequireLineTerm;
  for (bool lineBreaks : {false, true}) {
    const std::u16string built = BuildText(tree.get(), lineBreaks);
    TCVNExprTokenPtr reparsed;
    std::u16string message;
    if (!TryParse(built, again, reparsed, &message)) {
      // Parentheses the builder adds may take a tree at the nesting limit over it.
      if (message.find(u"nested too deeply") != std::u16string::npos) return;
      Fail("built text does not parse", text, built);
    }
    if (!SameTree(tree.get(), reparsed.get())) Fail("built text parses to another tree", text, built);
    if (BuildText(reparsed.get(), lineBreaks) != built) Fail("building is not a fixed point", text, built);
  }
}

}  // namespace cvn::test
