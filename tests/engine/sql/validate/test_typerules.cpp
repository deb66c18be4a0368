// The operator type rules, row by row: the operand sets and result types of
// every unary and binary operator (through whole queries over a table with a
// column of every type), the rule that decides whether a value fits a typed
// target, CAST, the alternatives of CASE-like functions and declared types.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <vector>

#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvntreewalk.h"
#include "engine/sql/validate/cvntyperules.h"
#include "tests/engine/sql/support/support_validate.h"

namespace cvn {
namespace {

using test::TCVNValidateHarness;

// Type-name lists as the errors spell them, to be combined with Wanted.
const std::string kNumbers = "SmallInt, Integer, BigInt, Float, Decimal";
// The whole-number types, which appear in messages where Float and Decimal are not admitted, such
// as for the right side of MOD.
const std::string kExact = "SmallInt, Integer, BigInt";
// Intervals of one field. These mix with whole numbers, as in c_int + c_d, while an interval over
// several fields does not.
const std::string kSingleFields =
    "Interval Year, Interval Month, Interval Day, Interval Hour, Interval Minute, Interval Second, Interval "
    "MSecond";
// Order matters in this list and the ones below: the error texts are compared character by
// character, so the names must stand in the order the rules print them.
const std::string kYearMonth = "Interval Year, Interval Year To Month, Interval Month";
// Kept apart from the intervals without a day, because TIME takes just the latter: c_time + c_h_mi
// gives TIME and c_time + c_d is refused.
const std::string kDayTimeWithDay =
    "Interval Day, Interval Day To Hour, Interval Day To Minute, Interval Day To Second, Interval Day To "
    "MSecond";
const std::string kDayTimeWithoutDay =
    "Interval Hour, Interval Hour To Minute, Interval Hour To Second, Interval Hour To MSecond, Interval "
    "Minute, "
    "Interval Minute To Second, Interval Minute To MSecond, Interval Second, Interval Second To MSecond, "
    "Interval MSecond";
const std::string kDayTime = kDayTimeWithDay + ", " + kDayTimeWithoutDay;
// GUID stands here twice on purpose, once among the character types and once among the binary
// ones. Wanted does not remove repeated names, so the expected text shows both.
const std::string kTexts = "Char, GUID, VarChar, Byte, GUID, VarByte, CLOB, BLOB";
// The left operands that ADD and the ordering comparisons admit, as the rows with c_bool on the
// left of + and > show.
const std::string kAllButNullAndBoolean =
    kTexts + ", " + kNumbers + ", Date, Time, Timestamp, " + kYearMonth + ", " + kDayTime;

// The wanted text of an error: the names of the parts, joined as alternatives.
std::string Wanted(std::initializer_list<std::string> parts) {
  // Takes the parts apart into single names first, because one part may hold a whole list and the
  // separators depend on the total count.
  std::vector<std::string> names;
  for (const std::string& part : parts) {
    std::stringstream in(part);
    std::string name;
    while (std::getline(in, name, ',')) names.push_back(name.substr(name.front() == ' ' ? 1 : 0));
  }
  std::string text;
  // Two names are joined by " or ", three or more by commas with ", or " before the last. So
  // {"Date, Timestamp"} gives "Date or Timestamp expression", and {"Char, GUID, VarChar"} gives
  // "Char, GUID, or VarChar expression".
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += names.size() == 2 ? " or " : (i + 1 == names.size() ? ", or " : ", ");
    text += names[i];
  }
  return text + " expression";
}

// found must be spelled as the message prints it: a column in double quotes, a literal as in the
// SQL text.
std::string Refused(std::initializer_list<std::string> parts, const std::string& found) {
  return "Expected " + Wanted(parts) + " but instead found " + found;
}

// The reason of a compile error without its position, or the type of the
// first select column.
std::string Outcome(const std::u16string& expression) {
  // The harness owns the tree that is read at the end, so it has to live until the type text has
  // been made.
  TCVNValidateHarness h;
  const std::string result = h.Compile(u"SELECT " + expression + u" AS r FROM typed");
  // Cuts off "ERROR ", which is 6 characters, and the position. For "ERROR bad @1:8" the last " @"
  // is at index 9, so 9 - 6 = 3 characters remain: "bad". Searching from the end keeps a reason
  // intact that contains " @" itself.
  if (result != "OK") return result.substr(6, result.rfind(" @") - 6);
  return test::TypeText(*h.Tree()->Argument(CVN_QUERY_SELECT)->Argument(0));
}

// Expected holds either a type text or an error reason. Outcome returns both as a plain string, so
// one comparison serves the two kinds of row.
struct Row {
  const char16_t* Expression;
  std::string Expected;
};

// gtest finds this function by the type of its argument and uses it to describe a failing row by
// its SQL expression. Without it the row would be printed as raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << Utf16ToUtf8(row.Expression); }

class OperatorRules : public ::testing::TestWithParam<Row> {};

// Each row is compiled in a query of its own, so the operand types come from the columns of the
// table typed. The refused rows also show which operand is blamed: c_bool + c_int names c_bool
// because the left side is not admitted at all, while c_date + c_int names c_int because the left
// type decides what may follow.
TEST_P(OperatorRules, OperandsAndResult) { EXPECT_EQ(Outcome(GetParam().Expression), GetParam().Expected); }

// One or more rows per line of the operand table: the left operand's type,
// an admitted right operand with the result, a refused one with the text.
INSTANTIATE_TEST_SUITE_P(
    Binary, OperatorRules,
    ::testing::Values(
        // AND, OR
        Row{u"c_bool AND c_bool", "BOOLEAN"}, Row{u"c_bool OR c_int", Refused({"Boolean"}, "\"c_int\"")},
        Row{u"c_int AND c_bool", Refused({"Boolean"}, "\"c_int\"")},
        // EQ, NE: any type but NULL on the left; the right by the left's type
        Row{u"NULL = c_int",
            Refused({kTexts, "Boolean", kNumbers, "Date, Time, Timestamp", kYearMonth, kDayTime}, "NULL")},
        Row{u"c_char = c_clob", "BOOLEAN"},
        Row{u"c_varchar <> c_int", Refused({"Char, GUID, VarChar"}, "\"c_int\"")},
        Row{u"c_char = c_blob", Refused({"CLOB"}, "\"c_blob\"")}, Row{u"c_byte = c_bguid", "BOOLEAN"},
        Row{u"c_byte = c_varchar", Refused({"Byte, GUID, VarByte"}, "\"c_varchar\"")},
        Row{u"c_varbyte = c_clob", Refused({"BLOB"}, "\"c_clob\"")}, Row{u"c_blob = c_varbyte", "BOOLEAN"},
        Row{u"c_blob = c_clob", Refused({"BLOB"}, "\"c_clob\"")},
        Row{u"c_blob = c_char", Refused({"Byte, GUID, VarByte"}, "\"c_char\"")},
        Row{u"c_clob = c_varchar", "BOOLEAN"},
        Row{u"c_clob = c_int", Refused({"Char, GUID, VarChar"}, "\"c_int\"")},
        Row{u"c_bool = c_int", "BOOLEAN"},
        Row{u"c_bool = c_float", Refused({"Boolean", kExact}, "\"c_float\"")},
        Row{u"c_int = c_month", "BOOLEAN"}, Row{u"c_int = c_bool", "BOOLEAN"},
        Row{u"c_int = c_date", Refused({"Boolean", kNumbers, kSingleFields}, "\"c_date\"")},
        Row{u"c_float = c_dec", "BOOLEAN"}, Row{u"c_dec = c_bool", Refused({kNumbers}, "\"c_bool\"")},
        Row{u"c_date = c_ts", "BOOLEAN"}, Row{u"c_ts = c_time", Refused({"Date, Timestamp"}, "\"c_time\"")},
        Row{u"c_time = c_ts", Refused({"Time"}, "\"c_ts\"")}, Row{u"c_month = c_int", "BOOLEAN"},
        Row{u"c_month = c_year", Refused({kExact, "Interval Month"}, "\"c_year\"")},
        Row{u"c_year = c_ym", Refused({kExact, "Interval Year"}, "\"c_ym\"")},
        Row{u"c_ym = c_month", Refused({"Interval Year To Month"}, "\"c_month\"")},
        Row{u"c_h = c_int", "BOOLEAN"},
        Row{u"c_h = c_h_mi", Refused({kExact, "Interval Hour"}, "\"c_h_mi\"")},
        Row{u"c_h_mi = c_h_mi", "BOOLEAN"},
        Row{u"c_h_mi = c_h", Refused({"Interval Hour To Minute"}, "\"c_h\"")},
        // GE, GT, LE, LT: no Boolean on the left; a plain BLOB compares with binary data
        Row{u"c_bool > c_bool", Refused({kAllButNullAndBoolean}, "\"c_bool\"")},
        Row{u"c_int >= c_bool", "BOOLEAN"}, Row{u"c_blob < c_clob", Refused({"BLOB"}, "\"c_clob\"")},
        Row{u"c_blob <= c_varchar", Refused({"Byte, GUID, VarByte"}, "\"c_varchar\"")},
        // ADD
        Row{u"c_bool + c_int", Refused({kAllButNullAndBoolean}, "\"c_bool\"")},
        Row{u"1 + 'abc'", Refused({kNumbers, kSingleFields}, "'abc'")},
        Row{u"'abc' + 1", "Expected Char, GUID, or VarChar expression but instead found 1"},
        Row{u"'abc' + c_blob", Refused({"CLOB"}, "\"c_blob\"")}, Row{u"c_varchar + c_clob", "CLOB"},
        Row{u"c_varbyte + c_clob", Refused({"BLOB"}, "\"c_clob\"")}, Row{u"c_byte + c_byte", "BYTE(8)"},
        Row{u"c_blob + c_varbyte", "BLOB"}, Row{u"c_clob + c_char", "CLOB"}, Row{u"c_int + c_float", "FLOAT"},
        Row{u"c_small + c_int", "INTEGER"}, Row{u"c_int + c_big", "BIGINT"},
        Row{u"c_dec + c_int", "DECIMAL(19,2)"}, Row{u"c_dec + c_float", "FLOAT"},
        Row{u"c_int + c_d", "INTERVAL DAY"}, Row{u"c_month + c_int", "INTERVAL MONTH"},
        Row{u"c_int + c_ym", Refused({kNumbers, kSingleFields}, "\"c_ym\"")},
        Row{u"c_float + c_month", Refused({kNumbers}, "\"c_month\"")}, Row{u"c_date + c_ym", "DATE"},
        Row{u"c_date + c_d", "DATE"}, Row{u"c_date + c_h", "TIMESTAMP"}, Row{u"c_ts + c_month", "TIMESTAMP"},
        Row{u"c_date + c_int", Refused({kYearMonth, kDayTime}, "\"c_int\"")}, Row{u"c_time + c_h_mi", "TIME"},
        Row{u"c_time + c_d", Refused({kDayTimeWithoutDay}, "\"c_d\"")}, Row{u"c_year + c_date", "DATE"},
        Row{u"c_month + c_time", "TIMESTAMP"}, Row{u"c_month + c_year", "INTERVAL YEAR TO MONTH"},
        Row{u"c_month + c_float", Refused({kExact, "Date, Time, Timestamp", kYearMonth}, "\"c_float\"")},
        Row{u"c_ym + c_int", Refused({"Date, Time, Timestamp", kYearMonth}, "\"c_int\"")},
        Row{u"c_h + c_date", "TIMESTAMP"}, Row{u"c_d + c_date", "DATE"}, Row{u"c_h + c_time", "TIME"},
        Row{u"c_h + c_mi", "INTERVAL HOUR TO MINUTE"},
        Row{u"c_d + c_time", Refused({kExact, "Date, Timestamp", kDayTime}, "\"c_time\"")},
        Row{u"c_h_mi + c_int", Refused({"Date, Time, Timestamp", kDayTime}, "\"c_int\"")},
        Row{u"c_h_mi + c_ts", "TIMESTAMP"},
        // SUB
        Row{u"c_bool - c_int",
            Refused({kNumbers, "Date, Time, Timestamp", kYearMonth, kDayTime}, "\"c_bool\"")},
        Row{u"c_int - c_d", Refused({kNumbers}, "\"c_d\"")}, Row{u"c_small - c_dec", "DECIMAL(19,2)"},
        Row{u"c_date - c_date", "INTERVAL DAY"}, Row{u"c_date - c_month", "DATE"},
        Row{u"c_date - c_d", "DATE"}, Row{u"c_date - c_h", "TIMESTAMP"},
        Row{u"c_date - c_ts", Refused({"Date", kYearMonth, kDayTime}, "\"c_ts\"")},
        Row{u"c_time - c_time", "INTERVAL HOUR TO MSECOND"}, Row{u"c_time - c_h", "TIME"},
        Row{u"c_time - c_d", Refused({"Time", kDayTimeWithoutDay}, "\"c_d\"")},
        Row{u"c_ts - c_date", "INTERVAL DAY TO MSECOND"}, Row{u"c_ts - c_ts", "INTERVAL DAY TO MSECOND"},
        Row{u"c_ts - c_h", "TIMESTAMP"}, Row{u"c_month - c_int", "INTERVAL MONTH"},
        Row{u"c_year - c_float", Refused({kExact, kYearMonth}, "\"c_float\"")},
        Row{u"c_ym - c_int", Refused({kYearMonth}, "\"c_int\"")}, Row{u"c_h - c_int", "INTERVAL HOUR"},
        Row{u"c_h_mi - c_int", Refused({kDayTime}, "\"c_int\"")},
        // MUL
        Row{u"c_small * c_small", "INTEGER"}, Row{u"c_int * c_h", "INTERVAL HOUR"},
        Row{u"c_h * c_int", "INTERVAL HOUR"},
        Row{u"c_ym * c_int", Refused({kNumbers, kSingleFields}, "\"c_ym\"")},
        Row{u"c_float * c_h", Refused({kNumbers}, "\"c_h\"")},
        Row{u"c_month * c_d", Refused({kExact, "Interval Year, Interval Month"}, "\"c_d\"")},
        Row{u"c_month * c_year", "INTERVAL YEAR TO MONTH"},
        Row{u"c_h * c_h_mi",
            Refused({kExact,
                     "Interval Day, Interval Hour, Interval Minute, Interval Second, Interval MSecond"},
                    "\"c_h_mi\"")},
        // DIV
        Row{u"c_small / c_small", "FLOAT"}, Row{u"c_dec / c_int", "DECIMAL(19,2)"},
        Row{u"c_int / c_dec", "DECIMAL(19,2)"}, Row{u"c_float / 'abc'", Refused({kNumbers}, "'abc'")},
        Row{u"c_h / c_int", "INTERVAL HOUR"}, Row{u"c_int / c_h", Refused({kNumbers}, "\"c_h\"")},
        Row{u"c_year / c_month", "INTERVAL YEAR TO MONTH"},
        // MOD
        Row{u"c_int MOD c_big", "BIGINT"}, Row{u"c_small MOD c_int", "INTEGER"},
        Row{u"c_int MOD c_float", Refused({kExact}, "\"c_float\"")},
        Row{u"c_float MOD c_int", Refused({kExact, kSingleFields}, "\"c_float\"")},
        Row{u"c_month MOD c_int", "INTERVAL MONTH"},
        // The interval subtraction: the qualifier decides what may be subtracted
        Row{u"(c_ts - c_date) DAY", "INTERVAL DAY"},
        Row{u"(c_ts - c_ts) YEAR TO MONTH", "INTERVAL YEAR TO MONTH"},
        Row{u"(c_date - c_ts) YEAR", Refused({"Date"}, "\"c_ts\"")},
        Row{u"(c_time - c_time) HOUR", "INTERVAL HOUR"},
        Row{u"(c_time - c_date) HOUR", Refused({"Time"}, "\"c_date\"")},
        Row{u"(c_time - c_time) DAY", Refused({"Date, Timestamp"}, "\"c_time\"")},
        Row{u"(c_ts - c_time) MINUTE", "INTERVAL MINUTE"},
        // Unary operators
        Row{u"-c_h", "INTERVAL HOUR"}, Row{u"-c_dec", "DECIMAL(19,2)"},
        Row{u"-c_varchar", Refused({kNumbers, kYearMonth, kDayTime}, "\"c_varchar\"")},
        Row{u"NOT c_bool", "BOOLEAN"}, Row{u"NOT c_int", Refused({"Boolean"}, "\"c_int\"")}));

// Concatenation adds the lengths and keeps the left operand's collation; a
// fixed text stays fixed only with another fixed one.
TEST(OperatorRules, Concatenation) {
  // The lengths fit together: 'ab' + 'cd' is 2 + 2 = 4, and two c_char values make 20, so c_char
  // counts 10. c_char + c_varchar makes 30, so c_varchar counts 20, and the GUID adds 38 to reach
  // 58. Two literals give VARCHAR, so a literal does not count as fixed text.
  struct Case {
    const char16_t* Expression;
    std::string Type;
  } cases[] = {{u"'ab' + 'cd'", "VARCHAR(4)"},
               {u"c_char + c_char", "CHAR(20)"},
               {u"c_char + c_varchar", "VARCHAR(30)"},
               {u"c_varchar + c_guid", "VARCHAR(58)"}};
  for (const Case& c : cases) EXPECT_EQ(Outcome(c.Expression), c.Type) << Utf16ToUtf8(c.Expression);
  TCVNValidateHarness h;
  ASSERT_EQ(h.Compile(u"SELECT name COLLATE ANSI_CI + 'x' AS r FROM customers"), "OK");
  // The right operand 'x' has no COLLATE clause, so the collation found on the result must come
  // from the left one.
  EXPECT_EQ(h.Tree()->Argument(CVN_QUERY_SELECT)->Argument(0)->Collation(), CVN_COLLATION_IGNORE_CASE);
}

// ---- Direct checks on typed nodes -------------------------------------------------------------------------

// A validater bound to a test catalog (released when done), and typed leaves.
class Bound {
 public:
  // Binds the validater to the harness's expression, which the direct calls need because no
  // Compile runs here to do it.
  Bound() { h.Validater().Initialize(h.Expr()); }
  // A destructor's body runs before the members are destroyed, so the validater is still alive
  // when it is unlocked, also when a test leaves its scope early.
  ~Bound() { h.Validater().Unlock(); }

