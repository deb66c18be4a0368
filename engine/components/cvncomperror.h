#pragma once
// The errors the data-access components raise to the application, and the one
// rule by which an engine failure reaches it. Every component call into the
// engine runs through CallEngine: the engine's abort on request becomes the
// components' silent abort, any other exception an ECVNError that keeps the
// engine's code, message, line and column (9999 for a foreign exception).
// An ECVNError passes unchanged, so that a component calling another keeps
// the first error's code; a component's other errors become 9999 like any
// foreign exception.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/base/cvnerror.h"

namespace cvn {

// The message of a setting that needs a stopped engine.
inline constexpr std::u16string_view kEngineStartedMessage =
    u"Cannot perform this operation when the engine has been started";
// The message of a setting that needs a closed session.
inline constexpr std::u16string_view kSessionOpenMessage =
    u"Cannot perform this operation on an open session";
// The message of a setting that needs a closed database.
inline constexpr std::u16string_view kDatabaseOpenMessage =
    u"Cannot perform this operation on an open database";

// A failure a component reports to the application: a message alone.
class ECVNDatabaseError : public std::exception {
 public:
  explicit ECVNDatabaseError(std::u16string message);

  const std::u16string& Message() const noexcept { return FMessage; }
  // UTF-8 form of Message.
  const char* what() const noexcept override { return FWhat.c_str(); }

 private:
  std::u16string FMessage;
  std::string FWhat;
};

// An engine failure as a component reports it: the message of the exception
// it was made from, and the engine's code, bare message, line and column.
class ECVNError : public ECVNDatabaseError {
 public:
  // From the engine's exception: its Message, code, ErrorMsg, line and column.
  explicit ECVNError(const ECVNException& e);
  // From any other exception: its message, code 9999, line and column 0.
  explicit ECVNError(const std::exception& e);

  int32_t ErrorCode() const noexcept { return FErrorCode; }
  const std::u16string& ErrorMsg() const noexcept { return FErrorMsg; }
  int32_t ErrorLine() const noexcept { return FErrorLine; }
  int32_t ErrorColumn() const noexcept { return FErrorColumn; }

 private:
  int32_t FErrorCode = 0;
  std::u16string FErrorMsg;
  int32_t FErrorLine = 0;
  int32_t FErrorColumn = 0;
};

// The silent abort: an operation stopped on request, which the application
// does not report as an error.
class ECVNSilentAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

// A text that does not convert to the wanted type.
class ECVNConvertError : public ECVNDatabaseError {
 public:
  using ECVNDatabaseError::ECVNDatabaseError;
};

// Raises ECVNConvertError with the message.
[[noreturn]] void RaiseConvertError(std::u16string message);
// Raises ECVNDatabaseError with the message.
[[noreturn]] void RaiseDatabaseError(std::u16string message);

// Rethrows the exception being handled in the components' terms (see the
// header comment). Requires: called inside a catch block.
[[noreturn]] void RaiseEngineError();

// Runs an engine operation under the components' error rule and answers its
// result.
template <typename F>
decltype(auto) CallEngine(F&& operation) {
  try {
    return std::forward<F>(operation)();
  } catch (...) {
    RaiseEngineError();
  }
}

}  // namespace cvn
