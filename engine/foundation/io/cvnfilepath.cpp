/*
 * Splits and rewrites "/"-separated UTF-16 paths purely as text, without asking a file system
 * whether anything exists. The extension functions share one search for the dot, so they agree on
 * what counts as an extension. The text results are new strings, and the views passed in stay as
 * they are.
 */
#include "engine/foundation/io/cvnfilepath.h"

#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

namespace {

// Position of the extension's dot, or npos when the last path element has none.
size_t ExtensionDot(std::u16string_view fileName) {
  const size_t dot = fileName.rfind(u'.');
  if (dot == std::u16string_view::npos) return dot;
  const size_t separator = fileName.rfind(CVNPathSeparator);
  // A dot before the last separator belongs to a directory: in "a.b/c" the dot is at 1 and the
  // separator at 3, so there is no extension.
  if (separator != std::u16string_view::npos && separator > dot) return std::u16string_view::npos;
  return dot;
}

}  // namespace

// The empty test must come first, because front() on an empty view is undefined.
bool IsRelativePath(std::u16string_view path) { return path.empty() || path.front() != CVNPathSeparator; }

std::u16string ExtractDirectoryFromPath(std::u16string_view path) {
  const size_t separator = path.rfind(CVNPathSeparator);
  if (separator == std::u16string_view::npos) return std::u16string(path);
  return std::u16string(path.substr(0, separator));
}

std::u16string ExtractNameFromPath(std::u16string_view path) {
  const size_t separator = path.rfind(CVNPathSeparator);
  if (separator == std::u16string_view::npos) return std::u16string(path);
  // A path that ends in the separator has an empty name: "a/b/" gives "".
  return std::u16string(path.substr(separator + 1));
}

std::u16string ExtractFileExtension(std::u16string_view fileName) {
  const size_t dot = ExtensionDot(fileName);
  if (dot == std::u16string_view::npos) return {};
  return std::u16string(fileName.substr(dot));
}

std::u16string RemoveFileExtension(std::u16string_view fileName, std::u16string_view extension) {
  const size_t dot = ExtensionDot(fileName);
  if (dot == std::u16string_view::npos) return std::u16string(fileName);
  // Extension needs its own dot to match, since the text compared starts at the dot.
  if (!extension.empty() && !SameTextIgnoreCase(fileName.substr(dot), extension)) {
    return std::u16string(fileName);
  }
  return std::u16string(fileName.substr(0, dot));
}

std::u16string ChangeFileExtension(std::u16string_view fileName, std::u16string_view newExtension) {
  const size_t dot = ExtensionDot(fileName);
  if (dot == std::u16string_view::npos) return std::u16string(fileName);
  std::u16string result(fileName.substr(0, dot));
  result += newExtension;
  return result;
}

std::u16string ReplaceFileExtension(std::u16string_view fileName, std::u16string_view extension,
                                    std::u16string_view newExtension) {
  std::u16string result = TrimChar(fileName, u' ');
  const size_t dot = ExtensionDot(result);
  // With ".txt" and ".bak", "a.TXT" becomes "a.bak" but "a.doc" becomes "a.doc.bak".
  if (dot != std::u16string::npos && SameTextIgnoreCase(std::u16string_view(result).substr(dot), extension)) {
    result.resize(dot);
  }
  result += newExtension;
  return result;
}

std::u16string AddTrailingBackslash(std::u16string_view path) {
  std::u16string result = TrimBlanksAndLineBreaks(path);
  // An empty path stays empty; a separator alone would turn it into an absolute path.
  if (!result.empty() && result.back() != CVNPathSeparator) result += CVNPathSeparator;
  return result;
}

std::u16string RemoveTrailingBackslash(std::u16string_view path) {
  std::u16string result = TrimBlanksAndLineBreaks(path);
  // Only one separator goes: "a//" becomes "a/", and "/" becomes empty.
  if (!result.empty() && result.back() == CVNPathSeparator) result.pop_back();
  return result;
}

}  // namespace cvn
