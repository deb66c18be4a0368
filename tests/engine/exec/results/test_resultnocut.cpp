// No value of a query result is ever cut: a result column takes the declared
// type of its select item, and a value longer than the column would be
// stored cut. Every query of the project's SQL corpora (the dialect corpus,
// the parser's and statement fuzzers' seeds; each expression of the parser's
// and evaluator's seeds as the select item of a query) is compiled against
// the compiler tests' catalog, and every text or byte select
// item is evaluated over rows of the longest values its columns hold (quote
// characters, letters, the widest numbers, dates and intervals), of short
// values and of NULLs; no value may pass the item's declared length.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/exec/eval/cvnevalcontext.h"
#include "engine/exec/eval/cvnevaluator.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/sql/core/cvntreewalk.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "tests/engine/sql/support/support_statement.h"
#include "tests/engine/sql/support/support_testcatalog.h"

namespace cvn {
namespace {

using test::TCVNTestParseEntry;

struct TCorpusText {
  std::string Source;
  TCVNTestParseEntry Entry = TCVNTestParseEntry::Statement;
  std::u16string Text;
};

std::filesystem::path SourcePath(std::initializer_list<const char*> parts) {
  std::filesystem::path path(CVN_SOURCE_DIR);
  for (const char* part : parts) path /= part;
  return path;
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A routine goes through the entry its first word names.
TCVNTestParseEntry RoutineEntry(const std::u16string& text) {
  std::u16string first;
  for (char16_t c : text) {
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
      if (first.empty()) continue;
      break;
    }
    first += c;
  }
  if (SameTextIgnoreCase(first, u"FUNCTION")) return TCVNTestParseEntry::Function;
  if (SameTextIgnoreCase(first, u"PROCEDURE")) return TCVNTestParseEntry::Procedure;
  if (SameTextIgnoreCase(first, u"JOB")) return TCVNTestParseEntry::Job;
  if (SameTextIgnoreCase(first, u"TRIGGER")) return TCVNTestParseEntry::Trigger;
  return TCVNTestParseEntry::Script;
}

std::vector<TCorpusText> ReadCorpora() {
  std::vector<TCorpusText> texts;
  // The dialect corpus: entries headed by "-- <entry>".
  const std::pair<const char*, TCVNTestParseEntry> headers[] = {
      {"-- statement", TCVNTestParseEntry::Statement},
      {"-- script", TCVNTestParseEntry::Script},
      {"-- function", TCVNTestParseEntry::Function},
      {"-- procedure", TCVNTestParseEntry::Procedure},
      {"-- job", TCVNTestParseEntry::Job},
      {"-- trigger", TCVNTestParseEntry::Trigger}};
  std::ifstream dialect(SourcePath({"tests", "engine", "sql", "fixtures", "dialect.sql"}));
  std::string line;
  bool inEntry = false;
  for (int number = 1; std::getline(dialect, line); ++number) {
    bool header = false;
    for (const auto& [text, entry] : headers) {
      if (line == text) {
        texts.push_back({"dialect.sql:" + std::to_string(number + 1), entry, {}});
        header = inEntry = true;
      }
    }
    if (header || line.rfind("--", 0) == 0 || !inEntry) continue;
    if (!texts.back().Text.empty()) texts.back().Text += u"\r\n";
    texts.back().Text += Utf8ToUtf16(line);
  }
  // The fuzzers' seeds: a byte of choices, then the text.
  const auto seeds = [&](const char* target, auto entryOf) {
    for (const auto& file : std::filesystem::directory_iterator(SourcePath({"fuzz", "corpus", target}))) {
      if (!file.is_regular_file()) continue;
      const std::string bytes = ReadBytes(file.path());
      if (bytes.size() < 2) continue;
      const std::u16string text = Utf8ToUtf16(bytes.substr(1));
      texts.push_back({std::string(target) + "/" + file.path().filename().string(),
                       entryOf(static_cast<uint8_t>(bytes[0]), text), text});
    }
  };
  seeds("parse", [](uint8_t choice, const std::u16string&) {
    return (choice & 1) != 0 ? TCVNTestParseEntry::Query : TCVNTestParseEntry::Expr;
  });
  seeds("statement", [](uint8_t choice, const std::u16string& text) {
    return (choice & 4) != 0 ? RoutineEntry(text) : TCVNTestParseEntry::Statement;
  });
  seeds("eval", [](uint8_t, const std::u16string&) { return TCVNTestParseEntry::Expr; });
  // An expression is a select item: over a table that has every column it
  // names (those named like a column of "typed" with that column's type).
  for (TCorpusText& text : texts) {
    if (text.Entry != TCVNTestParseEntry::Expr) continue;
    text.Entry = TCVNTestParseEntry::Query;
    text.Text = u"SELECT " + text.Text + u" AS item FROM samples";
  }
  return texts;
}

// The rows the items are evaluated over.
enum class TProfile { Quotes, Letters, Widest, Short, Nulls };
constexpr TProfile kProfiles[] = {TProfile::Quotes, TProfile::Letters, TProfile::Widest, TProfile::Short,
                                  TProfile::Nulls};

// The value of every column reference, typed as the reference and filled
// by the profile: texts and bytes at their full declared length.
class TSampleRow : public TCVNEvalContext {
 public:
  explicit TSampleRow(TProfile profile) : FProfile(profile) {}

