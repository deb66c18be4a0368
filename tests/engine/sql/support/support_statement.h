#pragma once
// Statement parsing helpers for the statement and round-trip tests: parse a
// whole statement and return its tree dump (support_treedump.h) or the error
// as "ERROR <message> @<line>:<column>"; build a tree back into SQL text.

#include <string>
#include <string_view>

#include "engine/sql/core/cvnexprtoken.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/sql/parse/cvnparseproc.h"

namespace cvn::test {

// The options the statement compiler of a database passes.
inline constexpr TCVNParseOptions kDatabaseStatementOptions{poAllowParameters,        poAllowQueries,
                                                            poAllowDatabaseQualifier, poAllowSchemaQualifier,
                                                            poAllowTableQualifier,    poAllowInto};

// ParseStatement over the text.
std::string StatementDump(std::u16string_view sql, TCVNParseOptions options = kDatabaseStatementOptions,
                          bool positions = false);
// The tree of a statement; throws the compile error.
TCVNExprTokenPtr ParseStatementTree(std::u16string_view sql,
                                    TCVNParseOptions options = kDatabaseStatementOptions);
// The one-line canonical text of a tree (BuildStatement; a query through BuildQuery).
std::u16string BuildText(const TCVNExprToken* tree, bool lineBreaks = false);

}  // namespace cvn::test
