#pragma once
// Small builders of hand-made token trees for the SQL compiler tests.

#include <memory>
#include <string>

#include "engine/sql/core/cvnexprtoken.h"

namespace cvn::test {

// A column reference named name, qualified by source when given.
TCVNExprTokenPtr Col(const std::u16string& name, const std::u16string& source = u"");
// A constant with that text and data type (Integer by default).
TCVNExprTokenPtr Const(const std::u16string& text, int32_t dataType = 6);
// A ttBINARY node typed Boolean.
TCVNExprTokenPtr Bin(TCVNTokenOperator op, TCVNExprTokenPtr left, TCVNExprTokenPtr right);
// A ttUNARY NOT node.
TCVNExprTokenPtr Not(TCVNExprTokenPtr operand);
// A node of that kind and operator with the given argument slots (nullptr
// for an empty slot).
template <typename... Args>
TCVNExprTokenPtr Node(TCVNTokenType type, TCVNTokenOperator op, Args&&... args) {
  auto token = std::make_unique<TCVNExprToken>(type, op);
  (token->AddArgument(TCVNExprTokenPtr(std::forward<Args>(args))), ...);
  return token;
}
// Sets line and column (and a position) on a node and returns it.
TCVNExprTokenPtr At(TCVNExprTokenPtr token, int32_t line, int32_t col, int32_t pos = 0);

// A ttQUERY with its twelve slots, empty ttCLAUSE nodes in slots 0 and 1 and
// an empty toALL select list.
TCVNExprTokenPtr Query();
// Appends a FROM entry named name (creating the FROM list when absent) with
// its empty conditions and joins clauses; returns it.
TCVNExprToken* AddFrom(TCVNExprToken& query, const std::u16string& name);
// Adds a join of that operator from entry to target with the condition (none
// for a cross join); returns it.
TCVNExprToken* AddJoin(TCVNExprToken& entry, TCVNTokenOperator op, TCVNExprToken* target,
                       TCVNExprTokenPtr condition = nullptr);
// A column reference bound to a FROM entry (SourceToken) and qualified by its name.
TCVNExprTokenPtr ColOf(TCVNExprToken* entry, const std::u16string& name);

// The infix text of a condition tree, for assertions: a = 1, (a <> 1 OR b <= 2),
// NOT x, x IS NOT NULL, f(a, b).
std::string Text(const TCVNExprToken* token);

}  // namespace cvn::test
