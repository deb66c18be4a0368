/*
 * Compiles an expression against a list of typed test columns and evaluates it over one row,
 * giving the answer as text. ParseTokens builds the tree and declares its parameters,
 * BindReference resolves names, and ValidateTokens checks the result. The row finds a column by
 * the position BindReference stored and a parameter by the declaration token ParseTokens made. The
 * row must therefore use the same columns in the same order as the expression, and BindParameters
 * must run after Compile and before parameter values are set. EvalText follows this order and
 * turns engine errors into text.
 */
#include "tests/engine/exec/support/support_evalexpr.h"

#include <stdexcept>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnlocale.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn::test {

// The place in this list is the position a column reference is bound to, so c_dec, the tenth
// entry, is position 9. The numbers after the type are subtype, length and scale; c_dec passes 0,
// 0, 2 to reach the scale.
std::vector<TCVNEvalColumn> DefaultEvalColumns() {
  return {
      {u"c_varchar", CVN_TYPE_CHAR, 0, 40},
      {u"c_char", CVN_TYPE_CHAR, CVN_SUBTYPE_FIXED, 5},
      {u"c_clob", CVN_TYPE_BLOB, CVN_SUBTYPE_CLOB},
      {u"c_varbyte", CVN_TYPE_BYTE, 0, 8},
      {u"c_bool", CVN_TYPE_BOOLEAN},
      {u"c_small", CVN_TYPE_SMALLINT},
      {u"c_int", CVN_TYPE_INTEGER},
      {u"c_big", CVN_TYPE_BIGINT},
      {u"c_float", CVN_TYPE_FLOAT},
      {u"c_dec", CVN_TYPE_DECIMAL, 0, 0, 2},
      {u"c_date", CVN_TYPE_DATE},
      {u"c_time", CVN_TYPE_TIME},
      {u"c_ts", CVN_TYPE_TIMESTAMP},
      {u"c_month", CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_MONTH},
      {u"c_ym", CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_YEAR_TO_MONTH},
      {u"c_day", CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_DAY},
      {u"c_ds", CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_DAY_TO_SECOND},
      {u"c_ms", CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_MSECOND},
  };
}

// ---- Compiled expression ----------------------------------------------------------------------

TCVNEvalTestExpr::TCVNEvalTestExpr(std::vector<TCVNEvalColumn> columns) : FColumns(std::move(columns)) {}

// Clears in the destructor's body, while the members still exist: the "?" tokens point at
// declarations that FParameters owns.
TCVNEvalTestExpr::~TCVNEvalTestExpr() { Clear(); }

// The pointers are borrowed from FParameters and end with the next parse, which replaces it.
// Before the first parse the list is empty.
std::vector<TCVNExprToken*> TCVNEvalTestExpr::Parameters() const {
  std::vector<TCVNExprToken*> declarations;
  for (int32_t i = 0; FParameters != nullptr && i < FParameters->NumArguments(); ++i)
    declarations.push_back(FParameters->Argument(i));
  return declarations;
}

namespace {

// Every "?" reference in the order of the text (operands before arguments).
void DeclareParameters(TCVNExprToken* token, TCVNExprToken& declarations) {
  if (token == nullptr) return;
  // The order of these visits sets the numbering: in "? + ?" the left operand becomes Parameter1
  // and the right one Parameter2.
  DeclareParameters(token->LeftToken(), declarations);
  DeclareParameters(token->RightToken(), declarations);
  for (int32_t i = 0; i < token->NumArguments(); ++i) DeclareParameters(token->Argument(i), declarations);
  // A reference that already has a source is passed over, so a token reached twice is not declared
  // twice.
  if (token->TokenType() != ttDYNPARAMREF || token->SourceToken() != nullptr) return;
  auto declaration = std::make_unique<TCVNExprToken>(ttDYNPARAM, toINPUT);
  declaration->SetName(u"Parameter" + Utf8ToUtf16(std::to_string(declarations.NumArguments() + 1)));
  // The address must be taken before the move below, which empties the unique_ptr. The token
  // itself does not move in memory, so the reference stays valid as long as the declarations do.
  token->SetSourceToken(declaration.get());
  declarations.AddArgument(std::move(declaration));
}

}  // namespace

