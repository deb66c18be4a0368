// Component errors: what an ECVNError keeps of the engine's exception or of a
// foreign one, and the rule by which engine calls reach the application.

#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "engine/components/cvncomperror.h"
#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/base/cvnerror.h"

namespace cvn {
namespace {

// A foreign failure, as a numeric fault of another library.
class TDivisionByZero : public std::exception {
 public:
  const char* what() const noexcept override { return "Division by zero"; }
};

// ErrorMsg answers the bare text the engine was given, while Message must equal the engine
// exception's own Message. The constructor arguments 700, 3 and 10 come back as code, line and
// column.
TEST(ComponentError, KeepsTheEngineErrorsCodeMessageLineAndColumn) {
  const ECVNException engineError(700, u"Expected FROM but instead found WHERE", 3, 10);
  const ECVNError error(engineError);
  EXPECT_EQ(error.ErrorCode(), 700);
  EXPECT_EQ(error.ErrorMsg(), u"Expected FROM but instead found WHERE");
  EXPECT_EQ(error.ErrorLine(), 3);
  EXPECT_EQ(error.ErrorColumn(), 10);
  EXPECT_EQ(error.Message(), engineError.Message());
}

// A foreign exception has no engine code or position to copy, so the code becomes 9999 and line
// and column are 0. Its narrow what() text comes back as UTF-16, the same from ErrorMsg and
// Message.
TEST(ComponentError, AForeignExceptionBecomes9999WithItsMessage) {
  const ECVNError error{TDivisionByZero()};
  EXPECT_EQ(error.ErrorCode(), 9999);
  EXPECT_EQ(error.ErrorMsg(), u"Division by zero");
  EXPECT_EQ(error.Message(), u"Division by zero");
  EXPECT_EQ(error.ErrorLine(), 0);
  EXPECT_EQ(error.ErrorColumn(), 0);
}

TEST(ComponentError, EngineCallsAnswerTheirResult) {
  // CallEngine hands back what the callable returns, so a caller can use it directly inside an
  // expression.
  EXPECT_EQ(CallEngine([] { return 42; }), 42);
}

TEST(ComponentError, EngineFailuresBecomeComponentErrors) {
  try {
    CallEngine([] { throw ECVNException(401, u"The table Rooms does not exist"); });
    // Reached only if CallEngine returns normally. FAIL leaves the test function at once, so the
    // second half does not run after a missing error.
    FAIL() << "no error";
  } catch (const ECVNError& e) {
    EXPECT_EQ(e.ErrorCode(), 401);
    EXPECT_EQ(e.ErrorMsg(), u"The table Rooms does not exist");
  }
  try {
    CallEngine([] { throw TDivisionByZero(); });
    FAIL() << "no error";
  } catch (const ECVNError& e) {
    EXPECT_EQ(e.ErrorCode(), 9999);
  }
}

TEST(ComponentError, AnAbortOnRequestBecomesTheSilentAbort) {
  // EXPECT_THROW checks the type that leaves CallEngine: the engine's abort exception has to be
  // replaced, not merely let through.
  EXPECT_THROW(CallEngine([] { throw ECVNAbortException(u"The execution was aborted"); }), ECVNSilentAbort);
}

TEST(ComponentError, EngineErrorsAndOtherObjectsPassUnchanged) {
  // A component calling another keeps the first error's code.
  try {
    // The thrown object already is a component error. Wrapping it again as a foreign exception
    // would turn 500 into 9999.
    CallEngine([] { throw ECVNError(ECVNException(500, u"A user must be logged in")); });
    FAIL() << "no error";
  } catch (const ECVNError& e) {
    EXPECT_EQ(e.ErrorCode(), 500);
  }
  try {
    // An error raised by the components themselves also passes with its own text, and its code is
    // 9999 although no foreign library is involved.
    CallEngine([] { RaiseDatabaseError(std::u16string(kSessionOpenMessage)); });
    FAIL() << "no error";
  } catch (const ECVNError& e) {
    EXPECT_EQ(e.ErrorCode(), 9999);
    EXPECT_EQ(e.ErrorMsg(), u"Cannot perform this operation on an open session");
  }
  // An int does not derive from std::exception, so it has no message to convert. It must arrive as
  // an int.
  EXPECT_THROW(CallEngine([] { throw 7; }), int);
}

TEST(ComponentError, ConversionErrorsCarryTheirMessage) {
  try {
    // Raised directly, without CallEngine around it, so this checks the conversion error's own
    // message only.
    RaiseConvertError(u"'x' is not a valid date");
    FAIL() << "no error";
  } catch (const ECVNConvertError& e) {
    EXPECT_EQ(e.Message(), u"'x' is not a valid date");
  }
}

}  // namespace
}  // namespace cvn
