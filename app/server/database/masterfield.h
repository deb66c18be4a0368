#pragma once
// The two readers of one column of the settings row, the only row of the hotel
// database's table master. The column name is the program's own, written as a
// quoted identifier: no text from outside reaches the statement.

#include <string_view>

#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/base/cvnvariant.h"

namespace cvn {

// The column's value read on the caller's own session and open database; a
// NULL is answered as NULL. Nothing is opened or closed; errors (a column
// that does not exist among them) pass to the caller. Any thread, on its own
// session.
TCVNVariant GetFieldFromMasterThreadSafe(TCVNDatabaseManager& database, std::u16string_view field);

// The main session's reader: opens the database on the session (shared),
// reads the column, and closes the database again, also when the read
// fails (the error then passes on unchanged). A NULL of a text column (a
// character or text BLOB column) is answered as the empty string, a NULL of
// any other column as NULL.
TCVNVariant GetFieldFromMaster(TCVNSessionManager& session, std::u16string_view databaseName,
                               std::u16string_view field);

}  // namespace cvn
