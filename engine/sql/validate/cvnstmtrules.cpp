/*
 * Walks statement and routine trees to refuse names that cannot serve as one file name and to find
 * RETURN statements. One depth-first search drives both questions and stops at the first node that
 * answers true; the name rule is a plain function on text that the search applies to file-like
 * nodes.
 */
#include "engine/sql/validate/cvnstmtrules.h"

#include <vector>

#include "engine/sql/core/cvntokens.h"

namespace cvn {

namespace {

// Calls visit for every node below and including root until it answers true;
// true when one did.
template <typename Visit>
bool AnyToken(const TCVNExprToken& root, Visit&& visit) {
  std::vector<const TCVNExprToken*> pending{&root};
  while (!pending.empty()) {
    const TCVNExprToken* node = pending.back();
    pending.pop_back();
    if (visit(*node)) return true;
    // Pre-order: the left operand first, the arguments last.
    for (int32_t i = node->NumArguments() - 1; i >= 0; --i)
      if (node->Argument(i) != nullptr) pending.push_back(node->Argument(i));
    // Pushed after the arguments and before the left operand, since the stack hands nodes back in
    // reverse: left, right, then arguments 0, 1, 2.
    if (node->RightToken() != nullptr) pending.push_back(node->RightToken());
    if (node->LeftToken() != nullptr) pending.push_back(node->LeftToken());
  }
  return false;
}

bool IsFileNameKind(TCVNTokenType type) noexcept {
  return type == ttFILE || type == ttBACKUP || type == ttSTORE || type == ttUPDATES;
}

bool IsAsciiLetter(char16_t ch) noexcept { return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z'); }

}  // namespace

std::u16string_view PathComponentFault(std::u16string_view name) noexcept {
  if (name.empty()) return u"the name cannot be empty";
  if (name == u"." || name == u"..") return u"the name cannot refer to a folder";
  // Tested before the separators, so C:\data is reported as a drive and not as a path.
  if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == u':')
    return u"the name cannot contain a drive";
  for (char16_t ch : name) {
    if (ch == u'/' || ch == u'\\') return u"the name cannot contain a path";
    if (ch == 0) return u"the name cannot contain a NUL character";
  }
  return {};
}

const TCVNExprToken* FindUnsafeFileName(const TCVNExprToken& root, std::u16string_view& reason) {
  const TCVNExprToken* found = nullptr;
  AnyToken(root, [&](const TCVNExprToken& node) {
    if (!IsFileNameKind(node.TokenType())) return false;
    // Rewritten at each file-like node visited, and left untouched when the tree has none; the
    // returned pointer tells the outcome.
    reason = PathComponentFault(node.Name());
    if (reason.empty()) return false;
    found = &node;
    return true;
  });
  return found;
}

bool ContainsReturn(const TCVNExprToken& block) {
  return AnyToken(block, [](const TCVNExprToken& node) {
    return node.TokenType() == ttCONTROL && node.TokenOperator() == toRETURN;
  });
}

}  // namespace cvn
