#pragma once
// Searches over SQL trees that do not build them: the walkers that ask whether
// an expression holds a column, an aggregate, a sub-query, a user-defined
// function or an input parameter; the searches for enclosing queries, routines
// and blocks and for column references in text order; the inspection of a
// query's optimiser clauses; the join re-rooting with which query execution
// reorders a FROM list; and the merging of optimisation types of AND/OR terms.
//
// The walkers descend through ttBINARY (both operands), ttEXTBINARY, ttFUNCREF
// and ttROWVALUE (every non-empty argument) and ttUNARY (its operand) and stop
// at every other node: they do not enter sub-queries, clauses or statements.
// The ancestor searches climb UpperToken starting at the node's parent. Only
// the join re-rooting group changes a tree; nothing here raises.

#include <cstdint>

#include "engine/sql/core/cvnexprtoken.h"

namespace cvn {

// ---- Walkers ----------------------------------------------------------------------------------

// A ttFUNCREF calling a user-defined function (toUDF) is reached.
bool ContainsUDF(const TCVNExprToken* token);
bool ContainsColumnRef(const TCVNExprToken* token);
bool ContainsSelectColumnRef(const TCVNExprToken* token);
// An aggregate call (AVG, COUNT, LIST, MAX, MIN, RUNSUM, STDDEV, SUM, SUMSQUARE) is reached.
bool ContainsAggregate(const TCVNExprToken* token);
bool ContainsQuery(const TCVNExprToken* token);
// A sub-query validated as correlated is reached.
bool ContainsCorrelatedQuery(const TCVNExprToken* token);
// A column reference is reached whose enclosing query has a FROM list and
// whose source is not that list's first entry.
bool ContainsOuterColumnRef(const TCVNExprToken* token);
// The node is a column reference, or a row value made only of column
// references (an empty row value counts).
bool IsColumnRefOrColumnRow(const TCVNExprToken* token);
// The tree refers to a "?" parameter declared INPUT or INPUT/OUTPUT: in
// expressions, and inside queries in the select list, derived tables, FROM
// entries' conditions and joins, WHERE, HAVING and RANGE bounds (GROUP BY and
// ORDER BY are not looked at).
bool ContainsInputParams(const TCVNExprToken* token);
// Columns of two different tables of the node's query are combined other than
// by a plain comparison (one that stands as a condition, not inside a
// function or predicate).
bool ContainsCrossTableExpr(const TCVNExprToken* token);

// ---- Positions ----------------------------------------------------------------------------------

// The node that stands first in the text: of a binary node the earlier (line,
// then column; the right one on a tie) of its operands' first nodes, of a
// unary node its operand's, else the node itself.
TCVNExprToken* FirstPositionedToken(TCVNExprToken* token);
// In tree order, the first column reference standing after `after` in the
// text (greater line, or same line and greater column); with after nullptr,
// the first column reference.
TCVNExprToken* FindNextColumnRef(TCVNExprToken* tree, const TCVNExprToken* after);

// ---- Ancestors ----------------------------------------------------------------------------------

TCVNExprToken* FindQueryToken(const TCVNExprToken* token);
// The nearest query that starts its set-operation chain (its slot-1 clause has no operator).
TCVNExprToken* FindBaseQueryToken(const TCVNExprToken* token);
// From the node's query, climbs query by query while the query is a sub-query,
// a later member of a set-operation chain or the query of a derived table.
TCVNExprToken* FindOutermostQueryToken(const TCVNExprToken* token);
// The nearest ttFUNCTION, ttPROCEDURE or ttSCRIPT.
TCVNExprToken* FindRoutineToken(const TCVNExprToken* token);
TCVNExprToken* FindBlockToken(const TCVNExprToken* token);

// ---- Query inspection -----------------------------------------------------------------------------

bool IsMultiTableQuery(const TCVNExprToken* query);
// A WHERE clause is present or some FROM entry has conditions of its own.
bool HasRowConditions(const TCVNExprToken* query);
bool HasNoJoinOptimize(const TCVNExprToken* query);
bool HasJoinOptimizeCosts(const TCVNExprToken* query);
bool HasJoinIndexThreshold(const TCVNExprToken* query);
// The JOININDEXTHRESHHOLD value divided by 100; 0 when absent or not a number.
double GetJoinIndexThreshold(const TCVNExprToken* query);

// ---- Join re-rooting ---------------------------------------------------------------------------------
// FROM entries are the arguments of the query's slot 6; an entry's joins are
// the arguments of its slot 2; a join's target is its TargetToken and its ON
// conditions are its arguments.

// The FROM entry holding a join with that operator whose target is table.
TCVNExprToken* FindJoinSource(const TCVNExprToken* query, TCVNTokenOperator joinOp,
                              const TCVNExprToken* table);
// Position := index from 0 for every FROM entry and, with alsoJoins, for every
// join within its joins clause.
void NumberTableRefs(TCVNExprToken* query, bool alsoJoins);
// The condition uses a column of table: through AND/OR either side, a
// comparison's operands, a predicate's, function's or row's arguments, the
// operand of NOT or negation, or the condition being that column itself.
bool RefersToTable(const TCVNExprToken* condition, const TCVNExprToken* table);
// Some ON condition of the join refers to table.
bool ArgumentsReferToTable(const TCVNExprToken* join, const TCVNExprToken* table);
// Where join goes among entry's joins: after the last join whose target its
// conditions refer to; else, for an inner join, before the first outer join;
// else first.
int32_t FindJoinInsertPos(const TCVNExprToken* entry, const TCVNExprToken* join);
// A join other than join targets table.
bool IsJoinTargetElsewhere(const TCVNExprToken* query, const TCVNExprToken* join, const TCVNExprToken* table);
bool IsInnerJoinTarget(const TCVNExprToken* query, const TCVNExprToken* table);
// Going from table up its chain of inner-join sources, some entry is the target of a joinOp join.
bool IsJoinedThrough(const TCVNExprToken* query, TCVNTokenOperator joinOp, const TCVNExprToken* table);
// Makes table the driving entry of the joinOp (or cross) join that reaches it,
// re-rooting the source's own join chain first: the join moves into table's
// joins (at its old Position with keepPosition, else at FindJoinInsertPos), a
// right outer join becomes a left outer join, its target becomes the former
// source and its comparisons are commuted; then the FROM list is reordered so
// that table comes before the former source. False when no join reaches table.
bool ReverseJoin(TCVNExprToken* query, TCVNTokenOperator joinOp, TCVNExprToken* table, bool keepPosition);
// With shift, b moves to a's place (the entries from a on move down one);
// without, a and b change places. Then the entries are renumbered.
void MoveTableRef(TCVNExprToken* query, TCVNExprToken* a, TCVNExprToken* b, bool shift);
// False when join's conditions refer to a FROM entry placed after entry, other
// than join's own target.
bool JoinConditionValid(const TCVNExprToken* query, const TCVNExprToken* entry, const TCVNExprToken* join);
// Every join of every FROM entry is valid (cross joins always are).
bool CheckJoinConditions(const TCVNExprToken* query);

// ---- Optimisation types ------------------------------------------------------------------------------

// 0 row scan, 1 partly index-assisted, 2 index scan. A when equal, else 1.
constexpr int32_t MergeOptimizeType(int32_t a, int32_t b) noexcept { return a == b ? a : 1; }
// For OR: A when equal; else 1 when a side is an index-served (2) CONTAINS-family
// predicate; else 0.
constexpr int32_t MergeExtOptimizeType(int32_t a, bool aIsContains, int32_t b, bool bIsContains) noexcept {
  if (a == b) return a;
  if ((a == 2 && aIsContains) || (b == 2 && bIsContains)) return 1;
  return 0;
}

}  // namespace cvn
