#include <gtest/gtest.h>

#include "tests/engine/exec/support/support_evalcases.h"

namespace cvn::test {
namespace {

TEST(EvaluatorCast, WithoutFormat) {
  CheckEvalCases({
      {u"CAST('12' AS INTEGER)", "12"},
      {u"CAST('x' AS INTEGER)", "ERROR 1011"},
      {u"CAST('99999' AS SMALLINT)", "ERROR 1011"},
      {u"CAST(c_int AS VARCHAR(5))", "NULL"},
      {u"CAST('abcdef' AS VARCHAR(3))", "abc"},
      {u"CAST('ab' AS CHAR(4)) + '|'", "ab  |"},
      {u"CAST(1.5 AS DECIMAL(10,2))", "1.50"},
      {u"CAST(2.5 AS INTEGER)", "2"},
      {u"CAST('2020-02-30' AS DATE)", "ERROR 1011"},
      {u"CAST('2020-02-29' AS DATE) + INTERVAL '1' YEAR", "2021-02-28"},
      {u"CAST(TRUE AS VARCHAR(5))", "TRUE"},
      {u"CAST('false' AS BOOLEAN)", "FALSE"},
  });
}

TEST(EvaluatorCast, WithFormats) {
  CheckEvalCases({
      {u"CAST('31.12.2020' AS DATE DATE FORMAT 'dd.mm.yyyy')", "2020-12-31"},
      {u"CAST(DATE '2020-12-31' AS VARCHAR(12) DATE FORMAT 'dd.mm.yyyy')", "31.12.2020"},
      {u"CAST(TRUE AS VARCHAR(10) BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')", "Y"},
      {u"CAST(1 = 2 AS VARCHAR(10) BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')", "N"},
      {u"CAST('y' AS BOOLEAN BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')", "TRUE"},
      {u"CAST(1.5 AS VARCHAR(10) DECIMAL CHAR ',')", "1,5"},
      {u"CAST(c_dec AS VARCHAR(10) DECIMAL CHAR ',')", "1,25", {{u"c_dec", u"1.25"}}},
      {u"CAST('1,5' AS FLOAT DECIMAL CHAR ',')", "1.5"},
      {u"CAST('1,25' AS DECIMAL(10,2) DECIMAL CHAR ',')", "1.25"},
      {u"CAST(TIME '13:05' AS VARCHAR(12) TIME FORMAT 'hh:mm n' AM LITERAL 'a' PM LITERAL 'p')", "01:05 p"},
      {u"CAST('01:05 p' AS TIME TIME FORMAT 'hh:mm n' AM LITERAL 'a' PM LITERAL 'p')", "13:05"},
      {u"CAST(TIMESTAMP '2020-12-31 13:05' AS VARCHAR(30) DATE FORMAT 'dd.mm.yyyy' TIME FORMAT 'hh:mm')",
       "31.12.2020 13:05"},
      {u"CAST('31.12.2020 13:05' AS TIMESTAMP DATE FORMAT 'dd.mm.yyyy' TIME FORMAT 'hh:mm')",
       "2020-12-31 13:05"},
      // A formatted text that does not parse is an error, as without a format.
      {u"CAST('31-12-2020' AS DATE DATE FORMAT 'dd.mm.yyyy')", "ERROR 1011"},
      {u"CAST('maybe' AS BOOLEAN BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')", "ERROR 1011"},
      {u"CAST('1.5' AS FLOAT DECIMAL CHAR ',')", "ERROR 1011"},
      {u"CAST('2020-01-01' AS DATE DATE FORMAT 'yyyy-yyyy-yyyy-mm')", "ERROR 1400"},
      {u"CAST(c_varchar AS DATE DATE FORMAT 'dd.mm.yyyy')", "NULL"},
  });
}

}  // namespace
}  // namespace cvn::test
