#pragma once

#include "engine/sql/core/cvnexprtoken.h"

namespace cvn::test {

// Gives the data-type nodes of a tree the length and scale they declare, as
// the engine's validater does.
void ApplyDeclaredTypes(TCVNExprToken* root);

}  // namespace cvn::test
