// Secret slots: the passwords of USER and STORE statements are found in the
// tree and redacted in the statement's text, whatever form the value takes;
// other statements and other slots keep their text.

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvnsecrets.h"
#include "tests/engine/sql/support/support_statement.h"

namespace cvn {
namespace {

using test::ParseStatementTree;

TEST(SecretsTest, RedactsPasswordSlots) {
  // Where both strings are equal, the case proves that nothing is replaced.
  struct TCase {
    const char16_t* sql;
    const char16_t* redacted;
  };
  // The replacement swallows the whole value expression but not the parentheses around it:
  // CONCAT('a', ('b')) becomes '***', while ('a' + 'b') becomes ('***'). A doubled quote belongs
  // to its literal, so 'se''cret' is replaced as one piece. Line breaks and comments next to the
  // value must survive.
  const TCase cases[] = {
      {u"CREATE USER u PASSWORD 'se''cret' DESCRIPTION 'd'", u"CREATE USER u PASSWORD '***' DESCRIPTION 'd'"},
      {u"ALTER USER \"a b\" PASSWORD\r\n  'x'", u"ALTER USER \"a b\" PASSWORD\r\n  '***'"},
      {u"CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 'p' STORE r ENCRYPTED WITH PASSWORD 'e' "
       u"TIMEOUT 5",
       u"CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD '***' STORE r ENCRYPTED WITH PASSWORD "
       u"'***' "
       u"TIMEOUT 5"},
      {u"ALTER STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD CONCAT('a', ('b')) STORE r ENCRYPTION "
       u"PASSWORD ('e')",
       u"ALTER STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD '***' STORE r ENCRYPTION PASSWORD ('***')"},
      {u"CREATE USER u PASSWORD ('a' + 'b') /* c */ DESCRIPTION 'd'",
       u"CREATE USER u PASSWORD ('***') /* c */ DESCRIPTION 'd'"},
      {u"CREATE STORE s AS LOCAL PATH 'p'", u"CREATE STORE s AS LOCAL PATH 'p'"},
      {u"CREATE ROLE r DESCRIPTION 'PASSWORD'", u"CREATE ROLE r DESCRIPTION 'PASSWORD'"},
      {u"SELECT 'x' FROM t", u"SELECT 'x' FROM t"},
  };
  for (const TCase& c : cases) {
    TCVNExprTokenPtr tree = ParseStatementTree(c.sql);
    // Both sides are converted to UTF-8 so that a mismatch prints readably, and the statement is
    // appended because the loop goes on after a failed case.
    EXPECT_EQ(Utf16ToUtf8(RedactSecrets(c.sql, tree.get())), Utf16ToUtf8(c.redacted)) << Utf16ToUtf8(c.sql);
  }
}

TEST(SecretsTest, SecretTokens) {
  TCVNExprTokenPtr user = ParseStatementTree(u"CREATE USER u PASSWORD 'p' DESCRIPTION 'd'");
  // Only the token is passed, not its statement, so the answer must come from the token and what
  // it links to; the tree therefore has to stay alive during the call.
  EXPECT_TRUE(IsSecretToken(*user->Argument(CVN_USER_PASSWORD)));
  EXPECT_FALSE(IsSecretToken(*user->Argument(CVN_USER_DESCRIPTION)));
  EXPECT_FALSE(IsSecretToken(*user->Argument(CVN_STMT_NAME)));
  // Slot 1 of other kinds is no secret.
  TCVNExprTokenPtr module = ParseStatementTree(u"CREATE MODULE m PATH 'p'");
  EXPECT_FALSE(IsSecretToken(*module->Argument(CVN_MODULE_PATH)));
  TCVNExprTokenPtr rename = ParseStatementTree(u"RENAME USER u TO v");
  EXPECT_FALSE(IsSecretToken(*rename->Argument(CVN_RENAME_NEW)));
}

}  // namespace
}  // namespace cvn
