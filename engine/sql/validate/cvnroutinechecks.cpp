/*
 * Raises an error when a routine repeats a parameter name or a block repeats a declared name, and
 * links each cursor to the statement it runs. Both checks walk the tree in order and keep lists of
 * earlier tokens for the length of one call. What must outlast a call is written into the tree:
 * the source token of a cursor's statement and the routine's result cursor slot, through which
 * blocks checked in separate calls see each other's result cursor.
 */
#include "engine/sql/validate/cvnroutinechecks.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/sql/core/cvntokens.h"

namespace cvn {

namespace {

bool Named(const std::vector<const TCVNExprToken*>& earlier, const TCVNString& name) {
  for (const TCVNExprToken* token : earlier)
    if (SameTextIgnoreCase(token->Name(), name)) return true;
  return false;
}

// Never returns, so callers go on to store the name without a branch for the failure.
[[noreturn]] void Duplicate(TCVNStatementCheckHost& host, const TCVNExprToken& at, std::u16string_view what) {
  host.InvalidError(at, FormatStr(u"duplicate %s declaration %s found", {what, at.Name()}));
  // A host whose InvalidError returns breaks its contract.
  throw std::logic_error("InvalidError returned");
}

// The pointers are borrowed from the tree. A null routine or a missing parameter clause gives an
// empty list, so callers need no test of their own.
std::vector<const TCVNExprToken*> Parameters(const TCVNExprToken* routine) {
  std::vector<const TCVNExprToken*> parameters;
  const TCVNExprToken* clause = routine != nullptr ? routine->Argument(CVN_ROUTINE_PARAMS) : nullptr;
  for (int32_t i = 0; clause != nullptr && i < clause->NumArguments(); ++i)
    if (clause->Argument(i) != nullptr) parameters.push_back(clause->Argument(i));
  return parameters;
}

}  // namespace

void CheckParameterNames(TCVNStatementCheckHost& host, const TCVNExprToken& routine) {
  std::vector<const TCVNExprToken*> earlier;
  for (const TCVNExprToken* parameter : Parameters(&routine)) {
    if (Named(earlier, parameter->Name())) Duplicate(host, *parameter, u"variable");
    earlier.push_back(parameter);
  }
}

void CheckDeclarationNames(TCVNStatementCheckHost& host, const TCVNExprToken& block, TCVNExprToken* routine) {
  const std::vector<const TCVNExprToken*> parameters = Parameters(routine);
  std::vector<const TCVNExprToken*> variables;
  std::vector<const TCVNExprToken*> cursors;
  std::vector<const TCVNExprToken*> statements;  // declared, and those of the cursors
  const TCVNExprToken* declarations = block.Argument(CVN_BLOCK_DECLARATIONS);
  for (int32_t d = 0; declarations != nullptr && d < declarations->NumArguments(); ++d) {
    const TCVNExprToken* declaration = declarations->Argument(d);
    const TCVNExprToken* names = declaration != nullptr ? declaration->Argument(CVN_DECLARE_NAMES) : nullptr;
    for (int32_t n = 0; names != nullptr && n < names->NumArguments(); ++n) {
      const TCVNExprToken* name = names->Argument(n);
      if (name == nullptr) continue;
      switch (name->TokenType()) {
        case ttVARIABLE:
        case ttARRAY:
          // Variables, arrays and parameters share one set of names; statements and cursors have
          // one each, so a cursor may be named like a variable.
          if (Named(variables, name->Name()) || Named(parameters, name->Name()))
            Duplicate(host, *name, u"variable");
          variables.push_back(name);
          break;
        case ttSTATEMENT:
          if (Named(statements, name->Name())) Duplicate(host, *name, u"statement");
          statements.push_back(name);
          break;
        case ttCURSOR: {
          if (Named(cursors, name->Name())) Duplicate(host, *name, u"cursor");
          const bool result = name->Argument(CVN_CURSORDECL_RETURN) != nullptr;
          // Catches two result cursors in one block even when routine is null; the slot test below
          // also catches one from another block.
          if (result) {
            for (const TCVNExprToken* cursor : cursors)
              if (cursor->Argument(CVN_CURSORDECL_RETURN) != nullptr)
                Duplicate(host, *name, u"result cursor");
          }
          TCVNExprToken* statement = name->Argument(CVN_CURSORDECL_STATEMENT);
          // A statement this block declared before (on its own or for an
          // earlier cursor) is the one the cursor runs: PREPARE names that
          // one, and a second statement of the name could never be prepared.
          if (statement != nullptr) {
            // Clears any link set before, since a null link means that the cursor runs its own
            // statement node.
            statement->SetSourceToken(nullptr);
            for (const TCVNExprToken* earlier : statements)
              if (SameTextIgnoreCase(earlier->Name(), statement->Name())) {
                TCVNExprToken* shared = const_cast<TCVNExprToken*>(earlier);
                // With s declared and cursors c1 and c2 both for s, each cursor's node links
                // straight to the declaration of s, not to the other cursor's node.
                statement->SetSourceToken(shared->SourceToken() != nullptr ? shared->SourceToken() : shared);
                break;
              }
          }
          // The slot must be empty before a routine's first block is checked, because a filled one
          // counts as an earlier result cursor.
          if (result && routine != nullptr && routine->NumArguments() > CVN_ROUTINE_RESULTCURSOR) {
            if (routine->Argument(CVN_ROUTINE_RESULTCURSOR) != nullptr)
              Duplicate(host, *name, u"result cursor");
            auto reference = std::make_unique<TCVNExprToken>();
            reference->SetTokenType(ttSTATEMENTREF);
            reference->SetSourceToken(statement != nullptr && statement->SourceToken() != nullptr
                                          ? statement->SourceToken()
                                          : statement);
            if (statement != nullptr) {
              reference->SetName(statement->Name());
              reference->SetLine(statement->Line());
              reference->SetCol(statement->Col());
              reference->SetExprPos(statement->ExprPos());
            }
            routine->SetArgument(CVN_ROUTINE_RESULTCURSOR, std::move(reference));
          }
          // Listed only after the search above, so the node cannot match itself. From here on,
          // declaring a statement of this name is a duplicate.
          if (statement != nullptr) statements.push_back(statement);
          cursors.push_back(name);
          break;
        }
        default:
          break;
      }
    }
  }
}

}  // namespace cvn