TCVNExprTokenPtr TCVNEvalTestExpr::ParseTokens() {
  FParser.Initialize(*this);
  TCVNExprTokenPtr tree = FParser.ParseExpr({poAllowParameters, poAllowRowValues});
  FParameters = std::make_unique<TCVNExprToken>(ttCLAUSE, toNONE);
  DeclareParameters(tree.get(), *FParameters);
  return tree;
}

void TCVNEvalTestExpr::ValidateTokens() {
  FValidater.Initialize(*this);
  FValidater.SetRequiredDataType(0);
  FValidater.SetRequiredSubType(0);
  try {
    FValidater.Validate();
  } catch (...) {
    // Releases what a half-finished validation may have locked, then passes the same exception on.
    // Without this a failed compile would leave its locks behind.
    FValidater.Initialize(*this);
    FValidater.Unlock();
    throw;
  }
}

void TCVNEvalTestExpr::Unlock() {
  FValidater.Initialize(*this);
  FValidater.Unlock();
}

TCVNString TCVNEvalTestExpr::Build(TCVNExprToken* token, bool plan, bool planCosts,
                                   bool showParameterValues) {
  const TCVNExprToken* tree = token != nullptr ? token : Tokens();
  // The builder is reused between calls, so the old text has to go first. With no tree at all, the
  // cleared builder's text is the answer.
  FBuilder.ClearExpr();
  FBuilder.SetIndentationLevel(0);
  FBuilder.SetIncludeLineBreaks(false);
  FBuilder.SetIncludePlan(plan);
  FBuilder.SetIncludePlanCosts(planCosts);
  FBuilder.SetIncludeParameterValues(showParameterValues);
  if (tree != nullptr) FBuilder.BuildExpr(tree);
  return FBuilder.ExpressionLiteral();
}

void TCVNEvalTestExpr::BindReference(TCVNExprToken* token, TCVNTokenType kind) {
  if (token == nullptr) return;
  if (kind == ttCOLUMNREF) {
    for (size_t i = 0; i < FColumns.size(); ++i) {
      const TCVNEvalColumn& column = FColumns[i];
      if (!SameTextIgnoreCase(column.Name, token->Name())) continue;
      token->SetDataType(column.DataType);
      token->SetSubType(column.SubType);
      token->SetLength(column.Length);
      token->SetScale(column.Scale);
      token->SetCollation(column.Collation);
      token->SetPosition(static_cast<int32_t>(i));
      return;
    }
    ExprError(u"The column " + token->Name() + u" does not exist", token->Line(), token->Col());
  }
  if (kind == ttCOLLATIONREF) {
    std::u16string base;
    bool ignoreCase = false, ignoreWidth = false, ignoreKana = false, ignoreAccent = false;
    ParseCollationName(token->Name(), base, ignoreCase, ignoreWidth, ignoreKana, ignoreAccent);
    int32_t collation = 0;
    // ANSI and UNI keep the collation at 0 and skip the lookup, because a 0 from the lookup means
    // an unknown locale and raises the error.
    if (!SameTextIgnoreCase(base, u"ANSI") && !SameTextIgnoreCase(base, u"UNI")) {
      collation = ConvertLocaleNameToID(base, csUnicode);
      if (collation == 0)
        ExprError(u"The collation " + token->Name() + u" does not exist", token->Line(), token->Col());
    }
    if (ignoreCase) collation |= CVN_COLLATION_IGNORE_CASE;
    if (ignoreAccent) collation |= CVN_COLLATION_IGNORE_ACCENT;
    if (ignoreKana) collation |= CVN_COLLATION_IGNORE_KANA;
    if (ignoreWidth) collation |= CVN_COLLATION_IGNORE_WIDTH;
    token->SetCollation(collation);
    return;
  }
  ExprError(u"Nothing named " + token->Name() + u" exists here", token->Line(), token->Col());
}

// ---- Row ----------------------------------------------------------------------------------------

namespace {

std::unique_ptr<TCVNContainedValue> TypedValue(int32_t characterSet, int32_t dataType, int32_t subType,
                                               int32_t length, int32_t scale, int32_t collation) {
  auto value = std::make_unique<TCVNContainedValue>(characterSet);
  value->SetDataType(dataType);
  value->SetSubType(subType);
  value->SetLength(length);
  value->SetScale(scale);
  value->SetCollation(collation);
  // A column or parameter that a test never sets therefore evaluates as NULL.
  value->SetNull(true);
  return value;
}

}  // namespace

