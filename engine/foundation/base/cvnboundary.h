#pragma once
// What an entry point that a client calls (preparing or running a
// statement, a procedure call or a script) lets out when it fails: the
// engine's own errors and a client's stop travel as they are, anything else (a broken
// precondition inside the engine, std::bad_alloc) becomes error 9999 with
// its text, so that a client always gets an engine error and never an
// exception it cannot know.

#include <exception>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"

namespace cvn {

// Raises the error being handled again when it is an ECVNException (of its
// own class) or an ECVNAbortException, else error 9999 with error's text.
// Requires: called while error is being handled (inside its catch block).
[[noreturn]] inline void RaiseAtBoundary(const std::exception& error) {
  if (dynamic_cast<const ECVNException*>(&error) != nullptr) throw;
  if (dynamic_cast<const ECVNAbortException*>(&error) != nullptr) throw;
  throw ECVNException(TCVNErrorTemplate::Foreign, {Utf8ToUtf16(error.what())});
}

}  // namespace cvn
