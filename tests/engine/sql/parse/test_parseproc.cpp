// Procedural statements and routines: golden trees of blocks and of every
// statement form, the routine entries with the options their callers pass,
// and the errors with their positions.

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "tests/engine/sql/support/support_smallstack.h"
#include "tests/engine/sql/support/support_statement.h"
#include "tests/engine/sql/support/support_treedump.h"
#include "tests/engine/sql/support/support_treeshape.h"

namespace cvn {
namespace {

using test::DumpTree;

// Checks the procedural parser by turning routine texts into tree dumps or error strings and
// comparing these with golden values. The entry kind picks the option set, the header text and the
// parser method together, so one value fixes the whole context of a case. BlockDump wraps a
// statement body in a header and passes it to RoutineDump, which parses it, checks the tree's
// shape and dumps either the routine or its block. Trigger and ErrorTrigger share text and method
// and differ only in options. The last tests drive a parser themselves, for conversion, positions,
// round trips and nesting depth.
enum class TEntry { Function, Procedure, Script, Job, Trigger, ErrorTrigger };

// The options the catalog and configuration objects pass for each kind.
TCVNParseOptions EntryOptions(TEntry entry) {
  // Shared by the kinds whose statements may qualify names with a schema and a table; functions
  // and procedures go without these two options.
  const TCVNParseOptions qualifiers{poAllowSchemaQualifier, poAllowTableQualifier};
  switch (entry) {
    case TEntry::Function:
      // The smallest set: a cursor declared WITH RETURN and the USE statement are both refused in
      // a function. OUT parameters need no option here, since the function entry accepts them even
      // though ParseParameterList refuses them when called without options.
      return TCVNParseOptions{poCheckEndRoutine};
    case TEntry::Procedure:
      // poAllowCursorReturn is what lets a procedure declare a cursor WITH RETURN, the declaration
      // that fails in a function.
      return TCVNParseOptions{poCheckEndRoutine, poAllowCursorReturn};
    case TEntry::Script:
      // Operator + joins two option sets, so scripts get the qualifiers as well as cursor results
      // and USE.
      return qualifiers + TCVNParseOptions{poCheckEndRoutine, poAllowCursorReturn, poAllowDatabaseUse};
    case TEntry::Job:
      // poNoParameters makes "JOB j (a INTEGER)" fail at the parenthesis with "Expected BEGIN",
      // because the list is skipped and the block is due next.
      return qualifiers + TCVNParseOptions{poCheckEndRoutine, poNoParameters, poAllowDatabaseUse};
    case TEntry::Trigger:
      // Without poAllowExceptionHandling and poAllowRetry, RETRY and ERRORCODE() are errors in an
      // ordinary trigger.
      return qualifiers + TCVNParseOptions{poCheckEndRoutine, poNoParameters};
    case TEntry::ErrorTrigger:
      // The ordinary trigger set plus two options. They allow RAISE, RETRY and the error functions
      // in the main body, not just in an EXCEPTION section.
      return qualifiers +
             TCVNParseOptions{poCheckEndRoutine, poNoParameters, poAllowExceptionHandling, poAllowRetry};
  }
  // Reached by no enumerator, as each has its own return above; it gives the function a value on
  // the path after the switch.
  return {};
}

// The routine tree of text, or "ERROR <message> @<line>:<column>".
std::string RoutineDump(TEntry entry, std::u16string_view text, bool blockOnly = false) {
  TCVNRoutineParser parser;
  try {
    // Parsing starts here with a new parser for each text, so an error in one case leaves nothing
    // behind for the next.
    parser.Initialize(text);
    const TCVNParseOptions options = EntryOptions(entry);
    TCVNExprTokenPtr tree;
    switch (entry) {
      case TEntry::Function:
        tree = parser.ParseFunctionRoutine(options);
        break;
      case TEntry::Procedure:
        tree = parser.ParseProcedureRoutine(options);
        break;
      case TEntry::Script:
        tree = parser.ParseScriptRoutine(options);
        break;
      case TEntry::Job:
        tree = parser.ParseJobRoutine(options);
        break;
      case TEntry::Trigger:
      case TEntry::ErrorTrigger:
        // Both trigger kinds use the same entry; what the block may contain is decided by the
        // options alone.
        tree = parser.ParseTriggerRoutine(options);
        break;
    }
    // The shape is checked before the dump, and an empty string means no fault. A damaged tree
    // thus comes back as "SHAPE ..." and fails the comparison even if its dump would have looked
    // right.
    const std::string shape = test::TreeShapeFault(tree.get());
    if (!shape.empty()) return "SHAPE " + shape;
    // The block is an argument inside the routine tree, so tree has to stay alive until the dump
    // has been made; the raw pointer owns nothing.
    return DumpTree(blockOnly ? tree->Argument(CVN_ROUTINE_BLOCK) : tree.get());
  } catch (const ECVNException& e) {
    // Syntax errors must carry the compile error code. Another code is returned as a different
    // string, so a case fails even when its message text would match.
    if (e.ErrorCode() != CVN_ERROR_COMPILE) return "UNEXPECTED CODE " + std::to_string(e.ErrorCode());
    // Lines and columns count from 1: a wrong first word is reported at @1:1.
    return "ERROR " + Utf16ToUtf8(e.ErrorMsg()) + " @" + std::to_string(e.ErrorLine()) + ":" +
           std::to_string(e.ErrorColumn());
  }
}

// The block of "SCRIPT BEGIN <body> END" (or of the routine of another kind).
std::string BlockDump(std::u16string_view body, TEntry entry = TEntry::Script) {
  std::u16string text;
  switch (entry) {
    case TEntry::Function:
      // The length of the header shifts the positions in the goldens. With "BEGIN " added this one
      // takes 33 characters, so the body of a function starts at column 34.
      text = u"FUNCTION f RETURNS INTEGER ";
      break;
    case TEntry::Procedure:
      // Here the body starts at column 19, after 18 characters of header and BEGIN.
      text = u"PROCEDURE p ";
      break;
    case TEntry::Script:
      // The default kind: "SCRIPT BEGIN " is 13 characters long, so an error on the first word of
      // a body is reported at @1:14.
      text = u"SCRIPT ";
      break;
    case TEntry::Job:
      text = u"JOB j ";
      break;
    case TEntry::Trigger:
    case TEntry::ErrorTrigger:
      text = u"TRIGGER tr ";
      break;
  }
  // The header strings end in a blank and this one adds its own, so the words cannot run together
  // and the columns stay predictable.
  text += u"BEGIN ";
  text += body;
  // END is added without a semicolon because poCheckEndRoutine refuses one after the routine. The
  // last statement of a body has to bring its own, or the parser meets END where it expects ";".
  text += u" END";
  // Passing true limits the result to the block, which keeps the header's parameter and result
  // slots out of the goldens.
  return RoutineDump(entry, text, true);
}

// A statement body without header or END, paired with the dump of its block or its error text.
// Columns in an error count from the start of the wrapped text, not of the body.
struct TBodyCase {
  const char16_t* body;
  const char* dump;
};

// Runs bodies of one kind through BlockDump. The body is printed with a failure because the cases
// share one check, and a failed case does not stop those after it.
void CheckBodies(std::initializer_list<TBodyCase> cases, TEntry entry = TEntry::Script) {
  for (const TBodyCase& c : cases) EXPECT_EQ(BlockDump(c.body, entry), c.dump) << Utf16ToUtf8(c.body);
}

// Every procedural operator has a handler except those that other handlers
// produce; every control word reaches one.
TEST(ParseProcTest, HandlerTable) {
  // Walks the operators as plain integers, which needs the control operators to be contiguous
  // between the two bounds. A new operator inside the range is covered at once and fails until it
  // has a handler or is named in the list below.
  for (int op = CVN_FIRST_CONTROL_OPERATOR; op <= CVN_LAST_CONTROL_OPERATOR; ++op) {
    const auto o = static_cast<TCVNTokenOperator>(op);
    // Operators that no handler is registered for, since they come out of another statement's
    // reader: SET, for one, yields the cache, log message, progress and status message forms, and
    // EXECUTE yields EXECUTEIMMEDIATE.
    const bool produced = o == toEXECUTEIMMEDIATE || o == toFOR || o == toRETURN || o == toSETCACHE ||
                          o == toSETLOGMSG || o == toSETPROGRESS || o == toSETSTATUSMSG;
    // Works in both directions: an operator outside the list without a handler fails, and so does
    // a listed one that has a handler.
    EXPECT_EQ(TCVNRoutineParser::ControlHandler(o) == nullptr, produced) << op;
  }
  // The same demand from the side of the lookup table: a word found there must lead to a handler,
  // or the statement reader would have nothing to call.
  for (TCVNTokenOperator o : TCVNSQLParser::ControlsLookupTable)
    EXPECT_NE(TCVNRoutineParser::ControlHandler(o), nullptr) << int(o);
  // SELECT lies outside the control operators. In a block it is therefore taken for a label name,
  // and "SELECT 1;" fails with "Expected :".
  EXPECT_EQ(TCVNRoutineParser::ControlHandler(toSELECT), nullptr);
}

// Blocks: declarations, statements, RETURN, the FINALLY or EXCEPTION section,
// nested named blocks and labels.
TEST(ParseProcTest, Blocks) {
  // Uses the function kind because RETURN is refused elsewhere. The four slots of a block are
  // declarations, statements, RETURN and the closing section, so RETURN does not appear among the
  // statements. The closing section carries id=1 for EXCEPTION and no id for FINALLY. RAISE and
  // ERRORMSG() pass inside EXCEPTION without an extra option. In "b, c VARCHAR(10) DEFAULT 'x'"
  // both names share one DECLARE node with one type and one default.
  CheckBodies(
      {
          {u"DECLARE a INTEGER; DECLARE b, c VARCHAR(10) DEFAULT 'x'; SET a = 1, t.b = a + 1; RETURN a; "
           u"EXCEPTION LOG ERRORMSG(); RAISE;",
           "BLOCK.NAMED[BLOCKCLAUSE[CONTROL.DECLARE[CLAUSE[VARIABLE<n=a>], DATATYPE<'INTEGER' t=6>[_, "
           "_], _, _], CONTROL.DECLARE[CLAUSE[VARIABLE<n=b>, VARIABLE<n=c>], DATATYPE<'VARCHAR' t=1 "
           "()>[CONST<'10' t=6>, _], _, CONST<'x' t=1 len=1>]], "
           "BLOCKCLAUSE[CONTROL.SET[CLAUSE{COLUMNREF<n=a>[_, _, _], CONST<'1' t=6>}, "
           "CLAUSE{COLUMNREF<s=t n=b>[_, _, _], BINARY.ADD{COLUMNREF<n=a>[_, _, _], CONST<'1' t=6>}}]], "
           "CONTROL.RETURN[COLUMNREF<n=a>[_, _, _]], "
           "BLOCKCLAUSE<id=1>[CONTROL.LOGEVENT[FUNCREF.ERRORMSG<t=1>], CONTROL.RAISE[_, _]]]"},
      },
      TEntry::Function);
  // BEGIN blocks become BLOCK.NAMED, with a name only if they have a label, while bodies of IF and
  // loops become plain BLOCK nodes with the same four slots. A label moves into the n= of its
  // statement instead of forming a node. Repeating it after END is optional: "outer" closes with a
  // bare END. WHILE stores its condition before the body and REPEAT after it, in the order of the
  // text. An empty body still yields a BLOCK with two empty clauses, not an empty slot.
  CheckBodies({
      {u"outer: BEGIN inner: WHILE a < 10 DO SET a = a + 1; IF a = 5 THEN ITERATE inner; END IF; END WHILE "
       u"inner; REPEAT SET a = a - 1; UNTIL a = 0 END REPEAT; LEAVE outer; END;",
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[BLOCK.NAMED<n=outer>[BLOCKCLAUSE, "
       "BLOCKCLAUSE[CONTROL.WHILE<n=inner>[BINARY.LT<t=4>{COLUMNREF<n=a>[_, _, _], CONST<'10' t=6>}, "
       "BLOCK[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.SET[CLAUSE{COLUMNREF<n=a>[_, _, _], "
       "BINARY.ADD{COLUMNREF<n=a>[_, _, _], CONST<'1' t=6>}}], "
       "CONTROL.IF[CLAUSE.IFOPTION[BINARY.EQ<t=4>{COLUMNREF<n=a>[_, _, _], CONST<'5' t=6>}], "
       "CLAUSE.IFRESULT[BLOCK[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.ITERATE<n=inner>], _, _]]]], _, _]], "
       "CONTROL.REPEAT[BLOCK[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.SET[CLAUSE{COLUMNREF<n=a>[_, _, _], "
       "BINARY.SUB{COLUMNREF<n=a>[_, _, _], CONST<'1' t=6>}}]], _, _], BINARY.EQ<t=4>{COLUMNREF<n=a>[_, "
       "_, _], CONST<'0' t=6>}], CONTROL.LEAVE<n=outer>], _, _]], _, _]"},
      {u"lbl: LOOP LEAVE lbl; ITERATE; END LOOP lbl;",
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.LOOP<n=lbl>[BLOCK[BLOCKCLAUSE, "
       "BLOCKCLAUSE[CONTROL.LEAVE<n=lbl>, CONTROL.ITERATE], _, _]]], _, _]"},
      {u"BEGIN SET a = 1; END; BEGIN DECLARE x INTEGER; FINALLY SET x = 2; END;",
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[BLOCK.NAMED[BLOCKCLAUSE, "
       "BLOCKCLAUSE[CONTROL.SET[CLAUSE{COLUMNREF<n=a>[_, _, _], CONST<'1' t=6>}]], _, _], "
       "BLOCK.NAMED[BLOCKCLAUSE[CONTROL.DECLARE[CLAUSE[VARIABLE<n=x>], DATATYPE<'INTEGER' t=6>[_, _], _, "
       "_]], BLOCKCLAUSE, _, BLOCKCLAUSE[CONTROL.SET[CLAUSE{COLUMNREF<n=x>[_, _, _], CONST<'2' "
       "t=6>}]]]], _, _]"},
      // A label before the first statement of a body reaches that statement.
      {u"IF c THEN lbl: LOOP LEAVE lbl; END LOOP lbl; END IF;",
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.IF[CLAUSE.IFOPTION[COLUMNREF<n=c>[_, _, _]], "
       "CLAUSE.IFRESULT[BLOCK[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.LOOP<n=lbl>[BLOCK[BLOCKCLAUSE, "
       "BLOCKCLAUSE[CONTROL.LEAVE<n=lbl>], _, _]]], _, _]]]], _, _]"},
      // Empty bodies end at the word that follows them.
      {u"REPEAT UNTIL a END REPEAT; IF a THEN ELSEIF b THEN ELSE END IF;",
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.REPEAT[BLOCK[BLOCKCLAUSE, BLOCKCLAUSE, _, _], "
       "COLUMNREF<n=a>[_, _, _]], CONTROL.IF[CLAUSE.IFOPTION[COLUMNREF<n=a>[_, _, _], COLUMNREF<n=b>[_, "
       "_, _], _], CLAUSE.IFRESULT[BLOCK[BLOCKCLAUSE, BLOCKCLAUSE, _, _], BLOCK[BLOCKCLAUSE, "
       "BLOCKCLAUSE, _, _], BLOCK[BLOCKCLAUSE, BLOCKCLAUSE, _, _]]]], _, _]"},
  });
}

// Conditions and bodies are kept in two parallel clauses, and entry i of one belongs to entry i of
// the other. ELSE adds "_" to the conditions and its block to the bodies: IF, ELSEIF and ELSE give
// three conditions, the last one empty, and three blocks. Without ELSE there is no extra entry, so
// the two lists stay equally long in either case.
TEST(ParseProcTest, ConditionalStatements) {
  // The simple CASE is rewritten while parsing: "CASE a WHEN 1" becomes the comparison a = 1, so
  // it ends up in the same form as the searched "CASE WHEN a > 1". The operand itself has no slot
  // in the CASE node.
  CheckBodies({
      {u"IF a = 1 THEN SET b = 1; ELSEIF a = 2 THEN SET b = 2; ELSE SET b = 3; END IF;",
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.IF[CLAUSE.IFOPTION[BINARY.EQ<t=4>{COLUMNREF<n=a>[_, "
       "_, _], CONST<'1' t=6>}, BINARY.EQ<t=4>{COLUMNREF<n=a>[_, _, _], CONST<'2' t=6>}, _], "
       "CLAUSE.IFRESULT[BLOCK[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.SET[CLAUSE{COLUMNREF<n=b>[_, _, _], "
       "CONST<'1' t=6>}]], _, _], BLOCK[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.SET[CLAUSE{COLUMNREF<n=b>[_, _, "
       "_], CONST<'2' t=6>}]], _, _], BLOCK[BLOCKCLAUSE, "
       "BLOCKCLAUSE[CONTROL.SET[CLAUSE{COLUMNREF<n=b>[_, _, _], CONST<'3' t=6>}]], _, _]]]], _, _]"},
      // Each WHEN compares its own copy of the operand.
      {u"CASE a WHEN 1 THEN SET b = 1; WHEN 2 THEN SET b = 2; ELSE SET b = 3; END CASE;",
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.CASE[CLAUSE.CASEOPTION[BINARY.EQ<t=4>{COLUMNREF<n=a>[_, "
       "_, _], CONST<'1' t=6>}, BINARY.EQ<t=4>{COLUMNREF<n=a>[_, _, _], CONST<'2' t=6>}, _], "
       "CLAUSE.CASERESULT[BLOCK[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.SET[CLAUSE{COLUMNREF<n=b>[_, _, _], "
       "CONST<'1' t=6>}]], _, _], BLOCK[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.SET[CLAUSE{COLUMNREF<n=b>[_, _, _], "
       "CONST<'2' t=6>}]], _, _], BLOCK[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.SET[CLAUSE{COLUMNREF<n=b>[_, _, _], "
       "CONST<'3' t=6>}]], _, _]]]], _, _]"},
      {u"CASE WHEN a > 1 THEN SET b = 1; END CASE;",
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.CASE[CLAUSE.CASEOPTION[BINARY.GT<t=4>{COLUMNREF<n=a>[_, "
       "_, _], CONST<'1' t=6>}], CLAUSE.CASERESULT[BLOCK[BLOCKCLAUSE, "
       "BLOCKCLAUSE[CONTROL.SET[CLAUSE{COLUMNREF<n=b>[_, _, _], CONST<'1' t=6>}]], _, _]]]], _, _]"},
  });
}

// Declarations of variables, arrays, statements and cursors.
TEST(ParseProcTest, Declarations) {
  // The slots of DECLARE are names, data type, array size and default; statements and cursors use
  // the first one only. A cursor's id tells its sensitivity: 2 for INSENSITIVE, 1 when nothing is
  // said, and none for ASENSITIVE, so leaving the word out is not the same as writing ASENSITIVE.
  // WITH RETURN puts a STATEMENT node into the cursor's first slot, and WITHOUT RETURN leaves that
  // slot empty, as does saying neither.
  CheckBodies({
      {u"DECLARE a, b INTEGER ARRAY [10]; DECLARE s STATEMENT; DECLARE c INSENSITIVE CURSOR WITH RETURN FOR "
       u"s; DECLARE d CURSOR WITHOUT RETURN FOR s; DECLARE e ASENSITIVE CURSOR FOR s;",
       "BLOCK.NAMED[BLOCKCLAUSE[CONTROL.DECLARE[CLAUSE[ARRAY<n=a>, ARRAY<n=b>], DATATYPE<'INTEGER' "
       "t=6>[_, _], CONST<'10' t=6>, _], CONTROL.DECLARE[CLAUSE[STATEMENT<n=s>], _, _, _], "
       "CONTROL.DECLARE[CLAUSE[CURSOR<n=c id=2>[STATEMENT, STATEMENT<n=s>]], _, _, _], "
       "CONTROL.DECLARE[CLAUSE[CURSOR<n=d id=1>[_, STATEMENT<n=s>]], _, _, _], "
       "CONTROL.DECLARE[CLAUSE[CURSOR<n=e>[_, STATEMENT<n=s>]], _, _, _]], BLOCKCLAUSE, _, _]"},
  });
}

// Cursors, dynamic SQL, transactions and the remaining simple statements.
TEST(ParseProcTest, SimpleStatements) {
  // FETCH, INSERT and UPDATE store pairs of column and value, and lists of unequal length are
  // padded, not refused: "(x, y) INTO a" gives {x, a} and {y, _}, and "(x) VALUES (1, 2)" gives
  // {x, 1} and {_, 2}. A plain FETCH has no id, while NEXT has id=1. COMMIT with NO FLUSH holds an
  // empty CLAUSE where a plain COMMIT has "_". EXECUTE without USING likewise holds an empty
  // CLAUSE, not "_". LOG without a kind gives the same node as LOG INFORMATION.
  CheckBodies({
      {u"DECLARE c CURSOR FOR s; PREPARE s FROM 'SELECT * FROM t'; OPEN c USING 1, x; FETCH FROM c INTO a, "
       u"b; FETCH ABSOLUTE 5 FROM c; FETCH NEXT FROM c (x, y) INTO a; UPDATE c SET x = 1, y = a; DELETE FROM "
       u"c; INSERT INTO c (x) VALUES (1, 2); REFRESH c; CLOSE c; UNPREPARE s;",
       "BLOCK.NAMED[BLOCKCLAUSE[CONTROL.DECLARE[CLAUSE[CURSOR<n=c id=1>[_, STATEMENT<n=s>]], _, _, _]], "
       "BLOCKCLAUSE[CONTROL.PREPARE[STATEMENTREF<n=s>, CONST<'SELECT * FROM t' t=1 len=15>], "
       "CONTROL.OPEN[CURSORREF<n=c>, CLAUSE[CONST<'1' t=6>, COLUMNREF<n=x>[_, _, _]]], "
       "CONTROL.FETCH[CLAUSE[_], CURSORREF<n=c>, CLAUSE[CLAUSE{_, COLUMNREF<n=a>[_, _, _]}, CLAUSE{_, "
       "COLUMNREF<n=b>[_, _, _]}]], CONTROL.FETCH[CLAUSE<id=5>[CONST<'5' t=6>], CURSORREF<n=c>, _], "
       "CONTROL.FETCH[CLAUSE<id=1>[_], CURSORREF<n=c>, CLAUSE[CLAUSE{COLUMNREF<n=x>[_, _, _], "
       "COLUMNREF<n=a>[_, _, _]}, CLAUSE{COLUMNREF<n=y>[_, _, _], _}]], "
       "CONTROL.UPDATECURSOR[CURSORREF<n=c>, CLAUSE[CLAUSE{COLUMNREF<n=x>[_, _, _], CONST<'1' t=6>}, "
       "CLAUSE{COLUMNREF<n=y>[_, _, _], COLUMNREF<n=a>[_, _, _]}]], "
       "CONTROL.DELETECURSOR[CURSORREF<n=c>], CONTROL.INSERTCURSOR[CURSORREF<n=c>, "
       "CLAUSE[CLAUSE{COLUMNREF<n=x>[_, _, _], CONST<'1' t=6>}, CLAUSE{_, CONST<'2' t=6>}]], "
       "CONTROL.REFRESH[CURSORREF<n=c>], CONTROL.CLOSE[CURSORREF<n=c>], "
       "CONTROL.UNPREPARE[STATEMENTREF<n=s>]], _, _]"},
      {u"EXECUTE IMMEDIATE 'DELETE FROM ' + t.name USING a; EXECUTE s; EXECUTE s USING a, b;",
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.EXECUTEIMMEDIATE[BINARY.ADD<t=1>{CONST<'DELETE FROM ' "
       "t=1 len=12>, COLUMNREF<s=t n=name>[_, _, _]}, CLAUSE[COLUMNREF<n=a>[_, _, _]]], "
       "CONTROL.EXECUTE[STATEMENTREF<n=s>, CLAUSE], CONTROL.EXECUTE[STATEMENTREF<n=s>, "
       "CLAUSE[COLUMNREF<n=a>[_, _, _], COLUMNREF<n=b>[_, _, _]]]], _, _]"},
      {u"START TRANSACTION ON TABLES 'a', b TIMEOUT 100; COMMIT WORK NO FLUSH; COMMIT; ROLLBACK WORK; START "
       u"TRANSACTION;",
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.STARTTRANS[CLAUSE[CONST<'a' t=1 len=1>, "
       "COLUMNREF<n=b>[_, _, _]], CONST<'100' t=6>], CONTROL.COMMIT[CLAUSE], CONTROL.COMMIT[_], "
       "CONTROL.ROLLBACK, CONTROL.STARTTRANS[_, _]], _, _]"},
      // Setting words followed by "=" are variables.
      {u"USE; USE db; CALL p(1, a); CALL q; SET STATEMENT CACHE TO 10; SET PROCEDURE CACHE TO 5; SET LOG "
       u"MESSAGE TO 'x'; SET PROGRESS TO 50; SET STATUS MESSAGE TO 'busy'; SET progress = 1;",
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.USEDB[_], CONTROL.USEDB[DATABASE<n=db>], "
       "CONTROL.CALL[PROCREF<n=p>[CONST<'1' t=6>, COLUMNREF<n=a>[_, _, _]]], CONTROL.CALL[PROCREF<n=q>], "
       "CONTROL.SETCACHE<id=2>[CONST<'10' t=6>], CONTROL.SETCACHE<id=8>[CONST<'5' t=6>], "
       "CONTROL.SETLOGMSG[CONST<'x' t=1 len=1>], CONTROL.SETPROGRESS[CONST<'50' t=6>], "
       "CONTROL.SETSTATUSMSG[CONST<'busy' t=1 len=4>], CONTROL.SET[CLAUSE{COLUMNREF<n=progress>[_, _, "
       "_], CONST<'1' t=6>}]], _, _]"},
      {u"LOG INFORMATION EVENT 'a'; LOG WARNING EVENT 'b'; LOG ERROR EVENT 'c'; LOG 'd'; RAISE ERROR CODE "
       u"1000 MESSAGE 'bad'; ABORT;",
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.LOGEVENT[CONST<'a' t=1 len=1>], "
       "CONTROL.LOGEVENT<id=1>[CONST<'b' t=1 len=1>], CONTROL.LOGEVENT<id=2>[CONST<'c' t=1 len=1>], "
       "CONTROL.LOGEVENT[CONST<'d' t=1 len=1>], CONTROL.RAISE[CONST<'1000' t=6>, CONST<'bad' t=1 "
       "len=3>], CONTROL.ABORT], _, _]"},
  });
}

// Each entry requires its word, builds the routine slots and reads a named
// block; the options of the callers decide what the block allows.
TEST(ParseProcTest, RoutineEntries) {
  // Unlike TBodyCase this holds the complete routine text and its own kind, so headers and entry
  // words can be tested and columns count from the text as written.
  struct TCase {
    TEntry entry;
    const char16_t* text;
    const char* dump;
  };
  // A routine has six slots: parameters first, then the row variables, which only the triggers
  // here fill, the result of a function, one slot that stays empty in these cases, the module and
  // the block. EXTERNAL NAME fills the module slot and leaves the block empty. The parameter slot
  // holds a CLAUSE even when there are none. For a trigger, OldRow and NewRow are added by the
  // parser, as the text does not declare them. Since poCheckEndRoutine is set for each kind, even
  // a lone semicolon after the final END is an error.
  const TCase cases[] = {
      {TEntry::Function, u"FUNCTION f(a INTEGER) RETURNS INTEGER BEGIN RETURN a; END",
       "FUNCTION<n=f>[CLAUSE[PARAM.INPUT<n=a>[DATATYPE<'INTEGER' t=6>[_, _], _]], _, "
       "CLAUSE[PARAM.RESULT<n=Result>[DATATYPE<'INTEGER' t=6>[_, "
       "_], _]], _, _, BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE, CONTROL.RETURN[COLUMNREF<n=a>[_, _, _]], _]]"},
      {TEntry::Function, u"FUNCTION f(OUT a INTEGER) RETURNS INTEGER EXTERNAL NAME m",
       "FUNCTION<n=f>[CLAUSE[PARAM.OUTPUT<n=a>[DATATYPE<'INTEGER' t=6>[_, _], _]], _, "
       "CLAUSE[PARAM.RESULT<n=Result>[DATATYPE<'INTEGER' t=6>[_, _], _]], _, MODULE<n=m>, _]"},
      {TEntry::Procedure, u"PROCEDURE p (INOUT a INTEGER) BEGIN DECLARE c CURSOR WITH RETURN FOR s; END",
       "PROCEDURE<n=p>[CLAUSE[PARAM.INPUTOUTPUT<n=a>[DATATYPE<'INTEGER' t=6>[_, _], _]], _, _, _, _, "
       "BLOCK.NAMED[BLOCKCLAUSE[CONTROL.DECLARE[CLAUSE[CURSOR<n=c id=1>[STATEMENT, STATEMENT<n=s>]], _, "
       "_, _]], BLOCKCLAUSE, _, _]]"},
      {TEntry::Procedure, u"PROCEDURE p EXTERNAL NAME m", "PROCEDURE<n=p>[CLAUSE, _, _, _, MODULE<n=m>, _]"},
      {TEntry::Script, u"SCRIPT (IN a INTEGER, OUT b INTEGER) BEGIN USE db; END",
       "SCRIPT[CLAUSE[PARAM.INPUT<n=a>[DATATYPE<'INTEGER' t=6>[_, _], _], "
       "PARAM.OUTPUT<n=b>[DATATYPE<'INTEGER' t=6>[_, _], _]], _, _, _, _, BLOCK.NAMED[BLOCKCLAUSE, "
       "BLOCKCLAUSE[CONTROL.USEDB[DATABASE<n=db>]], _, _]]"},
      {TEntry::Job, u"JOB j BEGIN USE db; END",
       "JOB<n=j>[CLAUSE, _, _, _, _, BLOCK.NAMED[BLOCKCLAUSE, "
       "BLOCKCLAUSE[CONTROL.USEDB[DATABASE<n=db>]], _, _]]"},
      {TEntry::Trigger, u"TRIGGER tr BEGIN SET NewRow.a = OldRow.a; END",
       "TRIGGER<n=tr>[CLAUSE, CLAUSE[ROWVARIABLE<n=OldRow>, ROWVARIABLE<n=NewRow id=1>], _, _, _, "
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.SET[CLAUSE{COLUMNREF<s=NewRow n=a>[_, _, _], "
       "COLUMNREF<s=OldRow n=a>[_, _, _]}]], _, _]]"},
      {TEntry::ErrorTrigger, u"TRIGGER tr BEGIN IF ERRORCODE() = 1 THEN RETRY; END IF; RAISE; END",
       "TRIGGER<n=tr>[CLAUSE, CLAUSE[ROWVARIABLE<n=OldRow>, ROWVARIABLE<n=NewRow id=1>], _, _, _, "
       "BLOCK.NAMED[BLOCKCLAUSE, "
       "BLOCKCLAUSE[CONTROL.IF[CLAUSE.IFOPTION[BINARY.EQ<t=4>{FUNCREF.ERRORCODE<t=6>, CONST<'1' t=6>}], "
       "CLAUSE.IFRESULT[BLOCK[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.RETRY], _, _]]], CONTROL.RAISE[_, _]], _, "
       "_]]"},
      // Refusals of the entries and of their options.
      {TEntry::Function, u"PROCEDURE p BEGIN END",
       "ERROR Expected FUNCTION but instead found PROCEDURE @1:1"},
      {TEntry::Procedure, u"FUNCTION f RETURNS INTEGER BEGIN END",
       "ERROR Expected PROCEDURE but instead found FUNCTION @1:1"},
      {TEntry::Script, u"JOB j BEGIN END", "ERROR Expected SCRIPT but instead found JOB @1:1"},
      {TEntry::Job, u"JOB j (a INTEGER) BEGIN END", "ERROR Expected BEGIN but instead found ( @1:7"},
      {TEntry::Trigger, u"SCRIPT BEGIN END", "ERROR Expected TRIGGER but instead found SCRIPT @1:1"},
      {TEntry::Function, u"FUNCTION f(a INTEGER) RETURNS INTEGER BEGIN RETURN a; END x",
       "ERROR Expected end of expression but instead found x @1:59"},
      {TEntry::Function, u"FUNCTION f(a INTEGER) RETURNS INTEGER BEGIN RETURN a; END;",
       "ERROR Expected end of expression but instead found ; @1:58"},
      // A routine naming its module ends there too.
      {TEntry::Function, u"FUNCTION f RETURNS INTEGER EXTERNAL NAME m x",
       "ERROR Expected end of expression but instead found x @1:44"},
      {TEntry::Procedure, u"PROCEDURE p EXTERNAL NAME m; DROP TABLE t",
       "ERROR Expected end of expression but instead found ; @1:28"},
      {TEntry::Function, u"FUNCTION f RETURNS INTEGER BEGIN DECLARE c CURSOR WITH RETURN FOR s; END",
       "ERROR Invalid expression WITH found, result cursor declarations not allowed @1:51"},
      {TEntry::Function, u"FUNCTION f RETURNS INTEGER BEGIN USE db; END",
       "ERROR Invalid expression USE found, database operations not allowed @1:34"},
      {TEntry::Procedure, u"PROCEDURE p BEGIN RETURN 1; END",
       "ERROR Invalid expression RETURN found, RETURN statement not allowed @1:19"},
      {TEntry::Procedure, u"PROCEDURE p BEGIN SET a = 1 END", "ERROR Expected ; but instead found END @1:29"},
      {TEntry::Procedure, u"PROCEDURE p SET a = 1; END", "ERROR Expected BEGIN but instead found SET @1:13"},
      {TEntry::Trigger, u"TRIGGER tr BEGIN RETRY; END",
       "ERROR Invalid expression RETRY found, exception handling statements and functions not allowed @1:18"},
      {TEntry::Trigger, u"TRIGGER tr BEGIN SET a = ERRORCODE(); END",
       "ERROR Invalid expression ERRORCODE found, exception handling statements and functions not "
       "allowed @1:26"},
      // RETURN is allowed, not required: a function without one is no syntax error.
      {TEntry::Function, u"FUNCTION f RETURNS INTEGER BEGIN END",
       "FUNCTION<n=f>[CLAUSE, _, CLAUSE[PARAM.RESULT<n=Result>[DATATYPE<'INTEGER' t=6>[_, _], _]], _, _, "
       "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE, _, _]]"},
      {TEntry::Script, u"SCRIPT BEGIN SET a = 1; EXCEPTION RAISE; END",
       "SCRIPT[CLAUSE, _, _, _, _, BLOCK.NAMED[BLOCKCLAUSE, "
       "BLOCKCLAUSE[CONTROL.SET[CLAUSE{COLUMNREF<n=a>[_, _, _], CONST<'1' t=6>}]], _, "
       "BLOCKCLAUSE<id=1>[CONTROL.RAISE[_, _]]]]"},
  };
  // Dumps the whole routine, not just the block, because the header slots are what these cases are
  // about.
  for (const TCase& c : cases) EXPECT_EQ(RoutineDump(c.entry, c.text), c.dump) << Utf16ToUtf8(c.text);
}

// RETURN is allowed where a function's block leads to it through named
// blocks and at most one conditional or loop body.
TEST(ParseProcTest, ReturnPlaces) {
  // A function body starts at column 34. In the nested IF case RETURN follows 20 more characters,
  // "IF x THEN IF z THEN ", and is refused at 54, because it sits in a second conditional body.
  // "LOOP BEGIN RETURN 1" is refused at 34 + 11 = 45, although a BEGIN block directly in the
  // function and the body of a WHILE both accept one. Each accepted RETURN lands in the third slot
  // of the block that directly holds it.
  CheckBodies(
      {
          {u"IF x THEN SET y = 1; RETURN y; END IF; BEGIN RETURN 2; END; RETURN 3;",
           "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.IF[CLAUSE.IFOPTION[COLUMNREF<n=x>[_, _, _]], "
           "CLAUSE.IFRESULT[BLOCK[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.SET[CLAUSE{COLUMNREF<n=y>[_, _, _], "
           "CONST<'1' t=6>}]], CONTROL.RETURN[COLUMNREF<n=y>[_, _, _]], _]]], BLOCK.NAMED[BLOCKCLAUSE, "
           "BLOCKCLAUSE, CONTROL.RETURN[CONST<'2' t=6>], _]], CONTROL.RETURN[CONST<'3' t=6>], _]"},
          {u"IF x THEN IF z THEN RETURN y; END IF; END IF; RETURN 1;",
           "ERROR Invalid expression RETURN found, RETURN statement not allowed @1:54"},
          {u"WHILE x DO RETURN 1; END WHILE; RETURN 2;",
           "BLOCK.NAMED[BLOCKCLAUSE, BLOCKCLAUSE[CONTROL.WHILE[COLUMNREF<n=x>[_, _, _], BLOCK[BLOCKCLAUSE, "
           "BLOCKCLAUSE, CONTROL.RETURN[CONST<'1' t=6>], _]]], CONTROL.RETURN[CONST<'2' t=6>], _]"},
          {u"LOOP BEGIN RETURN 1; END; END LOOP;",
           "ERROR Invalid expression RETURN found, RETURN statement not allowed @1:45"},
      },
      TEntry::Function);
}

// Errors of the statements: message, line and column.
TEST(ParseProcTest, Errors) {
  // Columns include the 13 characters of "SCRIPT BEGIN ": in "LOOP ITERATE; END LOOP x;" the x has
  // 23 characters before it, so it is reported at 14 + 23 = 37. The list of expected statements
  // depends on the place: RAISE is in it within an EXCEPTION section but not in the main body. A
  // word that starts no statement is read as a label, so the complaint falls on the token after
  // it, where ":" is missing. After a newline the column starts again, as in @2:1.
  CheckBodies({
      {u"FOR i IN 1 TO 10 DO END FOR;",
       "ERROR Expected BEGIN, DECLARE, SET, LOG, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, "
       "USE, START, COMMIT, ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, "
       "DELETE but instead found FOR @1:14"},
      {u"LOOP ITERATE; END LOOP x;", "ERROR Expected ; but instead found x @1:37"},
      {u"SET a = 1; EXCEPTION FOR i;",
       "ERROR Expected BEGIN, DECLARE, RAISE, SET, LOG, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, "
       "LEAVE, USE, START, COMMIT, ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, "
       "UPDATE, DELETE but instead found FOR @1:35"},
      {u"lbl: LOOP LEAVE lbl; END LOOP other;", "ERROR Expected lbl but instead found other @1:44"},
      {u"BEGIN SET a = 1; FINALLY SET b = 1; EXCEPTION SET c = 1; END;",
       "ERROR Expected END but instead found EXCEPTION @1:50"},
      {u"RAISE;",
       "ERROR Invalid expression RAISE found, exception handling statements and functions not allowed @1:14"},
      {u"RETRY;",
       "ERROR Invalid expression RETRY found, exception handling statements and functions not allowed @1:14"},
      {u"DECLARE a INTEGER; SET a = 1; DECLARE b INTEGER;",
       "ERROR Invalid expression DECLARE found, declarations not allowed @1:44"},
      {u"IF c THEN RETURN 1; END IF;",
       "ERROR Invalid expression RETURN found, RETURN statement not allowed @1:24"},
      {u"SELECT 1;", "ERROR Expected : but instead found 1 @1:21"},
      {u"lbl SET a = 1;", "ERROR Expected : but instead found SET @1:18"},
      {u"lbl: SET a = 1;", "ERROR Expected BEGIN, LOOP, REPEAT, WHILE, FOR but instead found SET @1:19"},
      {u"123;", "ERROR Expected label name but instead found 123 @1:14"},
      {u"BEGIN BEGIN END END;", "ERROR Expected ; but instead found END @1:30"},
      {u"IF a THEN SET b = 1; END WHILE;", "ERROR Expected IF but instead found WHILE @1:39"},
      {u"IF a SET b = 1; END IF;", "ERROR Expected THEN but instead found SET @1:19"},
      {u"IF a THEN SET b = 1; END;", "ERROR Expected IF but instead found ; @1:38"},
      {u"CASE a SET b = 1; END CASE;", "ERROR Expected WHEN but instead found SET @1:21"},
      {u"WHILE a SET b = 1; END WHILE;", "ERROR Expected DO but instead found SET @1:22"},
      {u"REPEAT SET b = 1; END REPEAT;", "ERROR Expected UNTIL but instead found END @1:32"},
      {u"START WORK;", "ERROR Expected TRANSACTION but instead found WORK @1:20"},
      {u"FETCH c;", "ERROR Expected FROM but instead found c @1:20"},
      {u"FETCH FROM c (a);", "ERROR Expected INTO but instead found ; @1:30"},
      {u"INSERT INTO c (a) (1);", "ERROR Expected VALUES but instead found ( @1:32"},
      {u"INSERT c VALUES (1);", "ERROR Expected INTO but instead found c @1:21"},
      {u"DELETE c;", "ERROR Expected FROM but instead found c @1:21"},
      {u"DECLARE c SENSITIVE FOR s;", "ERROR Expected CURSOR but instead found FOR @1:34"},
      {u"DECLARE c CURSOR s;", "ERROR Expected FOR but instead found s @1:31"},
      {u"DECLARE a INTEGER ARRAY 10;", "ERROR Expected [ but instead found 10 @1:38"},
      {u"PREPARE s 'x';", "ERROR Expected FROM but instead found 'x' @1:24"},
      {u"COMMIT NO;", "ERROR Expected FLUSH but instead found ; @1:23"},
      {u"SET a 1;", "ERROR Expected = but instead found 1 @1:20"},
      {u"SET a = 1\nSET b = 2;", "ERROR Expected ; but instead found SET @2:1"},
      {u"CLOSE;", "ERROR Expected cursor name but instead found ; @1:19"},
  });
}

// Texts of older versions name the tables and columns of the cursor
// statements and of START TRANSACTION bare; they become their names.
TEST(ParseProcTest, ConvertDynamicNames) {
  TCVNRoutineParser parser;
  // The one text mixes the forms to tell apart: a bare table, a table qualified by a database, a
  // name that is already a string, and cursor columns next to a variable.
  parser.Initialize(
      u"SCRIPT BEGIN START TRANSACTION ON TABLES customers, db.orders, 'x'; FETCH FROM c (a) "
      u"INTO v; UPDATE c SET b = 1; INSERT INTO c (d) VALUES (2); END");
  // poConvertDynamic switches the conversion on. Without it, a bare name after ON TABLES stays a
  // COLUMNREF, as b does in the SimpleStatements cases.
  TCVNExprTokenPtr routine = parser.ParseScriptRoutine({poConvertDynamic, poAllowTableQualifier});
  // A converted name is a string constant that also keeps its identifier in n= and its qualifier
  // in s=. For db.orders the value is just 'orders' with length 6, and db is found in s= alone.
  // The literal 'x' has no n=, which tells it from a converted name. The INTO variable v stays a
  // COLUMNREF, since it names a variable and not a column of the cursor.
  EXPECT_EQ(
      DumpTree(routine->Argument(CVN_ROUTINE_BLOCK)->Argument(CVN_BLOCK_STATEMENTS)),
      "BLOCKCLAUSE[CONTROL.STARTTRANS[CLAUSE[CONST<'customers' n=customers t=1 len=9>, CONST<'orders' "
      "s=db n=orders t=1 len=6>, CONST<'x' t=1 len=1>], _], CONTROL.FETCH[CLAUSE[_], CURSORREF<n=c>, "
      "CLAUSE[CLAUSE{CONST<'a' n=a t=1 len=1>, COLUMNREF<n=v>[_, _, _]}]], "
      "CONTROL.UPDATECURSOR[CURSORREF<n=c>, CLAUSE[CLAUSE{CONST<'b' n=b t=1 len=1>, CONST<'1' t=6>}]], "
      "CONTROL.INSERTCURSOR[CURSORREF<n=c>, CLAUSE[CLAUSE{CONST<'d' n=d t=1 len=1>, CONST<'2' t=6>}]]]");
}

// A statement's Line is the line of its first word.
TEST(ParseProcTest, StatementLines) {
  TCVNRoutineParser parser;
  // The line breaks are placed inside a statement as well as between statements, so a node that
  // took its position from a later token would show a different line.
  parser.Initialize(u"SCRIPT\nBEGIN\n  SET a =\n    1;\n  IF a THEN\n    LOG 'x';\n  END IF;\nEND");
  TCVNExprTokenPtr routine = parser.ParseScriptRoutine({});
  // The second argument adds the positions to the dump. SET keeps 3:3 although its value 1 stands
  // at 4:5, and IF has 5:3 while its condition has 5:6. The empty declarations clause takes the
  // position of the token that follows it, here the first statement, so it shares 3:3 with SET.
  EXPECT_EQ(
      DumpTree(routine->Argument(CVN_ROUTINE_BLOCK), true),
      "BLOCK.NAMED<@2:1>[BLOCKCLAUSE<@3:3>, BLOCKCLAUSE<@3:3>[CONTROL.SET<@3:3>[CLAUSE<@3:7>{COLUMNREF<n=a "
      "@3:7>[_, _, _], CONST<'1' t=6 @4:5>}], CONTROL.IF<@5:3>[CLAUSE.IFOPTION<@5:6>[COLUMNREF<n=a @5:6>[_, "
      "_, _]], CLAUSE.IFRESULT<@5:6>[BLOCK<@6:5>[BLOCKCLAUSE<@6:5>, "
      "BLOCKCLAUSE<@6:5>[CONTROL.LOGEVENT<@6:5>[CONST<'x' t=1 len=1 @6:9>]], _, _]]]], _, _]");
}

// The routine text that CREATE keeps parses back, through the entry of its
// kind, to the same routine.
TEST(ParseProcTest, CreateStatementTextParsesBack) {
  // One text per routine kind. Each has something its kind must permit or that lies outside the
  // routine: a description, a quoted name with a blank together with a result cursor, and a
  // trigger with RETRY.
  for (const char16_t* sql :
       {u"CREATE FUNCTION f (IN a INTEGER) RETURNS INTEGER BEGIN DECLARE b INTEGER; SET b = a * 2; RETURN b; "
        u"END DESCRIPTION 'double';",
        u"CREATE PROCEDURE \"p q\" (OUT a INTEGER) BEGIN DECLARE c CURSOR WITH RETURN FOR s; SET a = 1; END;",
        u"CREATE TRIGGER tr ERROR ALL ON t BEGIN RETRY; EXCEPTION RAISE; END;"}) {
    // These texts end in a semicolon, which poRequireLineTerm demands of the statement; the
    // routine text kept inside must not include it.
    TCVNExprTokenPtr statement =
        test::ParseStatementTree(sql, test::kDatabaseStatementOptions + poRequireLineTerm);
    // Borrowed from the statement, which owns the tree and has to live until the comparison at the
    // end of the loop.
    const TCVNExprToken* created = statement->Argument(0);
    TCVNRoutineParser parser;
    parser.Initialize(statement->TokenConstant());
    // The end check is part of the proof: had the kept text included the description or the
    // closing semicolon, parsing would stop with an error. Nothing catches it here, so the test
    // would fail.
    TCVNParseOptions options{poCheckEndRoutine};
    TCVNExprTokenPtr routine;
    if (created->TokenType() == ttFUNCTION) {
      routine = parser.ParseFunctionRoutine(options);
    } else if (created->TokenType() == ttPROCEDURE) {
      // The kind adds just what its text needs, here the cursor declared WITH RETURN.
      routine = parser.ParseProcedureRoutine(options + poAllowCursorReturn);
    } else {
      // The trigger text uses RETRY in its main body, which is refused unless both options are
      // given.
      routine = parser.ParseTriggerRoutine(options + poAllowExceptionHandling + poAllowRetry);
    }
    // Compares slot by slot rather than dumping the two roots, so the check covers parameters,
    // result, module and block but not the attributes of the routine node itself.
    for (int32_t slot = 0; slot < CVN_ROUTINE_SLOT_COUNT; ++slot)
      EXPECT_EQ(DumpTree(routine->Argument(slot)), DumpTree(created->Argument(slot))) << Utf16ToUtf8(sql);
  }
}

// Joins count copies of text without a separator, so callers put the blanks into text. A count of
// zero or less gives an empty string.
std::u16string Repeat(std::u16string_view text, int count) {
  std::u16string result;
  for (int i = 0; i < count; ++i) result += text;
  return result;
}

// Nested blocks count towards the parser's nesting limit; the deepest
// accepted routine parses on a small thread stack.
TEST(ParseProcThreads, NestingLimit) {
  // nestedIfs(2) gives "IF a THEN IF a THEN SET b = (1); END IF; END IF;". The parentheses around
  // 1 add one more level at the innermost point, so blocks and expressions are seen to share one
  // count.
  auto nestedIfs = [](int count) {
    return Repeat(u"IF a THEN ", count) + u"SET b = (1);" + Repeat(u" END IF;", count);
  };
  // nestedBlocks(2) gives "BEGIN BEGIN END; END; ". Each inner block is a statement of the one
  // around it and so needs its semicolon.
  auto nestedBlocks = [](int count) { return Repeat(u"BEGIN ", count) + Repeat(u"END; ", count); };
  const std::string tooDeep =
      "ERROR Expression nested too deeply (more than 256 levels of parentheses, function calls and "
      "sub-queries)";
  // The dump goes on with the position after the message, so only the first tooDeep.size()
  // characters are compared. If the text is shorter, substr returns all of it and the check fails
  // normally.
  EXPECT_EQ(BlockDump(nestedIfs(400)).substr(0, tooDeep.size()), tooDeep);
  // Far beyond the limit on purpose: the parser has to stop at the limit and not recurse through
  // 100000 blocks, which could exhaust the stack before an error is raised.
  EXPECT_EQ(BlockDump(nestedBlocks(100000)).substr(0, tooDeep.size()), tooDeep);
  // Mixes two kinds of body, so the count has to carry over from the WHILE into the IFs.
  EXPECT_EQ(BlockDump(u"WHILE a DO " + nestedIfs(300) + u" END WHILE;").substr(0, tooDeep.size()), tooDeep);

  // Carries a body into the small-stack run and the outcome out of it. The result starts empty, so
  // a run that never wrote it cannot pass as "OK".
  struct TJob {
    std::u16string body;
    std::string result;
  };
  // Builds 890 comparisons, a = 0 to a = 889, joined by 889 ORs without parentheses. They are
  // accepted within 100 loops although the limit is 256, so the operators of a flat chain do not
  // count as nesting; the tree still gets large.
  std::u16string orChain = u"a = 0";
  for (int i = 1; i < 890; ++i) orChain += u" OR a = " + IntToStr16(i);
  // Counting the script's own block, 253 IFs with the parentheses and 254 blocks both come to 255
  // levels, just under the limit in the message. The third job combines moderate nesting with the
  // long chain. Raising the parser's limit means raising these counts too, or the deepest case is
  // no longer covered.
  TJob jobs[] = {
      {nestedIfs(253), {}},
      {nestedBlocks(254), {}},
      {Repeat(u"WHILE a DO ", 100) + u"SET b = " + orChain + u";" + Repeat(u" END WHILE;", 100), {}}};
  for (TJob& job : jobs) {
    // The lambda holds job by reference, which relies on RunOnSmallStack having finished the work
    // when it returns. ASSERT ends the test if the run itself fails, since the result would then
    // mean nothing.
    ASSERT_TRUE(test::RunOnSmallStack([&job] {
      TCVNRoutineParser parser;
      const std::u16string text = u"SCRIPT BEGIN " + job.body + u" END";
      // Errors are caught within the run and stored as text, so an unexpected refusal shows its
      // message in the comparison below.
      try {
        parser.Initialize(text);
        TCVNExprTokenPtr routine = parser.ParseScriptRoutine({});
        // The tree walks after the parser cope with the same height.
        TCVNExprTokenPtr clone = CloneTree(routine.get());
        // Equal content is not enough: the clone must also report the same memory size, which
        // would reveal a node whose size bookkeeping was not carried over. Both trees are released
        // at the end of this try block, so their destruction runs on the small stack too.
        const bool same =
            SameTree(routine.get(), clone.get()) && clone->MemorySize() == routine->MemorySize();
        job.result = same ? "OK" : "clone differs";
      } catch (const ECVNException& e) {
        job.result = Utf16ToUtf8(e.ErrorMsg());
      }
    }));
    // Read after the run has returned. A failure prints the stored text, which is either the
    // parser's message or "clone differs".
    EXPECT_EQ(job.result, "OK");
  }
}

}  // namespace
}  // namespace cvn
