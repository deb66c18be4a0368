// The checks of SQL statement roots (ttDYNSTATEMENT): one handler per
// statement operator, registered in FillStatementHandlers at index
// operator - toALTER. A SELECT statement's root is its query, validated as an
// expression. INSERT, UPDATE and DELETE are checked here: their root holds a
// query node whose FROM list is the target table, whose slots 2 and 3 hold
// the target columns and the values, slot 4 the source query of INSERT and
// slot 7 the WHERE clause. The definition and administrative statements are
// checked by the statement checks (cvnstmtchecks.h) through this validater.

#include <vector>

#include "engine/sql/core/cvncompiledexpr.h"
#include "engine/sql/validate/cvnstmtchecks.h"
#include "engine/sql/validate/cvnvalidateinternal.h"

namespace cvn {

namespace {

constexpr std::u16string_view kInsertCountMismatch =
    u"the number of INSERT values does not match the number of columns";

// The query node of a data statement with its target table bound; nullptr
// when the statement has none. Its "?" declarations start at the front.
TCVNExprToken* BindTarget(TCVNSQLValidater& v, TCVNExprToken& root, TCVNExprToken*& target) {
  TCVNExprToken* query = root.Argument(CVN_DML_QUERY);
  if (query == nullptr) return nullptr;
  TCVNExprToken* params = query->Argument(CVN_QUERY_PARAMS);
  if (params != nullptr && params->Position() == -1) params->SetPosition(0);
  TCVNExprToken* from = query->Argument(CVN_DML_FROM);
  target = from != nullptr ? from->Argument(0) : nullptr;
  if (target != nullptr) {
    v.Expr()->OpenQualifiedDatabase(target);
    v.ResolveNameRef(*target, ttTABLEREF);
  }
  return query;
}

std::vector<TCVNExprToken*> Items(const TCVNExprToken* clause) {
  std::vector<TCVNExprToken*> items;
  for (int32_t i = 0; clause != nullptr && i < clause->NumArguments(); ++i)
    if (clause->Argument(i) != nullptr) items.push_back(clause->Argument(i));
  return items;
}

// A select column of INSERT ... SELECT fits its target column; a "?" that
// stands alone in the select list takes the column's type.
void FitSelectColumn(TCVNSQLValidater& v, TCVNExprToken& column, const TCVNExprToken& target) {
  TCVNExprToken* expression = column.Argument(CVN_SELECTCOLUMN_EXPR);
  if (expression != nullptr && TCVNSQLValidater::IsDynamicParam(*expression)) {
    v.CheckRowValueOperands(*expression, target);
    column.AssignType(*expression);
    return;
  }
  v.CheckRowValueOperands(column, target);
}

void ValidateInsert(TCVNSQLValidater& v, TCVNExprToken& root) {
  TCVNExprToken* target = nullptr;
  TCVNExprToken* query = BindTarget(v, root, target);
  if (query == nullptr || target == nullptr) return;
  if (query->Argument(CVN_DML_COLUMNS) == nullptr) {
    if (query->NumArguments() <= CVN_DML_COLUMNS) query->SetNumArguments(CVN_DML_COLUMNS + 1);
    query->SetArgument(CVN_DML_COLUMNS, std::make_unique<TCVNExprToken>(ttCLAUSE, toNONE));
  }
  TCVNExprToken& columns = *query->Argument(CVN_DML_COLUMNS);
  if (columns.NumArguments() == 0)
    v.Expr()->AddInsertColumns(target, &columns);
  else
    for (TCVNExprToken* column : Items(&columns)) v.ValidateExpression(*column);
  const std::vector<TCVNExprToken*> targets = Items(&columns);
  if (TCVNExprToken* source = query->Argument(CVN_DML_SOURCE_QUERY)) {
    v.ValidateQuery(*source);
    const std::vector<TCVNExprToken*> selected = TCVNSQLValidater::RowValueMembers(*source);
    if (selected.size() != targets.size()) {
      const TCVNExprToken* select = source->Argument(CVN_QUERY_SELECT);
      v.InvalidError(select != nullptr ? *select : *source, kInsertCountMismatch);
    }
    for (size_t i = 0; i < targets.size(); ++i) FitSelectColumn(v, *selected[i], *targets[i]);
    return;
  }
  // Values of a row may be read back after the insert (a generated key): "?" there are INOUT.
  const TCVNSQLValidater::TParamOperatorScope inout(v, toINPUTOUTPUT);
  for (TCVNExprToken* row : Items(query->Argument(CVN_DML_VALUES))) {
    v.CheckTokenKind(*row, {ttROWVALUE});
    v.ValidateExpression(*row);
    const std::vector<TCVNExprToken*> values = TCVNSQLValidater::RowValueMembers(*row);
    if (values.size() != targets.size()) v.InvalidError(*row, kInsertCountMismatch);
    for (size_t i = 0; i < targets.size(); ++i) v.CheckRowValueOperands(*values[i], *targets[i]);
  }
}

// UPDATE and DELETE; DELETE has no SET lists.
void ValidateUpdateDelete(TCVNSQLValidater& v, TCVNExprToken& root) {
  TCVNExprToken* target = nullptr;
  TCVNExprToken* query = BindTarget(v, root, target);
  if (query == nullptr) return;
  const std::vector<TCVNExprToken*> targets = Items(query->Argument(CVN_DML_COLUMNS));
  for (TCVNExprToken* column : targets) {
    v.ValidateExpression(*column);
    if (column->TokenType() == ttROWVALUE)
      v.CheckArgumentKinds(*column, {ttCOLUMNREF});
    else
      v.CheckTokenKind(*column, {ttCOLUMNREF});
  }
  // The n-th value goes to the n-th target.
  const TCVNExprToken* columns = query->Argument(CVN_DML_COLUMNS);
  const TCVNExprToken* values = query->Argument(CVN_DML_VALUES);
  for (int32_t i = 0; values != nullptr && i < values->NumArguments(); ++i) {
    TCVNExprToken* value = values->Argument(i);
    if (value == nullptr) continue;
    v.ValidateExpression(*value);
    if (const TCVNExprToken* column = columns != nullptr ? columns->Argument(i) : nullptr)
      v.CheckRowValueOperands(*value, *column);
  }
  v.ValidateWhereClause(*query);
  v.FoldConditions(*query);
}

void CheckStatementRoot(TCVNSQLValidater& validater, TCVNExprToken& root) {
  TCVNValidaterHost host(validater);
  CheckStatement(host, root);
}

}  // namespace

void FillStatementHandlers(TCVNStatementHandlers& table) {
  table.fill(nullptr);
  const auto slot = [&table](TCVNTokenOperator op) -> TCVNValidateHandler& {
    return table[static_cast<size_t>(op - CVN_FIRST_STATEMENT_OPERATOR)];
  };
  // Every root but the data statements goes to the statement checks; a
  // SELECT statement's root is a query and never reaches this table.
  for (int32_t op = CVN_FIRST_STATEMENT_OPERATOR; op <= CVN_LAST_STATEMENT_OPERATOR; ++op)
    slot(static_cast<TCVNTokenOperator>(op)) = &CheckStatementRoot;
  slot(toSELECT) = nullptr;
  slot(toINSERT) = &ValidateInsert;
  slot(toUPDATE) = &ValidateUpdateDelete;
  slot(toDELETE) = &ValidateUpdateDelete;
}

}  // namespace cvn
