#pragma once
// Helpers of the local engine tests: a private temporary folder, a lockable
// object with a chosen lock space, and a forked second process that takes
// locks on command.

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "engine/catalog/objects/cvnlockable.h"

namespace cvn::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  std::u16string Path(const std::string& name = "") const;
  std::string NativePath(const std::string& name = "") const {
    return name.empty() ? FPath : FPath + "/" + name;
  }

 private:
  std::string FPath;
};

// A lockable object whose lock spaces a function gives.
class TTestLockable : public TCVNLockableConfigObject {
 public:
  using TSpaces = std::function<TCVNLockSpace(TCVNLockType)>;
  TTestLockable(std::u16string_view typeName, std::u16string_view name, TSpaces spaces);

  TCVNString GetTypeName() const override { return FTypeName; }
  TCVNLockSpace GetLockSpace(TCVNLockType lockType) const override { return FSpaces(lockType); }

 private:
  TCVNString FTypeName;
  TSpaces FSpaces;
};

// A child process running Body, which talks to the parent through Say and
// Hear (one byte each way). The child ends with _exit, so nothing of the
// parent's objects is destroyed there; its file locks go with it.
class TChildProcess {
 public:
  using TBody = std::function<void(TChildProcess&)>;
  explicit TChildProcess(const TBody& body);
  // Tells the child to finish (when it still runs) and waits for it.
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // Either side: sends one byte / waits for one (0 when the other side is gone).
  void Say(char value);
  char Hear();
  // The parent: waits for the child's end and answers its exit status.
  int Wait();

 private:
  pid_t FPid = -1;
  bool FInChild = false;
  int FToChild[2] = {-1, -1};
  int FToParent[2] = {-1, -1};
};

}  // namespace cvn::test
