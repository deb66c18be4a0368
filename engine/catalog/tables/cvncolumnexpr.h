#pragma once
// The SQL expressions a column carries: generated (GENERATED ALWAYS AS),
// computed (COMPUTED ALWAYS AS) and default (DEFAULT). Each is a compiled
// expression owned by its column (its Parent); it is typed against the
// column's type, resolves names in the column's table, and reports the columns
// and functions it uses to the column, which keeps them as dependency lists.
//
// A column outside any catalog (a cursor's or result set's column) compiles
// with its column list's own parser, validater and builder, and its column
// references resolve among that list's columns.
//
// An expression is compiled and used by one session at a time.

#include "engine/catalog/catalog/cvncatalogexpr.h"

namespace cvn {

class TCVNColumn;
class TCVNColumns;

class TCVNColumnExpr : public TCVNCatalogExpr {
 public:
  // An expression of column (its parent), owning its token tree.
  explicit TCVNColumnExpr(TCVNColumn* column);

  bool OwnsExprTokens() const noexcept { return FOwnsExprTokens; }
  void SetOwnsExprTokens(bool value) noexcept { FOwnsExprTokens = value; }
  TCVNColumn* Column() const noexcept;

  // "<column> column expression" (each kind names itself).
  TCVNString GetTypeName() const override;
  bool GetOwnsTokens() const override { return FOwnsExprTokens; }
  // One expression, user functions refused.
  TCVNExprTokenPtr ParseTokens() override;
  // Validates for the column's type; on failure the catalog is restored, what
  // validation locked released and the column's reference lists emptied.
  void ValidateTokens() override;
  // The schema of the owning table; "Default" outside a catalog.
  TCVNString GetSourceName(const TCVNExprToken* token) override;
  // The owning table's name; empty outside a catalog.
  TCVNString GetFirstTableName(const TCVNExprToken* token) override;
  // Outside a catalog only column references bind, to the list's columns.
  void BindReference(TCVNExprToken* token, TCVNTokenType kind) override;
  // Outside a catalog a table qualifier is accepted (and ignored).
  bool AllowTableQualifier() override;
  // The table of the column's list.
  TCVNConfigObject* GetOwnerTable() override;

 protected:
  TCVNExprParser* GetParser() override;
  TCVNExprValidater* GetValidater() override;
  TCVNExprBuilder* GetBuilder() override;
  TCVNColumns* ColumnList() const noexcept;
  TCVNExprTokenPtr ParseWith(TCVNParseOptions options);

 private:
  bool FOwnsExprTokens = true;
};

// GENERATED ALWAYS AS: user functions allowed.
class TCVNGeneratedColumnExpr : public TCVNColumnExpr {
 public:
  using TCVNColumnExpr::TCVNColumnExpr;
  TCVNString GetTypeName() const override;  // "<column> generated column expression"
  TCVNExprTokenPtr ParseTokens() override;
  void ColumnResolved(TCVNExprToken* column) override;
  void FunctionResolved(TCVNExprToken* function) override;
  void AfterCompile() override;
  void AfterDecompile() override;
};

// COMPUTED ALWAYS AS: no user functions.
class TCVNComputedColumnExpr : public TCVNColumnExpr {
 public:
  using TCVNColumnExpr::TCVNColumnExpr;
  TCVNString GetTypeName() const override;  // "<column> computed column expression"
  void ColumnResolved(TCVNExprToken* column) override;
  void FunctionResolved(TCVNExprToken* function) override;
  void AfterCompile() override;
  void AfterDecompile() override;
};

// DEFAULT: user functions allowed; outside a catalog the text is kept but not
// compiled into a tree.
class TCVNDefaultColumnExpr : public TCVNColumnExpr {
 public:
  using TCVNColumnExpr::TCVNColumnExpr;
  TCVNString GetTypeName() const override;  // "<column> column default expression"
  TCVNExprTokenPtr ParseTokens() override;
  void ColumnResolved(TCVNExprToken* column) override;
  void FunctionResolved(TCVNExprToken* function) override;
  void AfterCompile() override;
  void AfterDecompile() override;
};

}  // namespace cvn
