// Configuration statements: databases, users, roles, modules, text filters,
// word generators, migrators, jobs with every schedule, stores, GRANT and
// REVOKE, ENABLE and DISABLE, SET, and the session statements. Each golden is
// the whole tree (slot counts and empty slots) or the error with its position.

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/sql/support/support_statement.h"

namespace cvn {
namespace {

using test::StatementDump;

// One row of the table: a statement and the exact text its parse must give. It is a plain
// aggregate, so rows are written as brace pairs in member order. The differing character types
// make the compiler reject a row whose two parts are swapped.
struct TStatementCase {
  // Long statements are split into adjacent u literals, which the compiler joins with nothing in
  // between. The space between two words must therefore stand inside one of the pieces, as in the
  // piece ending with AND and a space before the one starting with TIME. Adding or dropping a
  // space also moves every later column, so the position in an error golden has to be counted over
  // the joined text.
  const char16_t* sql;
  // Either a tree or a line starting with ERROR. An unexpected token is reported at its first
  // character: in ALTER USER u DESCRIPTION 'x' the word DESCRIPTION starts at column 14. If the
  // text ends too early, the message says Missing and points at the last character: CREATE
  // DATABASE d is 17 characters long and gives 1:17. Lists of expected words are compared
  // literally, so adding a keyword to the grammar or reordering one changes these strings.
  const char* dump;
};

// The id on a statement node tells the object kind and stays the same across verbs: 5 for CREATE,
// DROP, ENABLE and RESET of a job. Clauses left out keep their slot, so later ones do not move:
// ALTER TEXT FILTER with only a description still has four slots. A store has 17 slots, with path,
// address, host, port and service each in their own. ENCRYPTED fills a marker slot and its
// optional password the next one, while ENCRYPTION PASSWORD fills only the password slot.
// Privileges go to AUTHORIZATION nodes, roles to USER nodes.
TEST(ParseConfigStatementTest, TreesAndErrors) {
  // A created or altered job has 16 slots. The fifth holds the schedule, the sixth the EVERY
  // count, the seventh seven weekdays from Mon, the eighth the day of the month, the ninth a
  // weekday of the month and the tenth twelve months from Jan. LAST Fri OF Jan, Jul gives an outer
  // 5 for LAST, an inner 5 for Fri, and months one and seven; a plain Wed leaves the outer text
  // empty over an inner 3. The job's source text is a rebuilt quoted header plus the body up to
  // the next token, so a comment after END is kept.
  const TStatementCase cases[] = {
      {u"CREATE DATABASE d IN MEMORY", "DYNSTATEMENT.CREATE<id=1>[DATABASE<n=d>, _, _, _, _]"},
      {u"CREATE DATABASE d PATH 'data' UNENCRYPTED CATALOG",
       "DYNSTATEMENT.CREATE<id=1>[DATABASE<n=d>, CONST<'data' t=1 len=4>, CONST<'FALSE' t=4>, _, _]"},
      {u"ALTER DATABASE d PATH 'x' ENCRYPTED CATALOG DESCRIPTION 'desc' ATTRIBUTES 'a'",
       "DYNSTATEMENT.ALTER<id=1>[DATABASE<n=d>, CONST<'x' t=1 len=1>, CONST<'TRUE' t=4>, CONST<'desc' t=1 "
       "len=4>, CONST<'a' t=1 len=1>]"},
      {u"DROP DATABASE d KEEP CONTENTS", "DYNSTATEMENT.DROP<id=1>[DATABASE<n=d>, CLAUSE]"},
      {u"DROP DATABASE d", "DYNSTATEMENT.DROP<id=1>[DATABASE<n=d>, _]"},
      {u"RENAME DATABASE d TO e", "DYNSTATEMENT.RENAME<id=1>[DATABASE<n=d>, DATABASE<n=e>]"},
      {u"CREATE USER u PASSWORD 'pw' DESCRIPTION 'd' ATTRIBUTES 'a'",
       "DYNSTATEMENT.CREATE<id=14>[USER<n=u>, CONST<'pw' t=1 len=2>, CONST<'d' t=1 len=1>, CONST<'a' t=1 "
       "len=1>]"},
      {u"ALTER USER u PASSWORD 'pw'", "DYNSTATEMENT.ALTER<id=14>[USER<n=u>, CONST<'pw' t=1 len=2>, _, _]"},
      {u"DROP USER u", "DYNSTATEMENT.DROP<id=14>[USER<n=u>]"},
      {u"RENAME USER u TO v", "DYNSTATEMENT.RENAME<id=14>[USER<n=u>, USER<n=v>]"},
      {u"CREATE ROLE r DESCRIPTION 'd' ATTRIBUTES 'a'",
       "DYNSTATEMENT.CREATE<id=9>[ROLE<n=r>, CONST<'d' t=1 len=1>, CONST<'a' t=1 len=1>]"},
      {u"ALTER ROLE r", "DYNSTATEMENT.ALTER<id=9>[ROLE<n=r>, _, _]"},
      {u"DROP ROLE r", "DYNSTATEMENT.DROP<id=9>[ROLE<n=r>]"},
      {u"RENAME ROLE r TO s", "DYNSTATEMENT.RENAME<id=9>[ROLE<n=r>, ROLE<n=s>]"},
      {u"CREATE MODULE m PATH 'lib.so' DESCRIPTION 'd'",
       "DYNSTATEMENT.CREATE<id=17>[MODULE<n=m>, CONST<'lib.so' t=1 len=6>, CONST<'d' t=1 len=1>]"},
      {u"ALTER MODULE m PATH 'lib2.so'",
       "DYNSTATEMENT.ALTER<id=17>[MODULE<n=m>, CONST<'lib2.so' t=1 len=7>, _]"},
      {u"DROP MODULE m", "DYNSTATEMENT.DROP<id=17>[MODULE<n=m>]"},
      {u"RENAME MODULE m TO n", "DYNSTATEMENT.RENAME<id=17>[MODULE<n=m>, MODULE<n=n>]"},
      {u"CREATE TEXT FILTER f TYPE 'pdf' MODULE m DESCRIPTION 'd'",
       "DYNSTATEMENT.CREATE<id=11>[TEXTFILTER<n=f>, CONST<'pdf' t=1 len=3>, MODULE<n=m>, CONST<'d' t=1 "
       "len=1>]"},
      {u"ALTER TEXT FILTER f DESCRIPTION 'd'",
       "DYNSTATEMENT.ALTER<id=11>[TEXTFILTER<n=f>, _, _, CONST<'d' t=1 len=1>]"},
      {u"DROP TEXT FILTER f", "DYNSTATEMENT.DROP<id=11>[TEXTFILTER<n=f>]"},
      {u"RENAME TEXT FILTER f TO g", "DYNSTATEMENT.RENAME<id=11>[TEXTFILTER<n=f>, TEXTFILTER<n=g>]"},
      {u"CREATE WORD GENERATOR w MODULE m", "DYNSTATEMENT.CREATE<id=16>[WORDGEN<n=w>, MODULE<n=m>, _]"},
      {u"ALTER WORD GENERATOR w DESCRIPTION 'x'",
       "DYNSTATEMENT.ALTER<id=16>[WORDGEN<n=w>, _, CONST<'x' t=1 len=1>]"},
      {u"DROP WORD GENERATOR w", "DYNSTATEMENT.DROP<id=16>[WORDGEN<n=w>]"},
      {u"RENAME WORD GENERATOR w TO x", "DYNSTATEMENT.RENAME<id=16>[WORDGEN<n=w>, WORDGEN<n=x>]"},
      {u"CREATE MIGRATOR mi MODULE m DESCRIPTION 'x'",
       "DYNSTATEMENT.CREATE<id=7>[MIGRATOR<n=mi>, MODULE<n=m>, CONST<'x' t=1 len=1>]"},
      {u"ALTER MIGRATOR mi", "DYNSTATEMENT.ALTER<id=7>[MIGRATOR<n=mi>, _, _]"},
      {u"DROP MIGRATOR mi", "DYNSTATEMENT.DROP<id=7>[MIGRATOR<n=mi>]"},
      {u"RENAME MIGRATOR mi TO mj", "DYNSTATEMENT.RENAME<id=7>[MIGRATOR<n=mi>, MIGRATOR<n=mj>]"},
      {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2020-12-31' ONCE BETWEEN TIME '00:00' AND "
       u"TIME '23:59' BEGIN END",
       "DYNSTATEMENT.CREATE<'JOB \"j\"\r\nBEGIN END' id=5>[JOB<n=j>[CLAUSE, _, _, _, _, "
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE, _, _]], USER<n=u>, CONST<'2020-01-01' t=10>, "
       "CONST<'2020-12-31' t=10>, CLAUSE, _, _, _, _, _, CONST<'00:00' t=11>, CONST<'23:59' t=11>, _, _, _, "
       "_]"},
      {u"ALTER JOB \"j k\" RUN AS u FROM DATE '2020-01-01' TO DATE '2020-12-31' HOURLY ON Sat, Sun BETWEEN "
       u"TIME '08:00' AND TIME '18:00' CATEGORY 'c' BEGIN USE hotel; END /* kept */ DESCRIPTION 'd' VERSION "
       u"1.5 ATTRIBUTES 'a'",
       "DYNSTATEMENT.ALTER<'JOB \"j k\"\r\nBEGIN USE hotel; END /* kept */ ' id=5>[JOB<n=j k>[CLAUSE, _, _, "
       "_, _, BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.USEDB[DATABASE<n=hotel>]], _, _]], USER<n=u>, "
       "CONST<'2020-01-01' t=10>, CONST<'2020-12-31' t=10>, CLAUSE<id=6>, _, CLAUSE[_, _, _, _, _, "
       "CONST<'Sat' t=1>, CONST<'Sun' t=1>], _, _, _, CONST<'08:00' t=11>, CONST<'18:00' t=11>, CONST<'c' "
       "t=1 len=1>, CONST<'d' t=1 len=1>, CONST<'1.5' t=8>, CONST<'a' t=1 len=1>]"},
      {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2020-12-31' DAILY BETWEEN TIME '00:00' AND "
       u"TIME '23:59' BEGIN END",
       "DYNSTATEMENT.CREATE<'JOB \"j\"\r\nBEGIN END' id=5>[JOB<n=j>[CLAUSE, _, _, _, _, "
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE, _, _]], USER<n=u>, CONST<'2020-01-01' t=10>, "
       "CONST<'2020-12-31' t=10>, CLAUSE<id=1>, _, _, _, _, _, CONST<'00:00' t=11>, CONST<'23:59' t=11>, _, "
       "_, _, _]"},
      {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2020-12-31' WEEKLY ON Mon BETWEEN TIME "
       u"'00:00' AND TIME '23:59' BEGIN END",
       "DYNSTATEMENT.CREATE<'JOB \"j\"\r\nBEGIN END' id=5>[JOB<n=j>[CLAUSE, _, _, _, _, "
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE, _, _]], USER<n=u>, CONST<'2020-01-01' t=10>, "
       "CONST<'2020-12-31' t=10>, CLAUSE<id=2>, _, CLAUSE[CONST<'Mon' t=1>, _, _, _, _, _, _], _, _, _, "
       "CONST<'00:00' t=11>, CONST<'23:59' t=11>, _, _, _, _]"},
      {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2020-12-31' MONTHLY ON LAST Fri OF Jan, Jul "
       u"BETWEEN TIME '00:00' AND TIME '23:59' BEGIN END",
       "DYNSTATEMENT.CREATE<'JOB \"j\"\r\nBEGIN END' id=5>[JOB<n=j>[CLAUSE, _, _, _, _, "
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE, _, _]], USER<n=u>, CONST<'2020-01-01' t=10>, "
       "CONST<'2020-12-31' t=10>, CLAUSE<id=3>, _, _, _, CONST<'5' t=6>[CONST<'5' t=6>], CLAUSE[CONST<'Jan' "
       "t=1>, _, _, _, _, _, CONST<'Jul' t=1>, _, _, _, _, _], CONST<'00:00' t=11>, CONST<'23:59' t=11>, _, "
       "_, _, _]"},
      {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2020-12-31' MONTHLY ON DAY 31 OF Jan BETWEEN "
       u"TIME '00:00' AND TIME '23:59' BEGIN END",
       "DYNSTATEMENT.CREATE<'JOB \"j\"\r\nBEGIN END' id=5>[JOB<n=j>[CLAUSE, _, _, _, _, "
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE, _, _]], USER<n=u>, CONST<'2020-01-01' t=10>, "
       "CONST<'2020-12-31' t=10>, CLAUSE<id=3>, _, _, CONST<'31' t=6>, _, CLAUSE[CONST<'Jan' t=1>, _, _, _, "
       "_, _, _, _, _, _, _, _], CONST<'00:00' t=11>, CONST<'23:59' t=11>, _, _, _, _]"},
      {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2020-12-31' MONTHLY ON Wed OF Dec BETWEEN "
       u"TIME '00:00' AND TIME '23:59' BEGIN END",
       "DYNSTATEMENT.CREATE<'JOB \"j\"\r\nBEGIN END' id=5>[JOB<n=j>[CLAUSE, _, _, _, _, "
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE, _, _]], USER<n=u>, CONST<'2020-01-01' t=10>, "
       "CONST<'2020-12-31' t=10>, CLAUSE<id=3>, _, _, _, CONST<t=6>[CONST<'3' t=6>], CLAUSE[_, _, _, _, _, "
       "_, _, _, _, _, _, CONST<'Dec' t=1>], CONST<'00:00' t=11>, CONST<'23:59' t=11>, _, _, _, _]"},
      {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2020-12-31' EVERY 15 MINUTES ON Mon, Tue "
       u"BETWEEN TIME '00:00' AND TIME '23:59' BEGIN END",
       "DYNSTATEMENT.CREATE<'JOB \"j\"\r\nBEGIN END' id=5>[JOB<n=j>[CLAUSE, _, _, _, _, "
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE, _, _]], USER<n=u>, CONST<'2020-01-01' t=10>, "
       "CONST<'2020-12-31' t=10>, CLAUSE<id=8>, CONST<'15' t=6>, CLAUSE[CONST<'Mon' t=1>, CONST<'Tue' t=1>, "
       "_, _, _, _, _], _, _, _, CONST<'00:00' t=11>, CONST<'23:59' t=11>, _, _, _, _]"},
      {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2020-12-31' EVERY 2 HOURS BETWEEN TIME "
       u"'00:00' AND TIME '23:59' BEGIN END",
       "DYNSTATEMENT.CREATE<'JOB \"j\"\r\nBEGIN END' id=5>[JOB<n=j>[CLAUSE, _, _, _, _, "
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE, _, _]], USER<n=u>, CONST<'2020-01-01' t=10>, "
       "CONST<'2020-12-31' t=10>, CLAUSE<id=7>, CONST<'2' t=6>, _, _, _, _, CONST<'00:00' t=11>, "
       "CONST<'23:59' t=11>, _, _, _, _]"},
      {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2020-12-31' EVERY 3 DAYS BETWEEN TIME '00:00' "
       u"AND TIME '23:59' BEGIN END",
       "DYNSTATEMENT.CREATE<'JOB \"j\"\r\nBEGIN END' id=5>[JOB<n=j>[CLAUSE, _, _, _, _, "
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE, _, _]], USER<n=u>, CONST<'2020-01-01' t=10>, "
       "CONST<'2020-12-31' t=10>, CLAUSE<id=4>, CONST<'3' t=6>, _, _, _, _, CONST<'00:00' t=11>, "
       "CONST<'23:59' t=11>, _, _, _, _]"},
      {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2020-12-31' EVERY 2 WEEKS ON Thu BETWEEN TIME "
       u"'00:00' AND TIME '23:59' BEGIN END",
       "DYNSTATEMENT.CREATE<'JOB \"j\"\r\nBEGIN END' id=5>[JOB<n=j>[CLAUSE, _, _, _, _, "
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE, _, _]], USER<n=u>, CONST<'2020-01-01' t=10>, "
       "CONST<'2020-12-31' t=10>, CLAUSE<id=5>, CONST<'2' t=6>, CLAUSE[_, _, _, CONST<'Thu' t=1>, _, _, _], "
       "_, _, _, CONST<'00:00' t=11>, CONST<'23:59' t=11>, _, _, _, _]"},
      {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2020-12-31' AT SERVER START BETWEEN TIME "
       u"'00:00' AND TIME '23:59' BEGIN END",
       "DYNSTATEMENT.CREATE<'JOB \"j\"\r\nBEGIN END' id=5>[JOB<n=j>[CLAUSE, _, _, _, _, "
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE, _, _]], USER<n=u>, CONST<'2020-01-01' t=10>, "
       "CONST<'2020-12-31' t=10>, CLAUSE<id=9>, _, _, _, _, _, CONST<'00:00' t=11>, CONST<'23:59' t=11>, _, "
       "_, _, _]"},
      {u"DROP JOB j", "DYNSTATEMENT.DROP<id=5>[JOB<n=j>]"},
      {u"RENAME JOB j TO k", "DYNSTATEMENT.RENAME<id=5>[JOB<n=j>, JOB<n=k>]"},
      {u"CREATE STORE s AS LOCAL PATH 'x' DESCRIPTION 'd'",
       "DYNSTATEMENT.CREATE<id=6>[STORE<n=s>, CONST<'x' t=1 len=1>, _, _, _, _, _, _, _, _, _, _, _, _, _, "
       "CONST<'d' t=1 len=1>, _]"},
      {u"ALTER STORE s AS REMOTE HOST 'h' SERVICE 's' USER u PASSWORD 'p' STORE r ENCRYPTION PASSWORD 'e'",
       "DYNSTATEMENT.ALTER<id=6>[STORE<n=s>, _, _, CONST<'h' t=1 len=1>, _, CONST<'s' t=1 len=1>, USER<n=u>, "
       "CONST<'p' t=1 len=1>, STORE<n=r>, _, _, CONST<'e' t=1 len=1>, _, _, _, _, _]"},
      {u"CREATE STORE s AS REMOTE ADDRESS 'h' PORT 1 USER u PASSWORD 'p' STORE r SIGNATURE 'x' ENCRYPTED "
       u"WITH PASSWORD 'e' COMPRESSION 2 TIMEOUT 3 PING 4 DESCRIPTION 'd' ATTRIBUTES 'a'",
       "DYNSTATEMENT.CREATE<id=6>[STORE<n=s>, _, CONST<'h' t=1 len=1>, _, CONST<'1' t=6>, _, USER<n=u>, "
       "CONST<'p' t=1 len=1>, STORE<n=r>, CONST<'x' t=1 len=1>, CLAUSE, CONST<'e' t=1 len=1>, CONST<'2' "
       "t=6>, CONST<'3' t=6>, CONST<'4' t=6>, CONST<'d' t=1 len=1>, CONST<'a' t=1 len=1>]"},
      {u"CREATE STORE s AS REMOTE ADDRESS 'h' PORT 1 USER u PASSWORD 'p' STORE r ENCRYPTED",
       "DYNSTATEMENT.CREATE<id=6>[STORE<n=s>, _, CONST<'h' t=1 len=1>, _, CONST<'1' t=6>, _, USER<n=u>, "
       "CONST<'p' t=1 len=1>, STORE<n=r>, _, CLAUSE, _, _, _, _, _, _]"},
      {u"DROP STORE s KEEP CONTENTS", "DYNSTATEMENT.DROP<id=6>[STORE<n=s>, CLAUSE]"},
      {u"RENAME STORE s TO t", "DYNSTATEMENT.RENAME<id=6>[STORE<n=s>, STORE<n=t>]"},
      {u"GRANT ALL PRIVILEGES ON TABLE t TO PUBLIC",
       "DYNSTATEMENT.GRANTPRIVILEGES[CLAUSE[PRIVILEGE<n=ALL>], TABLE<n=t>, CLAUSE[AUTHORIZATION<n=PUBLIC>]]"},
      {u"GRANT SELECT, INSERT ON DATABASE d TO u, r",
       "DYNSTATEMENT.GRANTPRIVILEGES[CLAUSE[PRIVILEGE<n=SELECT>, PRIVILEGE<n=INSERT>], DATABASE<n=d>, "
       "CLAUSE[AUTHORIZATION<n=u>, AUTHORIZATION<n=r>]]"},
      {u"GRANT BACKUP, RESTORE ON STORE s TO u",
       "DYNSTATEMENT.GRANTPRIVILEGES[CLAUSE[PRIVILEGE<n=BACKUP>, PRIVILEGE<n=RESTORE>], STORE<n=s>, "
       "CLAUSE[AUTHORIZATION<n=u>]]"},
      {u"GRANT SELECT ON VIEW v TO u",
       "DYNSTATEMENT.GRANTPRIVILEGES[CLAUSE[PRIVILEGE<n=SELECT>], VIEW<n=v>, CLAUSE[AUTHORIZATION<n=u>]]"},
      {u"GRANT EXECUTE ON FUNCTION f TO u",
       "DYNSTATEMENT.GRANTPRIVILEGES[CLAUSE[PRIVILEGE<n=EXECUTE>], FUNCTION<n=f>, "
       "CLAUSE[AUTHORIZATION<n=u>]]"},
      {u"REVOKE EXECUTE ON PROCEDURE p FROM r",
       "DYNSTATEMENT.REVOKEPRIVILEGES[CLAUSE[PRIVILEGE<n=EXECUTE>], PROCEDURE<n=p>, "
       "CLAUSE[AUTHORIZATION<n=r>]]"},
      {u"REVOKE ALL PRIVILEGES ON TABLE t FROM u",
       "DYNSTATEMENT.REVOKEPRIVILEGES[CLAUSE[PRIVILEGE<n=ALL>], TABLE<n=t>, CLAUSE[AUTHORIZATION<n=u>]]"},
      {u"GRANT Administrators TO u1, u2",
       "DYNSTATEMENT.GRANTROLES[CLAUSE[ROLE<n=Administrators>], CLAUSE[USER<n=u1>, USER<n=u2>]]"},
      {u"GRANT Administrators TO Managers",
       "DYNSTATEMENT.GRANTROLES[CLAUSE[ROLE<n=Administrators>], CLAUSE[USER<n=Managers>]]"},
      {u"REVOKE r1, r2 FROM u",
       "DYNSTATEMENT.REVOKEROLES[CLAUSE[ROLE<n=r1>, ROLE<n=r2>], CLAUSE[USER<n=u>]]"},
      {u"ENABLE TRIGGER tr ON t", "DYNSTATEMENT.ENABLE<id=13>[TRIGGER<n=tr>, _, TABLE<n=t>]"},
      {u"DISABLE TRIGGERS ON t", "DYNSTATEMENT.DISABLE<id=13>[_, _, TABLE<n=t>]"},
      {u"ENABLE JOB j", "DYNSTATEMENT.ENABLE<id=5>[JOB<n=j>]"},
      {u"DISABLE JOBS", "DYNSTATEMENT.DISABLE<id=5>[_]"},
      {u"ENABLE DEFAULTS ON t", "DYNSTATEMENT.ENABLE<id=19>[TABLE<n=t>]"},
      {u"DISABLE GENERATED ON t", "DYNSTATEMENT.DISABLE<id=20>[TABLE<n=t>]"},
      {u"ENABLE STATEMENT LOGGING", "DYNSTATEMENT.ENABLE<id=25>[_, _]"},
      {u"ENABLE STATEMENT LOGGING MINIMUM EXECUTION 5 MAXIMUM LOGGED 100",
       "DYNSTATEMENT.ENABLE<id=25>[CONST<'5' t=6>, CONST<'100' t=6>]"},
      {u"DISABLE STATEMENT LOGGING", "DYNSTATEMENT.DISABLE<id=25>"},
      {u"SET BACKUPS STORE TO s", "DYNSTATEMENT.SETDYN<id=21>[STORE<n=s>]"},
      {u"SET FILES STORE TO s", "DYNSTATEMENT.SETDYN<id=22>[STORE<n=s>]"},
      {u"SET UPDATES STORE TO s", "DYNSTATEMENT.SETDYN<id=23>[STORE<n=s>]"},
      {u"SET INFORMATION COLLATE TO ANSI_CI", "DYNSTATEMENT.SETDYN<id=24>[COLLATIONREF<n=ANSI_CI>]"},
      {u"SET INFORMATION COLLATE TO;", "DYNSTATEMENT.SETDYN<id=24>[_]"},
      {u"SET MIGRATOR TO m", "DYNSTATEMENT.SETDYN<id=7>[MIGRATOR<n=m>]"},
      {u"DISCONNECT SERVER SESSION 3", "DYNSTATEMENT.DISCONNECTSESSION[CONST<'3' t=6>]"},
      {u"REMOVE SERVER SESSION 4", "DYNSTATEMENT.REMOVESESSION[CONST<'4' t=6>]"},
      {u"RESET SERVER SESSION STATISTICS 5", "DYNSTATEMENT.RESET<id=18>[CONST<'5' t=6>]"},
      {u"RESET SESSION STATISTICS 5", "DYNSTATEMENT.RESET<id=18>[CONST<'5' t=6>]"},
      {u"RESET JOB j", "DYNSTATEMENT.RESET<id=5>[JOB<n=j>]"},
      {u"ALTER USER u DESCRIPTION 'x'", "ERROR Expected PASSWORD but instead found DESCRIPTION @1:14"},
      {u"CREATE DATABASE d", "ERROR Missing PATH, IN MEMORY @1:17"},
      {u"CREATE DATABASE d PATH 'x' ENCRYPTED", "ERROR Missing CATALOG @1:36"},
      {u"CREATE DATABASE d PATH 'x' DESCRIPTION 'd' ENCRYPTED CATALOG",
       "ERROR Expected end of expression but instead found ENCRYPTED @1:44"},
      {u"CREATE MODULE m DESCRIPTION 'd'", "ERROR Expected PATH but instead found DESCRIPTION @1:17"},
      {u"CREATE TEXT FILTER f MODULE m", "ERROR Expected TYPE but instead found MODULE @1:22"},
      {u"CREATE TEXT FILTER f TYPE 'pdf'", "ERROR Missing MODULE @1:31"},
      {u"ALTER TEXT FILTER f TYPE 'pdf'", "ERROR Expected end of expression but instead found TYPE @1:21"},
      {u"CREATE WORD g", "ERROR Expected GENERATOR but instead found g @1:13"},
      {u"DROP TEXT f", "ERROR Expected FILTER but instead found f @1:11"},
      {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2020-12-31' EVERY 2 MONTHS BETWEEN TIME "
       u"'00:00' AND TIME '23:59' BEGIN END",
       "ERROR Expected DAYS, WEEKS but instead found MONTHS @1:75"},
      {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2020-12-31' YEARLY BETWEEN TIME '00:00' AND "
       u"TIME '23:59' BEGIN END",
       "ERROR Expected ONCE, HOURLY, DAILY, WEEKLY, MONTHLY, EVERY, AT SERVER START but instead found YEARLY "
       "@1:67"},
      {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2020-12-31' WEEKLY BETWEEN TIME '00:00' AND "
       u"TIME '23:59' BEGIN END",
       "ERROR Expected ON but instead found BETWEEN @1:74"},
      {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2020-12-31' MONTHLY ON FIFTH Mon OF Jan "
       u"BETWEEN TIME '00:00' AND TIME '23:59' BEGIN END",
       "ERROR Invalid expression FIFTH found, a day must be specified @1:78"},
      {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2020-12-31' DAILY ON Mon, Mon BETWEEN TIME "
       u"'00:00' AND TIME '23:59' BEGIN END",
       "ERROR Invalid expression Mon found, duplicate day specified @1:81"},
      {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2020-12-31' ONCE BEGIN END",
       "ERROR Expected BETWEEN but instead found BEGIN @1:72"},
      {u"CREATE JOB j(x INTEGER) RUN AS u", "ERROR Expected RUN but instead found ( @1:13"},
      {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2020-12-31' ONCE BETWEEN TIME '00:00' AND "
       u"TIME '23:59' BEGIN",
       "ERROR Missing END @1:114"},
      {u"CREATE STORE s LOCAL PATH 'x'", "ERROR Expected AS but instead found LOCAL @1:16"},
      {u"CREATE STORE s AS SHARED PATH 'x'", "ERROR Expected LOCAL, REMOTE but instead found SHARED @1:19"},
      {u"CREATE STORE s AS REMOTE PATH 'x'", "ERROR Expected ADDRESS, HOST but instead found PATH @1:26"},
      {u"CREATE STORE s AS REMOTE HOST 'h' USER u",
       "ERROR Expected PORT, SERVICE but instead found USER @1:35"},
      {u"CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u STORE r",
       "ERROR Expected PASSWORD but instead found STORE @1:49"},
      {u"CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 'p' STORE r ENCRYPTED WITH PASSWORD 'e' "
       u"ENCRYPTION PASSWORD 'f'",
       "ERROR Expected end of expression but instead found ENCRYPTION @1:98"},
      {u"GRANT SELECT, ALL ON TABLE t TO PUBLIC",
       "ERROR Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, RESTORE, "
       "EXECUTE but instead found ALL @1:15"},
      {u"GRANT ALL ON TABLE t TO u", "ERROR Expected PRIVILEGES but instead found ON @1:11"},
      {u"GRANT SELECT ON INDEX i TO u",
       "ERROR Expected DATABASE, STORE, TABLE, VIEW, PROCEDURE, FUNCTION but instead found INDEX @1:17"},
      {u"GRANT SELECT ON TABLE db.t TO u",
       "ERROR Invalid expression . found, schema qualifier not allowed @1:25"},
      {u"GRANT SELECT ON TABLE t u", "ERROR Expected TO but instead found u @1:25"},
      {u"GRANT Administrators TO", "ERROR Missing user name @1:23"},
      {u"ENABLE TABLE t",
       "ERROR Expected TRIGGER, TRIGGERS, JOB, JOBS, DEFAULTS, GENERATED, STATEMENT but instead found TABLE "
       "@1:8"},
      {u"DISABLE STATEMENT LOGGING MINIMUM EXECUTION 5",
       "ERROR Expected end of expression but instead found MINIMUM @1:27"},
      {u"ENABLE TRIGGER tr ON db.t", "ERROR Invalid expression . found, schema qualifier not allowed @1:24"},
      {u"SET DEFAULT STORE TO s",
       "ERROR Expected BACKUPS, FILES, UPDATES, INFORMATION, MIGRATOR but instead found DEFAULT @1:5"},
      {u"SET BACKUPS STORE s", "ERROR Expected TO but instead found s @1:19"},
      {u"DISCONNECT SESSION 3", "ERROR Expected SERVER but instead found SESSION @1:12"},
      {u"RESET SERVER STATISTICS 1", "ERROR Expected SESSION but instead found STATISTICS @1:14"},
      {u"RESET USER u", "ERROR Expected SERVER SESSION STATISTICS, JOB but instead found USER @1:7"},
  };
  // All rows run even after a mismatch, and each failure prints its own SQL, converted to UTF-8
  // for the message stream. Rows do not depend on each other, so their order is free. A new clause
  // slot in a statement changes the golden of every row of that statement, including rows that do
  // not use the clause, because empty slots are printed too.
  for (const TStatementCase& c : cases) EXPECT_EQ(StatementDump(c.sql), c.dump) << Utf16ToUtf8(c.sql);
}

}  // namespace
}  // namespace cvn
