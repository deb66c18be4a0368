#include "engine/exec/context/cvnevaluatorcontext.h"

namespace cvn {

void TCVNEvaluatorContext::ResetCurrentDatabaseManager() {
  TCVNDatabaseManager* current = FCurrentDatabaseManager;
  FCurrentDatabaseManager = FDatabaseManager;
  if (current != nullptr && current != FDatabaseManager) current->Close(false);
}

}  // namespace cvn
