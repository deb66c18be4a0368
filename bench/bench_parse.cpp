// Parsing the statements of a hotel front office side by side with SQLite's
// sqlite3_prepare_v2 on the same schema. SQLite also resolves names and
// generates code, so the goal is well below 1. One parser (as a session keeps
// one) reads all 41 statements each iteration; SQLite prepares and finalizes
// each on one connection.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/support/cvnbenchpair.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/sql/parse/cvnparseproc.h"

namespace {

using namespace cvn;

// Registers one benchmark pair that times our parser and SQLite's prepare over the same list of
// statement texts. Statements() supplies the texts; the kPairs initializer converts them once to
// UTF-16 for our side, opens the SQLite connection and hands three closures to AddPair. ParseAll
// and PrepareAll each walk the whole list and return how many statements succeeded, which the
// check compares with the list size and the timed closures only keep alive. No statement is ever
// stepped, so the tables stay empty and the ? parameters unbound. This schema goes to SQLite
// alone, and each table and column the statements name must be in it.
constexpr const char* kSchema = R"(
CREATE TABLE guests (guest_id INTEGER PRIMARY KEY, last_name VARCHAR(40), first_name VARCHAR(40),
  email VARCHAR(80), phone VARCHAR(30), country CHAR(2), vip INTEGER, created DATE);
CREATE TABLE rooms (room_no INTEGER PRIMARY KEY, room_type VARCHAR(10), floor_no INTEGER,
  rate DECIMAL(10,2), status CHAR(2));
CREATE TABLE reservations (res_id INTEGER PRIMARY KEY, guest_id INTEGER, room_no INTEGER,
  arrival DATE, departure DATE, adults INTEGER, children INTEGER, status CHAR(3), rate DECIMAL(10,2));
CREATE TABLE folios (folio_id INTEGER PRIMARY KEY, res_id INTEGER, opened DATE, closed DATE,
  balance DECIMAL(12,2));
CREATE TABLE charges (charge_id INTEGER PRIMARY KEY, folio_id INTEGER, posted DATE, code VARCHAR(10),
  description VARCHAR(60), amount DECIMAL(12,2), quantity INTEGER);
CREATE TABLE payments (payment_id INTEGER PRIMARY KEY, folio_id INTEGER, paid DATE, method VARCHAR(10),
  amount DECIMAL(12,2));
CREATE TABLE housekeeping (room_no INTEGER, task_date DATE, task VARCHAR(10), done INTEGER);
)";

