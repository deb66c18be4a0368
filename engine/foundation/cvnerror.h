#pragma once
// ECVNException: the engine's one exception type. Every layer raises it with a
// numeric code (the contract with clients), the bare message and, for errors in
// SQL text, a line and column.

#include <cstdint>
#include <exception>
#include <string>

namespace cvn {

class ECVNException : public std::exception {
 public:
  ECVNException(int32_t code, std::u16string msg);
  ECVNException(int32_t code, std::u16string msg, int32_t line, int32_t column);

  int32_t ErrorCode() const noexcept { return FErrorCode; }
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

}  // namespace cvn
