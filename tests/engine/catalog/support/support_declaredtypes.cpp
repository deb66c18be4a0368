/*
 * Walks an expression tree, children first, and copies the length and scale given as arguments of
 * data type nodes onto the nodes themselves.
 */
#include "tests/engine/catalog/support/support_declaredtypes.h"

#include <string>

#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvntreewalk.h"

namespace cvn::test {

void ApplyDeclaredTypes(TCVNExprToken* root) {
  ForEachTokenPostOrder(root, [](TCVNExprToken& token) {
    if (token.TokenType() != ttDATATYPE) return;
    const auto number = [&token](int32_t slot) {
      // A missing argument counts as -1, which neither test below accepts. A scale of 0 is valid,
      // a length of 0 is not.
      const TCVNExprToken* argument = token.NumArguments() > slot ? token.Argument(slot) : nullptr;
      return argument ? std::stoi(Utf16ToUtf8(argument->TokenConstant())) : -1;
    };
    if (const int32_t length = number(CVN_DATATYPE_LENGTH);
        length > 0 && token.DataType() != CVN_TYPE_DECIMAL)
      token.SetLength(length);
    if (const int32_t scale = number(CVN_DATATYPE_SCALE); scale >= 0) token.SetScale(scale);
  });
}

}  // namespace cvn::test