  TCVNSQLValidater& V() { return h.Validater(); }
  // "OK", or the reason of the error check raised.
  static std::string Run(const std::function<void()>& check) {
    // Catches compile errors alone; an exception of another type passes through and fails the
    // test. Being static, it needs no Bound object itself, but the check it runs usually uses one.
    try {
      check();
      return "OK";
    } catch (const ECVNException& e) {
      // CompileErrorText gives the same "ERROR <reason> @<line>:<column>" form that Outcome cuts,
      // so the reason is taken out in the same way.
      const std::string text = test::CompileErrorText(e);
      return text.substr(6, text.rfind(" @") - 6);
    }
  }

  // Public, because Declared also needs the expression and the parser behind the validater.
  TCVNValidateHarness h;
};

// The node is a column reference, so errors print it as its name in double quotes, "v" by default.
// Its type is set directly and no catalog lookup takes part. Line and column are set to 1 so that
// an error has a position to report.
TCVNExprTokenPtr Typed(int32_t type, int32_t subType = 0, int32_t length = 0, int32_t scale = 0,
                       const char16_t* name = u"v") {
  auto token = std::make_unique<TCVNExprToken>(ttCOLUMNREF, toNONE);
  token->SetName(name);
  token->SetDataType(type);
  token->SetSubType(subType);
  token->SetLength(length);
  token->SetScale(scale);
  token->SetLine(1);
  token->SetCol(1);
  return token;
}

// The target comes first and the value second, the reverse of CastRow further down, where the
// operand leads.
struct TargetRow {
  int32_t TargetType, TargetSubType;
  int32_t ValueType, ValueSubType;
  std::string Expected;
};

// Every line of the compatibility table: one value that fits, one that does not.
TEST(CompatibilityRule, EveryTarget) {
  const std::string v = "\"v\"";
  // The rule is not symmetric: a TIMESTAMP target takes a DATE, but a DATE target refuses a
  // TIMESTAMP. A value with no type passes as NULL. Among day-time ranges the first field decides:
  // HOUR TO MINUTE takes HOUR TO SECOND but refuses MINUTE, and DAY TO SECOND takes DAY TO HOUR
  // but refuses HOUR. YEAR TO MONTH is wider and takes a single MONTH. Whole numbers fit intervals
  // of one field and are refused by ranges.
  const TargetRow rows[] = {
      {CVN_TYPE_CHAR, 0, CVN_TYPE_NONE, 0, "OK"},
      {CVN_TYPE_CHAR, 130, CVN_TYPE_BLOB, 150, "OK"},
      {CVN_TYPE_CHAR, 0, CVN_TYPE_INTEGER, 0, Refused({"NULL, Char, GUID, VarChar"}, v)},
      {CVN_TYPE_CHAR, 0, CVN_TYPE_BLOB, 0, Refused({"CLOB"}, v)},
      {CVN_TYPE_BYTE, 0, CVN_TYPE_BYTE, 140, "OK"},
      {CVN_TYPE_BYTE, 0, CVN_TYPE_CHAR, 0, Refused({"NULL, Byte, GUID, VarByte"}, v)},
      {CVN_TYPE_BYTE, 0, CVN_TYPE_BLOB, 150, Refused({"BLOB"}, v)},
      {CVN_TYPE_BLOB, 150, CVN_TYPE_CHAR, 130, "OK"},
      {CVN_TYPE_BLOB, 150, CVN_TYPE_BLOB, 0, Refused({"CLOB"}, v)},
      {CVN_TYPE_BLOB, 150, CVN_TYPE_INTEGER, 0, Refused({"NULL"}, v)},
      {CVN_TYPE_BLOB, 0, CVN_TYPE_BYTE, 0, "OK"},
      {CVN_TYPE_BLOB, 0, CVN_TYPE_CHAR, 0, Refused({"NULL"}, v)},
      {CVN_TYPE_BOOLEAN, 0, CVN_TYPE_INTEGER, 0, "OK"},
      {CVN_TYPE_BOOLEAN, 0, CVN_TYPE_FLOAT, 0, Refused({"NULL, Boolean", kExact}, v)},
      {CVN_TYPE_INTEGER, 0, CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_MONTH, "OK"},
      {CVN_TYPE_SMALLINT, 0, CVN_TYPE_DATE, 0, Refused({"NULL", kNumbers, kSingleFields}, v)},
      {CVN_TYPE_DECIMAL, 2, CVN_TYPE_FLOAT, 0, "OK"},
      {CVN_TYPE_FLOAT, 0, CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_MONTH, Refused({"NULL", kNumbers}, v)},
      {CVN_TYPE_DATE, 0, CVN_TYPE_TIMESTAMP, 0, Refused({"NULL, Date"}, v)},
      {CVN_TYPE_TIME, 0, CVN_TYPE_TIMESTAMP, 0, Refused({"NULL, Time"}, v)},
      {CVN_TYPE_TIMESTAMP, 0, CVN_TYPE_DATE, 0, "OK"},
      {CVN_TYPE_TIMESTAMP, 0, CVN_TYPE_TIME, 0, Refused({"NULL, Date, Timestamp"}, v)},
      {CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_MONTH, CVN_TYPE_BIGINT, 0, "OK"},
      {CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_MONTH, CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_YEAR,
       Refused({"NULL", kExact, "Interval Month"}, v)},
      {CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_YEAR, CVN_TYPE_FLOAT, 0,
       Refused({"NULL", kExact, "Interval Year"}, v)},
      {CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_YEAR_TO_MONTH, CVN_TYPE_YEARMONTH_INTERVAL,
       CVN_INTERVAL_MONTH, "OK"},
      {CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_YEAR_TO_MONTH, CVN_TYPE_INTEGER, 0,
       Refused({"NULL", kYearMonth}, v)},
      {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_HOUR, CVN_TYPE_INTEGER, 0, "OK"},
      {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_HOUR, CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_MINUTE,
       Refused({"NULL", kExact, "Interval Hour"}, v)},
      {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_SECOND_TO_MSECOND, CVN_TYPE_DAYTIME_INTERVAL,
       CVN_INTERVAL_SECOND, "OK"},
      {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_SECOND_TO_MSECOND, CVN_TYPE_INTEGER, 0,
       Refused({"NULL, Interval Second, Interval Second To MSecond"}, v)},
      {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_MINUTE_TO_MSECOND, CVN_TYPE_DAYTIME_INTERVAL,
       CVN_INTERVAL_HOUR,
       Refused({"NULL, Interval Minute, Interval Minute To Second, Interval Minute To MSecond"}, v)},
      {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_HOUR_TO_MINUTE, CVN_TYPE_DAYTIME_INTERVAL,
       CVN_INTERVAL_HOUR_TO_SECOND, "OK"},
      {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_HOUR_TO_MINUTE, CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_MINUTE,
       Refused({"NULL, Interval Hour, Interval Hour To Minute, Interval Hour To Second, Interval Hour To "
                "MSecond"},
               v)},
      {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_DAY_TO_SECOND, CVN_TYPE_DAYTIME_INTERVAL,
       CVN_INTERVAL_DAY_TO_HOUR, "OK"},
      {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_DAY_TO_SECOND, CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_HOUR,
       Refused({"NULL", kDayTimeWithDay}, v)},
  };
  for (const TargetRow& row : rows) {
    Bound b;
    TCVNExprTokenPtr value = Typed(row.ValueType, row.ValueSubType);
    // The target gets a name of its own, t, while the expected texts name "v", so an error that
    // blamed the target instead of the value would fail the row. Length 10 and scale 2 are the
    // same for all rows.
    TCVNExprTokenPtr target = Typed(row.TargetType, row.TargetSubType, 10, 2, u"t");
    // Value first, target second. For the row CHAR from INTEGER the check throws, and Run returns
    // the reason "Expected NULL, Char, GUID, or VarChar expression but instead found "v"".
    EXPECT_EQ(b.Run([&] { b.V().CheckRowValueOperands(*value, *target); }), row.Expected)
        << row.TargetType << "/" << row.TargetSubType << " <- " << row.ValueType << "/" << row.ValueSubType;
  }
}

TEST(CompatibilityRule, RowValuesAndParameters) {
  Bound b;
  // Builds a row value of the given number of INTEGER members, all named v, which is why the
  // errors print ("v", "v").
  auto row = [](int32_t items) {
    auto token = std::make_unique<TCVNExprToken>(ttROWVALUE, toNONE);
    for (int32_t i = 0; i < items; ++i) token->AddArgument(Typed(CVN_TYPE_INTEGER));
    return token;
  };
  TCVNExprTokenPtr plain = Typed(CVN_TYPE_INTEGER);
  TCVNExprTokenPtr two = row(2);
  TCVNExprTokenPtr three = row(3);
  // The shape is compared before the member types: all values here are INTEGER, yet a single value
  // against a row, a row against a single value and rows of 3 and 2 members are each refused with
  // a text of their own.
  EXPECT_EQ(b.Run([&] { b.V().CheckRowValueOperands(*plain, *two); }),
            "Expected row value but instead found \"v\"");
  EXPECT_EQ(b.Run([&] { b.V().CheckRowValueOperands(*two, *plain); }),
            "Expected expression but instead found (\"v\", \"v\")");
  EXPECT_EQ(b.Run([&] { b.V().CheckRowValueOperands(*three, *two); }),
            "Invalid expression (\"v\", \"v\", \"v\") found, invalid number of row value members specified");
  // The temporary row lives until the end of the full statement, so the reference captured from it
  // stays valid while the check runs.
  EXPECT_EQ(b.Run([&] { b.V().CheckRowValueOperands(*two, *row(2)); }), "OK");
  // A "?" takes the target's type.
  TCVNExprToken param(ttDYNPARAMREF, toNONE);
  TCVNExprTokenPtr target = Typed(CVN_TYPE_DECIMAL, 0, 0, 3);
  EXPECT_EQ(b.Run([&] { b.V().CheckRowValueOperands(param, *target); }), "OK");
  // The scale 3 comes from the target, which shows that the parameter takes more than the bare
  // type code.
  EXPECT_EQ(test::TypeText(param), "DECIMAL(19,3)");
}

// Direct calls to CheckCastTypes with the operand's type on the left and the target's on the
// right. CAST is wider than the rule for typed targets: TIME to TIMESTAMP and HOUR to DAY TO
// SECOND pass here and are refused there.
TEST(CastRule, EveryTargetRow) {
  struct CastRow {
    int32_t OperandType, OperandSubType, TargetType, TargetSubType;
    std::string Expected;
  };
  const std::string v = "\"v\"";
  // Shorter than kTexts: GUID and the large objects are missing, as these rows expect. A GUID text
  // cast to INTEGER is therefore refused, while a fixed CHAR cast to DECIMAL passes.
  const std::string texts = "Char, VarChar, Byte, VarByte";
  // An operand with no type is refused, where the rule for typed targets lets it through. Whole
  // numbers convert to intervals of one field, as SMALLINT to MINUTE, but not to ranges, as
  // SMALLINT to DAY TO SECOND. In the other direction HOUR converts to BIGINT and HOUR TO MINUTE
  // does not.
  const CastRow rows[] = {
      {CVN_TYPE_CHAR, CVN_SUBTYPE_GUID, CVN_TYPE_INTEGER, 0,
       Refused({texts, "Boolean", kNumbers, kSingleFields}, v)},
      {CVN_TYPE_BLOB, CVN_SUBTYPE_CLOB, CVN_TYPE_CHAR, 0, "OK"},
      {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_DAY_TO_MINUTE, CVN_TYPE_BLOB, 0, "OK"},
      {CVN_TYPE_NONE, 0, CVN_TYPE_BYTE, 0,
       Refused({kTexts, "Boolean", kNumbers, "Date, Time, Timestamp", kYearMonth, kDayTime}, v)},
      {CVN_TYPE_DATE, 0, CVN_TYPE_BOOLEAN, 0, Refused({texts, "Boolean", kNumbers}, v)},
      {CVN_TYPE_BOOLEAN, 0, CVN_TYPE_FLOAT, 0, "OK"},
      {CVN_TYPE_CHAR, CVN_SUBTYPE_FIXED, CVN_TYPE_DECIMAL, 0, "OK"},
      {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_HOUR, CVN_TYPE_BIGINT, 0, "OK"},
      {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_HOUR_TO_MINUTE, CVN_TYPE_BIGINT, 0,
       Refused({texts, "Boolean", kNumbers, kSingleFields}, v)},
      {CVN_TYPE_TIME, 0, CVN_TYPE_DATE, 0, Refused({texts, "Date, Timestamp"}, v)},
      {CVN_TYPE_TIMESTAMP, 0, CVN_TYPE_TIME, 0, "OK"},
      {CVN_TYPE_DATE, 0, CVN_TYPE_TIME, 0, Refused({texts, "Time, Timestamp"}, v)},
      {CVN_TYPE_TIME, 0, CVN_TYPE_TIMESTAMP, 0, "OK"},
      {CVN_TYPE_INTEGER, 0, CVN_TYPE_TIMESTAMP, 0, Refused({texts, "Date, Time, Timestamp"}, v)},
      {CVN_TYPE_INTEGER, 0, CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_MONTH, "OK"},
      {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_DAY, CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_YEAR,
       Refused({texts, kExact, kYearMonth}, v)},
      {CVN_TYPE_INTEGER, 0, CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_YEAR_TO_MONTH,
       Refused({texts, kYearMonth}, v)},
      {CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_MONTH, CVN_TYPE_YEARMONTH_INTERVAL,
       CVN_INTERVAL_YEAR_TO_MONTH, "OK"},
      {CVN_TYPE_SMALLINT, 0, CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_MINUTE, "OK"},
      {CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_YEAR, CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_MINUTE,
       Refused({texts, kExact, kDayTime}, v)},
      {CVN_TYPE_SMALLINT, 0, CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_DAY_TO_SECOND,
       Refused({texts, kDayTime}, v)},
      {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_HOUR, CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_DAY_TO_SECOND,
       "OK"},
  };
  for (const CastRow& row : rows) {
    Bound b;
    TCVNExprTokenPtr operand = Typed(row.OperandType, row.OperandSubType);
    // Stands in for the CAST node: the check needs just the target type it carries, so an ordinary
    // typed node will do.
    TCVNExprTokenPtr cast = Typed(row.TargetType, row.TargetSubType);
    EXPECT_EQ(b.Run([&] { b.V().CheckCastTypes(*operand, *cast); }), row.Expected)
        << row.OperandType << "/" << row.OperandSubType << " -> " << row.TargetType << "/"
        << row.TargetSubType;
  }
}

// ---- Alternatives
// ---------------------------------------------------------------------------------------------

TEST(ResultAlternatives, CommonType) {
  struct Case {
    // Functions that make nodes rather than the nodes themselves, because the call takes each
    // argument over and the case table is constant.
    std::vector<std::function<TCVNExprTokenPtr()>> Results;
    std::string Expected;
  };
  // A NULL constant with no data type set, so it cannot contribute a type to the common result.
  const auto null = [] {
    auto token = std::make_unique<TCVNExprToken>(ttCONST, toNONE);
    token->SetTokenConstant(u"NULL");
    return token;
  };
  const auto param = [] { return std::make_unique<TCVNExprToken>(ttDYNPARAMREF, toNONE); };
  const auto typed = [](int32_t type, int32_t subType = 0, int32_t length = 0, int32_t scale = 0) {
    // Captures by value, because the returned function runs later, when the parameters of the
    // outer call are gone.
    return [=] { return Typed(type, subType, length, scale); };
  };
  // The common type is the widest one. CHAR(10) with VARCHAR(20) gives VARCHAR(20): the longer
  // length, and fixed only if both are, as CHAR(10) with CHAR(4) gives CHAR(10). Decimal scales 1
  // and 3 give 3. NULL and "?" are passed over as long as some result has a type; with NULLs
  // alone, or NULL and "?", there is nothing to infer from and the call is refused.
  const Case cases[] = {
      {{null, null},
       "Invalid expression NULL found, at least one of the result expressions must be non-NULL"},
      {{null, param}, "Invalid expression ? found, dynamic parameter type cannot be inferred"},
      {{typed(CVN_TYPE_INTEGER), typed(CVN_TYPE_FLOAT)}, "FLOAT"},
      {{null, typed(CVN_TYPE_SMALLINT), typed(CVN_TYPE_DECIMAL, 0, 0, 2)}, "DECIMAL(19,2)"},
      {{typed(CVN_TYPE_DECIMAL, 0, 0, 1), typed(CVN_TYPE_DECIMAL, 0, 0, 3)}, "DECIMAL(19,3)"},
      {{typed(CVN_TYPE_CHAR, CVN_SUBTYPE_FIXED, 10), typed(CVN_TYPE_CHAR, 0, 20)}, "VARCHAR(20)"},
      {{typed(CVN_TYPE_CHAR, CVN_SUBTYPE_FIXED, 10), typed(CVN_TYPE_CHAR, CVN_SUBTYPE_FIXED, 4)}, "CHAR(10)"},
      {{typed(CVN_TYPE_CHAR, 0, 5), typed(CVN_TYPE_BLOB, CVN_SUBTYPE_CLOB)}, "CLOB"},
      {{typed(CVN_TYPE_BYTE, 0, 5), typed(CVN_TYPE_BLOB)}, "BLOB"},
      {{param, typed(CVN_TYPE_BIGINT)}, "BIGINT"},
      {{typed(CVN_TYPE_INTEGER), typed(CVN_TYPE_DATE)}, Refused({"NULL", kNumbers, kSingleFields}, "\"v\"")},
  };
  for (const Case& c : cases) {
    Bound b;
    // COALESCE serves as the example of a function whose arguments are all alternatives for its
    // result.
    TCVNExprToken call(ttFUNCREF, toCOALESCE);
    for (const auto& make : c.Results) call.AddArgument(make());
    const std::string result = b.Run([&] { b.V().CheckResultTypes(0, call); });
    // On success the common type has been written to the call node, so it is read from there; on
    // failure the reason is compared instead.
    EXPECT_EQ(result == "OK" ? test::TypeText(call) : result, c.Expected);
    // Every "?" result took the common type.
    for (int32_t i = 0; result == "OK" && i < call.NumArguments(); ++i) {
      if (call.Argument(i)->TokenType() == ttDYNPARAMREF) {
        EXPECT_EQ(call.Argument(i)->DataType(), call.DataType());
      }
    }
  }
}

// ---- Declared types
// ----------------------------------------------------------------------------------------------

// The data type node of CAST(1 AS <type>) (or replacement), checked: its SQL
// type and collation, or the error.
std::string Declared(const std::u16string& type, TCVNExprToken* replacement = nullptr) {
  // Binds the validater to this harness's expression before the text is set on that same
  // expression.
  Bound b;
  // Wrapping the type in a CAST is a way to have the real parser build a data type node, including
  // its length, scale and COLLATE clause.
  b.h.Expr().SetExpression(u"CAST(1 AS " + type + u")");
  TCVNExprTokenPtr tree;
  std::string text;
  // Parsing and checking both run inside Run, so an error from either step comes back as a reason.
  // text is declared outside because the lambda's result is just "OK" or that reason.
  const std::string result = Bound::Run([&] {
    b.h.Parser().Initialize(b.h.Expr());
    tree = b.h.Parser().ParseExpr({});
    // A replacement is checked in place of the parsed node, which lets a test try nodes set up by
    // hand. The type text is still parsed, so it must be valid even though its node is then
    // ignored.
    TCVNExprToken& node = replacement != nullptr ? *replacement : *tree->Argument(CVN_CAST_DATATYPE);
    b.V().CheckDataType(node);
    text = test::TypeText(node);
    // Added only for a collation other than 0, so types without one compare as the bare type text.
    if (node.Collation() != 0) text += " collation " + std::to_string(node.Collation());
  });
  return result == "OK" ? text : result;
}

// The check also fills in what the text leaves out: CHAR alone becomes CHAR(1). Refusals name the
// number at fault, so DECIMAL(19,5) blames the 5 as a scale and DECIMAL(20,2) blames the 20 as a
// precision. A fractional length such as 2.5 fails earlier, as a type error, because a length must
// be a whole number.
TEST(DeclaredTypes, LengthsScalesAndCollations) {
  EXPECT_EQ(Declared(u"VARCHAR(10)"), "VARCHAR(10)");
  EXPECT_EQ(Declared(u"CHAR"), "CHAR(1)");
  EXPECT_EQ(Declared(u"GUID"), "GUID");
  EXPECT_EQ(Declared(u"VARCHAR(10) COLLATE ANSI_CI"), "VARCHAR(10) collation 1048576");
  EXPECT_EQ(Declared(u"CLOB COLLATE UNI_AI"), "CLOB collation 2097152");
  EXPECT_EQ(Declared(u"VARCHAR(10) COLLATE Klingon"), "The collation Klingon does not exist");
  EXPECT_EQ(Declared(u"DECIMAL(19,3)"), "DECIMAL(19,3)");
  // Lengths, precisions and scales outside what the type holds are refused.
  EXPECT_EQ(Declared(u"CHAR(0)"), "Invalid expression 0 found, an invalid length was specified");
  EXPECT_EQ(Declared(u"VARBYTE(0)"), "Invalid expression 0 found, an invalid length was specified");
  EXPECT_EQ(Declared(u"DECIMAL(19,5)"), "Invalid expression 5 found, an invalid scale was specified");
  EXPECT_EQ(Declared(u"DECIMAL(20,2)"), "Invalid expression 20 found, an invalid precision was specified");
  EXPECT_EQ(Declared(u"VARCHAR(2.5)"), Refused({kExact}, "2.5"));

  // A binary GUID built by hand and passed as the replacement, so the parsed INTEGER does not
  // matter.
  TCVNExprToken byteGuid(ttDATATYPE, toNONE);
  byteGuid.SetDataType(CVN_TYPE_BYTE);
  byteGuid.SetSubType(CVN_SUBTYPE_GUID);
  EXPECT_EQ(Declared(u"INTEGER", &byteGuid), "GUID");
  // No length was set on the node above, so the value found here was written by CheckDataType.
  EXPECT_EQ(byteGuid.Length(), CVN_GUID_BYTE_LENGTH);
  // Neither a type nor a name is set, so the check finds no known type and the message shows an
  // empty expression, with two spaces before "found".
  TCVNExprToken unknown(ttDATATYPE, toNONE);
  EXPECT_EQ(Declared(u"INTEGER", &unknown),
            "Invalid expression  found, an invalid or unknown data type was specified");
}

// The pure rules agree with the node checks on a few sample pairs, so that
// callers outside the validater may use them.
TEST(TypeRuleFunctions, SetsAndResults) {
  // These calls take type codes instead of nodes and return sets instead of throwing. An untyped
  // NULL is admitted with DATE and even with BLOB and subtype 99.
  EXPECT_TRUE(OperandTypeSets(CVN_TYPE_NONE, CVN_TYPE_DATE, 0).Admits(CVN_TYPE_NONE, 0));
  EXPECT_TRUE(OperandTypeSets(CVN_TYPE_DATE, CVN_TYPE_TIMESTAMP, 0).Admits(CVN_TYPE_DATE, 0));
  EXPECT_TRUE(OperandTypeSets(CVN_TYPE_INTEGER, CVN_TYPE_BLOB, 99).Admits(CVN_TYPE_NONE, 0));
  // 42 is passed as a type code the rules do not handle; the answer is an empty set, which admits
  // nothing, rather than an error.
  EXPECT_TRUE(OperandTypeSets(CVN_TYPE_INTEGER, 42, 0).Types.Empty());
  // The same results as the rows c_small / c_small and c_date - c_date above: FLOAT for the
  // quotient of two SMALLINT values, and INTERVAL DAY for the difference of two dates.
  EXPECT_EQ(BinaryResultType(toDIV, CVN_TYPE_SMALLINT, 0, CVN_TYPE_SMALLINT, 0), CVN_TYPE_FLOAT);
  EXPECT_EQ(BinaryResultSubType(toSUB, CVN_TYPE_DATE, 0, CVN_TYPE_DATE, 0), CVN_INTERVAL_DAY);
  // 7 is an arbitrary collation, chosen to be recognisable. It is kept for a CLOB, which holds
  // text, and dropped to 0 for a plain BLOB, which has no collation.
  EXPECT_EQ(BinaryResultCollation(toADD, CVN_TYPE_BLOB, CVN_SUBTYPE_CLOB, 7), 7);
  EXPECT_EQ(BinaryResultCollation(toADD, CVN_TYPE_BLOB, 0, 7), 0);
  // The first set holds types and the second subtypes; one type can give several names. CHAR
  // brings Char, GUID and VarChar, and BLOB brings CLOB and BLOB. The names are joined like those
  // in Wanted, but without the word "expression".
  EXPECT_EQ(TypeSetsText({{CVN_TYPE_CHAR, CVN_TYPE_BLOB}, {0, 130, 140, 150}}),
            u"Char, GUID, VarChar, CLOB, or BLOB");
  // Three token kinds give two names: both kinds of column reference read as "column name", which
  // is written once.
  EXPECT_EQ(TokenKindsText({ttROWCOLUMNREF, ttCOLUMNREF, ttCONST}), u"column name or constant value");
}

}  // namespace
}  // namespace cvn
