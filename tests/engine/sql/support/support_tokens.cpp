/*
 * Builds small SQL expression trees by hand and renders them back as text, so a tree can be made
 * without a parser and compared as a string. Leaves come from Col and Const, and Bin and Not take
 * ownership of their operands. A query is made in order: Query first, then AddFrom, whose returned
 * entry is passed to AddJoin and ColOf. Those entry pointers are borrowed; the query's FROM clause
 * owns the entries. Text walks a finished tree recursively.
 */
#include "tests/engine/sql/support/support_tokens.h"

#include "engine/foundation/text/cvnstring.h"

namespace cvn::test {

TCVNExprTokenPtr Col(const std::u16string& name, const std::u16string& source) {
  auto token = std::make_unique<TCVNExprToken>(ttCOLUMNREF, toNONE);
  token->SetName(name);
  token->SetSourceName(source);
  return token;
}

// The text is stored without quotes. Text adds them for data type 1 only, so abc prints as 'abc'
// with that type and as abc with another.
TCVNExprTokenPtr Const(const std::u16string& text, int32_t dataType) {
  auto token = std::make_unique<TCVNExprToken>(ttCONST, toNONE);
  token->SetTokenConstant(text);
  token->SetDataType(dataType);
  return token;
}

TCVNExprTokenPtr Bin(TCVNTokenOperator op, TCVNExprTokenPtr left, TCVNExprTokenPtr right) {
  return CreateBinaryToken(op, std::move(left), std::move(right));
}

// The result type is set here whatever the operand's type is, so the token is typed without a
// validation pass.
TCVNExprTokenPtr Not(TCVNExprTokenPtr operand) {
  auto token = std::make_unique<TCVNExprToken>(ttUNARY, toNOT);
  token->SetDataType(4);
  token->SetLeftToken(std::move(operand));
  return token;
}

TCVNExprTokenPtr At(TCVNExprTokenPtr token, int32_t line, int32_t col, int32_t pos) {
  token->SetLine(line);
  token->SetCol(col);
  token->SetExprPos(pos);
  return token;
}

// The slots are sized first because the clauses are then placed by index. FROM stays null until
// AddFrom creates it.
TCVNExprTokenPtr Query() {
  auto query = std::make_unique<TCVNExprToken>(ttQUERY, toNONE);
  query->SetNumArguments(CVN_QUERY_SLOT_COUNT);
  query->SetArgument(CVN_QUERY_PARAMS, std::make_unique<TCVNExprToken>(ttCLAUSE, toNONE));
  query->SetArgument(CVN_QUERY_SETOPERATOR, std::make_unique<TCVNExprToken>(ttCLAUSE, toNONE));
  query->SetArgument(CVN_QUERY_SELECT, std::make_unique<TCVNExprToken>(ttCLAUSE, toALL));
  return query;
}

TCVNExprToken* AddFrom(TCVNExprToken& query, const std::u16string& name) {
  if (query.Argument(CVN_QUERY_FROM) == nullptr) {
    query.SetArgument(CVN_QUERY_FROM, std::make_unique<TCVNExprToken>(ttCLAUSE, toNONE));
  }
  auto entry = Node(ttTABLEREF, toNONE, nullptr, Node(ttCLAUSE, toNONE), Node(ttCLAUSE, toNONE));
  entry->SetName(name);
  // Taken before the move below, which leaves entry null. The pointer stays usable as long as the
  // query keeps the entry.
  TCVNExprToken* result = entry.get();
  query.Argument(CVN_QUERY_FROM)->AddArgument(std::move(entry));
  return result;
}

TCVNExprToken* AddJoin(TCVNExprToken& entry, TCVNTokenOperator op, TCVNExprToken* target,
                       TCVNExprTokenPtr condition) {
  auto join = std::make_unique<TCVNExprToken>(ttJOIN, op);
  // The target is a plain pointer to an entry owned elsewhere, so it must outlive the join; only
  // the condition is owned here. A null condition leaves the join without arguments.
  join->SetTargetToken(target);
  if (condition) join->AddArgument(std::move(condition));
  TCVNExprToken* result = join.get();
  entry.Argument(CVN_TABLEREF_JOINS)->AddArgument(std::move(join));
  return result;
}

// The entry must not be null and must outlive the column, which refers to it by pointer as well as
// by name.
TCVNExprTokenPtr ColOf(TCVNExprToken* entry, const std::u16string& name) {
  TCVNExprTokenPtr column = Col(name, entry->Name());
  column->SetSourceToken(entry);
  return column;
}

namespace {

const char* OperatorText(TCVNTokenOperator op) {
  switch (op) {
    case toADD:
      return "+";
    case toSUB:
      return "-";
    case toMUL:
      return "*";
    case toDIV:
      return "/";
    case toEQ:
      return "=";
    case toNE:
      return "<>";
    case toGE:
      return ">=";
    case toGT:
      return ">";
    case toLE:
      return "<=";
    case toLT:
      return "<";
    case toAND:
      return "AND";
    case toOR:
      return "OR";
    case toISNULL:
      return "IS NULL";
    case toISNOTNULL:
      return "IS NOT NULL";
    case toIN:
      return "IN";
    case toNOTIN:
      return "NOT IN";
    case toLIKE:
      return "LIKE";
    case toNOTLIKE:
      return "NOT LIKE";
    case toBETWEEN:
      return "BETWEEN";
    case toNOTBETWEEN:
      return "NOT BETWEEN";
    case toCONTAINS:
      return "CONTAINS";
    case toNOTCONTAINS:
      return "NOT CONTAINS";
    default:
      // Operators not listed above all print alike, so Text cannot tell them apart.
      return "?";
  }
}

}  // namespace

std::string Text(const TCVNExprToken* token) {
  if (token == nullptr) return "<nil>";
  switch (token->TokenType()) {
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF: {
      std::string name = Utf16ToUtf8(token->Name());
      return token->SourceName().empty() ? name : Utf16ToUtf8(token->SourceName()) + "." + name;
    }
    case ttCONST:
      return token->DataType() == 1 ? "'" + Utf16ToUtf8(token->TokenConstant()) + "'"
                                    : Utf16ToUtf8(token->TokenConstant());
    case ttBINARY: {
      std::string text = Text(token->LeftToken()) + " " + OperatorText(token->TokenOperator()) + " " +
                         Text(token->RightToken());
      // Only AND and OR are parenthesized, as in "(a = 1 AND b = 2)". Nested arithmetic prints
      // flat, so its grouping is not visible in the text.
      return token->TokenOperator() == toAND || token->TokenOperator() == toOR ? "(" + text + ")" : text;
    }
    case ttUNARY:
      return (token->TokenOperator() == toNOT ? "NOT " : "-") + Text(token->LeftToken());
    case ttEXTBINARY: {
      std::string text = Text(token->Argument(0)) + " " + OperatorText(token->TokenOperator());
      if (token->TokenOperator() == toISNULL || token->TokenOperator() == toISNOTNULL) return text;
      // The first operand is already printed; the rest follow the operator, separated by commas.
      // BETWEEN over x, 1 and 5 gives "x BETWEEN 1, 5".
      for (int32_t i = 1; i < token->NumArguments(); ++i)
        text += (i == 1 ? " " : ", ") + Text(token->Argument(i));
      return text;
    }
    case ttFUNCREF:
    case ttROWVALUE: {
      std::string text = token->TokenType() == ttFUNCREF ? Utf16ToUtf8(token->Name()) + "(" : "(";
      for (int32_t i = 0; i < token->NumArguments(); ++i) text += (i ? ", " : "") + Text(token->Argument(i));
      return text + ")";
    }
    default:
      return "<node>";
  }
}

}  // namespace cvn::test
