#include "engine/sql/core/cvncompiledexpr.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnkeywords.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvncharset.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/sql/core/cvnlexer.h"
#include "engine/sql/core/cvntreesearch.h"
#include "engine/sql/core/cvntreewalk.h"

namespace cvn {

namespace {

// The first FROM entry of the query enclosing token, or nullptr.
const TCVNExprToken* FirstFromEntry(const TCVNExprToken* token) {
  const TCVNExprToken* query = FindQueryToken(token);
  const TCVNExprToken* from = query == nullptr ? nullptr : query->Argument(CVN_QUERY_FROM);
  return from == nullptr ? nullptr : from->Argument(0);
}

// The text without trailing blanks and then without trailing CR LF pairs.
std::u16string_view TrimForCompare(std::u16string_view text) {
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  while (text.size() >= 2 && text[text.size() - 2] == u'\r' && text.back() == u'\n') text.remove_suffix(2);
  return text;
}

// Visits the nodes the row-filter operations reach: binary, unary, predicate,
// function and row-value nodes and what they hold.
template <typename Visit>
void ForEachConditionToken(TCVNExprToken* token, const Visit& visit) {
  FindReachedToken(token, [&visit](TCVNExprToken& node) {
    visit(node);
    return false;
  });
}

// ---- Renaming ------------------------------------------------------------------------------------------

// Where one name part is written in the text: [Start, End) and whether in double quotes.
struct TWrittenPart {
  size_t Start = 0;
  size_t End = 0;
  bool Quoted = false;
  std::u16string Text;  // the name as the lexer reads it
};

// The last name part of the (possibly qualified) reference written at pos:
// name { "." name }, read by the lexer, so blanks and comments may stand
// around the dots.
bool FindWrittenName(std::u16string_view text, size_t pos, TWrittenPart& name) {
  if (pos >= text.size()) return false;
  TCVNLexer lexer;
  bool found = false;
  try {
    lexer.InitializeText(text.substr(pos));
    if (lexer.TokenPos() != 1) return false;  // the reference starts right at pos
    while (lexer.IsIdentifier()) {
      name.Start = pos + static_cast<size_t>(lexer.TokenPos() - 1);
      name.End = pos + static_cast<size_t>(lexer.Pos() - 1);
      name.Quoted = lexer.Token() == tkQuotedIdentifier;
      name.Text = lexer.GetTokenText();
      found = true;
      if (lexer.NextToken() != u'.') break;
      lexer.NextToken();  // t.* and the like end the name at t
    }
  } catch (const ECVNException&) {
    // What follows the name does not read (it never does in compiled text).
  }
  return found;
}

// Words that an unquoted name may not be: they start other constructs of an
// expression, so the name would no longer read as a name.
bool IsReservedExpressionWord(std::u16string_view word) {
  static constexpr std::array<std::u16string_view, 20> kWords = {
      u"AND",   u"AS",   u"BETWEEN", u"CONTAINS", u"DATE",   u"DOES", u"ESCAPE",
      u"FALSE", u"FROM", u"IN",      u"INTERVAL", u"IS",     u"LIKE", u"MOD",
      u"NAN",   u"NOT",  u"NULL",    u"OR",       u"SELECT", u"TABLE"};
  for (std::u16string_view reserved : kWords) {
    if (SameTextIgnoreCase(word, reserved)) return true;
  }
  return SameTextIgnoreCase(word, u"TIME") || SameTextIgnoreCase(word, u"TIMESTAMP") ||
         SameTextIgnoreCase(word, u"TRUE") || FunctionNameIndex(word) >= 0;
}

bool CanStandBare(std::u16string_view name) {
  if (name.empty() || !IsLexIdentifierStart(name[0])) return false;
  for (char16_t ch : name.substr(1)) {
    if (!IsLexIdentifierChar(ch)) return false;
  }
  return !IsReservedExpressionWord(name);
}

}  // namespace

// ---- Creation and text ------------------------------------------------------------------------------------

// Sets FCompiling for the length of one compile cycle.
class TCVNCompiledExpr::TCompilingScope {
 public:
  explicit TCompilingScope(bool& flag) noexcept : FFlag(flag) { FFlag = true; }
  ~TCompilingScope() { FFlag = false; }
  TCompilingScope(const TCompilingScope&) = delete;
  TCompilingScope& operator=(const TCompilingScope&) = delete;

