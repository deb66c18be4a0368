#pragma once
// ECVNException: the engine's one exception type. Every layer raises it with a
// numeric code (the contract with clients), the bare message and, for errors in
// SQL text, a line and column. The codes and their message templates are in
// cvnerrorcodes.h.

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
