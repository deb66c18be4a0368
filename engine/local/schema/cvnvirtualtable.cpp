/*
 * Changes the rows of a table and runs the table's triggers around each change. Insert, Update and
 * Delete check read-only state and privilege, then hand the actual write as a lambda to
 * RunWithTriggers, which fires the BEFORE list, writes, fires the AFTER list and turns to the
 * ERROR list on failure. Update and Delete pass through ChangeExistingRow first, which locks or
 * refreshes the row and pushes a trigger state holding the OLD values. FiringList picks the list,
 * FireList switches to the owner's rights, and FireTrigger filters, binds the rows and executes
 * the body. Users, contexts, row variables and trigger states are all stacked, because a trigger
 * body may change rows that fire triggers again.
 */
#include "engine/local/schema/cvnvirtualtable.h"

#include <stdexcept>

#include "engine/catalog/security/cvnprivileged.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/values/cvnvariables.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/storage/cursors/cvnindexedcursor.h"
#include "engine/storage/cursors/cvnlocalcursor.h"

namespace cvn {

namespace {

// The row variable node of a trigger body (OLD or NEW); nullptr when the
// body has none.
TCVNExprToken* RowVariable(TCVNExprToken* body, int32_t slot) {
  if (body == nullptr) return nullptr;
  TCVNExprToken* rows = body->Argument(CVN_ROUTINE_ROWVARIABLES);
  return rows != nullptr ? rows->Argument(slot) : nullptr;
}

// Binds a trigger's row variable to a row for the run of its body; the guard
// answered gives back the value an outer run of the same trigger bound.
auto BindRow(TCVNLocalExprEvaluator& evaluator, TCVNExprToken* variable, TCVNRowValues* row) {
  // The order matters: the push saves the outer run's value, the initialization gives this run its
  // own, and only then is the row set, so the outer binding is not overwritten. A null row is
  // bound as such, as for OLD during an insert.
  if (variable != nullptr) {
    evaluator.PushTokenValue(*variable);
    evaluator.InitializeTokenValue(*variable);
    if (auto* value = dynamic_cast<TCVNRowVariableValue*>(variable->Value())) value->SetRowValues(row);
  }
  // The guard holds the evaluator by reference, so the evaluator must outlive it. It pops only
  // where a push was made.
  return TCVNFinally([&evaluator, variable] {
    if (variable != nullptr) evaluator.PopTokenValue(*variable);
  });
}

// Whether a value of the NEW row differs from the OLD one (NULLs equal).
bool ValueChanged(const TCVNValue& newValue, const TCVNValue& oldValue) {
  // NULL against a value is a change in either direction. When both are NULL the next line answers
  // false without calling Compare: 5 to NULL is a change, NULL to NULL and 5 to 5 are not.
  if (newValue.Null() != oldValue.Null()) return true;
  return !newValue.Null() && newValue.Compare(oldValue) != 0;
}

}  // namespace

// ---- TCVNTriggerState -------------------------------------------------------------------

TCVNTriggerState::TCVNTriggerState(TCVNVirtualTableManager& virtualTableManager)
    : FVirtualTableManager(virtualTableManager) {}

// Reads the row again by its number into a fresh row, so that OLD shows the stored values and not
// the caller's edited ones. A row that can't be read raises the row-deleted error, and the state
// is then never used.
void TCVNTriggerState::Initialize(int32_t existingRowNumber) {
  FOldRowValues = FVirtualTableManager.CreateNewRow();
  if (!FVirtualTableManager.ReadRowByNumber(existingRowNumber, *FOldRowValues))
    FVirtualTableManager.RowDeletedError();
  FOldRowValues->SetModified(false);
}

// ---- TCVNVirtualTableManager ------------------------------------------------------------

TCVNVirtualTableManager::TCVNVirtualTableManager(TCVNSchemaObjectHost& host,
                                                 TCVNPrivilegedConfigObject* schemaObject)
    : TCVNSchemaObjectManager(host, schemaObject) {}

TCVNVirtualTableManager::~TCVNVirtualTableManager() = default;

void TCVNVirtualTableManager::Close() { Close(false, true, true); }

// Without a schema object there is nothing to hold privileges on, and the check is passed over.
void TCVNVirtualTableManager::CheckPrivilege(int32_t privilege, std::u16string_view operation) {
  if (SchemaObject() != nullptr) Host().CheckPrivilege(*SchemaObject(), privilege, operation);
}

// Emptying a table counts as deleting from it, but doing so while ignoring constraints is kept to
// administrators, for whom the DELETE privilege is not asked. The operation text carries the
// table's name, so for a table Orders the reason reads EMPTY TABLE Orders.
void TCVNVirtualTableManager::CheckEmptyRights(bool ignoreConstraints) {
  if (SchemaObject() == nullptr) return;
  const std::u16string operation = FormatStr(u"EMPTY TABLE %s", {TableName()});
  if (ignoreConstraints)
    Host().CheckAdministrator(operation);
  else
    CheckPrivilege(CVN_PRIVILEGE_CHECK_DELETE, operation);
}

bool TCVNVirtualTableManager::HasTriggers() const {
  const TCVNTriggers* triggers = TableTriggers();
  return triggers != nullptr && triggers->Count() > 0;
}

// Answers whether the write was made. False without an exception means that a BEFORE trigger
// aborted it, or that it failed and an ERROR trigger took the failure over. Exceptions that are
// not ECVNException pass by the ERROR triggers.
template <typename TWrite>
bool TCVNVirtualTableManager::RunWithTriggers(int32_t tableOperation, TCVNRowValues* oldValues,
                                              TCVNRowValues* newValues, TWrite write) {
  if (!HasTriggers()) {
    write();
    return true;
  }
  TCVNReferencedTriggers* before = FiringList(tableOperation, CVN_TRIGGER_BEFORE);
  TCVNReferencedTriggers* after = FiringList(tableOperation, CVN_TRIGGER_AFTER);
  TCVNReferencedTriggers* errors = FiringList(tableOperation, CVN_TRIGGER_ERROR);
  bool written = false;
  // Runs count from 1, so the limit is the number of attempts and not of repeats: with a limit of
  // 3, runs 1 and 2 may be retried and a failure in run 3 is thrown on.
  for (int32_t run = 1;; ++run) {
    try {
      bool aborted = false;
      bool retry = false;
      if (before != nullptr && before->Count() > 0) {
        FireList(*before, tableOperation, nullptr, newValues, oldValues, aborted, retry, false);
        if (aborted) return written;
      }
      write();
      written = true;
      // The row is written by now, so an abort only keeps the later AFTER triggers from firing;
      // the answer stays true.
      if (after != nullptr && after->Count() > 0)
        FireList(*after, tableOperation, nullptr, newValues, oldValues, aborted, retry, false);
      return written;
    } catch (const ECVNException& error) {
      if (errors == nullptr || errors->Count() == 0) throw;
      bool aborted = false;
      bool retry = false;
      // False from FireList means that no ERROR trigger body ran, for instance because all were
      // disabled or their conditions did not hold. Nobody has handled the failure then, and it
      // must travel on.
      if (!FireList(*errors, tableOperation, &error, newValues, oldValues, aborted, retry, true)) throw;
      // Returning from here swallows the exception: an ERROR trigger that ran without asking for a
      // retry counts as having dealt with it.
      if (aborted || !retry) return written;
      // An error trigger that keeps asking to retry a step that keeps
      // failing would never end: after the last run the failure travels on.
      if (run >= CVN_TRIGGER_RETRY_LIMIT) throw;
    }
  }
}

// ---- Row operations ---------------------------------------------------------------------

bool TCVNVirtualTableManager::Insert(TCVNRowValues& newValues, int32_t& newNumber, int32_t& newVersion,
                                     int32_t& newUpdateCounter) {
  return Insert(newValues, newNumber, newVersion, newUpdateCounter, false);
}

// An insert has no existing row, so it needs neither a row lock nor a trigger state, and its
// triggers get a null OLD row. The lambda passes newRowValues itself, the same object that the
// triggers see as NEW.
bool TCVNVirtualTableManager::Insert(TCVNRowValues& newRowValues, int32_t& newRowNumber,
                                     int32_t& newRowVersion, int32_t& newRowUpdateCounter,
                                     bool keepExistingValues) {
  CheckReadOnly(u"INSERT");
  CheckPrivilege(CVN_PRIVILEGE_CHECK_INSERT, u"INSERT");
  return RunWithTriggers(toInsertRow, nullptr, &newRowValues, [&] {
    InsertRow(newRowValues, newRowNumber, newRowVersion, newRowUpdateCounter, keepExistingValues);
  });
}

// The steps nest: lock or refresh, push the OLD row, run triggers and write, pop, unlock. Both the
// normal and the failing path undo them in reverse, so a failed change leaves neither a state nor
// a lock taken here behind.
template <typename TWrite>
bool TCVNVirtualTableManager::ChangeExistingRow(int32_t tableOperation, TCVNBaseObject* existingRowOwner,
                                                TCVNRowValues& existingRowValues, int32_t existingRowNumber,
                                                int32_t existingRowVersion, int32_t& existingRowUpdateCounter,
                                                TCVNRowValues* newValues, TWrite write) {
  const bool deleting = tableOperation == toDeleteRow;
  // The first value of the row is taken as its row ID, so callers must pass a row that carries it
  // there.
  const int32_t rowID = existingRowValues.Value(0).AsInteger();
  // A row the caller locked already (the cursor of the pessimistic
  // protocol) is only checked; any other is locked for the change and given
  // back after it, whatever the protocol, so that no change is made unlocked.
  bool locked = false;
  // On this branch locked stays false, so a lock that the caller or the batch holds is not
  // released at the end.
  if (InBatchUpdate() || RowLocked(existingRowNumber))
    Refresh(existingRowNumber, existingRowVersion, existingRowUpdateCounter, rowID, false, deleting);
  else
    locked = LockAndRefreshRow(existingRowOwner, existingRowNumber, existingRowVersion,
                               existingRowUpdateCounter, rowID, false, deleting, true);
  bool done = false;
  try {
    // A trigger body may change the table's triggers meanwhile: only a
    // state pushed here is popped here.
    const bool pushed = PushTriggerState(existingRowNumber);
    // The pointer stays good while nested changes push states of their own: they move the
    // unique_ptr onto the stack, not the state it owns. It ends with PopTriggerState.
    TCVNRowValues* oldValues = pushed ? FTriggerState->OldRowValues() : nullptr;
    try {
      done = RunWithTriggers(tableOperation, oldValues, newValues, write);
    } catch (...) {
      if (pushed) PopTriggerState();
      throw;
    }
    if (pushed) PopTriggerState();
  } catch (...) {
    if (locked) {
      // The change's own error is the one to report.
      Quietly([&] { Unlock(existingRowNumber); });
    }
    throw;
  }
  // Stands outside the try block, so a failing unlock is reported to the caller and does not lead
  // to a second unlock in the handler.
  if (locked) Unlock(existingRowNumber);
  return done;
}

bool TCVNVirtualTableManager::Update(TCVNBaseObject* existingRowOwner, TCVNRowValues& existingRowValues,
                                     int32_t existingRowNumber, int32_t existingRowVersion,
                                     int32_t& existingRowUpdateCounter) {
  CheckReadOnly(u"UPDATE");
  CheckPrivilege(CVN_PRIVILEGE_CHECK_UPDATE, u"UPDATE");
  bool modified = false;
  for (int32_t i = 0; i < existingRowValues.Count() && !modified; ++i)
    modified = existingRowValues.Value(i).Modified();
  // With no value marked as modified, the update ends before any lock, refresh or trigger. The
  // read-only and privilege checks above have been made even so.
  if (!modified) return false;
  // The same row object serves as the triggers' NEW row and as the row handed to UpdateRow.
  return ChangeExistingRow(
      toUpdateRow, existingRowOwner, existingRowValues, existingRowNumber, existingRowVersion,
      existingRowUpdateCounter, &existingRowValues,
      [&] { UpdateRow(existingRowValues, existingRowNumber, existingRowVersion, existingRowUpdateCounter); });
}

// Passes a null NEW row, since nothing remains after a delete; triggers see only the OLD values
// read under the row's number.
bool TCVNVirtualTableManager::Delete(TCVNBaseObject* existingRowOwner, TCVNRowValues& existingRowValues,
                                     int32_t existingRowNumber, int32_t existingRowVersion,
                                     int32_t& existingRowUpdateCounter) {
  CheckReadOnly(u"DELETE");
  CheckPrivilege(CVN_PRIVILEGE_CHECK_DELETE, u"DELETE");
  // Whatever the protocol, a delete checks that the row was not changed meanwhile.
  return ChangeExistingRow(
      toDeleteRow, existingRowOwner, existingRowValues, existingRowNumber, existingRowVersion,
      existingRowUpdateCounter, nullptr,
      [&] { DeleteRow(existingRowValues, existingRowNumber, existingRowVersion, existingRowUpdateCounter); });
}

// ---- Cursors -----------------------------------------------------------------------------

std::unique_ptr<TCVNLocalCursor> TCVNVirtualTableManager::CreateCursor(std::u16string_view cursorName,
                                                                       bool readOnly, bool indexed,
                                                                       bool exclusive) {
  // A read-only table makes the cursor read-only even if the caller asked for a writable one.
  const bool openReadOnly = readOnly || VirtualTableReadOnly();
  if (!indexed) {
    auto cursor = std::make_unique<TCVNLocalCursor>(*this, cursorName, openReadOnly, exclusive);
    cursor->MapDefaultTableColumns();
    return cursor;
  }
  auto cursor = std::make_unique<TCVNIndexedLocalCursor>(*this, cursorName, openReadOnly, exclusive);
  cursor->MapDefaultTableColumns();
  TCVNIndexes& indexes = TableIndexes();
  // Rows come in primary key order by default: the first index of that type is made active.
  // Without one, no index is activated here.
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    if (indexes.GetIndex(i).IndexType() == CVN_INDEX_PRIMARY_KEY) {
      cursor->SetActiveIndex(i);
      break;
    }
  }
  return cursor;
}

