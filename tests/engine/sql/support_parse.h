#pragma once
// Parsing helpers for the parser tests: parse a text with given options and
// return the tree dump (support_treedump.h) or the error as
// "ERROR <message> @<line>:<column>".

#include <string>
#include <string_view>

#include "engine/sql/cvntokens.h"

namespace cvn::testing {

// ParseExpr over the text.
std::string ExprDump(std::u16string_view sql, TCVNParseOptions options = {}, bool positions = false);
// ParseQuery over the text, which must end after the query.
std::string QueryDump(std::u16string_view sql, TCVNParseOptions options = {}, bool positions = false);

}  // namespace cvn::testing
