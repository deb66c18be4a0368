#pragma once
// TCVNViewQueryManager: the query manager of an open view. The view's
// manager (the local engine's) owns it and reaches it as any query; what a
// view adds is that its result table carries the view's own indexes, that a
// check of that table for changes always runs the query again (the view's
// result stays current), and that a cursor over a table result is opened on
// the view itself, named after it.
//
// Belongs to its view manager and runs on the thread of its session.

#include <memory>
#include <string>
#include <string_view>

#include "engine/exec/query/cvnquerymanager.h"

namespace cvn {

// What the view query asks of the view manager that owns it.
class TCVNViewQueryOwner {
 public:
  virtual ~TCVNViewQueryOwner() = default;
  // The view's name (the name of a cursor over a table result).
  virtual std::u16string ViewName() const = 0;
  // Gives the result table the view's indexes before it is stored.
  virtual void CreateResultTableIndexes(TCVNBaseTable& resultTable) = 0;
  // A read-only cursor on the view over its result table: indexed on
  // resultIndex (when indexed), else in row order; it takes a use of the
  // view manager, which it gives back when it goes.
  virtual std::unique_ptr<TCVNLocalCursor> OpenViewCursor(std::u16string_view cursorName, bool indexed,
                                                          int32_t resultIndex) = 0;
};

class TCVNViewQueryManager : public TCVNQueryManager {
 public:
  // viewManager, query (the view definition's tree), evaluatorToUse (the
  // view manager's) and host outlive the manager.
  TCVNViewQueryManager(TCVNViewQueryOwner& viewManager, TCVNLocalExprEvaluator& evaluatorToUse,
                       TCVNExprToken& query, TCVNTableReferenceHost& host);

  TCVNViewQueryOwner& ViewManager() const noexcept { return FViewManager; }
  bool IsViewQuery() const override { return true; }
  // A table result: a cursor on the view (OpenViewCursor, indexed when asked
  // or ranged), named after the view. nullptr without a result table.
  std::unique_ptr<TCVNLocalCursor> OpenResultCursor(std::u16string_view cursorName, bool readOnly,
                                                    bool indexed) override;

 protected:
  void PrepareResultTable(TCVNBaseTable& resultTable) override;

 private:
  TCVNViewQueryOwner& FViewManager;
};

}  // namespace cvn