// ---- Trigger states ---------------------------------------------------------------------

bool TCVNVirtualTableManager::PushTriggerState(int32_t existingRowNumber) {
  // False tells the caller that nothing was pushed and so nothing may be popped.
  if (!HasTriggers()) return false;
  auto state = std::make_unique<TCVNTriggerState>(*this);
  // Must come before the stack is touched: if the row is gone this throws, and the current state
  // and the stack stay as they were.
  state->Initialize(existingRowNumber);
  // The outermost push stores a null pointer, which the matching pop brings back. With states A
  // and B nested, the stack goes from [null] with A current to [null, A] with B current, and
  // popping B makes A current again.
  FTriggerStates.push_back(std::move(FTriggerState));
  FTriggerState = std::move(state);
  return true;
}

// Called while an exception is being handled, hence noexcept. An empty stack only clears the
// current state.
void TCVNVirtualTableManager::PopTriggerState() noexcept {
  if (FTriggerStates.empty()) {
    FTriggerState.reset();
    return;
  }
  FTriggerState = std::move(FTriggerStates.back());
  FTriggerStates.pop_back();
}

// ---- Triggers ---------------------------------------------------------------------------

void TCVNVirtualTableManager::InitializeTriggers() {
  // Most tables have no triggers: told before the session's evaluator is asked for.
  TCVNTriggers* triggers = TableTriggers();
  if (triggers == nullptr || triggers->Count() == 0) return;
  TCVNLocalExprEvaluator* evaluator = Host().SessionEvaluator();
  // Opening goes on without an evaluator; the lack is raised by FireTrigger once a trigger is to
  // run.
  if (evaluator == nullptr) return;
  // Prepared in the manager's own context, as they run.
  TCVNEvaluatorContext* previous = evaluator->PushContext(Context());
  try {
    for (int32_t i = 0; i < triggers->Count(); ++i) {
      TCVNTrigger& trigger = triggers->GetTrigger(i);
      // Compiling comes first, as the tokens initialized next belong to the compiled routine and
      // condition.
      trigger.Compile();
      evaluator->Initialize(trigger.Definition().Tokens());
      evaluator->Initialize(trigger.ConditionExpr().Tokens());
    }
  } catch (...) {
    // The evaluator is shared by the session, so its former context must return even when a
    // trigger fails to compile.
    evaluator->PopContext(previous);
    throw;
  }
  evaluator->PopContext(previous);
}

