#pragma once
// The body of the SQL fuzz target (fuzz/sql), shared with the test that
// replays its seed corpus (fuzz/corpus/sql) in the normal test run.
//
// Input: SQL statements separated by ";;" (a pair no statement of the seeds
// contains), at most kMaxFuzzStatements of them, run one after the other
// through a database manager's PrepareStatement over a copy of a small hotel
// database (Rooms, Guests, Stays with keys, a foreign key, secondary indexes,
// a BLOB column and a few dozen rows) made once per process. Every statement
// must run or raise an engine error (ECVNException); a SELECT's cursor is
// read to its end. Afterwards every table of the database verifies clean,
// and the database closes, opens again and verifies clean again. Work that
// asks the session whether to go on is stopped after kFuzzWorkMilliseconds,
// so that a long statement is not taken for a hang.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cvn::test {

constexpr int32_t kMaxFuzzStatements = 12;
constexpr int32_t kFuzzWorkMilliseconds = 2000;

struct TSqlFuzzResult {
  int32_t Ran = 0;                  // statements that ran to their end
  int32_t Refused = 0;              // statements that raised an engine error
  std::vector<std::string> Errors;  // the texts of those errors, in order
};

// Runs one input; aborts on the first broken rule.
TSqlFuzzResult SqlFuzzInput(const uint8_t* data, size_t size);

// The statements of an input, split at the separator (empty ones dropped,
// at most kMaxFuzzStatements).
std::vector<std::u16string> SplitFuzzStatements(const uint8_t* data, size_t size);

}  // namespace cvn::test
