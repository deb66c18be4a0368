// Per-row expression evaluation side by side with SQLite: the same condition
// over the same 10,000 rows, ours compiled once and evaluated row by row over
// the row's column values, SQLite's as SELECT count(*) FROM t WHERE ... over
// an in-memory table (case_sensitive_like on, as our binary collation
// compares case). Each iteration counts the rows for which the condition
// holds.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/support/cvnbenchpair.h"
#include "engine/exec/eval/cvnevalmath.h"
#include "engine/exec/eval/cvnevaluator.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/exec/support/support_evalexpr.h"

namespace {

using cvn::test::TCVNEvalColumn;

constexpr int kRows = 10000;

struct TBenchRow {
  int32_t A, B, C;
  std::u16string S;
};

// Made once, on the first call, from a fixed seed, so both sides work on the same rows.
const std::vector<TBenchRow>& Rows() {
  static const std::vector<TBenchRow> rows = [] {
    std::mt19937 random(4242);
    std::uniform_int_distribution<int32_t> number(0, 99);
    std::uniform_int_distribution<int> letter(0, 3), length(5, 15);
    std::vector<TBenchRow> made;
    for (int i = 0; i < kRows; ++i) {
      TBenchRow row{number(random), number(random), number(random), {}};
      const int count = length(random);
      for (int j = 0; j < count; ++j) row.S += static_cast<char16_t>(u"abcA"[letter(random)]);
      made.push_back(std::move(row));
    }
    return made;
  }();
  return rows;
}

// TOurs::Count takes the columns by position, so this order must stay a, b, c, s.
std::vector<TCVNEvalColumn> Columns() {
  return {{u"a", cvn::CVN_TYPE_INTEGER},
          {u"b", cvn::CVN_TYPE_INTEGER},
          {u"c", cvn::CVN_TYPE_INTEGER},
          {u"s", cvn::CVN_TYPE_CHAR, 0, 20}};
}

// Our side: the compiled condition, its evaluator and the row it reads.
class TOurs {
 public:
  TOurs(const std::string& condition, bool readsNumbers, bool readsText)
      : FExpr(Columns()),
        FRow(Columns()),
        FEvaluator(cvn::csUnicode, &FRow),
        FReadsNumbers(readsNumbers),
        FReadsText(readsText) {
    FExpr.SetExpression(cvn::Utf8ToUtf16(condition));
    FExpr.Compile();
    FEvaluator.Initialize(FExpr.Tokens());
  }
  int Count() {
    int count = 0;
    cvn::TCVNExprToken* root = FExpr.Tokens();
    cvn::TCVNValue& a = FRow.Column(0);
    cvn::TCVNValue& b = FRow.Column(1);
    cvn::TCVNValue& c = FRow.Column(2);
    cvn::TCVNValue& s = FRow.Column(3);
    // The columns the condition reads are loaded as a row buffer would give them.
    for (const TBenchRow& row : Rows()) {
      // Columns left out keep whatever value they had, so the flags must cover every column the
      // condition names.
      if (FReadsNumbers) {
        cvn::StoreInteger(a, row.A);
        cvn::StoreInteger(b, row.B);
        cvn::StoreInteger(c, row.C);
      }
      if (FReadsText) s.SetAsString(row.S);
      FEvaluator.Evaluate(root);
      const cvn::TCVNValue& result = *root->Value();
      // A null result counts as not holding, as in a WHERE clause; the null test comes first, so
      // AsBoolean is not asked of a null.
      count += !result.Null() && result.AsBoolean();
    }
    return count;
  }