// Goes through the same token trees as InitializeTriggers, but resets each condition before its
// body.
void TCVNVirtualTableManager::ResetTriggers() {
  TCVNTriggers* triggers = TableTriggers();
  if (triggers == nullptr || triggers->Count() == 0) return;
  TCVNLocalExprEvaluator* evaluator = Host().SessionEvaluator();
  if (evaluator == nullptr) return;
  for (int32_t i = 0; i < triggers->Count(); ++i) {
    TCVNTrigger& trigger = triggers->GetTrigger(i);
    evaluator->Reset(trigger.ConditionExpr().Tokens());
    evaluator->Reset(trigger.Definition().Tokens());
  }
}

// Answers nullptr for a table without triggers or an operation that has none. A list that is found
// may still be empty, which is why RunWithTriggers tests both.
TCVNReferencedTriggers* TCVNVirtualTableManager::FiringList(int32_t tableOperation,
                                                            int32_t actionTime) const {
  TCVNTriggers* triggers = TableTriggers();
  if (triggers == nullptr || triggers->Count() == 0) return nullptr;
  int32_t first = 0;
  switch (tableOperation) {
    case toInsertRow:
      first = tlBeforeInsert;
      break;
    case toUpdateRow:
      first = tlBeforeUpdate;
      break;
    case toDeleteRow:
      first = tlBeforeDelete;
      break;
    case toLoadRow:
      first = tlBeforeLoad;
      break;
    default:
      return nullptr;
  }
  // Relies on TCVNTriggerList keeping the BEFORE, AFTER and ERROR lists of an operation next to
  // each other in that order: an AFTER trigger of an update is found at tlBeforeUpdate + 1.
  // Reordering the enumeration would fire the wrong triggers without any error.
  const int32_t offset = actionTime == CVN_TRIGGER_BEFORE ? 0 : actionTime == CVN_TRIGGER_AFTER ? 1 : 2;
  return &triggers->FiringList(static_cast<TCVNTriggerList>(first + offset));
}

