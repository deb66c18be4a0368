#pragma once
// The session's entry points of PUBLISH and UNPUBLISH DATABASE, SAVE UPDATES
// and LOAD UPDATES: the database (and the store) found by name for the
// session's user and opened, the database manager's operation run, and both
// closed again in every case. The session's object definition handlers
// (TCVNDDLSession) call them; a store name left out of the statement is the
// caller's to resolve first (the session's updates store). Used by the
// session's thread.

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/local/session/cvnlocalsession.h"
#include "engine/storage/services/cvncachedupdates.h"

namespace cvn {

// Each answers the database operation's result (false: stopped through the
// progress; nothing is left changed then).
bool PublishSessionDatabase(TCVNLocalSessionManager& session, std::u16string_view databaseName,
                            const std::vector<std::u16string>& tablesToPublish, int32_t publishBy);
bool UnpublishSessionDatabase(TCVNLocalSessionManager& session, std::u16string_view databaseName,
                              const std::vector<std::u16string>& tablesToUnpublish);
bool SaveSessionDatabaseUpdates(TCVNLocalSessionManager& session, std::u16string_view databaseName,
                                std::u16string_view updatesName, std::u16string_view storeName,
                                const std::vector<std::u16string>& tablesToSave, bool removeUpdates,
                                std::u16string_view updatesDescription, int32_t updatesCompression,
                                bool onlyIfNotEmpty);
bool LoadSessionDatabaseUpdates(TCVNLocalSessionManager& session, std::u16string_view databaseName,
                                std::u16string_view updatesName, std::u16string_view storeName,
                                const std::vector<std::u16string>& tablesToLoad,
                                TCVNLoadUpdatesOptions loadOptions);

}  // namespace cvn
