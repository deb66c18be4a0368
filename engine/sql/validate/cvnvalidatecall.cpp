// Calls of user-defined routines: a function call in an expression and the
// procedure of CALL. The routine is looked up in the catalog, except when the
// call stands in the body of the routine it names (a recursive call), which
// the catalog may not hold yet: then the routine's own parameters and result
// clause type the call.

#include "engine/foundation/text/cvncollation.h"
#include "engine/sql/core/cvncompiledexpr.h"
#include "engine/sql/core/cvntreesearch.h"
#include "engine/sql/validate/cvnvalidateinternal.h"

namespace cvn {

namespace {

// The routine whose body holds call when it bears the called name; nullptr
// otherwise. A function call is recursive only inside a function.
TCVNExprToken* CalledRoutine(const TCVNExprToken& call, bool function) {
  TCVNExprToken* routine = FindRoutineToken(&call);
  if (routine == nullptr || routine->Name().empty() || !SameTextIgnoreCase(routine->Name(), call.Name()))
    return nullptr;
  if (function && routine->TokenType() != ttFUNCTION) return nullptr;
  return routine;
}

// Parameter index of a routine token; nullptr outside its parameter list.
const TCVNExprToken* RoutineParam(const TCVNExprToken& routine, int32_t index) {
  const TCVNExprToken* params = routine.Argument(CVN_ROUTINE_PARAMS);
  return params != nullptr ? params->Argument(index) : nullptr;
}

}  // namespace

void ValidateRoutineCall(TCVNSQLValidater& validater, TCVNExprToken& call, bool function) {
  TCVNCompiledExpr& expr = *validater.Expr();
  const TCVNExprToken* routine = CalledRoutine(call, function);
  if (routine != nullptr) {
    const TCVNExprToken* result = routine->Argument(CVN_ROUTINE_RESULT);
    if (result != nullptr && result->Argument(CVN_RESULT_PARAM) != nullptr)
      call.AssignType(*result->Argument(CVN_RESULT_PARAM));
    call.SetPosition(0);
  } else {
    expr.OpenQualifiedDatabase(&call);
    validater.ResolveNameRef(call, function ? ttFUNCREF : ttPROCREF);
  }
  for (int32_t i = 0; i < call.NumArguments(); ++i) {
    TCVNExprToken* argument = call.Argument(i);
    if (argument == nullptr) continue;
    if (function)
      validater.PrepareArgument(*argument);
    else
      validater.ValidateExpression(*argument);
  }
  for (int32_t i = 0; i < call.NumArguments(); ++i) {
    TCVNExprToken* argument = call.Argument(i);
    if (argument == nullptr) continue;
    // The catalog hands out a new token describing the parameter; it goes when this one is checked.
    TCVNExprTokenPtr described;
    const TCVNExprToken* param = nullptr;
    if (routine != nullptr) {
      param = RoutineParam(*routine, i);
    } else {
      described =
          function ? expr.FunctionParameterType(call.Name(), i) : expr.ProcedureParameterType(call.Name(), i);
      param = described.get();
    }
    if (param == nullptr) validater.InvalidError(*argument, u"invalid number of parameters specified");
    validater.CheckRowValueOperands(*argument, *param);
  }
}

}  // namespace cvn