// Fires the triggers in list order and answers whether the body of at least one ran. aborted and
// retry are only ever set to true here, so callers must clear them first.
bool TCVNVirtualTableManager::FireList(TCVNReferencedTriggers& list, int32_t operation,
                                       const ECVNException* error, TCVNRowValues* newValues,
                                       TCVNRowValues* oldValues, bool& aborted, bool& retry,
                                       bool stopAtRetry) {
  // The trigger runs with its table owner's rights: a user who may change
  // the table must not gain, through its triggers, rights of the System user.
  TCVNUser* owner = SchemaObject() != nullptr ? SchemaObject()->GetOwner() : nullptr;
  bool ran = false;
  Host().StartProgress();
  Host().PushUser(owner);
  try {
    for (int32_t i = 0; i < list.Count(); ++i) {
      bool triggerAborted = false;
      bool triggerRetry = false;
      if (FireTrigger(list.GetTrigger(i), operation, triggerAborted, triggerRetry, error, newValues,
                      oldValues))
        ran = true;
      // Tested before retry, so a trigger that asks for both aborts.
      if (triggerAborted) {
        aborted = true;
        break;
      }
      // Only ERROR lists are run with stopAtRetry. For BEFORE and AFTER lists a retry request is
      // dropped and the next trigger fires.
      if (stopAtRetry && triggerRetry) {
        retry = true;
        break;
      }
    }
  } catch (...) {
    Host().PopUser();
    Host().EndProgress();
    throw;
  }
  Host().PopUser();
  Host().EndProgress();
  return ran;
}

