#pragma once
// TCVNJob: a scheduled job, a named procedural block that the server runs by
// itself on a schedule (cvnjobschedule.h), inside a date range and a daily
// time window, logged in as the job's run user. The configuration's jobs list
// holds the jobs and saves them with the configuration.
//
// A job runs only as its own run user: when that user no longer exists the job
// is disabled and the configuration is told (so the engine logs it); it never
// falls back to another user.
//
// Stored record (after the lockable record with Attributes):
//   UserVersion currency (from format 2.04) | RunUserName | RunCategory |
//   RunType, StartDate, EndDate, StartTime, EndTime, Interval i32 |
//   Days 7 x u8 (Monday first) | DayNumber, DayOfMonth, DayOfWeek i32 |
//   Months 12 x u8 (January first) | Definition (its text) | LastRun i64 |
//   RoutineVersion currency (from format 2.04) | LockSlot i32
// The checksum form changes only the lockable part.
//
// Threads: the object belongs to one session's tree like every configuration
// object, except its run-time flags (Enabled, InProgress, PrepareError), which
// the server's scanning thread and the job's own thread read and write: those
// are atomics, and a run is claimed with TryBeginRun.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/catalog/cvncatalogexpr.h"
#include "engine/catalog/jobs/cvnjobschedule.h"
#include "engine/catalog/objects/cvnconfigobjects.h"
#include "engine/catalog/objects/cvnlockable.h"

namespace cvn {

class TCVNDatabaseContainer;
class TCVNJob;
class TCVNJobRoutine;
class TCVNUser;

// What jobs need of the configuration root beyond users (cvnsecurityroot.h).
// The configuration root implements it; tests use a small root of their own.
class TCVNJobRoot {
 public:
  virtual ~TCVNJobRoot() = default;
  // The lowest job lock slot (1..4096) no job holds; 0 when all are taken.
  virtual int32_t GetNewJobLockSlot() = 0;
  // A job was disabled because it cannot run (its run user is gone); Reason
  // says why. The engine writes it to its event log.
  virtual void DoJobDisabled(TCVNJob& job, std::u16string_view reason) = 0;
  // The database whose catalog job bodies compile against ("Configuration").
  virtual TCVNDatabaseContainer& JobDatabase() = 0;
};

// The job root of an object's configuration; null when the object has no
// configuration (an object not yet in a tree). Requires: a root that
// implements it (std::logic_error otherwise, a wiring mistake).
TCVNJobRoot* JobRoot(const TCVNConfigObject& object);

inline constexpr int32_t CVN_MAX_JOBS = 4096;

class TCVNJob : public TCVNLockableConfigObject, public TCVNRoutineOwner {
 public:
  // Enabled, user version 1.00, routine version = the configuration's version.
  explicit TCVNJob(TCVNConfigRoot* ownerConfig);
  ~TCVNJob() override;

  TCVNString GetTypeName() const override { return u"job"; }
  bool GetUseAttributes() const override { return true; }

  // ---- Run-time flags (not stored, not copied) -----------------------------------------
  bool Enabled() const noexcept { return FEnabled.load(); }
  void SetEnabled(bool value) noexcept { FEnabled.store(value); }
  bool InProgress() const noexcept { return FInProgress.load(); }
  void SetInProgress(bool value) noexcept { FInProgress.store(value); }
  // Preparing the body failed; the server stops scheduling the job until its
  // references are cleared.
  bool PrepareError() const noexcept { return FPrepareError.load(); }
  void SetPrepareError(bool value) noexcept { FPrepareError.store(value); }
  // Marks the job in progress unless it already is; true when this call did.
  bool TryBeginRun() noexcept;

