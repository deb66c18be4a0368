#pragma once
// TScopedStatement: one statement of the program's own, prepared on a
// database for the length of a scope and run there. Leaving the scope frees
// the statement manager on every way out, an error's included, the way
// TCVNFinally does: while an error travels a failure to free is dropped (the
// travelling error is the one to report); otherwise that failure travels on.
//
// Not shared: the database belongs to the calling thread and must outlive
// the holder.

#include <memory>
#include <string_view>

#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/storage/cursors/cvncursor.h"

namespace cvn {

class TScopedStatement {
 public:
  // Prepares the statement; a failure raises the engine's error and leaves
  // nothing to free.
  TScopedStatement(TCVNDatabaseManager& database, std::u16string_view sql);
  TScopedStatement(const TScopedStatement&) = delete;
  TScopedStatement& operator=(const TScopedStatement&) = delete;

  // Runs the statement. Answers its result cursor, taken out of the
  // database's cursor table so that the caller owns it, or null for a
  // statement without a result. The cursor must go before this holder does:
  // declare it after the holder.
  std::unique_ptr<TCVNCursor> Execute();

 private:
  // Frees the holder's statement manager: its one clean-up.
  struct TFree {
    TScopedStatement& Owner;
    void operator()() { Owner.FDatabase.FreeStatementManager(Owner.FStatement); }
  };

  TCVNDatabaseManager& FDatabase;
  TCVNStatementManager* FStatement;
  TCVNFinally<TFree> FFree{TFree{*this}};
};

}  // namespace cvn
