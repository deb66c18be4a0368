// CONTAINS and CONTAINS ANY tested on one row: the column's text and the
// search text are split into words by the text index that serves the
// column, and the search words are looked for among the row's words. A
// column without such an index, or a search text without words, contains
// nothing. (A filter that the index answers never comes here: the index
// gives it its rows.)

#include <memory>
#include <string>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/tables/cvnbasetable.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/eval/cvnevalmath.h"
#include "engine/exec/managers/cvnstatementdatabase.h"
#include "engine/foundation/text/cvnsqlscan.h"
#include "engine/foundation/text/cvnwords.h"

namespace cvn {

namespace {

// Whether one search word is among the row's words: a word with a "*"
// inside matches a row word as a pattern (wildcards), a trailing "*" makes
// it a prefix.
bool HoldsWord(const TCVNWordList& rowWords, const TCVNWord& word, bool wildcards, int32_t collation) {
  if (wildcards) {
    for (int32_t i = 0; i < rowWords.NumWords(); ++i)
      if (MatchLikePattern(collation, rowWords.Words(i).Value(), word.Value(), u'*', 0, 0)) return true;
    return false;
  }
  std::u16string_view value = word.Value();
  int32_t partialLength = 0;
  if (word.ContainsEndingWildCard() && value.size() > 1) {
    value.remove_suffix(1);
    partialLength = static_cast<int32_t>(value.size());
  }
  return rowWords.Search(value, partialLength);
}

}  // namespace

void TCVNLocalExprEvaluator::AnswerContains(TCVNExprToken& left, TCVNExprToken& right, TCVNExprToken& token,
                                            bool any) {
  TCVNValue& result = *token.Value();
  result.SetAsBoolean(false);
  TCVNStatementDatabase& database = CurrentStatementDatabase(token);
  TCVNCatalog& catalog = database.StatementCatalog();
  auto* current = dynamic_cast<TCVNConfigObject*>(FContext->CurrentTable);
  TCVNVirtualTable* table = catalog.FindSourceTable(left, database.StatementUser(), true, u"", u"", current);
  TCVNColumn* column = table != nullptr ? table->Columns().FindColumn(left.Name()) : nullptr;
  if (column == nullptr) return;
  TCVNColumn& base = catalog.FindBaseColumn(*column);
  auto* baseTable =
      base.Parent() != nullptr ? dynamic_cast<TCVNBaseTable*>(base.Parent()->Parent()) : nullptr;
  if (baseTable == nullptr) return;
  const int32_t number = baseTable->Indexes().GetTextIndexNumberForToken(left);
  if (number < 0) return;
  const TCVNIndex& index = baseTable->Indexes().GetIndex(number);
  const TCVNValue& search = *right.Value();
  if (IsNullValue(search)) return;
  const std::unique_ptr<TCVNWordList> searchWords = index.BuildWordList(search.AsString(), true);
  if (searchWords->NumWords() == 0) return;
  InitializeTokenValue(left);
  const std::unique_ptr<TCVNWordList> rowWords = index.BuildWordList(left.Value()->AsString(), false);
  const bool wildcards = searchWords->ContainsWildcardWords();
  const TCVNIndexColumns& keyParts = index.IndexColumns();
  const int32_t collation = keyParts.Count() > 0 ? keyParts.GetIndexColumn(0).Collation() : 0;
  for (int32_t i = 0; i < searchWords->NumWords(); ++i) {
    const bool held = HoldsWord(*rowWords, searchWords->Words(i), wildcards, collation);
    if (any && held) {
      result.SetAsBoolean(true);
      return;
    }
    if (!any && !held) return;
  }
  result.SetAsBoolean(!any);
}

void TCVNLocalExprEvaluator::EvaluateContains(TCVNExprToken& left, TCVNExprToken& right,
                                              TCVNExprToken& token) {
  AnswerContains(left, right, token, false);
}

void TCVNLocalExprEvaluator::EvaluateContainsAny(TCVNExprToken& left, TCVNExprToken& right,
                                                 TCVNExprToken& token) {
  AnswerContains(left, right, token, true);
}

}  // namespace cvn
