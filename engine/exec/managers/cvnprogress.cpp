#include "engine/exec/managers/cvnprogress.h"

#include <algorithm>

#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/platform/cvnenv.h"

namespace cvn {

TCVNProgressInfo& TCVNProgress::ProgressInfo() {
  if (FInfo == nullptr) {
    FProgressInfo = CreateProgressInfo();
    FInfo = FProgressInfo ? FProgressInfo.get() : &FOwnProgressInfo;
  }
  return *FInfo;
}

std::unique_ptr<TCVNProgressInfo> TCVNProgress::CreateProgressInfo() { return nullptr; }

// Every query run starts and finishes a progress, so its clock must be cheap;
// the kernel tick's resolution is finer than the reporting interval and than
// what an elapsed time in milliseconds is read for.
uint32_t TCVNProgress::Now() const { return TCVNEnvironment::CoarseTickCount(); }

uint32_t TCVNProgress::TotalTime() const noexcept {
  if (FUseCount > 0 || !FFinished) return 0;
  return TCVNEnvironment::CalcElapsedTime(FStartTicks, FEndTicks);
}

void TCVNProgress::Start() {
  if (FUseCount++ != 0) return;
  FStartTicks = Now();
  FStartIntervalTicks = FStartTicks;
  FEndTicks = 0;
  FFinished = false;
  FStopAsked = false;
  FStopSkip = FStopStride = 1;
  FStopReadTicks = FStartTicks;
  if (FTimingOnly) {
    FInfo = &FOwnProgressInfo;
    FOwnProgressInfo.SetPercentDone(0);
    return;
  }
  ProgressInfo().Reset();
  if (Reported()) DoProgress();  // the answer to the 0 percent report is ignored
}

bool TCVNProgress::CheckInterval() {
  if (FUseCount != 1) return true;
  FEndIntervalTicks = Now();
  if (TCVNEnvironment::CalcElapsedTime(FStartIntervalTicks, FEndIntervalTicks) < FInterval) return true;
  const bool goOn = DoProgress();
  FStartIntervalTicks = FEndIntervalTicks;
  return goOn;
}

// A row of a query takes well under a millisecond, a statement of a loop
// may take many: while the clock stands still between two reads the calls
// between reads double (up to kMaxStopStride), and once it moved every call
// reads it again. So a stop is seen within the interval plus one tick of the
// clock or kMaxStopStride fast calls.
bool TCVNProgress::ReadStopClock() {
  static constexpr int32_t kMaxStopStride = 256;
  const uint32_t now = Now();
  FStopStride = now == FStopReadTicks ? std::min(FStopStride * 2, kMaxStopStride) : 1;
  FStopSkip = FStopStride;
  FStopReadTicks = now;
  if (TCVNEnvironment::CalcElapsedTime(FStartIntervalTicks, now) < FInterval) return true;
  FStartIntervalTicks = now;
  FStopAsked = !DoProgress();
  return !FStopAsked;
}

bool TCVNProgress::UpdateProgress() { return FUseCount == 1 ? DoProgress() : true; }

void TCVNProgress::Finish() {
  if (FUseCount <= 0) return;
  if (--FUseCount != 0) return;
  FEndTicks = Now();
  FFinished = true;
  if (FTimingOnly) {
    FInfo = &FOwnProgressInfo;
    FOwnProgressInfo.SetPercentDone(100);
    return;
  }
  ProgressInfo().Complete();
  if (Reported()) DoProgress();
}

void TCVNProgress::Status(const std::u16string& statusMsg, bool userStatus) {
  if (FUseCount == 0 || (userStatus && FUseCount == 1)) DoStatus(statusMsg);
}

void TCVNProgress::Log(const std::u16string& logMsg) { DoLog(logMsg); }

bool TCVNSessionProgress::DoProgress() { return FSessionManager.DoProgress(ProgressInfo().PercentDone()); }

bool TCVNSessionProgress::Reported() const { return FSessionManager.ProgressReported(); }

void TCVNSessionProgress::DoStatus(const std::u16string& msg) { FSessionManager.DoStatusMessage(msg); }

void TCVNSessionProgress::DoLog(const std::u16string& msg) { FSessionManager.DoLogMessage(msg); }

}  // namespace cvn
