#pragma once
// What the layers below table storage need of files: the options a file is
// opened with, a stream over one open file, and the manager that opens them.
// Table storage implements these (operating-system, buffered and in-memory
// files: TCVNFileManager and TCVNFileStream derive from the two abstract
// classes here); the configuration and catalog object files are read and
// written through them, so they do not depend on the storage layer.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "engine/foundation/io/cvnstream.h"

namespace cvn {

// The options of an open file, in their stored bit order (bit 0 = foReadOnly).
// foCreate is added by the back-end when it creates a file; foLockable marks
// files whose handle stays open while unused under exclusive access.
enum TCVNFileOption : uint8_t {
  foReadOnly = 0,
  foExclusive = 1,
  foHidden = 2,
  foTemporary = 3,
  foCreate = 4,
  foNoBuffering = 5,
  foLockable = 6,
};

// A set of TCVNFileOption, bit i = option i.
class TCVNFileOptions {
 public:
  constexpr TCVNFileOptions() noexcept = default;
  constexpr TCVNFileOptions(std::initializer_list<TCVNFileOption> options) noexcept {
    for (TCVNFileOption option : options) FBits |= Bit(option);
  }
  static constexpr TCVNFileOptions FromBits(uint32_t bits) noexcept {
    TCVNFileOptions options;
    options.FBits = bits & 0x7F;
    return options;
  }

  constexpr uint32_t Bits() const noexcept { return FBits; }
  constexpr bool Contains(TCVNFileOption option) const noexcept { return (FBits & Bit(option)) != 0; }
  constexpr bool Empty() const noexcept { return FBits == 0; }
  constexpr TCVNFileOptions& Include(TCVNFileOption option) noexcept {
    FBits |= Bit(option);
    return *this;
  }
  constexpr TCVNFileOptions& Exclude(TCVNFileOption option) noexcept {
    FBits &= ~Bit(option);
    return *this;
  }
  friend constexpr bool operator==(TCVNFileOptions, TCVNFileOptions) noexcept = default;

 private:
  static constexpr uint32_t Bit(TCVNFileOption option) noexcept {
    return 1u << static_cast<uint32_t>(option);
  }
  uint32_t FBits = 0;
};

// A TCVNStream over one open file. Freeing the stream ends the caller's use of
// the file. Not shared between threads without outside locking.
class TCVNCustomFileStream : public TCVNStream {
 public:
  // The options the file was opened or created with.
  virtual TCVNFileOptions Options() const = 0;
  // Hands the file's buffered blocks to the operating system, and waits for the
  // disk too when the file manager is configured to; raises an engine error
  // (and keeps every unwritten block) when that fails.
  virtual void Flush() = 0;
  // Hands the buffered blocks to the operating system and waits until the
  // file's data is on disk, whatever the file manager's settings; for files
  // that must survive a power loss (configuration and catalog files, the
  // rollback journal, durable commits). Raises as Flush does.
  virtual void FlushToDisk() { Flush(); }
  // A stamp of the file's content, new after every change of it, or 0 when
  // the stream cannot speak for the content (here). A nonzero stamp taken
  // before a read and found again later: the bytes read are still the file's.
  virtual uint64_t OwnedContentStamp() const { return 0; }
};

// Opens, creates and deletes files. Implementations say whether threads may
// share them; the storage layer's managers may be shared.
class TCVNCustomFileManager {
 public:
  virtual ~TCVNCustomFileManager() = default;

  // True when a file of that name exists (on disk, or in the manager's own list
  // for an in-memory manager); raises nothing for a missing file.
  virtual bool FileExists(std::u16string_view fileName, TCVNFileOptions options) = 0;
  // Creates the file empty and returns a stream on it positioned at 0; raises an
  // engine error when the file cannot be created.
  virtual std::unique_ptr<TCVNCustomFileStream> CreateFile(std::u16string_view fileName,
                                                           TCVNFileOptions options) = 0;
  // Opens an existing file; raises an engine error when it cannot be opened.
  virtual std::unique_ptr<TCVNCustomFileStream> OpenFile(std::u16string_view fileName,
                                                         TCVNFileOptions options) = 0;
  // Deletes the file; raises an engine error when it cannot.
  virtual void DeleteFile(std::u16string_view fileName) = 0;
  // True when the manager keeps its files in memory only (no backup copies are made then).
  virtual bool VirtualOnly() const = 0;
};

}  // namespace cvn
