#pragma once
// The name rules of routines: parameters, and the declarations of a block
// (variables and arrays, cursors, result cursors, statements), with the
// result cursor that becomes the routine's result. The validater calls them
// while it checks a routine and each named block; they raise through the
// host of the statement checks (cvnstmtchecks.h) and keep no state.

#include "engine/sql/core/cvnexprtoken.h"
#include "engine/sql/validate/cvnstmtchecks.h"

namespace cvn {

// A parameter named like one before it: "duplicate variable declaration %s found".
void CheckParameterNames(TCVNStatementCheckHost& host, const TCVNExprToken& routine);

// The declarations (slot 0) of block, in order; only earlier declarations
// count. A variable or array may not repeat an earlier one's name or a
// parameter's of routine; a cursor not an earlier cursor's; two cursors
// that return result sets clash; a statement name may not repeat an earlier
// declared statement or the statement of an earlier cursor. A cursor for a
// statement the block declared before (alone or for an earlier cursor) runs
// that one: its statement node's SourceToken becomes it. A result cursor
// becomes routine's result (its slot 3, a ttSTATEMENTREF whose SourceToken
// is the statement the cursor runs); a second one, also from another block,
// fails.
// routine may be nullptr (no parameters, no result slot).
void CheckDeclarationNames(TCVNStatementCheckHost& host, const TCVNExprToken& block, TCVNExprToken* routine);

}  // namespace cvn
