#include "engine/catalog/tables/cvncolumnexpr.h"

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnerror.h"

namespace cvn {

TCVNColumnExpr::TCVNColumnExpr(TCVNColumn* column) : TCVNCatalogExpr(column) {}

TCVNColumn* TCVNColumnExpr::Column() const noexcept { return static_cast<TCVNColumn*>(Parent()); }

TCVNColumns* TCVNColumnExpr::ColumnList() const noexcept { return Column() ? Column()->Columns() : nullptr; }

TCVNString TCVNColumnExpr::GetTypeName() const { return Column()->NameField() + u" column expression"; }

TCVNExprParser* TCVNColumnExpr::GetParser() {
  if (Catalog()) return TCVNCatalogExpr::GetParser();
  return ColumnList() ? ColumnList()->Parser() : nullptr;
}

TCVNExprValidater* TCVNColumnExpr::GetValidater() {
  if (Catalog()) return TCVNCatalogExpr::GetValidater();
  return ColumnList() ? ColumnList()->Validater() : nullptr;
}

TCVNExprBuilder* TCVNColumnExpr::GetBuilder() {
  if (Catalog()) return TCVNCatalogExpr::GetBuilder();
  return ColumnList() ? ColumnList()->Builder() : nullptr;
}

TCVNExprTokenPtr TCVNColumnExpr::ParseWith(TCVNParseOptions options) {
  TCVNExprParser& parser = RequireParser();
  // The parser belongs to the catalog or the column list, not to this expression, so it has to be
  // pointed at this expression before each parse.
  parser.Initialize(*this);
  return parser.ParseExpr(options);
}

// Computed expressions inherit this version, which is how they come to refuse user functions; the
// generated and default kinds override it with empty options.
TCVNExprTokenPtr TCVNColumnExpr::ParseTokens() { return ParseWith({poNoUDFs}); }

void TCVNColumnExpr::ValidateTokens() {
  try {
    ValidateFor(Column()->DataType(), Column()->SubType());
  } catch (...) {
    // The references bound before the failure must not stay in the column's
    // lists: the expression is not compiled.
    AfterDecompile();
    throw;
  }
}

TCVNString TCVNColumnExpr::GetSourceName(const TCVNExprToken*) {
  if (!Catalog()) return u"Default";
  TCVNConfigObject* table = GetOwnerTable();
  return table ? table->GetParentName() : TCVNString();
}

TCVNString TCVNColumnExpr::GetFirstTableName(const TCVNExprToken*) {
  if (!Catalog()) return {};
  TCVNConfigObject* table = GetOwnerTable();
  return table ? table->GetName() : TCVNString();
}

TCVNConfigObject* TCVNColumnExpr::GetOwnerTable() { return ColumnList() ? ColumnList()->Parent() : nullptr; }

bool TCVNColumnExpr::AllowTableQualifier() { return !Catalog() || TCVNCatalogExpr::AllowTableQualifier(); }

// Without a catalog the token gets its position and type straight from the list's column. Tokens
// of another kind, and expressions whose column is in no list, are left unbound without an error
// here.
void TCVNColumnExpr::BindReference(TCVNExprToken* token, TCVNTokenType kind) {
  if (Catalog()) {
    TCVNCatalogExpr::BindReference(token, kind);
    return;
  }
  if (!token || kind != ttCOLUMNREF || !ColumnList()) return;
  try {
    // With true the lookup raises for an unknown name, so the dereference sees no null; the
    // handler below then reports that error at the token's place.
    const TCVNColumn& column = static_cast<TCVNColumn&>(*ColumnList()->FindByName(token->Name(), true));
    // A nonzero origin position wins over the column's place in this list: origin 5 at position 3
    // binds to 5, origin 0 at position 3 binds to 3.
    token->SetPosition(column.OriginPosition() != 0 ? column.OriginPosition() : column.Position());
    token->SetDataType(column.DataType());
    token->SetSubType(column.SubType());
    token->SetLength(column.Length());
    token->SetScale(column.Scale());
    token->SetCollation(column.Collation());
  } catch (const ECVNException& error) {
    ReportAtToken(*token, error);
  }
}

// ---- Generated -------------------------------------------------------------------------------

TCVNString TCVNGeneratedColumnExpr::GetTypeName() const {
  return Column()->NameField() + u" generated column expression";
}

TCVNExprTokenPtr TCVNGeneratedColumnExpr::ParseTokens() { return ParseWith({}); }

void TCVNGeneratedColumnExpr::ColumnResolved(TCVNExprToken* column) {
  if (column) Column()->AddReferencedColumn(*column);
}

void TCVNGeneratedColumnExpr::FunctionResolved(TCVNExprToken* function) {
  if (function) Column()->AddReferencedFunction(*function);
}

void TCVNGeneratedColumnExpr::AfterCompile() { Column()->SortExprReferences(); }

void TCVNGeneratedColumnExpr::AfterDecompile() { Column()->ClearExprReferences(); }

// ---- Computed --------------------------------------------------------------------------------

TCVNString TCVNComputedColumnExpr::GetTypeName() const {
  return Column()->NameField() + u" computed column expression";
}

void TCVNComputedColumnExpr::ColumnResolved(TCVNExprToken* column) {
  if (column) Column()->AddReferencedColumn(*column);
}

void TCVNComputedColumnExpr::FunctionResolved(TCVNExprToken* function) {
  if (function) Column()->AddReferencedFunction(*function);
}

void TCVNComputedColumnExpr::AfterCompile() { Column()->SortExprReferences(); }

void TCVNComputedColumnExpr::AfterDecompile() { Column()->ClearExprReferences(); }

// ---- Default ---------------------------------------------------------------------------------

TCVNString TCVNDefaultColumnExpr::GetTypeName() const {
  return Column()->NameField() + u" column default expression";
}

TCVNExprTokenPtr TCVNDefaultColumnExpr::ParseTokens() {
  // A null tree here is the normal result for a default outside a catalog, so callers must not
  // take it for a parse failure.
  if (!Catalog()) return nullptr;
  return ParseWith({});
}

void TCVNDefaultColumnExpr::ColumnResolved(TCVNExprToken* column) {
  if (column) Column()->AddReferencedDefaultColumn(*column);
}

void TCVNDefaultColumnExpr::FunctionResolved(TCVNExprToken* function) {
  if (function) Column()->AddReferencedDefaultFunction(*function);
}

void TCVNDefaultColumnExpr::AfterCompile() { Column()->SortDefaultReferences(); }

void TCVNDefaultColumnExpr::AfterDecompile() { Column()->ClearDefaultReferences(); }

}  // namespace cvn
