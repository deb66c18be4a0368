// The parameters the SQL components read out of their statement text, and
// the statement kinds they report.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/cvnsqlparams.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn::test {
namespace {

std::string Names(const TCVNParams& params) {
  std::string text;
  for (int32_t index = 0; index < params.Count(); ++index) {
    text += (index == 0 ? "" : ",") + Utf16ToUtf8(params[index].Name());
    if (params[index].ParamType() != TCVNParamKind::ptInput) text += "(not input)";
  }
  return text;
}

TEST(SQLParams, MarkersBecomeQuestionMarksAndInputParametersInOrder) {
  const struct {
    const char16_t* sql;
    const char16_t* text;
    const char* names;
  } cases[] = {
      {u"SELECT * FROM Rooms WHERE Beds = :a AND Floor < :b",
       u"SELECT * FROM Rooms WHERE Beds = ? AND Floor < ?", "a,b"},
      // Colons inside quoted strings and quoted identifiers are not markers.
      {u"SELECT ':a', \"x:y\" FROM t WHERE c = :c", u"SELECT ':a', \"x:y\" FROM t WHERE c = ?", "c"},
      {u"SELECT 'it''s :not' FROM t", u"SELECT 'it''s :not' FROM t", ""},
      // A quoted name may hold blanks.
      {u"UPDATE t SET v = :\"x y\" WHERE id = :id", u"UPDATE t SET v = ? WHERE id = ?", "x y,id"},
      // A name used twice gives two parameters (they bind by position).
      {u"SELECT * FROM t WHERE a = :p OR b = :p", u"SELECT * FROM t WHERE a = ? OR b = ?", "p,p"},
      // A colon followed by no name stays; comments are copied as they stand.
      {u"SELECT a : b FROM t -- :c\n/* :d */", u"SELECT a : b FROM t -- :c\n/* :d */", ""},
      // The terminator does not end the text.
      {u"INSERT INTO t VALUES (:a);\nSELECT :b", u"INSERT INTO t VALUES (?);\nSELECT ?", "a,b"},
      {u"", u"", ""},
  };
  for (const auto& item : cases) {
    TCVNParams params;
    params.CreateParam(ftInteger, u"stale", TCVNParamKind::ptInput);
    EXPECT_EQ(ParseSQLParams(item.sql, &params), item.text) << Utf16ToUtf8(item.sql);
    EXPECT_EQ(Names(params), item.names) << Utf16ToUtf8(item.sql);
    // Without a list only the text is rewritten.
    EXPECT_EQ(ParseSQLParams(item.sql, nullptr), item.text);
  }
}

TEST(SQLParams, ParametersThatStayKeepWhatTheyHeld) {
  TCVNParams params;
  ParseSQLParams(u"SELECT * FROM t WHERE a = :a AND b = :b", &params);
  params.ParamByName(u"a").SetValue(TCVNVariant::FromInteger(7));
  params.ParamByName(u"a").SetDataType(ftInteger);
  params.ParamByName(u"b").SetValue(TCVNVariant::FromString(u"x"));
  params.ParamByName(u"b").SetParamType(TCVNParamKind::ptInputOutput);
  ParseSQLParams(u"SELECT * FROM t WHERE c = :c AND a = :A OR a2 = :a", &params);
  ASSERT_EQ(params.Count(), 3);
  EXPECT_EQ(Utf16ToUtf8(params[0].Name()), "c");
  EXPECT_TRUE(params[0].IsNull());
  EXPECT_EQ(params[0].DataType(), ftUnknown);
  // Found ignoring case, named as the new text has it; both uses take it.
  for (int32_t index : {1, 2}) {
    EXPECT_EQ(params[index].Value().AsInt64(), 7);
    EXPECT_EQ(params[index].DataType(), ftInteger);
    EXPECT_EQ(params[index].ParamType(), TCVNParamKind::ptInput);
  }
  EXPECT_EQ(Utf16ToUtf8(params[1].Name()), "A");
  EXPECT_EQ(params.FindParam(u"b"), nullptr);
}

TEST(SQLParams, StatementKindsKeepTheirPublishedNumbers) {
  const struct {
    const char16_t* sql;
    TCVNSQLStatementType kind;
    int number;
  } cases[] = {
      {u"SELECT * FROM t", stSelect, 1},
      {u"  insert into t values (1)", stInsert, 2},
      {u"UPDATE t SET a = 1", stUpdate, 3},
      {u"DELETE FROM t", stDelete, 4},
      {u"CREATE TABLE t (a INTEGER)", stCreateTable, 14},
      {u"DROP PROCEDURE p", stDropProcedure, 35},
      {u"GRANT ALL ON t TO u", stGrant, 66},
      {u"SET PROCEDURE CACHE TO 10", stSetProcedureCache, 106},
      {u"FROB t", stUnknown, 0},
      {u"", stUnknown, 0},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(SQLStatementType(item.sql), item.kind) << Utf16ToUtf8(item.sql);
    EXPECT_EQ(static_cast<int>(item.kind), item.number);
  }
}

}  // namespace
}  // namespace cvn::test