// The list is a function-local static, built on the first call, so it is ready when the kPairs
// initializer asks for it during static initialization. The reference stays valid for later runs.
// Both sides read this list, so a new entry has to be accepted by our parser and by SQLite; the
// checks take their count from the size, but the 41 in the pair's label is typed by hand.
const std::vector<std::string>& Statements() {
  // Adjacent literals join into one string, so a continued piece needs a space at the break
  // ("GROUP BY room_type " before "ORDER BY"), and a comma lost between two entries would merge
  // two statements into one.
  static const std::vector<std::string> statements = {
      "SELECT guest_id, last_name, first_name FROM guests WHERE last_name = ?",
      "SELECT * FROM rooms WHERE status = 'VC' ORDER BY room_no",
      "SELECT r.res_id, g.last_name, g.first_name, r.arrival, r.departure FROM reservations r "
      "JOIN guests g ON g.guest_id = r.guest_id WHERE r.arrival = CURRENT_DATE",
      "SELECT COUNT(*) FROM reservations WHERE status = 'IN'",
      "SELECT room_type, COUNT(*) AS rooms, AVG(rate) AS avg_rate FROM rooms GROUP BY room_type "
      "ORDER BY room_type",
      "INSERT INTO guests (guest_id, last_name, first_name, email, phone, country, vip) "
      "VALUES (?, ?, ?, ?, ?, ?, 0)",
      "UPDATE reservations SET status = 'IN', room_no = ? WHERE res_id = ?",
      "UPDATE rooms SET status = 'OD' WHERE room_no = ?",
      "DELETE FROM housekeeping WHERE task_date < ?",
      "SELECT f.folio_id, SUM(c.amount * c.quantity) AS total FROM folios f LEFT OUTER JOIN charges c "
      "ON c.folio_id = f.folio_id WHERE f.res_id = ? GROUP BY f.folio_id",
      "SELECT g.last_name || ', ' || g.first_name AS guest, r.room_no FROM guests g INNER JOIN "
      "reservations r ON r.guest_id = g.guest_id WHERE r.status = 'IN' ORDER BY g.last_name, g.first_name",
      "SELECT room_no FROM rooms WHERE room_no NOT IN (SELECT room_no FROM reservations "
      "WHERE status = 'IN' AND room_no IS NOT NULL)",
      "SELECT * FROM guests WHERE UPPER(last_name) LIKE 'MONT%'",
      "SELECT guest_id FROM guests WHERE email IS NULL OR phone IS NULL",
      "SELECT res_id, CASE status WHEN 'RS' THEN 'Reserved' WHEN 'IN' THEN 'In house' "
      "WHEN 'OUT' THEN 'Departed' ELSE 'Other' END AS state FROM reservations",
      "SELECT COALESCE(SUM(amount), 0) FROM payments WHERE folio_id = ?",
      "INSERT INTO charges (charge_id, folio_id, posted, code, description, amount, quantity) "
      "VALUES (?, ?, CURRENT_DATE, 'ROOM', 'Room charge', ?, 1)",
      "INSERT INTO payments (payment_id, folio_id, paid, method, amount) VALUES (?, ?, CURRENT_DATE, ?, ?)",
      "UPDATE folios SET balance = balance - ? WHERE folio_id = ?",
      "SELECT r.room_no, r.room_type, r.rate FROM rooms r WHERE r.room_type = ? AND NOT EXISTS "
      "(SELECT 1 FROM reservations x WHERE x.room_no = r.room_no AND x.arrival < ? AND x.departure > ?)",
      "SELECT country, COUNT(*) FROM guests GROUP BY country HAVING COUNT(*) > 10",
      "SELECT DISTINCT room_type FROM rooms",
      "SELECT MAX(departure) FROM reservations WHERE guest_id = ?",
      "SELECT guest_id, last_name FROM guests WHERE vip = 1 UNION "
      "SELECT guest_id, last_name FROM guests WHERE country = 'CH'",
      "DELETE FROM reservations WHERE status = 'XX' AND arrival < ?",
      "SELECT res_id FROM reservations WHERE arrival BETWEEN ? AND ?",
      "SELECT c.code, SUM(c.amount) FROM charges c WHERE c.posted = ? GROUP BY c.code ORDER BY 2 DESC",
      "UPDATE housekeeping SET done = 1 WHERE room_no = ? AND task_date = ? AND task = 'CLEAN'",
      "INSERT INTO housekeeping (room_no, task_date, task, done) "
      "SELECT room_no, CURRENT_DATE, 'CLEAN', 0 FROM rooms WHERE status = 'OD'",
      "SELECT floor_no, SUM(CASE WHEN status = 'OC' THEN 1 ELSE 0 END) AS occupied, COUNT(*) AS total "
      "FROM rooms GROUP BY floor_no",
      "SELECT g.* FROM guests g WHERE g.guest_id IN (SELECT guest_id FROM reservations "
      "WHERE departure = CURRENT_DATE)",
      "SELECT res_id, departure - arrival AS nights FROM reservations WHERE guest_id = ?",
      "SELECT last_name, first_name, email FROM guests WHERE LOWER(email) = LOWER(?)",
      "SELECT p.method, SUM(p.amount) AS total FROM payments p JOIN folios f ON f.folio_id = p.folio_id "
      "WHERE f.closed IS NULL GROUP BY p.method",
      "UPDATE reservations SET departure = ?, rate = rate * 0.9 WHERE res_id = ? AND status <> 'OUT'",
      "SELECT RTRIM(first_name) || ' ' || RTRIM(last_name) FROM guests WHERE guest_id = ?",
      "SELECT guest_id, SUBSTR(phone, 1, 3) AS prefix FROM guests WHERE country = ?",
      "SELECT CAST(rate AS INTEGER) FROM rooms WHERE room_no = ?",
      "SELECT r.res_id, g.last_name, rm.room_type FROM reservations r JOIN guests g ON g.guest_id = "
      "r.guest_id "
      "JOIN rooms rm ON rm.room_no = r.room_no WHERE r.status IN ('RS', 'IN') AND rm.floor_no = ? "
      "ORDER BY r.arrival",
      "DELETE FROM charges WHERE folio_id = ? AND code = 'MINIBAR' AND amount = 0",
      "SELECT f.folio_id, f.balance, g.last_name FROM folios f, reservations r, guests g "
      "WHERE r.res_id = f.res_id AND g.guest_id = r.guest_id AND f.balance > ? ORDER BY f.balance DESC",
  };
  return statements;
}

