#pragma once
// TCVNCompiledExpr: the base of every piece of SQL the engine stores or runs
// (defaults, computed columns, constraints, views, triggers, routines,
// scripts, jobs, statements, row filters). It keeps the SQL text, compiles it
// on demand into a token tree through the parse and validate hooks of its
// subclass, reports every compile error as error 700 with its kind, line and
// column, saves the text (never the tree), renames symbols in text and tree,
// prepares row-filter conditions, and runs the condition optimiser that
// chooses indexes and orders AND terms.
//
// Its virtual hooks are the seam between the compiler and the catalog: the
// validater asks them to open databases, type parameters, check columns and
// bind references; the base answers that nothing is found, and the catalog
// and filter subclasses answer for real. A compiled expression is compiled and
// used by one session at a time.

#include <cstdint>

#include "engine/foundation/base/cvntype.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/sql/core/cvntokens.h"

namespace cvn {

class TCVNCompiledExpr : public TCVNExpr {
 public:
  // Empty text, not compiled, line terminator ";".
  TCVNCompiledExpr();
  // Frees the tree. The catalog hook run by Clear (ReleaseResolvedNode) is this
  // class's here: a subclass whose hook releases catalog objects calls Clear
  // in its own destructor.
  ~TCVNCompiledExpr() override;

  // ---- Text and state ----------------------------------------------------------------------------
  const TCVNString& Expression() const noexcept { return FExpression; }
  // Stores a different text and calls ExpressionChanged (which drops the tree).
  void SetExpression(const TCVNString& value);
  int32_t ExpressionLength() const noexcept { return FExpressionLength; }
  bool Compiled() const noexcept { return FCompiled; }
  // The compile cycle: true parses (ParseTokens), validates (ValidateTokens)
  // and calls AfterCompile; false drops the tree and calls AfterDecompile.
  // Nothing happens when the state is already Value or a compile is running.
  // A failing compile leaves no tree and Compiled false, and passes the error on.
  void SetCompiled(bool value);
  void Compile() { SetCompiled(true); }
  void Decompile() { SetCompiled(false); }

  bool CostOptimization() const noexcept { return FCostOptimization; }
  void SetCostOptimization(bool value) noexcept { FCostOptimization = value; }
  // Fraction of the table's rows above which an index condition is replaced by a row scan.
  double NoIndexThreshhold() const noexcept { return FNoIndexThreshhold; }
  void SetNoIndexThreshhold(double value) noexcept { FNoIndexThreshhold = value; }
  char16_t LineTerm() const noexcept { return FLineTerm; }
  void SetLineTerm(char16_t value) noexcept { FLineTerm = value; }
  // When not 0, the line (column) reported for every compile error.
  int32_t StartLine() const noexcept { return FStartLine; }
  void SetStartLine(int32_t value) noexcept { FStartLine = value; }
  int32_t StartColumn() const noexcept { return FStartColumn; }
  void SetStartColumn(int32_t value) noexcept { FStartColumn = value; }
  TCVNString Plan() { return GetPlan(); }

  // ---- TCVNExpr -------------------------------------------------------------------------------------
  // Raises error 700 "An error was found in the <TypeName> at line <l> and
  // column <c> (<message>)", line and column replaced by StartLine and
  // StartColumn when those are set. An override must raise as well.
  [[noreturn]] void ExprError(const TCVNString& message, int32_t line, int32_t column) override;
  // Holds a clone of value; the text becomes the text its parent node holds
  // (a select column, derived table or sub-query keeps its SQL there) and the
  // expression counts as compiled. nullptr empties text and tree.
  void SetTokens(TCVNExprToken* value) override;
  int64_t GetMemorySize() const override;
  // Calls ReleaseResolvedNode for every node (children first), then frees the tree.
  void Clear() override;
  // From another compiled expression: the text, and with copyReferences the
  // tree and the compiled state; without, the expression is not compiled.
  void Assign(const TCVNExpr& from, bool copyReferences) override;
  // The texts without trailing blanks and trailing CR LF pairs are equal
  // ignoring case; trees are not compared.
  bool Compare(const TCVNExpr& other) const override;
  // The text as one string with a 32-bit length prefix.
  void Save(TCVNMemoryStream& stream) override;
  // Reads the text; a different text is stored and the tree dropped.
  void Load(TCVNMemoryStream& stream) override;

