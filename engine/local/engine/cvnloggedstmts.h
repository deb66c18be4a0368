#pragma once
// The statements an engine logged because they ran for at least the
// statement-logging minimum: the MaxCount slowest, slowest first. A new
// statement always enters the list; when it is full, the fastest goes.
//
// Statement texts are kept with the value after every PASSWORD (so also
// ENCRYPTION PASSWORD) replaced (RedactPasswords): no secret reaches the
// list.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/platform/cvnsync.h"
#include "engine/sql/core/cvnsecrets.h"

namespace cvn {

struct TCVNLoggedStatement {
  int64_t DateTime = 0;  // engine timestamp, local time when logged
  std::u16string UserName;
  std::u16string ProcessName;
  int32_t SessionID = 0;
  std::u16string SessionName;
  std::u16string SessionDescription;
  std::u16string DatabaseName;
  std::u16string SQL;
  uint32_t ExecutionTime = 0;  // milliseconds
  int32_t RowsAffected = 0;
};

// Threads may share the list: writers (Add, Clear, SetMaxCount) take its
// write lock; readers bracket their reads with BeginRead and EndRead.
class TCVNLoggedStatements : public TCVNBaseObject {
 public:
  explicit TCVNLoggedStatements(int32_t maxCount) : FMaxCount(maxCount) {}

  int32_t MaxCount() const noexcept { return FMaxCount; }
  // Frees the statements beyond a smaller maximum.
  void SetMaxCount(int32_t value);
  // Between BeginRead and EndRead.
  int32_t Count() const noexcept { return static_cast<int32_t>(FStatements.size()); }
  const TCVNLoggedStatement& Statements(int32_t index) const { return *FStatements.at(index); }
  void BeginRead() { FLock.EnterRead(CVNInfinite); }
  void EndRead() { FLock.LeaveRead(); }

  void Add(std::u16string_view userName, std::u16string_view processName, int32_t rowsAffected,
           uint32_t executionTime, std::u16string_view sql, std::u16string_view databaseName,
           std::u16string_view sessionDescription, std::u16string_view sessionName, int32_t sessionID);
  // 0 frees all; otherwise every statement faster than MinExecutionTime.
  void Clear(uint32_t minExecutionTime);

 private:
  // The first place after the statements at least as slow as ExecutionTime.
  size_t SearchPosition(uint32_t executionTime) const;

  int32_t FMaxCount;
  std::vector<std::unique_ptr<TCVNLoggedStatement>> FStatements;  // slowest first
  TCVNReadWriteLock FLock;
};

}  // namespace cvn
