// Maintenance and transfer statements: table maintenance, IMPORT and EXPORT,
// backup and restore, COMPARE, MIGRATE, publishing, update files and store
// files. Each golden is the whole tree (slot counts and empty slots) or the
// error with its position.

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/sql/support/support_statement.h"

namespace cvn {
namespace {

using test::StatementDump;

// Feeds maintenance and transfer SQL, one text at a time, through StatementDump and compares the
// text that comes back with the golden stored beside it. Accepted and rejected statements take the
// same path, because a parse failure also comes back as text, starting with ERROR, so a single
// equality check serves both. The rows share no state and their order carries no meaning; related
// forms simply stand together. A change to the dump notation, to a statement's slot layout or to
// the wording of an error therefore shows up here as a text mismatch.
struct TStatementCase {
  // Statement text as a UTF-16 literal. Error goldens hold line and column counted from 1 in
  // exactly this text, so adding or removing a character ahead of the error moves the expected
  // position: in "IMPORT t FROM f IN STORE s" the word IMPORT and one blank fill columns 1 to 7,
  // hence "@1:8" for t. Escaped double quotes delimit a name, which is how f.csv can be a file
  // name, while single quotes make a string constant, which is refused where a name is expected.
  const char16_t* sql;
  // Expected dump, matched character for character, including the blanks after commas. Square
  // brackets hold a node's slots in order and "_" marks an empty one, so position tells clauses
  // apart: REPAIR TABLE with only STATISTICS gives "_, CLAUSE", the second place staying empty for
  // STRUCTURE ONLY. GoogleTest compares two plain char pointers by address, so this check works by
  // content only while StatementDump returns a string object.
  const char* dump;
};

// Pins rules that several statements share. Names in a TABLES list take the database of the
// statement, so "BACKUP DATABASE d ... TABLES t1" yields TABLE<d=d n=t1>, and a qualifier such as
// db.t is refused at its dot. INCLUDE CATALOG ONLY fills two slots where INCLUDE CATALOG fills
// one, and it is refused next to TABLES. A clause that is not allowed where it stands is left
// unread and reported as "Expected end of expression", as with RESET PUBLISHED TABLES when INCLUDE
// CATALOG is absent, or INSERT MISSING UPDATES after IGNORE MISSING UPDATES.
TEST(ParseMaintenanceStatementTest, TreesAndErrors) {
  // IMPORT TABLE and EXPORT TABLE have 13 slots whatever clauses are given: table, file, store,
  // columns, encoding, delimiter, quote, date format, time format, decimal, boolean literals,
  // headers, row limit. MAX ROWS -1 alone thus fills the last slot and leaves seven empty ones
  // between it and the encoding. The encoding slot is filled even when the clause is omitted:
  // id=-1 for that case and for AUTO, no id shown for ANSI, id=1 for UNICODE. A time format has
  // two slots of its own for the AM and PM literals, so 'hh:mm' without them ends in "[_, _]".
  const TStatementCase cases[] = {
      {u"EMPTY TABLE t", "DYNSTATEMENT.EMPTYTABLE[TABLE<n=t>, _]"},
      {u"EMPTY TABLE t IGNORE CONSTRAINTS", "DYNSTATEMENT.EMPTYTABLE[TABLE<n=t>, CLAUSE]"},
      {u"REPAIR TABLE t", "DYNSTATEMENT.REPAIRTABLE[TABLE<n=t>, _, _]"},
      {u"REPAIR TABLE t STRUCTURE ONLY STATISTICS", "DYNSTATEMENT.REPAIRTABLE[TABLE<n=t>, CLAUSE, CLAUSE]"},
      {u"REPAIR TABLE t STATISTICS", "DYNSTATEMENT.REPAIRTABLE[TABLE<n=t>, _, CLAUSE]"},
      {u"VERIFY TABLE t STRUCTURE ONLY", "DYNSTATEMENT.VERIFYTABLE[TABLE<n=t>, CLAUSE]"},
      {u"OPTIMIZE TABLE t", "DYNSTATEMENT.OPTIMIZETABLE[TABLE<n=t>, _, _]"},
      {u"OPTIMIZE TABLE t USING i NO BACKUP FILES",
       "DYNSTATEMENT.OPTIMIZETABLE[TABLE<n=t>, INDEX<n=i>, CONST<'TRUE' t=4>]"},
      {u"EXPORT TABLE t TO f IN STORE s",
       "DYNSTATEMENT.EXPORTTABLE[TABLE<n=t>, FILE<n=f>, STORE<n=s>, _, CLAUSE<id=-1>, _, _, _, _, _, _, _, "
       "_]"},
      {u"EXPORT TABLE db.t TO \"f.csv\" IN STORE s (a, b) FORMAT DELIMITED ENCODING UNICODE DELIMITER CHAR "
       u"';' QUOTE CHAR '\"' DATE FORMAT 'yyyy-mm-dd' TIME FORMAT 'hh:mm ampm' AM LITERAL 'am' PM LITERAL "
       u"'pm' DECIMAL CHAR ',' BOOLEAN TRUE LITERAL 'y' FALSE LITERAL 'n' INCLUDE HEADERS MAX ROWS 10",
       "DYNSTATEMENT.EXPORTTABLE[TABLE<d=db n=t>, FILE<n=f.csv>, STORE<n=s>, CLAUSE[COLUMN<n=a>, "
       "COLUMN<n=b>], CLAUSE<id=1>, CONST<';' t=1 len=1>, CONST<'\"' t=1 len=1>, CONST<'yyyy-mm-dd' t=1 "
       "len=10>, CONST<'hh:mm ampm' t=1 len=10>[CONST<'am' t=1 len=2>, CONST<'pm' t=1 len=2>], CONST<',' t=1 "
       "len=1>, CLAUSE[CONST<'y' t=1 len=1>, CONST<'n' t=1 len=1>], CLAUSE, CONST<'10' t=6>]"},
      {u"IMPORT TABLE t FROM f IN STORE s FORMAT XML ENCODING ANSI QUOTE CHAR '''' TIME FORMAT 'hh:mm' USE "
       u"HEADERS",
       "DYNSTATEMENT.IMPORTTABLE<id=1>[TABLE<n=t>, FILE<n=f>, STORE<n=s>, _, CLAUSE, _, CONST<''' t=1 "
       "len=1>, _, CONST<'hh:mm' t=1 len=5>[_, _], _, _, CLAUSE, _]"},
      {u"IMPORT TABLE t FROM f IN STORE s ENCODING AUTO",
       "DYNSTATEMENT.IMPORTTABLE[TABLE<n=t>, FILE<n=f>, STORE<n=s>, _, CLAUSE<id=-1>, _, _, _, _, _, _, _, "
       "_]"},
      {u"IMPORT TABLE t FROM f IN STORE s MAX ROWS -1",
       "DYNSTATEMENT.IMPORTTABLE[TABLE<n=t>, FILE<n=f>, STORE<n=s>, _, CLAUSE<id=-1>, _, _, _, _, _, _, _, "
       "CONST<'-1' t=6>]"},
      {u"IMPORT TABLE t FROM f IN STORE s FORMAT XML DELIMITER CHAR ';'",
       "ERROR Expected end of expression but instead found DELIMITER @1:45"},
      {u"IMPORT TABLE t FROM 'f' IN STORE s", "ERROR Expected file name but instead found 'f' @1:21"},
      {u"IMPORT TABLE t FROM f IN STORE s FORMAT CSV",
       "ERROR Expected DELIMITED, XML but instead found CSV @1:41"},
      {u"IMPORT TABLE t FROM f IN STORE s ENCODING UTF8",
       "ERROR Expected AUTO, ANSI, UNICODE but instead found UTF8 @1:43"},
      {u"IMPORT TABLE t FROM f IN STORE s INCLUDE HEADERS",
       "ERROR Expected end of expression but instead found INCLUDE @1:34"},
      {u"EXPORT TABLE t TO f IN STORE s USE HEADERS",
       "ERROR Expected end of expression but instead found USE @1:32"},
      {u"IMPORT TABLE t FROM f IN s", "ERROR Expected STORE but instead found s @1:26"},
      {u"IMPORT t FROM f IN STORE s", "ERROR Expected TABLE but instead found t @1:8"},
      {u"BACKUP DATABASE d AS b TO STORE s",
       "DYNSTATEMENT.BACKUPDB[DATABASE<n=d>, BACKUP<n=b>, STORE<n=s>, _, _, _, _, _, _]"},
      {u"BACKUP DATABASE d AS b TO STORE s TABLES t1, t2 DESCRIPTION 'd' COMPRESSION 6 INCLUDE CATALOG "
       u"EXCLUDE PUBLISHED UPDATES",
       "DYNSTATEMENT.BACKUPDB[DATABASE<n=d>, BACKUP<n=b>, STORE<n=s>, CLAUSE[TABLE<d=d n=t1>, TABLE<d=d "
       "n=t2>], CONST<'d' t=1 len=1>, CONST<'6' t=6>, CONST<'TRUE'>, _, CONST<'TRUE'>]"},
      {u"BACKUP DATABASE d AS b TO STORE s INCLUDE CATALOG ONLY EXCLUDE PUBLISHED UPDATES",
       "DYNSTATEMENT.BACKUPDB[DATABASE<n=d>, BACKUP<n=b>, STORE<n=s>, _, _, _, CONST<'TRUE'>, CONST<'TRUE'>, "
       "CONST<'TRUE'>]"},
      {u"BACKUP DATABASE d AS b TO STORE s TABLES t INCLUDE CATALOG ONLY",
       "ERROR Invalid expression ONLY found, the ONLY clause can only be specified when the TABLES clause is "
       "not specified @1:60"},
      {u"BACKUP DATABASE d AS b TO STORE s TABLES db.t",
       "ERROR Invalid expression . found, schema qualifier not allowed @1:44"},
      {u"BACKUP DATABASE d AS 'b' TO STORE s", "ERROR Expected backup name but instead found 'b' @1:22"},
      {u"BACKUP DATABASE d AS b STORE s", "ERROR Expected TO but instead found STORE @1:24"},
      {u"RESTORE DATABASE d FROM b IN STORE s",
       "DYNSTATEMENT.RESTOREDB[DATABASE<n=d>, BACKUP<n=b>, STORE<n=s>, _, _, _, _]"},
      {u"RESTORE DATABASE d FROM b IN STORE s TABLES t INCLUDE CATALOG RESET PUBLISHED TABLES",
       "DYNSTATEMENT.RESTOREDB[DATABASE<n=d>, BACKUP<n=b>, STORE<n=s>, CLAUSE[TABLE<d=d n=t>], "
       "CONST<'TRUE'>, _, CONST<'TRUE'>]"},
      {u"RESTORE DATABASE d FROM b IN STORE s INCLUDE CATALOG ONLY RESET PUBLISHED TABLES",
       "DYNSTATEMENT.RESTOREDB[DATABASE<n=d>, BACKUP<n=b>, STORE<n=s>, _, CONST<'TRUE'>, CONST<'TRUE'>, "
       "CONST<'TRUE'>]"},
      {u"RESTORE DATABASE d FROM b IN STORE s RESET PUBLISHED TABLES",
       "ERROR Expected end of expression but instead found RESET @1:38"},
      {u"RESTORE DATABASE d FROM b IN STORE s TABLES t INCLUDE CATALOG ONLY",
       "ERROR Invalid expression ONLY found, the ONLY clause can only be specified when the TABLES clause is "
       "not specified @1:63"},
      {u"COMPARE DATABASE a TO b", "DYNSTATEMENT.COMPAREDB[DATABASE<n=a>, DATABASE<n=b>, _]"},
      {u"COMPARE DATABASE a TO b STATEMENT TERM CHAR '!'",
       "DYNSTATEMENT.COMPAREDB[DATABASE<n=a>, DATABASE<n=b>, CONST<'!' t=1 len=1>]"},
      {u"COMPARE DATABASE a WITH b", "ERROR Expected TO but instead found WITH @1:20"},
      {u"MIGRATE DATABASE FROM m", "DYNSTATEMENT.MIGRATEDB[MIGRATOR<n=m>, CLAUSE, _, _]"},
      {u"MIGRATE DATABASE FROM m USING a = 1, b = 'x' WITH DATA START AT TABLE t",
       "DYNSTATEMENT.MIGRATEDB[MIGRATOR<n=m>, CLAUSE[CLAUSE{PARAM<n=a>, CONST<'1' t=6>}, CLAUSE{PARAM<n=b>, "
       "CONST<'x' t=1 len=1>}], CLAUSE, TABLE<n=t>]"},
      {u"MIGRATE DATABASE FROM m WITH NO DATA", "DYNSTATEMENT.MIGRATEDB[MIGRATOR<n=m>, CLAUSE, _, _]"},
      {u"MIGRATE DATABASE FROM m WITH ROWS", "ERROR Expected DATA but instead found ROWS @1:30"},
      {u"MIGRATE DATABASE FROM m USING a 1", "ERROR Expected = but instead found 1 @1:33"},
      {u"MIGRATE DATABASE FROM m START AT TABLE db.t",
       "ERROR Invalid expression . found, schema qualifier not allowed @1:42"},
      {u"PUBLISH DATABASE d", "DYNSTATEMENT.PUBLISH[DATABASE<n=d>, _, _]"},
      {u"PUBLISH DATABASE d TABLES a, b BY ROW",
       "DYNSTATEMENT.PUBLISH[DATABASE<n=d>, CLAUSE[TABLE<d=d n=a>, TABLE<d=d n=b>], CLAUSE<id=1>]"},
      {u"PUBLISH DATABASE d BY COLUMN", "DYNSTATEMENT.PUBLISH[DATABASE<n=d>, _, CLAUSE]"},
      {u"PUBLISH DATABASE d BY CELL", "ERROR Expected COLUMN, ROW but instead found CELL @1:23"},
      {u"UNPUBLISH DATABASE d TABLES a", "DYNSTATEMENT.UNPUBLISH[DATABASE<n=d>, CLAUSE[TABLE<d=d n=a>]]"},
      {u"UNPUBLISH DATABASE d", "DYNSTATEMENT.UNPUBLISH[DATABASE<n=d>, _]"},
      {u"SAVE UPDATES FOR DATABASE d AS u TO STORE s",
       "DYNSTATEMENT.SAVEDBUPDATES[DATABASE<n=d>, UPDATES<n=u>, STORE<n=s>, _, _, _, _]"},
      {u"SAVE UPDATES FOR DATABASE d AS u TO STORE s TABLES a DESCRIPTION 'd' COMPRESSION 1 IF NOT EMPTY",
       "DYNSTATEMENT.SAVEDBUPDATES[DATABASE<n=d>, UPDATES<n=u>, STORE<n=s>, CLAUSE[TABLE<d=d n=a>], "
       "CONST<'d' t=1 len=1>, CONST<'1' t=6>, CLAUSE]"},
      {u"SAVE UPDATES d AS u TO STORE s", "ERROR Expected FOR but instead found d @1:14"},
      {u"LOAD UPDATES FOR DATABASE d FROM u IN STORE s",
       "DYNSTATEMENT.LOADDBUPDATES[DATABASE<n=d>, UPDATES<n=u>, STORE<n=s>, _, _, _, _, _]"},
      {u"LOAD UPDATES FOR DATABASE d FROM u IN STORE s TABLES a, b MERGE DUPLICATE INSERTS IGNORE MISSING "
       u"UPDATES DISABLE TRIGGERS",
       "DYNSTATEMENT.LOADDBUPDATES[DATABASE<n=d>, UPDATES<n=u>, STORE<n=s>, CLAUSE[TABLE<d=d n=a>, TABLE<d=d "
       "n=b>], CLAUSE, CLAUSE, _, CLAUSE]"},
      {u"LOAD UPDATES FOR DATABASE d FROM u IN STORE s INSERT MISSING UPDATES",
       "DYNSTATEMENT.LOADDBUPDATES[DATABASE<n=d>, UPDATES<n=u>, STORE<n=s>, _, _, _, CLAUSE, _]"},
      {u"LOAD UPDATES FOR DATABASE d FROM u IN STORE s IGNORE MISSING UPDATES INSERT MISSING UPDATES",
       "ERROR Expected end of expression but instead found INSERT @1:70"},
      {u"COPY FILE a IN STORE s TO b", "DYNSTATEMENT.COPYFILE[FILE<n=a>, STORE<n=s>, FILE<n=b>, _]"},
      {u"COPY FILE \"a.txt\" IN STORE s TO \"b.txt\" IN STORE t",
       "DYNSTATEMENT.COPYFILE[FILE<n=a.txt>, STORE<n=s>, FILE<n=b.txt>, STORE<n=t>]"},
      {u"COPY a IN STORE s TO b", "ERROR Expected FILE but instead found a @1:6"},
      {u"RENAME FILE a IN STORE s TO b", "DYNSTATEMENT.RENAMEFILE[FILE<n=a>, STORE<n=s>, FILE<n=b>]"},
      {u"RENAME FILE a TO b", "ERROR Expected IN but instead found TO @1:15"},
      {u"DELETE FILE a FROM STORE s", "DYNSTATEMENT.DELETEFILE[FILE<n=a>, STORE<n=s>]"},
  };
  // EXPECT_EQ rather than ASSERT_EQ lets the loop go on after a mismatch, so one run reports every
  // row that differs, which helps when a layout change touches many goldens. The rows carry no
  // name or index, so the statement itself is added to the failure message to identify the row. It
  // is converted to UTF-8 first because a narrow stream does not print a char16_t pointer as text.
  for (const TStatementCase& c : cases) EXPECT_EQ(StatementDump(c.sql), c.dump) << Utf16ToUtf8(c.sql);
}

}  // namespace
}  // namespace cvn
