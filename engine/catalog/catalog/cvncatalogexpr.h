#pragma once
// Compiled SQL bound to a catalog. TCVNCatalogExpr and its descendants choose
// the parse options of each kind of stored SQL (expression, statement, stored
// procedure or function body, job or script body) and answer the catalog
// hooks of the compiled expression, so that the validater resolves every name
// against the catalog with the privileges of an effective user and reports a
// failed look-up as error 700 at the token's line and column.
//
// The catalog, original catalog, parent and effective user are references,
// never owned. While a USE statement is validated, Catalog points at the used
// database's catalog; parsing, validating and unlocking return it to the
// catalog the expression was first bound to. The compiler services are the
// configuration's single parser, validater and builder (cvncataloghost.h).
// An expression is compiled and used by one session at a time.

#include <cstdint>
#include <string_view>

#include "engine/sql/core/cvncompiledexpr.h"
#include "engine/sql/core/cvnexprservices.h"

namespace cvn {

class ECVNException;
class TCVNCatalog;
class TCVNCatalogHost;
class TCVNConfigObject;
class TCVNConfigServices;
class TCVNDatabaseContainer;
class TCVNSelectedConfigObjects;
class TCVNUser;

// Stored procedures before this version were written in the dynamic-SQL
// dialect and are parsed with its conversion.
inline constexpr int64_t CVN_VERSION_2_04_ROUTINES = 20400;

// What a routine body needs of the object that owns it (a stored procedure or
// function, a job). That object implements it.
class TCVNRoutineOwner {
 public:
  virtual ~TCVNRoutineOwner() = default;
  // A function body parses as one (no cursor results).
  virtual bool IsRoutineFunction() const = 0;
  // The format version the body was stored with (times 10000).
  virtual int64_t RoutineVersion() const = 0;
  // The user functions and procedures the body calls; null for owners that
  // keep no such lists.
  virtual TCVNSelectedConfigObjects* ReferencedFunctions() = 0;
  virtual TCVNSelectedConfigObjects* ReferencedProcedures() = 0;
};

class TCVNCatalogExpr : public TCVNCompiledExpr {
 public:
  // An expression owned by parentObject (a column, constraint, trigger, routine,
  // job ...; may be null).
  explicit TCVNCatalogExpr(TCVNConfigObject* parentObject) : FParent(parentObject) {}
  // Releases the tree through this class's hooks.
  ~TCVNCatalogExpr() override;

  TCVNCatalog* Catalog() const noexcept { return FCatalog; }
  // The first catalog set also becomes OriginalCatalog.
  void SetCatalog(TCVNCatalog* value) noexcept;
  TCVNCatalog* OriginalCatalog() const noexcept { return FOriginalCatalog; }
  void RestoreCatalog() noexcept { FCatalog = FOriginalCatalog; }
  TCVNConfigObject* Parent() const noexcept { return FParent; }
  // Whose privileges the look-ups apply; null: no privilege filter.
  TCVNUser* EffectiveUser() const noexcept { return FEffectiveUser; }
  void SetEffectiveUser(TCVNUser* value) noexcept { FEffectiveUser = value; }

  // The table the expression belongs to; none in the base.
  virtual TCVNConfigObject* GetOwnerTable() { return nullptr; }
  // The catalog in which a reference token is resolved: the catalog of the
  // database the token or its FROM entry names, else the expression's own
  // (401 for a database that does not exist, 100 for one whose catalog was
  // not read).
  TCVNCatalog* GetTokenCatalog(const TCVNExprToken& token);

  // ---- Compiled expression -------------------------------------------------------------------
  TCVNString GetTypeName() const override { return u"expression"; }
  // One expression, schema and table qualifiers allowed.
  TCVNExprTokenPtr ParseTokens() override;
  // Validates without a required result type; on failure the catalog objects
  // validation locked are released and the error passes on unchanged.
  void ValidateTokens() override;
  // One line of SQL text of token (the whole tree when null).
  TCVNString Build(TCVNExprToken* token, bool plan, bool planCosts, bool showParameterValues) override;
  // The catalog restored and whatever validation locked released.
  void Unlock() override;
  // The text changed: uncompiled, and the owner marked modified.
  void ExpressionChanged() override;
  // The texts without trailing blanks and CR LF pairs are equal exactly:
  // stored SQL that differs only in case ('abc' and 'ABC') has changed.
  bool Compare(const TCVNExpr& other) const override;

  // The USE database switches and the bindings (BindReference,
  // ReleaseResolvedNode, HasTextIndex) report a look-up error as error 700 at
  // the token; the column lists, the qualified databases, the parameter types
  // and EntryHasColumn pass it on unchanged, so that a client tells a missing
  // object by its code (401).
  void OpenUsedDatabase(TCVNExprToken* token) override;
  void CloseUsedDatabase(TCVNExprToken* token) override;
  void ExpandWildcardColumn(TCVNExprToken* query, TCVNExprToken* table, int32_t& position,
                            TCVNExprToken* selectColumn) override;
  void AddInsertColumns(TCVNExprToken* table, TCVNExprToken* target) override;
  void OpenQualifiedDatabase(TCVNExprToken* token) override;
  void CloseQualifiedDatabase(TCVNExprToken* token) override;
  TCVNExprTokenPtr FunctionParameterType(const TCVNString& functionName, int32_t index) override;
  TCVNExprTokenPtr ProcedureParameterType(const TCVNString& procedureName, int32_t index) override;
  bool EntryHasColumn(TCVNExprToken* entry, TCVNExprToken* column) override;
  void BindReference(TCVNExprToken* token, TCVNTokenType kind) override;
  void ReleaseResolvedNode(TCVNExprToken* token) override;
  bool HasTextIndex(TCVNExprToken* column) override;