  // ---- Fields --------------------------------------------------------------------------
  // Setters store a different value and mark the job modified.
  int64_t UserVersion() const noexcept { return FUserVersion; }
  void SetUserVersion(int64_t value);
  const TCVNString& RunUserName() const noexcept { return FRunUserName; }
  // The configuration's user of RunUserName; null when there is none.
  TCVNUser* RunUser();
  // Caches the user and takes its name when it differs ignoring case.
  void SetRunUser(TCVNUser& value);
  const TCVNString& RunCategory() const noexcept { return FRunCategory; }
  void SetRunCategory(std::u16string_view value);
  const TCVNJobSchedule& Schedule() const noexcept { return FSchedule; }
  int32_t RunType() const noexcept { return FSchedule.RunType; }
  void SetRunType(int32_t value);
  void SetStartDate(int32_t value);
  void SetEndDate(int32_t value);
  // The start time keeps no milliseconds (set to 0), the end time runs to the
  // end of its second (999), so that both ends of the window are included.
  void SetStartTime(int32_t value);
  void SetEndTime(int32_t value);
  void SetInterval(int32_t value);
  // Day 1 Monday .. 7 Sunday; Month 1..12. Requires: the index in range
  // (std::out_of_range otherwise).
  bool Days(int32_t day) const;
  void SetDays(int32_t day, bool value);
  bool Months(int32_t month) const;
  void SetMonths(int32_t month, bool value);
  void SetDayNumber(int32_t value);
  void SetDayOfMonth(int32_t value);
  void SetDayOfWeek(int32_t value);
  int64_t LastRun() const noexcept { return FSchedule.LastRun; }
  void SetLastRun(int64_t value);
  // The job's SQL: its text is what CREATE JOB writes after the schedule.
  TCVNJobRoutine& Definition() const noexcept { return *FDefinition; }
  // The configuration version the body was last written for.
  int64_t RoutineVersion() const override { return FRoutineVersion; }
  bool IsRoutineFunction() const override { return false; }
  TCVNSelectedConfigObjects* ReferencedFunctions() override { return nullptr; }
  TCVNSelectedConfigObjects* ReferencedProcedures() override { return nullptr; }
  int32_t LockSlot() const noexcept { return FLockSlot; }
  void SetLockSlot(int32_t value);

  // ---- Scheduling ------------------------------------------------------------------------
  bool RequiresScheduling(bool isStartup, const TCVNClock& clock = Clock()) const {
    return FSchedule.RequiresScheduling(isStartup, clock);
  }
  int64_t NextRun(const TCVNClock& clock = Clock()) const { return FSchedule.NextRun(clock); }
  // True when the run user exists; otherwise disables the job, tells the
  // configuration (DoJobDisabled) and answers false. The scan calls it before
  // running the job.
  bool CheckRunUser();

  // ---- Configuration object --------------------------------------------------------------
  // Marking the job modified also dates its body with the configuration version.
  void SetModified(bool value) override;
  // Forgets the cached run user and clears PrepareError.
  void ClearReferences() override;
  // The name check; then a MONTHLY job on a day number needs it in 1..31.
  void Validate() override;
  // Compiles the body against the catalog of the "Configuration" database (100
  // when that catalog was not read); Decompile drops the tree.
  void Compile() override;
  void Decompile() override;
  // 100 "Day number for month must be between 1 and 31" for the job.
  [[noreturn]] virtual void DayNumberError() const;
  TCVNLockSpace GetLockSpace(TCVNLockType lockType) const override;
  // The CREATE JOB statement (the flags do not change it); "DROP JOB "<name>"".
  TCVNString GetCreateSQL(bool includeDependentObjects, bool dependentObjectsOnly,
                          bool restricted) const override;
  TCVNString GetDropSQL(bool includeDependentObjects, bool dependentObjectsOnly) const override;
  // Everything stored but the lock slot, from another job; never the run-time flags.
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;
  int32_t GetMemorySize() override;
  // Only for the user named RunUserName (ignoring case): the job depends on it,
  // follows its new name, and loses it when it is dropped (and then no longer runs).
  void AddReferenceDependency(TCVNConfigObject& referencedObject) override;
  void ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) override;
  void DropReferencedObject(TCVNConfigObject& referencedObject) override;

 private:
  bool IsRunUser(const TCVNConfigObject& object) const;
  template <typename T>
  void Change(T& field, T value);

  std::atomic<bool> FEnabled{true};
  int64_t FUserVersion = 10000;
  TCVNUser* FRunUser = nullptr;
  uint64_t FRunUserEpoch = 0;  // authorization epoch the cached user belongs to
  TCVNString FRunUserName;
  TCVNString FRunCategory;
  TCVNJobSchedule FSchedule;
  std::unique_ptr<TCVNJobRoutine> FDefinition;
  int64_t FRoutineVersion = 0;
  std::atomic<bool> FInProgress{false};
  std::atomic<bool> FPrepareError{false};
  int32_t FLockSlot = 0;
};

// The configuration's jobs: at most 4096 (405 beyond).
class TCVNJobs : public TCVNConfigObjects {
 public:
  using TCVNConfigObjects::TCVNConfigObjects;

  static const TCVNInfoTable& InfoTable();  // "Jobs"
  static std::u16string_view GetTableName() { return InfoTable().Name; }

  TCVNString GetTypeName() const override { return u"job"; }
  int32_t GetMaxCount() const override { return CVN_MAX_JOBS; }
  std::unique_ptr<TCVNConfigObject> CreateObject() override;
  TCVNJob& GetJob(int32_t index) const { return static_cast<TCVNJob&>(*Objects(index)); }
};

}  // namespace cvn
