#pragma once
// The argument-count check of parsed trees: every fixed-shape node (a
// statement, a DDL clause, a routine, a procedural statement, a predicate,
// a column reference, a data type, ...) must have exactly the slot count its
// ..._SLOT_COUNT constant names, whatever was written; list nodes may have any
// count. The parser, the statement and fuzz goldens and the round-trip test
// run it over every tree they parse.

#include <string>

#include "engine/sql/core/cvnexprtoken.h"

namespace cvn::test {

// Empty when every fixed node of the tree has its slot count; else the first
// fault, as "<path>: <kind> has <n> slots, expected <m>".
std::string TreeShapeFault(const TCVNExprToken* tree);
// DumpTree of a parsed tree, or "SHAPE <fault>" when a fixed node has the
// wrong slot count.
std::string CheckedDump(const TCVNExprToken* tree, bool positions = false);

}  // namespace cvn::test