// For a load the list is that of toLoadRow, but the triggers are told loadOperation, the change
// being loaded. A loaded update thus fires the load triggers with toUpdateRow as their operation,
// and their UPDATE OF columns are honoured.
void TCVNVirtualTableManager::FireBeforeTriggers(TCVNRowValues* oldValues, TCVNRowValues* newValues,
                                                 bool& aborted, int32_t loadOperation,
                                                 int32_t tableOperation) {
  aborted = false;
  TCVNReferencedTriggers* list = FiringList(tableOperation, CVN_TRIGGER_BEFORE);
  if (list == nullptr) return;
  bool retry = false;
  FireList(*list, tableOperation == toLoadRow ? loadOperation : tableOperation, nullptr, newValues, oldValues,
           aborted, retry, false);
}

// Unlike RunWithTriggers, which ignores an abort after the write, this passes it on to the caller
// to act on.
void TCVNVirtualTableManager::FireAfterTriggers(TCVNRowValues* oldValues, TCVNRowValues* newValues,
                                                bool& aborted, int32_t loadOperation,
                                                int32_t tableOperation) {
  aborted = false;
  TCVNReferencedTriggers* list = FiringList(tableOperation, CVN_TRIGGER_AFTER);
  if (list == nullptr) return;
  bool retry = false;
  FireList(*list, tableOperation == toLoadRow ? loadOperation : tableOperation, nullptr, newValues, oldValues,
           aborted, retry, false);
}

