/*
 * Builds the component exceptions and translates whatever is being handled into them.
 * RaiseEngineError rethrows the current exception so that its type selects the handler.
 */
#include "engine/components/cvncomperror.h"

#include "engine/foundation/base/cvnformat.h"

namespace cvn {

// FMessage is declared before FWhat and so is filled first; FWhat must convert the member, as the
// parameter has been moved from.
ECVNDatabaseError::ECVNDatabaseError(std::u16string message)
    : FMessage(std::move(message)), FWhat(Utf16ToUtf8(FMessage)) {}

ECVNError::ECVNError(const ECVNException& e)
    : ECVNDatabaseError(e.Message()),
      FErrorCode(e.ErrorCode()),
      FErrorMsg(e.ErrorMsg()),
      FErrorLine(e.ErrorLine()),
      FErrorColumn(e.ErrorColumn()) {}

ECVNError::ECVNError(const std::exception& e)
    : ECVNDatabaseError(Utf8ToUtf16(e.what())), FErrorCode(9999), FErrorMsg(Message()) {}

void RaiseConvertError(std::u16string message) { throw ECVNConvertError(std::move(message)); }

void RaiseDatabaseError(std::u16string message) { throw ECVNDatabaseError(std::move(message)); }

void RaiseEngineError() {
  try {
    throw;
  } catch (const ECVNAbortException&) {
    throw ECVNSilentAbort();
  } catch (const ECVNError&) {
    // Must stand before the std::exception handler, which would wrap it again with code 9999.
    throw;
  } catch (const ECVNSilentAbort&) {
    throw;
  } catch (const ECVNException& e) {
    throw ECVNError(e);
  } catch (const std::exception& e) {
    throw ECVNError(e);
  }
  // Anything that is not an exception travels on unchanged (the rethrow above).
}

}  // namespace cvn
