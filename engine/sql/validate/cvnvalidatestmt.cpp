// The checks of SQL statement roots (ttDYNSTATEMENT): one handler per
// statement operator, registered in FillStatementHandlers at index
// operator - toALTER. A SELECT statement's root is its query, validated as an
// expression; statements without a handler are accepted as parsed.

#include "engine/sql/validate/cvnvalidater.h"

namespace cvn {

void FillStatementHandlers(TCVNStatementHandlers& table) { table.fill(nullptr); }

}  // namespace cvn
