#include "engine/foundation/text/cvncodepage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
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

// A converter is not thread-safe, and opening one costs a look-up in ICU's
// shared table under its lock.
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

// True when the converter keeps the 128 ASCII characters as they are in both
// directions and no byte below 0x80 can change how later bytes read (no
// shift states): then 7-bit text needs no converter at all.
bool KeepsAscii(UConverter* conv) {
  switch (ucnv_getType(conv)) {
    case UCNV_SBCS:
    case UCNV_MBCS:
    case UCNV_UTF8:
    case UCNV_US_ASCII:
    case UCNV_LATIN_1:
      break;
    default:
      return false;
  }
  char bytes[128];
  char16_t chars[128];
  for (int i = 0; i < 128; ++i) {
    bytes[i] = static_cast<char>(i);
    chars[i] = static_cast<char16_t>(i);
  }
  char16_t back[256];
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(conv);
  if (ucnv_toUChars(conv, back, 256, bytes, 128, &status) != 128 || U_FAILURE(status) ||
      !std::equal(chars, chars + 128, back))
    return false;
  char forth[512];
  status = U_ZERO_ERROR;
  ucnv_reset(conv);
  const bool same = ucnv_fromUChars(conv, forth, 512, chars, 128, &status) == 128 && U_SUCCESS(status) &&
                    std::equal(bytes, bytes + 128, forth);
  ucnv_reset(conv);
  return same;
}

// The converter a thread used last, kept open for the next conversion: text of
// one column, one table and one session nearly always comes in one code page.
struct ThreadConverter {
  uint32_t CodePage = 0;
  ConverterPtr Conv;
  bool KeepsAscii = false;
};

// The thread's converter for CodePage (1252 when ICU has none); whoever
// converts through it resets it first (ResetConverter), 7-bit text that
// needs none does not.
ThreadConverter& ConverterFor(uint32_t codePage) {
  thread_local ThreadConverter last;
  if (!last.Conv || last.CodePage != codePage) {
    last.Conv.reset();
    ConverterPtr conv = OpenConverter(codePage);
    if (!conv) conv = OpenConverter(1252);
    last.KeepsAscii = conv && KeepsAscii(conv.get());
    last.Conv = std::move(conv);
    last.CodePage = codePage;
  }
  return last;
}

UConverter* ResetConverter(ThreadConverter& converter) {
  ucnv_reset(converter.Conv.get());
  return converter.Conv.get();
}

bool IsAscii(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

}  // namespace

bool IsCodePageSupported(uint32_t codePage) { return OpenConverter(codePage) != nullptr; }

std::string UnicodeToAnsi(std::u16string_view text, uint32_t codePage) {
  if (text.empty()) return {};
  ThreadConverter& converter = ConverterFor(codePage);
  if (converter.KeepsAscii && IsAscii(text)) return std::string(text.begin(), text.end());
  UConverter* conv = ResetConverter(converter);
  std::string out(static_cast<size_t>(UCNV_GET_MAX_BYTES_FOR_STRING(text.size(), ucnv_getMaxCharSize(conv))),
                  '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::string(text.size(), '?');
  out.resize(static_cast<size_t>(len));
  return out;
}

std::u16string AnsiToUnicode(std::string_view bytes, uint32_t codePage) {
  if (bytes.empty()) return {};
  ThreadConverter& converter = ConverterFor(codePage);
  if (converter.KeepsAscii) {
    // One pass widens the bytes and finds out whether any is above 0x7F.
    std::u16string out(bytes.size(), u'\0');
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char16_t* wide = out.data();
    unsigned char high = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      high |= in[i];
      wide[i] = in[i];
    }
    if (high < 0x80) return out;
  }
  UConverter* conv = ResetConverter(converter);
  std::u16string out(bytes.size() * 2 + 2, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = ucnv_toUChars(conv, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::u16string(bytes.size(), u'?');
  out.resize(static_cast<size_t>(len));
  return out;
}

}  // namespace cvn
