/*
 * Evaluates expression trees by storing a node's result in a value object that the node itself
 * holds. Evaluate goes through EvaluateToken to Dispatch, which makes a missing value object,
 * picks a handler by token type and operator code, and calls it; the handler evaluates the
 * operands it needs and writes its own node's value. Columns and parameters get values bound to
 * storage of the context, so they follow that storage without being evaluated again. Comparison,
 * IN and LIKE nodes can get special value objects that carry work over from one evaluation to the
 * next. Reset drops the value objects together with that carried state, and the next evaluation
 * builds them anew.
 */
#include "engine/exec/eval/cvnevaluator.h"

#include <stdexcept>
#include <typeinfo>

#include "engine/exec/eval/cvnevalcontext.h"
#include "engine/exec/eval/cvnevalmath.h"
#include "engine/exec/eval/cvnevalvalues.h"
#include "engine/sql/core/cvnorderholds.h"

namespace cvn {

// The context may be null: column and parameter nodes then get plain values instead of bound ones,
// and Random uses a generator of the evaluator's own. FTables refers to the one shared set of
// tables, so constructing an evaluator does not rebuild them.
TCVNExprEvaluator::TCVNExprEvaluator(int32_t characterSetToUse, TCVNEvalContext* context)
    : FCharacterSet(characterSetToUse), FContext(context), FTables(DispatchTables()) {}

TCVNExprEvaluator::~TCVNExprEvaluator() = default;

// The tables hold pointers to member functions and nothing about an instance, so one set serves
// every evaluator. The function-local static is built on the first call, and the language
// guarantees that concurrent first calls build it once.
const TCVNExprEvaluator::TDispatchTables& TCVNExprEvaluator::DispatchTables() {
  static const TDispatchTables tables = MakeDispatchTables();
  return tables;
}

// Fills three arrays, one for each range of operator codes. A slot's index is the code minus the
// first code of its range, so a code must be registered through the lambda of its own range;
// through another one the index would be wrong.
TCVNExprEvaluator::TDispatchTables TCVNExprEvaluator::MakeDispatchTables() {
  TDispatchTables tables;
  const auto op = [&tables](TCVNTokenOperator code, THandler handler) {
    // The first arithmetic code lands in slot 0 and the code three above it in slot 3. Dispatch
    // subtracts the same base when it looks the handler up, so the two must change together.
    tables.Operators[code - CVN_FIRST_ARITHMETIC_OPERATOR] = handler;
  };
  op(toADD, &TCVNExprEvaluator::EvaluateAdd);
  op(toAND, &TCVNExprEvaluator::EvaluateAnd);
  op(toDIV, &TCVNExprEvaluator::EvaluateDiv);
  // The six comparisons share a handler because they differ only in which orders satisfy them; the
  // operator code is read from the token when the truth is worked out.
  for (TCVNTokenOperator code : {toEQ, toGE, toGT, toLE, toLT, toNE})
    op(code, &TCVNExprEvaluator::EvaluateComparison);
  op(toMOD, &TCVNExprEvaluator::EvaluateMod);
  op(toMUL, &TCVNExprEvaluator::EvaluateMul);
  op(toNEGATE, &TCVNExprEvaluator::EvaluateNegate);
  op(toNOT, &TCVNExprEvaluator::EvaluateNot);
  op(toOR, &TCVNExprEvaluator::EvaluateOr);
  op(toSUB, &TCVNExprEvaluator::EvaluateSub);
  op(toSUBINTERVAL, &TCVNExprEvaluator::EvaluateSubInterval);

  const auto ext = [&tables](TCVNTokenOperator code, THandler handler) {
    tables.ExtOperators[code - CVN_FIRST_PREDICATE_OPERATOR] = handler;
  };
  ext(toBETWEEN, &TCVNExprEvaluator::EvaluateBetween);
  // A negated predicate that shares its handler with the plain form is told apart inside the
  // handler by the token's operator, which inverts the stored answer. NOT IN below has a handler
  // of its own because it treats its items differently.
  ext(toNOTBETWEEN, &TCVNExprEvaluator::EvaluateBetween);
  for (TCVNTokenOperator code : {toCONTAINS, toCONTAINSANY, toNOTCONTAINS, toNOTCONTAINSANY})
    ext(code, &TCVNExprEvaluator::EvaluateContainsPredicate);
  ext(toIN, &TCVNExprEvaluator::EvaluateIn);
  ext(toNOTIN, &TCVNExprEvaluator::EvaluateNotIn);
  ext(toISNULL, &TCVNExprEvaluator::EvaluateIsNull);
  ext(toISNOTNULL, &TCVNExprEvaluator::EvaluateIsNull);
  ext(toLIKE, &TCVNExprEvaluator::EvaluateLike);
  ext(toNOTLIKE, &TCVNExprEvaluator::EvaluateLike);

  const auto fn = [&tables](TCVNTokenOperator code, THandler handler) {
    tables.Functions[code - CVN_FIRST_FUNCTION_OPERATOR] = handler;
  };
  // Hooks (virtual: the entries reach a subclass's override).
  fn(toABORTED, &TCVNExprEvaluator::EvaluateAborted);
  fn(toCOUNT, &TCVNExprEvaluator::EvaluateCount);
  fn(toLIST, &TCVNExprEvaluator::EvaluateList);
  fn(toMAX, &TCVNExprEvaluator::EvaluateMax);
  fn(toMIN, &TCVNExprEvaluator::EvaluateMin);
  fn(toSUM, &TCVNExprEvaluator::EvaluateSum);
  fn(toSUMSQUARE, &TCVNExprEvaluator::EvaluateSumSquare);
  for (TCVNTokenOperator code : {toBOF, toEOF, toCOLCOUNT, toCOLNAME, toROWCOUNT, toSENSITIVE})
    fn(code, &TCVNExprEvaluator::EvaluateCursorFunction);
  fn(toROWSAFFECTED, &TCVNExprEvaluator::EvaluateStatementFunction);
  fn(toSTMTRESULT, &TCVNExprEvaluator::EvaluateStmtResult);
  fn(toERRORCODE, &TCVNExprEvaluator::EvaluateErrorFunction);
  fn(toERRORMSG, &TCVNExprEvaluator::EvaluateErrorFunction);
  fn(toEXISTS, &TCVNExprEvaluator::EvaluateExistsFunction);
  fn(toCARDINALITY, &TCVNExprEvaluator::EvaluateCardinality);
  fn(toCURCOMPUTER, &TCVNExprEvaluator::EvaluateCurrentComputer);
  fn(toCURDATABASE, &TCVNExprEvaluator::EvaluateCurrentDatabase);
  fn(toCURSESSIONID, &TCVNExprEvaluator::EvaluateCurrentSessionID);
  fn(toCURUSER, &TCVNExprEvaluator::EvaluateCurrentUser);
  fn(toCURVERSION, &TCVNExprEvaluator::EvaluateCurrentVersion);
  fn(toINTRANS, &TCVNExprEvaluator::EvaluateInTransaction);
  fn(toLASTIDENTITY, &TCVNExprEvaluator::EvaluateLastIdentity);
  fn(toLOADINGUPDATES, &TCVNExprEvaluator::EvaluateLoadingUpdates);
  fn(toOPERATION, &TCVNExprEvaluator::EvaluateOperation);
  fn(toUDF, &TCVNExprEvaluator::EvaluateUDF);
  // Numbers.
  fn(toABS, &TCVNExprEvaluator::EvaluateAbs);
  fn(toSIGN, &TCVNExprEvaluator::EvaluateSign);
  fn(toCEILING, &TCVNExprEvaluator::EvaluateCeilingFloor);
  fn(toFLOOR, &TCVNExprEvaluator::EvaluateCeilingFloor);
  fn(toROUND, &TCVNExprEvaluator::EvaluateRoundTruncate);
  fn(toTRUNCATE, &TCVNExprEvaluator::EvaluateRoundTruncate);
  for (TCVNTokenOperator code : {toSQRT, toEXP, toLOG, toLOG10, toSIN, toCOS, toTAN, toATAN, toACOS, toASIN,
                                 toCOT, toDEGREES, toRADIANS})
    fn(code, &TCVNExprEvaluator::EvaluateMathFunction);
  fn(toATAN2, &TCVNExprEvaluator::EvaluateAtan2);
  fn(toPOWER, &TCVNExprEvaluator::EvaluatePower);
  fn(toPI, &TCVNExprEvaluator::EvaluatePi);
  fn(toRAND, &TCVNExprEvaluator::EvaluateRand);
  // Text.
  fn(toCONCAT, &TCVNExprEvaluator::EvaluateConcat);
  fn(toLOWER, &TCVNExprEvaluator::EvaluateCaseMapping);
  fn(toUPPER, &TCVNExprEvaluator::EvaluateCaseMapping);
  fn(toLENGTH, &TCVNExprEvaluator::EvaluateLength);
  fn(toLEFT, &TCVNExprEvaluator::EvaluateLeftRight);
  fn(toRIGHT, &TCVNExprEvaluator::EvaluateLeftRight);
  fn(toSUBSTRING, &TCVNExprEvaluator::EvaluateSubstring);
  fn(toREPEATSTR, &TCVNExprEvaluator::EvaluateRepeat);
  fn(toREPLACE, &TCVNExprEvaluator::EvaluateReplace);
  fn(toPOS, &TCVNExprEvaluator::EvaluatePosOccurs);
  fn(toOCCURS, &TCVNExprEvaluator::EvaluatePosOccurs);
  fn(toQUOTEDSTR, &TCVNExprEvaluator::EvaluateQuotedStr);
  fn(toTRIMBOTH, &TCVNExprEvaluator::EvaluateTrim);
  fn(toTRIMLEADING, &TCVNExprEvaluator::EvaluateTrim);
  fn(toTRIMTRAILING, &TCVNExprEvaluator::EvaluateTrim);
  // Dates, times and intervals.
  fn(toCURDATE, &TCVNExprEvaluator::EvaluateCurrentDateTime);
  fn(toCURTIME, &TCVNExprEvaluator::EvaluateCurrentDateTime);
  fn(toCURTIMESTAMP, &TCVNExprEvaluator::EvaluateCurrentDateTime);
  fn(toCURGUID, &TCVNExprEvaluator::EvaluateCurrentGUID);
  for (TCVNTokenOperator code :
       {toEXTRACTDAY, toEXTRACTDAYOFWEEK, toEXTRACTDAYOFYEAR, toEXTRACTHOUR, toEXTRACTMINUTE, toEXTRACTMONTH,
        toEXTRACTMSECOND, toEXTRACTSECOND, toEXTRACTWEEK, toEXTRACTYEAR})
    fn(code, &TCVNExprEvaluator::EvaluateExtract);
  // Conditions.
  fn(toCOALESCE, &TCVNExprEvaluator::EvaluateCoalesce);
  fn(toIFNULL, &TCVNExprEvaluator::EvaluateIfNull);
  fn(toIIF, &TCVNExprEvaluator::EvaluateIif);
  fn(toNULLIF, &TCVNExprEvaluator::EvaluateNullIf);
  fn(toICASE, &TCVNExprEvaluator::EvaluateCase);
  fn(toCAST, &TCVNExprEvaluator::EvaluateCast);
  // Aggregate helpers computed here.
  fn(toAVG, &TCVNExprEvaluator::EvaluateAvg);
  fn(toSTDDEV, &TCVNExprEvaluator::EvaluateStdDev);
  fn(toRUNSUM, &TCVNExprEvaluator::EvaluateRunSum);
  // toCASEOPTION, toCASERESULT, toEXTRACT and toTRIM stay empty: the compiler
  // never leaves them for evaluation.
  return tables;
}

// ---- Walks ----------------------------------------------------------------------------------------

void TCVNExprEvaluator::Initialize(TCVNExprToken* token) {
  // A null tree is accepted and does nothing; the same holds for Evaluate and Reset.
  if (token != nullptr) InitializeTokens(*token);
}

void TCVNExprEvaluator::Evaluate(TCVNExprToken* token) {
  if (token != nullptr) EvaluateToken(*token);
}

void TCVNExprEvaluator::Reset(TCVNExprToken* token) {
  if (token != nullptr) ResetTokens(*token);
}

// Visits operands and arguments before the node itself, so an override of InitializeToken finds
// everything below the node already initialized. Argument slots may be null and are skipped.
void TCVNExprEvaluator::InitializeTokens(TCVNExprToken& token) {
  if (token.LeftToken() != nullptr) InitializeTokens(*token.LeftToken());
  if (token.RightToken() != nullptr) InitializeTokens(*token.RightToken());
  for (int32_t i = 0; i < token.NumArguments(); ++i) {
    if (TCVNExprToken* argument = token.Argument(i)) InitializeTokens(*argument);
  }
  InitializeToken(token);
}

namespace {

// ResetTokens' walk, without a virtual call per node for the walk itself.
void ResetTree(TCVNExprEvaluator& evaluator, TCVNExprToken& token) {
  // Children come first here as well, so a node still has its own value while the nodes below it
  // are being reset.
  if (token.LeftToken() != nullptr) ResetTree(evaluator, *token.LeftToken());
  if (token.RightToken() != nullptr) ResetTree(evaluator, *token.RightToken());
  for (int32_t i = 0; i < token.NumArguments(); ++i) {
    if (TCVNExprToken* argument = token.Argument(i)) ResetTree(evaluator, *argument);
  }
  // Most nodes of a tree (clauses, names, options) never get a value: the
  // hook runs only for those that hold one (a query is reset on every run).
  if (token.Value() != nullptr) evaluator.ResetToken(token);
}

}  // namespace

void TCVNExprEvaluator::ResetTokens(TCVNExprToken& token) { ResetTree(*this, token); }

void TCVNExprEvaluator::InitializeToken(TCVNExprToken&) {}

// Dropping the value object also drops what it carried: a comparison's kept operands, an IN node's
// sorted list, a column's binding to the context. Dispatch sees the null and makes a fresh object,
// which is how changed parameters or a changed context come into effect.
void TCVNExprEvaluator::ResetToken(TCVNExprToken& token) { token.SetValue(nullptr); }

void TCVNExprEvaluator::EvaluateToken(TCVNExprToken& token) { Dispatch(token); }

inline void TCVNExprEvaluator::Dispatch(TCVNExprToken& token) {
  // Values are made on first use, so a tree can be evaluated without a call to Initialize. Every
  // path below, the default one included, can therefore count on the node having a value.
  if (token.Value() == nullptr) InitializeTokenValue(token);
  const TCVNTokenOperator op = token.TokenOperator();
  THandler handler = nullptr;
  switch (token.TokenType()) {
    case ttBINARY:
    case ttUNARY:
      // The range test guards the array index: a code outside the range leaves the handler null
      // instead of reading beyond the table.
      if (op >= CVN_FIRST_ARITHMETIC_OPERATOR && op <= CVN_LAST_ARITHMETIC_OPERATOR)
        handler = FTables.Operators[op - CVN_FIRST_ARITHMETIC_OPERATOR];
      break;
    case ttEXTBINARY:
      if (IsPredicateOperator(op)) handler = FTables.ExtOperators[op - CVN_FIRST_PREDICATE_OPERATOR];
      break;
    case ttFUNCREF:
      if (IsFunctionOperator(op)) handler = FTables.Functions[op - CVN_FIRST_FUNCTION_OPERATOR];
      break;
    // Queries, row values and table references have no operator to look up, so they go straight to
    // their hooks.
    case ttQUERY:
      EvaluateQuery(token);
      return;
    case ttROWVALUE:
      EvaluateRowValue(token);
      return;
    case ttTABLEREF:
      EvaluateTableRef(token);
      return;
    // Constants, columns and parameters end here. Their value was filled or bound when it was
    // made, so there is nothing to compute on later evaluations.
    default:
      return;
  }
  // An operator with an empty slot is passed over silently, and the node keeps whatever value it
  // has.
  if (handler != nullptr) (this->*handler)(token);
}

TCVNValue& TCVNExprEvaluator::EvaluateOperand(TCVNExprToken* operand) {
  // The compiler never leaves an operand slot empty.
  if (operand == nullptr) throw std::invalid_argument("TCVNExprEvaluator: a node lacks an operand");
  // Dispatch makes the value object if there is none, which is why the pointer can be dereferenced
  // right after it.
  Dispatch(*operand);
  TCVNValue& value = *operand->Value();
  const TCVNTokenType kind = operand->TokenType();
  // For a column or parameter the caller gets the context's storage behind the bound value, so
  // handlers read the current row or parameter directly.
  return kind == ttCOLUMNREF || kind == ttDYNPARAMREF ? BoundTarget(value) : value;
}

// Prefers the context's generator, so evaluators with the same context draw from the same one.
// Without a context a generator is made on first use and then kept, so that later calls continue
// its sequence instead of starting a new one.
TCVNRandomGenerator& TCVNExprEvaluator::Random() {
  if (FContext != nullptr) return FContext->Random();
  if (FOwnRandom == nullptr) FOwnRandom = std::make_unique<TCVNRandomGenerator>();
  return *FOwnRandom;
}

// ---- Values -----------------------------------------------------------------------------------------

std::unique_ptr<TCVNValue> TCVNExprEvaluator::CreateTokenValue(TCVNExprToken& token) {
  std::unique_ptr<TCVNContainedValue> value;
  switch (token.TokenType()) {
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
      // A linked column (another table's, in a join condition) is the
      // context's to answer as well.
      if (FContext != nullptr) {
        TCVNValue& target = FContext->ColumnValue(token);
        // The bound value refers to the context's storage, so that storage has to outlive the
        // node's value. This return also skips the truncation setting at the end, which applies to
        // values the node holds itself.
        return std::make_unique<TCVNBoundValue>(target.CharacterSet(), target);
      }
      break;
    case ttDYNPARAMREF:
      if (FContext != nullptr) {
        TCVNValue& target = FContext->ParameterValue(token);
        return std::make_unique<TCVNBoundValue>(target.CharacterSet(), target);
      }
      break;
    case ttFUNCREF:
      // A CAST needs the special value only when it has a length or at least one format argument;
      // otherwise the plain contained value made at the end will do.
      if (token.TokenOperator() == toCAST) {
        bool formatted = false;
        // The scan stops at the first format argument that is present, since one is enough.
        for (int32_t i = CVN_CAST_FORMAT; i < token.NumArguments() && !formatted; ++i)
          formatted = token.Argument(i) != nullptr;
        if (token.Length() > 0 || formatted)
          value = std::make_unique<TCVNCastContainedValue>(FCharacterSet, token.Length() > 0);
      }
      break;
    case ttBINARY:
      if (IsComparisonOperator(token.TokenOperator()))
        value = std::make_unique<TCVNComparisonValue>(FCharacterSet);
      break;
    case ttEXTBINARY:
      // Only IN gets the list value, and only if all its items are constants or parameters, since
      // those stay the same from row to row. For 3 IN (1, X), with X a column, the node gets a
      // plain value and EvaluateIn compares item by item. NOT IN walks its items on every
      // evaluation and has no use for the list.
      if (token.TokenOperator() == toIN) {
        bool constants = true;
        for (int32_t i = CVN_IN_FIRST_ITEM; i < token.NumArguments() && constants; ++i) {
          const TCVNExprToken* item = token.Argument(i);
          constants = item != nullptr && (item->TokenType() == ttCONST || item->TokenType() == ttDYNPARAMREF);
        }
        if (constants) value = std::make_unique<TCVNInContainedValue>(FCharacterSet, token);
      } else if (token.TokenOperator() == toLIKE || token.TokenOperator() == toNOTLIKE) {
        value = std::make_unique<TCVNLikeContainedValue>(FCharacterSet);
      }
      break;
    case ttROWVALUE:
      value = std::make_unique<TCVNRowValueValue>(FCharacterSet, token);
      break;
    default:
      break;
  }
  // Also reached by columns and parameters when there is no context, so a node gets a value in
  // every case.
  if (value == nullptr) value = std::make_unique<TCVNContainedValue>(FCharacterSet);
  value->SetRaiseTruncationErrors(false);
  return value;
}

void TCVNExprEvaluator::InitializeTokenValue(TCVNExprToken& token) {
  // A node that already has a value keeps it, together with any state kept in it; only a reset
  // makes room for a new one.
  if (token.Value() != nullptr) return;
  std::unique_ptr<TCVNValue> created = CreateTokenValue(token);
  TCVNValue& value = *created;
  // Ownership moves to the token, but the object stays where it is, so the reference taken above
  // remains valid for the setup that follows.
  token.SetValue(std::move(created));
  // The class is final: a type compare is the cast, without its walk.
  if (typeid(value) == typeid(TCVNBoundValue)) {
    auto* bound = static_cast<TCVNBoundValue*>(&value);
    // The storage is the context's value: its layout decides the type.
    const TCVNValue& target = bound->GetReferencedValue();
    bound->SetDataType(target.DataType());
    bound->SetSubType(target.SubType());
    bound->SetScale(target.Scale());
    // Type, subtype and scale come from the storage, but the collation comes from the token, so an
    // expression can compare a column under a collation of its own.
    bound->SetCollation(token.Collation());
    return;
  }
  value.SetDataType(token.DataType());
  value.SetSubType(token.SubType());
  value.SetLength(token.Length());
  value.SetScale(token.Scale());
  value.SetCollation(token.Collation());
  // Anything but a non-NULL constant starts out cleared, and its handler stores a result later. A
  // constant gets its text only here, after type, length, scale and collation are in place, and is
  // not converted again until a reset.
  if (token.TokenType() != ttCONST || token.NullConstant()) {
    value.Clear();
    return;
  }
  value.SetAsString(token.TokenConstant());
}

// ---- Hooks ---------------------------------------------------------------------------------------------

void TCVNExprEvaluator::EvaluateRowValue(TCVNExprToken& token) {
  // A row value counts as NULL only if every item is: (NULL, 5) is not NULL, (NULL, NULL) is. With
  // no items the flag stays true. Predicates that must react to a single NULL item use
  // IsAnyNullValue instead.
  bool allNull = true;
  for (int32_t i = 0; i < token.NumArguments(); ++i) {
    if (TCVNExprToken* item = token.Argument(i)) {
      EvaluateToken(*item);
      if (!item->Value()->Null()) allNull = false;
    }
  }
  ValueOf(token).SetNullFlag(allNull);
}

// A subclass can return a result shared for the operand, with a Ready flag and a Value, and
// comparisons then read it in place of evaluating the operand. The default shares nothing, so
// operands are evaluated in the usual way.
const TCVNSharedOperand* TCVNExprEvaluator::SharedOperand(const TCVNExprToken&) { return nullptr; }
// The empty hooks leave the node's value untouched. An override has to store its answer in the
// token's value itself, because the callers read it from there.
void TCVNExprEvaluator::EvaluateQuery(TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateTableRef(TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateUDF(TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateCount(TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateList(TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateMax(TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateMin(TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateSum(TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateSumSquare(TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateInQuery(TCVNExprToken&, int32_t, TCVNExprToken&, TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateExists(TCVNExprToken&, TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateContains(TCVNExprToken&, TCVNExprToken&, TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateContainsAny(TCVNExprToken&, TCVNExprToken&, TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateErrorFunction(TCVNExprToken&) {}
// Unlike the empty hooks around it, this one stores an answer, so the node gives FALSE rather than
// staying cleared when no override exists.
void TCVNExprEvaluator::EvaluateAborted(TCVNExprToken& token) { ValueOf(token).SetAsBoolean(false); }
void TCVNExprEvaluator::EvaluateCursorFunction(TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateStatementFunction(TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateCardinality(TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateCurrentComputer(TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateCurrentDatabase(TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateCurrentSessionID(TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateCurrentUser(TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateCurrentVersion(TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateInTransaction(TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateLastIdentity(TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateLoadingUpdates(TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateOperation(TCVNExprToken&) {}
void TCVNExprEvaluator::EvaluateStmtResult(TCVNExprToken& token) { EvaluateStatementFunction(token); }

void TCVNExprEvaluator::EvaluateExistsFunction(TCVNExprToken& token) {
  TCVNExprToken* query = token.Argument(0);
  if (query == nullptr) return;
  // The query runs before the hook, so EvaluateExists can look at its outcome and store the truth
  // in the function's node.
  EvaluateToken(*query);
  EvaluateExists(*query, token);
}

// ---- Logic ------------------------------------------------------------------------------------------------

void TCVNExprEvaluator::EvaluateAnd(TCVNExprToken& token) {
  // Follows three-valued logic with the truths as numbers. FALSE on the left ends the work without
  // evaluating the right side. NULL AND FALSE has left -1 and right 0 and gives FALSE; NULL AND
  // TRUE has -1 and 1 and gives NULL.
  TCVNValue& result = ValueOf(token);
  // The truth of an operand (1 TRUE, 0 FALSE, -1 NULL); a comparison, the
  // usual operand, evaluated without the dispatch.
  const auto truth = [this](TCVNExprToken* operand) {
    // The shortcut needs the comparison's value object to exist already. On the first evaluation
    // it does not, so the operand goes through Operand, which makes it.
    if (operand != nullptr && operand->TokenType() == ttBINARY &&
        IsComparisonOperator(operand->TokenOperator()) && operand->Value() != nullptr)
      return ComparisonTruth(*operand);
    const TCVNValue& value = Operand(operand);
    return IsNullValue(value) ? -1 : (BooleanOf(value) ? 1 : 0);
  };
  const int32_t left = truth(token.LeftToken());
  if (left == 0) {
    StoreBoolean(result, false);
    return;
  }
  const int32_t right = truth(token.RightToken());
  // NULL results if the right side is NULL, since the left is then TRUE or NULL, or if the left is
  // NULL and the right TRUE. What remains is decided by the right side alone.
  if (right < 0 || (left < 0 && right > 0))
    result.SetNull(true);
  else
    StoreBoolean(result, right > 0);
}

void TCVNExprEvaluator::EvaluateOr(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  const TCVNValue& left = Operand(token.LeftToken());
  // A left side that is TRUE settles the result, so the right side is not evaluated. A NULL left
  // side cannot settle it: NULL OR TRUE is TRUE, while NULL OR FALSE and NULL OR NULL are NULL.
  if (!IsNullValue(left) && BooleanOf(left)) {
    StoreBoolean(result, true);
    return;
  }
  const TCVNValue& right = Operand(token.RightToken());
  if (IsNullValue(left)) {
    if (!IsNullValue(right) && BooleanOf(right))
      StoreBoolean(result, true);
    else
      result.SetNull(true);
    return;
  }
  // The left side is FALSE from here on, so the result is whatever the right side is, NULL
  // included.
  if (IsNullValue(right))
    result.SetNull(true);
  else
    StoreBoolean(result, BooleanOf(right));
}

void TCVNExprEvaluator::EvaluateNot(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  const TCVNValue& operand = Operand(token.LeftToken());
  if (IsNullValue(operand))
    result.SetNull(true);
  else
    StoreBoolean(result, !BooleanOf(operand));
}

// ---- Comparisons and predicates --------------------------------------------------------------------

const TCVNValue& TCVNExprEvaluator::ResolvedValue(const TCVNExprToken& token) {
  // Reads the value without evaluating anything, so the token must have been evaluated, or at
  // least have its value made, beforehand.
  TCVNValue& value = *token.Value();
  const TCVNTokenType kind = token.TokenType();
  return kind == ttCOLUMNREF || kind == ttDYNPARAMREF ? BoundTarget(value) : value;
}

namespace {

// Compares instead of subtracting, because a difference of two large numbers of opposite sign
// would overflow, and because StoreTruth needs exactly -1, 0 or 1.
template <typename T>
int32_t Order(T a, T b) noexcept {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// How two values of a comparison compare, when both are contained numbers of
// one type that compare on their stored numbers.
TCVNComparisonValue::TKind KindOf(const TCVNValue& left, const TCVNValue& right) noexcept {
  // Both values must be contained because StoredOrder casts them to TCVNContainedValue and reads
  // the raw number. Types that differ, such as SMALLINT against INTEGER, are General even though
  // both are whole numbers, since the raw widths differ.
  if (!left.IsContained() || !right.IsContained() || left.DataType() != right.DataType())
    return TCVNComparisonValue::TKind::General;
  switch (left.DataType()) {
    case CVN_TYPE_SMALLINT:
      return TCVNComparisonValue::TKind::Int16;
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
    case CVN_TYPE_YEARMONTH_INTERVAL:
      return TCVNComparisonValue::TKind::Int32;
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_TIMESTAMP:
    case CVN_TYPE_DAYTIME_INTERVAL:
    case CVN_TYPE_DECIMAL:
      return TCVNComparisonValue::TKind::Int64;
    default:
      return TCVNComparisonValue::TKind::General;
  }
}

// The order of two contained values of one type by their stored numbers, for
// a kind other than General.
[[gnu::always_inline]] inline int32_t StoredOrder(TCVNComparisonValue::TKind kind,
                                                  const TCVNContainedValue& a,
                                                  const TCVNContainedValue& b) noexcept {
  switch (kind) {
    case TCVNComparisonValue::TKind::Int16:
      return Order(RawScalar<int16_t>(a), RawScalar<int16_t>(b));
    case TCVNComparisonValue::TKind::Int32:
      return Order(RawScalar<int32_t>(a), RawScalar<int32_t>(b));
    // Int64 is taken as the default, so General must never be passed in: its values would be read
    // as 64-bit numbers whatever they hold.
    default:
      return Order(RawScalar<int64_t>(a), RawScalar<int64_t>(b));
  }
}

// Stores whether order (-1, 0 or 1) is one the comparison holds for (bit
// order + 1 of holds) and answers it as 1 or 0.
[[gnu::always_inline]] inline int32_t StoreTruth(TCVNValue& value, uint8_t holds, int32_t order) {
  // For >= the orders 0 and 1 hold, so bits 1 and 2 are set and holds is 6. Order -1 shifts by 0
  // and finds bit 0 clear, giving FALSE; order 0 shifts by 1 and finds a set bit, giving TRUE.
  const bool truth = ((holds >> (order + 1)) & 1u) != 0;
  StoreBoolean(value, truth);
  return truth ? 1 : 0;
}

}  // namespace

inline int32_t TCVNExprEvaluator::CompareValues(const TCVNValue& left, const TCVNValue& right,
                                                int32_t partialLength, int32_t collation) {
  // Two contained whole numbers, dates, times or intervals of one type are
  // compared on their stored numbers, as Compare would (a variable's read in
  // place).
  const TCVNValue& leftStorage = ReadStorage(left);
  const TCVNValue& rightStorage = ReadStorage(right);
  const TCVNComparisonValue::TKind kind = KindOf(leftStorage, rightStorage);
  if (kind != TCVNComparisonValue::TKind::General) {
    const auto& a = static_cast<const TCVNContainedValue&>(leftStorage);
    const auto& b = static_cast<const TCVNContainedValue&>(rightStorage);
    // Naming the class in the call bypasses virtual dispatch. The raw number of a NULL means
    // nothing, so with a NULL on either side the decision is left to Compare.
    if (!a.TCVNContainedValue::GetNull() && !b.TCVNContainedValue::GetNull()) return StoredOrder(kind, a, b);
  }
  return left.Compare(right, partialLength, false, collation);
}

// Expects both operands to be evaluated already and only reads their values. The left operand's
// collation governs the comparison.
int32_t TCVNExprEvaluator::CompareOperands(TCVNExprToken& left, TCVNExprToken& right, int32_t partialLength) {
  return CompareValues(ResolvedValue(left), ResolvedValue(right), partialLength, left.Collation());
}

namespace {

// The value object of a constant, column or parameter already holds or refers to its current
// content, so once it is made a comparison can read it without a dispatch.
bool NeedsEvaluation(const TCVNExprToken& operand) noexcept {
  const TCVNTokenType kind = operand.TokenType();
  return kind != ttCONST && kind != ttCOLUMNREF && kind != ttDYNPARAMREF;
}

}  // namespace

// The truth is also stored in the node's value, so the returned number is not needed here; it
// serves EvaluateAnd, which calls ComparisonTruth directly.
void TCVNExprEvaluator::EvaluateComparison(TCVNExprToken& token) { ComparisonTruth(token); }

int32_t TCVNExprEvaluator::ComparisonTruth(TCVNExprToken& token) {
  // The usual case, a column or constant against another, as plain code
  // without calls: both operands need no evaluation, have the value objects
  // kept and hold numbers of the kept type.
  TCVNValue& result = ValueOf(token);
  // Comparison nodes normally get this value type from CreateTokenValue. With another type of
  // value there is nowhere to keep the operands, so the plain path is taken.
  if (typeid(result) == typeid(TCVNComparisonValue)) {
    auto& value = static_cast<TCVNComparisonValue&>(result);
    const TCVNComparisonValue::TKept& kept = value.Kept();
    // The kept pointers are used only while the operand nodes still have the value objects they
    // were taken from. The data types are checked again on each evaluation because the bound
    // storage belongs to the context, and reading a raw number of the wrong width would give a
    // false order. Direct is tested first: it is set only after both operands were found present,
    // so they can be dereferenced.
    if (kept.Direct && token.LeftToken()->Value() == kept.LeftNode &&
        token.RightToken()->Value() == kept.RightNode && kept.Left->DataType() == kept.DataType &&
        kept.Right->DataType() == kept.DataType) {
      const auto& a = static_cast<const TCVNContainedValue&>(*kept.Left);
      const auto& b = static_cast<const TCVNContainedValue&>(*kept.Right);
      if (!a.TCVNContainedValue::GetNull() && !b.TCVNContainedValue::GetNull())
        return StoreTruth(value, kept.Holds, StoredOrder(kept.Kind, a, b));
    }
    // Reached when the operands need evaluating, have new value objects, are of another type or
    // hold a NULL; the NULL result is stored there.
    return EvaluateKeptComparison(token, value);
  }
  return PlainComparisonTruth(token);
}

int32_t TCVNExprEvaluator::EvaluateKeptComparison(TCVNExprToken& token, TCVNComparisonValue& value) {
  TCVNComparisonValue::TKept& kept = value.Kept();
  // A shared value not ready (NULL meanwhile, so ComparisonTruth's plain
  // case passed over it): the operands are evaluated as if none were kept.
  if ((kept.LeftShared != nullptr && !kept.LeftShared->Ready) ||
      (kept.RightShared != nullptr && !kept.RightShared->Ready))
    return PlainComparisonTruth(token);
  TCVNExprToken* leftToken = token.LeftToken();
  TCVNExprToken* rightToken = token.RightToken();
  if (leftToken == nullptr || rightToken == nullptr) RaiseMissingOperand();
  // Left first, then right, each evaluated once as Operand would; a
  // constant, column or parameter only needs its value made.
  if (kept.EvaluateLeft || leftToken->Value() == nullptr) EvaluateToken(*leftToken);
  // The right side is evaluated even when the left turned out NULL, as PlainComparisonTruth does,
  // so both paths evaluate the same operands.
  if (kept.EvaluateRight || rightToken->Value() == nullptr) EvaluateToken(*rightToken);
  // A mismatch means that the kept pointers do not belong to the current value objects, for
  // instance on the first evaluation. They have to be taken again before kept.Left and kept.Right
  // are read below.
  if (leftToken->Value() != kept.LeftNode || rightToken->Value() != kept.RightNode) {
    // A shared operand was not evaluated above: it is now, for the case the
    // operands are compared as they are below (its node is deterministic).
    if (kept.LeftShared != nullptr) EvaluateToken(*leftToken);
    if (kept.RightShared != nullptr) EvaluateToken(*rightToken);
    KeepComparison(token, value);
    // Keeping the operands anew may have found a shared result that is not ready yet. Its Value
    // cannot be used, so this evaluation compares the operands' own values, which were computed
    // just above.
    if ((kept.LeftShared != nullptr && !kept.LeftShared->Ready) ||
        (kept.RightShared != nullptr && !kept.RightShared->Ready))
      return ComparedTruth(token, ResolvedValue(*leftToken), ResolvedValue(*rightToken));
  }
  const TCVNValue& left = *kept.Left;
  const TCVNValue& right = *kept.Right;
  // The raw reading further down relies on the kept kind. If a type has changed since it was kept,
  // the kind no longer applies and the values are compared through their general interface.
  if (kept.Kind == TCVNComparisonValue::TKind::General || left.DataType() != kept.DataType ||
      right.DataType() != kept.DataType) {
    // A filter's usual condition, a column of the row against a constant or
    // parameter of its own whole-number, date, time or interval type: the
    // stored numbers decide, as Compare orders two values of one such type,
    // read through the values' own getters (a row's column is no contained
    // value).
    if (left.DataType() == right.DataType() && IsStoredOrderType(left.DataType())) {
      // NULL is settled before the numbers are read: the node's value becomes NULL and the answer
      // is -1, the code EvaluateAnd expects for it.
      if (left.AnyNull() || right.AnyNull()) {
        value.SetNull(true);
        return -1;
      }
      return StoreTruth(value, kept.Holds, Order(StoredNumber(left), StoredNumber(right)));
    }
    if (IsAnyNullValue(left) || IsAnyNullValue(right)) {
      value.SetNull(true);
      return -1;
    }
    // The original comparison values go in, along with the partial length and the left operand's
    // collation, so text and mixed types are ordered by the same rules as on the plain path.
    const int32_t compared = CompareValues(left, right, token.PartialLength(), leftToken->Collation());
    // StoreTruth shifts by order + 1, so the result is first brought down to its sign: 7 becomes 1
    // and -3 becomes -1. Unreduced, 7 would shift every bit out and give FALSE, and -3 would make
    // the shift count negative.
    return StoreTruth(value, kept.Holds, (compared > 0) - (compared < 0));
  }
  // Both contained (as when kept): their stored numbers decide.
  const auto& a = static_cast<const TCVNContainedValue&>(left);
  const auto& b = static_cast<const TCVNContainedValue&>(right);
  if (a.TCVNContainedValue::GetNull() || b.TCVNContainedValue::GetNull()) {
    value.SetNull(true);
    return -1;
  }
  return StoreTruth(value, kept.Holds, StoredOrder(kept.Kind, a, b));
}

void TCVNExprEvaluator::RaiseMissingOperand() {
  // The compiler never leaves an operand slot empty.
  throw std::invalid_argument("TCVNExprEvaluator: a node lacks an operand");
}

// Evaluates both operands in full, left before right, and uses nothing that was kept. It also
// serves while a shared result is not ready.
int32_t TCVNExprEvaluator::PlainComparisonTruth(TCVNExprToken& token) {
  const TCVNValue& left = Operand(token.LeftToken());
  const TCVNValue& right = Operand(token.RightToken());
  return ComparedTruth(token, left, right);
}

int32_t TCVNExprEvaluator::ComparedTruth(TCVNExprToken& token, const TCVNValue& left,
                                         const TCVNValue& right) {
  TCVNValue& result = ValueOf(token);
  // A single NULL item in a row value is enough to make the whole comparison NULL.
  if (IsAnyNullValue(left) || IsAnyNullValue(right)) {
    result.SetNull(true);
    return -1;
  }
  const int32_t order = CompareValues(left, right, token.PartialLength(), token.LeftToken()->Collation());
  // Decides from the operator directly instead of the kept bits, because this path also runs for
  // nodes that have none.
  const bool holds = OrderSatisfies(token.TokenOperator(), order);
  StoreBoolean(result, holds);
  return holds ? 1 : 0;
}

// Both operands must have value objects before this is called, because ResolvedValue dereferences
// them. It records where the operands are found, not what they contain, so the record stays usable
// as rows change under bound columns.
void TCVNExprEvaluator::KeepComparison(TCVNExprToken& token, TCVNComparisonValue& value) {
  TCVNComparisonValue::TKept& kept = value.Kept();
  const TCVNExprToken& leftToken = *token.LeftToken();
  const TCVNExprToken& rightToken = *token.RightToken();
  kept.LeftNode = leftToken.Value();
  kept.RightNode = rightToken.Value();
  kept.LeftShared = SharedOperand(leftToken);
  kept.RightShared = SharedOperand(rightToken);
  // A shared result takes the place of the operand's own value, and the operand then need not be
  // evaluated; this is why EvaluateLeft and EvaluateRight below are false for a shared side.
  kept.Left = kept.LeftShared != nullptr ? &kept.LeftShared->Value : &ResolvedValue(leftToken);
  kept.Right = kept.RightShared != nullptr ? &kept.RightShared->Value : &ResolvedValue(rightToken);
  kept.EvaluateLeft = kept.LeftShared == nullptr && NeedsEvaluation(leftToken);
  kept.EvaluateRight = kept.RightShared == nullptr && NeedsEvaluation(rightToken);
  // The left type alone suffices, because a kind other than General means that both sides had the
  // same type. Later evaluations check both sides against it.
  kept.DataType = kept.Left->DataType();
  kept.Kind = KindOf(*kept.Left, *kept.Right);
  // Direct promises ComparisonTruth that it can read both stored numbers without evaluating
  // anything, so it needs both conditions: no operand to evaluate and a kind with a raw order.
  kept.Direct = !kept.EvaluateLeft && !kept.EvaluateRight && kept.Kind != TCVNComparisonValue::TKind::General;
  kept.Holds = HoldingOrders(token.TokenOperator());
}

void TCVNExprEvaluator::EvaluateBetween(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  TCVNExprToken* tested = token.Argument(CVN_PREDICATE_VALUE);
  // A NULL tested value ends the work before either bound is evaluated.
  if (IsAnyNullValue(Operand(tested))) {
    result.SetNull(true);
    return;
  }
  TCVNExprToken* low = token.Argument(CVN_BETWEEN_LOW);
  TCVNExprToken* high = token.Argument(CVN_BETWEEN_HIGH);
  // Both bounds are evaluated into their nodes here, which CompareOperands below relies on, since
  // it only reads values.
  const bool lowNull = IsAnyNullValue(Operand(low));
  const bool highNull = IsAnyNullValue(Operand(high));
  if (lowNull || highNull) {
    result.SetNull(true);
    return;
  }
  // The bounds are inclusive: for 5 BETWEEN 5 AND 9 the orders are 0 and -1, so inside is true.
  // NOT BETWEEN stores the opposite of the same test.
  const bool inside = CompareOperands(*tested, *low, token.PartialLength()) >= 0 &&
                      CompareOperands(*tested, *high, token.PartialLength()) <= 0;
  StoreBoolean(result, token.TokenOperator() == toBETWEEN ? inside : !inside);
}

void TCVNExprEvaluator::EvaluateIn(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  TCVNExprToken* tested = token.Argument(CVN_PREDICATE_VALUE);
  const TCVNValue& value = Operand(tested);
  if (IsAnyNullValue(value)) {
    result.SetNull(true);
    return;
  }
  // Fewer than two arguments means a tested value without any items, and nothing can match an
  // empty list.
  if (token.NumArguments() < 2) {
    StoreBoolean(result, false);
    return;
  }
  TCVNExprToken* first = token.Argument(CVN_IN_FIRST_ITEM);
  // A query as the first item replaces the list. It runs first, then the hook searches its rows
  // and stores the answer in this node.
  if (first != nullptr && first->TokenType() == ttQUERY) {
    EvaluateToken(*first);
    EvaluateInQuery(*tested, token.PartialLength(), *first, token);
    return;
  }
  // The list is filled and sorted when it is found empty; later evaluations only search it. It is
  // not filled again until a reset replaces the value object, so new parameter values need a reset
  // to be seen here.
  if (typeid(result) == typeid(TCVNInContainedValue)) {
    auto* list = static_cast<TCVNInContainedValue*>(&result);
    if (list->NumValues() == 0) {
      for (int32_t i = CVN_IN_FIRST_ITEM; i < token.NumArguments(); ++i) {
        TCVNValue& item = Operand(token.Argument(i));
        // NULL items are left out of the list, as the item-by-item walk below skips them too.
        if (!item.Null()) list->AddValue(item);
      }
      list->SortValues();
    }
    StoreBoolean(*list, list->FindValue(value));
    return;
  }
  // FALSE is stored in advance and replaced on a match. The walk ends at the first match, so for 3
  // IN (1, 3, X) the item X is not evaluated.
  StoreBoolean(result, false);
  for (int32_t i = CVN_IN_FIRST_ITEM; i < token.NumArguments(); ++i) {
    TCVNExprToken* item = token.Argument(i);
    if (IsAnyNullValue(Operand(item))) continue;
    if (CompareOperands(*tested, *item, token.PartialLength()) == 0) {
      StoreBoolean(result, true);
      return;
    }
  }
}

void TCVNExprEvaluator::EvaluateNotIn(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  TCVNExprToken* tested = token.Argument(CVN_PREDICATE_VALUE);
  if (IsAnyNullValue(Operand(tested))) {
    result.SetNull(true);
    return;
  }
  if (token.NumArguments() < 2) {
    // With no items there is nothing the value could be equal to, so the answer is the opposite of
    // the one IN gives.
    StoreBoolean(result, true);
    return;
  }
  TCVNExprToken* first = token.Argument(CVN_IN_FIRST_ITEM);
  if (first != nullptr && first->TokenType() == ttQUERY) {
    EvaluateToken(*first);
    EvaluateInQuery(*tested, token.PartialLength(), *first, token);
    // The hook has to store the answer of IN, not of NOT IN, because it is inverted here. A NULL
    // answer has no opposite and is left alone.
    if (!result.Null()) StoreBoolean(result, !result.AsBoolean());
    return;
  }
  bool allNull = true;
  bool found = false;
  for (int32_t i = CVN_IN_FIRST_ITEM; i < token.NumArguments(); ++i) {
    TCVNExprToken* item = token.Argument(i);
    if (IsAnyNullValue(Operand(item))) continue;
    allNull = false;
    // After a match the remaining items are still evaluated, and only the comparison is skipped.
    if (!found && CompareOperands(*tested, *item, token.PartialLength()) == 0) found = true;
  }
  // TRUE needs at least one non-NULL item and no match: 3 NOT IN (1, NULL) gives TRUE, and a list
  // of nothing but NULLs gives FALSE.
  StoreBoolean(result, !allNull && !found);
}

void TCVNExprEvaluator::EvaluateIsNull(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  const TCVNValue& tested = Operand(token.Argument(CVN_PREDICATE_VALUE));
  if (TCVNExprToken* constant = token.Argument(CVN_ISNULL_CONSTANT)) EvaluateToken(*constant);
  // The two forms use different tests, so one is not simply the negation of the other: IS NOT NULL
  // requires that no part of the value is NULL. The result itself is never NULL.
  StoreBoolean(result, token.TokenOperator() == toISNULL ? IsNullValue(tested) : !IsAnyNullValue(tested));
}

void TCVNExprEvaluator::EvaluateLike(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  TCVNExprToken* textToken = token.Argument(CVN_PREDICATE_VALUE);
  const TCVNValue& text = Operand(textToken);
  // With a NULL text neither the pattern nor the escape is evaluated.
  if (IsNullValue(text)) {
    result.SetNull(true);
    return;
  }
  const TCVNValue& pattern = Operand(token.Argument(CVN_LIKE_PATTERN));
  // A NULL or empty escape text names no escape character.
  char16_t escape = 0;
  if (TCVNExprToken* escapeToken = token.Argument(CVN_LIKE_ESCAPE)) {
    const TCVNValue& escapeValue = Operand(escapeToken);
    if (!IsNullValue(escapeValue)) {
      std::u16string buffer;
      const std::u16string_view escapeText = TextOf(escapeValue, buffer);
      // Only the first UTF-16 unit of the escape text counts, so '!#' makes '!' the escape
      // character. The value 0 stands for no escape.
      if (!escapeText.empty()) escape = escapeText.front();
    }
  }
  if (IsNullValue(pattern)) {
    result.SetNull(true);
    return;
  }
  const int32_t collation = textToken->Collation();
  // The text views may point into these buffers, so the buffers must live until the match is done.
  std::u16string patternBuffer;
  std::u16string textBuffer;
  const std::u16string_view patternText = TextOf(pattern, patternBuffer);
  const std::u16string_view textText = TextOf(text, textBuffer);
  bool matched;
  // The pattern, escape and collation are handed over on each evaluation because the pattern can
  // be a column or expression that differs from row to row. Both branches match under the text
  // operand's collation and use the same escape.
  if (typeid(result) == typeid(TCVNLikeContainedValue))
    matched = static_cast<TCVNLikeContainedValue&>(result)
                  .Pattern(patternText, escape, collation)
                  .Match(collation, textText);
  else
    matched = MatchLikePattern(collation, textText, patternText, u'%', u'_', escape);
  StoreBoolean(result, token.TokenOperator() == toLIKE ? matched : !matched);
}

void TCVNExprEvaluator::EvaluateContainsPredicate(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  TCVNExprToken* left = token.Argument(CVN_PREDICATE_VALUE);
  if (IsNullValue(Operand(left))) {
    result.SetNull(true);
    return;
  }
  TCVNExprToken* right = token.Argument(CVN_CONTAINS_WORDS);
  // Called only to evaluate the words into their node; the hook receives the token and can read
  // the value from there.
  Operand(right);
  const TCVNTokenOperator op = token.TokenOperator();
  if (op == toCONTAINS || op == toNOTCONTAINS)
    EvaluateContains(*left, *right, token);
  else
    EvaluateContainsAny(*left, *right, token);
  // The hooks store the plain CONTAINS answer for the negated operators too, and it is inverted
  // here once. An override that inverted it as well would undo this; a NULL answer stays NULL.
  if ((op == toNOTCONTAINS || op == toNOTCONTAINSANY) && !result.Null())
    StoreBoolean(result, !result.AsBoolean());
}

}  // namespace cvn