 private:
  cvn::test::TCVNEvalTestExpr FExpr;
  // FEvaluator is constructed with the address of FRow, so FRow is declared before it and a TOurs
  // must stay where it was made.
  cvn::test::TCVNEvalTestRow FRow;
  cvn::TCVNExprEvaluator FEvaluator;
  bool FReadsNumbers;
  bool FReadsText;
};

// SQLite's side: the rows in an in-memory table and the prepared count.
class TPeer {
 public:
  explicit TPeer(const std::string& condition) {
    sqlite3_open(":memory:", &FDatabase);
    sqlite3_exec(FDatabase, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
    sqlite3_exec(FDatabase, "CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER, s TEXT)", nullptr, nullptr,
                 nullptr);
    // One transaction around all the inserts spares a commit for each row.
    sqlite3_exec(FDatabase, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(FDatabase, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    for (const TBenchRow& row : Rows()) {
      // A stepped statement must be reset before new values can be bound; on the first pass this
      // changes nothing.
      sqlite3_reset(insert);
      sqlite3_bind_int(insert, 1, row.A);
      sqlite3_bind_int(insert, 2, row.B);
      sqlite3_bind_int(insert, 3, row.C);
      const std::string text = cvn::Utf16ToUtf8(row.S);
      // SQLITE_TRANSIENT makes SQLite copy the bytes, as text is destroyed at the end of each
      // pass.
      sqlite3_bind_text(insert, 4, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(FDatabase, "COMMIT", nullptr, nullptr, nullptr);
    const std::string sql = "SELECT count(*) FROM t WHERE " + condition;
    sqlite3_prepare_v2(FDatabase, sql.c_str(), -1, &FSelect, nullptr);
  }
  ~TPeer() {
    // The statement goes first: sqlite3_close refuses a connection that still has an unfinalized
    // statement.
    sqlite3_finalize(FSelect);
    sqlite3_close(FDatabase);
  }
  int Count() {
    sqlite3_reset(FSelect);
    // Our count is never below zero, so the -1 of a failed step shows up in the pair's check as a
    // difference.
    if (sqlite3_step(FSelect) != SQLITE_ROW) return -1;
    return sqlite3_column_int(FSelect, 0);
  }

 private:
  sqlite3* FDatabase = nullptr;
  sqlite3_stmt* FSelect = nullptr;
};

void AddEvalPair(std::string path, const std::string& ours, const std::string& peer, bool readsText) {
  using namespace cvn::bench;
  // Each condition reads either the numbers or the text, so one flag sets both. The lambdas below
  // copy the shared pointers and so keep both sides alive.
  const auto oursSide = std::make_shared<TOurs>(ours, !readsText, readsText);
  const auto peerSide = std::make_shared<TPeer>(peer);
  AddPair({std::move(path), "SQLite count(*) WHERE", 1.0,
           [=] {
             const int a = oursSide->Count(), b = peerSide->Count();
             // A count of 0 or 10,000 is turned down before the comparison, as a result stuck at
             // false or true could match it too.
             if (a <= 0 || a >= kRows) return std::string("the condition must hold for some rows, not all");
             return a == b ? std::string()
                           : "counts differ: " + std::to_string(a) + " / " + std::to_string(b);
           },
           [=](benchmark::State& state) {
             for (auto _ : state) benchmark::DoNotOptimize(oursSide->Count());
           },
           [=](benchmark::State& state) {
             for (auto _ : state) benchmark::DoNotOptimize(peerSide->Count());
           }});
}

std::string HundredConstants() {
  std::string list;
  for (int i = 0; i < 100; ++i) {
    if (i > 0) list += ", ";
    // 7 and 200 share no factor, so the 100 constants all differ: i = 28 gives 196, i = 29 gives
    // 203 % 200 = 3. Those above 99 match no row.
    list += std::to_string(i * 7 % 200);
  }
  return list;
}

// Both sides are built and filled while the pairs are added, so loading stays outside the timed
// loops.
[[maybe_unused]] const bool kPairs = [] {
  AddEvalPair("Eval 10k rows: a + b * c > 2500", "a + b * c > 2500", "a + b * c > 2500", false);
  AddEvalPair("Eval 10k rows: s LIKE '%abA%'", "s LIKE '%abA%'", "s LIKE '%abA%'", true);
  const std::string in = "a IN (" + HundredConstants() + ")";
  AddEvalPair("Eval 10k rows: a IN (100 constants)", in, in, false);
  // Only the third branch gives 3, so the condition holds for a from 25 to 49: a = 30 fails the
  // first two tests and passes a < 50.
  const std::string caseText =
      "CASE WHEN a < 10 THEN 1 WHEN a < 25 THEN 2 WHEN a < 50 THEN 3 WHEN a < 70 THEN 4 WHEN b < 50 THEN 5 "
      "ELSE 0 END = 3";
  AddEvalPair("Eval 10k rows: CASE with five branches", caseText, caseText, false);
  return true;
}();

}  // namespace