  // ---- Compile hooks --------------------------------------------------------------------------------
  // The parsed tree; the base parses nothing.
  virtual TCVNExprTokenPtr ParseTokens();
  virtual void ValidateTokens();
  // For a column reference: the database qualifier of its query's first FROM entry.
  virtual TCVNString GetDatabaseName(const TCVNExprToken* token);
  // The schema qualifier of the token's query's first FROM entry.
  virtual TCVNString GetSourceName(const TCVNExprToken* token);
  // The table name of the token's query's first FROM entry.
  virtual TCVNString GetFirstTableName(const TCVNExprToken* token);

  // ---- Catalog hooks (asked by the validater and by Clear) ---------------------------------------------
  // USE: make the named database the current catalog and set the token's DatabaseOpen.
  virtual void OpenUsedDatabase(TCVNExprToken* token);  // hook 15
  // The statement is unlocked: return to the previous catalog, clear DatabaseOpen.
  virtual void CloseUsedDatabase(TCVNExprToken* token);  // hook 16
  // A wildcard select column (* or t.*) at position of the select list:
  // replace it by one resolved select column per visible column of table (or
  // of every FROM entry when table is nullptr); position ends after them.
  virtual void ExpandWildcardColumn(TCVNExprToken* query, TCVNExprToken* table, int32_t& position,
                                    TCVNExprToken* selectColumn);  // hook 19
  // INSERT without a column list: add one resolved column reference per
  // visible column of table to target.
  virtual void AddInsertColumns(TCVNExprToken* table, TCVNExprToken* target);  // hook 20
  // Before a reference with a database qualifier is resolved: open that
  // database when it is not the current one, and set DatabaseOpen.
  virtual void OpenQualifiedDatabase(TCVNExprToken* token);  // hook 21
  // The tree is unlocked: close what OpenQualifiedDatabase opened.
  virtual void CloseQualifiedDatabase(TCVNExprToken* token);  // hook 22
  // A typed token describing parameter index of that function (procedure), or
  // nullptr when there is no such routine or parameter.
  virtual TCVNExprTokenPtr FunctionParameterType(const TCVNString& functionName, int32_t index);    // hook 23
  virtual TCVNExprTokenPtr ProcedureParameterType(const TCVNString& procedureName, int32_t index);  // hook 24
  // The table of that FROM entry has a column of the reference's name.
  virtual bool EntryHasColumn(TCVNExprToken* entry, TCVNExprToken* column);  // hook 25
  // Bind a reference of that kind (ttTABLEREF, ttCOLUMNREF, ttFUNCREF,
  // ttPROCREF, ttCOLLATIONREF, ...) to its catalog object and fill in its
  // type, ID, Position, OriginName and CorrelationDescription; failures
  // through ExprError at the token.
  virtual void BindReference(TCVNExprToken* token, TCVNTokenType kind);  // hook 26
  // Each node of the tree, children first, while the tree is cleared (or
  // validation drops a subtree): release what resolution attached (the
  // temporary view of a derived table).
  virtual void ReleaseResolvedNode(TCVNExprToken* token);  // hook 27
  // The column has a text index usable for CONTAINS.
  virtual bool HasTextIndex(TCVNExprToken* column);  // hook 28
  // Before a column reference is resolved; in a trigger a NewRow/OldRow
  // qualified column becomes a row column reference. The base sets the
  // token's operator to toNONE.
  virtual void PrepareColumnReference(TCVNExprToken* column);  // hook 29
  // Notifications after resolution (a FROM entry, a column reference, a
  // function call, a procedure call) with which owners record dependencies.
  virtual void FromEntryResolved(TCVNExprToken* entry);      // hook 30
  virtual void ColumnResolved(TCVNExprToken* column);        // hook 31
  virtual void FunctionResolved(TCVNExprToken* function);    // hook 32
  virtual void ProcedureResolved(TCVNExprToken* procedure);  // hook 33

