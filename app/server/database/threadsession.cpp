#include "app/server/database/threadsession.h"

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/platform/cvnenv.h"

namespace cvn {

TThreadSession::TThreadSession(TCVNEngineManager& engine, const TSupportAccount& account,
                               std::u16string_view databaseName)
    : FSessionName(IntToStr16(static_cast<int64_t>(TCVNEnvironment::ThreadID()))) {
  try {
    FSession = std::make_unique<TCVNLocalSessionManager>(engine, false, true, FDriver);
    FSession->Open(u"lodgewise", FSessionName, u"");
    FSession->Login(account.User, account.Password);
    FDatabase = FSession->OpenDatabase(databaseName, ltShared);
  } catch (...) {
    Release();
    throw;
  }
}

TThreadSession::~TThreadSession() { Release(); }

void TThreadSession::Release() noexcept {
  if (FDatabase != nullptr) {
    try {
      FSession->CloseDatabase(FDatabase);
    } catch (...) {
      // The session's close below lets the database go in any case.
    }
    FDatabase = nullptr;
  }
  // The session's destructor logs out and closes; it raises nothing.
  FSession.reset();
}

}  // namespace cvn
