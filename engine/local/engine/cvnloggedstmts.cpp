/*
 * Keeps a bounded list of statements ordered by execution time, slowest first. Add builds and
 * redacts its record, then finds its place with SearchPosition, and Clear cuts the list at the
 * place that same search gives. The order makes both simple: what has to go is the tail.
 */
#include "engine/local/engine/cvnloggedstmts.h"

#include <algorithm>

#include "engine/foundation/time/cvnclock.h"

namespace cvn {

// Bisects the list, so it needs the slowest-first order, and the caller must hold FLock. With
// times 90, 50, 20, searching 50 answers 2: equal times stay ahead of a newcomer.
size_t TCVNLoggedStatements::SearchPosition(uint32_t executionTime) const {
  const auto at = std::partition_point(FStatements.begin(), FStatements.end(), [&](const auto& statement) {
    return statement->ExecutionTime >= executionTime;
  });
  return static_cast<size_t>(at - FStatements.begin());
}

void TCVNLoggedStatements::SetMaxCount(int32_t value) {
  TCVNWriteLockScope lock(FLock);
  if (value < 0) value = 0;
  if (static_cast<size_t>(value) < FStatements.size()) FStatements.resize(static_cast<size_t>(value));
  FMaxCount = value;
}

void TCVNLoggedStatements::Add(std::u16string_view userName, std::u16string_view processName,
                               int32_t rowsAffected, uint32_t executionTime, std::u16string_view sql,
                               std::u16string_view databaseName, std::u16string_view sessionDescription,
                               std::u16string_view sessionName, int32_t sessionID) {
  auto statement = std::make_unique<TCVNLoggedStatement>();
  statement->DateTime = Clock().Now(false);
  statement->UserName = userName;
  statement->ProcessName = processName;
  statement->SessionID = sessionID;
  statement->SessionName = sessionName;
  statement->SessionDescription = sessionDescription;
  statement->DatabaseName = databaseName;
  statement->SQL = RedactPasswords(sql);
  statement->ExecutionTime = executionTime;
  statement->RowsAffected = rowsAffected;
  TCVNWriteLockScope lock(FLock);
  if (FMaxCount <= 0) return;
  while (FStatements.size() >= static_cast<size_t>(FMaxCount)) FStatements.pop_back();
  // Searched only after the trimming, since popping could leave an earlier position beyond the
  // end.
  const size_t at = SearchPosition(executionTime);
  FStatements.insert(FStatements.begin() + static_cast<std::ptrdiff_t>(at), std::move(statement));
}

void TCVNLoggedStatements::Clear(uint32_t minExecutionTime) {
  TCVNWriteLockScope lock(FLock);
  if (minExecutionTime == 0)
    FStatements.clear();
  else
    FStatements.resize(SearchPosition(minExecutionTime));
}

}  // namespace cvn