  // ---- Filter hooks (asked by the optimiser) ----------------------------------------------------------
  // Size of one row of the filtered table (the cost of reading a row).
  virtual int32_t FilterRowSize();  // hook 34
  // Number of rows of the filtered table.
  virtual int32_t FilterRowCount();  // hook 35
  // Name of the filtered table.
  virtual TCVNString FilterTableName();  // hook 36
  // Fill the condition's estimate: OptimizeType, OptimizeCount, OptimizeCost,
  // OptimizeName, OptimizeHintName (and OptimizeNumber for the index chosen).
  // The base estimates a row scan of nothing.
  virtual void EstimateFilterCondition(TCVNExprToken* token);  // hook 37

  // ---- Other hooks -----------------------------------------------------------------------------------
  // The text changed: the base drops the tree.
  virtual void ExpressionChanged();
  virtual void AfterCompile();
  virtual void AfterDecompile();
  // Whether a column may carry a table qualifier where the parse options do not allow one.
  virtual bool AllowTableQualifier();
  // The SQL (or plan) text of token, or of the whole tree when token is nullptr.
  virtual TCVNString Build(TCVNExprToken* token, bool plan, bool planCosts, bool showParameterValues);
  // Annotates the conditions with index choices and orders AND terms so that
  // the cheapest is evaluated first (see cvncompiledexpr.cpp).
  virtual void Optimize();
  // Releases what validation locked.
  virtual void Unlock();

  // ---- Operations on the compiled tree (nothing while not compiled) -------------------------------------
  // Renames every symbol of that kind named oldName (ignoring case) in the
  // tree and in the text; compiles first. Each written occurrence (quoted or
  // not, qualified or not) has exactly its name part replaced; the new name is
  // written in double quotes, inner quotes doubled, when the occurrence was
  // quoted or the name cannot stand bare.
  void RenameSymbols(TCVNTokenType symbolType, const TCVNString& oldName, const TCVNString& newName);
  // Prepares a row filter's conditions: column sides to the left, case
  // insensitivity and prefix matches of Char constants, NOT pushed down.
  void Normalize(bool caseInsensitiveMatch, bool noPartialMatch);
  // Column references bound to another table than target become linked
  // column references; nullptr (or their own table) turns them back.
  void SetupLinkedColumns(const TCVNExprToken* targetTableToken);
  // Frees the row set of every condition.
  void ResetBitmaps();
  // Build of the whole tree as plan text, with costs when CostOptimization.
  TCVNString GetPlan();

 private:
  class TCompilingScope;
  void SetExpressionText(TCVNString value);
  void ComputeOptimizeTypes(TCVNExprToken* token);
  void ApplyIndexThreshold(TCVNExprToken* token);
  void MergeOptimizeNames(TCVNExprToken* token);
  bool OrderAndTerms(TCVNExprToken* token);
  TCVNExprToken* BestAndTerm(TCVNExprToken* token);
  TCVNExprToken* CheaperTerm(TCVNExprToken* a, TCVNExprToken* b) const;
  void ApplyCostOptimization(TCVNExprToken* token);
  void DemoteToRowScan(TCVNExprToken* token, int32_t count, int32_t rowSize);
  void NormalizeTokens(TCVNExprToken* token, bool caseInsensitiveMatch, bool noPartialMatch);

  TCVNString FExpression;
  int32_t FExpressionLength = 0;
  bool FCompiled = false;
  bool FCompiling = false;
  bool FCostOptimization = false;
  double FNoIndexThreshhold = 0;
  char16_t FLineTerm = u';';
  int32_t FStartLine = 0;
  int32_t FStartColumn = 0;
};

}  // namespace cvn