// The options a database's statement compiler passes.
constexpr TCVNParseOptions kStatementOptions{poAllowParameters,        poAllowQueries,
                                             poAllowDatabaseQualifier, poAllowSchemaQualifier,
                                             poAllowTableQualifier,    poAllowInto};

// Owns one in-memory connection that already holds the schema. The kPairs closures share it
// through a shared_ptr, so the handle is closed once, when the last of them goes.
struct TDatabase {
  sqlite3* Handle = nullptr;
  TDatabase() {
    sqlite3_open(":memory:", &Handle);
    // Must run before PrepareAll, because sqlite3_prepare_v2 looks up table and column names; a
    // missing table would show up there as a failed statement.
    sqlite3_exec(Handle, kSchema, nullptr, nullptr, nullptr);
  }
  // sqlite3_close refuses to close while prepared statements remain, which is why PrepareAll
  // finalizes each one before it returns.
  ~TDatabase() { sqlite3_close(Handle); }
};

// Ours: the number of statements parsed; a failure is described in Error.
size_t ParseAll(TCVNRoutineParser& parser, const std::vector<std::u16string>& texts, std::string* error) {
  size_t parsed = 0;
  for (const auto& text : texts) {
    // The try sits inside the loop, so a statement that throws lowers the count and the remaining
    // ones are still parsed.
    try {
      parser.Initialize(text);
      TCVNExprTokenPtr tree = parser.ParseStatement(kStatementOptions);
      // Adds 1 for a tree and 0 for null; a null tree lowers the count without leaving a message.
      // The tree goes out of scope with the try block, before the next Initialize.
      parsed += tree != nullptr;
    } catch (const ECVNException& e) {
      // Only the first failure is kept, since later ones find the string filled. Timed runs pass
      // nullptr and build no message.
      if (error != nullptr && error->empty()) *error = Utf16ToUtf8(text) + ": " + Utf16ToUtf8(e.ErrorMsg());
    }
  }
  return parsed;
}

// SQLite's counterpart to ParseAll, with the same contract: the count of successes, and the first
// failure in error if one is wanted.
size_t PrepareAll(sqlite3* db, const std::vector<std::string>& texts, std::string* error) {
  size_t prepared = 0;
  for (const auto& text : texts) {
    sqlite3_stmt* statement = nullptr;
    // SQLITE_OK alone is not enough: SQLite also returns it with a null statement for text that
    // holds no SQL, such as a blank or a comment.
    if (sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &statement, nullptr) ==
            SQLITE_OK &&
        statement != nullptr)
      ++prepared;
    else if (error != nullptr && error->empty())
      *error = text + ": " + sqlite3_errmsg(db);
    // Reached after failures too, as finalizing a null statement does nothing. The cost of
    // releasing the statement is part of the measured time.
    sqlite3_finalize(statement);
  }
  return prepared;
}

// Nothing reads the value; the constant exists so that its initializer registers the pair during
// static initialization.
[[maybe_unused]] const bool kPairs = [] {
  auto texts = std::make_shared<std::vector<std::u16string>>();
  // Converted here, outside the timed loops, so our side is not charged for the change of
  // encoding.
  for (const auto& s : Statements()) texts->push_back(Utf8ToUtf16(s));
  auto db = std::make_shared<TDatabase>();
  // The fields are path, peer name, goal, check, our run and the peer's run. The closures capture
  // the shared_ptrs by value, which keeps texts and db alive after this initializer returns.
  bench::AddPair({"parse 41 hotel statements", "sqlite3_prepare_v2", 0.5,
                  [=] {
                    TCVNRoutineParser parser;
                    std::string error;
                    // An empty result means success. If one of the 41 statements throws, ParseAll
                    // returns 40 and the result is "ours: " with that statement and its message.
                    if (ParseAll(parser, *texts, &error) != texts->size()) return "ours: " + error;
                    if (PrepareAll(db->Handle, Statements(), &error) != texts->size())
                      return "SQLite: " + error;
                    return std::string();
                  },
                  [=](benchmark::State& state) {
                    // Built before the loop, so its construction is not timed and its state
                    // carries over from one iteration to the next.
                    TCVNRoutineParser parser;
                    for (auto _ : state) benchmark::DoNotOptimize(ParseAll(parser, *texts, nullptr));
                  },
                  [=](benchmark::State& state) {
                    for (auto _ : state)
                      benchmark::DoNotOptimize(PrepareAll(db->Handle, Statements(), nullptr));
                  }});
  return true;
}();

}  // namespace
