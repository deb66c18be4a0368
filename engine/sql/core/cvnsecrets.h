#pragma once
// Redaction of the secret values of a statement (the passwords of CREATE and
// ALTER USER and STORE, IsSecretSlot in cvntokens.h) for statement logs and
// error texts, which must never show them as written. Free functions; they
// keep no state and any thread may call them.

#include <string>
#include <string_view>

#include "engine/sql/core/cvnexprtoken.h"

namespace cvn {

// What a redacted value reads as.
inline constexpr std::u16string_view CVN_REDACTED_TEXT = u"'***'";

// True when token stands in a secret slot of its statement root.
bool IsSecretToken(const TCVNExprToken& token) noexcept;

// text with the value of every filled secret slot of root replaced by
// CVN_REDACTED_TEXT; root is the tree parsed from text (its tokens' ExprPos
// point into it). Text of any other statement comes back unchanged.
std::u16string RedactSecrets(std::u16string_view text, const TCVNExprToken* root);

// text with the value after each PASSWORD keyword (so also ENCRYPTION
// PASSWORD) replaced by CVN_REDACTED_TEXT: one token, with the parenthesised
// arguments of a call. With withinLiterals, the text of procedural SQL (a
// script, the body of a routine, trigger or job), whose statements that set
// a password are string literals it prepares or executes: a string literal
// that names PASSWORD is redacted in the same way inside, its quotes kept
// doubled. A text the lexer cannot read comes back as CVN_REDACTED_TEXT
// alone (and so does such a literal).
std::u16string RedactPasswords(std::u16string_view text, bool withinLiterals = false);

// text of the statement root as logs show it: RedactSecrets, and for a
// statement that holds procedural SQL (CREATE or ALTER of a procedure,
// function, trigger or job) RedactPasswords within its literals as well.
std::u16string RedactStatementText(std::u16string_view text, const TCVNExprToken* root);

}  // namespace cvn