// Answers false when no ERROR trigger ran; the failure is then still unhandled, and raising it
// again is left to the caller.
bool TCVNVirtualTableManager::FireErrorTriggers(const ECVNException& error, TCVNRowValues* oldValues,
                                                TCVNRowValues* newValues, bool& aborted, bool& retry,
                                                int32_t loadOperation, int32_t tableOperation) {
  aborted = false;
  retry = false;
  TCVNReferencedTriggers* list = FiringList(tableOperation, CVN_TRIGGER_ERROR);
  if (list == nullptr) return false;
  return FireList(*list, tableOperation == toLoadRow ? loadOperation : tableOperation, &error, newValues,
                  oldValues, aborted, retry, true);
}

// Answers whether the body ran, not whether it succeeded; a failure comes out as an exception. A
// disabled trigger, an unmatched column list or a condition that is not true gives false with both
// flags cleared.
bool TCVNVirtualTableManager::FireTrigger(TCVNTrigger& trigger, int32_t operation, bool& aborted, bool& retry,
                                          const ECVNException* error, TCVNRowValues* newValues,
                                          TCVNRowValues* oldValues) {
  aborted = false;
  retry = false;
  if (!trigger.Enabled()) return false;
  // UPDATE OF columns: only a real change of a listed column fires it.
  if (operation == toUpdateRow && trigger.TriggerColumns().Count() > 0) {
    // A trigger with a column list does not fire for errors of an update, nor without a NEW row to
    // look at.
    if (trigger.ActionTime() == CVN_TRIGGER_ERROR || newValues == nullptr) return false;
    const bool after = trigger.ActionTime() == CVN_TRIGGER_AFTER;
    bool changed = false;
    for (int32_t i = 0; i < trigger.TriggerColumns().Count() && !changed; ++i) {
      const int32_t position = trigger.TriggerColumns().GetTriggerColumn(i).Column().Position();
      if (position < 0 || position >= newValues->Count()) continue;
      const TCVNRowValue& newValue = newValues->Value(position);
      // Before the write a column's mark is in Modified, after it in LastModified, so the
      // trigger's time decides which one is read.
      if (!(after ? newValue.LastModified() : newValue.Modified())) continue;
      // A marked column must also differ in value: setting 5 over 5 does not fire the trigger,
      // setting 6 over 5 does. Without an old value to compare with, the mark alone is enough.
      changed = oldValues == nullptr || position >= oldValues->Count() ||
                ValueChanged(newValue, oldValues->Value(position));
    }
    if (!changed) return false;
  }
  TCVNLocalExprEvaluator* evaluator = Host().SessionEvaluator();
  // A host that opens a table with triggers gives its evaluator.
  if (evaluator == nullptr) throw std::logic_error("a trigger needs the session's evaluator");
  try {
    TCVNTriggerRoutine& routine = trigger.Definition();
    TCVNTriggerExpr& condition = trigger.ConditionExpr();
    // Covers a trigger that InitializeTriggers has not prepared. The routine's state stands for
    // the condition too, as both are compiled and initialized together.
    if (!routine.Compiled()) {
      trigger.Compile();
      evaluator->Initialize(routine.Tokens());
      evaluator->Initialize(condition.Tokens());
    }
    // Works on a copy, so that the operation, error and table of this run do not stay in the
    // manager's own context.
    TCVNEvaluatorContext context = Context();
    context.OperationType = operation;
    context.LoadingUpdates = LoadingUpdates();
    if (error != nullptr)
      context.CurException =
          TCVNHandledError{error->ErrorCode(), error->ErrorMsg(), error->ErrorLine(), error->ErrorColumn()};
    else
      context.CurException.reset();
    context.CurrentTable = SchemaObject();
    TCVNEvaluatorContext* previous = evaluator->PushContext(context);
    bool ran = false;
    try {
      TCVNExprToken* body = routine.Tokens();
      // Both guards end with the try block, or before its handler on an exception, so the row
      // variables are given back while this run's context is still pushed.
      const auto oldRow = BindRow(*evaluator, RowVariable(body, CVN_ROWVARIABLE_OLDROW), oldValues);
      const auto newRow = BindRow(*evaluator, RowVariable(body, CVN_ROWVARIABLE_NEWROW), newValues);
      bool fire = true;
      // A trigger without a condition fires. A condition that gives no value or NULL counts as
      // false.
      if (TCVNExprToken* when = condition.Tokens()) {
        evaluator->Evaluate(when);
        fire = when->Value() != nullptr && !when->Value()->Null() && when->Value()->AsBoolean();
      }
      if (fire && body != nullptr) {
        evaluator->ExecuteRoutineBody(*body);
        ran = true;
        // The body leaves its requests in the evaluator's current context, so they must be read
        // before PopContext puts the former one back.
        retry = evaluator->CurrentContext().RetryAfterException;
        aborted = evaluator->CurrentContext().Aborted;
      }
    } catch (...) {
      evaluator->PopContext(previous);
      throw;
    }
    evaluator->PopContext(previous);
    return ran;
  } catch (const std::exception& failure) {
    // The plain rethrow keeps the exception's type, on which RunWithTriggers depends to offer the
    // failure of a BEFORE or AFTER trigger to the ERROR triggers.
    Host().LogException(failure, fcExecuteTrigger);
    throw;
  }
}

