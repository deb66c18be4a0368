/*
 * Copies, resets and clears the state that one evaluation carries. A context points to its
 * databases without owning them, yet the reset closes one that is current but not its own, so a
 * copy and its source can name the same opened database.
 */
#include "engine/exec/context/cvnevaluatorcontext.h"

namespace cvn {

void TCVNEvaluatorContext::ResetCurrentDatabaseManager() {
  TCVNDatabaseManager* current = FCurrentDatabaseManager;
  // The pointer is switched before the close, so an error thrown by Close finds the own database
  // current already.
  FCurrentDatabaseManager = FDatabaseManager;
  if (current != nullptr && current != FDatabaseManager) current->Close(false);
}

namespace {

// An empty handler on both sides (the usual case) is left as it is.
template <typename THandler>
void AssignHandler(THandler& to, const THandler& from) {
  // A handler set on the target is cleared when the source has none, so a reused context keeps
  // nothing of its last run.
  if (from || to) to = from;
}

}  // namespace

void TCVNEvaluatorContext::AssignFrom(const TCVNEvaluatorContext& from) {
  if (&from == this) return;
  AssignHandler(OnProgress, from.OnProgress);
  AssignHandler(OnStatusMessage, from.OnStatusMessage);
  AssignHandler(OnLogMessage, from.OnLogMessage);
  AssignHandler(OnNotification, from.OnNotification);
  Aborted = from.Aborted;
  StatementResult = from.StatementResult;
  EvaluationState = from.EvaluationState;
  NotifyExceptions = from.NotifyExceptions;
  if (from.CurException || CurException) CurException = from.CurException;
  RetryAfterException = from.RetryAfterException;
  LoadingUpdates = from.LoadingUpdates;
  FoundErrors = from.FoundErrors;
  OperationType = from.OperationType;
  CurrentTable = from.CurrentTable;
  CurrentRowValues = from.CurrentRowValues;
  ResultRowValues = from.ResultRowValues;
  FDatabaseManager = from.FDatabaseManager;
  FCurrentDatabaseManager = from.FCurrentDatabaseManager;
}

void TCVNEvaluatorContext::ReleaseHeld() {
  if (OnProgress) OnProgress = nullptr;
  if (OnStatusMessage) OnStatusMessage = nullptr;
  if (OnLogMessage) OnLogMessage = nullptr;
  if (OnNotification) OnNotification = nullptr;
  CurException.reset();
}

}  // namespace cvn
