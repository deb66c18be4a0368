// The evaluator against SQLite over random expressions in the part of the two
// dialects where they agree: integer addition, subtraction and multiplication
// without overflow, double arithmetic, comparisons of numbers with numbers and
// of texts without trailing blanks, AND, OR, NOT, IS NULL, CASE, COALESCE,
// SUBSTRING from 1 on, UPPER and LOWER on ASCII, LIKE on ASCII (SQLite's
// case_sensitive_like on) and ABS. Every expression is evaluated over the same
// rows on both sides; the answers must be the same (numbers within a relative
// 1e-12), or both sides must refuse.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/exec/eval/cvnevaluator.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/exec/support/support_evalexpr.h"

namespace cvn::test {
namespace {

// One expression written in both dialects.
struct TPair {
  std::string Ours;
  std::string Theirs;
};

// For fragments that both dialects spell alike, such as column names and literals.
TPair Same(const std::string& text) { return {text, text}; }
// The fixed parts go into both texts unchanged, so the two sides can differ only where an operand
// already does, which in this generator starts at SUBSTRING.
TPair Wrap(const char* before, const TPair& a, const char* middle, const TPair& b, const char* after) {
  return {before + a.Ours + middle + b.Ours + after, before + a.Theirs + middle + b.Theirs + after};
}
TPair Wrap(const char* before, const TPair& a, const char* after) {
  return {before + a.Ours + after, before + a.Theirs + after};
}

// Builds random expressions by recursion, one method per result type, so that operands fit their
// operators. Each nested call normally passes a smaller depth, and at depth 0 the value methods
// pick only among their first cases, which are leaves. Both spellings grow together in one TPair,
// so they describe the same expression.
class TExprGenerator {
 public:
  explicit TExprGenerator(uint32_t seed) : FRandom(seed) {}

  // Integers stay small: a product has only leaves as factors.
  TPair Integer(int depth) {
    // The order of the cases matters: at depth 0 or below Pick(2) can reach only cases 0 and 1, a
    // column or a literal, and that ends the recursion. A new composite case therefore belongs
    // after them.
    switch (depth <= 0 ? Pick(2) : Pick(7)) {
      case 0:
        return Same(Pick(2) == 0 ? "a" : "b");
      case 1:
        return Same(IntLiteral());
      case 2:
        return Wrap("(", Integer(depth - 1), Pick(2) == 0 ? " + " : " - ", Integer(depth - 1), ")");
      // Leaves lie within -100 to 100, so a product is at most 10000 in size. Integer(3) can add
      // four such products at most, giving 40000, far inside the 32-bit range.
      case 3:
        return Wrap("(", Integer(0), " * ", Integer(0), ")");
      case 4:
        return Wrap("ABS(", Integer(depth - 1), ")");
      case 5:
        return Wrap("COALESCE(", Integer(depth - 1), ", ", Integer(depth - 1), ")");
      default:
        return Case(depth, [this](int d) { return Integer(d); });
    }
  }

  TPair Number(int depth) {
    switch (depth <= 0 ? Pick(3) : Pick(7)) {
      case 0:
        return Same("x");
      case 1:
        return Same(FloatLiteral());
      // Puts integer operands among the doubles, so mixed arithmetic and comparisons are generated
      // too. At depth 0 this is still a leaf, because Integer(0) is one.
      case 2:
        return Integer(depth);
      case 3: {
        static const char* const ops[] = {" + ", " - ", " * "};
        return Wrap("(", Number(depth - 1), ops[Pick(3)], Number(depth - 1), ")");
      }
      case 4:
        return Wrap("ABS(", Number(depth - 1), ")");
      case 5:
        return Wrap("COALESCE(", Number(depth - 1), ", ", Number(depth - 1), ")");
      default:
        return Case(depth, [this](int d) { return Number(d); });
    }
  }

