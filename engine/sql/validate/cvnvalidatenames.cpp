// TCVNSQLValidater: binding names: catalog names and collations, the
// variables, parameters, cursors, statements and labels of routines, and the
// FROM entry a column reference belongs to.

#include <vector>

#include "engine/foundation/text/cvncollation.h"
#include "engine/sql/core/cvncompiledexpr.h"
#include "engine/sql/core/cvntreesearch.h"
#include "engine/sql/validate/cvnvalidater.h"

namespace cvn {

namespace {

// Null counts as no loop, so ResolveLabel can pass in a block's parent without testing it first.
bool IsLoopStatement(const TCVNExprToken* node) {
  return node != nullptr && node->TokenType() == ttCONTROL &&
         (node->TokenOperator() == toLOOP || node->TokenOperator() == toREPEAT ||
          node->TokenOperator() == toWHILE);
}

// Calls visit(item) for every declared item of every DECLARE of the blocks
// enclosing token, innermost block first, until visit returns true; that item
// is returned.
template <typename Visit>
TCVNExprToken* SearchDeclarations(const TCVNExprToken& token, Visit&& visit) {
  // Each step continues from the block just searched, so an inner declaration hides an outer one
  // of the same name. The position of token inside the block plays no part: a DECLARE standing
  // after it is searched too.
  for (TCVNExprToken* block = FindBlockToken(&token); block != nullptr; block = FindBlockToken(block)) {
    const TCVNExprToken* declarations = block->Argument(CVN_BLOCK_DECLARATIONS);
    for (int32_t d = 0; declarations != nullptr && d < declarations->NumArguments(); ++d) {
      const TCVNExprToken* declaration = declarations->Argument(d);
      const TCVNExprToken* names =
          declaration != nullptr ? declaration->Argument(CVN_DECLARE_NAMES) : nullptr;
      for (int32_t n = 0; names != nullptr && n < names->NumArguments(); ++n) {
        TCVNExprToken* item = names->Argument(n);
        // The number given to visit is the item's place within its own DECLARE, starting again at
        // 0 for the next one. ResolveCursorRef relies on that.
        if (item != nullptr && visit(*item, n)) return item;
      }
    }
  }
  return nullptr;
}

// The FROM entries of a query, or nullptr.
const TCVNExprToken* FromList(const TCVNExprToken& query) { return query.Argument(CVN_QUERY_FROM); }

bool IsDerivedEntry(const TCVNExprToken* node) {
  return node != nullptr && node->TokenType() == ttTABLEREF && node->TokenOperator() == toDERIVED;
}

// The operator is looked up on the query itself: an empty slot or toNONE means the query is not
// linked to one before it.
bool IsLaterChainMember(const TCVNExprToken& query) {
  const TCVNExprToken* setOperator = query.Argument(CVN_QUERY_SETOPERATOR);
  return setOperator != nullptr && setOperator->TokenOperator() != toNONE;
}

}  // namespace

// ---- Catalog names ---------------------------------------------------------------------------------------

void TCVNSQLValidater::ResolveNameRef(TCVNExprToken& token, TCVNTokenType kind) {
  TCVNCompiledExpr& expr = Bound();
  // Only a bare, unbound column reference is open to reinterpretation here. A token of another
  // type, one with a source already or one written with a qualifier has to be of the wanted kind
  // as it stands.
  if (token.TokenType() != ttCOLUMNREF || token.SourceToken() != nullptr || !token.SourceName().empty()) {
    CheckTokenKind(token, {kind});
  } else if (!expr.GetSourceName(&token).empty() || !expr.GetFirstTableName(&token).empty()) {
    CheckTokenKind(token, {kind});
  } else {
    // No table to belong to: outside a query the name could only have been a variable.
    token.SetTokenType(ttNONE);
    // The token is ttNONE by now, so this choice only decides which kinds the check is given: the
    // wanted kind inside a query, the variable kinds outside one.
    if (FindQueryToken(&token) != nullptr)
      CheckTokenKind(token, {kind});
    else
      CheckTokenKind(token, {ttARRAYREF, ttARRAYELEMENTREF, ttVARIABLEREF});
  }
  expr.BindReference(&token, kind);
}

// Looks at the direct arguments of token only and binds the names found there. Unlike
// ApplyCollateClause it does not copy the collation to token.
void TCVNSQLValidater::ResolveCollations(TCVNExprToken& token) {
  for (int32_t i = 0; i < token.NumArguments(); ++i) {
    TCVNExprToken* clause = token.Argument(i);
    if (clause == nullptr || clause->TokenType() != ttCLAUSE || clause->TokenOperator() != toCOLLATE)
      continue;
    if (TCVNExprToken* name = clause->Argument(0)) ResolveNameRef(*name, ttCOLLATIONREF);
  }
}

// Callers run this after AssignType, so that an explicit COLLATE is the last to set the collation.
// The name must be bound before its Collation() is read.
void TCVNSQLValidater::ApplyCollateClause(TCVNExprToken& reference) {
  TCVNExprToken* clause = reference.Argument(CVN_COLUMNREF_COLLATE);
  if (clause == nullptr || clause->TokenOperator() != toCOLLATE) return;
  TCVNExprToken* name = clause->Argument(0);
  if (name == nullptr) return;
  ResolveNameRef(*name, ttCOLLATIONREF);
  reference.SetCollation(name->Collation());
}

// ---- Routine names
// -----------------------------------------------------------------------------------------

TCVNExprToken* TCVNSQLValidater::FindRoutineParam(const TCVNExprToken& token, std::u16string_view name) {
  // Gives nullptr outside a routine as well as for an unknown name, so callers need a single test.
  // With equal names the first parameter wins.
  const TCVNExprToken* routine = FindRoutineToken(&token);
  const TCVNExprToken* params = routine != nullptr ? routine->Argument(CVN_ROUTINE_PARAMS) : nullptr;
  for (int32_t i = 0; params != nullptr && i < params->NumArguments(); ++i) {
    TCVNExprToken* param = params->Argument(i);
    if (param != nullptr && SameTextIgnoreCase(param->Name(), name)) return param;
  }
  return nullptr;
}

// Returns false with the reference unchanged when no variable, array or parameter fits, which
// leaves the caller free to try another meaning. Declarations are searched before parameters, so a
// local variable hides a parameter of the same name.
bool TCVNSQLValidater::ResolveVariable(TCVNExprToken& reference) {
  const TCVNExprToken* element = reference.Argument(CVN_COLUMNREF_ELEMENT);
  const bool indexed = element != nullptr;
  TCVNTokenType kind = ttNONE;
  TCVNExprToken* source = SearchDeclarations(reference, [&](const TCVNExprToken& item, int32_t) {
    if (!SameTextIgnoreCase(item.Name(), reference.Name())) return false;
    // A name match of an unsuitable type leaves kind at ttNONE and the search goes on outward.
    // With a scalar v in the inner block and an array v in the outer one, v with an index binds to
    // the outer array, while plain v binds to the inner scalar.
    if (item.TokenType() == ttARRAY) kind = indexed ? ttARRAYELEMENTREF : ttARRAYREF;
    if (item.TokenType() == ttVARIABLE && !indexed) kind = ttVARIABLEREF;
    return kind != ttNONE;
  });
  // Parameters are tried for plain names only; an indexed reference has to find a declared array.
  if (source == nullptr && !indexed) {
    source = FindRoutineParam(reference, reference.Name());
    kind = ttPARAMREF;
  }
  if (source == nullptr) return false;
  reference.SetTokenType(kind);
  reference.SetSourceToken(source);
  reference.AssignType(*source);
  ApplyCollateClause(reference);
  if (indexed) {
    // The index: the expression inside the element clause.
    TCVNExprToken* index = element->TokenType() == ttCLAUSE ? element->Argument(0) : nullptr;
    if (index != nullptr) ValidateExpression(*index);
  }
  return true;
}

// For references already known to name a parameter: declarations are not searched, and a missing
// parameter is an error instead of a false result. InvalidError does not return, so param is set
// from there on.
void TCVNSQLValidater::ResolveParamRef(TCVNExprToken& reference) {
  TCVNExprToken* param = FindRoutineParam(reference, reference.Name());
  if (param == nullptr) InvalidError(reference, u"the referenced parameter does not exist");
  reference.SetSourceToken(param);
  reference.AssignType(*param);
  ApplyCollateClause(reference);
}

void TCVNSQLValidater::ResolveCursorRef(TCVNExprToken& reference) {
  TCVNExprToken* cursor = SearchDeclarations(reference, [&reference](const TCVNExprToken& item,
                                                                     int32_t index) {
    // Only the first name of a DECLARE can be the cursor, hence the test of index. Items of other
    // types with the same name are passed over.
    return index == 0 && item.TokenType() == ttCURSOR && SameTextIgnoreCase(item.Name(), reference.Name());
  });
  if (cursor == nullptr) InvalidError(reference, u"the referenced cursor does not exist");
  reference.SetSourceToken(cursor);
}

void TCVNSQLValidater::ResolveStatementRef(TCVNExprToken& reference) {
  TCVNExprToken* statement = nullptr;
  // The result of the search is ignored because the match may lie below the visited item: a cursor
  // declaration is visited as the cursor, but the reference must bind to the statement name it
  // holds. The lambda therefore stores its find in statement and returns true only to stop the
  // search.
  SearchDeclarations(reference, [&](const TCVNExprToken& item, int32_t) {
    if (item.TokenType() == ttCURSOR) {
      TCVNExprToken* named = item.Argument(CVN_CURSORDECL_STATEMENT);
      if (named != nullptr && SameTextIgnoreCase(named->Name(), reference.Name())) statement = named;
    } else if (item.TokenType() == ttSTATEMENT && SameTextIgnoreCase(item.Name(), reference.Name())) {
      // The item arrives as const only through the visitor's signature; SearchDeclarations itself
      // holds it as a mutable token.
      statement = const_cast<TCVNExprToken*>(&item);
    }
    return statement != nullptr;
  });
  if (statement == nullptr) InvalidError(reference, u"the referenced statement does not exist");
  reference.SetSourceToken(statement);
}

void TCVNSQLValidater::ResolveLabel(TCVNExprToken& statement) {
  const TCVNTokenOperator op = statement.TokenOperator();
  const TCVNString& label = statement.Name();
  TCVNExprToken* target = nullptr;
  if (op == toRETRY) {
    // RETRY does not look at the label. The loop has no early exit, so target ends as the
    // outermost enclosing block.
    for (TCVNExprToken* block = FindBlockToken(&statement); block != nullptr; block = FindBlockToken(block))
      target = block;
  } else {
    for (TCVNExprToken* block = FindBlockToken(&statement); block != nullptr && target == nullptr;
         block = FindBlockToken(block)) {
      // A named block that fits the label, or any named block when there is no label, is the
      // candidate itself. Otherwise the loop directly above the block is tried. For ITERATE L
      // inside loop M inside loop L, the body of M leads to M, whose name differs, so the search
      // climbs to the body of L and takes L.
      if (block->TokenOperator() != toNAMED ||
          (!label.empty() && !SameTextIgnoreCase(label, block->Name()))) {
        TCVNExprToken* loop = block->UpperToken();
        if (IsLoopStatement(loop) && (label.empty() || SameTextIgnoreCase(label, loop->Name())))
          target = loop;
      } else if (op == toLEAVE) {
        target = block;
      } else {
        // The nearest fitting block is final: ITERATE does not climb past it to a loop further
        // out.
        InvalidError(statement, u"ITERATE not allowed in non-looping statement block");
      }
    }
  }
  if (target == nullptr) {
    InvalidError(statement, label.empty() ? u"ITERATE or LEAVE not allowed outside of block"
                                          : u"the referenced label does not exist");
  }
  statement.SetTargetToken(target);
}

// ---- Column scopes
// ---------------------------------------------------------------------------------------------

void TCVNSQLValidater::FindColumnTable(TCVNExprToken& reference) {
  const TCVNString& qualifier = reference.SourceName();
  const bool wildcard = IsWildcardColumn(&reference);
  TCVNCompiledExpr& expr = Bound();
  // An entry of query that the reference names, in the given pass.
  const auto match = [&](const TCVNExprToken& query, int pass) -> TCVNExprToken* {
    const TCVNExprToken* from = FromList(query);
    for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i) {
      TCVNExprToken* entry = from->Argument(i);
      if (entry == nullptr) continue;
      if (!qualifier.empty()) {
        // Pass 1 compares with the name an entry shows, its alias if it has one. Pass 2 also
        // accepts the table name behind an alias. Pass 1 climbs through all reachable queries
        // first, so with an inner FROM t a and an outer FROM t, the qualifier t binds to the outer
        // entry.
        const bool named = pass == 1 ? (entry->CorrelationName().empty()
                                            ? SameTextIgnoreCase(entry->Name(), qualifier)
                                            : SameTextIgnoreCase(entry->CorrelationName(), qualifier))
                                     : SameTextIgnoreCase(entry->Name(), qualifier);
        // An unqualified name takes the first entry in FROM order that has the column, and an
        // unqualified wildcard takes the first entry.
        if (named) return entry;
      } else if (wildcard || expr.EntryHasColumn(entry, &reference)) {
        return entry;
      }
    }
    return nullptr;
  };
  // The unqualified search is the same in both passes.
  const int passes = qualifier.empty() ? 1 : 2;
  for (int pass = 1; pass <= passes; ++pass) {
    // Kept per pass and used only once a match is found, so a failed climb marks no query as
    // correlated.
    std::vector<TCVNExprToken*> left;  // queries the search climbed out of
    for (TCVNExprToken* query = FindQueryToken(&reference); query != nullptr;) {
      if (TCVNExprToken* entry = match(*query, pass)) {
        reference.SetSourceToken(entry);
        // Sub-queries whose reference binds outside them are correlated.
        for (TCVNExprToken* inner : left) inner->SetTokenOperator(toCORRELATED);
        return;
      }
      const TCVNExprToken* parent = query->UpperToken();
      const TCVNExprToken* grandparent = parent != nullptr ? parent->UpperToken() : nullptr;
      // The query of CREATE ... AS and the source of INSERT ... SELECT see no
      // enclosing names (the target of INSERT has no current row to offer).
      const bool statementQuery =
          grandparent != nullptr && grandparent->TokenType() == ttDYNSTATEMENT &&
          (grandparent->TokenOperator() == toCREATE || grandparent->TokenOperator() == toINSERT);
      // A derived table stops the climb, as a sub-query in FROM sees no outer names. A later
      // member of a chain continues from its base query, and the tests for climbing further are
      // then made there; the member itself is not added to left.
      if (parent != nullptr && !IsDerivedEntry(parent) && !statementQuery && !IsLaterChainMember(*query)) {
        left.push_back(query);
        query = FindQueryToken(query);
      } else if (IsLaterChainMember(*query)) {
        query = FindBaseQueryToken(query);
      } else {
        query = nullptr;
      }
    }
  }
  // An unqualified name without a match is no error here: the reference is left without a source
  // token.
  if (!qualifier.empty()) ExpectedKindsError(reference, {ttCOLUMNREF});
}

}  // namespace cvn
