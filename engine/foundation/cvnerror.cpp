/*
 * Composes both message forms once, in the constructor, so that the accessors only hand out stored
 * text.
 */
#include "engine/foundation/cvnerror.h"

#include "engine/foundation/cvnstring.h"

namespace cvn {

namespace {
std::u16string BuildMessage(int32_t code, const std::u16string& msg) {
  if (code >= 1 && code <= 9999)
    return FormatStr(u"Corvane Error #%s ", {IntToStr16(code)}) + msg;
  return msg;
}
}  // namespace

ECVNException::ECVNException(int32_t code, std::u16string msg)
    : ECVNException(code, std::move(msg), 0, 0) {}

ECVNException::ECVNException(int32_t code, std::u16string msg, int32_t line, int32_t column)
    : FErrorCode(code), FErrorMsg(std::move(msg)), FErrorLine(line), FErrorColumn(column) {
  // msg is already moved from here, so the text comes from the members; FWhat needs FMessage built
  // first.
  FMessage = BuildMessage(FErrorCode, FErrorMsg);
  FWhat = Utf16ToUtf8(FMessage);
}

}  // namespace cvn