 private:
  bool& FFlag;
};

TCVNCompiledExpr::TCVNCompiledExpr() = default;

TCVNCompiledExpr::~TCVNCompiledExpr() { Clear(); }

void TCVNCompiledExpr::SetExpressionText(TCVNString value) {
  FExpression = std::move(value);
  FExpressionLength = static_cast<int32_t>(FExpression.size());
}

void TCVNCompiledExpr::SetExpression(const TCVNString& value) {
  if (value == FExpression) return;
  SetExpressionText(value);
  ExpressionChanged();
}

void TCVNCompiledExpr::SetCompiled(bool value) {
  if (FCompiling) return;
  TCompilingScope compiling(FCompiling);
  if (value == FCompiled) return;
  Clear();
  if (value) {
    TCVNExprTokenPtr tree = ParseTokens();
    if (tree) {
      AdoptTokens(std::move(tree));
      try {
        ValidateTokens();
        AfterCompile();
      } catch (...) {
        Clear();
        throw;
      }
    }
  } else {
    AfterDecompile();
  }
  FCompiled = value;
}

// ---- TCVNExpr operations
// ------------------------------------------------------------------------------------

void TCVNCompiledExpr::ExprError(const TCVNString& message, int32_t line, int32_t column) {
  if (FStartLine != 0) line = FStartLine;
  if (FStartColumn != 0) column = FStartColumn;
  throw ECVNException(TCVNErrorTemplate::Compile,
                      {GetTypeName(), IntToStr16(line), IntToStr16(column), message}, line, column);
}

void TCVNCompiledExpr::SetTokens(TCVNExprToken* value) {
  // Read before the tree is replaced: value may belong to it.
  TCVNString text;
  if (value != nullptr && value->UpperToken() != nullptr) text = value->UpperToken()->TokenConstant();
  TCVNExpr::SetTokens(value);
  if (value != nullptr) {
    SetExpressionText(std::move(text));
    FCompiled = true;
  } else {
    SetExpressionText(TCVNString());
    FCompiled = false;
  }
}

int64_t TCVNCompiledExpr::GetMemorySize() const {
  return TCVNExpr::GetMemorySize() + 2 * static_cast<int64_t>(FExpression.size());
}

void TCVNCompiledExpr::Clear() {
  if (GetOwnsTokens()) {
    ForEachTokenPostOrder(Tokens(), [this](TCVNExprToken& token) { ReleaseResolvedNode(&token); });
  }
  TCVNExpr::Clear();
}

void TCVNCompiledExpr::Assign(const TCVNExpr& from, bool copyReferences) {
  if (&from == this) return;
  TCVNExpr::Assign(from, copyReferences);
  const auto* source = dynamic_cast<const TCVNCompiledExpr*>(&from);
  if (source == nullptr) return;
  SetExpressionText(source->FExpression);
  if (copyReferences) {
    FCompiled = source->FCompiled;
  } else {
    // A tree of the previous text must not outlive it.
    Clear();
    FCompiled = false;
  }
}

bool TCVNCompiledExpr::Compare(const TCVNExpr& other) const {
  const auto* source = dynamic_cast<const TCVNCompiledExpr*>(&other);
  if (source == nullptr) return false;
  return SameTextIgnoreCase(TrimForCompare(FExpression), TrimForCompare(source->FExpression));
}

void TCVNCompiledExpr::Save(TCVNMemoryStream& stream) { stream.WriteString(FExpression); }

void TCVNCompiledExpr::Load(TCVNMemoryStream& stream) {
  TCVNString text = stream.ReadString();
  if (text == FExpression) return;
  SetExpressionText(std::move(text));
  SetCompiled(false);
}

// ---- Hooks: base answers
// ---------------------------------------------------------------------------------------

TCVNExprTokenPtr TCVNCompiledExpr::ParseTokens() { return nullptr; }
void TCVNCompiledExpr::ValidateTokens() {}

TCVNString TCVNCompiledExpr::GetDatabaseName(const TCVNExprToken* token) {
  if (token == nullptr || token->TokenType() != ttCOLUMNREF) return TCVNString();
  const TCVNExprToken* entry = FirstFromEntry(token);
  return entry == nullptr ? TCVNString() : entry->DatabaseName();
}

TCVNString TCVNCompiledExpr::GetSourceName(const TCVNExprToken* token) {
  const TCVNExprToken* entry = FirstFromEntry(token);
  return entry == nullptr ? TCVNString() : entry->SourceName();
}

TCVNString TCVNCompiledExpr::GetFirstTableName(const TCVNExprToken* token) {
  const TCVNExprToken* entry = FirstFromEntry(token);
  return entry == nullptr ? TCVNString() : entry->Name();
}

void TCVNCompiledExpr::OpenUsedDatabase(TCVNExprToken*) {}
void TCVNCompiledExpr::CloseUsedDatabase(TCVNExprToken*) {}
void TCVNCompiledExpr::ExpandWildcardColumn(TCVNExprToken*, TCVNExprToken*, int32_t&, TCVNExprToken*) {}
void TCVNCompiledExpr::AddInsertColumns(TCVNExprToken*, TCVNExprToken*) {}
void TCVNCompiledExpr::OpenQualifiedDatabase(TCVNExprToken*) {}
void TCVNCompiledExpr::CloseQualifiedDatabase(TCVNExprToken*) {}
TCVNExprTokenPtr TCVNCompiledExpr::FunctionParameterType(const TCVNString&, int32_t) { return nullptr; }
TCVNExprTokenPtr TCVNCompiledExpr::ProcedureParameterType(const TCVNString&, int32_t) { return nullptr; }
bool TCVNCompiledExpr::EntryHasColumn(TCVNExprToken*, TCVNExprToken*) { return false; }
void TCVNCompiledExpr::BindReference(TCVNExprToken*, TCVNTokenType) {}
void TCVNCompiledExpr::ReleaseResolvedNode(TCVNExprToken*) {}
bool TCVNCompiledExpr::HasTextIndex(TCVNExprToken*) { return false; }

void TCVNCompiledExpr::PrepareColumnReference(TCVNExprToken* column) {
  if (column != nullptr) column->SetTokenOperator(toNONE);
}

void TCVNCompiledExpr::FromEntryResolved(TCVNExprToken*) {}
void TCVNCompiledExpr::ColumnResolved(TCVNExprToken*) {}
void TCVNCompiledExpr::FunctionResolved(TCVNExprToken*) {}
void TCVNCompiledExpr::ProcedureResolved(TCVNExprToken*) {}

int32_t TCVNCompiledExpr::FilterRowSize() { return 0; }
int32_t TCVNCompiledExpr::FilterRowCount() { return 0; }
TCVNString TCVNCompiledExpr::FilterTableName() { return TCVNString(); }

void TCVNCompiledExpr::EstimateFilterCondition(TCVNExprToken* token) {
  if (token == nullptr) return;
  token->SetOptimizeType(0);
  token->SetOptimizeCount(0);
  token->SetOptimizeCost(0);
  token->SetOptimizeName(TCVNString());
  token->SetOptimizeHintName(TCVNString());
}

void TCVNCompiledExpr::ExpressionChanged() { SetCompiled(false); }
void TCVNCompiledExpr::AfterCompile() {}
void TCVNCompiledExpr::AfterDecompile() {}
bool TCVNCompiledExpr::AllowTableQualifier() { return false; }

TCVNString TCVNCompiledExpr::Build(TCVNExprToken*, bool, bool, bool) { return TCVNString(); }

void TCVNCompiledExpr::Unlock() {}

TCVNString TCVNCompiledExpr::GetPlan() {
  if (!FCompiled) return TCVNString();
  return Build(Tokens(), true, FCostOptimization, true);
}

// ---- Renaming
// --------------------------------------------------------------------------------------------------

// The tree walk would shift positions in tree order, which is not text order
// once operands have been commuted; the occurrences are therefore replaced
// from the end of the text backwards, where no earlier replacement can move them.
void TCVNCompiledExpr::RenameSymbols(TCVNTokenType symbolType, const TCVNString& oldName,
                                     const TCVNString& newName) {
  Compile();
  std::vector<TCVNExprToken*> symbols;
  ForEachTokenPostOrder(Tokens(), [&](TCVNExprToken& token) {
    if (token.TokenType() == symbolType && SameTextIgnoreCase(token.Name(), oldName))
      symbols.push_back(&token);
  });
  std::stable_sort(symbols.begin(), symbols.end(), [](const TCVNExprToken* a, const TCVNExprToken* b) {
    return a->ExprPos() > b->ExprPos();
  });
  TCVNString text = FExpression;
  int32_t lastReplaced = -1;
  // Each replacement: where the replaced name ended (in the original text,
  // since later text is replaced first) and how much longer the text became.
  std::vector<std::pair<size_t, int64_t>> shifts;
  for (TCVNExprToken* token : symbols) {
    token->SetName(newName);
    const int32_t pos = token->ExprPos();
    if (pos < 1 || pos == lastReplaced) continue;  // no position, or the same occurrence twice
    TWrittenPart written;
    if (!FindWrittenName(text, static_cast<size_t>(pos - 1), written) ||
        !SameTextIgnoreCase(written.Text, oldName)) {
      continue;  // the text at the position is not this name: leave it as written
    }
    const std::u16string replacement =
        !written.Quoted && CanStandBare(newName) ? std::u16string(newName) : QuoteIdentifier(newName);
    text.replace(written.Start, written.End - written.Start, replacement);
    shifts.emplace_back(written.End, static_cast<int64_t>(replacement.size()) -
                                         static_cast<int64_t>(written.End - written.Start));
    lastReplaced = pos;
  }
  // Nodes written after a replaced name move with the text, so that a later
  // rename finds them where they now stand.
  if (!shifts.empty()) {
    ForEachToken(Tokens(), [&shifts](TCVNExprToken& token) {
      const int32_t pos = token.ExprPos();
      if (pos < 1) return;
      int64_t moved = pos;
      for (const auto& [end, delta] : shifts)
        if (static_cast<size_t>(pos - 1) >= end) moved += delta;
      token.SetExprPos(static_cast<int32_t>(moved));
    });
  }
  SetExpressionText(std::move(text));
}

// ---- Row-filter preparation
// --------------------------------------------------------------------------------------

void TCVNCompiledExpr::NormalizeTokens(TCVNExprToken* token, bool caseInsensitiveMatch, bool noPartialMatch) {
  if (token == nullptr) return;
  switch (token->TokenType()) {
    case ttBINARY: {
      const bool leftColumns = ContainsColumnRef(token->LeftToken());
      const bool rightColumns = ContainsColumnRef(token->RightToken());
      if (!IsComparisonOperator(token->TokenOperator()) || leftColumns == rightColumns) {
        NormalizeTokens(token->LeftToken(), caseInsensitiveMatch, noPartialMatch);
        NormalizeTokens(token->RightToken(), caseInsensitiveMatch, noPartialMatch);
        return;
      }
      if (rightColumns) Commute(*token);
      TCVNExprToken* left = token->LeftToken();
      TCVNExprToken* right = token->RightToken();
      if (left == nullptr || right == nullptr || right->TokenType() != ttCONST ||
          (token->TokenOperator() != toEQ && token->TokenOperator() != toNE) ||
          right->DataType() != CVN_TYPE_CHAR) {
        return;
      }
      if (!left->IgnoreCase()) left->SetIgnoreCase(caseInsensitiveMatch);
      if (noPartialMatch || token->PartialLength() != 0) return;
      // Only a trailing run of "*" makes a prefix: 'a*b*' compares as written.
      TCVNString text = right->TokenConstant();
      const size_t run = text.find_last_not_of(u'*') + 1;  // npos + 1 = 0: only "*"
      if (run == text.size() || text.find(u'*') < run) return;
      text.resize(run);
      if (!text.empty()) {
        token->SetPartialLength(static_cast<int32_t>(text.size()));
        right->SetLength(static_cast<int32_t>(text.size()));
        right->SetTokenConstant(std::move(text));
        return;
      }
      // A prefix of nothing: = matches every value, <> none; as the negation
      // of =, <> becomes IS NULL.
      const bool equal = token->TokenOperator() == toEQ;
      TCVNExprTokenPtr tested = token->ReleaseLeftToken();
      TCVNExprTokenPtr constant = token->ReleaseRightToken();
      auto null = std::make_unique<TCVNExprToken>(ttCONST, toNONE);
      null->SetTokenConstant(u"NULL");
      null->AssignPos(*constant);
      token->SetTokenType(ttEXTBINARY);
      token->SetTokenOperator(equal ? toISNOTNULL : toISNULL);
      token->SetNumArguments(CVN_ISNULL_SLOT_COUNT);
      token->SetArgument(CVN_PREDICATE_VALUE, std::move(tested));
      token->SetArgument(CVN_ISNULL_CONSTANT, std::move(null));
      return;
    }
    case ttEXTBINARY: {
      TCVNExprToken* tested = token->Argument(CVN_PREDICATE_VALUE);
      if (tested != nullptr && !tested->IgnoreCase()) tested->SetIgnoreCase(caseInsensitiveMatch);
      for (int32_t i = 0; i < token->NumArguments(); ++i) {
        NormalizeTokens(token->Argument(i), caseInsensitiveMatch, noPartialMatch);
      }
      return;
    }
    case ttFUNCREF:
    case ttROWVALUE:
      for (int32_t i = 0; i < token->NumArguments(); ++i) {
        NormalizeTokens(token->Argument(i), caseInsensitiveMatch, noPartialMatch);
      }
      return;
    case ttUNARY:
      NormalizeTokens(token->LeftToken(), caseInsensitiveMatch, noPartialMatch);
      return;
    default:
      return;
  }
}

void TCVNCompiledExpr::Normalize(bool caseInsensitiveMatch, bool noPartialMatch) {
  if (!FCompiled || Tokens() == nullptr) return;
  NormalizeTokens(Tokens(), caseInsensitiveMatch, noPartialMatch);
  TCVNExprTokenPtr tree = ReleaseTokens();
  if (!tree) return;  // a borrowed tree is rewritten in place only
  AdoptTokens(PushDownNot(std::move(tree), false));
}

void TCVNCompiledExpr::SetupLinkedColumns(const TCVNExprToken* targetTableToken) {
  if (!FCompiled) return;
  ForEachConditionToken(Tokens(), [targetTableToken](TCVNExprToken& token) {
    if (token.TokenType() == ttCOLUMNREF) {
      if (token.SourceToken() != nullptr && token.SourceToken() != targetTableToken) {
        token.SetTokenType(ttLINKEDCOLUMNREF);
      }
    } else if (token.TokenType() == ttLINKEDCOLUMNREF) {
      if (token.SourceToken() == nullptr || targetTableToken == nullptr ||
          token.SourceToken() == targetTableToken) {
        token.SetTokenType(ttCOLUMNREF);
      }
    }
  });
}

void TCVNCompiledExpr::ResetBitmaps() {
  if (!FCompiled) return;
  ForEachConditionToken(Tokens(), [](TCVNExprToken& token) { token.FreeBitmap(); });
}

}  // namespace cvn
