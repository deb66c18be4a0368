/*
 * Gives statement databases a default without a DDL side.
 */
#include "engine/exec/managers/cvnstatementdatabase.h"

#include "engine/exec/managers/cvnddlservices.h"

namespace cvn {

// Defined out of line because unique_ptr's deleter needs the complete type.
std::unique_ptr<TCVNDDLDatabase> TCVNStatementDatabase::StatementDDLDatabase() { return nullptr; }

}  // namespace cvn
