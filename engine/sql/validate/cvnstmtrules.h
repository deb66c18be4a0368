#pragma once
// Rules of statement and routine trees that need no catalog, checked by the
// validater's statement and routine handlers: names that the engine turns
// into file names, user error codes, and the RETURN of a function body.
// Free functions without state; any thread may call them.

#include <cstdint>
#include <string_view>

#include "engine/sql/core/cvnexprtoken.h"

namespace cvn {

// The smallest error code a user may give a constraint, a NOT NULL clause or
// RAISE: the codes below belong to the engine.
inline constexpr int32_t CVN_MIN_USER_ERROR_CODE = 10000;

// Why a name given for a file, backup, store or update file cannot be used
// as one file name in a store's folder: empty when it can. A separator, "."
// or "..", a drive prefix or NUL would reach outside the folder or another
// file.
std::u16string_view PathComponentFault(std::u16string_view name) noexcept;

// The first file, backup, store or updates name in the tree that
// PathComponentFault refuses (its reason in reason); nullptr when none.
const TCVNExprToken* FindUnsafeFileName(const TCVNExprToken& root, std::u16string_view& reason);

// Whether a block holds a RETURN statement anywhere (its own or one of a
// nested block or statement body).
bool ContainsReturn(const TCVNExprToken& block);

}  // namespace cvn