  TCVNValue& ColumnValue(const TCVNExprToken& reference) override { return Sample(reference); }
  TCVNValue& ParameterValue(const TCVNExprToken& reference) override { return Sample(reference); }
  TCVNRandomGenerator& Random() override { return FRandom; }

 private:
  TCVNValue& Sample(const TCVNExprToken& reference) {
    std::unique_ptr<TCVNContainedValue>& value = FValues[&reference];
    if (!value) {
      value = std::make_unique<TCVNContainedValue>(csUnicode);
      value->SetDataType(reference.DataType());
      value->SetSubType(reference.SubType());
      value->SetLength(reference.Length());
      value->SetScale(reference.Scale());
      value->SetCollation(reference.Collation());
      Fill(*value, reference.Length());
    }
    return *value;
  }

  void Fill(TCVNValue& value, int32_t length) {
    if (FProfile == TProfile::Nulls && value.DataType() <= CVN_TYPE_BLOB) {
      value.SetNull(true);
      return;
    }
    const bool widest = FProfile == TProfile::Quotes || FProfile == TProfile::Widest;
    const bool small = FProfile == TProfile::Short || FProfile == TProfile::Nulls;
    const size_t count = small ? 1 : static_cast<size_t>(length > 0 ? length : 60);
    try {
      switch (value.DataType()) {
        case CVN_TYPE_CHAR:
        case CVN_TYPE_BLOB:
          if (value.SubType() == CVN_SUBTYPE_GUID) {
            value.SetAsString(u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
          } else if (value.DataType() == CVN_TYPE_BLOB && value.SubType() != CVN_SUBTYPE_CLOB) {
            std::vector<uint8_t> bytes(count, 0xFF);
            value.SetAsBytes(bytes);
          } else {
            std::u16string text;
            for (size_t i = 0; i < count; ++i)
              text += FProfile == TProfile::Quotes ? u'\'' : static_cast<char16_t>(u'a' + i % 26);
            value.SetAsString(text);
          }
          break;
        case CVN_TYPE_BYTE: {
          std::vector<uint8_t> bytes(value.SubType() == CVN_SUBTYPE_GUID ? 16 : count, 0xAB);
          value.SetAsBytes(bytes);
          break;
        }
        case CVN_TYPE_BOOLEAN:
          value.SetAsBoolean(FProfile != TProfile::Letters);
          break;
        case CVN_TYPE_SMALLINT:
          value.SetAsSmallInt(widest ? std::numeric_limits<int16_t>::min() : small ? 3 : 30);
          break;
        case CVN_TYPE_INTEGER:
          value.SetAsInteger(widest ? std::numeric_limits<int32_t>::min() : small ? 3 : 30);
          break;
        case CVN_TYPE_BIGINT:
          value.SetAsLargeInt(widest ? std::numeric_limits<int64_t>::min() : small ? 3 : 30);
          break;
        case CVN_TYPE_FLOAT:
          value.SetAsDouble(widest ? -1.23456789012345e-300 : small ? 0.5 : 1234567.25);
          break;
        case CVN_TYPE_DECIMAL:
          value.SetAsCurrency(widest ? std::numeric_limits<int64_t>::min() + 1 : small ? 5000 : 123456789);
          break;
        case CVN_TYPE_DATE:
          SetDate(value, widest);
          break;
        case CVN_TYPE_TIME:
          value.SetAsTime(widest ? 86399999 : 0);
          break;
        case CVN_TYPE_TIMESTAMP:
          SetDate(value, widest);
          break;
        case CVN_TYPE_YEARMONTH_INTERVAL:
          value.SetAsYearMonthInterval(widest ? -99999 * 12 - 11 : 14);
          break;
        case CVN_TYPE_DAYTIME_INTERVAL:
          value.SetAsDayTimeInterval(widest ? -int64_t{99999} * 86400000 - 86399999 : 90061001);
          break;
        default:
          value.SetNull(true);
      }
    } catch (const ECVNException&) {
      value.SetNull(true);
    }
  }

  // The last day the engine knows (or the last of year 9999), at the last
  // millisecond for a timestamp.
  static void SetDate(TCVNValue& value, bool widest) {
    const int32_t lastDay = 36524000 + 693594;
    for (int32_t day = widest ? lastDay : 693594 + 46000;; day -= 1000) {
      try {
        if (value.DataType() == CVN_TYPE_DATE)
          value.SetAsDate(day);
        else
          value.SetAsTimeStamp(int64_t{day} * 86400000 + (widest ? 86399999 : 0));
        return;
      } catch (const ECVNException&) {
        if (day < 693594) throw;
      }
    }
  }

  TProfile FProfile;
  std::map<const TCVNExprToken*, std::unique_ptr<TCVNContainedValue>> FValues;
  TCVNRandomGenerator FRandom{2026};
};

// The length of a value in its type's units: characters or bytes.
int64_t ValueLength(const TCVNValue& value) {
  if (value.DataType() == CVN_TYPE_BYTE) return static_cast<int64_t>(value.AsBytes().size());
  return static_cast<int64_t>(value.AsString().size());
}

bool HasDeclaredLength(const TCVNExprToken& item) {
  return (item.DataType() == CVN_TYPE_CHAR || item.DataType() == CVN_TYPE_BYTE) && item.Length() > 0;
}

struct TCheckCounts {
  int Texts = 0;
  int Compiled = 0;
  int Items = 0;
  int Evaluated = 0;
};

// What did not fit, one line per item and profile; counts what was checked.
std::string UncoveredItems(const TCorpusText& corpusText, TCheckCounts& counts) {
  TCVNRoutineParser parser;
  TCVNSQLValidater validater;
  TCVNSQLTextBuilder builder;
  test::TCVNTestCatalogExpr expr;
  expr.SetParser(&parser);
  expr.SetValidater(&validater);
  expr.SetBuilder(&builder);
  expr.SetLenient(true);
  expr.SetParseEntry(corpusText.Entry);
  TCVNParseOptions options = test::kDatabaseStatementOptions;
  if (corpusText.Entry == TCVNTestParseEntry::Procedure) options += poAllowCursorReturn;
  if (corpusText.Entry == TCVNTestParseEntry::Script || corpusText.Entry == TCVNTestParseEntry::Job)
    options += poAllowDatabaseUse;
  expr.SetParseOptions(options);
  expr.SetExpression(corpusText.Text);
  ++counts.Texts;
  try {
    expr.Compile();
  } catch (const ECVNException&) {
    return {};  // texts that do not compile are the compiler tests' concern
  }
  ++counts.Compiled;
  // The select items of every query in the tree.
  std::vector<TCVNExprToken*> items;
  TCVNExprToken* tree = expr.Tokens();
  ForEachToken(tree, [&](TCVNExprToken& node) {
    if (node.TokenType() != ttQUERY) return;
    TCVNExprToken* select = node.Argument(CVN_QUERY_SELECT);
    for (int32_t i = 0; select != nullptr && i < select->NumArguments(); ++i) {
      TCVNExprToken* column = select->Argument(i);
      TCVNExprToken* item = column != nullptr ? column->Argument(CVN_SELECTCOLUMN_EXPR) : nullptr;
      if (item != nullptr && HasDeclaredLength(*item)) items.push_back(item);
    }
  });
  std::string problems;
  for (TCVNExprToken* item : items) {
    ++counts.Items;
    const int32_t declared = item->Length();
    bool evaluated = false;
    for (TProfile profile : kProfiles) {
      TSampleRow row(profile);
      TCVNExprEvaluator evaluator(csUnicode, &row);
      int64_t length = -1;
      try {
        evaluator.Initialize(item);
        evaluator.Evaluate(item);
        if (item->Value() != nullptr && !item->Value()->Null()) length = ValueLength(*item->Value());
        evaluated = true;
      } catch (const std::exception&) {
        // no value over this row (a subquery, a user routine, a conversion error)
      }
      // The node's values refer to the row's: they go first.
      evaluator.Reset(item);
      if (length > declared)
        problems += corpusText.Source + ": " + Utf16ToUtf8(expr.Build(item, false, false, false)) +
                    " gives " + std::to_string(length) + ", declares " + std::to_string(declared) +
                    " (profile " + std::to_string(static_cast<int>(profile)) + ")\n";
    }
    if (evaluated) ++counts.Evaluated;
  }
  return problems;
}

TEST(ResultNoCut, NoValueOfAnyCorpusQueryPassesItsDeclaredLength) {
  TCheckCounts counts;
  for (const TCorpusText& text : ReadCorpora()) EXPECT_EQ(UncoveredItems(text, counts), "");
  // Most texts compile; the text items among their select lists (19 when
  // this was written, each giving values over the sample rows) keep the
  // check from passing on nothing.
  EXPECT_GT(counts.Texts, 500);
  EXPECT_GT(counts.Compiled, 350);
  EXPECT_GE(counts.Items, 15);
  EXPECT_GE(counts.Evaluated, 15);
}

}  // namespace
}  // namespace cvn
