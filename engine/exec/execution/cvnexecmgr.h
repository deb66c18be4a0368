#pragma once
// TCVNExecutionManager: the common base of every statement that runs over
// tables (the query manager of a SELECT, the managers of INSERT, UPDATE and
// DELETE). It keeps the statement tree it runs (not owned), an evaluation
// context of its own that starts in the databases of the evaluator's current
// context, the plan text a run writes, the rows the last run returned or
// changed, and how long that run took, timed by a TCVNExecutionProgress.
//
// The dynamic parameter declarations ("?", ttDYNPARAM nodes) of a statement
// stand in the first argument of its query node: the root of a SELECT, the
// statement's slot 0 for INSERT, UPDATE and DELETE. Evaluating them loads the
// parameter values bound now.
//
// An execution manager belongs to one prepared statement and runs on the
// thread of the session that owns it; it takes no locks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/exec/context/cvnevaluatorcontext.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/managers/cvnprogress.h"
#include "engine/exec/plan/cvnexecplan.h"
#include "engine/sql/core/cvnexprtoken.h"

namespace cvn {

class TCVNCatalog;
class TCVNExecutionDatabase;
class TCVNExecutionManager;

// The progress of a run, used only to time it: it always goes on and ignores
// status and log texts. Nested starts count as one run (TCVNProgress).
class TCVNExecutionProgress final : public TCVNProgress {
 public:
  using TTickSource = std::function<uint32_t()>;

  explicit TCVNExecutionProgress(TCVNExecutionManager& executionManager)
      : FExecutionManager(executionManager) {
    SetTimingOnly();
  }

  TCVNExecutionManager& ExecutionManager() const noexcept { return FExecutionManager; }
  // The milliseconds tick count to time with; empty: the environment's.
  void SetTickSource(TTickSource value) { FTickSource = std::move(value); }

  bool DoProgress() override { return true; }
  void DoStatus(const std::u16string& /*msg*/) override {}
  void DoLog(const std::u16string& /*msg*/) override {}

 protected:
  uint32_t Now() const override;

 private:
  TCVNExecutionManager& FExecutionManager;
  TTickSource FTickSource;
};

class TCVNExecutionManager : public TCVNBaseObject {
 public:
  // Requires: evaluatorToUse outlives the manager; tokensToUse (may be null
  // until the statement is compiled) outlives every run.
  TCVNExecutionManager(TCVNLocalExprEvaluator& evaluatorToUse, TCVNExprToken* tokensToUse);
  ~TCVNExecutionManager() override;
  TCVNExecutionManager(const TCVNExecutionManager&) = delete;
  TCVNExecutionManager& operator=(const TCVNExecutionManager&) = delete;

  TCVNLocalExprEvaluator& Evaluator() const noexcept { return FEvaluator; }
  // The manager's own context: install it with the evaluator's PushContext
  // for a run. Made at its first use, in the databases the evaluator's
  // context had when the manager was made (a query run installs none).
  TCVNEvaluatorContext& Context() noexcept {
    if (!FContext) MakeContext();
    return *FContext;
  }
  const TCVNEvaluatorContext& Context() const noexcept {
    if (!FContext) MakeContext();
    return *FContext;
  }
  TCVNExprToken* Tokens() const noexcept { return FTokens; }
  void SetTokens(TCVNExprToken* value) noexcept { FTokens = value; }
  // Made at its first use: runs time themselves without it (see StartTimer);
  // a tick source set on it before a run times that run and the later ones.
  TCVNExecutionProgress& Progress() {
    if (!FProgress) FProgress.emplace(*this);
    return *FProgress;
  }

  // What the context's database is to execution (nullptr when the database
  // manager is not a local one), and its catalog (nullptr likewise). Until
  // the context is made its database cannot change: asked once then.
  TCVNExecutionDatabase* ExecutionDatabase() const {
    return !FContext && FDatabaseKnown ? FExecutionDatabase : FindExecutionDatabase();
  }
  TCVNCatalog* Catalog() const { return !FContext && FDatabaseKnown ? FCatalog : FindCatalog(); }

  // Rows returned, inserted, updated or deleted by the last run.
  int32_t AffectedRowCount() const noexcept { return FAffectedRowCount; }
  void SetAffectedRowCount(int32_t value) noexcept { FAffectedRowCount = value; }
  void IncAffectedRowCount() noexcept { ++FAffectedRowCount; }
  // Milliseconds of the last timed run.
  uint32_t ElapsedTime() const noexcept { return FElapsedTime; }

  // ---- The plan text --------------------------------------------------------------------
  std::u16string GetExecutionPlan() const {
    return FExecutionPlan ? FExecutionPlan->Text() : std::u16string();
  }
  void SetExecutionPlan(std::u16string_view value) { ExecutionPlan().SetText(value); }
  // The plan itself, for its section writers; made at its first use (most
  // runs write none).
  TCVNExecutionPlan& ExecutionPlan() {
    if (!FExecutionPlan) FExecutionPlan.emplace();
    return *FExecutionPlan;
  }
  // Appends the line after CR LF when the plan holds text; with wrap, a line
  // that would pass 80 characters is broken at the last blank or comma
  // before that point (a line without either stays whole). An empty line
  // just adds the line break.
  virtual void AddExecutionPlanLine(std::u16string_view line, bool wrap);
  virtual void ClearExecutionPlan();

  // ---- A run ----------------------------------------------------------------------------
  // Prepares the manager after the statement is compiled (nothing here).
  virtual void Initialize() {}
  // Whether the statement declares dynamic parameters.
  virtual bool HasParams() const;
  // Evaluates every parameter declaration, loading the values bound now.
  virtual void EvaluateParams();
  // Clears the affected-row count and the elapsed time and loads the
  // parameters. Every subclass calls it first; its answer means nothing.
  virtual bool Execute();
  // Start and stop the timing of a run; StopTimer stores the run's time in
  // ElapsedTime (0 while an outer start is still open). Every query run is
  // timed, so without a progress object the manager counts the nesting and
  // reads the kernel-tick clock itself.
  void StartTimer();
  void StopTimer();

 protected:
  // The clause of the parameter declarations, or nullptr.
  TCVNExprToken* ParamsClause() const;

 private:
  void MakeContext() const noexcept;
  TCVNExecutionDatabase* FindExecutionDatabase() const;
  TCVNCatalog* FindCatalog() const;

  TCVNLocalExprEvaluator& FEvaluator;
  // The databases of the evaluator's context when the manager was made,
  // which the context starts in: until it is made they are the manager's.
  TCVNDatabaseManager* FDatabaseManager;
  TCVNDatabaseManager* FCurrentDatabaseManager;
  mutable std::optional<TCVNEvaluatorContext> FContext;
  // The answers of ExecutionDatabase and Catalog while there is no context.
  mutable bool FDatabaseKnown = false;
  mutable TCVNExecutionDatabase* FExecutionDatabase = nullptr;
  mutable TCVNCatalog* FCatalog = nullptr;
  TCVNExprToken* FTokens;
  std::optional<TCVNExecutionPlan> FExecutionPlan;
  int32_t FAffectedRowCount = 0;
  // Held in place: a manager is made for every run of some statements.
  std::optional<TCVNExecutionProgress> FProgress;
  uint32_t FElapsedTime = 0;
  // The timing without a progress object: open starts and the first one's tick.
  int32_t FTimerDepth = 0;
  uint32_t FTimerStart = 0;
};

}  // namespace cvn
