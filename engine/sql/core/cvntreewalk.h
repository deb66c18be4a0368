#pragma once
// Walks over the nodes of a token tree without recursion, for the compiler
// and its users.

#include <cstdint>
#include <vector>

#include "engine/sql/core/cvnexprtoken.h"

namespace cvn {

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

// The first node, in pre-order (the node, its left and right operands, then
// its argument slots in order), for which pred holds among the nodes an
// expression walk reaches: ttBINARY through both operands, ttUNARY through
// its operand, ttEXTBINARY, ttFUNCREF and ttROWVALUE through every non-empty
// argument; no other kind is entered (sub-queries, clauses, statements).
// nullptr when there is none. Without recursion. A node's children are taken
// after pred has seen it, so pred may change a node's kind; it must not free
// nodes of the subtree.
template <typename Pred>
TCVNExprToken* FindReachedToken(TCVNExprToken* root, Pred&& pred) {
  if (root == nullptr) return nullptr;
  // Memory for the nodes still to see is taken only when a node has operands
  // to enter: a walk that answers at the root, or whose root is a leaf, takes
  // none (queries ask such questions of every select item on every run).
  std::vector<TCVNExprToken*> pending;
  for (TCVNExprToken* node = root;;) {
    if (pred(*node)) return node;
    switch (node->TokenType()) {
      case ttBINARY:
        if (node->RightToken() != nullptr) pending.push_back(node->RightToken());
        [[fallthrough]];
      case ttUNARY:
        if (node->LeftToken() != nullptr) pending.push_back(node->LeftToken());
        break;
      case ttEXTBINARY:
      case ttFUNCREF:
      case ttROWVALUE:
        for (int32_t i = node->NumArguments() - 1; i >= 0; --i) {
          if (node->Argument(i) != nullptr) pending.push_back(node->Argument(i));
        }
        break;
      default:
        break;
    }
    if (pending.empty()) return nullptr;
    node = pending.back();
    pending.pop_back();
  }
}

}  // namespace cvn
