// Routines, blocks and procedural statements: the handlers of the procedural
// statements (ttCONTROL), registered in FillControlHandlers at index
// operator - toABORT, and the validation of routine roots and of blocks with
// their declarations.

#include "engine/sql/validate/cvnvalidater.h"

namespace cvn {

void FillControlHandlers(TCVNControlHandlers& table) { table.fill(nullptr); }

// Routine roots and routines inside CREATE and ALTER: parameters, result and
// body. Not checked yet; the tree is accepted as parsed.
void TCVNSQLValidater::ValidateStatements(TCVNExprToken&) {}

// A block: declarations, statements, RETURN and the FINALLY or EXCEPTION
// section. Not checked yet.
void TCVNSQLValidater::ValidateBlock(TCVNExprToken&) {}

}  // namespace cvn
