#pragma once
// What the evaluator tests compile and evaluate expressions with: a compiled
// expression that parses its text as one expression through the session's
// real parser, validater and text builder, binds column names to the columns
// of a small row and declares every "?" up front (so that a bare expression
// may use them), and a row that serves as the evaluation context.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exec/eval/cvnevalcontext.h"
#include "engine/exec/eval/cvnevaluator.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/core/cvncompiledexpr.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"

namespace cvn::test {

struct TCVNEvalColumn {
  std::u16string Name;
  int32_t DataType = 0;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
  int32_t Collation = 0;
};

// The columns every test row has unless a test names its own: one of each
// common type, named by it: c_varchar VARCHAR(40), c_char CHAR(5), c_clob,
// c_varbyte VARBYTE(8), c_bool, c_small, c_int, c_big, c_float,
// c_dec DECIMAL(19,2), c_date, c_time, c_ts, c_month (INTERVAL MONTH),
// c_ym (YEAR TO MONTH), c_day (INTERVAL DAY), c_ds (DAY TO SECOND),
// c_ms (INTERVAL MSECOND).
std::vector<TCVNEvalColumn> DefaultEvalColumns();

class TCVNEvalTestExpr : public TCVNCompiledExpr {
 public:
  explicit TCVNEvalTestExpr(std::vector<TCVNEvalColumn> columns = DefaultEvalColumns());
  ~TCVNEvalTestExpr() override;

  const std::vector<TCVNEvalColumn>& Columns() const { return FColumns; }
  // The "?" declarations, in the order of the text.
  std::vector<TCVNExprToken*> Parameters() const;

  TCVNString GetTypeName() const override { return u"expression"; }
  TCVNExprTokenPtr ParseTokens() override;
  void ValidateTokens() override;
  TCVNString Build(TCVNExprToken* token, bool plan, bool planCosts, bool showParameterValues) override;
  void Unlock() override;
  void BindReference(TCVNExprToken* token, TCVNTokenType kind) override;
  // The row belongs to the table "t" of schema "Default", so that column names bind outside a query.
  TCVNString GetSourceName(const TCVNExprToken*) override { return u"Default"; }
  TCVNString GetFirstTableName(const TCVNExprToken*) override { return u"t"; }

 private:
  std::vector<TCVNEvalColumn> FColumns;
  TCVNRoutineParser FParser;
  TCVNSQLValidater FValidater;
  TCVNSQLTextBuilder FBuilder;
  std::unique_ptr<TCVNExprToken> FParameters;  // ttCLAUSE of the ttDYNPARAM declarations
};

// The current row (a value per column, NULL until set) and the bound
// parameters of an evaluation.
class TCVNEvalTestRow : public TCVNEvalContext {
 public:
  explicit TCVNEvalTestRow(const std::vector<TCVNEvalColumn>& columns, int32_t characterSet = csUnicode);

  TCVNContainedValue& Column(int32_t index) { return *FColumns[static_cast<size_t>(index)]; }
  TCVNContainedValue& Column(std::u16string_view name);
  // Stores text converted to the column's type; nullopt stores NULL.
  void Set(std::u16string_view name, std::optional<std::u16string_view> text);
  // Makes a NULL value for every "?" of expr, typed as its declaration.
  void BindParameters(const TCVNEvalTestExpr& expr);
  TCVNContainedValue& Parameter(int32_t index) { return *FParameters[static_cast<size_t>(index)]; }
  int32_t CharacterSet() const { return FCharacterSet; }

  TCVNValue& ColumnValue(const TCVNExprToken& reference) override;
  TCVNValue& ParameterValue(const TCVNExprToken& reference) override;
  TCVNRandomGenerator& Random() override { return FRandom; }

 private:
  std::vector<TCVNEvalColumn> FColumnDefs;
  std::vector<std::unique_ptr<TCVNContainedValue>> FColumns;
  std::vector<const TCVNExprToken*> FDeclarations;
  std::vector<std::unique_ptr<TCVNContainedValue>> FParameters;
  int32_t FCharacterSet;
  TCVNRandomGenerator FRandom{12345};
};

// A value as the tests compare it: "NULL", "TRUE"/"FALSE" for Booleans, else
// its text.
std::string ValueText(const TCVNValue& value);

using TCVNParamTexts = std::vector<std::optional<std::u16string>>;

// Compiles text, binds the parameters (their texts in order, nullopt for
// NULL), evaluates it once over row (in the row's character set) and answers ValueText of the result,
// "COMPILE <message>" for a compile error, or "ERROR <code>" for an error of
// the evaluation.
std::string EvalText(std::u16string_view text, TCVNEvalTestRow& row, const TCVNParamTexts& parameters = {});
// The same over a row of the default columns, all NULL.
std::string EvalText(std::u16string_view text, const TCVNParamTexts& parameters = {});

}  // namespace cvn::test
