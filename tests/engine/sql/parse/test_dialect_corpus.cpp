// The dialect corpus (tests/engine/sql/fixtures/dialect.sql): one text for
// every statement form, compiled end to end through a compiled expression on
// the test catalog. Every entry compiles; data statements and queries are
// written back by the builder as text that parses to the same tree; and
// together the entries reach every statement root, every procedural statement
// and every object kind of CREATE, so a form added without a text shows here.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvntreewalk.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "tests/engine/sql/support/support_statement.h"
#include "tests/engine/sql/support/support_testcatalog.h"

namespace cvn {
namespace {

using test::TCVNTestCatalogExpr;
using test::TCVNTestParseEntry;

struct TCorpusEntry {
  TCVNTestParseEntry entry = TCVNTestParseEntry::Statement;
  std::u16string text;
  int line = 0;
};

std::vector<TCorpusEntry> ReadCorpus() {
  std::ifstream file(std::filesystem::path(CVN_SOURCE_DIR) / "tests" / "engine" / "sql" / "fixtures" /
                     "dialect.sql");
  const std::pair<const char*, TCVNTestParseEntry> headers[] = {
      {"-- statement", TCVNTestParseEntry::Statement},
      {"-- script", TCVNTestParseEntry::Script},
      {"-- function", TCVNTestParseEntry::Function},
      {"-- procedure", TCVNTestParseEntry::Procedure},
      {"-- job", TCVNTestParseEntry::Job},
      {"-- trigger", TCVNTestParseEntry::Trigger}};
  std::vector<TCorpusEntry> entries;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    bool header = false;
    for (const auto& [text, entry] : headers) {
      if (line == text) {
        entries.push_back({entry, {}, number + 1});
        header = true;
      }
    }
    if (header || line.rfind("--", 0) == 0 || entries.empty()) continue;
    if (!entries.back().text.empty()) entries.back().text += u"\r\n";
    entries.back().text += Utf8ToUtf16(line);
  }
  return entries;
}

// What the caller of each entry allows: procedures may return result
// cursors, jobs and scripts may switch databases.
TCVNParseOptions EntryOptions(TCVNTestParseEntry entry) {
  switch (entry) {
    case TCVNTestParseEntry::Procedure:
      return test::kDatabaseStatementOptions + poAllowCursorReturn;
    case TCVNTestParseEntry::Script:
    case TCVNTestParseEntry::Job:
      return test::kDatabaseStatementOptions + poAllowDatabaseUse;
    default:
      return test::kDatabaseStatementOptions;
  }
}

// The operators of every statement root and procedural statement in tree.
void CollectForms(TCVNExprToken* tree, std::set<int>& operators, std::set<int>& createKinds) {
  if (tree->TokenType() == ttQUERY) operators.insert(toSELECT);
  if (tree->TokenType() == ttDYNSTATEMENT) {
    operators.insert(tree->TokenOperator());
    if (tree->TokenOperator() == toCREATE) createKinds.insert(tree->TokenID());
  }
  ForEachToken(tree, [&](const TCVNExprToken& token) {
    if (token.TokenType() == ttCONTROL) operators.insert(token.TokenOperator());
  });
}

TEST(DialectCorpusTest, EveryFormCompiles) {
  const std::vector<TCorpusEntry> entries = ReadCorpus();
  ASSERT_GT(entries.size(), 100u);
  std::set<int> operators;
  std::set<int> createKinds;
  for (const TCorpusEntry& entry : entries) {
    SCOPED_TRACE("dialect.sql line " + std::to_string(entry.line));
    TCVNRoutineParser parser;
    TCVNSQLValidater validater;
    TCVNTestCatalogExpr expr;
    expr.SetParser(&parser);
    expr.SetValidater(&validater);
    expr.SetParseEntry(entry.entry);
    expr.SetParseOptions(EntryOptions(entry.entry));
    expr.SetExpression(entry.text);
    try {
      expr.Compile();
    } catch (const ECVNException& e) {
      ADD_FAILURE() << Utf16ToUtf8(e.ErrorMsg());
      continue;
    }
    TCVNExprToken* tree = expr.Tokens();
    ASSERT_NE(tree, nullptr);
    CollectForms(tree, operators, createKinds);
    const bool built = tree->TokenType() == ttQUERY ||
                       (tree->TokenType() == ttDYNSTATEMENT &&
                        (tree->TokenOperator() == toINSERT || tree->TokenOperator() == toUPDATE ||
                         tree->TokenOperator() == toDELETE));
    if (!built) continue;
    // Validation rewrites queries; the text builder writes what was parsed.
    TCVNExprTokenPtr parsed = test::ParseStatementTree(entry.text, EntryOptions(entry.entry));
    const std::u16string text = test::BuildText(parsed.get());
    TCVNExprTokenPtr again = test::ParseStatementTree(text);
    EXPECT_TRUE(SameTree(parsed.get(), again.get())) << Utf16ToUtf8(text);
  }
  // GRANT and REVOKE become their privilege or role forms.
  for (int op = CVN_FIRST_STATEMENT_OPERATOR; op <= CVN_LAST_STATEMENT_OPERATOR; ++op) {
    if (op != toGRANT && op != toREVOKE) {
      EXPECT_TRUE(operators.count(op)) << "statement operator " << op;
    }
  }
  // FOR has no statement of its own.
  for (int op = CVN_FIRST_CONTROL_OPERATOR; op <= CVN_LAST_CONTROL_OPERATOR; ++op) {
    if (op != toFOR) {
      EXPECT_TRUE(operators.count(op)) << "procedural operator " << op;
    }
  }
  for (int kind : {CVN_OBJECT_DATABASE, CVN_OBJECT_FUNCTION, CVN_OBJECT_INDEX, CVN_OBJECT_JOB,
                   CVN_OBJECT_STORE, CVN_OBJECT_MIGRATOR, CVN_OBJECT_PROCEDURE, CVN_OBJECT_ROLE,
                   CVN_OBJECT_TABLE, CVN_OBJECT_TEXTFILTER, CVN_OBJECT_TEXTINDEX, CVN_OBJECT_TRIGGER,
                   CVN_OBJECT_USER, CVN_OBJECT_VIEW, CVN_OBJECT_WORDGENERATOR, CVN_OBJECT_MODULE})
    EXPECT_TRUE(createKinds.count(kind)) << "CREATE kind " << kind;
}

}  // namespace
}  // namespace cvn