 protected:
  // The catalog host and the services of the owner's (else the catalog's)
  // configuration.
  TCVNCatalogHost* Host() const noexcept;
  TCVNConfigServices* Services() const noexcept;
  // The database of that name (401 when missing), and the catalog read for a
  // database (100 "The catalog was not read properly" when none is).
  TCVNDatabaseContainer& FindDatabase(std::u16string_view databaseName);
  static TCVNCatalog& CatalogOf(TCVNDatabaseContainer& database);
  // The services an expression compiles and builds with: the host's. Column
  // expressions outside a catalog use their column list's instead.
  virtual TCVNExprParser* GetParser();
  virtual TCVNExprValidater* GetValidater();
  virtual TCVNExprBuilder* GetBuilder();
  // Requires: a parser (validater) is available (std::logic_error otherwise).
  TCVNExprParser& RequireParser();
  TCVNExprValidater& RequireValidater();
  // Binds the validater and validates for that result type; on failure binds
  // it again, unlocks and passes the error on.
  void ValidateFor(int32_t requiredDataType, int32_t requiredSubType);
  // The builder's one-line text of token (whole tree when null), as a statement
  // or as an expression; empty without a builder or a tree.
  TCVNString BuildText(TCVNExprToken* token, bool plan, bool planCosts, bool showParameterValues,
                       bool statement);
  // Any engine error of a look-up becomes error 700 at the token (ExprError,
  // which raises).
  void ReportAtToken(const TCVNExprToken& token, const ECVNException& error);

 private:
  TCVNCatalog* FCatalog = nullptr;
  TCVNCatalog* FOriginalCatalog = nullptr;
  TCVNConfigObject* FParent;
  TCVNUser* FEffectiveUser = nullptr;
};

// A stored SQL statement (trigger statements included).
class TCVNCatalogStatement : public TCVNCatalogExpr {
 public:
  using TCVNCatalogExpr::TCVNCatalogExpr;

  TCVNString GetTypeName() const override { return u"statement"; }
  // One statement; queries, schema and table qualifiers allowed.
  TCVNExprTokenPtr ParseTokens() override;
  // CREATE or ALTER TRIGGER: the trigger's table.
  TCVNString GetFirstTableName(const TCVNExprToken* token) override;
  TCVNString Build(TCVNExprToken* token, bool plan, bool planCosts, bool showParameterValues) override;
  // In CREATE or ALTER TRIGGER every column reference becomes a row column
  // reference of the trigger's old or new row, by its qualifier.
  void PrepareColumnReference(TCVNExprToken* column) override;
};

// The body of a stored routine.
class TCVNCatalogRoutine : public TCVNCatalogStatement {
 public:
  using TCVNCatalogStatement::TCVNCatalogStatement;

  TCVNString GetTypeName() const override { return u"routine"; }
  // A function or a procedure body by the owner; bodies stored before 2.04
  // are converted from the dynamic-SQL dialect.
  TCVNExprTokenPtr ParseTokens() override;
  // Writes newName in place of the routine's name in the text (in double
  // quotes when the old name was, or when newName cannot stand bare); the
  // routine becomes uncompiled.
  virtual void Rename(std::u16string_view newName);
};

// The body of a stored procedure or function: records the user functions and
// procedures it calls on its owner.
class TCVNUserRoutine : public TCVNCatalogRoutine {
 public:
  using TCVNCatalogRoutine::TCVNCatalogRoutine;

  // Sorts the owner's lists by ID without repeats / empties them.
  void AfterCompile() override;
  void AfterDecompile() override;
  // A user function (procedure) the body calls, found by name in the
  // "Default" schema (error 700 when missing), joins the owner's list unless it
  // is the owner itself.
  void FunctionResolved(TCVNExprToken* function) override;
  void ProcedureResolved(TCVNExprToken* procedure) override;
};

class TCVNProcedureRoutine : public TCVNUserRoutine {
 public:
  using TCVNUserRoutine::TCVNUserRoutine;
  TCVNString GetTypeName() const override;  // "<owner> procedure"
};

class TCVNFunctionRoutine : public TCVNUserRoutine {
 public:
  using TCVNUserRoutine::TCVNUserRoutine;
  TCVNString GetTypeName() const override;  // "<owner> function"
};

// SQL run at configuration level (jobs, scripts): database USE allowed, no
// parameters.
class TCVNConfigRoutine : public TCVNCatalogRoutine {
 public:
  using TCVNCatalogRoutine::TCVNCatalogRoutine;
  // A job routine; bodies of jobs stored before 2.04 are converted from the
  // dynamic-SQL dialect.
  TCVNExprTokenPtr ParseTokens() override;
};

class TCVNJobRoutine : public TCVNConfigRoutine {
 public:
  using TCVNConfigRoutine::TCVNConfigRoutine;
  TCVNString GetTypeName() const override;  // "<owner> job"
};

class TCVNScriptRoutine : public TCVNConfigRoutine {
 public:
  using TCVNConfigRoutine::TCVNConfigRoutine;
  TCVNString GetTypeName() const override { return u"script"; }
};

}  // namespace cvn
