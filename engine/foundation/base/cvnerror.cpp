/*
 * Builds the engine's exceptions and their texts. The template constructors look up a code and
 * fill a text, then delegate to the constructor that takes a code and position, where the prefixed
 * message and its UTF-8 copy are made once. The raise helpers and FormatObjectError fill templates
 * through the same formatting call.
 */
#include "engine/foundation/base/cvnerror.h"

#include <vector>

#include "engine/foundation/base/cvnformat.h"

namespace cvn {

namespace {
std::u16string BuildMessage(int32_t code, const std::u16string& msg) {
  // msg is appended after formatting, so a percent sign inside it is not taken for a placeholder.
  if (code >= 1 && code <= 9999) return FormatStr(u"Corvane Error #%s ", {IntToStr16(code)}) + msg;
  return msg;
}
}  // namespace

ECVNException::ECVNException(int32_t code, std::u16string msg) : ECVNException(code, std::move(msg), 0, 0) {}

ECVNException::ECVNException(int32_t code, std::u16string msg, int32_t line, int32_t column)
    : FErrorCode(code), FErrorMsg(std::move(msg)), FErrorLine(line), FErrorColumn(column) {
  // Reads FErrorMsg, since msg was moved from in the initializer list.
  FMessage = BuildMessage(FErrorCode, FErrorMsg);
  FWhat = Utf16ToUtf8(FMessage);
}

ECVNException::ECVNException(TCVNErrorTemplate tmpl, std::initializer_list<std::u16string_view> args)
    : ECVNException(tmpl, args, 0, 0) {}

ECVNException::ECVNException(TCVNErrorTemplate tmpl, std::initializer_list<std::u16string_view> args,
                             int32_t line, int32_t column)
    : ECVNException(ErrorTemplateCode(tmpl), FormatError(tmpl, args), line, column) {}

std::u16string FormatError(TCVNErrorTemplate tmpl, std::initializer_list<std::u16string_view> args) {
  return FormatStr(ErrorTemplateText(tmpl), args);
}

void RaiseValueError(std::u16string_view subject, std::u16string_view reason) {
  throw ECVNException(TCVNErrorTemplate::Value, {u"value", subject, reason});
}

void RaiseValueRangeError(std::u16string_view typeName) {
  // The type name appears twice: as the subject, and inside the reason that fills the last
  // placeholder of the Value template.
  RaiseValueError(typeName, FormatError(TCVNErrorTemplate::ReasonOutOfRange, {typeName}));
}

std::u16string FormatObjectError(TCVNErrorTemplate shortForm, TCVNErrorTemplate longForm,
                                 std::initializer_list<std::u16string_view> objectArgs,
                                 std::u16string_view parentTypeWord, std::u16string_view parentName,
                                 std::initializer_list<std::u16string_view> trailingArgs) {
  const bool withParent = HasNamedParent(parentTypeWord, parentName);
  std::vector<std::u16string> args(objectArgs.begin(), objectArgs.end());
  // The parent goes between the two argument lists because placeholders are filled by position:
  // table, Orders, schema, Sales, exclusive fits LockObjectInParent, while LockObject takes table,
  // Orders, exclusive.
  if (withParent) {
    args.emplace_back(parentTypeWord);
    args.emplace_back(parentName);
  }
  args.insert(args.end(), trailingArgs.begin(), trailingArgs.end());
  return FormatStr(ErrorTemplateText(withParent ? longForm : shortForm), args);
}

}  // namespace cvn
