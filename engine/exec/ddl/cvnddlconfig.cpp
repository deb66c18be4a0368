// The configuration statements of TCVNDDLExecutor beyond users, roles,
// databases, stores and modules: CREATE and ALTER of jobs, migrators, text
// filters and word generators; ENABLE and DISABLE of jobs and of statement
// logging; RESET JOB and RESET SERVER SESSION STATISTICS; the SET statements
// of the session's stores, migrator and information collation.

#include <memory>
#include <string>
#include <utility>

#include "engine/catalog/jobs/cvnjob.h"
#include "engine/catalog/modules/cvnmigrator.h"
#include "engine/catalog/modules/cvnmodule.h"
#include "engine/catalog/modules/cvnmoduleabi.h"
#include "engine/catalog/modules/cvnmoduleroot.h"
#include "engine/catalog/modules/cvntextfilter.h"
#include "engine/catalog/security/cvnsecurityroot.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/exec/ddl/cvnddlexecutor.h"
#include "engine/exec/ddl/cvnddlinternal.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/value/cvnvalue.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/sql/core/cvntokens.h"

namespace cvn {

using ddlinternal::CancelAfterFailure;

namespace {

// The reference points either into the token or at one shared empty string that lives until the
// program ends, so callers may hold it as a reference. The slot is tested against the argument
// count first, so a slot past the end of a shorter statement node counts as an unwritten clause
// instead of being read.
const std::u16string& NameIn(const TCVNExprToken& statement, int32_t slot) {
  static const std::u16string empty;
  const TCVNExprToken* node = slot < statement.NumArguments() ? statement.Argument(slot) : nullptr;
  return node != nullptr ? node->Name() : empty;
}

// Gives one answer, null, both for a slot beyond the argument list and for a slot that holds no
// node. The token is not const here because evaluating a clause leaves the value in the token
// itself.
TCVNExprToken* ClauseIn(TCVNExprToken& statement, int32_t slot) {
  return slot < statement.NumArguments() ? statement.Argument(slot) : nullptr;
}

// The configuration's module of that name for a migrator, text filter or
// word generator (401 when there is none), checked to be of the kind the
// object needs (202 otherwise).
TCVNModule& ModuleOfKind(const TCVNConfigObject& owner, std::u16string_view moduleName, int32_t moduleType) {
  TCVNModuleRoot* root = ModuleRoot(owner);
  // An owner without a module root ends up with the same null as a failed lookup, so the single
  // test below covers both cases and reports the module as missing.
  TCVNConfigObject* found = root != nullptr ? root->Modules().FindByName(moduleName, true) : nullptr;
  if (found == nullptr) throw ECVNException(TCVNErrorTemplate::NotExists, {u"module", moduleName});
  auto& module = static_cast<TCVNModule&>(*found);
  // The kind is checked before the caller hands the module to SetModule, so a mismatch leaves the
  // fill step by an exception and the object goes to the cancel call without that module.
  module.Library().CheckModuleType(moduleType);
  return module;
}

// CREATE and ALTER of a migrator, text filter or word generator: the
// session's begin, fill, end frame, with the cancel after any failure.
// ALTER changes only the description.
template <typename TObject, typename TBeginCreate, typename TEndCreate, typename TCancelCreate,
          typename TBeginAlter, typename TEndAlter, typename TCancelAlter, typename TFill>
void CreateOrAlterConfigObject(bool create, TBeginCreate beginCreate, TEndCreate endCreate,
                               TCancelCreate cancelCreate, TBeginAlter beginAlter, TEndAlter endAlter,
                               TCancelAlter cancelAlter, TFill fill) {
  if (create) {
    // The begin call stands outside the try block: if it fails there is no object yet, and no
    // cancel is run for it.
    std::unique_ptr<TObject> object = beginCreate();
    try {
      fill(*object, true);
      // The wrappers passed in take the pointer by value, so the object has left this function
      // once endCreate is entered. If the end call then fails, cancelCreate receives a null
      // pointer; if fill fails, it still receives the object.
      endCreate(std::move(object));
    } catch (...) {
      CancelAfterFailure([&] { cancelCreate(std::move(object)); });
      throw;
    }
    return;
  }
  // For ALTER the session keeps ownership and lends the object by reference, so the end and cancel
  // calls get that same object in either outcome. The false given to fill is what keeps the
  // module, and a filter's type, out of reach of ALTER.
  TObject& object = beginAlter();
  try {
    fill(object, false);
    endAlter(object);
  } catch (...) {
    CancelAfterFailure([&] { cancelAlter(object); });
    throw;
  }
}

}  // namespace

// ---- Jobs -------------------------------------------------------------------------------------

void TCVNDDLExecutor::CreateOrAlterJob(TCVNExprToken& statement) {
  // Runs the same begin, fill, end frame as the objects further down, but with one FillJob for
  // both verbs: a job's whole definition is written by ALTER too. The name is copied into a local
  // string, with an empty one standing in for a missing name node.
  const TCVNExprToken* name = statement.Argument(CVN_JOB_NAME);
  const std::u16string jobName = name != nullptr ? name->Name() : std::u16string();
  if (statement.TokenOperator() == toCREATE) {
    std::unique_ptr<TCVNJob> job = FSession.BeginCreateJob(jobName);
    try {
      FillJob(*job, statement);
      FSession.EndCreateJob(std::move(job));
    } catch (...) {
      CancelAfterFailure([&] { FSession.CancelCreateJob(std::move(job)); });
      throw;
    }
    return;
  }
  TCVNJob& job = FSession.BeginAlterJob(jobName);
  try {
    FillJob(job, statement);
    FSession.EndAlterJob(job);
  } catch (...) {
    CancelAfterFailure([&] { FSession.CancelAlterJob(job); });
    throw;
  }
}

// The whole schedule is written again, so that ALTER JOB leaves nothing of
// the old one that the statement does not name.
void TCVNDDLExecutor::FillJob(TCVNJob& job, TCVNExprToken& statement) {
  job.Definition().SetExpression(TrimBlanksAndLineBreaks(statement.TokenConstant()));
  // The job runs as exactly this user: a missing one is an error, never
  // another user.
  const std::u16string& runAs = NameIn(statement, CVN_JOB_RUNAS);
  TCVNSecurityRoot* security = SecurityRoot(job);
  // A job without a security root and a user name that is not found both leave null here and end
  // in the same error. This happens before the schedule is touched.
  TCVNConfigObject* user = security != nullptr ? security->Users().FindByName(runAs, true) : nullptr;
  if (user == nullptr) throw ECVNException(TCVNErrorTemplate::NotExists, {u"user", runAs});
  job.SetRunUser(static_cast<TCVNUser&>(*user));

  // Everything that depends on the kind of schedule is cleared first, because the switch below
  // sets only the fields its kind uses. A job altered from every 5 days to DAILY therefore ends
  // with interval 0 and not with a leftover 5.
  job.SetInterval(0);
  job.SetStartDate(ValueOf(*statement.Argument(CVN_JOB_FROMDATE)).AsDate());
  job.SetEndDate(ValueOf(*statement.Argument(CVN_JOB_TODATE)).AsDate());
  for (int32_t day = 1; day <= CVN_DAYLIST_SLOT_COUNT; ++day) job.SetDays(day, false);
  job.SetDayNumber(0);
  job.SetDayOfWeek(0);
  job.SetDayOfMonth(0);
  for (int32_t month = 1; month <= CVN_MONTHLIST_SLOT_COUNT; ++month) job.SetMonths(month, false);

  // A list names its days (months) by their slots; no list means all of them.
  auto setList = [&](int32_t slot, int32_t count, void (TCVNJob::*set)(int32_t, bool)) {
    const TCVNExprToken* list = ClauseIn(statement, slot);
    // Slots count from 0 and days or months from 1, hence the i + 1. A list with nodes in slots 0
    // and 2 switches on 1 and 3 and switches the others off, and a list shorter than count leaves
    // the rest off.
    for (int32_t i = 0; i < count; ++i)
      (job.*set)(i + 1, list == nullptr || (i < list->NumArguments() && list->Argument(i) != nullptr));
  };
  auto setDays = [&] { setList(CVN_JOB_DAYS, CVN_DAYLIST_SLOT_COUNT, &TCVNJob::SetDays); };
  auto setInterval = [&] { job.SetInterval(IntegerOf(*statement.Argument(CVN_JOB_INTERVAL))); };
  // The schedule node carries its kind as the token ID, and that number is stored as the run type.
  // The node is read without a null test, so the statement must have one, as it must have both
  // dates and both times.
  const int32_t runType = statement.Argument(CVN_JOB_SCHEDULE)->TokenID();
  job.SetRunType(runType);
  switch (runType) {
    case CVN_SCHEDULE_DAILY:
    case CVN_SCHEDULE_WEEKLY:
    case CVN_SCHEDULE_HOURLY:
      setDays();
      break;
    case CVN_SCHEDULE_MONTHLY:
      // A plain day number wins over the ordinal form. Day 15 gives day number 15 with ordinal and
      // weekday left at 0; LAST with a weekday valued 2 gives ordinal 5 and weekday 2 with the day
      // number left at 0. The month list applies to both forms.
      if (TCVNExprToken* dayNumber = ClauseIn(statement, CVN_JOB_DAYOFMONTH)) {
        job.SetDayNumber(IntegerOf(*dayNumber));
      } else if (TCVNExprToken* ordinal = ClauseIn(statement, CVN_JOB_DAYINMONTH)) {
        // The ordinal is FIRST (1) to LAST (5); a day without one has none.
        job.SetDayOfMonth(ordinal->TokenConstant().empty() ? 0 : IntegerOf(*ordinal));
        if (TCVNExprToken* weekday = ordinal->Argument(CVN_DAYINMONTH_DAY))
          job.SetDayOfWeek(IntegerOf(*weekday));
      }
      setList(CVN_JOB_MONTHS, CVN_MONTHLIST_SLOT_COUNT, &TCVNJob::SetMonths);
      break;
    // This kind counts days by its interval alone, so the day flags stay off as the reset above
    // left them, unlike the week, hour and minute kinds, which take both.
    case CVN_SCHEDULE_EVERYDAYS:
      setInterval();
      break;
    case CVN_SCHEDULE_EVERYWEEKS:
    case CVN_SCHEDULE_EVERYHOURS:
    case CVN_SCHEDULE_EVERYMINUTES:
      setInterval();
      setDays();
      break;
    default:  // ONCE, AT SERVER START
      break;
  }

  job.SetStartTime(ValueOf(*statement.Argument(CVN_JOB_STARTTIME)).AsTime());
  job.SetEndTime(ValueOf(*statement.Argument(CVN_JOB_ENDTIME)).AsTime());
  // A missing category is stored as empty text and so clears an old one. Description, version and
  // attributes below behave differently: without their clause the job keeps what it had.
  TCVNExprToken* category = statement.Argument(CVN_JOB_CATEGORY);
  job.SetRunCategory(category != nullptr ? StringOf(*category) : std::u16string());
  if (TCVNExprToken* description = statement.Argument(CVN_JOB_DESCRIPTION))
    job.SetDescription(StringOf(*description));
  if (TCVNExprToken* version = statement.Argument(CVN_JOB_VERSION))
    job.SetUserVersion(ValueOf(*version).AsCurrency());
  if (TCVNExprToken* attributes = statement.Argument(CVN_JOB_ATTRIBUTES))
    job.SetAttributes(StringOf(*attributes));
}

// ---- Migrators, text filters and word generators ----------------------------------------------

void TCVNDDLExecutor::CreateOrAlterMigrator(TCVNExprToken& statement) {
  // The lambdas adapt the session's migrator calls to the shared create or alter frame. The module
  // is looked up and set for CREATE alone, while the description is applied for both verbs when
  // the clause is there.
  const std::u16string& name = NameIn(statement, CVN_STMT_NAME);
  CreateOrAlterConfigObject<TCVNMigrator>(
      statement.TokenOperator() == toCREATE, [&] { return FSession.BeginCreateMigrator(name); },
      [&](std::unique_ptr<TCVNMigrator> object) { FSession.EndCreateMigrator(std::move(object)); },
      [&](std::unique_ptr<TCVNMigrator> object) { FSession.CancelCreateMigrator(std::move(object)); },
      [&]() -> TCVNMigrator& { return FSession.BeginAlterMigrator(name); },
      [&](TCVNMigrator& object) { FSession.EndAlterMigrator(object); },
      [&](TCVNMigrator& object) { FSession.CancelAlterMigrator(object); },
      [&](TCVNMigrator& migrator, bool create) {
        if (create)
          migrator.SetModule(
              ModuleOfKind(migrator, NameIn(statement, CVN_MODULEOBJECT_MODULE), CVN_MODULE_TYPE_MIGRATOR));
        if (TCVNExprToken* description = ClauseIn(statement, CVN_MODULEOBJECT_DESCRIPTION))
          migrator.SetDescription(StringOf(*description));
      });
}

void TCVNDDLExecutor::CreateOrAlterTextFilter(TCVNExprToken& statement) {
  // Text filters have their own slot numbers for module and description, unlike migrators and word
  // generators, which share theirs. On CREATE the type clause is read without a null test, so the
  // statement must bring it.
  const std::u16string& name = NameIn(statement, CVN_STMT_NAME);
  CreateOrAlterConfigObject<TCVNTextFilter>(
      statement.TokenOperator() == toCREATE, [&] { return FSession.BeginCreateTextFilter(name); },
      [&](std::unique_ptr<TCVNTextFilter> object) { FSession.EndCreateTextFilter(std::move(object)); },
      [&](std::unique_ptr<TCVNTextFilter> object) { FSession.CancelCreateTextFilter(std::move(object)); },
      [&]() -> TCVNTextFilter& { return FSession.BeginAlterTextFilter(name); },
      [&](TCVNTextFilter& object) { FSession.EndAlterTextFilter(object); },
      [&](TCVNTextFilter& object) { FSession.CancelAlterTextFilter(object); },
      [&](TCVNTextFilter& filter, bool create) {
        if (create) {
          filter.SetFilterType(StringOf(*statement.Argument(CVN_TEXTFILTER_TYPE)));
          filter.SetModule(
              ModuleOfKind(filter, NameIn(statement, CVN_TEXTFILTER_MODULE), CVN_MODULE_TYPE_TEXT_FILTER));
        }
        if (TCVNExprToken* description = ClauseIn(statement, CVN_TEXTFILTER_DESCRIPTION))
          filter.SetDescription(StringOf(*description));
      });
}

void TCVNDDLExecutor::CreateOrAlterWordGenerator(TCVNExprToken& statement) {
  // Same frame and same clause slots as a migrator; the module kind asked of ModuleOfKind is what
  // sets the two fills apart.
  const std::u16string& name = NameIn(statement, CVN_STMT_NAME);
  CreateOrAlterConfigObject<TCVNWordGenerator>(
      statement.TokenOperator() == toCREATE, [&] { return FSession.BeginCreateWordGenerator(name); },
      [&](std::unique_ptr<TCVNWordGenerator> object) { FSession.EndCreateWordGenerator(std::move(object)); },
      [&](std::unique_ptr<TCVNWordGenerator> object) {
        FSession.CancelCreateWordGenerator(std::move(object));
      },
      [&]() -> TCVNWordGenerator& { return FSession.BeginAlterWordGenerator(name); },
      [&](TCVNWordGenerator& object) { FSession.EndAlterWordGenerator(object); },
      [&](TCVNWordGenerator& object) { FSession.CancelAlterWordGenerator(object); },
      [&](TCVNWordGenerator& generator, bool create) {
        if (create)
          generator.SetModule(ModuleOfKind(generator, NameIn(statement, CVN_MODULEOBJECT_MODULE),
                                           CVN_MODULE_TYPE_WORD_GENERATOR));
        if (TCVNExprToken* description = ClauseIn(statement, CVN_MODULEOBJECT_DESCRIPTION))
          generator.SetDescription(StringOf(*description));
      });
}

// ---- Session settings -------------------------------------------------------------------------

bool TCVNDDLExecutor::IsSessionSetting(const TCVNExprToken& statement) {
  // These pairs of verb and kind are the gate for the two methods below, whose last branches
  // accept whatever kind is left over. A new pair must be added here and given its own branch in
  // both of them.
  const int32_t kind = statement.TokenID();
  switch (statement.TokenOperator()) {
    case toENABLE:
    case toDISABLE:
      return kind == CVN_OBJECT_JOB || kind == CVN_OBJECT_STATEMENTLOGGING;
    case toRESET:
      return kind == CVN_OBJECT_JOB || kind == CVN_OBJECT_SESSIONSTATISTICS;
    case toSETDYN:
      return kind == CVN_OBJECT_BACKUPSSTORE || kind == CVN_OBJECT_FILESSTORE ||
             kind == CVN_OBJECT_UPDATESSTORE || kind == CVN_OBJECT_INFORMATIONCOLLATE ||
             kind == CVN_OBJECT_MIGRATOR;
    default:
      return false;
  }
}

int32_t TCVNDDLExecutor::SessionSettingFunctionCode(const TCVNExprToken& statement) {
  // Expects a statement that IsSessionSetting has accepted, since the fallbacks test nothing: a
  // SET of an unlisted kind would be reported as SET MIGRATOR. A result of 0 tells Execute not to
  // log the failure.
  const int32_t kind = statement.TokenID();
  switch (statement.TokenOperator()) {
    case toENABLE:
      return kind == CVN_OBJECT_JOB ? fcEnableJob : fcEnableStatementLogging;
    case toDISABLE:
      return kind == CVN_OBJECT_JOB ? fcDisableJob : fcDisableStatementLogging;
    case toRESET:
      // RESET SERVER SESSION STATISTICS logs nothing.
      return kind == CVN_OBJECT_JOB ? fcResetJob : 0;
    default:
      switch (kind) {
        case CVN_OBJECT_BACKUPSSTORE:
          return fcSetBackupsStore;
        case CVN_OBJECT_FILESSTORE:
          return fcSetFilesStore;
        case CVN_OBJECT_UPDATESSTORE:
          return fcSetUpdatesStore;
        case CVN_OBJECT_INFORMATIONCOLLATE:
          return fcSetInformationCollate;
        default:
          return fcSetMigrator;
      }
  }
}

void TCVNDDLExecutor::RunSessionSetting(TCVNExprToken& statement) {
  // Works through ENABLE and DISABLE, then RESET, and treats what remains as SET. Everything goes
  // to the session, so none of these statements needs an open database.
  const int32_t kind = statement.TokenID();
  const TCVNTokenOperator op = statement.TokenOperator();
  if (op == toENABLE || op == toDISABLE) {
    const bool enable = op == toENABLE;
    if (kind == CVN_OBJECT_STATEMENTLOGGING) {
      if (!enable) {
        FSession.DisableStatementLogging();
        return;
      }
      // An absent clause keeps the current setting (-1).
      auto optional = [&](int32_t slot) {
        TCVNExprToken* clause = ClauseIn(statement, slot);
        return clause != nullptr ? IntegerOf(*clause) : -1;
      };
      // The first clause is evaluated into a local because C++ does not fix the order in which
      // call arguments are evaluated. This way the minimum time is worked out before the maximum.
      const int32_t minTime = optional(CVN_STATEMENTLOGGING_MINTIME);
      FSession.EnableStatementLogging(minTime, optional(CVN_STATEMENTLOGGING_MAXLOGGED));
      return;
    }
    // Without a job name the statement applies to the jobs as a whole. Both forms go on to
    // ResetJobsTable, which is reached only if the call before it did not throw.
    if (ClauseIn(statement, CVN_ENABLE_OBJECT) == nullptr)
      enable ? FSession.EnableJobs() : FSession.DisableJobs();
    else
      enable ? FSession.EnableJob(NameIn(statement, CVN_ENABLE_OBJECT))
             : FSession.DisableJob(NameIn(statement, CVN_ENABLE_OBJECT));
    FSession.ResetJobsTable();
    return;
  }
  if (op == toRESET) {
    if (kind == CVN_OBJECT_JOB)
      FSession.ResetJob(NameIn(statement, CVN_RESETJOB_NAME));
    else
      FSession.ResetServerSessionStatistics(IntegerOf(*statement.Argument(CVN_SESSION_ID)));
    return;
  }
  // A SET without a value node passes an empty name on to the session, which decides what that
  // means.
  const std::u16string& name = NameIn(statement, CVN_SETDYN_VALUE);
  switch (kind) {
    case CVN_OBJECT_BACKUPSSTORE:
      FSession.SetBackupsStore(name);
      break;
    case CVN_OBJECT_FILESSTORE:
      FSession.SetFilesStore(name);
      break;
    case CVN_OBJECT_UPDATESSTORE:
      FSession.SetUpdatesStore(name);
      break;
    case CVN_OBJECT_INFORMATIONCOLLATE:
      FSession.SetInformationCollation(name);
      break;
    default:
      FSession.SetMigrator(name);
      break;
  }
}

}  // namespace cvn