  TPair Text(int depth) {
    switch (depth <= 0 ? Pick(2) : Pick(7)) {
      case 0:
        return Same(Pick(2) == 0 ? "s" : "u");
      case 1:
        return Same(TextLiteral(false));
      case 2:
        return Wrap(Pick(2) == 0 ? "UPPER(" : "LOWER(", Text(depth - 1), ")");
      case 3: {
        // The operand is generated once and used in both spellings. Calling Text() separately for
        // each side would draw different random texts and compare unrelated expressions.
        const TPair value = Text(depth - 1);
        // Starts run from 1 to 6 and counts from 0 to 5, while literals and column texts have at
        // most 4 characters. Starts beyond the end, empty results and counts that reach past the
        // text are therefore all covered.
        const std::string start = std::to_string(1 + Pick(6));
        if (Pick(2) == 0)
          return {"SUBSTRING(" + value.Ours + " FROM " + start + ")",
                  "substr(" + value.Theirs + ", " + start + ")"};
        const std::string count = std::to_string(Pick(6));
        return {"SUBSTRING(" + value.Ours + " FROM " + start + " FOR " + count + ")",
                "substr(" + value.Theirs + ", " + start + ", " + count + ")"};
      }
      case 4:
        return Wrap("COALESCE(", Text(depth - 1), ", ", Text(depth - 1), ")");
      default:
        return Case(depth, [this](int d) { return Text(d); });
    }
  }

  TPair Condition(int depth) {
    static const char* const comparisons[] = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
    // Comparisons take operands of depth 1 even when the depth here is 0, so a condition is not a
    // plain leaf: Number(1) may choose CASE, whose Condition(0) comes back to this switch. The
    // recursion ends because CASE is only one pick in seven; giving it more weight makes the
    // expressions longer.
    switch (depth <= 0 ? Pick(3) : Pick(8)) {
      case 0:
        return Wrap("(", Number(1), comparisons[Pick(6)], Number(1), ")");
      case 1:
        return Wrap("(", Text(1), comparisons[Pick(6)], Text(1), ")");
      case 2: {
        // One pattern in three is a column, so the pattern changes from row to row and may be
        // NULL; the others are literals that can hold wildcards.
        const TPair pattern = Pick(3) == 0 ? Same(Pick(2) == 0 ? "s" : "u") : Same(TextLiteral(true));
        return Wrap("(", Text(depth > 0 ? 1 : 0), Pick(4) == 0 ? " NOT LIKE " : " LIKE ", pattern, ")");
      }
      case 3:
        return Wrap("(", Condition(depth - 1), " AND ", Condition(depth - 1), ")");
      case 4:
        return Wrap("(", Condition(depth - 1), " OR ", Condition(depth - 1), ")");
      case 5:
        return Wrap("(NOT ", Condition(depth - 1), ")");
      case 6:
        return Wrap("(", Pick(2) == 0 ? Number(depth - 1) : Text(depth - 1),
                    Pick(2) == 0 ? " IS NULL)" : " IS NOT NULL)");
      default:
        return Wrap("(", Integer(depth - 1), comparisons[Pick(6)], Integer(depth - 1), ")");
    }
  }

  TPair Any(int depth) {
    switch (Pick(4)) {
      case 0:
        return Integer(depth);
      case 1:
        return Number(depth);
      case 2:
        return Text(depth);
      default:
        return Condition(depth);
    }
  }

  // Returns 0 to count - 1, both included, so count must be at least 1. Every random choice draws
  // from the one FRandom, and an added call shifts all the choices after it.
  int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(FRandom); }

  std::string IntLiteral() {
    const int value = std::uniform_int_distribution<int>(-100, 100)(FRandom);
    // The parentheses keep the sign with its operand after an operator, as in (a - (-5)).
    return value < 0 ? "(" + std::to_string(value) + ")" : std::to_string(value);
  }
  std::string FloatLiteral() {
    // 0.1 and 123.456 have no exact binary form, so arithmetic on them brings in rounding. The
    // number in the Pick below must match the length of this list.
    static const char* const values[] = {"0.5", "2.25", "3.0", "0.1", "1E3", "123.456", "(-7.5)", "0.0"};
    return values[Pick(8)];
  }
  // ASCII text without trailing blanks; a pattern also holds wildcards.
  std::string TextLiteral(bool pattern) {
    static const char kLetters[] = "abAB";
    static const char kPattern[] = "abAB%_";
    const int length = Pick(5);
    std::string text = "'";
    // Pick(6) and Pick(4) are the lengths of the two letter sets without their closing zero
    // character, so they must change along with the sets. No set holds a quote, and the literal
    // therefore needs no escaping.
    for (int i = 0; i < length; ++i) text += pattern ? kPattern[Pick(6)] : kLetters[Pick(4)];
    return text + "'";
  }

