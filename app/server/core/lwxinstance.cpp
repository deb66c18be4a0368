#include "app/server/core/lwxinstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"

namespace cvn {

TSingleInstance::TSingleInstance(const std::string& dataFolder) {
  const std::string path = dataFolder + "LodgewiseServer.lock";
  FHandle = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (FHandle < 0)
    throw ECVNException(600, Utf8ToUtf16("Cannot open the file " + path + " (" +
                                         std::generic_category().message(errno) + ")"));
  // flock belongs to the open file description: a second open of the file,
  // in this process or another, is refused while this one holds it.
  int result;
  do {
    result = flock(FHandle, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  FAcquired = result == 0;
}

TSingleInstance::~TSingleInstance() {
  if (FHandle >= 0) close(FHandle);
}

}  // namespace cvn
