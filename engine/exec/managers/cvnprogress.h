#pragma once
// Progress of long operations: percent done, status texts and log texts.
//
// A run starts with the first Start and ends with the matching Finish; nested
// starts only count, so an operation that calls another long operation
// reports one run. While exactly one run is active, CheckInterval reports the
// percent done at most once per Interval milliseconds; the handler's answer
// tells the operation whether to go on. Status texts of nested runs, and
// texts that are not the user's during a run, are dropped.
//
// A progress object belongs to one session (or one client component) and is
// used on the thread that runs the operation.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/base/cvncommon.h"

namespace cvn {

class TCVNSessionManager;

class TCVNProgressInfo : public TCVNBaseObject {
 public:
  int32_t PercentDone() const noexcept { return FPercentDone; }
  void SetPercentDone(int32_t value) noexcept { FPercentDone = value; }
  virtual void Reset() { FPercentDone = 0; }
  virtual void Complete() { FPercentDone = 100; }

 private:
  int32_t FPercentDone = 0;
};

class TCVNProgress : public TCVNBaseObject {
 public:
  TCVNProgress() = default;
  TCVNProgress(const TCVNProgress&) = delete;
  TCVNProgress& operator=(const TCVNProgress&) = delete;

  // Milliseconds between two reports of CheckInterval (1000 at creation).
  uint32_t Interval() const noexcept { return FInterval; }
  void SetInterval(uint32_t value) noexcept { FInterval = value; }
  int32_t UseCount() const noexcept { return FUseCount; }
  uint32_t StartTicks() const noexcept { return FStartTicks; }
  uint32_t EndTicks() const noexcept { return FEndTicks; }
  // Made through CreateProgressInfo on first use.
  TCVNProgressInfo& ProgressInfo();
  // Milliseconds of the last finished run; 0 while a run is active or when
  // none has finished.
  uint32_t TotalTime() const noexcept;

  // Null (the default): the progress's own plain record serves, made with
  // it (a progress is started on every query run).
  virtual std::unique_ptr<TCVNProgressInfo> CreateProgressInfo();
  // Reports ProgressInfo().PercentDone(); answers whether to go on.
  virtual bool DoProgress() = 0;
  virtual void DoStatus(const std::u16string& msg) = 0;
  virtual void DoLog(const std::u16string& msg) = 0;
  virtual void Start();
  virtual bool CheckInterval();
  // The stop check of running SQL, asked by its long loops (query builds,
  // joins, data changes, procedural loops, routine calls). Unlike
  // CheckInterval it reports inside a nested run too: the work that runs
  // away may be a statement of a script or of a routine. Once the answer was
  // to stop, every check answers false until the outermost run finishes.
  // Outside a run it answers true. Called for every row, so the clock is
  // read only every few calls while the calls come quickly.
  bool CheckStop() {
    if (FUseCount < 1) return true;
    if (FStopAsked) return false;
    return --FStopSkip > 0 || ReadStopClock();
  }
  virtual bool UpdateProgress();
  virtual void Finish();
  virtual void Status(const std::u16string& statusMsg, bool userStatus);
  virtual void Log(const std::u16string& logMsg);

 protected:
  // The tick count in milliseconds (the environment's; tests give their own).
  virtual uint32_t Now() const;
  // Whether DoProgress reaches anyone: without, Start and Finish set the
  // record's percent and make no report, as for a progress that only times
  // its runs (a report to no one answers "go on").
  virtual bool Reported() const { return true; }
  // For a progress that only times its runs: it keeps its own plain record
  // (no CreateProgressInfo of its own) and its DoProgress goes on without
  // doing anything, so Start and Finish set the record's percent directly and
  // make no report (a progress is started and finished on every query run).
  void SetTimingOnly() noexcept { FTimingOnly = true; }

 private:
  // CheckStop's turn to read the clock and, once the interval passed, ask.
  bool ReadStopClock();

  uint32_t FInterval = 1000;
  int32_t FUseCount = 0;
  uint32_t FStartTicks = 0;
  uint32_t FStartIntervalTicks = 0;
  uint32_t FEndIntervalTicks = 0;
  uint32_t FEndTicks = 0;
  // CheckStop: the calls left before it reads the clock again, how many it
  // lets pass between two reads, the tick of the last read, and whether the
  // run was asked to stop.
  int32_t FStopSkip = 1;
  int32_t FStopStride = 1;
  uint32_t FStopReadTicks = 0;
  bool FStopAsked = false;
  bool FFinished = false;
  bool FTimingOnly = false;
  std::unique_ptr<TCVNProgressInfo> FProgressInfo;
  TCVNProgressInfo FOwnProgressInfo;
  TCVNProgressInfo* FInfo = nullptr;
};

// The progress of a session: reports go to the session's DoProgress,
// DoStatusMessage and DoLogMessage.
class TCVNSessionProgress : public TCVNProgress {
 public:
  explicit TCVNSessionProgress(TCVNSessionManager& sessionManager) : FSessionManager(sessionManager) {}
  TCVNSessionManager& SessionManager() const noexcept { return FSessionManager; }

  bool DoProgress() override;
  void DoStatus(const std::u16string& msg) override;
  void DoLog(const std::u16string& msg) override;

 protected:
  bool Reported() const override;

 private:
  TCVNSessionManager& FSessionManager;
};

}  // namespace cvn
