#include "engine/foundation/text/cvncodepage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <string>

namespace cvn {

namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

std::string CodePageName(uint32_t codePage) {
  if (codePage == 0) codePage = 1252;
  // ICU's "cp874", "cp949" and "cp950" are IBM tables that differ from the
  // Windows ones (the euro sign, for one); the "windows-" names are exact.
  if ((codePage >= 1250 && codePage <= 1258) || codePage == 874 || codePage == 932 || codePage == 936 ||
      codePage == 949 || codePage == 950)
    return "windows-" + std::to_string(codePage);
  if (codePage == 65001) return "UTF-8";
  if (codePage == 20127) return "US-ASCII";
  if (codePage == 28591) return "ISO-8859-1";
  return "cp" + std::to_string(codePage);
}

// Converters are cheap to open but not thread-safe, so each call opens its own.
ConverterPtr OpenConverter(uint32_t codePage) {
  UErrorCode status = U_ZERO_ERROR;
  ConverterPtr conv(ucnv_open(CodePageName(codePage).c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  // Unmappable characters become "?" in both directions; no best-fit guesses.
  status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
  ucnv_setFallback(conv.get(), false);
  status = U_ZERO_ERROR;
  ucnv_setSubstChars(conv.get(), "?", 1, &status);
  status = U_ZERO_ERROR;
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
  return conv;
}

ConverterPtr OpenOrLatin(uint32_t codePage) {
  ConverterPtr conv = OpenConverter(codePage);
  if (!conv) conv = OpenConverter(1252);
  return conv;
}

}  // namespace

bool IsCodePageSupported(uint32_t codePage) { return OpenConverter(codePage) != nullptr; }

std::string UnicodeToAnsi(std::u16string_view text, uint32_t codePage) {
  if (text.empty()) return {};
  ConverterPtr conv = OpenOrLatin(codePage);
  std::string out(
      static_cast<size_t>(UCNV_GET_MAX_BYTES_FOR_STRING(text.size(), ucnv_getMaxCharSize(conv.get()))), '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = ucnv_fromUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::string(text.size(), '?');
  out.resize(static_cast<size_t>(len));
  return out;
}

std::u16string AnsiToUnicode(std::string_view bytes, uint32_t codePage) {
  if (bytes.empty()) return {};
  ConverterPtr conv = OpenOrLatin(codePage);
  std::u16string out(bytes.size() * 2 + 2, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = ucnv_toUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::u16string(bytes.size(), u'?');
  out.resize(static_cast<size_t>(len));
  return out;
}

}  // namespace cvn
