// DDL clause readers: column definitions with their default, identity and
// computed clauses, constraints with referential rules and error codes, LIKE
// elements and table attributes (through CREATE TABLE), and the readers of
// qualified table names, privileges, routine parameters and schedule lists.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/sql/support/support_statement.h"
#include "tests/engine/sql/support/support_treedump.h"

namespace cvn {
namespace {

using test::StatementDump;

// Compares the trees and error texts that the DDL clause readers produce with golden strings. The
// first test sends whole CREATE TABLE statements through StatementDump, whose errors end in a line
// and column. The later tests call one reader at a time through ReaderDump, which starts a new
// parser for the text, runs the given callback and turns the tree, the next unread token or the
// exception into one string. No state passes from one check to the next, so cases can be added or
// reordered. Small lambdas bind the parse options, so similar texts can be tried under different
// permissions.
TEST(ParseDdlClauseTest, ColumnDefinitionsConstraintsLikeAndAttributes) {
  struct TCase {
    const char16_t* sql;
    // In a golden tree "_" stands for an empty argument slot, so position carries meaning. The
    // slots of COLUMN are data type, compression, the default, computed or identity clause, NOT
    // NULL, constraints and description. NOT NULL without an error code still leaves a mark,
    // CLAUSE[_, _], while a nullable column has "_" in that slot.
    const char* dump;
  };
  // FOREIGNKEY keeps the update action before the delete action, and NO ACTION leaves its slot
  // empty, just like a missing clause. LIKE accepts EXCLUDING IDENTITY followed by INCLUDING
  // IDENTITY, but a second INCLUDING IDENTITY fails, because an included word drops out of the
  // expected list. The four buffer sizes may come in one order and be stored in another: 1, 2, 3,
  // 4 in the text land as 4, 3, 2, 1. Source text kept for expressions runs up to the next token,
  // hence 'a > 0 ' with a trailing blank but 'a > b' right before a parenthesis.
  const TCase cases[] = {
      {u"CREATE TABLE t (a INTEGER NOT NULL ERROR CODE 10001 MESSAGE 'a required' DESCRIPTION 'x')",
       "DYNSTATEMENT.CREATE<id=10>[TABLE<n=t>, _, _, CLAUSE[CLAUSE.ADD[COLUMN<n=a>[DATATYPE<'INTEGER' "
       "t=6>[_, _], _, _, CLAUSE[CONST<'10001' t=6>, CONST<'a required' t=1 len=10>], _, CONST<'x' t=1 "
       "len=1>]]], _, _, _, _, _, _, _, _, _, _, _, _, _, _]"},
      {u"CREATE TABLE t (b INTEGER REFERENCES t (id) ON DELETE CASCADE)",
       "DYNSTATEMENT.CREATE<id=10>[TABLE<n=t>, _, _, CLAUSE[CLAUSE.ADD[COLUMN<n=b>[DATATYPE<'INTEGER' "
       "t=6>[_, _], _, _, _, CLAUSE[CONSTRAINT.FOREIGNKEY[_, TABLE<n=t>, CLAUSE[COLUMN<n=id>], _, "
       "CLAUSE.CASCADE, _]], _]]], _, _, _, _, _, _, _, _, _, _, _, _, _, _]"},
      {u"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES t (id) ON UPDATE NO ACTION ON DELETE SET "
       u"NULL)",
       "DYNSTATEMENT.CREATE<id=10>[TABLE<n=t>, _, _, CLAUSE[CLAUSE.ADD[COLUMN<n=a>[DATATYPE<'INTEGER' "
       "t=6>[_, _], _, _, _, _, _]], CLAUSE.ADD[CONSTRAINT.FOREIGNKEY[CLAUSE[COLUMN<n=a>], TABLE<n=t>, "
       "CLAUSE[COLUMN<n=id>], _, CLAUSE.SETNULL, _, _]]], _, _, _, _, _, _, _, _, _, _, _, _, _, _]"},
      {u"CREATE TABLE t (a INTEGER, CONSTRAINT fk FOREIGN KEY (a) REFERENCES s (id) ON UPDATE CASCADE ON "
       u"DELETE RESTRICT ERROR CODE 5 MESSAGE 'm' DESCRIPTION 'd')",
       "DYNSTATEMENT.CREATE<id=10>[TABLE<n=t>, _, _, CLAUSE[CLAUSE.ADD[COLUMN<n=a>[DATATYPE<'INTEGER' "
       "t=6>[_, _], _, _, _, _, _]], CLAUSE.ADD[CONSTRAINT.FOREIGNKEY<n=fk>[CLAUSE[COLUMN<n=a>], "
       "TABLE<n=s>, CLAUSE[COLUMN<n=id>], CLAUSE.CASCADE, CLAUSE.RESTRICT, CLAUSE[CONST<'5' t=6>, "
       "CONST<'m' t=1 len=1>], CONST<'d' t=1 len=1>]]], _, _, _, _, _, _, _, _, _, _, _, _, _, _]"},
      {u"CREATE TABLE t (a INTEGER REFERENCES s (id) ON UPDATE SET DEFAULT, UNIQUE (a, b), CHECK a > b)",
       "DYNSTATEMENT.CREATE<id=10>[TABLE<n=t>, _, _, CLAUSE[CLAUSE.ADD[COLUMN<n=a>[DATATYPE<'INTEGER' "
       "t=6>[_, _], _, _, _, CLAUSE[CONSTRAINT.FOREIGNKEY[_, TABLE<n=s>, CLAUSE[COLUMN<n=id>], "
       "CLAUSE.SETDEFAULT, _, _]], _]], CLAUSE.ADD[CONSTRAINT.UNIQUE[CLAUSE[COLUMN<n=a>, COLUMN<n=b>], "
       "_, _, _, _, _, _]], CLAUSE.ADD[CONSTRAINT.CHECK<'a > b'>[BINARY.GT<t=4>{COLUMNREF<n=a>[_, _, _], "
       "COLUMNREF<n=b>[_, _, _]}, _, _, _, _, _, _]]], _, _, _, _, _, _, _, _, _, _, _, _, _, _]"},
      {u"CREATE TABLE t (a INTEGER PRIMARY KEY UNIQUE FOREIGN KEY REFERENCES s (x) CHECK a > 0 DESCRIPTION "
       u"'d')",
       "DYNSTATEMENT.CREATE<id=10>[TABLE<n=t>, _, _, CLAUSE[CLAUSE.ADD[COLUMN<n=a>[DATATYPE<'INTEGER' "
       "t=6>[_, _], _, _, _, CLAUSE[CONSTRAINT.PRIMARYKEY[_, _, _, _, _, _], CONSTRAINT.UNIQUE[_, _, _, "
       "_, _, _], CONSTRAINT.FOREIGNKEY[_, TABLE<n=s>, CLAUSE[COLUMN<n=x>], _, _, _], "
       "CONSTRAINT.CHECK<'a > 0 '>[BINARY.GT<t=4>{COLUMNREF<n=a>[_, _, _], CONST<'0' t=6>}, _, _, _, _, "
       "_]], CONST<'d' t=1 len=1>]]], _, _, _, _, _, _, _, _, _, _, _, _, _, _]"},
      {u"CREATE TABLE t (a VARCHAR(10) COLLATE ANSI_CI COMPRESSION 3 DEFAULT 'x' || 'y' NOT NULL)",
       "DYNSTATEMENT.CREATE<id=10>[TABLE<n=t>, _, _, CLAUSE[CLAUSE.ADD[COLUMN<n=a>[DATATYPE<'VARCHAR' "
       "t=1 ()>[CONST<'10' t=6>, COLLATIONREF<n=ANSI_CI>], CLAUSE[CONST<'3' t=6>], CLAUSE.DEFAULT<''x' "
       "|| 'y' '>[BINARY.ADD<t=1>{CONST<'x' t=1 len=1>, CONST<'y' t=1 len=1>}], CLAUSE[_, _], _, _]]], "
       "_, _, _, _, _, _, _, _, _, _, _, _, _, _]"},
      {u"CREATE TABLE t (a BYTE(4) DEFAULT X'00FF')",
       "DYNSTATEMENT.CREATE<id=10>[TABLE<n=t>, _, _, CLAUSE[CLAUSE.ADD[COLUMN<n=a>[DATATYPE<'BYTE' t=2 "
       "st=130 ()>[CONST<'4' t=6>, _], _, CLAUSE.DEFAULT<'X'00FF''>[CONST<'00FF' t=2 len=2>], _, _, "
       "_]]], _, _, _, _, _, _, _, _, _, _, _, _, _, _]"},
      {u"CREATE TABLE t (a INTEGER COMPUTED ALWAYS AS b + 1 NOT NULL CONSTRAINT c1 CHECK a > 0 ERROR CODE 1 "
       u"MESSAGE 'm' UNIQUE)",
       "DYNSTATEMENT.CREATE<id=10>[TABLE<n=t>, _, _, CLAUSE[CLAUSE.ADD[COLUMN<n=a>[DATATYPE<'INTEGER' "
       "t=6>[_, _], _, CLAUSE.COMPUTED<'b + 1 '>[BINARY.ADD{COLUMNREF<n=b>[_, _, _], CONST<'1' t=6>}], "
       "CLAUSE[_, _], CLAUSE[CONSTRAINT.CHECK<'a > 0 ' n=c1>[BINARY.GT<t=4>{COLUMNREF<n=a>[_, _, _], "
       "CONST<'0' t=6>}, _, _, _, _, CLAUSE[CONST<'1' t=6>, CONST<'m' t=1 len=1>]], CONSTRAINT.UNIQUE[_, "
       "_, _, _, _, _]], _]]], _, _, _, _, _, _, _, _, _, _, _, _, _, _]"},
      {u"CREATE TABLE t (a INTEGER GENERATED ALWAYS AS b * 2 NOT NULL, c INTEGER GENERATED ALWAYS AS "
       u"IDENTITY, d BIGINT GENERATED BY DEFAULT AS IDENTITY (START WITH 10))",
       "DYNSTATEMENT.CREATE<id=10>[TABLE<n=t>, _, _, CLAUSE[CLAUSE.ADD[COLUMN<n=a>[DATATYPE<'INTEGER' "
       "t=6>[_, _], _, CLAUSE.GENERATED<'b * 2 '>[BINARY.MUL{COLUMNREF<n=b>[_, _, _], CONST<'2' t=6>}], "
       "CLAUSE[_, _], _, _]], CLAUSE.ADD[COLUMN<n=c>[DATATYPE<'INTEGER' t=6>[_, _], _, "
       "CLAUSE.IDENTITY[_, _], _, _, _]], CLAUSE.ADD[COLUMN<n=d>[DATATYPE<'BIGINT' t=7>[_, _], _, "
       "CLAUSE.DEFAULTIDENTITY[CONST<'10' t=6>, _], _, _, _]]], _, _, _, _, _, _, _, _, _, _, _, _, _, _]"},
      {u"CREATE TABLE t (LIKE db.s INCLUDING TRIGGERS EXCLUDING IDENTITY INCLUDING DEFAULTS INCLUDING "
       u"GENERATED INCLUDING CONSTRAINTS INCLUDING INDEXES INCLUDING IDENTITY)",
       "DYNSTATEMENT.CREATE<id=10>[TABLE<n=t>, _, _, CLAUSE[CLAUSE.ADD[TABLE<d=db n=s>[CLAUSE, CLAUSE, "
       "CLAUSE, CLAUSE, CLAUSE, CLAUSE]]], _, _, _, _, _, _, _, _, _, _, _, _, _, _]"},
      {u"CREATE TABLE t (a INTEGER) MAX PUBLISH BUFFER SIZE 1 MAX BLOB BUFFER SIZE 2 MAX INDEX BUFFER SIZE 3 "
       u"MAX ROW BUFFER SIZE 4",
       "DYNSTATEMENT.CREATE<id=10>[TABLE<n=t>, _, _, CLAUSE[CLAUSE.ADD[COLUMN<n=a>[DATATYPE<'INTEGER' "
       "t=6>[_, _], _, _, _, _, _]]], _, _, _, _, _, _, _, _, CONST<'4' t=6>, CONST<'3' t=6>, CONST<'2' "
       "t=6>, CONST<'1' t=6>, _, _]"},
      {u"CREATE TABLE t (a INTEGER) PUBLISH COMPRESSION 6",
       "DYNSTATEMENT.CREATE<id=10>[TABLE<n=t>, _, _, CLAUSE[CLAUSE.ADD[COLUMN<n=a>[DATATYPE<'INTEGER' "
       "t=6>[_, _], _, _, _, _, _]]], _, _, _, _, _, _, _, CONST<'6' t=6>, _, _, _, _, _, _]"},
      {u"CREATE TABLE t (a VARCHAR)", "ERROR Expected ( but instead found ) @1:26"},
      {u"CREATE TABLE t (a INTEGER, PRIMARY KEY)", "ERROR Expected ( but instead found ) @1:39"},
      {u"CREATE TABLE t (LIKE s INCLUDING IDENTITY INCLUDING IDENTITY)",
       "ERROR Expected DEFAULTS, GENERATED, CONSTRAINTS, INDEXES, TRIGGERS but instead found IDENTITY @1:53"},
      {u"CREATE TABLE t (LIKE s EXCLUDING NOTHING)",
       "ERROR Expected IDENTITY, DEFAULTS, GENERATED, CONSTRAINTS, INDEXES, TRIGGERS but instead found "
       "NOTHING @1:34"},
      {u"CREATE TABLE t (a INTEGER) MAX ROW BUFFER SIZE 100 MAX ROW BUFFER SIZE 200",
       "ERROR Expected INDEX but instead found ROW @1:56"},
      {u"CREATE TABLE t (a INTEGER) MAX CACHE BUFFER SIZE 1",
       "ERROR Expected ROW but instead found CACHE @1:32"},
      {u"CREATE TABLE t (a INTEGER) PUBLISH SIZE 5",
       "ERROR Expected BLOCK, COMPRESSION but instead found SIZE @1:36"},
      {u"CREATE TABLE t (a INTEGER GENERATED SOMETIMES)",
       "ERROR Expected ALWAYS, BY but instead found SOMETIMES @1:37"},
      {u"CREATE TABLE t (a INTEGER COMPUTED AS b)", "ERROR Expected ALWAYS but instead found AS @1:36"},
      {u"CREATE TABLE t (a INTEGER COMPUTED ALWAYS AS f(b))",
       "ERROR Invalid expression f found, user-defined function references not allowed @1:46"},
      {u"CREATE TABLE t (a INTEGER, CONSTRAINT c REFERENCES s (x))",
       "ERROR Expected PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK but instead found REFERENCES @1:41"},
      {u"CREATE TABLE t (a INTEGER REFERENCES s)", "ERROR Expected ( but instead found ) @1:39"},
      {u"CREATE TABLE t (a INTEGER REFERENCES s.x (y))",
       "ERROR Invalid expression . found, schema qualifier not allowed @1:39"},
      {u"CREATE TABLE t (a INTEGER REFERENCES s (x) ON INSERT CASCADE)",
       "ERROR Expected UPDATE, DELETE but instead found INSERT @1:47"},
      {u"CREATE TABLE t (a INTEGER REFERENCES s (x) ON UPDATE CASCADE ON UPDATE CASCADE)",
       "ERROR Expected DELETE but instead found UPDATE @1:65"},
      {u"CREATE TABLE t (a INTEGER REFERENCES s (x) ON DELETE SET 1)",
       "ERROR Expected NULL, DEFAULT but instead found 1 @1:58"},
      {u"CREATE TABLE t (a INTEGER REFERENCES s (x) ON DELETE DROP)",
       "ERROR Expected CASCADE, SET, RESTRICT, NO but instead found DROP @1:54"},
      {u"CREATE TABLE t (a INTEGER NOT NULL ERROR 5)", "ERROR Expected CODE but instead found 5 @1:42"},
  };
  // The cases share this one check, so the statement is printed with a failure to show which of
  // them broke. EXPECT rather than ASSERT lets the remaining cases run.
  for (const TCase& c : cases) EXPECT_EQ(StatementDump(c.sql), c.dump) << Utf16ToUtf8(c.sql);
}

// Runs one reader over text and returns the dump of what it read and the rest
// of the text, or the error.
std::string ReaderDump(std::u16string_view text,
                       const std::function<TCVNExprTokenPtr(TCVNRoutineParser&)>& read) {
  TCVNRoutineParser parser;
  try {
    // Initialize stands inside the try as well, so a compile error raised while the text is being
    // loaded would come back as a string like those of the reader.
    parser.Initialize(text);
    TCVNExprTokenPtr token = read(parser);
    std::string result = test::DumpTree(token.get());
    // Appends just the token the parser stands on, not the whole remainder: "(a INTEGER)" left
    // unread shows up as " | (". A dump without the bar therefore proves that the reader consumed
    // the text to its end.
    if (!parser.AtEnd()) result += " | " + Utf16ToUtf8(parser.RawTokenText());
    return result;
  } catch (const ECVNException& e) {
    // Line and column are left out here, unlike in the CREATE TABLE cases, so these expectations
    // hold the message alone.
    return "ERROR " + Utf16ToUtf8(e.ErrorMsg());
  }
}

TEST(ParseDdlClauseTest, QualifiedTableNames) {
  const TCVNParseOptions schema{poAllowSchemaQualifier};
  const TCVNParseOptions both{poAllowSchemaQualifier, poAllowDatabaseQualifier};
  // Builds a reader for the given options. The inner lambda captures by value because it is called
  // after this one has returned; the database view may be copied that way since the caller passes
  // a string literal, which outlives the call.
  auto table = [](TCVNParseOptions options, std::u16string_view database = {}) {
    return [options, database](TCVNRoutineParser& p) { return p.ParseTargetTableName(options, database); };
  };
  // A single qualifier is sorted by its name: Information and Default, in upper or mixed case,
  // become the schema (s=), while another word such as sales becomes the database (d=). The
  // spelling of the source is kept in the node.
  EXPECT_EQ(ReaderDump(u"Information.t", table(schema)), "TABLE<s=Information n=t>");
  EXPECT_EQ(ReaderDump(u"DEFAULT.t", table(schema)), "TABLE<s=DEFAULT n=t>");
  // Allowing the schema qualifier is enough for a lone database name too; the database option
  // matters first when two qualifiers are written, as the next two checks show with the same text.
  EXPECT_EQ(ReaderDump(u"sales.t", table(schema)), "TABLE<d=sales n=t>");
  EXPECT_EQ(ReaderDump(u"sales.Default.t", table(schema)),
            "ERROR Invalid expression . found, database qualifier not allowed");
  EXPECT_EQ(ReaderDump(u"sales.Default.t", table(both)), "TABLE<d=sales s=Default n=t>");
  // Without options the first dot is already an error, whichever kind of qualifier stands before
  // it.
  EXPECT_EQ(ReaderDump(u"sales.t", table({})),
            "ERROR Invalid expression . found, schema qualifier not allowed");
  // The database argument fills d= when the text names none. The quotes are removed from the name,
  // and the reader stops before x instead of complaining about it.
  EXPECT_EQ(ReaderDump(u"\"my t\" x", table({}, u"db")), "TABLE<d=db n=my t> | x");
  // Double quotes make a name, single quotes a string constant, and a constant is refused where a
  // name is due.
  EXPECT_EQ(ReaderDump(u"'t'", table({})), "ERROR Expected table name but instead found 't'");
  // When the text ends where the name should stand, the message says "Missing" instead of
  // "Expected ... but instead found", as there is no token to quote.
  EXPECT_EQ(ReaderDump(u"s.", table(schema)), "ERROR Missing table name");
}

TEST(ParseDdlClauseTest, PrivilegesAndNames) {
  auto privilege = [](TCVNRoutineParser& p) { return p.ParsePrivilege(); };
  // The privilege word is matched without regard to case but stored as written, so code that
  // compares these names later must not rely on upper case.
  EXPECT_EQ(ReaderDump(u"Select", privilege), "PRIVILEGE<n=Select>");
  EXPECT_EQ(ReaderDump(u"maintain,", privilege), "PRIVILEGE<n=maintain> | ,");
  // ALL is no privilege to this reader. The message lists the accepted words in a fixed order, so
  // adding or moving one changes this golden text.
  EXPECT_EQ(ReaderDump(u"ALL", privilege),
            "ERROR Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, "
            "RESTORE, EXECUTE but instead found ALL");
  EXPECT_EQ(ReaderDump(u"\"x\"", [](auto& p) { return p.ParseVariableName(); }), "VARIABLE<n=x>");
  // The readers of names differ in the noun they put into their messages, which is what this check
  // and the next one pin down.
  EXPECT_EQ(ReaderDump(u"1", [](auto& p) { return p.ParseConstraintName(); }),
            "ERROR Expected constraint name but instead found 1");
  EXPECT_EQ(ReaderDump(u"", [](auto& p) { return p.ParseTriggerName(); }), "ERROR Missing trigger name");
}

TEST(ParseDdlClauseTest, RoutineParameters) {
  auto list = [](TCVNParseOptions options) {
    return [options](TCVNRoutineParser& p) { return p.ParseParameterList(options); };
  };
  const TCVNParseOptions out{poAllowOutParameters};
  // A parameter without a direction word counts as IN, which is why a and b have the same node
  // type. CHAR without a length gets the length 1, whereas VARCHAR without one keeps an empty
  // length slot; in a column definition the same bare VARCHAR is an error. The second slot of a
  // parameter holds its description.
  EXPECT_EQ(ReaderDump(u"(a VARCHAR, IN b CHAR DESCRIPTION 'b', OUT c INTEGER, INOUT d BLOB)", list(out)),
            "CLAUSE[PARAM.INPUT<n=a>[DATATYPE<'VARCHAR' t=1>[_, _], _], PARAM.INPUT<n=b>[DATATYPE<'CHAR' t=1 "
            "st=130>[CONST<'1' t=6>, _], CONST<'b' t=1 len=1>], PARAM.OUTPUT<n=c>[DATATYPE<'INTEGER' "
            "t=6>[_, _], _], PARAM.INPUTOUTPUT<n=d>[DATATYPE<'BLOB' t=3>[_, _], _]]");
  // Empty parentheses and no parentheses give the same empty CLAUSE, so a later reader cannot tell
  // them apart. In the second form the following word stays unread.
  EXPECT_EQ(ReaderDump(u"()", list({})), "CLAUSE");
  EXPECT_EQ(ReaderDump(u"RETURNS", list({})), "CLAUSE | RETURNS");
  // With poNoParameters the list is not even looked at: the parenthesis is left for the caller,
  // which then reports it as an unexpected token.
  EXPECT_EQ(ReaderDump(u"(a INTEGER)", list({poNoParameters})), "CLAUSE | (");
  // OUT depends on poAllowOutParameters; the check above passes that option and this one does not.
  EXPECT_EQ(ReaderDump(u"(OUT x INTEGER)", list({})),
            "ERROR Invalid expression OUT found, output parameters not allowed");
  EXPECT_EQ(ReaderDump(u"(a)", list({})), "ERROR Expected data type but instead found )");
  EXPECT_EQ(ReaderDump(u"(a INTEGER", list({})), "ERROR Missing )");
  // A result is built as a parameter list of one entry with the fixed name Result, so it has the
  // same shape as ordinary parameters.
  EXPECT_EQ(ReaderDump(u"DATE", [](auto& p) { return p.ParseFunctionResult({}); }),
            "CLAUSE[PARAM.RESULT<n=Result>[DATATYPE<'DATE' t=10>[_, _], _]]");
}

TEST(ParseDdlClauseTest, DayAndMonthLists) {
  auto days = [](TCVNRoutineParser& p) { return p.ParseDayList(); };
  auto months = [](TCVNRoutineParser& p) { return p.ParseMonthList(); };
  auto day = [](TCVNRoutineParser& p) { return p.ParseDay(); };
  // The list has seven slots starting with Monday, and a day goes to its own slot whatever its
  // place in the text: "sun, TUE" fills index 1 with Tue and index 6 with Sun. The names are
  // stored in one fixed spelling, unlike privileges, and the list ends at the first word that no
  // comma joins to it.
  EXPECT_EQ(ReaderDump(u"sun, TUE BETWEEN", days),
            "CLAUSE[_, CONST<'Tue' t=1>, _, _, _, _, CONST<'Sun' t=1>] | BETWEEN");
  // The duplicate is found although the two words differ in case, and the message quotes the
  // second one as written.
  EXPECT_EQ(ReaderDump(u"Mon, mon", days), "ERROR Invalid expression mon found, duplicate day specified");
  // Only the short names count. Monday is no day here, so the list is empty, and an empty list is
  // an error rather than an empty CLAUSE.
  EXPECT_EQ(ReaderDump(u"Monday", days),
            "ERROR Invalid expression Monday found, at least one day must be specified");
  // Months work the same way with twelve slots from January on, so Jan has index 0 and Jul index
  // 6.
  EXPECT_EQ(ReaderDump(u"Jan, Jul", months),
            "CLAUSE[CONST<'Jan' t=1>, _, _, _, _, _, CONST<'Jul' t=1>, _, _, _, _, _]");
  EXPECT_EQ(ReaderDump(u"Dec, dec", months), "ERROR Invalid expression dec found, duplicate month specified");
  EXPECT_EQ(ReaderDump(u"Mon,", months),
            "ERROR Invalid expression Mon found, at least one month must be specified");
  // A single day comes back as a number, not as a name, and counts from 1: fri is index 4 in the
  // list above but 5 here.
  EXPECT_EQ(ReaderDump(u"fri", day), "CONST<'5' t=6>");
  EXPECT_EQ(ReaderDump(u"Friday", day), "ERROR Invalid expression Friday found, a day must be specified");
}

TEST(ParseDdlClauseTest, TriggerConditionKeepsItsText) {
  // The clause keeps the source from the first word after WHEN up to the start of BEGIN, so the
  // comment and the blank after it survive there, although the tree below holds nothing of them.
  // Rebuilding the text from the tree would lose both.
  EXPECT_EQ(ReaderDump(u"WHEN a = 1 /* c */ BEGIN", [](auto& p) { return p.ParseTriggerCondition({}); }),
            "CLAUSE<'a = 1 /* c */ '>[BINARY.EQ<t=4>{COLUMNREF<n=a>[_, _, _], CONST<'1' t=6>}] | BEGIN");
}

}  // namespace
}  // namespace cvn
