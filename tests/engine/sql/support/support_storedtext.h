#pragma once
// The check that every definition text a statement keeps reads back: the
// texts of DEFAULT, GENERATED and COMPUTED clauses, CHECK constraints,
// trigger WHEN conditions and select columns are what the catalog stores
// and compiles again later, so each must parse, with the options its reader
// uses, to the tree the statement holds for it.

#include <string>

#include "engine/sql/core/cvnexprtoken.h"
#include "engine/sql/core/cvntokens.h"

namespace cvn::test {

// Empty when every kept text of the statement tree reads back to its
// subtree; else the first that does not ("<kind>: <text>: <what happened>").
// options: those the statement was parsed with.
std::string StoredTextFault(const TCVNExprToken* tree, TCVNParseOptions options);

}  // namespace cvn::test
