/*
 * Runs one fuzz input through compilation and evaluation and aborts the process on any outcome
 * that is neither a value nor an accepted engine error. The expression is compiled once and its
 * tree is shared by both passes, while each pass gets its own row and evaluator. Rows are filled
 * through StoreOrNull, so a sample that does not fit its type ends as NULL instead of stopping the
 * run.
 */
#include "tests/engine/exec/support/support_fuzzeval.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/exec/support/support_evalexpr.h"

namespace cvn::test {

namespace {

// Aborts instead of throwing, so that the catch blocks around the callers cannot swallow a
// failure.
[[noreturn]] void Fail(const char* what, const std::u16string& text) {
  std::fprintf(stderr, "evaluator fuzz failure: %s\ninput: %s\n", what, Utf16ToUtf8(text).c_str());
  std::abort();
}

// Stores text into value, or NULL when the value's type does not take it.
void StoreOrNull(TCVNValue& value, std::u16string_view text) {
  try {
    value.SetAsString(text);
  } catch (const ECVNException&) {
    value.SetNull(true);
  }
}

void FillSampleRow(TCVNEvalTestRow& row) {
  static const std::pair<const char16_t*, const char16_t*> samples[] = {
      {u"c_varchar", u"abc%_x"},
      {u"c_char", u"ab"},
      {u"c_clob", u"clob text"},
      {u"c_varbyte", u"0A0B"},
      {u"c_bool", u"TRUE"},
      {u"c_small", u"-32768"},
      {u"c_int", u"2147483647"},
      {u"c_big", u"-9223372036854775808"},
      {u"c_float", u"1E308"},
      {u"c_dec", u"-922337203685477.58"},
      {u"c_date", u"2020-02-29"},
      {u"c_time", u"23:59:59.999"},
      {u"c_ts", u"0001-01-01 00:00"},
      {u"c_month", u"2147483647"},
      {u"c_ym", u"-1-02"},
      {u"c_day", u"-3"},
      {u"c_ds", u"1 2:03:04"},
      {u"c_ms", u"9223372036854775807"},
  };
  for (const auto& [name, text] : samples) StoreOrNull(row.Column(name), text);
}

}  // namespace

void EvalFuzzInput(const uint8_t* data, size_t size) {
  if (size == 0) return;
  // This byte is not part of the expression, so an input of one byte compiles an empty text.
  const uint8_t choices = data[0];
  const std::u16string text =
      Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  TCVNEvalTestExpr expr;
  try {
    expr.SetExpression(text);
    expr.Compile();
  } catch (const ECVNException& e) {
    // Error 700 is the one compile error accepted as an answer; an engine error with another code
    // counts as a failure.
    if (e.ErrorCode() != 700) Fail("compile error other than 700", text);
    return;
  } catch (...) {
    Fail("foreign exception while compiling", text);
  }
  if (expr.Tokens() == nullptr) Fail("compiled without a tree", text);

  static const char16_t* const parameterTexts[] = {u"0", u"-1", u"abc"};
  for (int pass = 0; pass < 2; ++pass) {
    TCVNEvalTestRow row(DefaultEvalColumns());
    if (pass == 1) FillSampleRow(row);
    row.BindParameters(expr);
    const int32_t parameters = static_cast<int32_t>(expr.Parameters().size());
    for (int32_t i = 0; i < parameters; ++i) {
      // With choices 0x1B the first four parameters get "abc", "-1", "0" and NULL. From the fifth
      // on it is NULL, as the byte has no bits left.
      const int choice = i < 4 ? (choices >> (2 * i)) & 3 : 0;
      if (choice == 0)
        row.Parameter(i).SetNull(true);
      else
        StoreOrNull(row.Parameter(i), parameterTexts[choice - 1]);
    }
    TCVNExprEvaluator evaluator(csUnicode, &row);
    // Step 1 evaluates again on the state step 0 left, and step 2 does so after a reset. An engine
    // error in one step does not skip the next.
    for (int step = 0; step < 3; ++step) {
      try {
        if (step == 0) evaluator.Initialize(expr.Tokens());
        if (step == 2) evaluator.Reset(expr.Tokens());
        evaluator.Evaluate(expr.Tokens());
        if (expr.Tokens()->Value() == nullptr) Fail("no value after the evaluation", text);
        (void)expr.Tokens()->Value()->AsString();
      } catch (const ECVNException&) {
        // An engine error is an answer.
      } catch (const std::exception& e) {
        Fail(e.what(), text);
      } catch (...) {
        Fail("foreign exception while evaluating", text);
      }
    }
    evaluator.Reset(expr.Tokens());
  }
}

}  // namespace cvn::test
