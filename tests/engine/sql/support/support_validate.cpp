/*
 * Compiles SQL text through a parser, validater and builder wired together, and turns the outcome
 * into short strings that tests can compare. Compile yields "OK" or an error text with its
 * position. Summary then writes the clauses of a query on one line, using Text for expressions and
 * TypeText for parameter types, and takes the harness's own Tree() when it is given no query.
 */
#include "tests/engine/sql/support/support_validate.h"

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn::test {

namespace {

const char* DirectionName(TCVNTokenOperator op) {
  switch (op) {
    case toINPUT:
      return "IN";
    case toOUTPUT:
      return "OUT";
    case toINPUTOUTPUT:
      return "INOUT";
    default:
      return "?";
  }
}

const char* QueryOperatorName(TCVNTokenOperator op) {
  switch (op) {
    case toCORRELATED:
      return "CORRELATED";
    case toUNCORRELATED:
      return "UNCORRELATED";
    default:
      return "NONE";
  }
}

// Any operator but the three named ones reads as CROSS, not just toCROSSJOIN.
const char* JoinName(TCVNTokenOperator op) {
  switch (op) {
    case toINNERJOIN:
      return "INNER";
    case toLEFTOUTERJOIN:
      return "LEFT";
    case toRIGHTOUTERJOIN:
      return "RIGHT";
    default:
      return "CROSS";
  }
}

}  // namespace

// Another error code gives a text that starts differently, so a test that expects a compile error
// cannot pass on some other failure.
std::string CompileErrorText(const ECVNException& e) {
  if (e.ErrorCode() != CVN_ERROR_COMPILE) return "UNEXPECTED CODE " + std::to_string(e.ErrorCode());
  std::string message = Utf16ToUtf8(e.ErrorMsg());
  // Keeps only the detail in the final parentheses, as the position is added again below. The
  // search for " (" starts after the column text, so earlier parentheses do not count. In "x and
  // column 8 (bad)" open is 14 and the size 20, so substr(16, 3) gives "bad". A message of another
  // form is kept whole.
  const size_t column = message.find(" and column ");
  const size_t open = column == std::string::npos ? std::string::npos : message.find(" (", column);
  if (open != std::string::npos && !message.empty() && message.back() == ')')
    message = message.substr(open + 2, message.size() - open - 3);
  return "ERROR " + message + " @" + std::to_string(e.ErrorLine()) + ":" + std::to_string(e.ErrorColumn());
}

std::string TypeText(const TCVNExprToken& token) {
  const std::u16string text = DataTypeToSQL(token.DataType(), token.SubType(), token.Length(), token.Scale());
  return text.empty() ? "NULL" : Utf16ToUtf8(text);
}

TCVNValidateHarness::TCVNValidateHarness() {
  FExpr.SetParser(&FParser);
  FExpr.SetValidater(&FValidater);
  FExpr.SetBuilder(&FBuilder);
  // Set once here, so the same features are allowed in each later Compile, whichever parse entry
  // it uses.
  FExpr.SetParseOptions({poAllowQueries, poAllowParameters, poAllowSchemaQualifier, poAllowTableQualifier,
                         poAllowDatabaseQualifier, poAllowInto, poAllowContains, poAllowRowValues,
                         poAllowRetry});
}

std::string TCVNValidateHarness::Compile(std::u16string_view sql, TCVNTestParseEntry entry) {
  FExpr.SetParseEntry(entry);
  FExpr.SetExpression(std::u16string(sql));
  // Only engine exceptions become text; anything else passes through to the test.
  try {
    FExpr.Compile();
    return "OK";
  } catch (const ECVNException& e) {
    return CompileErrorText(e);
  }
}

std::string TCVNValidateHarness::Text(const TCVNExprToken* token) {
  if (token == nullptr) return Utf16ToUtf8(FExpr.Build(nullptr, false, false, false));
  // One builder serves all calls, so each call clears it and sets the layout again before
  // building. This makes the result independent of what was built before.
  FBuilder.ClearExpr();
  FBuilder.SetIndentationLevel(-1);
  FBuilder.SetIncludeLineBreaks(false);
  FBuilder.SetIncludePlan(false);
  FBuilder.BuildExpr(token);
  return Utf16ToUtf8(FBuilder.ExpressionLiteral());
}

std::string TCVNValidateHarness::Summary(const TCVNExprToken* query) {
  if (query == nullptr) query = Tree();
  // For a data statement the clauses are in its inner query, so the summary goes down one level.
  // The null test comes after this step because that slot may be empty too.
  if (query != nullptr && query->TokenType() == ttDYNSTATEMENT) query = query->Argument(CVN_DML_QUERY);
  if (query == nullptr) return "no query";
  std::string out = QueryOperatorName(query->TokenOperator());
  // A part without text is left out together with its label, so an expected string names only the
  // clauses that are present.
  const auto part = [&out](const std::string& name, const std::string& text) {
    if (!text.empty()) out += " | " + name + " " + text;
  };
  const auto list = [this](const TCVNExprToken* clause, const char* separator) {
    std::string text;
    for (int32_t i = 0; clause != nullptr && i < clause->NumArguments(); ++i) {
      if (i > 0) text += separator;
      text += Text(clause->Argument(i));
    }
    return text;
  };
  std::string params;
  const TCVNExprToken* declarations = query->Argument(CVN_QUERY_PARAMS);
  for (int32_t i = 0; declarations != nullptr && i < declarations->NumArguments(); ++i) {
    const TCVNExprToken* p = declarations->Argument(i);
    if (i > 0) params += ", ";
    params += Utf16ToUtf8(p->Name()) + ":" + DirectionName(p->TokenOperator()) + ":" + TypeText(*p);
  }
  part("params", params);
  std::string select;
  const TCVNExprToken* columns = query->Argument(CVN_QUERY_SELECT);
  for (int32_t i = 0; columns != nullptr && query->TokenType() == ttQUERY && i < columns->NumArguments();
       ++i) {
    const TCVNExprToken* column = columns->Argument(i);
    // Entries that are not select columns are skipped, which is why the separator below depends on
    // the text so far and not on the index.
    if (column == nullptr || column->TokenType() != ttSELECTCOLUMN) continue;
    if (!select.empty()) select += "; ";
    // A hidden column has an h before its name: a hidden column b reads hb=, followed by its
    // expression.
    select += (column->Hidden() ? "h" : "") + Utf16ToUtf8(column->CorrelationName()) + "=" +
              Text(column->Argument(CVN_SELECTCOLUMN_EXPR));
  }
  part("select", select);
  std::string from;
  const TCVNExprToken* entries = query->Argument(CVN_QUERY_FROM);
  for (int32_t i = 0; entries != nullptr && i < entries->NumArguments(); ++i) {
    const TCVNExprToken* entry = entries->Argument(i);
    if (i > 0) from += "; ";
    from += Utf16ToUtf8(entry->CorrelationName().empty() ? entry->Name() : entry->CorrelationName());
    // The entry's own conditions go in braces and its joins follow, so an entry reads like a {x =
    // 1} LEFT b ON y = z.
    const TCVNExprToken* conditions = entry->Argument(CVN_TABLEREF_CONDITIONS);
    if (conditions != nullptr && conditions->NumArguments() > 0) from += " {" + list(conditions, ", ") + "}";
    const TCVNExprToken* joins = entry->Argument(CVN_TABLEREF_JOINS);
    for (int32_t j = 0; joins != nullptr && j < joins->NumArguments(); ++j) {
      const TCVNExprToken* join = joins->Argument(j);
      const TCVNExprToken* target = join->TargetToken();
      from +=
          std::string(" ") + JoinName(join->TokenOperator()) + " " +
          (target == nullptr
               ? std::string("?")
               : Utf16ToUtf8(target->CorrelationName().empty() ? target->Name() : target->CorrelationName()));
      // A join without a condition, such as a cross join, gets no ON.
      if (join->NumArguments() > 0) from += " ON " + list(join, ", ");
    }
  }
  part("from", from);
  part("where", list(query->Argument(CVN_QUERY_WHERE), ", "));
  std::string group;
  const TCVNExprToken* groupBy = query->Argument(CVN_QUERY_GROUPBY);
  part("group", list(groupBy, ", "));
  // Text treats a null token as a separate case and may not return an empty string, so a missing
  // HAVING must be ruled out here.
  if (query->TokenType() == ttQUERY && query->Argument(CVN_QUERY_HAVING) != nullptr)
    part("having", Text(query->Argument(CVN_QUERY_HAVING)));
  part("order", list(query->Argument(CVN_QUERY_ORDERBY), ", "));
  return out;
}

}  // namespace cvn::test
