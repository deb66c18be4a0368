#pragma once
// TCVNRemoteStoreManager: the client-side proxy of a store a remote session
// opened on its server; each file operation is one request. Reading and
// writing a file go in steps whose server side moves on with each request,
// so, like every change, a step is never sent twice after a lost
// connection: the caller gets 1101 and starts the file again. Used by its
// session's thread.

#include <cstdint>
#include <string_view>

#include "engine/exec/managers/cvnmanagers.h"

namespace cvn {

class TCVNRemoteSessionManager;

class TCVNRemoteStoreManager : public TCVNStoreManager {
 public:
  // Borrows the session, which owns the proxy.
  TCVNRemoteStoreManager(TCVNRemoteSessionManager& sessionManager, int32_t serverHandle)
      : FSessionManager(sessionManager), FServerHandle(serverHandle) {}

  TCVNRemoteSessionManager& SessionManager() const noexcept { return FSessionManager; }
  int32_t ServerHandle() const noexcept { return FServerHandle; }

  // Clears FilesList, then fills it from the reply.
  void RefreshFiles(std::u16string_view filesToList) override;
  int64_t BeginReadFile(std::u16string_view fileToRead) override;
  // Copies the bytes that came into destStream; their count (fewer than
  // asked at the end of the file).
  int32_t ReadFile(TCVNStream& destStream, int32_t bytesToRead) override;
  void CancelReadFile() override;
  void EndReadFile() override;
  void BeginWriteFile(std::u16string_view fileToWrite) override;
  int32_t WriteFile(TCVNStream& sourceStream, int32_t bytesToWrite) override;
  void CancelWriteFile() override;
  void EndWriteFile() override;
  void CopyFile(std::u16string_view fileToCopy, std::u16string_view newFileName) override;
  void RenameFile(std::u16string_view fileToRename, std::u16string_view newFileName) override;
  void DeleteFile(std::u16string_view fileToDelete) override;

 private:
  // A request with no further fields and an empty reply.
  void SendPlain(int32_t code, bool changesData);

  TCVNRemoteSessionManager& FSessionManager;
  int32_t FServerHandle;
};

}  // namespace cvn
