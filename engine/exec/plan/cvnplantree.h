#pragma once
// What a plan shows of a compiled statement tree: the names of FROM entries,
// the statement's SQL, a condition's SQL, and the join list. The SQL comes
// from the configuration's text builder, whose options each helper sets
// before it builds and whose text it clears afterwards.

#include <string>

#include "engine/exec/plan/cvnexecplan.h"
#include "engine/sql/core/cvnexprservices.h"
#include "engine/sql/core/cvnexprtoken.h"

namespace cvn {

// A FROM entry (or data-statement target) as plans name it: its name, then
// its alias in parentheses when it has one.
std::u16string PlanTableName(const TCVNExprToken& entry);
// The SQL of a query (ttQUERY) or a data statement (ttDYNSTATEMENT) as the
// plan header shows it: line breaks on, no indentation, no annotations.
std::u16string PlanStatementSQL(TCVNExprBuilder& builder, const TCVNExprToken& statement);
// A condition's SQL on one line without annotations.
std::u16string PlanConditionSQL(TCVNExprBuilder& builder, const TCVNExprToken& condition);
// The joins of a query's FROM entries in their current order (cross joins
// left out); an empty list for a query without FROM.
TCVNPlanJoinList PlanJoinList(TCVNExprBuilder& builder, const TCVNExprToken& query);

}  // namespace cvn
