#include "engine/local/engine/cvnloggedstmts.h"

#include <algorithm>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/sql/core/cvnlexer.h"
#include "engine/sql/core/cvnsecrets.h"

namespace cvn {

namespace {

struct TSpan {
  int32_t Pos;  // 1-based start
  int32_t End;  // 1-based, exclusive
  bool Password;
  char16_t Code;
};

}  // namespace

std::u16string RedactPasswords(std::u16string_view sql) {
  std::vector<TSpan> tokens;
  try {
    TCVNLexer lexer;
    lexer.InitializeText(sql);
    for (; !lexer.AtEnd(); lexer.NextToken())
      tokens.push_back({lexer.TokenPos(), lexer.Pos(), lexer.IsKeyword(u"PASSWORD"), lexer.Token()});
  } catch (const ECVNException&) {
    return std::u16string(CVN_REDACTED_TEXT);
  }
  std::u16string result(sql);
  // From the end back, so earlier positions stay valid.
  for (size_t i = tokens.size(); i-- > 1;) {
    if (!tokens[i - 1].Password) continue;
    // The value: one token, with the parenthesised arguments of a call.
    size_t last = i;
    if (last + 1 < tokens.size() && tokens[last + 1].Code == u'(') {
      int32_t depth = 0;
      for (size_t j = last + 1; j < tokens.size(); ++j) {
        if (tokens[j].Code == u'(') ++depth;
        if (tokens[j].Code == u')') --depth;
        last = j;
        if (depth == 0) break;
      }
    }
    result.replace(static_cast<size_t>(tokens[i].Pos - 1),
                   static_cast<size_t>(tokens[last].End - tokens[i].Pos), CVN_REDACTED_TEXT);
  }
  return result;
}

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
