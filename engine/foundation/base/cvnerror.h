#pragma once
// ECVNException: the engine's one exception type. Every layer raises it with a
// numeric code (the contract with clients), the bare message and, for errors in
// SQL text, a line and column. The codes and their message templates are in
// cvnerrorcodes.h.
//
// The error policy of everything under engine/:
// - Every failure that input can cause raises ECVNException with an engine
//   code: SQL text, file or frame bytes, settings, operating-system calls and
//   resource limits met under load. Nothing throws std::runtime_error,
//   system_error, overflow_error, range_error or domain_error (the layer check
//   of scripts/check_layers.sh refuses them).
// - Corrupt bytes read by a loader raise ECVNCorruptData (io/cvnstream.h),
//   which the owner of the file or frame turns into its corrupt-file error
//   (601, with the file's type word and name) or its protocol error.
// - Operating-system failures carry an engine code and the system's text
//   (ECVNOSError, platform/cvnenv.h); numeric faults (domain and range of the
//   math functions, division by zero, results beyond a type) are error 1011.
// - The std::logic_error family (invalid_argument, out_of_range, length_error,
//   logic_error) is only for a caller's broken precondition, which the
//   function's comment states; std::bad_alloc stays what it is.
// - At the boundary to clients a foreign exception becomes error 9999.

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/foundation/base/cvnerrorcodes.h"

namespace cvn {

class ECVNException : public std::exception {
 public:
  ECVNException(int32_t code, std::u16string msg);
  ECVNException(int32_t code, std::u16string msg, int32_t line, int32_t column);
  // The template's code, and its text filled with args in order.
  ECVNException(TCVNErrorTemplate tmpl, std::initializer_list<std::u16string_view> args);
  ECVNException(TCVNErrorTemplate tmpl, std::initializer_list<std::u16string_view> args, int32_t line,
                int32_t column);

  int32_t ErrorCode() const noexcept { return FErrorCode; }
  // The message alone; a layer that wraps this error takes ErrorMsg, never Message,
  // so that the code prefix appears at most once.
  const std::u16string& ErrorMsg() const noexcept { return FErrorMsg; }
  int32_t ErrorLine() const noexcept { return FErrorLine; }
  int32_t ErrorColumn() const noexcept { return FErrorColumn; }
  // ErrorMsg with the "Corvane Error #<code> " prefix for codes 1..9999.
  const std::u16string& Message() const noexcept { return FMessage; }
  // UTF-8 form of Message, for std::exception users and logs.
  const char* what() const noexcept override { return FWhat.c_str(); }

 private:
  int32_t FErrorCode;
  std::u16string FErrorMsg;
  int32_t FErrorLine = 0;
  int32_t FErrorColumn = 0;
  std::u16string FMessage;
  std::string FWhat;
};

// The template's text with args substituted in order.
std::u16string FormatError(TCVNErrorTemplate tmpl, std::initializer_list<std::u16string_view> args);

// Error 1011 about a value that has no name of its own (a numeric fault, a
// result beyond its type): "An error occurred with the value <subject>
// (<reason>)"; subject is usually the type's name.
[[noreturn]] void RaiseValueError(std::u16string_view subject, std::u16string_view reason);
// The same with the out-of-range reason of the type named typeName.
[[noreturn]] void RaiseValueRangeError(std::u16string_view typeName);

// True when an object's parent is named in its errors: both its type word and
// its name are non-empty.
inline bool HasNamedParent(std::u16string_view parentTypeWord, std::u16string_view parentName) noexcept {
  return !parentTypeWord.empty() && !parentName.empty();
}

// Object errors have a short form and a long form that follows the object with
// "in the <parent type word> <parent name>". The long form is filled with
// objectArgs, the parent's type word and name, then trailingArgs; the short
// form, used when the parent is not named (HasNamedParent), with objectArgs
// and trailingArgs alone.
std::u16string FormatObjectError(TCVNErrorTemplate shortForm, TCVNErrorTemplate longForm,
                                 std::initializer_list<std::u16string_view> objectArgs,
                                 std::u16string_view parentTypeWord, std::u16string_view parentName,
                                 std::initializer_list<std::u16string_view> trailingArgs = {});

}  // namespace cvn
