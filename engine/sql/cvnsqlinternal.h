#pragma once
// Helpers private to the SQL compiler library: a walk over every node of a
// tree, and name equality. Not for use outside engine/sql.

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/sql/cvnexprtoken.h"

namespace cvn::sqlinternal {

// Calls visit(node) for every node of the subtree in pre-order (the node, its
// left and right operands, then its argument slots in order), without
// recursion. visit must not free nodes of the subtree.
template <typename Visit>
void ForEachToken(TCVNExprToken* root, Visit&& visit) {
  if (root == nullptr) return;
  std::vector<TCVNExprToken*> pending{root};
  while (!pending.empty()) {
    TCVNExprToken* node = pending.back();
    pending.pop_back();
    visit(*node);
    for (int32_t i = node->NumArguments() - 1; i >= 0; --i) {
      if (node->Argument(i) != nullptr) pending.push_back(node->Argument(i));
    }
    if (node->RightToken() != nullptr) pending.push_back(node->RightToken());
    if (node->LeftToken() != nullptr) pending.push_back(node->LeftToken());
  }
}

// Name equality of the engine: ignoring case and trailing blanks. Stands in
// for the text library's SameTextIgnoreCase until that is available here.
bool SameNameIgnoreCase(std::u16string_view a, std::u16string_view b) noexcept;

}  // namespace cvn::sqlinternal
