// The script component: plain runs (EXECUTE IMMEDIATE, an EXCEPTION section,
// errors, parameters from the engine both ways, a result set, the session's
// hooks, ConvertSQL run by the engine, the session's and the database's
// ExecuteScript) as one table of cases against a local session and a remote
// one with the same answers; and a debugged script (breakpoint, step,
// variables, resume, stop, an error the run stops on) on both.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/components/cvncomperror.h"
#include "engine/components/cvndatabase.h"
#include "engine/components/cvnscript.h"
#include "engine/components/cvnsession.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/session/cvnlocalsession.h"
#include "tests/engine/components/support_components.h"

namespace cvn::test {
namespace {

std::string Text(std::u16string_view text) { return Utf16ToUtf8(text); }

// What the work raised: the code of an ECVNError (with its line and column
// when it has one), the message of any other component error.
std::string ErrorOf(const std::function<void()>& work) {
  // Two forms come out: "700@4:19" for an error with a position, and the bare code when the line
  // is 0. An exception of another kind passes through to the test.
  try {
    work();
  } catch (const ECVNError& error) {
    std::string text = std::to_string(error.ErrorCode());
    if (error.ErrorLine() != 0)
      text += "@" + std::to_string(error.ErrorLine()) + ":" + std::to_string(error.ErrorColumn());
    return text;
  } catch (const ECVNDatabaseError& error) {
    return Text(error.Message());
  }
  return "no error";
}

// "name=value" of every parameter (value "null" when null).
std::string Params(const TCVNParams& params) {
  std::string text;
  for (int32_t index = 0; index < params.Count(); ++index) {
    // Every value is read as an integer, so the scripts here use INTEGER parameters alone.
    text += (index == 0 ? "" : ",") + Text(params[index].Name()) + "=";
    text += params[index].IsNull() ? "null" : std::to_string(params[index].Value().AsInt64());
  }
  return text;
}

// The rows of Guest, "ID:Name;" each, read through the database manager.
std::string Guests(TCVNSession& session) {
  // The answer is the row count, such as "2 guests". The database is opened and closed in a pair,
  // so this check leaves no hold of its own on the session.
  TCVNDatabase& database = session.OpenDatabase(u"Lodge");
  std::string text =
      std::to_string(SelectInteger(*database.Handle(), u"SELECT COUNT(*) FROM Guest")) + " guests";
  session.CloseDatabase(database);
  return text;
}

// The session manager holds none of a script's hooks.
std::string Hooks(TCVNSession& session) {
  // Asks the manager for the five hooks a script can install. One that remained would call into a
  // script that may be gone.
  TCVNSessionManager& manager = session.Handle();
  const bool any = manager.OnProgress() || manager.OnStatusMessage() || manager.OnLogMessage() ||
                   manager.OnDebugNotification() || manager.OnDebugCompletion();
  return any ? "hooks left" : "no hooks";
}

// A script on the database Lodge of the session Desk.
struct TLodgeScript : TCVNScript {
  // Without a text SetSQLText is not called at all, which gives the cases below a script that has
  // no text to run.
  explicit TLodgeScript(std::u16string_view text = {}) {
    SetSessionName(u"Desk");
    SetDatabaseName(u"Lodge");
    if (!text.empty()) SetSQLText(text);
  }
};

constexpr char16_t kDoubleScript[] = u"SCRIPT (IN a INTEGER, OUT b INTEGER)\nBEGIN\nSET b = a * 2;\nEND";

// A case answers one string that describes what it saw. The name goes in front of it, so a
// mismatch tells which case differs.
struct TRunCase {
  const char* name;
  std::function<std::string(TCVNSession& session)> run;
};

// Each case starts on a connected session Desk whose database Lodge has an
// empty table Guest; the session keeps no connections.
const std::vector<TRunCase>& RunCases() {
  // The order must match kRunAnswers, because the two lists are compared entry by entry: a case
  // added here needs its answer at the same place there.
  static const std::vector<TRunCase> cases = {
      {"execute immediate",
       [](TCVNSession& session) {
         // Each inner quote is written twice because the INSERT is itself a string literal inside
         // the script.
         TLodgeScript script(
             u"SCRIPT\nBEGIN\nEXECUTE IMMEDIATE 'INSERT INTO Guest VALUES (1, ''Ann'')';\n"
             u"EXECUTE IMMEDIATE 'INSERT INTO Guest VALUES (2, ''Bob'')';\nEND");
         script.ExecScript();
         // The run prepared the script itself and opened no cursor, so afterwards the script is
         // closed, unprepared and without a flag on the database.
         const std::string text = std::string(script.Active() ? "open" : "closed") +
                                  (script.Prepared() ? " prepared" : "") + " flags " +
                                  std::to_string(script.DatabaseFlags());
         return text + ", " + Guests(session) + ", " + Hooks(session);
       }},
      {"an exception section ends the block quietly",
       [](TCVNSession& session) {
         // The second INSERT repeats key 1 and control jumps to the EXCEPTION section, so the
         // third never runs. The first row stays, which gives "no error, 1 guests".
         TLodgeScript script(
             u"SCRIPT\nBEGIN\nEXECUTE IMMEDIATE 'INSERT INTO Guest VALUES (1, ''Ann'')';\n"
             u"EXECUTE IMMEDIATE 'INSERT INTO Guest VALUES (1, ''Again'')';\n"
             u"EXECUTE IMMEDIATE 'INSERT INTO Guest VALUES (3, ''Cy'')';\nEXCEPTION\nEND");
         const std::string error = ErrorOf([&] { script.ExecScript(); });
         return error + ", " + Guests(session);
       }},
      {"an error the script does not absorb",
       [](TCVNSession& session) {
         TLodgeScript script(
             u"SCRIPT\nBEGIN\nEXECUTE IMMEDIATE 'INSERT INTO Guest VALUES (1, ''Ann'')';\n"
             u"EXECUTE IMMEDIATE 'INSERT INTO Nowhere VALUES (1)';\nEND");
         std::string text = ErrorOf([&] { script.ExecScript(); });
         // The error must release what the run took: cursor, flags and hooks. The first INSERT is
         // not undone, so one guest remains.
         text += std::string(script.Active() ? ", open" : ", closed") + " flags " +
                 std::to_string(script.DatabaseFlags());
         return text + ", " + Guests(session) + ", " + Hooks(session);
       }},
      {"a compile error",
       [](TCVNSession&) {
         TLodgeScript script(u"SCRIPT\nBEGIN\nSET ;\nEND");
         const std::string error = ErrorOf([&] { script.Prepare(); });
         return error + " flags " + std::to_string(script.DatabaseFlags());
       }},
      {"parameters come from the engine and go back",
       [](TCVNSession&) {
         TLodgeScript script(kDoubleScript);
         // Unlike a query, a script does not find its parameters when the text is set; the count
         // is 0 until the engine has prepared it.
         std::string text = "before " + std::to_string(script.ParamCount());
         script.Prepare();
         // The two kinds are printed side by side: "12" is 1 for the input a and 2 for the output
         // b.
         text += " | prepared " + Params(script.Params()) + " kinds " +
                 std::to_string(int(script.Params()[0].ParamType())) +
                 std::to_string(int(script.Params()[1].ParamType()));
         script.ParamByName(u"a").SetValue(TCVNVariant::FromInteger(21));
         script.ExecScript();
         // This script was prepared explicitly, so it is still prepared after the run.
         text += " | run " + Params(script.Params()) + (script.Prepared() ? " prepared" : "");
         // A trailing line break does not make a new text, so both parameters stay.
         script.SetSQLText(std::u16string(kDoubleScript) + u"\n");
         text += " | same text " + std::to_string(script.ParamCount());
         // A text that really differs drops the parameters and the prepare together.
         script.SetSQLText(u"SCRIPT (IN c INTEGER)\nBEGIN\nEND");
         text +=
             " | new text " + std::to_string(script.ParamCount()) + (script.Prepared() ? " prepared" : "");
         TCVNParams copy;
         // Prepares just long enough to learn that the new text has the parameter c; afterwards
         // the script is unprepared and holds no flag.
         script.CopyParams(copy);
         return text + " | copy " + Params(copy) + (script.Prepared() ? " prepared" : "") + " flags " +
                std::to_string(script.DatabaseFlags());
       }},
      {"a result set",
       [](TCVNSession& session) {
         // The cursor declared WITH RETURN and left open is what the script hands back as its
         // rows.
         TLodgeScript script(
             u"SCRIPT\nBEGIN\nDECLARE s STATEMENT;\nDECLARE c CURSOR WITH RETURN FOR s;\n"
             u"PREPARE s FROM 'SELECT Room FROM Stays ORDER BY Room';\nOPEN c;\nEND");
         script.ExecScript();
         std::string text = std::string(script.Active() ? "open" : "closed") + " rows " +
                            std::to_string(script.RecordCount());
         for (script.First(); !script.EoF(); script.Next())
           text += " " + std::to_string(script.FieldByName(u"Room").AsInteger());
         // The script is open on its rows, so a second run is refused until it is closed.
         text += " | again " + ErrorOf([&] { script.ExecScript(); });
         // The prepare came from ExecScript, so it ends with the cursor and the flags return to 0.
         script.Close();
         text += " | closed " + std::string(script.Prepared() ? "prepared" : "unprepared") + " flags " +
                 std::to_string(script.DatabaseFlags());
         // Open runs the whole script again from its kept text and ends on the same two rows.
         script.Open();
         text += " | open rows " + std::to_string(script.RecordCount());
         script.Close();
         return text + ", " + Hooks(session);
       }},
      {"a failing unprepare handler still lets the database go",
       [](TCVNSession&) {
         TLodgeScript script(
             u"SCRIPT\nBEGIN\nDECLARE s STATEMENT;\nDECLARE c CURSOR WITH RETURN FOR s;\n"
             u"PREPARE s FROM 'SELECT Room FROM Stays';\nOPEN c;\nEND");
         // The handler raises in the middle of the release. The case checks that the error still
         // reaches the caller of Close and that the release is finished all the same.
         script.AfterUnPrepare = [](TCVNDataSet&) { RaiseDatabaseError(u"refused"); };
         script.ExecScript();
         // The run prepared the script itself: closing releases the last
         // hold flag, which unprepares first.
         std::string text = ErrorOf([&] { script.Close(); });
         return text + ", " + (script.Prepared() ? "prepared" : "unprepared") + " flags " +
                std::to_string(script.DatabaseFlags());
       }},
      {"events reach the script and the hooks go",
       [](TCVNSession& session) {
         TLodgeScript script(
             u"SCRIPT\nBEGIN\nSET PROGRESS TO 50;\nSET STATUS MESSAGE TO 'halfway';\n"
             u"SET LOG MESSAGE TO 'noted';\nEND");
         std::string text;
         // Both ends of the run report progress too (a remote one on each side).
         script.OnProgress = [&](int32_t percentDone, bool&) {
           if (percentDone == 50) text += "progress 50; ";
         };
         // The engine may send status texts of its own, so just the script's text is kept. Log
         // messages are not filtered: exactly one is expected.
         script.OnStatusMessage = [&](const std::u16string& message) {
           if (message == u"halfway") text += "status " + Text(message) + "; ";
         };
         script.OnLogMessage = [&](const std::u16string& message) { text += "log " + Text(message) + "; "; };
         script.ExecScript();
         return text + Hooks(session);
       }},
      {"ConvertSQL runs through the engine",
       [](TCVNSession& session) {
         TLodgeScript script;
         // Two statements over four lines, with an empty line, blanks around the semicolon and a
         // doubled quote, to exercise how the text is split.
         script.SetSQL({u"INSERT INTO Guest VALUES (5, 'O''Hara');", u"", u"  INSERT INTO Guest",
                        u"VALUES (6, 'Ann')  ;  "});
         // The argument shows in the answer as the two blanks before each EXECUTE IMMEDIATE. Every
         // quote is doubled once more, so 'O''Hara' becomes ''O''''Hara'' inside the new literal.
         script.ConvertSQL(2);
         std::string text;
         // The brackets mark where one line of the list ends. The second statement keeps its line
         // break inside a single entry, which the expected text shows as \n within one pair.
         for (const std::u16string& line : script.SQL().Lines()) text += "[" + Text(line) + "]";
         script.ExecScript();
         TCVNDatabase& database = session.OpenDatabase(u"Lodge");
         // Reads the row back by its name, which proves that both levels of quoting were undone on
         // the way to the table.
         const int32_t oHara = SelectInteger(*database.Handle(),
                                             u"SELECT COUNT(*) FROM Guest WHERE Name = 'O''Hara' AND ID = 5");
         text += " | " + Guests(session) + ", 5 is " + std::to_string(oHara);
         session.CloseDatabase(database);
         return text;
       }},
      {"the session's and the database's ExecuteScript",
       [](TCVNSession& session) {
         // The caller makes the parameters, so the output b has to be declared as such. The run
         // with a as 4 writes 8 back into this same list.
         TCVNParams params;
         params.CreateParam(ftInteger, u"a", TCVNParamKind::ptInput).SetValue(TCVNVariant::FromInteger(4));
         params.CreateParam(ftInteger, u"b", TCVNParamKind::ptOutput);
         std::string statuses;
         session.SetOnStatusMessage([&](const std::u16string& message) {
           if (message == u"doubled") statuses += "session status; ";
         });
         session.ExecuteScript(
             u"SCRIPT (IN a INTEGER, OUT b INTEGER)\nBEGIN\nSET b = a * 2;\nSET STATUS MESSAGE TO "
             u"'doubled';\nEND",
             &params);
         // The handler refers to a local string of this case while the session goes on to later
         // cases, so it is taken off before the case ends.
         session.SetOnStatusMessage({});
         std::string text = "session " + Params(params) + " " + statuses;
         // A second database component for Lodge under the name Front. Its name shows up below as
         // the one that the given script was bound to.
         TCVNDatabase lodge(&session);
         lodge.SetDatabaseName(u"Front");
         lodge.SetDatabase(u"Lodge");
         lodge.ExecuteScript(
             u"SCRIPT\nBEGIN\nEXECUTE IMMEDIATE 'INSERT INTO Guest VALUES (7, ''Di'')';\nEND");
         text += "| database " + std::string(lodge.Connected() ? "open" : "closed") + ", " + Guests(session);
         TLodgeScript given;
         params[0].SetValue(TCVNVariant::FromInteger(8));
         // The script passed in was bound to Lodge; the call binds it to Front and runs the new
         // text on it, turning 8 into 16.
         lodge.ExecuteScript(kDoubleScript, &params, &given);
         lodge.Close();
         return text + " | given " + Text(given.DatabaseName()) + " " + Params(params);
       }},
      {"what a script refuses",
       [](TCVNSession&) {
         TLodgeScript script;
         // Running, preparing and debugging all need a text and refuse with the same message.
         std::string text = ErrorOf([&] { script.ExecScript(); });
         text += "; " + ErrorOf([&] { script.Prepare(); });
         text += "; " + ErrorOf([&] { script.StartDebugScript(); });
         script.SetSQLText(kDoubleScript);
         // With a text but no prepare, breakpoints and the end of a debug run are refused for lack
         // of a prepare; Pause and the variables are refused because no debug run is under way.
         text += " | " + ErrorOf([&] { script.SetBreakpoint(3); });
         text += "; " + ErrorOf([&] { script.EndDebugScript(); });
         text += "; " + ErrorOf([&] { script.Pause(); });
         text += "; " + ErrorOf([&] { script.GetDebugVariable(u"x"); });
         return text + " | flags " + std::to_string(script.DatabaseFlags());
       }},
  };
  return cases;
}

// One list for both kinds of session: a remote script must answer exactly as a local one does.
// Adjacent literals without a comma between them form a single entry.
const std::vector<std::string> kRunAnswers = {
    "execute immediate: closed flags 0, 2 guests, no hooks",
    "an exception section ends the block quietly: no error, 1 guests",
    "an error the script does not absorb: 700@4:19, closed flags 0, 1 guests, no hooks",
    "a compile error: 700@3:5 flags 0",
    "parameters come from the engine and go back: before 0 | prepared a=null,b=null kinds 12"
    " | run a=21,b=42 prepared | same text 2 | new text 0 | copy c=null flags 0",
    "a result set: open rows 2 101 102 | again Cannot perform this operation on an open dataset"
    " | closed unprepared flags 0 | open rows 2, no hooks",
    "a failing unprepare handler still lets the database go: refused, unprepared flags 0",
    "events reach the script and the hooks go: progress 50; status halfway; log noted; no hooks",
    "ConvertSQL runs through the engine: [SCRIPT ()][BEGIN]"
    "[  EXECUTE IMMEDIATE 'INSERT INTO Guest VALUES (5, ''O''''Hara'')';]"
    "[  EXECUTE IMMEDIATE 'INSERT INTO Guest\nVALUES (6, ''Ann'')';][END] | 2 guests, 5 is 1",
    "the session's and the database's ExecuteScript: session a=4,b=8 session status; "
    "| database open, 1 guests | given Front a=8,b=16",
    "what a script refuses: No SQL script specified; No SQL script specified; No SQL script specified"
    " | Script has not been prepared; "
    "Script has not been prepared; Script is not currently being debugged; "
    "Script is not currently being debugged | flags 0",
};

std::vector<std::string> RunCasesOn(TCVNSession& session) {
  session.SetSessionName(u"Desk");
  session.SetLoginUser(u"Administrator");
  session.SetLoginPassword(u"KTWStandby");
  // With connections not kept, a database closes when its last user lets go, so a case cannot rely
  // on one left open by the case before.
  session.SetKeepConnections(false);
  session.Open();
  std::vector<std::string> answers;
  for (const TRunCase& item : RunCases()) {
    {
      // Empties Guest before each case, because the answers count rows from zero and several cases
      // insert the same key.
      TCVNDatabase& lodge = session.OpenDatabase(u"Lodge");
      Execute(*lodge.Handle(), u"DELETE FROM Guest");
      session.CloseDatabase(lodge);
    }
    std::string answer;
    // A component error that a case lets out becomes its answer, so the remaining cases still run
    // and the comparison shows which one raised.
    try {
      answer = item.run(session);
    } catch (const ECVNDatabaseError& e) {
      answer = "raised " + Text(e.Message());
    }
    answers.push_back(std::string(item.name) + ": " + answer);
  }
  session.Close();
  return answers;
}

// ---- The debugger -------------------------------------------------------------------------------

//                                       line
constexpr char16_t kStepScript[] =
    u"SCRIPT (IN a INTEGER, OUT b INTEGER)\n"  // 1
    u"BEGIN\n"                                 // 2
    u"DECLARE x INTEGER DEFAULT 0;\n"          // 3
    u"SET x = a;\n"                            // 4
    u"SET x = x + 1;\n"                        // 5
    u"SET b = x * 2;\n"                        // 6
    u"END";

//                                          line
constexpr char16_t kFailingScript[] =
    u"SCRIPT (IN a INTEGER, OUT b INTEGER)\n"  // 1
    u"BEGIN\n"                                 // 2
    u"DECLARE v INTEGER ARRAY [1];\n"          // 3
    u"SET b = a;\n"                            // 4
    u"SET v[2] = 1;\n"                         // 5
    u"SET b = 0;\n"                            // 6
    u"END";

// A script that records its debugger's notifications, which on a local
// session come on the engine's debug thread.
class TDebuggedScript : public TLodgeScript {
 public:
  // The handlers may run on another thread while the test waits in NextEvent, so FLock guards the
  // list and FChanged wakes the waiter. They are in place before a text is set, so no event of a
  // run can be missed.
  explicit TDebuggedScript(bool completionHandler = true) {
    OnDebugNotification = [this](TCVNScript&, int32_t sourceLine, const ECVNError* error) {
      std::lock_guard<std::mutex> lock(FLock);
      FEvents.push_back("line " + std::to_string(sourceLine) + (Paused() ? " paused" : " running") +
                        (error != nullptr ? " error " + std::to_string(error->ErrorCode()) : ""));
      FChanged.notify_all();
    };
    // Without this handler no completion event is recorded, so a caller must not wait for one and
    // has to read the script's state instead.
    if (!completionHandler) return;
    OnDebugCompletion = [this](TCVNDataSet&) {
      std::lock_guard<std::mutex> lock(FLock);
      FEvents.push_back(Stopped() ? "stopped" : "completed");
      FChanged.notify_all();
    };
  }

