#pragma once
// How the SQL components read the parameters out of their statement text:
// every ":name" marker (a name of identifier characters, or any characters
// between double quotes after the colon) becomes "?" in the text sent to the
// engine and one input parameter of that name, in order of appearance, so a
// name used twice gives two parameters (the engine binds parameters by
// position). Quoted strings, quoted identifiers and comments are copied
// unchanged, and a colon followed by no name stays as it is.
//
// Stateless; any thread.

#include <string>
#include <string_view>

#include "engine/components/cvnparams.h"
#include "engine/foundation/text/cvnsqlscan.h"

namespace cvn {

// The text as the engine gets it, markers replaced by "?". With params, the
// list is replaced by the text's parameters; a new parameter whose name (any
// letter case) the old list had takes that parameter's kind, field type,
// size and value (the first of two equal old names), so re-assigning text
// that keeps a parameter keeps its value. Without params the text is only
// rewritten.
std::u16string ParseSQLParams(std::u16string_view sql, TCVNParams* params);

// The statement kind the components report for their text (from its leading
// words).
inline TCVNSQLStatementType SQLStatementType(std::u16string_view sql) { return GetSQLStatementType(sql); }

}  // namespace cvn
