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

// One token as RedactPasswords reads it.
struct TPasswordToken {
  int32_t Pos;  // 1-based start
  int32_t End;  // 1-based, exclusive
  bool Password;
  char16_t Code;
  bool NamesPassword;  // a string literal with the word in it
};

bool ContainsPasswordWord(std::u16string_view text) noexcept {
  constexpr std::u16string_view word = u"PASSWORD";
  for (size_t at = 0; at + word.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < word.size()) {
      char16_t ch = text[at + i];
      if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - u'a' + u'A');
      if (ch != word[i]) break;
      ++i;
    }
    if (i == word.size()) return true;
  }
  return false;
}

// The text of a string literal holding text.
std::u16string QuoteLiteral(std::u16string_view text) {
  std::u16string quoted = u"'";
  for (char16_t ch : text) {
    quoted.push_back(ch);
    if (ch == u'\'') quoted.push_back(ch);
  }
  quoted.push_back(u'\'');
  return quoted;
}

// RedactPasswords into redacted; false when the lexer cannot read text.
bool RedactPasswordsInto(std::u16string_view text, bool withinLiterals, std::u16string& redacted) {
  std::vector<TPasswordToken> tokens;
  try {
    TCVNLexer lexer;
    lexer.InitializeText(text);
    for (; !lexer.AtEnd(); lexer.NextToken())
      tokens.push_back(
          {lexer.TokenPos(), lexer.Pos(), lexer.IsKeyword(u"PASSWORD"), lexer.Token(),
           withinLiterals && lexer.IsStringLiteral() && ContainsPasswordWord(lexer.RawTokenText())});
  } catch (const ECVNException&) {
    return false;
  }
  struct TReplacement {
    int32_t Pos;
    int32_t End;
    std::u16string Text;
  };
  std::vector<TReplacement> replacements;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].Password && i + 1 < tokens.size()) {
      // The value: one token, with the parenthesised arguments of a call.
      size_t last = i + 1;
      if (last + 1 < tokens.size() && tokens[last + 1].Code == u'(') {
        int32_t depth = 0;
        for (size_t j = last + 1; j < tokens.size(); ++j) {
          if (tokens[j].Code == u'(') ++depth;
          if (tokens[j].Code == u')') --depth;
          last = j;
          if (depth == 0) break;
        }
      }
      replacements.push_back({tokens[i + 1].Pos, tokens[last].End, std::u16string(CVN_REDACTED_TEXT)});
      i = last;
      continue;
    }
    if (!tokens[i].NamesPassword) continue;
    // The statement text a literal holds, redacted as text of its own (a
    // text that is no SQL hides the whole literal).
    TCVNLexer reader;
    reader.InitializeText(text.substr(static_cast<size_t>(tokens[i].Pos - 1)));
    const std::u16string inner = reader.GetTokenText();
    std::u16string innerRedacted;
    if (!RedactPasswordsInto(inner, true, innerRedacted)) {
      replacements.push_back({tokens[i].Pos, tokens[i].End, std::u16string(CVN_REDACTED_TEXT)});
    } else if (innerRedacted != inner) {
      replacements.push_back({tokens[i].Pos, tokens[i].End, QuoteLiteral(innerRedacted)});
    }
  }
  redacted.assign(text);
  // From the last back, so that earlier positions stay valid.
  for (auto it = replacements.rbegin(); it != replacements.rend(); ++it)
    redacted.replace(static_cast<size_t>(it->Pos - 1), static_cast<size_t>(it->End - it->Pos), it->Text);
  return true;
}

}  // namespace

std::u16string RedactPasswords(std::u16string_view text, bool withinLiterals) {
  std::u16string redacted;
  if (!RedactPasswordsInto(text, withinLiterals, redacted)) return std::u16string(CVN_REDACTED_TEXT);
  return redacted;
}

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

std::u16string RedactStatementText(std::u16string_view text, const TCVNExprToken* root) {
  std::u16string redacted = RedactSecrets(text, root);
  if (root == nullptr || root->TokenType() != ttDYNSTATEMENT) return redacted;
  if (root->TokenOperator() != toCREATE && root->TokenOperator() != toALTER) return redacted;
  switch (root->TokenID()) {
    case CVN_OBJECT_PROCEDURE:
    case CVN_OBJECT_FUNCTION:
    case CVN_OBJECT_TRIGGER:
    case CVN_OBJECT_JOB:
      return RedactPasswords(redacted, true);
    default:
      return redacted;
  }
}

}  // namespace cvn
