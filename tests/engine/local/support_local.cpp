/*
 * Gives tests a scratch folder and a second process reached over two pipes, one for each
 * direction. After the fork each side closes the ends it does not use, so a read meets end of file
 * once the other process is gone. FInChild, set only in the child, tells Say and Hear which end is
 * theirs.
 */
#include "tests/engine/local/support_local.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "engine/foundation/base/cvnformat.h"

namespace cvn::test {

TTempFolder::TTempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cvnlocal.XXXXXX").string();
  // mkdtemp replaces the X's in place, so FPath is taken from the pattern only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TTempFolder::~TTempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(FPath, ignored);
}

std::u16string TTempFolder::Path(const std::string& name) const { return Utf8ToUtf16(NativePath(name)); }

TTestLockable::TTestLockable(std::u16string_view typeName, std::u16string_view name, TSpaces spaces)
    : TCVNLockableConfigObject(nullptr), FTypeName(typeName), FSpaces(std::move(spaces)) {
  SetName(name);
}

TChildProcess::TChildProcess(const TBody& body) {
  if (pipe(FToChild) != 0 || pipe(FToParent) != 0) throw std::runtime_error("pipe failed");
  // Flushed before the fork, so the child inherits no buffered output that it could write a second
  // time.
  std::fflush(nullptr);
  FPid = fork();
  if (FPid < 0) throw std::runtime_error("fork failed");
  if (FPid == 0) {
    FInChild = true;
    close(FToChild[1]);
    close(FToParent[0]);
    int status = 0;
    try {
      body(*this);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "child: %s\n", error.what());
      status = 2;
    }
    _exit(status);
  }
  close(FToChild[0]);
  close(FToParent[1]);
}

TChildProcess::~TChildProcess() {
  if (FInChild) return;
  if (FPid > 0) Wait();
  close(FToChild[1]);
  close(FToParent[0]);
}

void TChildProcess::Say(char value) {
  const int fd = FInChild ? FToParent[1] : FToChild[1];
  if (write(fd, &value, 1) != 1) {
    // The other side is gone; its Hear answers 0.
  }
}

char TChildProcess::Hear() {
  const int fd = FInChild ? FToChild[0] : FToParent[0];
  char value = 0;
  return read(fd, &value, 1) == 1 ? value : 0;
}

int TChildProcess::Wait() {
  if (FPid <= 0) return -1;
  close(FToChild[1]);  // a child waiting in Hear gets 0 and ends
  // Marks the end as closed, so the destructor cannot close a descriptor that has since reused the
  // number.
  FToChild[1] = -1;
  int status = 0;
  waitpid(FPid, &status, 0);
  FPid = -1;
  // A child killed by a signal gives -1; one whose body threw a std::exception gives 2.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace cvn::test
