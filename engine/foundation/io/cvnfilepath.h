#pragma once
// Small helpers on file names and paths, on the engine's UTF-16 text. The path
// separator is "/" (CVNPathSeparator); the helpers named after a backslash add
// or remove that separator. A file's extension is the text from the last "."
// of its last path element on, the dot included.

#include <string>
#include <string_view>

namespace cvn {

inline constexpr char16_t CVNPathSeparator = u'/';

// True when the path does not start with the separator.
bool IsRelativePath(std::u16string_view path);
// The text before the last separator; the whole text when there is none.
std::u16string ExtractDirectoryFromPath(std::u16string_view path);
// The text after the last separator; the whole text when there is none.
std::u16string ExtractNameFromPath(std::u16string_view path);
// The extension, dot included; empty when the last path element has no dot.
std::u16string ExtractFileExtension(std::u16string_view fileName);
// The name without its extension; with a non-empty Extension only when the
// extension equals it ignoring case, else the name unchanged.
std::u16string RemoveFileExtension(std::u16string_view fileName, std::u16string_view extension = {});
// The name with its extension replaced by NewExtension; unchanged when it has none.
std::u16string ChangeFileExtension(std::u16string_view fileName, std::u16string_view newExtension);
// The name trimmed of blanks; when its extension equals Extension (ignoring
// case) that extension is replaced by NewExtension, otherwise NewExtension is
// appended.
std::u16string ReplaceFileExtension(std::u16string_view fileName, std::u16string_view extension,
                                    std::u16string_view newExtension);
// The path trimmed of blanks and line breaks, with the separator appended when
// it is not empty and does not end with one.
std::u16string AddTrailingBackslash(std::u16string_view path);
// The path trimmed of blanks and line breaks, without one trailing separator.
std::u16string RemoveTrailingBackslash(std::u16string_view path);

}  // namespace cvn
