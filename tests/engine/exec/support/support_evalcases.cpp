/*
 * Runs each case on its own new row, so values set for one case cannot reach the next, and
 * compares the answers as text.
 */
#include "tests/engine/exec/support/support_evalcases.h"

#include <gtest/gtest.h>

#include "engine/foundation/text/cvnstring.h"

namespace cvn::test {

void CheckEvalCases(std::initializer_list<TCVNEvalCase> cases) {
  for (const TCVNEvalCase& c : cases) {
    TCVNEvalTestRow row(DefaultEvalColumns());
    for (const auto& [name, text] : c.Row) {
      if (text != nullptr)
        row.Set(name, std::u16string_view(text));
      else
        row.Set(name, std::nullopt);
    }
    EXPECT_EQ(EvalText(c.Text, row), c.Expected) << Utf16ToUtf8(c.Text);
  }
}

}  // namespace cvn::test