  // The next event ("timed out" after 20 s).
  std::string NextEvent() {
    std::unique_lock<std::mutex> lock(FLock);
    // The condition is checked before waiting, so an event that came earlier is taken at once. The
    // limit turns a lost notification into a wrong answer instead of a test that hangs.
    if (!FChanged.wait_for(lock, std::chrono::seconds(20), [&] { return FRead < FEvents.size(); }))
      return "timed out";
    // FRead moves under the lock and entries are never removed, so events are handed out once
    // each, in the order they arrived.
    return FEvents[FRead++];
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FEvents;
  size_t FRead = 0;
};

std::string Variable(TCVNScript& script, std::u16string_view name) {
  // Written as name:type=value. An unknown name raises nothing during a debug run: it gives an
  // empty variable, which prints as ":0=".
  const TCVNDebugVariable variable = script.GetDebugVariable(name);
  return Text(variable.Name) + ":" + std::to_string(int(variable.VariableType)) + "=" + Text(variable.Value);
}

std::string State(const TCVNScript& script) {
  // "idle stopped" tells a run ended by Stop or by an error from one that completed, which is
  // plain "idle".
  return std::string(script.Debugging() ? "debugging" : "idle") + (script.Paused() ? " paused" : "") +
         (script.Stopped() ? " stopped" : "");
}

// Three debug runs of one script, then one of a failing script; answers
// what it saw.
std::vector<std::string> DebugOn(TCVNSession& session) {
  session.SetSessionName(u"Desk");
  session.SetLoginUser(u"Administrator");
  session.SetLoginPassword(u"KTWStandby");
  session.Open();
  std::vector<std::string> seen;
  {
    TDebuggedScript script;
    script.SetSQLText(kStepScript);
    script.Prepare();
    std::string text = "breakpoint " + std::to_string(script.SetBreakpoint(4));
    text += " set " + std::to_string(script.BreakpointSet(4));
    seen.push_back(text + " at 2 " + std::to_string(script.BreakpointSet(2)));
    // With a as 20 the script sets x to 20, then to 21, and b to 42.
    script.ParamByName(u"a").SetValue(TCVNVariant::FromInteger(20));

    // Step and read, then resume to the end and take the result.
    script.StartDebugScript();
    seen.push_back(script.NextEvent());
    seen.back() += ", " + State(script);
    std::vector<std::u16string> names;
    script.GetDebugVariableNames(names);
    seen.push_back("names " + std::to_string(names.size()) + " " + (names.empty() ? "" : Text(names[0])));
    seen.back() += ", " + Variable(script, u"x");
    seen.back() += ", " + Variable(script, u"nothing");
    script.StepOver();
    seen.push_back(script.NextEvent());
    seen.back() += ", " + Variable(script, u"x");
    script.Resume();
    seen.push_back(script.NextEvent());
    seen.back() += ", " + State(script);
    // Ends the debug run and fetches its results: b reaches the parameters here, and true means
    // that the run came to its end.
    seen.push_back("end " + std::to_string(script.EndDebugScript()));
    seen.back() +=
        " " + Params(script.Params()) + " " + (script.Active() ? "open" : "closed") + ", " + Hooks(session);

    // Stopped: no result.
    script.StartDebugScript();
    seen.push_back(script.NextEvent());
    seen.back() += ", " + State(script);
    script.Stop();
    seen.push_back(script.NextEvent());
    seen.back() += ", " + State(script);
    // False because the run was stopped. After this call the script is no longer being debugged,
    // and Pause is refused.
    seen.push_back("end " + std::to_string(script.EndDebugScript()));
    seen.back() += std::string(script.Active() ? " open " : " closed ") + ErrorOf([&] { script.Pause(); });

    // Without the breakpoint it runs through.
    script.RemoveBreakpoint(4);
    // With a as 1 the result is (1 + 1) * 2 = 4, which cannot be confused with the 42 of the first
    // run.
    script.ParamByName(u"a").SetValue(TCVNVariant::FromInteger(1));
    script.StartDebugScript();
    seen.push_back(script.NextEvent());
    seen.back() += ", " + State(script);
    seen.push_back("end " + std::to_string(script.EndDebugScript()));
    seen.back() += " " + Params(script.Params()) + ", " + Hooks(session);
  }
  {
    // Without a completion handler the script still learns that the run
    // ended, and how.
    TDebuggedScript script(false);
    script.SetSQLText(kStepScript);
    script.Prepare();
    script.SetBreakpoint(4);
    script.StartDebugScript();
    // The pause still arrives as an event, since only the completion handler is left out.
    seen.push_back("no handler: " + script.NextEvent());
    script.Stop();
    // No completion event can be awaited here, so the state is read straight after Stop and must
    // already be "idle stopped".
    seen.back() += ", " + State(script);
    seen.back() += ", end " + std::to_string(script.EndDebugScript());
  }
  {
    // An error the run does not pause on ends it.
    TDebuggedScript script;
    script.SetSQLText(kFailingScript);
    // Started without a Prepare: StartDebugScript prepares the script itself.
    script.StartDebugScript();
    seen.push_back(script.NextEvent());
    seen.back() += ", " + script.NextEvent();
    seen.back() += ", " + State(script);
    seen.push_back("end " + std::to_string(script.EndDebugScript()));
    // Asked to, it pauses on the error first.
    script.SetPauseOnExceptions(true);
    script.StartDebugScript();
    seen.push_back(script.NextEvent());
    seen.back() += ", " + State(script);
    script.Resume();
    seen.back() += ", " + script.NextEvent();
  }
  // Read after the last script has been destroyed, so this also covers what its destructor has to
  // take off the session.
  seen.push_back(Hooks(session));
  session.Close();
  return seen;
}

// One entry for each push_back in DebugOn; the text appended through seen.back() belongs to the
// same entry. A new push_back there needs a new entry here at the same place.
const std::vector<std::string> kDebugAnswers = {
    "breakpoint 1 set 1 at 2 0",
    "line 4 paused, debugging paused",
    "names 1 x, x:1=0, :0=",
    "line 5 paused, x:1=20",
    "completed, idle",
    "end 1 a=20,b=42 closed, no hooks",
    "line 4 paused, debugging paused",
    "stopped, idle stopped",
    "end 0 closed Script is not currently being debugged",
    "completed, idle",
    "end 1 a=1,b=4, no hooks",
    "no handler: line 4 paused, idle stopped, end 0",
    "line 0 running error 1011, stopped, idle stopped",
    "end 0",
    "line 5 paused error 1011, debugging paused, stopped",
    "no hooks",
};

// Exports a script's result set to a file of a store: the session's
// status texts of the export reach the script, and its hooks go afterwards.
std::string ExportOn(TCVNSession& session, const TComponentFolder& folder) {
  session.SetSessionName(u"Desk");
  session.SetLoginUser(u"Administrator");
  session.SetLoginPassword(u"KTWStandby");
  session.Open();
  {
    TCVNDatabase& configuration = session.OpenDatabase(u"Configuration");
    // Stores are defined in the Configuration database. The path points at the test's folder, so
    // the exported file can be looked up on disk afterwards.
    Execute(*configuration.Handle(), u"CREATE STORE Files AS LOCAL PATH '" + folder.Path() + u"'");
    session.CloseDatabase(configuration);
  }
  TLodgeScript script(
      u"SCRIPT\nBEGIN\nDECLARE s STATEMENT;\nDECLARE c CURSOR WITH RETURN FOR s;\n"
      u"PREPARE s FROM 'SELECT ID, Room FROM Stays';\nOPEN c;\nEND");
  // The session type is checked first because the cast is valid only for a local manager. The
  // opener keeps a reference to that manager, so the session must outlive the script's use of it.
  if (session.SessionType() == TCVNSessionType::stLocal) {
    auto& local = static_cast<TCVNLocalSessionManager&>(session.Handle());
    script.SetTransferStoreOpener([&local](std::u16string_view store) -> TCVNStoreFileAccess& {
      return local.OpenTransferStore(store);
    });
  }
  int32_t statuses = 0;
  script.OnStatusMessage = [&](const std::u16string&) { ++statuses; };
  script.ExecScript();
  // Running the script may send status texts as well; starting again from zero leaves only those
  // of the export.
  statuses = 0;
  // Exports the rows on which ExecScript left the script open, so it has to come before Close.
  script.Export(u"stays.txt", u"Files", {}, TCVNDataSetTransfer{});
  // The hooks are checked while the script is still open, so it is the export that must have
  // removed them, not Close.
  std::string text = std::string(statuses > 0 ? "status texts" : "no status texts") + ", " + Hooks(session);
  script.Close();
  // The overload with an error code does not throw: a path that cannot be examined counts as "no
  // file" and shows up in the comparison.
  std::error_code ignored;
  text +=
      std::filesystem::exists(Utf16ToUtf8(folder.Path("stays.txt")), ignored) ? ", file made" : ", no file";
  session.Close();
  return text;
}

class ScriptThreads : public ::testing::Test {
 protected:
  // A member of the fixture, so it exists before the sessions made in a test body and is destroyed
  // after them.
  TProcessEngine Process;
};

TEST_F(ScriptThreads, RunsOnALocalSession) {
  {
    // Makes Lodge under another session name and is gone at the end of the block, before the
    // session Desk connects. The database remains in the process's engine.
    TCVNSession setup;
    setup.SetSessionName(u"Setup");
    setup.SetLoginUser(u"Administrator");
    setup.SetLoginPassword(u"KTWStandby");
    CreateLodge(setup.Handle());
  }
  TCVNSession session;
  EXPECT_EQ(RunCasesOn(session), kRunAnswers);
}

TEST_F(ScriptThreads, RunsOnARemoteSession) {
  TComponentServer server;
  // The port is read after Start, and the session gets its type and port before RunCasesOn opens
  // it.
  server.Start();
  TCVNSession session;
  session.SetSessionType(TCVNSessionType::stRemote);
  session.SetRemotePort(server.Port());
  session.SetRemotePing(false);
  EXPECT_EQ(RunCasesOn(session), kRunAnswers);
}

TEST_F(ScriptThreads, ExportsItsResultOnBothSessions) {
  {
    TCVNSession setup;
    setup.SetSessionName(u"Setup");
    setup.SetLoginUser(u"Administrator");
    setup.SetLoginPassword(u"KTWStandby");
    CreateLodge(setup.Handle());
  }
  // Each session exports to a folder of its own; in a shared one the local file would make the
  // remote check succeed by itself.
  TComponentFolder localFiles;
  {
    // The local session ends with this block, so the name Desk is free when the remote session
    // takes it.
    TCVNSession local;
    EXPECT_EQ(ExportOn(local, localFiles), "status texts, no hooks, file made");
  }
  TComponentServer server;
  server.Start();
  TComponentFolder remoteFiles;
  TCVNSession remote;
  remote.SetSessionType(TCVNSessionType::stRemote);
  remote.SetRemotePort(server.Port());
  remote.SetRemotePing(false);
  // The export runs in the server, which sends no status texts for it.
  EXPECT_EQ(ExportOn(remote, remoteFiles), "no status texts, no hooks, file made");
}

TEST_F(ScriptThreads, DebugsOnALocalSession) {
  {
    TCVNSession setup;
    setup.SetSessionName(u"Setup");
    setup.SetLoginUser(u"Administrator");
    setup.SetLoginPassword(u"KTWStandby");
    CreateLodge(setup.Handle());
  }
  TCVNSession session;
  // The pauses come from the engine's debug thread here and through the connection in the remote
  // test, yet both must give the same sequence of answers.
  EXPECT_EQ(DebugOn(session), kDebugAnswers);
}

TEST_F(ScriptThreads, DebugsOnARemoteSession) {
  // Declared before the session, so the session is destroyed first while the server still runs.
  TComponentServer server;
  server.Start();
  TCVNSession session;
  session.SetSessionType(TCVNSessionType::stRemote);
  session.SetRemotePort(server.Port());
  session.SetRemotePing(false);
  EXPECT_EQ(DebugOn(session), kDebugAnswers);
}

}  // namespace
}  // namespace cvn::test
