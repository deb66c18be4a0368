/*
 * Turns file operations on a remote store into requests on the shared session. Each method writes
 * the server handle first, then its own arguments, and sends the request before it returns.
 * Transfers run as a begin, repeated block calls, then an end or a cancel; no file name or
 * position is kept here, so the block calls carry only the handle and a size or data.
 */
#include "engine/net/client/cvnremotestore.h"

#include <vector>

#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/net/client/cvnremotesession.h"

namespace cvn {

namespace {

constexpr char16_t kInvalidReplyText[] = u"The reply received is invalid";

}  // namespace

// Whatever the reply holds is ignored. The flag picks the request kind, so pass true for a code
// whose repetition would not be harmless.
void TCVNRemoteStoreManager::SendPlain(int32_t code, bool changesData) {
  TCVNRemoteRequest request(FSessionManager, code, changesData ? rkChangesData : rkIdempotent);
  request.Body().WriteInteger(FServerHandle);
  request.Send();
}

void TCVNRemoteStoreManager::RefreshFiles(std::u16string_view filesToList) {
  // Emptied before the request, so a Send that throws leaves an empty list and not the previous
  // one.
  FilesList().Clear();
  TCVNRemoteRequest request(FSessionManager, fcListStoreFiles, rkIdempotent);
  request.Body().WriteInteger(FServerHandle);
  request.Body().WriteString(filesToList);
  FilesList().Load(request.Send(filesToList));
}

int64_t TCVNRemoteStoreManager::BeginReadFile(std::u16string_view fileToRead) {
  TCVNRemoteRequest request(FSessionManager, fcBeginReadingFileFromStore, rkChangesData);
  request.Body().WriteInteger(FServerHandle);
  request.Body().WriteString(fileToRead);
  return request.Send(fileToRead).ReadLargeInt();
}

int32_t TCVNRemoteStoreManager::ReadFile(TCVNStream& destStream, int32_t bytesToRead) {
  // Marked as a change although it only reads: the server moves on with each block, so a repeated
  // request would skip one.
  TCVNRemoteRequest request(FSessionManager, fcReadFileFromStore, rkChangesData);
  request.Body().WriteInteger(FServerHandle);
  request.Body().WriteInteger(bytesToRead);
  TCVNCommsMemoryStream& reply = request.Send();
  // The bounds are tested after the count is read, so Position already stands at the data. Asked
  // for 4096, a count of 1000 passes if 1000 bytes follow it, but not if only 996 do.
  const int32_t count = reply.ReadInteger();
  // Never more than asked, and never past the reply.
  if (count < 0 || count > bytesToRead || count > reply.Size() - reply.Position())
    FSessionManager.ConnectionLost(kInvalidReplyText, false);
  if (count > 0) reply.CopyToStream(destStream, count);
  return count;
}

void TCVNRemoteStoreManager::CancelReadFile() { SendPlain(fcCancelReadingFileFromStore, false); }

void TCVNRemoteStoreManager::EndReadFile() { SendPlain(fcEndReadingFileFromStore, false); }

void TCVNRemoteStoreManager::BeginWriteFile(std::u16string_view fileToWrite) {
  TCVNRemoteRequest request(FSessionManager, fcBeginWritingFileToStore, rkChangesData);
  request.Body().WriteInteger(FServerHandle);
  request.Body().WriteString(fileToWrite);
  request.Send(fileToWrite);
}

int32_t TCVNRemoteStoreManager::WriteFile(TCVNStream& sourceStream, int32_t bytesToWrite) {
  TCVNRemoteRequest request(FSessionManager, fcWriteFileToStore, rkChangesData);
  request.Body().WriteInteger(FServerHandle);
  // A zero or negative size gives an empty buffer, which keeps a negative value from becoming a
  // huge size_t; the request still goes out, with a count of 0.
  std::vector<uint8_t> bytes(static_cast<size_t>(bytesToWrite > 0 ? bytesToWrite : 0));
  const int32_t count = bytes.empty() ? 0 : sourceStream.Read(bytes.data(), bytesToWrite);
  // The count sent is what the source delivered, not what was asked: with 4096 asked and 1000
  // read, 1000 is written, followed by 1000 bytes.
  request.Body().WriteInteger(count);
  if (count > 0) request.Body().Write(bytes.data(), count);
  return request.Send().ReadInteger();
}

void TCVNRemoteStoreManager::CancelWriteFile() { SendPlain(fcCancelWritingFileToStore, false); }

// Unlike the cancels and EndReadFile, this is sent as a change.
void TCVNRemoteStoreManager::EndWriteFile() { SendPlain(fcEndWritingFileToStore, true); }

void TCVNRemoteStoreManager::CopyFile(std::u16string_view fileToCopy, std::u16string_view newFileName) {
  TCVNRemoteRequest request(FSessionManager, fcCopyFileInStore, rkChangesData);
  request.Body().WriteInteger(FServerHandle);
  // Existing name first, new name second, as in RenameFile; both have the same type, so a swap
  // would still compile.
  request.Body().WriteString(fileToCopy);
  request.Body().WriteString(newFileName);
  request.Send(fileToCopy);
}

void TCVNRemoteStoreManager::RenameFile(std::u16string_view fileToRename, std::u16string_view newFileName) {
  TCVNRemoteRequest request(FSessionManager, fcRenameFileInStore, rkChangesData);
  request.Body().WriteInteger(FServerHandle);
  request.Body().WriteString(fileToRename);
  request.Body().WriteString(newFileName);
  request.Send(fileToRename);
}

void TCVNRemoteStoreManager::DeleteFile(std::u16string_view fileToDelete) {
  TCVNRemoteRequest request(FSessionManager, fcDeleteFileInStore, rkChangesData);
  request.Body().WriteInteger(FServerHandle);
  request.Body().WriteString(fileToDelete);
  request.Send(fileToDelete);
}

}  // namespace cvn
