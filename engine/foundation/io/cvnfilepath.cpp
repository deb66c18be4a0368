#include "engine/foundation/io/cvnfilepath.h"

#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

namespace {

// Position of the extension's dot, or npos when the last path element has none.
size_t ExtensionDot(std::u16string_view FileName) {
  const size_t dot = FileName.rfind(u'.');
  if (dot == std::u16string_view::npos) return dot;
  const size_t separator = FileName.rfind(CVNPathSeparator);
  if (separator != std::u16string_view::npos && separator > dot) return std::u16string_view::npos;
  return dot;
}

}  // namespace

bool IsRelativePath(std::u16string_view Path) { return Path.empty() || Path.front() != CVNPathSeparator; }

std::u16string ExtractDirectoryFromPath(std::u16string_view Path) {
  const size_t separator = Path.rfind(CVNPathSeparator);
  if (separator == std::u16string_view::npos) return std::u16string(Path);
  return std::u16string(Path.substr(0, separator));
}

std::u16string ExtractNameFromPath(std::u16string_view Path) {
  const size_t separator = Path.rfind(CVNPathSeparator);
  if (separator == std::u16string_view::npos) return std::u16string(Path);
  return std::u16string(Path.substr(separator + 1));
}

std::u16string ExtractFileExtension(std::u16string_view FileName) {
  const size_t dot = ExtensionDot(FileName);
  if (dot == std::u16string_view::npos) return {};
  return std::u16string(FileName.substr(dot));
}

std::u16string RemoveFileExtension(std::u16string_view FileName, std::u16string_view Extension) {
  const size_t dot = ExtensionDot(FileName);
  if (dot == std::u16string_view::npos) return std::u16string(FileName);
  if (!Extension.empty() && !SameTextIgnoreCase(FileName.substr(dot), Extension)) {
    return std::u16string(FileName);
  }
  return std::u16string(FileName.substr(0, dot));
}

std::u16string ChangeFileExtension(std::u16string_view FileName, std::u16string_view NewExtension) {
  const size_t dot = ExtensionDot(FileName);
  if (dot == std::u16string_view::npos) return std::u16string(FileName);
  std::u16string result(FileName.substr(0, dot));
  result += NewExtension;
  return result;
}

std::u16string ReplaceFileExtension(std::u16string_view FileName, std::u16string_view Extension,
                                    std::u16string_view NewExtension) {
  std::u16string result = TrimChar(FileName, u' ');
  const size_t dot = ExtensionDot(result);
  if (dot != std::u16string::npos && SameTextIgnoreCase(std::u16string_view(result).substr(dot), Extension)) {
    result.resize(dot);
  }
  result += NewExtension;
  return result;
}

std::u16string AddTrailingBackslash(std::u16string_view Path) {
  std::u16string result = TrimBlanksAndLineBreaks(Path);
  if (!result.empty() && result.back() != CVNPathSeparator) result += CVNPathSeparator;
  return result;
}

std::u16string RemoveTrailingBackslash(std::u16string_view Path) {
  std::u16string result = TrimBlanksAndLineBreaks(Path);
  if (!result.empty() && result.back() == CVNPathSeparator) result.pop_back();
  return result;
}

}  // namespace cvn