TCVNEvalTestRow::TCVNEvalTestRow(const std::vector<TCVNEvalColumn>& columns, int32_t characterSet)
    : FColumnDefs(columns), FCharacterSet(characterSet) {
  for (const TCVNEvalColumn& column : columns) {
    FColumns.push_back(TypedValue(characterSet, column.DataType, column.SubType, column.Length, column.Scale,
                                  column.Collation));
  }
}

TCVNContainedValue& TCVNEvalTestRow::Column(std::u16string_view name) {
  for (size_t i = 0; i < FColumnDefs.size(); ++i) {
    if (SameTextIgnoreCase(FColumnDefs[i].Name, name)) return *FColumns[i];
  }
  throw std::invalid_argument("no such test column");
}

void TCVNEvalTestRow::Set(std::u16string_view name, std::optional<std::u16string_view> text) {
  TCVNContainedValue& value = Column(name);
  if (text)
    value.SetAsString(*text);
  else
    value.SetNull(true);
}

// Needs a compiled expression, since the types are read from its declarations now. It keeps
// pointers to them, so expr must outlive their use, and values bound earlier are dropped.
void TCVNEvalTestRow::BindParameters(const TCVNEvalTestExpr& expr) {
  FDeclarations.clear();
  FParameters.clear();
  for (const TCVNExprToken* declaration : expr.Parameters()) {
    FDeclarations.push_back(declaration);
    FParameters.push_back(TypedValue(FCharacterSet, declaration->DataType(), declaration->SubType(),
                                     declaration->Length(), declaration->Scale(), declaration->Collation()));
  }
}

TCVNValue& TCVNEvalTestRow::ColumnValue(const TCVNExprToken& reference) {
  // A reference the compiler left unbound (a quoted column named "*") names
  // no column of the row: the error a table would raise for it.
  const int32_t position = reference.Position();
  if (position < 0 || position >= static_cast<int32_t>(FColumns.size()))
    throw ECVNException(CVN_ERROR_METADATA, u"The column " + reference.Name() + u" is not in the row");
  return *FColumns[static_cast<size_t>(position)];
}

TCVNValue& TCVNEvalTestRow::ParameterValue(const TCVNExprToken& reference) {
  for (size_t i = 0; i < FDeclarations.size(); ++i) {
    // Compares addresses, not names, so only references from the expression last bound are found.
    if (FDeclarations[i] == reference.SourceToken()) return *FParameters[i];
  }
  throw std::invalid_argument("parameter not bound");
}

// ---- Results -----------------------------------------------------------------------------------------

std::string ValueText(const TCVNValue& value) {
  if (value.Null()) return "NULL";
  if (value.DataType() == CVN_TYPE_BOOLEAN) return value.AsBoolean() ? "TRUE" : "FALSE";
  return Utf16ToUtf8(value.AsString());
}

// Three forms of answer: the value's text, "COMPILE " with the message when compiling fails, or
// "ERROR " with the code when evaluation fails. Other exceptions, such as an unbound parameter's,
// pass through to the test.
std::string EvalText(std::u16string_view text, TCVNEvalTestRow& row, const TCVNParamTexts& parameters) {
  TCVNEvalTestExpr expr;
  expr.SetExpression(std::u16string(text));
  try {
    expr.Compile();
  } catch (const ECVNException& e) {
    return "COMPILE " + Utf16ToUtf8(e.ErrorMsg());
  }
  row.BindParameters(expr);
  // Texts beyond the declared parameters are ignored, and parameters without a text stay NULL: "?
  // + ?" with one text leaves the second NULL.
  for (size_t i = 0; i < parameters.size() && i < expr.Parameters().size(); ++i) {
    if (parameters[i])
      row.Parameter(static_cast<int32_t>(i)).SetAsString(*parameters[i]);
    else
      row.Parameter(static_cast<int32_t>(i)).SetNull(true);
  }
  TCVNExprEvaluator evaluator(row.CharacterSet(), &row);
  try {
    evaluator.Initialize(expr.Tokens());
    evaluator.Evaluate(expr.Tokens());
    return ValueText(*expr.Tokens()->Value());
  } catch (const ECVNException& e) {
    return "ERROR " + std::to_string(e.ErrorCode());
  }
}

// Every column is NULL here, so this form suits expressions that read no column values.
std::string EvalText(std::u16string_view text, const TCVNParamTexts& parameters) {
  TCVNEvalTestRow row(DefaultEvalColumns());
  return EvalText(text, row, parameters);
}

}  // namespace cvn::test
