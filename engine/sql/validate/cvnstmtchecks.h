#pragma once
// The validater's checks of the definition and administrative statements:
// CREATE and ALTER of every object kind (with the table element and table
// option checks), the backup, transfer, migration, logging and session
// statements, the names that become file names, user error codes, the
// RETURN of a function body and the code of RAISE.
//
// The checks are written against TCVNStatementCheckHost, the part of the
// validater they use (expression and query validation, the kind and type
// checks, the error forms); the validater provides it and registers
// CheckStatement as the handler of those statement operators. Every check
// raises at the first failure. A check has no state; the host belongs to one
// compilation.

#include <initializer_list>
#include <string_view>

#include "engine/sql/core/cvnexprtoken.h"
#include "engine/sql/core/cvntokens.h"

namespace cvn {

// What the statement checks need of the validater.
class TCVNStatementCheckHost {
 public:
  virtual ~TCVNStatementCheckHost() = default;

  // Validates a node and its subtree in place.
  virtual void ValidateExpression(TCVNExprToken& token) = 0;
  // Validates a query (its select list is then final).
  virtual void ValidateQuery(TCVNExprToken& query) = 0;
  // Parameters, result and body of a routine token.
  virtual void ValidateStatements(TCVNExprToken& routine) = 0;
  // A declared data type (ttDATATYPE).
  virtual void CheckDataType(TCVNExprToken& typeToken) = 0;
  // The single-purpose kind and type checks; each raises the expected-item error.
  virtual void CheckTokenKind(const TCVNExprToken& token, std::initializer_list<TCVNTokenType> kinds) = 0;
  virtual void CheckStringOperand(const TCVNExprToken& token) = 0;
  virtual void CheckIntegerOperand(const TCVNExprToken& token) = 0;
  virtual void CheckNumericOperand(const TCVNExprToken& token) = 0;
  virtual void CheckDateOperand(const TCVNExprToken& token) = 0;
  virtual void CheckTimeOperand(const TCVNExprToken& token) = 0;
  virtual void CheckConditionType(const TCVNExprToken& token) = 0;
  // "Invalid expression <text of at> found, <reason>".
  [[noreturn]] virtual void InvalidError(const TCVNExprToken& at, std::u16string_view reason) = 0;
  // Between the two, errors quote no text of the offending node (a password
  // is being checked). They nest.
  virtual void BeginHiddenText() = 0;
  virtual void EndHiddenText() = 0;
};

// The handler of every statement root other than a query and the data
// statements: the names that become file names, then the checks of the
// root's operator (nothing more for operators without checks).
void CheckStatement(TCVNStatementCheckHost& host, TCVNExprToken& root);

// CREATE and ALTER by object kind (the root's TokenID).
void CheckCreateOrAlter(TCVNStatementCheckHost& host, TCVNExprToken& root);

// The elements and actions (slot 3) and the table options (slots 4 to 17) of
// CREATE and ALTER TABLE.
void CheckTableElements(TCVNStatementCheckHost& host, TCVNExprToken& root);
void CheckTableOptions(TCVNStatementCheckHost& host, TCVNExprToken& root);

// A function body must hold a RETURN statement: error at the function's
// name token otherwise. Nothing for an EXTERNAL NAME function.
void CheckFunctionReturns(TCVNStatementCheckHost& host, const TCVNExprToken& function);

// A user error code of a constraint or NOT NULL clause: a constant integer
// of at least CVN_MIN_USER_ERROR_CODE.
void CheckUserErrorCode(TCVNStatementCheckHost& host, TCVNExprToken& code);

// RAISE ERROR CODE with a constant code may not raise a code the engine owns
// (the code is validated and integer already); a computed code is the
// evaluator's to check.
void CheckRaiseCode(TCVNStatementCheckHost& host, const TCVNExprToken& raise);

}  // namespace cvn
