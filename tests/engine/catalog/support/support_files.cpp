/*
 * Implements the three file managers and the streams they hand out. The memory and POSIX managers
 * create a stream over shared bytes or a descriptor; the faulty manager wraps another manager's
 * streams so that each write, resize and flush first passes through its BeforeWrite. All streams
 * derive from TBaseStream, keep or forward a position, and report failures through RaiseFileError,
 * which turns an errno value into an engine exception.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/platform/cvnenv.h"
#include "tests/engine/catalog/support/files_test_support.h"

namespace cvn::test {

namespace {

// The errno value arrives as a copy, so building the text cannot disturb it before ErrorMessage
// turns it into words.
[[noreturn]] void RaiseFileError(std::u16string_view what, std::u16string_view fileName, int error) {
  throw ECVNException(TCVNErrorTemplate::FileManager,
                      {std::u16string(what) + u" " + std::u16string(fileName) + u": " +
                       TCVNEnvironment::ErrorMessage(error)});
}

// What the three streams share: the vector forms of Read and Write, and Seek.
class TBaseStream : public TCVNCustomFileStream {
 public:
  // A target before the start is clamped to 0: seeking -10 from the end of a 4-byte file lands at
  // 0. A target past the end is kept as it is.
  int64_t Seek(int64_t offset, TCVNStreamOrigin origin) override {
    const int64_t base = origin == orBeginning ? 0 : origin == orCurrent ? Position() : Size();
    SetPosition(std::max<int64_t>(0, base + offset));
    return Position();
  }
  using TCVNStream::Read;
  using TCVNStream::Write;
  // Passes on to the pointer form that each stream supplies. The caller has to ensure that offset
  // + count lies within the vector.
  int32_t Read(std::vector<uint8_t>& buffer, int32_t offset, int32_t count) override {
    return Read(buffer.data() + offset, count);
  }
  int32_t Write(const std::vector<uint8_t>& buffer, int32_t offset, int32_t count) override {
    return Write(buffer.data() + offset, count);
  }
};

// The stream shares the TFile with its manager, so several streams on one file see each other's
// writes while each keeps its own position. A deleted or replaced file lives on until its last
// stream is gone, much as an unlinked POSIX file does.
class TMemoryStream : public TBaseStream {
 public:
  TMemoryStream(std::shared_ptr<TMemoryFileManager::TFile> file, TCVNFileOptions options)
      : FFile(std::move(file)), FOptions(options) {
    // A file marked read-only overrides whatever options the caller opened it with.
    if (FFile->ReadOnly) FOptions.Include(foReadOnly);
  }
  int64_t Position() const override { return FPosition; }
  void SetPosition(int64_t value) override { FPosition = value; }
  int64_t Size() const override { return static_cast<int64_t>(FFile->Bytes.size()); }
  void SetSize(int64_t value) override {
    // Growing fills with zero bytes; the position stays where it was, even if the file now ends
    // before it.
    FFile->Bytes.resize(static_cast<size_t>(value));
    Changed();
  }
  int32_t Read(void* buffer, int32_t count) override {
    ++FFile->Reads;
    // With 10 bytes and the position at 8, a request for 5 gets 2. The clamp to 0 covers a
    // position beyond the end, where the difference would be negative; the call still counts as a
    // read.
    const int64_t available = std::max<int64_t>(0, Size() - FPosition);
    const auto got = static_cast<int32_t>(std::min<int64_t>(count, available));
    if (got > 0) std::memcpy(buffer, FFile->Bytes.data() + FPosition, static_cast<size_t>(got));
    FPosition += got;
    return got;
  }
  int32_t Write(const void* buffer, int32_t count) override {
    if (count <= 0) return 0;
    if (FOptions.Contains(foReadOnly)) RaiseFileError(u"Cannot write", u"read-only memory file", EBADF);
    // Writing beyond the end fills the gap with zeros: 4 bytes, position 6 and count 2 make 8
    // bytes, of which the fifth and sixth are 0.
    if (FPosition + count > Size()) FFile->Bytes.resize(static_cast<size_t>(FPosition + count));
    std::memcpy(FFile->Bytes.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition += count;
    Changed();
    return count;
  }
  TCVNFileOptions Options() const override { return FOptions; }
  void Flush() override { ++FFile->Flushes; }
  uint64_t OwnedContentStamp() const override { return FFile->Stamp; }

 private:
  void Changed() {
    // A stamp of 0 means that none is kept and must stay 0, so counting starts only once a test
    // has set another value.
    if (FFile->Stamp != 0) ++FFile->Stamp;
  }

  std::shared_ptr<TMemoryFileManager::TFile> FFile;
  TCVNFileOptions FOptions;
  int64_t FPosition = 0;
};

// Owns the descriptor and closes it at the end. The position is kept here because pread and pwrite
// take an explicit offset and leave the descriptor's own one alone.
class TPosixStream : public TBaseStream {
 public:
  TPosixStream(int fd, std::u16string name, TCVNFileOptions options)
      : FFd(fd), FName(std::move(name)), FOptions(options) {}
  ~TPosixStream() override { ::close(FFd); }
  int64_t Position() const override { return FPosition; }
  void SetPosition(int64_t value) override { FPosition = value; }
  int64_t Size() const override {
    struct stat st {};
    if (::fstat(FFd, &st) != 0) RaiseFileError(u"Cannot read the size of", FName, errno);
    return st.st_size;
  }
  void SetSize(int64_t value) override {
    if (::ftruncate(FFd, value) != 0) RaiseFileError(u"Cannot resize", FName, errno);
  }
  int32_t Read(void* buffer, int32_t count) override {
    // May return fewer bytes than asked for, and 0 at the end of the file; the position advances
    // by what was really read.
    const ssize_t got = ::pread(FFd, buffer, static_cast<size_t>(count), FPosition);
    if (got < 0) RaiseFileError(u"Cannot read", FName, errno);
    FPosition += got;
    return static_cast<int32_t>(got);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    int32_t done = 0;
    // pwrite may take only part of the data, so the rest is offered again from where it stopped.
    // The position moves only after everything is written: an error halfway leaves it unchanged,
    // though some bytes may already be in the file.
    while (done < count) {
      const ssize_t put = ::pwrite(FFd, static_cast<const uint8_t*>(buffer) + done,
                                   static_cast<size_t>(count - done), FPosition + done);
      if (put < 0) RaiseFileError(u"Cannot write", FName, errno);
      done += static_cast<int32_t>(put);
    }
    FPosition += done;
    return done;
  }
  TCVNFileOptions Options() const override { return FOptions; }
  void Flush() override {
    if (::fdatasync(FFd) != 0) RaiseFileError(u"Cannot flush", FName, errno);
  }

 private:
  int FFd;
  std::u16string FName;
  TCVNFileOptions FOptions;
  int64_t FPosition = 0;
};

// Forwards to a stream of the inner manager, asking the faulty manager first
// before every write and flush.
class TFaultyStream : public TBaseStream {
 public:
  TFaultyStream(std::unique_ptr<TCVNCustomFileStream> inner, TFaultyFileManager& manager)
      : FInner(std::move(inner)), FManager(manager) {}
  int64_t Position() const override { return FInner->Position(); }
  void SetPosition(int64_t value) override { FInner->SetPosition(value); }
  int64_t Size() const override { return FInner->Size(); }
  void SetSize(int64_t value) override {
    FManager.BeforeWrite();
    FInner->SetSize(value);
  }
  int32_t Read(void* buffer, int32_t count) override { return FInner->Read(buffer, count); }
  int32_t Write(const void* buffer, int32_t count) override {
    FManager.BeforeWrite();
    return FInner->Write(buffer, count);
  }
  TCVNFileOptions Options() const override { return FInner->Options(); }
  void Flush() override {
    FManager.BeforeWrite();
    FInner->Flush();
  }

 private:
  std::unique_ptr<TCVNCustomFileStream> FInner;
  TFaultyFileManager& FManager;
};

}  // namespace

// ---- Memory ---------------------------------------------------------------------------

bool TMemoryFileManager::FileExists(std::u16string_view fileName, TCVNFileOptions) {
  // The map's transparent comparison lets a view be looked up without building a string first.
  return FFiles.find(fileName) != FFiles.end();
}

std::unique_ptr<TCVNCustomFileStream> TMemoryFileManager::CreateFile(std::u16string_view fileName,
                                                                     TCVNFileOptions options) {
  auto file = std::make_shared<TFile>();
  file->LastOptions = options;
  // An existing name gets a new, empty TFile with its counters at zero. Streams already open on
  // the old one keep working on the old bytes.
  FFiles[std::u16string(fileName)] = file;
  return std::make_unique<TMemoryStream>(file, options);
}

std::unique_ptr<TCVNCustomFileStream> TMemoryFileManager::OpenFile(std::u16string_view fileName,
                                                                   TCVNFileOptions options) {
  auto it = FFiles.find(fileName);
  if (it == FFiles.end()) RaiseFileError(u"Cannot open", fileName, ENOENT);
  // Kept so that a test can see which options the last open used.
  it->second->LastOptions = options;
  return std::make_unique<TMemoryStream>(it->second, options);
}

void TMemoryFileManager::DeleteFile(std::u16string_view fileName) {
  auto it = FFiles.find(fileName);
  if (it == FFiles.end()) RaiseFileError(u"Cannot delete", fileName, ENOENT);
  FFiles.erase(it);
}

std::shared_ptr<TMemoryFileManager::TFile> TMemoryFileManager::Find(std::u16string_view fileName) const {
  auto it = FFiles.find(fileName);
  // The caller shares ownership, so the result stays usable after the file is deleted from the
  // manager.
  return it == FFiles.end() ? nullptr : it->second;
}

void TMemoryFileManager::Put(std::u16string_view fileName, std::vector<uint8_t> bytes, bool readOnly) {
  // Replaces the whole TFile and not just its bytes: flushes, reads and stamp start again at 0,
  // and streams opened earlier do not see the new content.
  auto file = std::make_shared<TFile>();
  file->Bytes = std::move(bytes);
  file->ReadOnly = readOnly;
  FFiles[std::u16string(fileName)] = file;
}

// ---- POSIX ----------------------------------------------------------------------------

bool TPosixFileManager::FileExists(std::u16string_view fileName, TCVNFileOptions) {
  struct stat st {};
  // Any failure of stat counts as absent, whatever its cause, and a folder counts as existing.
  return ::stat(Utf16ToUtf8(fileName).c_str(), &st) == 0;
}

std::unique_ptr<TCVNCustomFileStream> TPosixFileManager::CreateFile(std::u16string_view fileName,
                                                                    TCVNFileOptions options) {
  // O_TRUNC empties a file that already exists; mode 0600 applies only to one newly made.
  const int fd = ::open(Utf16ToUtf8(fileName).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) RaiseFileError(u"Cannot create", fileName, errno);
  return std::make_unique<TPosixStream>(fd, std::u16string(fileName), options.Include(foCreate));
}

std::unique_ptr<TCVNCustomFileStream> TPosixFileManager::OpenFile(std::u16string_view fileName,
                                                                  TCVNFileOptions options) {
  const std::string name = Utf16ToUtf8(fileName);
  int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  // Only a refusal of write access leads to the second, read-only attempt; a missing file fails at
  // once. The options are a copy, so the caller learns of the fallback through the stream's
  // Options. If the second attempt fails as well, its errno is the one reported.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    options.Include(foReadOnly);
  }
  if (fd < 0) RaiseFileError(u"Cannot open", fileName, errno);
  return std::make_unique<TPosixStream>(fd, std::u16string(fileName), options);
}

void TPosixFileManager::DeleteFile(std::u16string_view fileName) {
  if (::unlink(Utf16ToUtf8(fileName).c_str()) != 0) RaiseFileError(u"Cannot delete", fileName, errno);
}

// ---- Faults ---------------------------------------------------------------------------

void TFaultyFileManager::BeforeWrite() {
  // Counted before the decision, so a write that is made to fail is included. After
  // FailAfterWrites(2) two writes pass, taking the counter from 2 to 0, and the third fails. That
  // failure sets the counter back to -1, so the fourth passes, unless the fault is persistent:
  // then the counter stays at 0 and every write fails until Disarm.
  ++FWrites;
  if (FWritesLeft < 0) return;
  if (FWritesLeft > 0) {
    --FWritesLeft;
    return;
  }
  if (!FPersistent) FWritesLeft = -1;
  ++FFailures;
  RaiseFileError(u"Cannot write", u"(injected fault)", ENOSPC);
}

std::unique_ptr<TCVNCustomFileStream> TFaultyFileManager::CreateFile(std::u16string_view fileName,
                                                                     TCVNFileOptions options) {
  // Creating or opening a file does not count as a write; only what is done through the returned
  // stream does.
  return std::make_unique<TFaultyStream>(FInner.CreateFile(fileName, options), *this);
}

std::unique_ptr<TCVNCustomFileStream> TFaultyFileManager::OpenFile(std::u16string_view fileName,
                                                                   TCVNFileOptions options) {
  return std::make_unique<TFaultyStream>(FInner.OpenFile(fileName, options), *this);
}

void TFaultyFileManager::DeleteFile(std::u16string_view fileName) {
  // Stays in force until FailDeletes(false), and touches neither the write count nor the failure
  // count.
  if (FFailDeletes) RaiseFileError(u"Cannot delete", fileName, EACCES);
  FInner.DeleteFile(fileName);
  // Recorded only after the inner manager has deleted the file, so Deleted lists no failed
  // attempts.
  FDeleted.emplace_back(fileName);
}

}  // namespace cvn::test
