#pragma once
// Helpers private to the SQL compiler library: a walk over every node of a
// tree. Not for use outside engine/sql.

#include <cstdint>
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

// Calls visit(node) for every node of the subtree in post-order (left
// operand, right operand, the argument slots in order, then the node), without
// recursion. visit must not free nodes of the subtree.
template <typename Visit>
void ForEachTokenPostOrder(TCVNExprToken* root, Visit&& visit) {
  if (root == nullptr) return;
  std::vector<TCVNExprToken*> order;
  std::vector<TCVNExprToken*> pending{root};
  while (!pending.empty()) {
    TCVNExprToken* node = pending.back();
    pending.pop_back();
    order.push_back(node);
    if (node->LeftToken() != nullptr) pending.push_back(node->LeftToken());
    if (node->RightToken() != nullptr) pending.push_back(node->RightToken());
    for (int32_t i = 0; i < node->NumArguments(); ++i) {
      if (node->Argument(i) != nullptr) pending.push_back(node->Argument(i));
    }
  }
  for (auto it = order.rbegin(); it != order.rend(); ++it) visit(**it);
}

}  // namespace cvn::sqlinternal
