#include "engine/components/cvnsqlnames.h"

#include <vector>

#include "engine/components/cvndataset.h"
#include "engine/foundation/text/cvncharset.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnsqlscan.h"

namespace cvn {

namespace {

// The text as the engine's scanner cuts it: words, quoted strings and
// names with their quotes, single other characters; blanks, comments and
// statement terminators left out.
std::vector<std::u16string> Tokens(std::u16string_view sql) {
  std::vector<std::u16string> tokens;
  int32_t position = 1;
  for (;;) {
    std::u16string token = NextSQLToken(sql, position);
    if (token.empty()) return tokens;
    tokens.push_back(std::move(token));
  }
}

bool IsWord(const std::u16string& token, std::u16string_view word) { return SameTextIgnoreCase(token, word); }

bool IsQuotedName(const std::u16string& token) { return token.size() >= 2 && token.front() == u'"'; }

bool IsPlainName(const std::u16string& token) {
  return !token.empty() && IsLetterOrDigitChar(token.front()) && !IsDigitChar(token.front());
}

bool IsNumber(const std::u16string& token) {
  if (token.empty()) return false;
  for (char16_t unit : token)
    if (!IsDigitChar(unit)) return false;
  return true;
}

// A quoted name without its quotes, a doubled quote inside as one; a plain
// name as it stands.
std::u16string NamePart(const std::u16string& token) {
  if (!IsQuotedName(token)) return token;
  const size_t end = token.back() == u'"' ? token.size() - 1 : token.size();
  std::u16string name;
  for (size_t index = 1; index < end; ++index) {
    name += token[index];
    if (token[index] == u'"' && index + 1 < end && token[index + 1] == u'"') ++index;
  }
  return name;
}

bool IsNamePart(const std::u16string& token) { return IsPlainName(token) || IsQuotedName(token); }

// The parts of a (qualified) name from tokens[index] on, index left after
// it; none when no name starts there.
std::vector<std::u16string> ReadName(const std::vector<std::u16string>& tokens, size_t& index) {
  std::vector<std::u16string> parts;
  if (index >= tokens.size() || !IsNamePart(tokens[index])) return parts;
  parts.push_back(NamePart(tokens[index++]));
  while (index + 1 < tokens.size() && tokens[index] == u"." && IsNamePart(tokens[index + 1])) {
    parts.push_back(NamePart(tokens[index + 1]));
    index += 2;
  }
  return parts;
}

// Calls found (index) for every token outside parentheses; found answers
// true to stop.
template <typename F>
void ForEachOutermost(const std::vector<std::u16string>& tokens, F&& found) {
  int32_t depth = 0;
  for (size_t index = 0; index < tokens.size(); ++index) {
    if (tokens[index] == u"(") {
      ++depth;
    } else if (tokens[index] == u")") {
      if (depth > 0) --depth;
    } else if (depth == 0 && found(index)) {
      return;
    }
  }
}

void AddField(std::u16string& list, const std::u16string& name) {
  if (!list.empty()) list += u';';
  list += name;
}

// Words that end an ORDER BY clause's items.
bool EndsOrderBy(const std::u16string& token) {
  return IsWord(token, u"RANGE") || IsWord(token, u"NOJOINOPTIMIZE") || IsWord(token, u"JOINOPTIMIZECOSTS") ||
         IsWord(token, u"JOININDEXTHRESHHOLD");
}

}  // namespace

std::u16string GetTableNameFromSQL(std::u16string_view sql) {
  const std::vector<std::u16string> tokens = Tokens(sql);
  std::u16string table;
  ForEachOutermost(tokens, [&](size_t index) {
    if (!IsWord(tokens[index], u"FROM")) return false;
    size_t at = index + 1;
    for (const std::u16string& part : ReadName(tokens, at)) {
      if (!table.empty()) table += u'.';
      table += part;
    }
    return true;
  });
  return table;
}

std::optional<TCVNIndexDefinition> GetIndexForOrderBy(std::u16string_view sql, const TCVNDataSet* dataSet) {
  const std::vector<std::u16string> tokens = Tokens(sql);
  // The last ORDER BY outside parentheses: the one of the whole statement.
  size_t start = 0;
  ForEachOutermost(tokens, [&](size_t index) {
    if (IsWord(tokens[index], u"ORDER") && index + 1 < tokens.size() && IsWord(tokens[index + 1], u"BY"))
      start = index + 2;
    return false;
  });
  if (start == 0) return std::nullopt;
  TCVNIndexDefinition definition;
  size_t index = start;
  for (;;) {
    std::u16string field;
    if (index < tokens.size() && IsNumber(tokens[index])) {
      // Positions beyond any field count fail without being read whole.
      if (dataSet == nullptr || tokens[index].size() > 9) return std::nullopt;
      size_t number = 0;
      for (char16_t unit : tokens[index]) number = number * 10 + size_t(unit - u'0');
      if (number < 1 || number > size_t(dataSet->FieldCount())) return std::nullopt;
      field = dataSet->Fields(int32_t(number - 1)).FieldName();
      ++index;
    } else {
      const std::vector<std::u16string> parts = ReadName(tokens, index);
      if (parts.empty()) return std::nullopt;
      field = parts.back();
    }
    AddField(definition.Fields, field);
    if (index < tokens.size() && (IsWord(tokens[index], u"DESC") || IsWord(tokens[index], u"DESCENDING"))) {
      AddField(definition.DescFields, field);
      ++index;
    } else if (index < tokens.size() &&
               (IsWord(tokens[index], u"ASC") || IsWord(tokens[index], u"ASCENDING"))) {
      ++index;
    }
    if (index >= tokens.size() || EndsOrderBy(tokens[index])) return definition;
    // Anything but the next item is an expression.
    if (tokens[index] != u",") return std::nullopt;
    ++index;
  }
}

}  // namespace cvn