// ---- Errors -----------------------------------------------------------------------------

void TCVNVirtualTableManager::RowLockError() {
  throw ECVNException(TCVNErrorTemplate::LockRow, {TableTypeName(), TableName()});
}

void TCVNVirtualTableManager::RowUnlockError() {
  throw ECVNException(TCVNErrorTemplate::UnlockRow, {TableTypeName(), TableName()});
}

void TCVNVirtualTableManager::RowDeletedError() {
  // Must not return: TCVNTriggerState::Initialize goes on to use the row it read as soon as this
  // call is behind it.
  throw ECVNException(TCVNErrorTemplate::RowDeleted, {TableTypeName(), TableName()});
}

void TCVNVirtualTableManager::RowModifiedError() {
  throw ECVNException(TCVNErrorTemplate::RowModified, {TableTypeName(), TableName()});
}

void TCVNVirtualTableManager::RowCorruptedError() {
  throw ECVNException(TCVNErrorTemplate::RowCorrupt, {TableTypeName(), TableName()});
}

void TCVNVirtualTableManager::RowNotVisibleError() {
  throw ECVNException(TCVNErrorTemplate::RowNotVisible, {TableTypeName(), TableName()});
}

void TCVNVirtualTableManager::ReadOnlyError(std::u16string_view operation) {
  // Names the refused operation besides the table's type and name, which are all that the row
  // errors above carry.
  throw ECVNException(TCVNErrorTemplate::ReadOnly, {TableTypeName(), TableName(), operation});
}

}  // namespace cvn
