#include "engine/sql/core/cvnsecrets.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/sql/core/cvnlexer.h"
#include "engine/sql/core/cvntokens.h"

namespace cvn {

namespace {

struct TLexToken {
  int32_t pos;  // 1-based start
  int32_t end;  // 1-based, exclusive
  char16_t code;
};

std::vector<TLexToken> LexTokens(std::u16string_view text) {
  std::vector<TLexToken> tokens;
  TCVNLexer lexer;
  lexer.InitializeText(text);
  for (; !lexer.AtEnd(); lexer.NextToken()) tokens.push_back({lexer.TokenPos(), lexer.Pos(), lexer.Token()});
  return tokens;
}

// The text span of value: from its first token to the end of its last one,
// with the closing parentheses of the calls and parenthesised parts it opened.
std::pair<int32_t, int32_t> ValueSpan(const std::vector<TLexToken>& tokens, const TCVNExprToken& value) {
  int32_t first = value.ExprPos();
  int32_t last = value.ExprPos();
  std::vector<const TCVNExprToken*> stack{&value};
  while (!stack.empty()) {
    const TCVNExprToken* token = stack.back();
    stack.pop_back();
    first = std::min(first, token->ExprPos());
    last = std::max(last, token->ExprPos());
    if (token->LeftToken() != nullptr) stack.push_back(token->LeftToken());
    if (token->RightToken() != nullptr) stack.push_back(token->RightToken());
    for (int32_t i = 0; i < token->NumArguments(); ++i)
      if (token->Argument(i) != nullptr) stack.push_back(token->Argument(i));
  }
  auto it = std::lower_bound(tokens.begin(), tokens.end(), first,
                             [](const TLexToken& token, int32_t pos) { return token.pos < pos; });
  int32_t end = first;
  int32_t depth = 0;
  for (; it != tokens.end() && (it->pos <= last || (depth > 0 && it->code == u')')); ++it) {
    if (it->code == u'(') ++depth;
    if (it->code == u')') --depth;
    end = it->end;
  }
  return {first, end};
}

}  // namespace

bool IsSecretToken(const TCVNExprToken& token) noexcept {
  const TCVNExprToken* root = token.UpperToken();
  if (root == nullptr || root->TokenType() != ttDYNSTATEMENT) return false;
  return IsSecretSlot(root->TokenOperator(), root->TokenID(), root->IndexOfArgument(&token));
}

std::u16string RedactSecrets(std::u16string_view text, const TCVNExprToken* root) {
  std::u16string result(text);
  if (root == nullptr || root->TokenType() != ttDYNSTATEMENT) return result;
  std::vector<std::pair<int32_t, int32_t>> spans;
  std::vector<TLexToken> tokens;
  try {
    tokens = LexTokens(text);
  } catch (const ECVNException&) {
    // Not the text the tree came from: nothing of it can be shown safely.
    return std::u16string(CVN_REDACTED_TEXT);
  }
  for (int32_t i = 0; i < root->NumArguments(); ++i) {
    const TCVNExprToken* value = root->Argument(i);
    if (value == nullptr || !IsSecretSlot(root->TokenOperator(), root->TokenID(), i)) continue;
    spans.push_back(ValueSpan(tokens, *value));
  }
  // From the last span back, so that earlier positions stay valid.
  std::sort(spans.begin(), spans.end());
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    if (it->second <= it->first) continue;
    result.replace(static_cast<size_t>(it->first - 1), static_cast<size_t>(it->second - it->first),
                   CVN_REDACTED_TEXT);
  }
  return result;
}

}  // namespace cvn