 private:
  // The caller passes its own method as make, so every branch yields the caller's type. Condition
  // and value are drawn in separate statements because each is written into both texts.
  template <typename TMake>
  TPair Case(int depth, TMake make) {
    TPair result = Same("CASE");
    const int branches = 1 + Pick(2);
    for (int i = 0; i < branches; ++i) {
      const TPair condition = Condition(depth - 1);
      const TPair value = make(depth - 1);
      result.Ours += " WHEN " + condition.Ours + " THEN " + value.Ours;
      result.Theirs += " WHEN " + condition.Theirs + " THEN " + value.Theirs;
    }
    // Half of the CASE expressions have no ELSE and give NULL when no branch holds.
    if (Pick(2) == 0) {
      const TPair other = make(depth - 1);
      result.Ours += " ELSE " + other.Ours;
      result.Theirs += " ELSE " + other.Theirs;
    }
    result.Ours += " END";
    result.Theirs += " END";
    return result;
  }

  std::mt19937 FRandom;
};

// One row of test data, used to fill both the SQLite table and the evaluator's row; an empty
// optional stands for NULL.
struct TRowData {
  std::optional<int32_t> A, B;
  std::optional<double> X;
  std::optional<std::string> S, U;
};

// An answer of either side: NULL, a number, a text, or a refusal.
struct TAnswer {
  enum TKind { Null, Number, Text, Error } Kind = Null;
  double NumberValue = 0;
  std::string TextValue;
};

bool SameAnswer(const TAnswer& a, const TAnswer& b) {
  if (a.Kind != b.Kind) return false;
  if (a.Kind == TAnswer::Number) {
    // The scale is never below 1, so the tolerance is absolute for small numbers and relative for
    // large ones: 0 and 1e-13 count as equal, and around 1000000 a difference of 1e-6 is allowed.
    const double scale = std::max({1.0, std::fabs(a.NumberValue), std::fabs(b.NumberValue)});
    return std::fabs(a.NumberValue - b.NumberValue) <= 1e-12 * scale;
  }
  // Two NULLs or two refusals agree by their kind alone; which error was raised is not compared.
  return a.Kind != TAnswer::Text || a.TextValue == b.TextValue;
}

std::string Describe(const TAnswer& a) {
  switch (a.Kind) {
    case TAnswer::Null:
      return "NULL";
    case TAnswer::Number:
      return std::to_string(a.NumberValue);
    case TAnswer::Text:
      return "'" + a.TextValue + "'";
    default:
      return "refused";
  }
}

TAnswer OurAnswer(const TCVNValue& value) {
  TAnswer answer;
  if (value.Null()) return answer;
  switch (value.DataType()) {
    // SQLite has no boolean type and returns 1 or 0 for a condition, so TRUE and FALSE are turned
    // into those numbers before comparing.
    case CVN_TYPE_BOOLEAN:
      answer.Kind = TAnswer::Number;
      answer.NumberValue = value.AsBoolean() ? 1 : 0;
      break;
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_BIGINT:
      answer.Kind = TAnswer::Number;
      answer.NumberValue = static_cast<double>(value.AsLargeInt());
      break;
    case CVN_TYPE_FLOAT:
    case CVN_TYPE_DECIMAL:
      answer.Kind = TAnswer::Number;
      answer.NumberValue = value.AsDouble();
      break;
    default:
      answer.Kind = TAnswer::Text;
      answer.TextValue = Utf16ToUtf8(value.AsString());
      break;
  }
  return answer;
}

class TSQLiteTable {
 public:
  explicit TSQLiteTable(const std::vector<TRowData>& rows) {
    sqlite3_open(":memory:", &FDatabase);
    Exec("PRAGMA case_sensitive_like = ON");
    Exec("CREATE TABLE t (a INTEGER, b INTEGER, x REAL, s TEXT, u TEXT)");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(FDatabase, "INSERT INTO t VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
    for (const TRowData& row : rows) {
      // A statement that has been stepped must be reset before it takes new bindings. All five
      // parameters are bound again for each row, so no value carries over from the row before.
      sqlite3_reset(insert);
      row.A ? sqlite3_bind_int(insert, 1, *row.A) : sqlite3_bind_null(insert, 1);
      row.B ? sqlite3_bind_int(insert, 2, *row.B) : sqlite3_bind_null(insert, 2);
      row.X ? sqlite3_bind_double(insert, 3, *row.X) : sqlite3_bind_null(insert, 3);
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text during the call, and -1 lets
      // it find the length by the closing zero.
      row.S ? sqlite3_bind_text(insert, 4, row.S->c_str(), -1, SQLITE_TRANSIENT)
            : sqlite3_bind_null(insert, 4);
      row.U ? sqlite3_bind_text(insert, 5, row.U->c_str(), -1, SQLITE_TRANSIENT)
            : sqlite3_bind_null(insert, 5);
      sqlite3_step(insert);
    }
    sqlite3_finalize(insert);
  }
  // sqlite3_close refuses while a prepared statement is open, so each method that prepares one
  // finalizes it before it returns.
  ~TSQLiteTable() { sqlite3_close(FDatabase); }

  // The answers for every row in row order; all refusals when the text does not prepare.
  std::vector<TAnswer> Answers(const std::string& expression, size_t rowCount) {
    std::vector<TAnswer> answers(rowCount);
    sqlite3_stmt* select = nullptr;
    // Rows were inserted in vector order, so ordering by rowid makes answer i belong to rows[i].
    const std::string sql = "SELECT " + expression + " FROM t ORDER BY rowid";
    if (sqlite3_prepare_v2(FDatabase, sql.c_str(), -1, &select, nullptr) != SQLITE_OK) {
      for (TAnswer& answer : answers) answer.Kind = TAnswer::Error;
      return answers;
    }
    for (size_t i = 0; i < rowCount; ++i) {
      if (sqlite3_step(select) != SQLITE_ROW) {
        // After a failed step no further rows are read, so the failing row and all those behind it
        // count as refused.
        for (size_t j = i; j < rowCount; ++j) answers[j].Kind = TAnswer::Error;
        break;
      }
      switch (sqlite3_column_type(select, 0)) {
        case SQLITE_NULL:
          // A new TAnswer already has the kind Null.
          break;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
          answers[i].Kind = TAnswer::Number;
          answers[i].NumberValue = sqlite3_column_double(select, 0);
          break;
        default:
          answers[i].Kind = TAnswer::Text;
          // The pointer belongs to the statement and lasts only until the next step or finalize;
          // the assignment copies the text before that.
          answers[i].TextValue = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
          break;
      }
    }
    sqlite3_finalize(select);
    return answers;
  }

 private:
  void Exec(const char* sql) { sqlite3_exec(FDatabase, sql, nullptr, nullptr, nullptr); }
  sqlite3* FDatabase = nullptr;
};

// The names are those the generator writes and the SQLite table uses. The order must match the
// indexes given to row.Column() in the test below.
std::vector<TCVNEvalColumn> DifferentialColumns() {
  return {{u"a", CVN_TYPE_INTEGER},
          {u"b", CVN_TYPE_INTEGER},
          {u"x", CVN_TYPE_FLOAT},
          {u"s", CVN_TYPE_CHAR, 0, 20},
          {u"u", CVN_TYPE_CHAR, 0, 20}};
}

TEST(EvaluatorDifferential, AgreesWithSQLite) {
  // The fixed seed makes a run repeatable with the same build. The generator also draws the table
  // rows, so a change to the rows changes the expressions that follow.
  TExprGenerator generator(20261213);
  std::vector<TRowData> rows;
  for (int i = 0; i < 24; ++i) {
    TRowData row;
    if (generator.Pick(6) != 0) row.A = generator.Pick(201) - 100;
    if (generator.Pick(6) != 0) row.B = generator.Pick(201) - 100;
    // Gives -125 to 125 in steps of one eighth, which a double holds exactly, so column values
    // start out without rounding. As with the other columns, about one value in six stays NULL.
    if (generator.Pick(6) != 0) row.X = (generator.Pick(2001) - 1000) / 8.0;
    if (generator.Pick(6) != 0) {
      const std::string literal = generator.TextLiteral(false);
      // Takes the quotes off the literal: 'ab' has size 4, and substr(1, 2) leaves ab.
      row.S = literal.substr(1, literal.size() - 2);
    }
    if (generator.Pick(6) != 0) {
      const std::string literal = generator.TextLiteral(false);
      row.U = literal.substr(1, literal.size() - 2);
    }
    rows.push_back(row);
  }
  TSQLiteTable peer(rows);
  TCVNEvalTestRow row(DifferentialColumns());
  // The evaluator's row is reused for all data rows, so a missing value has to be set to NULL
  // explicitly; otherwise the value of the previous row would stay.
  const auto set = [](TCVNContainedValue& value, auto&& optional, auto&& store) {
    if (optional)
      store(value, *optional);
    else
      value.SetNull(true);
  };

  int compiled = 0;
  int compared = 0;
  int mismatches = 0;
  for (int i = 0; i < 3000 && mismatches < 10; ++i) {
    const TPair pair = generator.Any(3);
    TCVNEvalTestExpr expr(DifferentialColumns());
    expr.SetExpression(Utf8ToUtf16(pair.Ours));
    try {
      expr.Compile();
    } catch (const ECVNException&) {
      continue;  // outside what our compiler types (not an evaluator question)
    }
    ++compiled;
    const std::vector<TAnswer> theirs = peer.Answers(pair.Theirs, rows.size());
    // One evaluator and one tree serve all 24 rows, so anything kept wrongly from an earlier row
    // shows up as a mismatch as well.
    TCVNExprEvaluator evaluator(csUnicode, &row);
    evaluator.Initialize(expr.Tokens());
    for (size_t r = 0; r < rows.size(); ++r) {
      const TRowData& data = rows[r];
      set(row.Column(0), data.A, [](TCVNValue& v, int32_t a) { v.SetAsInteger(a); });
      set(row.Column(1), data.B, [](TCVNValue& v, int32_t b) { v.SetAsInteger(b); });
      set(row.Column(2), data.X, [](TCVNValue& v, double x) { v.SetAsDouble(x); });
      set(row.Column(3), data.S, [](TCVNValue& v, const std::string& s) { v.SetAsString(Utf8ToUtf16(s)); });
      set(row.Column(4), data.U, [](TCVNValue& v, const std::string& u) { v.SetAsString(Utf8ToUtf16(u)); });
      TAnswer ours;
      try {
        evaluator.Evaluate(expr.Tokens());
        ours = OurAnswer(*expr.Tokens()->Value());
      } catch (const ECVNException&) {
        ours.Kind = TAnswer::Error;
      }
      ++compared;
      if (!SameAnswer(ours, theirs[r])) {
        ++mismatches;
        ADD_FAILURE() << "row " << r << ": " << pair.Ours << "\n  ours " << Describe(ours) << ", SQLite "
                      << Describe(theirs[r]) << " (" << pair.Theirs << ")";
        // Only the first differing row of an expression is reported, and the limit of 10
        // mismatches therefore counts expressions, not rows.
        break;
      }
    }
  }
  // Most generated expressions are in the typed subset.
  EXPECT_GT(compiled, 2000);
  // These minimums keep the test from passing with little compared: 2000 compiled expressions over
  // 24 rows would make 48000 comparisons. Stopping early after 10 mismatches can miss them too.
  EXPECT_GT(compared, 40000);
}

}  // namespace
}  // namespace cvn::test
