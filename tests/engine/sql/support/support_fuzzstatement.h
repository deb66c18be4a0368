#pragma once
// The body of the statement fuzz target (fuzz/statement/fuzz_statement.cpp), shared with
// the test that replays its seed corpus (fuzz/corpus/statement) in the normal
// test run.
//
// Input: the first byte selects the parse options (bits 0-1: one of four
// option sets) and, with bit 2, a routine instead of a statement; the rest is
// the text of one statement in UTF-8 (ill-formed bytes become U+FFFD). A
// routine is read by the entry its first word names (FUNCTION, PROCEDURE,
// SCRIPT, JOB, TRIGGER; the script entry for any other word), with
// poCheckEndRoutine added when bit 3 is set. Any input must either parse or
// raise error 700 with a line and column; a parsed tree must equal its own
// clone; its text redacted must hide every password it holds (and change
// nothing without one); the validater's statement checks, and the whole
// compile through the session's validater on the test catalog, may fail on
// it only by error 700 (the compile with a line and column, leaving no
// database open once unlocked); a query or data statement must be written back by the text
// builder as text that parses to the same tree and builds to the same text
// again (unless it holds an empty quoted identifier, which as an alias leaves
// nothing in the tree).

#include <cstddef>
#include <cstdint>

namespace cvn::test {

// Parses one input; aborts on the first broken rule.
void StatementFuzzInput(const uint8_t* data, size_t size);

}  // namespace cvn::test
