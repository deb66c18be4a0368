#include "engine/storage/tables/cvntablefile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnnumeric.h"
#include "engine/foundation/io/cvncompress.h"
#include "engine/foundation/io/cvnfilepath.h"
#include "engine/foundation/value/cvnvalue.h"
#include "engine/foundation/value/cvnvalues.h"
#include "engine/storage/files/cvnfilemgr.h"
#include "engine/storage/files/cvnfilestream.h"
#include "engine/storage/tables/cvnjournal.h"

namespace cvn {

namespace {

// A physical write covers consecutive blocks while the run so far holds no
// more than this many bytes.
constexpr int64_t kMaxWriteRun = 0x100000;
// Blocks of at least this many bytes are written into a file in memory from
// their own bytes; smaller ones (a row of a few columns) are gathered into
// the run first: one write to memory costs a lock, a seek and a few calls,
// far more than copying a small block.
constexpr int32_t kMinInPlaceBlock = 512;
// A run the run way writes at the file's end from this many bytes on goes
// past the file's cache (see WriteFileBytes).
constexpr int32_t kMinAppendPastCache = 65536;
// The most bytes between the file's end and such a run, written as zeros
// before it (a new file's header area).
constexpr int64_t kMaxAppendGap = 65536;
// PrepareWrite's stretches (TCVNTableFileManager::FStretches): aligned to
// the file cache's blocks (to these without a cache), joined over gaps of at
// most kStretchGap bytes up to kMaxStretch bytes, kMaxStretchBytes in all per
// write (the blocks past it go the run way, as does a run of more than
// kLongRun bytes). Their bytes lie in a buffer of kStretchBuffer bytes: up
// to kKeptStretchBytes of the first stretches from PrepareWrite to the
// write, the others read in turn into the rest. A stretch is as long as the
// rest can take: each is one read and one write call, and a long call
// costs less a byte than several short ones (rows updated all over a
// file make stretches of the whole file).
constexpr int64_t kStretchAlign = 4096;
constexpr int64_t kStretchGap = 4096;
constexpr int64_t kLongRun = 65536;
constexpr int64_t kMaxStretch = 524288;
constexpr int64_t kMaxStretchBytes = 16 * 1048576;
constexpr size_t kStretchBuffer = 1048576;
constexpr size_t kKeptStretchBytes = kStretchBuffer / 2;
static_assert(kStretchBuffer - kKeptStretchBytes >= static_cast<size_t>(kMaxStretch));
// Stretch buffers the process keeps for the next writes: a file written in
// stretches holds one from PrepareWrite to the end of its write (cycles of
// one folder run one at a time), and a buffer kept is one whose pages are in
// memory already, where a new one would be touched afresh by every write of
// a table opened anew; a write that finds none takes a new one, which the
// process keeps after it while it keeps fewer than this many (4 MiB).
constexpr size_t kKeptStretchBuffers = 4;

// The process's stretch buffers (see kKeptStretchBuffers), for writes of
// any thread. Made once and never freed: a table file may give a buffer
// back as the process ends.
class TStretchBuffers {
 public:
  TStretchBuffers() { FKept.reserve(kKeptStretchBuffers); }
  std::unique_ptr<uint8_t[]> Take() {
    {
      TCVNSectionLock lock(FSection);
      if (!FKept.empty()) {
        std::unique_ptr<uint8_t[]> buffer = std::move(FKept.back());
        FKept.pop_back();
        return buffer;
      }
    }
    // Not cleared: only bytes read into it are ever used.
    return std::unique_ptr<uint8_t[]>(new uint8_t[kStretchBuffer]);
  }
  void Give(std::unique_ptr<uint8_t[]> buffer) noexcept {
    if (buffer == nullptr) return;
    TCVNSectionLock lock(FSection);
    if (FKept.size() < kKeptStretchBuffers) FKept.push_back(std::move(buffer));
  }

 private:
  TCVNCriticalSection FSection;
  std::vector<std::unique_ptr<uint8_t[]>> FKept;
};

TStretchBuffers& StretchBuffers() {
  static TStretchBuffers& buffers = *new TStretchBuffers;
  return buffers;
}
// Function code of opening a table, for the missing-file warning.
constexpr int32_t kOpenTableFunction = 123;
// The corruption text of a short write of blocks, the buffer name filled
// in only when it happens.
constexpr std::u16string_view kFlushFailure = u"Error flushing %ss from cache to disk";

constexpr char16_t kWriteInterrupted[] = u"A write operation did not complete and a repair is required";

std::u16string Str(int64_t value) { return IntToStr16(value); }

int32_t Percent(int64_t current, int64_t total) {
  if (total <= 0) return 100;
  return static_cast<int32_t>(std::min<int64_t>(current * 100 / total, 100));
}

std::u16string JoinPath(std::initializer_list<std::u16string_view> parts) {
  std::u16string path;
  for (auto part : parts) {
    path += part;
    path += CVNPathSeparator;
  }
  return path;
}

}  // namespace

std::u16string TableFilePath(const TCVNTableFilePlace& place, bool virtualOnly) {
  const std::u16string handle = IntToStr16(place.SessionHandle);
  if (place.InformationSchema)
    return JoinPath({place.ProcessName, handle, place.SessionName, place.DatabaseName, u"Information"});
  if (place.TemporaryPlace) {
    if (virtualOnly) return JoinPath({place.ProcessName, place.DatabaseName, u"Temporary"});
    return AddTrailingBackslash(place.TempTablesPath);
  }
  if (!virtualOnly) return AddTrailingBackslash(place.DatabaseDirectory);
  if (place.SessionIsolation)
    return JoinPath({place.ProcessName, handle, place.SessionName, place.DatabaseName});
  return JoinPath({place.DatabaseName});
}

std::u16string KeyValuesToString(const TCVNKeyValues& keyValues) {
  std::u16string text;
  for (int32_t i = 0; i < keyValues.Count(); ++i) {
    if (i > 0) text += u',';
    if (const TCVNValue* value = keyValues.Items(i)) text += value->AsString();
  }
  return text;
}

// ---- TCVNTableFileBuffer -------------------------------------------------------------

TCVNTableFileBuffer::TCVNTableFileBuffer(TCVNTableFileManager& owner)
    : FTableFileManager(&owner), FBufferStream(owner.TableManager().SessionCharacterSet()) {
  // The bytes come from the block memory as the object does: a block's size
  // never changes, and the allocator would otherwise be asked for the two
  // pieces of every block, and scatter them.
  const int32_t size = owner.BufferStreamSize();
  if (size > 0) {
    auto* bytes = static_cast<uint8_t*>(TCVNBlockMemoryPool::Allocate(static_cast<size_t>(size)));
    std::memset(bytes, 0, static_cast<size_t>(size));
    FBufferStream.SetMemory(bytes, size);
  }
}

TCVNTableFileBuffer::~TCVNTableFileBuffer() {
  if (!FBufferStream.OwnsMemory())
    TCVNBlockMemoryPool::Release(FBufferStream.Memory(), static_cast<size_t>(FBufferStream.Capacity()));
}

void TCVNTableFileBuffer::RenewBuffer(bool clearBytes) noexcept {
  FModified = false;
  FUseCount = 0;
  FWriteFlag = false;
  FReadFlag = false;
  FLoadFlag = false;
  FNumber = 0;
  FNextNumber = 0;
  FNextBuffer = nullptr;
  FPrevBuffer = nullptr;
  FPoolIndex = 0;
  FUseTick = 0;
  FOrphan = false;
  FPassed = false;
  FSavepointMark = 0;
  FPartMark = 0;
  FPartIndex = 0;
  FReferenced = false;
  if (clearBytes && FBufferStream.Size() > 0)
    std::memset(FBufferStream.Memory(), 0, static_cast<size_t>(FBufferStream.Size()));
  FBufferStream.SetPosition(0);
}

void TCVNTableFileBuffer::SetNextNumber(int32_t value) noexcept {
  if (value == FNextNumber) return;
  FNextNumber = value;
  SetModified(true);
}

int32_t TCVNTableFileBuffer::BufferSize() const { return FTableFileManager->BufferSize(); }

void TCVNTableFileBuffer::ReadRaw(TCVNMemoryStream& stream) {
  stream.Read(FBufferStream.Memory(), std::min(BufferSize(), static_cast<int32_t>(FBufferStream.Size())));
}

void TCVNTableFileBuffer::WriteRaw(TCVNMemoryStream& stream) {
  stream.Write(FBufferStream.Memory(), std::min(BufferSize(), static_cast<int32_t>(FBufferStream.Size())));
}

void TCVNTableFileBuffer::Assign(const TCVNTableFileBuffer& fromBuffer) {
  TCVNTableFileBuffer::AssignBlockFields(fromBuffer);
  const int64_t count = std::min(FBufferStream.Size(), fromBuffer.FBufferStream.Size());
  std::copy_n(fromBuffer.FBufferStream.Memory(), count, FBufferStream.Memory());
}

void TCVNTableFileBuffer::AssignBlockFields(const TCVNTableFileBuffer& fromBuffer) {
  FModified = fromBuffer.FModified;
  FNumber = fromBuffer.FNumber;
  FNextNumber = fromBuffer.FNextNumber;
}

bool TCVNTableFileBuffer::Compare(const TCVNTableFileBuffer& bufferToCompare) const {
  return FNumber == bufferToCompare.FNumber && FNextNumber == bufferToCompare.FNextNumber;
}

void TCVNTableFileBuffer::Read(TCVNMemoryStream& stream) {
  if (FUseCount > 0 || FModified || FReadFlag) {
    stream.Seek(BufferSize(), orCurrent);
    FReadFlag = false;
    return;
  }
  // The bytes read may not be the ones the block held.
  ++FTableFileManager->FChangeCount;
  ReadRaw(stream);
  FBufferStream.SetPosition(0);
  FLoadFlag = false;
}

void TCVNTableFileBuffer::Write(TCVNMemoryStream& stream) {
  FBufferStream.SetPosition(0);
  Save(FBufferStream);
  WriteRaw(stream);
  FWriteFlag = false;
}

const uint8_t* TCVNTableFileBuffer::SaveForWrite() {
  // The bytes are as large as a block from its making.
  if (FBufferStream.Size() < BufferSize())
    throw std::logic_error("TCVNTableFileBuffer::SaveForWrite: the block's bytes are short");
  FBufferStream.SetPosition(0);
  Save(FBufferStream);
  FWriteFlag = false;
  return FBufferStream.Memory();
}

void TCVNTableFileBuffer::Save(TCVNMemoryStream& stream) {
  stream.WriteInteger(FNextNumber);
  FModified = false;
}

void TCVNTableFileBuffer::Load(TCVNMemoryStream& stream) {
  FNextNumber = stream.ReadInteger();
  FModified = false;
}

void TCVNTableFileBuffer::Initialize() {
  FNextNumber = 0;
  FReadFlag = false;
  FLoadFlag = true;
  FModified = false;
}

void TCVNTableFileBuffer::InitializeNew(bool /*bytesClear*/) { Initialize(); }

void TCVNTableFileBuffer::TakeBackEntry(int32_t /*first*/, int32_t /*second*/) {
  throw std::logic_error("TCVNTableFileBuffer::TakeBackEntry: the block kind records no entry inserts");
}

void TCVNTableFileBuffer::CheckLoad() {
  if (FLoadFlag) return;
  FBufferStream.SetPosition(0);
  Load(FBufferStream);
  FLoadFlag = true;
}

// ---- TCVNTableFileManager: properties and errors -------------------------------------

TCVNTableFileManager::TCVNTableFileManager(TCVNTableFileHost& owner)
    : FTableManager(owner),
      FCache(owner.CacheBudget()),
      FFileName(owner.TableInternalName()),
      FHeaderStream(std::make_unique<TCVNMemoryStream>(owner.SessionCharacterSet())),
      FCharacterSet(owner.SessionCharacterSet()),
      FReadStream(std::make_unique<TCVNMemoryStream>(-1)),
      FWriteStream(std::make_unique<TCVNMemoryStream>(-1)) {
  FSignatureDigest.Assign(owner.SignatureDigest());
  FPasswordDigest.Assign(owner.EncryptionPasswordDigest());
  if (FCache.Budget() != nullptr) FCache.Budget()->Join(this);
}

TCVNTableFileManager::~TCVNTableFileManager() {
  try {
    Close();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Table file: changes lost while closing: %s\n", error.what());
  }
  if (FCache.Budget() != nullptr) FCache.Budget()->Leave(this);
}

void TCVNTableFileManager::SetFileExtension(const std::u16string& value) {
  if (Opened() || value == FFileExtension) return;
  FFileName = ReplaceFileExtension(FFileName, FFileExtension, value);
  FFileExtension = value;
}

std::u16string TCVNTableFileManager::Path() const {
  return TableFilePath(FTableManager.FilePlace(), FTableManager.FileManager().VirtualOnly());
}

std::u16string TCVNTableFileManager::FullBackupCopyFileName() const {
  return FullFileName() + FTableManager.BackupCopyExtension();
}

bool TCVNTableFileManager::FileExists() {
  if (FTableManager.TableTemporary()) return false;
  return FTableManager.FileManager().FileExists(FullFileName(), {});
}

void TCVNTableFileManager::SetNextFreeNumber(int32_t value) noexcept {
  if (value == FNextFreeNumber) return;
  FNextFreeNumber = value;
  SetModified(true);
}

void TCVNTableFileManager::ResetStatistics() noexcept {
  FHits = FMisses = FReads = FBytesRead = FWrites = FBytesWritten = 0;
}

int64_t TCVNTableFileManager::FileSize() const {
  if (!FFileStream) return 0;
  // Held blocks count as written.
  if (FHeldCount != 0) return std::max(FFileStream->Size(), BlockOffset(FHeldFirst + FHeldCount));
  return FFileStream->Size();
}

int64_t TCVNTableFileManager::BlockOffset(int32_t number) const {
  return int64_t{AvailableHeaderSize()} + (int64_t{number} - 1) * BufferSize();
}

int32_t TCVNTableFileManager::PhysicalLastNumber() const {
  const int64_t blocks = std::max<int64_t>(FileSize() - AvailableHeaderSize(), 0) / BufferSize();
  return static_cast<int32_t>(std::min<int64_t>(blocks, LastNumber()));
}

bool TCVNTableFileManager::TemporaryTable() const {
  return FTableManager.TableTemporary() || FTableManager.TableTemporaryForSession();
}

TCVNRollbackJournal* TCVNTableFileManager::WriteJournal() const {
  if (TemporaryTable()) return nullptr;
  return FTableManager.Journal();
}

void TCVNTableFileManager::RaiseCorrupt(std::u16string_view text) const {
  throw ECVNException(TCVNErrorTemplate::Corrupt,
                      {FTableManager.TableTypeName(), FTableManager.TableName(), text});
}

void TCVNTableFileManager::RaiseBufferCorrupt(std::u16string_view tmpl,
                                              std::initializer_list<std::u16string_view> args) const {
  std::vector<std::u16string> values{GetBufferName()};
  for (auto arg : args) values.emplace_back(arg);
  RaiseCorrupt(FormatStr(tmpl, values));
}

void TCVNTableFileManager::RaiseMetadataError(std::u16string_view reason) const {
  FTableManager.RaiseMetadataError(reason);
  throw std::logic_error("TCVNTableFileHost::RaiseMetadataError returned");
}

void TCVNTableFileManager::LogVerifyError(std::u16string_view text, std::u16string_view objectTypeName,
                                          std::u16string_view objectName, bool repairErrors) {
  const std::u16string fixed = repairErrors ? u"Fixed" : u"Not Fixed";
  const std::u16string file = FullFileName();
  const std::u16string table = FTableManager.TableName();
  const std::u16string typeName = FTableManager.TableTypeName();
  if (!objectName.empty()) {
    FTableManager.LogMessage(FormatStr(u"Verification error for the %s %s in the %s %s file %s (%s) - %s",
                                       {objectTypeName, objectName, table, typeName, file, text, fixed}));
  } else {
    FTableManager.LogMessage(FormatStr(u"Verification error for the %s %s file %s (%s) - %s",
                                       {table, typeName, file, text, fixed}));
  }
}

// ---- Header --------------------------------------------------------------------------

void TCVNTableFileManager::InitializeHeader() {
  if (!FKeepSettings) {
    SetFileExtension(GetFileExtension());
    FCheckSum = FTableManager.TableCheckSum();
    FEncrypted = FTableManager.TableEncrypted();
  }
  // The digests come from the engine's settings, which may change while a
  // file stays open: read again on every reset.
  FSignatureDigest.Assign(FTableManager.SignatureDigest());
  FPasswordDigest.Assign(FTableManager.EncryptionPasswordDigest());
  if (!FKeepSettings) FHeaderStream->SetSize(ActualHeaderSize());
  if (FEncrypted) ApplyEncryption();
  FNextNumber = 1;
  FNextFreeNumber = 0;
  FEmptied = false;
  ++FChangeCount;
  ++FStoredChangeCount;
  FHeaderKnown = false;
  SetDefaultWriteBehavior();
  ResetStatistics();
  if (FKeepSettings) return;
  FMaxBufferCount = std::max(GetMaxBufferCount(), 1);
  FMaxReadAheadBufferCount = std::max(GetMaxReadAheadBufferCount(), 1);
}

void TCVNTableFileManager::ApplyEncryption() {
  FHeaderStream->InitEncryption(FPasswordDigest);
  FReadStream->InitEncryption(FPasswordDigest);
  FWriteStream->InitEncryption(FPasswordDigest);
}

void TCVNTableFileManager::LoadHeader() {
  TCVNMemoryStream& h = *FHeaderStream;
  FCheckSum = h.ReadLongWord();
  FSignatureDigest.Load(h);
  FCharacterSet = h.ReadInteger();
  FEncrypted = h.ReadByte() == 1;
  FPasswordDigest.Load(h);
  FUpdateCounter = h.ReadInteger();
  FNextFreeNumber = h.ReadInteger();
  FNextNumber = h.ReadInteger();
  FWriting = h.ReadByte() == 1;
}

void TCVNTableFileManager::SaveHeader(bool incUpdateCounter) {
  FCheckSum = FTableManager.TableCheckSum();
  FEncrypted = FTableManager.TableEncrypted();
  if (incUpdateCounter) AddToCounter(FUpdateCounter, 1);
  THeaderWriter h(*FHeaderStream, BaseHeaderSize);
  h.LongWord(FCheckSum);
  h.Digest(FSignatureDigest);
  h.Integer(FCharacterSet);
  h.Byte(FEncrypted ? 1 : 0);
  // A plain file never carries the digest: it is the key of the encrypted files.
  h.Digest(FEncrypted ? FPasswordDigest : TCVNDigest());
  h.Integer(FUpdateCounter);
  h.Integer(FNextFreeNumber);
  h.Integer(FNextNumber);
  h.Byte(FWriting ? 1 : 0);
}

void TCVNTableFileManager::CopyHeader(TCVNTableFileManager& /*fromManager*/) {}

void TCVNTableFileManager::ValidateHeader() {
  const TCVNTableFileHost& table = FTableManager;
  if (table.TableEncrypted() && (!FEncrypted || !FPasswordDigest.Compare(table.EncryptionPasswordDigest()))) {
    // A plain file reads as one whose flag is 0 before deciphering; anything
    // else was enciphered, under another password.
    if (FHeaderStream->Size() > 24 && FRawEncryptedFlag == 0 && !FEncrypted)
      RaiseMetadataError(
          u"The encryption status does not match the encryption status in the configuration or catalog");
    RaiseMetadataError(
        u"The encryption password does not match the default or current engine encryption password, which "
        u"may be caused by the character set not matching the character set in use by the engine");
  }
  if (FCharacterSet != table.EngineCharacterSet())
    RaiseMetadataError(u"The character set does not match the character set in use by the engine");
  if (!table.ValidateSignature(FSignatureDigest))
    RaiseMetadataError(u"The signature does not match the default or current engine signature");
  if (!table.UpdatingCheckSum() && FCheckSum != table.TableCheckSum())
    RaiseMetadataError(u"The internal structure does not match the structure in the catalog");
}

void TCVNTableFileManager::CheckHeaderNumbers() const {
  if (FNextNumber < 1) RaiseBufferCorrupt(u"Invalid total %s count (%s)", {Str(int64_t{FNextNumber} - 1)});
  if (FNextFreeNumber < 0 || FNextFreeNumber >= FNextNumber)
    RaiseBufferCorrupt(u"Invalid free %s list pointer (%s)", {Str(FNextFreeNumber)});
}

void TCVNTableFileManager::ReadHeaderBytes() {
  // A savepoint keeps the fields read over.
  PrepareHeaderChange();
  // The header read may set the end anew: the held blocks are written as
  // the header counts them.
  WriteHeldBlocks();
  // The header read may count the parked block's number as the file's.
  DropParkedBlock();
  FHeaderKnown = false;
  // Taken before the read: a change while it reads gives a new stamp.
  const uint64_t stamp = FFileStream->OwnedContentStamp();
  const int32_t size = ActualHeaderSize();
  FHeaderStream->SetSize(size);
  FFileStream->Seek(0, orBeginning);
  if (FFileStream->Read(FHeaderStream->Memory(), size) != size)
    RaiseCorrupt(u"Error reading header from disk");
  FRawEncryptedFlag = FHeaderStream->Memory()[24];
  if (FTableManager.TableEncrypted()) {
    FHeaderStream->SetPosition(0);
    FHeaderStream->Decrypt(size);
  }
  FHeaderStream->SetPosition(0);
  ++FChangeCount;
  ++FStoredChangeCount;
  LoadHeader();
  FModified = false;
  FHeaderStamp = stamp;
}

bool TCVNTableFileManager::HeaderUnchanged() const noexcept {
  if (!FHeaderKnown || FModified || FWriting || !FBuffersToWrite.empty() || FFileStream == nullptr)
    return false;
  return FFileStream->OwnedContentStamp() == FHeaderStamp;
}

void TCVNTableFileManager::ReadHeader(bool validate) {
  if (!Opened()) throw std::logic_error("TCVNTableFileManager::ReadHeader: the file is not open");
  ReadHeaderBytes();
  if (validate) ValidateHeader();
  const bool inRepair = FTableManager.InRepair();
  if (!inRepair) CheckHeaderNumbers();
  if (FWriting && !inRepair) {
    // A cycle under way or cut short. The journal's lock is waited for: a
    // live writer (another session or process) ends its cycle and leaves the
    // flag cleared, and the journal of one that died puts the file back.
    TCVNRollbackJournal* journal = WriteJournal();
    if (journal != nullptr && !journal->InCycle()) {
      journal->Recover(true);
      DiscardBuffers(false);
      ReadHeaderBytes();
      if (validate) ValidateHeader();
      CheckHeaderNumbers();
    }
    if (FWriting) RaiseMetadataError(kWriteInterrupted);
  }
  // Only a file this process owns has a stamp that speaks for its bytes; a
  // header that failed its checks is read again next time.
  FHeaderKnown = !FWriting && FHeaderStamp != 0;
}

void TCVNTableFileManager::WriteHeaderBytes() {
  const int32_t size = ActualHeaderSize();
  FHeaderStream->SetSize(size);
  if (FEncrypted) {
    FHeaderStream->SetPosition(0);
    FHeaderStream->Encrypt(size);
  }
  WriteFileBytes(0, FHeaderStream->Memory(), size, u"Error flushing header to disk", false);
}

void TCVNTableFileManager::WriteFileBytes(int64_t offset, const uint8_t* data, int32_t count,
                                          std::u16string_view failure, bool withBufferName,
                                          bool appendPastCache) {
  TCVNRollbackJournal* journal = WriteJournal();
  if (journal != nullptr && journal->InCycle()) {
    // What the write changes: the bytes it leaves as they are need no old
    // image (PrepareWrite journaled the blocks' changes alone).
    journal->Protect(*FFileStream, offset, count, data);
    journal->Seal();
  }
  // A long run of bytes from the file's end on goes straight to the file:
  // the file's cache would make a block of its own for each 4 KiB (fresh
  // memory, cleared, copied into and written back in runs) and keep the
  // blocks the table's cache holds already; a large append wrote 16 MiB
  // through it. The cache's queued blocks (the header's, written before)
  // go first, so that the bytes before the run are on the file when the
  // run is (see TCVNFileBufferManager::WriteAround), then the zeros between
  // the end and the run (the rest of a new file's header area), as the
  // cache would have made them; a cache whose flushes wait for the disk
  // keeps the run. A short run (a commit of a few rows) stays in the cache:
  // its bytes and the header's reach the file in one write.
  TCVNFile& fileObject = FFileStream->FileObject();
  const TCVNFileBufferManager* cache = fileObject.BufferManager();
  const int64_t fileSize = FFileStream->Size();
  if (appendPastCache && count >= kMinAppendPastCache && cache != nullptr && cache->Initialized() &&
      !cache->BufferFlushDisk() && offset >= fileSize && offset - fileSize <= kMaxAppendGap &&
      !fileObject.WritesInMemory()) {
    fileObject.Flush(false);
    if (offset > fileSize) {
      const std::vector<uint8_t> zeros(static_cast<size_t>(offset - fileSize));
      const auto gap = static_cast<int32_t>(zeros.size());
      if (fileObject.WriteAround(fileSize, gap, zeros.data(), true) != gap) {
        if (withBufferName) RaiseBufferCorrupt(failure);
        RaiseCorrupt(failure);
      }
    }
    if (fileObject.WriteAround(offset, count, data, true) == count) return;
  } else {
    FFileStream->Seek(offset, orBeginning);
    if (FFileStream->Write(data, count) == count) return;
  }
  if (withBufferName) RaiseBufferCorrupt(failure);
  RaiseCorrupt(failure);
}

void TCVNTableFileManager::CutToHeaderArea() {
  TCVNRollbackJournal* journal = WriteJournal();
  if (journal != nullptr && journal->InCycle())
    journal->DeferCut(*FFileStream, AvailableHeaderSize());
  else
    FFileStream->SetSize(AvailableHeaderSize());
}

void TCVNTableFileManager::IncUpdateCounter() {
  if (!FModified && FBuffersToWrite.empty()) return;
  AddToCounter(FUpdateCounter, 1);
  FHeaderKnown = false;
}

void TCVNTableFileManager::IncNextNumber() {
  PrepareHeaderChange();
  if (FNextNumber == std::numeric_limits<int32_t>::max())
    throw ECVNException(TCVNErrorTemplate::Full,
                        {FTableManager.TableTypeName(), FTableManager.TableName(), FullFileName()});
  ++FNextNumber;
  SetModified(true);
}

void TCVNTableFileManager::CheckFileFull() {
  const int64_t end = int64_t{AvailableHeaderSize()} + int64_t{FNextNumber} * BufferSize();
  if (end > FTableManager.FileManager().MaximumFileSize() ||
      FNextNumber == std::numeric_limits<int32_t>::max())
    throw ECVNException(TCVNErrorTemplate::Full,
                        {FTableManager.TableTypeName(), FTableManager.TableName(), FullFileName()});
}

void TCVNTableFileManager::SetDefaultWriteBehavior() noexcept {
  FWriteBehavior = FTableManager.ExclusiveLocked() ? wbWhenFull : wbNormal;
}

// ---- Lifecycle -----------------------------------------------------------------------

void TCVNTableFileManager::OpenStream(bool create) {
  TCVNFileManager& files = FTableManager.FileManager();
  TCVNFileOptions options{foLockable};
  if (create) {
    if (TemporaryTable()) options.Include(foExclusive);
    if (FTableManager.TableTemporary()) options.Include(foTemporary);
    FFileStream = files.CreateStream(FullFileName(), options);
    return;
  }
  const bool readOnly = FTableManager.TableReadOnly();
  if (readOnly) options.Include(foReadOnly);
  FFileStream = files.OpenStream(FullFileName(), options);
  if (!readOnly && FFileStream->Options().Contains(foReadOnly)) FTableManager.SetTableReadOnly();
}

void TCVNTableFileManager::CreateAndOpen() {
  InitializeHeader();
  if (FileExists()) {
    Open();
    return;
  }
  OpenStream(true);
  try {
    const bool temporary = TemporaryTable();
    if (!FTableManager.FileManager().VirtualOnly() && !temporary &&
        !FTableManager.SuppressMissingFileWarning()) {
      FTableManager.LogWarningEvent(
          kOpenTableFunction,
          FormatStr(u"The table file %s was not present on disk and was automatically created",
                    {FullFileName()}));
    }
    SetModified(true);
    WriteHeader(!FTableManager.TableTemporary());
  } catch (...) {
    FFileStream.reset();
    DiscardBuffers(false);
    throw;
  }
}

void TCVNTableFileManager::Open() {
  if (Opened()) return;
  InitializeHeader();
  if (TCVNRollbackJournal* journal = WriteJournal()) journal->Recover();
  OpenStream(false);
  try {
    if (FFileStream->Size() == 0 && !FFileStream->Options().Contains(foReadOnly)) {
      // A creation cut short before its header was written.
      SetModified(true);
      WriteHeader(true);
    } else {
      ReadHeader(true);
    }
  } catch (...) {
    FFileStream.reset();
    DiscardBuffers(false);
    throw;
  }
}

void TCVNTableFileManager::Reopen() {
  CheckForChanges();
  SetDefaultWriteBehavior();
}

bool TCVNTableFileManager::CheckForChanges() {
  // Nothing was written to the file since its header was read: the header
  // read again would be the one in hand.
  if (HeaderUnchanged()) return false;
  // Blocks are held back only from a temporary file, which no one else
  // opens: nothing else changed it. Read again, the header would write them
  // first, where the next emptying of a result drops them unwritten.
  if (FHeldCount > 0) return false;
  const int32_t counter = FUpdateCounter;
  ReadHeader(false);
  if (FUpdateCounter == counter) return false;
  DiscardBuffers(false);
  return true;
}

void TCVNTableFileManager::Close() {
  if (!Opened()) return;
  std::exception_ptr error;
  try {
    WriteHeldBlocks();
  } catch (...) {
    error = std::current_exception();
  }
  if (FWriteBehavior == wbWhenFull) {
    try {
      WriteHeader(false);
    } catch (...) {
      error = std::current_exception();
    }
  }
  FFileStream.reset();
  ClearSavepoints();
  FSpareCopies.clear();
  // Written above, or lost with the file when the write failed.
  TCVNRawBytes().swap(FHeldBlocks);
  FHeldFirst = 0;
  FHeldCount = 0;
  // The blocks of a closed file go back to the block memory rather than
  // wait as spares (the next commit after a reopening keeps spares again),
  // but for those its kind keeps whole for its next file.
  const int32_t recycled = RecycleRoom();
  FCache.SetSpareLimit(recycled);
  DiscardBuffers(false);
  if (recycled > 0) {
    std::vector<std::unique_ptr<TCVNTableFileBuffer>> spares = FCache.TakeSpares();
    RecycleBuffers(spares);
  }
  FCache.SetSpareLimit(0);
  if (error != nullptr) std::rethrow_exception(error);
}

bool TCVNTableFileManager::WriteWanted() const noexcept {
  if (FWriteBehavior != wbWhenFull || FBuffersToWrite.empty()) return false;
  if (FCache.Count() > FMaxBufferCount) return true;
  const TCVNTableCacheBudget* budget = FCache.Budget();
  if (budget == nullptr || budget->Used() + BufferSize() <= budget->Limit()) return false;
  if (budget->Used() > budget->Limit()) return true;
  // The shared room is full: the table is written once the least recently
  // used block of the budget is one that waits, as it would have been the
  // next to go.
  const TCVNTableFileBuffer* oldest = nullptr;
  for (const TCVNTableFileManager* member : budget->Members()) {
    const TCVNTableFileBuffer* last = member->FCache.Last();
    if (last != nullptr && (oldest == nullptr || last->FUseTick < oldest->FUseTick)) oldest = last;
  }
  return oldest != nullptr && oldest->WriteFlag();
}

void TCVNTableFileManager::ReloadHeader() {
  DiscardBuffers(false);
  ReadHeader(false);
}

// ---- Savepoints ----------------------------------------------------------------------

void TCVNTableFileManager::CopyBlockBytes(const TCVNTableFileBuffer& from, TCVNTableFileBuffer& to,
                                          int32_t offset, int64_t end) {
  end = std::min(
      {end, from.FBufferStream.Size(), to.FBufferStream.Size(), static_cast<int64_t>(from.BufferSize())});
  if (offset < 0 || end <= offset) return;
  std::memcpy(to.FBufferStream.Memory() + offset, from.FBufferStream.Memory() + offset,
              static_cast<size_t>(end - offset));
}

void TCVNTableFileManager::CopyBlockFrom(const TCVNTableFileBuffer& from, TCVNTableFileBuffer& to,
                                         int32_t offset) {
  // The fields, then the bytes once (Assign would copy them as well).
  to.AssignBlockFields(from);
  // The block's used bytes: an index page's room past its entries (and the
  // scratch room past BufferSize that serves only an overflow during one
  // change, before its split) is never read, so a statement's copy spares it,
  // and the copy put back leaves the block's own bytes there. The fields
  // copied first are from's, so that the count is of the bytes they describe.
  CopyBlockBytes(from, to, offset, std::max(from.UsedByteCount(), 0));
}

void TCVNTableFileManager::BeginSavepoint() {
  if (!Opened()) throw std::logic_error("TCVNTableFileManager::BeginSavepoint: the file is not open");
  WriteHeldBlocks();
  const TPendingSavepoint begun{FSavepointSerial + 1, FModified, FEmptied, FWriteBehavior};
  if (FLazySavepoints) {
    FPendingSavepoints.push_back(begun);
  } else {
    TakeSavepoint(begun);
  }
  FSavepointSerial = begun.Serial;
}

void TCVNTableFileManager::TakePendingSavepoints() {
  // Mostly the one of a statement, taken at its first change.
  if (FPendingSavepoints.size() == 1) {
    TakeSavepoint(FPendingSavepoints.front());
    FPendingSavepoints.clear();
    return;
  }
  size_t taken = 0;
  // Those taken leave the pending list even when a later one fails.
  const TCVNFinally drop([this, &taken] {
    FPendingSavepoints.erase(FPendingSavepoints.begin(),
                             FPendingSavepoints.begin() + static_cast<std::ptrdiff_t>(taken));
  });
  for (const TPendingSavepoint& pending : FPendingSavepoints) {
    TakeSavepoint(pending);
    ++taken;
  }
}

void TCVNTableFileManager::TakeSavepoint(const TPendingSavepoint& pending) {
  TSavepoint savepoint = std::move(FSpareSavepoint);
  savepoint.Blocks.clear();
  savepoint.Serial = pending.Serial;
  savepoint.NextNumber = FNextNumber;
  savepoint.Modified = pending.Modified;
  savepoint.Emptied = pending.Emptied;
  savepoint.WriteBehavior = pending.WriteBehavior;
  // The fields as the file kind saves them, written into a stream of their
  // own: the header stream keeps what the file last read or wrote.
  if (!FSavepointHeader) FSavepointHeader = std::make_unique<TCVNMemoryStream>(FCharacterSet);
  FSavepointHeader->SetPosition(0);
  std::swap(FHeaderStream, FSavepointHeader);
  FSavingForSavepoint = true;
  {
    const TCVNFinally swapBack([this] {
      FSavingForSavepoint = false;
      std::swap(FHeaderStream, FSavepointHeader);
    });
    SaveHeader(false);
  }
  const uint8_t* fields = FSavepointHeader->Memory();
  savepoint.Header.assign(fields, fields + FSavepointHeader->Position());
  FSavepoints.push_back(std::move(savepoint));
}

bool TCVNTableFileManager::MarkForPendingSavepoint(TCVNTableFileBuffer& buffer) {
  if (FPendingSavepoints.empty()) return false;
  // A clean block's bytes are the file's: the savepoint needs no copy, and
  // its rollback drops the block should it change (its mark says it was
  // seen). Any other block is copied, by the savepoint taken now.
  if (!(buffer.FModified || buffer.FWriteFlag) && buffer.FPartMark == 0) {
    buffer.FSavepointMark = FPendingSavepoints.back().Serial;
    return true;
  }
  TakePendingSavepoints();
  return false;
}

void TCVNTableFileManager::SaveForSavepoint(TCVNTableFileBuffer& buffer, int32_t from) {
  if (MarkForPendingSavepoint(buffer)) return;
  TSavepoint& savepoint = FSavepoints.back();
  if (buffer.FPartMark != 0) {
    if (buffer.FPartMark == savepoint.Serial) {
      ExtendPartCopy(buffer, from);
      return;
    }
    // An outer savepoint's part copy needs the bytes below its offset as
    // they are, which this savepoint's changes need not leave.
    ExtendPartCopy(buffer, 0);
  }
  if (buffer.FModified || buffer.FWriteFlag) {
    std::unique_ptr<TCVNTableFileBuffer> copy = TakeSavedCopy();
    CopyBlockFrom(buffer, *copy, from);
    savepoint.Blocks.emplace_back(buffer.FNumber, TSavedBlock{std::move(copy), buffer.FSavepointMark, from});
    if (from > 0) {
      // The block is not yet seen whole: a change below from comes here again.
      buffer.FPartMark = savepoint.Serial;
      buffer.FPartIndex = savepoint.Blocks.size() - 1;
      return;
    }
  }
  buffer.FSavepointMark = savepoint.Serial;
}

void TCVNTableFileManager::PrepareEntryInsert(TCVNTableFileBuffer& buffer, int32_t first, int32_t second) {
  if (buffer.FSavepointMark >= InnermostSerial() || MarkForPendingSavepoint(buffer)) return;
  // A block the savepoint finds clean needs nothing kept (its bytes are the
  // file's), and one with a part copy of a live savepoint takes its copy.
  if (!(buffer.FModified || buffer.FWriteFlag) || PartMarkLive(buffer)) {
    SaveForSavepoint(buffer);
    return;
  }
  TSavepoint& savepoint = FSavepoints.back();
  savepoint.Blocks.emplace_back(buffer.FNumber,
                                TSavedBlock{nullptr, buffer.FSavepointMark, -1, first, second});
  // Not seen whole: the next change of the block, or a fetch, comes back.
  buffer.FPartMark = savepoint.Serial;
  buffer.FPartIndex = savepoint.Blocks.size() - 1;
}

void TCVNTableFileManager::CancelEntryInsert(TCVNTableFileBuffer& buffer) noexcept {
  if (FSavepoints.empty() || buffer.FPartMark != FSavepoints.back().Serial) return;
  auto& blocks = FSavepoints.back().Blocks;
  if (buffer.FPartIndex + 1 != blocks.size() || blocks.back().first != buffer.FNumber ||
      blocks.back().second.From >= 0)
    return;
  blocks.pop_back();
  buffer.FPartMark = 0;
}

bool TCVNTableFileManager::PartMarkLive(const TCVNTableFileBuffer& buffer) const noexcept {
  if (buffer.FPartMark == 0) return false;
  return std::any_of(FSavepoints.begin(), FSavepoints.end(),
                     [&buffer](const TSavepoint& savepoint) { return savepoint.Serial == buffer.FPartMark; });
}

void TCVNTableFileManager::CopyWithoutEntry(TCVNTableFileBuffer& buffer, TSavedBlock& saved) {
  std::unique_ptr<TCVNTableFileBuffer> copy = TakeSavedCopy();
  copy->AssignBlockFields(buffer);
  // Every used byte, the room past BufferSize included: the entry may have
  // filled the block past it, before its split.
  const int64_t end = std::min({static_cast<int64_t>(std::max(buffer.UsedByteCount(), 0)),
                                buffer.FBufferStream.Size(), copy->FBufferStream.Size()});
  if (end > 0)
    std::memcpy(copy->FBufferStream.Memory(), buffer.FBufferStream.Memory(), static_cast<size_t>(end));
  copy->TakeBackEntry(saved.First, saved.Second);
  saved.Copy = std::move(copy);
  saved.From = 0;
}

void TCVNTableFileManager::ExtendPartCopy(TCVNTableFileBuffer& buffer, int32_t from) {
  const uint64_t mark = buffer.FPartMark;
  const auto owner = std::find_if(FSavepoints.begin(), FSavepoints.end(),
                                  [mark](const TSavepoint& savepoint) { return savepoint.Serial == mark; });
  if (owner == FSavepoints.end() || buffer.FPartIndex >= owner->Blocks.size() ||
      owner->Blocks[buffer.FPartIndex].first != buffer.FNumber) {
    buffer.FPartMark = 0;
    return;
  }
  TSavedBlock& saved = owner->Blocks[buffer.FPartIndex].second;
  if (saved.From < 0) {
    // The place of an inserted entry: the copy is made now, whole.
    CopyWithoutEntry(buffer, saved);
    buffer.FPartMark = 0;
    buffer.FSavepointMark = mark;
    return;
  }
  if (from < saved.From) {
    CopyBlockBytes(buffer, *saved.Copy, from, std::min(saved.From, std::max(saved.Copy->UsedByteCount(), 0)));
    saved.From = from;
  }
  if (from == 0) {
    buffer.FPartMark = 0;
    buffer.FSavepointMark = mark;
  }
}

void TCVNTableFileManager::CompletePartCopies() {
  for (TSavepoint& savepoint : FSavepoints) {
    for (auto& [number, saved] : savepoint.Blocks) {
      if (saved.From == 0) continue;
      // A block not found leaves the copy part: its rollback refuses it.
      TCVNTableFileBuffer* block = FCache.Find(number);
      if (block != nullptr && !block->FOrphan && block->FPartMark == savepoint.Serial)
        ExtendPartCopy(*block, 0);
    }
  }
}

std::unique_ptr<TCVNTableFileBuffer> TCVNTableFileManager::TakeSavedCopy() {
  // Reserved here, where a failure may throw: KeepSavedCopies then never
  // allocates.
  if (FSpareCopies.capacity() < kMaxSpareCopies) FSpareCopies.reserve(kMaxSpareCopies);
  while (!FSpareCopies.empty()) {
    std::unique_ptr<TCVNTableFileBuffer> copy = std::move(FSpareCopies.back());
    FSpareCopies.pop_back();
    // One of another block size (the file made again) is dropped.
    if (copy->FBufferStream.Size() == BufferStreamSize()) return copy;
  }
  return CreateBuffer();
}

void TCVNTableFileManager::KeepSavedCopies(TSavepoint& savepoint) noexcept {
  for (auto& [number, saved] : savepoint.Blocks) {
    if (FSpareCopies.size() >= kMaxSpareCopies) return;
    if (saved.Copy) FSpareCopies.push_back(std::move(saved.Copy));
  }
}

void TCVNTableFileManager::ReleaseSavepoint() {
  // A pending one saw no change but of clean blocks, whose marks say to
  // the savepoint around it that they were seen since it began.
  if (!FPendingSavepoints.empty()) {
    FPendingSavepoints.pop_back();
    return;
  }
  if (FSavepoints.empty()) return;
  if (FSavepoints.size() > 1) {
    // The savepoint around it takes over whole copies only.
    for (auto& [number, saved] : FSavepoints.back().Blocks) {
      if (saved.From == 0 || saved.PreviousMark >= FSavepoints[FSavepoints.size() - 2].Serial) continue;
      TCVNTableFileBuffer* block = FCache.Find(number);
      if (block == nullptr || block->FOrphan || block->FPartMark != FSavepoints.back().Serial)
        RaiseBufferCorrupt(u"Cannot find %s during retrieval from cache");
      ExtendPartCopy(*block, 0);
    }
  }
  TSavepoint released = std::move(FSavepoints.back());
  FSavepoints.pop_back();
  if (!FSavepoints.empty()) {
    // The savepoint around it needs the copy of a block it had not seen
    // itself: the block was the same at both starts.
    TSavepoint& outer = FSavepoints.back();
    for (auto& [number, saved] : released.Blocks) {
      if (saved.PreviousMark < outer.Serial) outer.Blocks.emplace_back(number, std::move(saved));
    }
  }
  KeepSavedCopies(released);
  KeepSpareSavepoint(released);
}

void TCVNTableFileManager::KeepSpareSavepoint(TSavepoint& savepoint) noexcept {
  // Copies not kept as spares go now.
  savepoint.Blocks.clear();
  FSpareSavepoint = std::move(savepoint);
}

void TCVNTableFileManager::RollbackToSavepoint() {
  // A pending one is taken now (the fields as they stand are still its
  // own) and taken back as any other: the clean blocks changed since go.
  PrepareHeaderChange();
  if (FSavepoints.empty()) return;
  WriteHeldBlocks();
  TSavepoint savepoint = std::move(FSavepoints.back());
  FSavepoints.pop_back();
  // What changed since goes: blocks past the end the savepoint knew, and
  // blocks it first saw clean (their bytes are the file's, read again when
  // next used). A block it kept a copy of takes the copy back.
  std::vector<int32_t> saved;
  saved.reserve(savepoint.Blocks.size());
  for (const auto& block : savepoint.Blocks) saved.push_back(block.first);
  std::sort(saved.begin(), saved.end());
  std::vector<TCVNTableFileBuffer*> dropped;
  for (size_t i = 0; i < FCache.PoolCount(); ++i) {
    TCVNTableFileBuffer* block = FCache.PoolBlock(i);
    if (block->FOrphan || std::binary_search(saved.begin(), saved.end(), block->FNumber)) continue;
    const bool changed = block->FModified || block->FWriteFlag;
    if (block->FNumber >= savepoint.NextNumber || (changed && block->FSavepointMark >= savepoint.Serial))
      dropped.push_back(block);
  }
  for (TCVNTableFileBuffer* block : dropped) {
    block->FModified = false;
    block->FWriteFlag = false;
  }
  if (!dropped.empty()) {
    std::erase_if(FBuffersToWrite, [](const TCVNTableFileBuffer* block) { return !block->FWriteFlag; });
    FCache.ReusableMayChange();
    for (TCVNTableFileBuffer* block : dropped) FCache.Drop(block);
  }
  for (auto& [number, saved] : savepoint.Blocks) {
    TCVNTableFileBuffer* block = FCache.Find(number);
    if (block == nullptr) {
      // Dropped meanwhile (an emptying): it comes back. A part copy's block
      // never goes without the copy made whole first.
      if (saved.From != 0) RaiseBufferCorrupt(u"Cannot find %s during retrieval from cache");
      block = AllocateBuffer(number);
      FCache.Register(block);
      FCache.Added();
    }
    if (saved.From < 0) {
      // The place of the one entry inserted since: the block takes it back.
      block->TakeBackEntry(saved.First, saved.Second);
    } else {
      // A part copy: the bytes below its offset are the block's own, as they were.
      CopyBlockFrom(*saved.Copy, *block, saved.From);
    }
    block->FLoadFlag = true;
    block->FReadFlag = false;
    block->FModified = true;
    block->FSavepointMark = saved.PreviousMark;
    block->FPartMark = 0;
    if (!block->FWriteFlag && block->UseCount() == 0) {
      block->FWriteFlag = true;
      FBuffersToWrite.push_back(block);
    }
  }
  // The header's fields as they were; the update counter moves on, so that
  // whoever saw the changes sees them go.
  const int32_t counter = FUpdateCounter;
  if (FSavepointHeader->Size() < static_cast<int64_t>(savepoint.Header.size()))
    FSavepointHeader->SetSize(static_cast<int64_t>(savepoint.Header.size()));
  if (!savepoint.Header.empty())
    std::memcpy(FSavepointHeader->Memory(), savepoint.Header.data(), savepoint.Header.size());
  FSavepointHeader->SetPosition(0);
  std::swap(FHeaderStream, FSavepointHeader);
  {
    const TCVNFinally swapBack([this] { std::swap(FHeaderStream, FSavepointHeader); });
    LoadHeader();
  }
  FUpdateCounter = counter;
  AddToCounter(FUpdateCounter, 1);
  FModified = savepoint.Modified;
  FEmptied = savepoint.Emptied;
  // An emptying sets the default behaviour again.
  FWriteBehavior = savepoint.WriteBehavior;
  ++FChangeCount;
  ++FStoredChangeCount;
  FHeaderKnown = false;
  KeepSavedCopies(savepoint);
  KeepSpareSavepoint(savepoint);
}

// ---- Writing -------------------------------------------------------------------------

void TCVNTableFileManager::StartWriting() {
  if (FWriteBehavior == wbNormal) CheckForChanges();
}

void TCVNTableFileManager::StartTransaction() {
  ClearSavepoints();
  if (FWriteBehavior == wbNever) return;
  if (FWriteBehavior == wbWhenFull)
    WriteHeader(false);
  else
    CheckForChanges();
  FWriteBehavior = wbNever;
}

void TCVNTableFileManager::Commit(bool flushAfterCommit, bool adjustBuffersAfterCommit) {
  ClearSavepoints();
  WriteHeader(flushAfterCommit);
  // The blocks freed from here on (those beyond the cache's size, those of
  // the next emptying) are kept for the next change as large as the largest
  // yet, up to 1 MiB of them.
  constexpr int32_t kMaxSpareBytes = 1 << 20;
  FCache.SetSpareLimit(std::min(std::max(FMaxBufferCount, FMaxWriteBufferCount),
                                std::max(kMaxSpareBytes / std::max(BufferSize(), 1), 1)));
  if (adjustBuffersAfterCommit) EjectBuffers(false);
  SetDefaultWriteBehavior();
}

void TCVNTableFileManager::Rollback() {
  ClearSavepoints();
  DropStretches();
  const int32_t end = FNextNumber;
  ReadHeader(false);
  DiscardBuffers(true);
  // Blocks written at once past the end the header counts again hold no
  // row of the file any more: their numbers are to be taken afresh.
  if (FDirectFirst != 0) {
    for (int32_t number = std::max(FDirectFirst, FNextNumber); number < end; ++number) {
      TCVNTableFileBuffer* block = FCache.Find(number);
      if (block != nullptr && !block->FOrphan) FCache.Drop(block);
    }
    FDirectFirst = 0;
  }
  SetDefaultWriteBehavior();
}

void TCVNTableFileManager::CancelWrite() {
  ClearSavepoints();
  DropStretches();
  // Blocks already written may have been put back by the journal: no cached
  // block is trusted after a failed write.
  DiscardBuffers(false);
  ReadHeader(false);
}

void TCVNTableFileManager::PrepareWrite() {
  DropStretches();
  TCVNRollbackJournal* journal = WriteJournal();
  if (journal == nullptr || !journal->InCycle() || !Opened()) return;
  if (!FModified && FBuffersToWrite.empty()) return;
  // Neighbouring blocks are saved as one range: one journal record per run
  // instead of per block (the write that follows sorts the queue the same
  // way), and the runs together, the header first: runs a few blocks apart
  // are read at once.
  const auto byNumber = [](const TCVNTableFileBuffer* a, const TCVNTableFileBuffer* b) {
    return a->Number() < b->Number();
  };
  if (!std::is_sorted(FBuffersToWrite.begin(), FBuffersToWrite.end(), byNumber))
    std::sort(FBuffersToWrite.begin(), FBuffersToWrite.end(), byNumber);
  std::vector<std::pair<int64_t, int64_t>>& ranges = FProtectRanges;
  std::vector<size_t>& rangeFirst = FRangeFirst;
  ranges.clear();
  rangeFirst.clear();
  ranges.emplace_back(0, ActualHeaderSize());
  rangeFirst.push_back(0);
  const int64_t bufferSize = BufferSize();
  size_t next = 0;
  while (next < FBuffersToWrite.size()) {
    const size_t end = RunEnd(next, FBuffersToWrite.size());
    ranges.emplace_back(BlockOffset(FBuffersToWrite[next]->Number()),
                        static_cast<int64_t>(end - next) * bufferSize);
    rangeFirst.push_back(next);
    next = end;
  }
  ReadStretches(*journal, ranges, rangeFirst);
  // The lists of a large write go; a few hundred runs' room stays.
  if (ranges.capacity() > 4096) {
    std::vector<std::pair<int64_t, int64_t>>().swap(ranges);
    std::vector<size_t>().swap(rangeFirst);
  }
}

void TCVNTableFileManager::ProtectBlockChanges(TCVNRollbackJournal& journal,
                                               std::span<const std::pair<int64_t, int64_t>> ranges) {
  // An enciphered block is written as other bytes than its own, and the old
  // bytes of a file this cycle empties are not its content: both journal
  // whole blocks.
  if (FEmptied || FEncrypted || FTableManager.TableEncrypted() || ranges.empty()) {
    journal.ProtectRanges(*FFileStream, ranges);
    return;
  }
  // The header first (ranges' first, its bytes made at the write), then
  // each block with its bytes as they stand: only the fields at its start
  // are saved into them at the write. They go to the journal a batch at a
  // time, in order: the records are those of one call, and the list keeps
  // its room (the list of ten thousand deleted rows' blocks was fresh
  // memory to fault in at each commit).
  constexpr size_t kWriteBatch = 1024;
  std::vector<TCVNWriteBytes>& writes = FWriteBytes;
  writes.clear();
  writes.reserve(kWriteBatch);
  writes.push_back({ranges.front().first, ranges.front().second, nullptr, 0});
  const int32_t bufferSize = BufferSize();
  // Blocks from the file's end on (the queue is in order) have no old bytes
  // to compare: they go as one write without bytes, which journals nothing
  // but the end they write to. A large append made a list entry each (3.2
  // MB of fresh memory for 100,000 rows) and a walk over every block.
  const int64_t fileSize = FFileStream->Size();
  size_t appended = FBuffersToWrite.size();
  while (appended > 0 && BlockOffset(FBuffersToWrite[appended - 1]->Number()) >= fileSize) --appended;
  for (size_t i = 0; i < appended; ++i) {
    TCVNTableFileBuffer* block = FBuffersToWrite[i];
    if (writes.size() == kWriteBatch) {
      journal.ProtectWrites(*FFileStream, writes);
      writes.clear();
    }
    const bool held = block->BufferStream().Size() >= bufferSize;
    writes.push_back({BlockOffset(block->Number()), bufferSize,
                      held ? block->BufferStream().Memory() : nullptr, block->HeaderSize()});
  }
  if (appended < FBuffersToWrite.size()) {
    const int64_t start = BlockOffset(FBuffersToWrite[appended]->Number());
    writes.push_back({start, BlockOffset(FBuffersToWrite.back()->Number()) + bufferSize - start, nullptr, 0});
  }
  journal.ProtectWrites(*FFileStream, writes);
}

void TCVNTableFileManager::DropStretches() noexcept {
  FStretches.clear();
  FPresent.clear();
  FKeptBytes = 0;
  StretchBuffers().Give(std::move(FStretchBuffer));
}

size_t TCVNTableFileManager::RunEnd(size_t from, size_t limit) const {
  size_t end = from + 1;
  while (end < limit && FBuffersToWrite[end]->Number() == FBuffersToWrite[end - 1]->Number() + 1) ++end;
  return end;
}

void TCVNTableFileManager::FindStretches() {
  // Blocks smaller than the cache's, written from their own bytes into a
  // file on disk that this cycle does not empty (an emptied file's old bytes
  // are not its content).
  TCVNFile& fileObject = FFileStream->FileObject();
  if (FEmptied || FTableManager.TableEncrypted() || fileObject.WritesInMemory()) return;
  const TCVNFileBufferManager* cache = fileObject.BufferManager();
  const int64_t align = cache != nullptr && cache->Initialized() ? cache->BufferSize() : kStretchAlign;
  const int64_t bufferSize = BufferSize();
  if (align <= 0 || bufferSize >= align) return;
  const int64_t fileSize = FFileStream->Size();
  const int64_t floor = AvailableHeaderSize();
  int64_t total = 0;
  // The end of the last run left to the run way, written before the
  // stretches after it: none of them may reach back over its bytes.
  int64_t runWayEnd = floor;
  size_t next = 0;
  while (next < FBuffersToWrite.size()) {
    const size_t end = RunEnd(next, FBuffersToWrite.size());
    const int64_t runStart = BlockOffset(FBuffersToWrite[next]->Number());
    const int64_t runEnd = runStart + static_cast<int64_t>(end - next) * bufferSize;
    // Blocks past the file's end are new: they and the rest go the run way
    // (after the stretches).
    if (runEnd > fileSize) break;
    const size_t first = next;
    next = end;
    // A long run is written alone the run way.
    if (runEnd - runStart > kLongRun) {
      runWayEnd = runEnd;
      continue;
    }
    int64_t start = std::max(runStart / align * align, runWayEnd);
    const int64_t stop = std::min((runEnd + align - 1) / align * align, fileSize);
    if (!FStretches.empty() && FStretches.back().End == first) {
      TStretch& last = FStretches.back();
      const int64_t lastEnd = last.Offset + last.Count;
      if (start - lastEnd <= kStretchGap && stop - last.Offset <= kMaxStretch) {
        if (total + (stop - lastEnd) > kMaxStretchBytes) break;
        total += stop - lastEnd;
        last.Count = stop - last.Offset;
        last.End = end;
        continue;
      }
      // A run sharing a cache block with the stretch that it cannot join
      // takes the block's bytes from its start on: stretches never overlap,
      // and neither reaches over the other's blocks.
      if (runStart < lastEnd) {
        total -= lastEnd - runStart;
        last.Count = runStart - last.Offset;
        start = runStart;
      } else {
        start = std::max(start, lastEnd);
      }
    }
    // A stretch is read whole into the room the buffer has past the bytes
    // kept (a cache of large blocks may widen a run that much): a run that
    // would need more goes the run way.
    if (stop - start > static_cast<int64_t>(kStretchBuffer - kKeptStretchBytes)) {
      runWayEnd = runEnd;
      continue;
    }
    if (total + (stop - start) > kMaxStretchBytes) break;
    FStretches.push_back({start, stop - start, first, end, 0});
    total += stop - start;
  }
}

void TCVNTableFileManager::ReadStretches(TCVNRollbackJournal& journal,
                                         std::span<const std::pair<int64_t, int64_t>> ranges,
                                         std::span<const size_t> rangeFirst) {
  FindStretches();
  if (FStretches.empty()) {
    ProtectBlockChanges(journal, ranges);
    return;
  }
  TCVNFile& fileObject = FFileStream->FileObject();
  if (FStretchBuffer == nullptr) FStretchBuffer = StretchBuffers().Take();
  uint8_t* const buffer = FStretchBuffer.get();
  FKeptBytes = 0;
  if (!journal.Durable()) {
    // A cycle that does not wait for the disk journals each stretch's
    // ranges as the write reads it (see WriteStretch), sealed (handed to
    // the system) before the stretch is written: the order a stop of the
    // process finds is the same, and each stretch is read once. Only the
    // ranges outside the stretches are journaled here.
    for (TStretch& stretch : FStretches) stretch.At = kReadAgain;
    std::vector<std::pair<int64_t, int64_t>>& outside = FJournalRanges;
    outside.clear();
    size_t stretch = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
      // The header's range (the first) lies before every block.
      if (i > 0) {
        while (stretch < FStretches.size() && FStretches[stretch].End <= rangeFirst[i]) ++stretch;
        if (stretch < FStretches.size() && FStretches[stretch].First <= rangeFirst[i]) continue;
      }
      outside.push_back(ranges[i]);
    }
    journal.ProtectRanges(*FFileStream, outside);
    if (outside.capacity() > 4096) std::vector<std::pair<int64_t, int64_t>>().swap(outside);
    return;
  }
  // The first stretches stay from here to the write; the others are read
  // into the room after them, as many at a time as it holds, and their
  // ranges journaled with them at hand.
  size_t kept = 0;
  while (kept < FStretches.size() &&
         FKeptBytes + static_cast<size_t>(FStretches[kept].Count) <= kKeptStretchBytes) {
    FStretches[kept].At = FKeptBytes;
    FKeptBytes += static_cast<size_t>(FStretches[kept].Count);
    ++kept;
  }
  for (size_t i = kept; i < FStretches.size(); ++i) FStretches[i].At = kReadAgain;
  const auto read = [&](const TStretch& stretch, uint8_t* bytes) {
    if (fileObject.ReadAround(stretch.Offset, static_cast<int32_t>(stretch.Count), bytes) != stretch.Count)
      return false;
    FPresent.push_back({stretch.Offset, stretch.Count, bytes});
    return true;
  };
  size_t range = 0;  // the first range not journaled yet
  // A read that fails leaves every block not journaled yet to the run
  // way; the journal reads for itself, and says what failed.
  const auto failed = [&]() {
    FStretches.clear();
    FPresent.clear();
    FKeptBytes = 0;
    journal.ProtectRanges(*FFileStream, ranges.subspan(range));
  };
  for (size_t i = 0; i < kept; ++i) {
    if (!read(FStretches[i], buffer + FStretches[i].At)) return failed();
  }
  const size_t keptPresent = FPresent.size();
  size_t next = kept;
  while (next < FStretches.size()) {
    size_t stop = next;
    size_t room = FKeptBytes;
    while (stop < FStretches.size() && room + static_cast<size_t>(FStretches[stop].Count) <= kStretchBuffer) {
      if (!read(FStretches[stop], buffer + room)) return failed();
      room += static_cast<size_t>(FStretches[stop].Count);
      ++stop;
    }
    // The ranges up to the last of these stretches' blocks (a stretch
    // covers whole runs).
    size_t to = range;
    while (to < ranges.size() && rangeFirst[to] < FStretches[stop - 1].End) ++to;
    journal.ProtectRanges(*FFileStream, ranges.subspan(range, to - range), FPresent);
    range = to;
    FPresent.resize(keptPresent);
    next = stop;
  }
  if (range < ranges.size()) journal.ProtectRanges(*FFileStream, ranges.subspan(range), FPresent);
  FPresent.clear();
}

bool TCVNTableFileManager::WriteStretch(size_t index) {
  const TStretch& stretch = FStretches[index];
  const int64_t bufferSize = BufferSize();
  // BlockOffset's terms, taken once.
  const int64_t firstBlock = AvailableHeaderSize() - bufferSize;
  const auto offsetOf = [&](const TCVNTableFileBuffer* block) {
    return firstBlock + block->Number() * bufferSize;
  };
  if (stretch.End > FBuffersToWrite.size()) return false;
  for (size_t i = stretch.First; i < stretch.End; ++i) {
    const TCVNTableFileBuffer* block = FBuffersToWrite[i];
    const int64_t at = offsetOf(block);
    if (block->UseCount() > 0 || at < stretch.Offset || at + bufferSize > stretch.Offset + stretch.Count ||
        (i > stretch.First && block->Number() <= FBuffersToWrite[i - 1]->Number()))
      return false;
  }
  TCVNFile& fileObject = FFileStream->FileObject();
  TCVNRollbackJournal* journal = WriteJournal();
  uint8_t* bytes = nullptr;
  if (stretch.At != kReadAgain) {
    bytes = FStretchBuffer.get() + stretch.At;
  } else {
    // Read (again), still inside the cycle, into the room past the bytes kept.
    bytes = FStretchBuffer.get() + FKeptBytes;
    const int32_t got = fileObject.ReadAround(stretch.Offset, static_cast<int32_t>(stretch.Count), bytes);
    if (got != stretch.Count) {
      RaiseBufferCorrupt(u"Error reading %ss into cache - Size: %s Offset: %s Requested: %s Actual: %s",
                         {Str(FFileStream->Size()), Str(stretch.Offset), Str(stretch.Count), Str(got)});
    }
    // The runs' old bytes, at hand now: what PrepareWrite left to this
    // write (a cycle that does not wait for the disk) is journaled from
    // them. A cycle that waits for the disk journaled them all before.
    if (!journal->Durable()) {
      std::vector<std::pair<int64_t, int64_t>>& runs = FJournalRanges;
      runs.clear();
      for (size_t next = stretch.First; next < stretch.End;) {
        const size_t end = RunEnd(next, stretch.End);
        runs.emplace_back(offsetOf(FBuffersToWrite[next]), static_cast<int64_t>(end - next) * bufferSize);
        next = end;
      }
      const TCVNPresentBytes present{stretch.Offset, stretch.Count, bytes};
      journal->ProtectRanges(*FFileStream, runs, std::span(&present, 1));
    }
  }
  size_t next = stretch.First;
  while (next < stretch.End) {
    const size_t end = RunEnd(next, stretch.End);
    // Journaled by PrepareWrite: the look-up finds the run.
    journal->Protect(*FFileStream, offsetOf(FBuffersToWrite[next]),
                     static_cast<int64_t>(end - next) * bufferSize);
    for (size_t i = next; i < end; ++i) {
      TCVNTableFileBuffer* block = FBuffersToWrite[i];
      std::memcpy(bytes + (offsetOf(block) - stretch.Offset), block->SaveForWrite(),
                  static_cast<size_t>(bufferSize));
      if (block->Number() >= FReadBufferStart && block->Number() <= FReadBufferEnd) block->FReadFlag = true;
    }
    next = end;
  }
  journal->Seal();
  // Straight to the file: the file's cache takes the bytes only into the
  // blocks it holds.
  if (fileObject.WriteAround(stretch.Offset, static_cast<int32_t>(stretch.Count), bytes) != stretch.Count)
    RaiseBufferCorrupt(kFlushFailure);
  return true;
}

bool TCVNTableFileManager::WriteHeader(bool flushToDisk) {
  if (!FModified && FBuffersToWrite.empty()) return false;
  PrepareHeaderChange();
  if (!Opened()) throw std::logic_error("TCVNTableFileManager::WriteHeader: the file is not open");
  TCVNRollbackJournal* journal = WriteJournal();
  TCVNJournalCycle cycle(journal, flushToDisk);
  const bool temporary = TemporaryTable();
  if (!temporary) {
    FWriting = true;
    FHeaderStream->SetPosition(0);
    SaveHeader(true);
    WriteHeaderBytes();
    TCVNRollbackJournal::Step(TCVNWriteStep::HeaderMarked);
  }
  const bool written = FlushBuffers();
  FWriting = false;
  FHeaderStream->SetPosition(0);
  SaveHeader(temporary);
  WriteHeaderBytes();
  if (!temporary) {
    TCVNRollbackJournal::Step(TCVNWriteStep::HeaderWritten);
    // Under a journal its commit hands the cycle's files over.
    if (journal == nullptr) {
      if (flushToDisk)
        FFileStream->FlushToDisk();
      else
        FFileStream->Flush();
    }
  }
  cycle.Commit();
  FModified = false;
  FDirectFirst = 0;
  // The header in hand is the one just written, as a read would give it back
  // (a plain file's: an enciphered one holds its cipher now): the next
  // statement's check finds it unchanged instead of reading it again, until
  // the file's bytes change (a later write, or the journal putting back a
  // cycle that fails after this).
  if (!FEncrypted) {
    FHeaderStamp = FFileStream->OwnedContentStamp();
    FHeaderKnown = FHeaderStamp != 0;
  }
  return written;
}

bool TCVNTableFileManager::FlushBuffers() {
  if (FBuffersToWrite.empty()) {
    if (!FEmptied) return false;
    FEmptied = false;
    CutToHeaderArea();
    ++FWrites;
    return false;
  }
  const int32_t bufferSize = BufferSize();
  FMaxWriteBufferCount = std::max(FMaxWriteBufferCount, WriteBufferCount());
  // Blocks queued as they were added to the end of the file are in order already.
  const auto byNumber = [](const TCVNTableFileBuffer* a, const TCVNTableFileBuffer* b) {
    return a->Number() < b->Number();
  };
  if (!std::is_sorted(FBuffersToWrite.begin(), FBuffersToWrite.end(), byNumber))
    std::sort(FBuffersToWrite.begin(), FBuffersToWrite.end(), byNumber);
  std::vector<TCVNTableFileBuffer*> kept;
  const size_t count = FBuffersToWrite.size();
  size_t next = 0;
  bool written = false;
  auto requeue = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      FBuffersToWrite[i]->FModified = true;
      FBuffersToWrite[i]->FWriteFlag = true;
    }
  };
  // PrepareWrite's stretches serve only the write of its cycle.
  const TCVNRollbackJournal* journal = WriteJournal();
  if (journal == nullptr || !journal->InCycle()) DropStretches();
  size_t stretch = 0;
  const TCVNFinally dropStretches([this] { DropStretches(); });
  try {
    while (next < count) {
      while (stretch < FStretches.size() && FStretches[stretch].First < next) ++stretch;
      if (stretch < FStretches.size() && FStretches[stretch].First == next) {
        const TStretch& current = FStretches[stretch++];
        bool wrote = false;
        try {
          wrote = WriteStretch(stretch - 1);
        } catch (...) {
          requeue(current.First, current.End);
          throw;
        }
        if (wrote) {
          ++FWrites;
          FBytesWritten += current.Count;
          written = true;
          FCache.ReusableMayChange();
          next = current.End;
          TCVNRollbackJournal::Step(TCVNWriteStep::BlockRunWritten);
          continue;
        }
        // The queue changed since: the rest go the run way.
        stretch = FStretches.size();
      }
      // A run stops where a stretch starts.
      const size_t runLimit = stretch < FStretches.size() ? FStretches[stretch].First : count;
      TCVNTableFileBuffer* first = FBuffersToWrite[next];
      if (first->UseCount() > 0) {
        if (FWriteBehavior != wbWhenFull)
          RaiseBufferCorrupt(u"Attempted to flush a %s from the cache while it is in use");
        kept.push_back(first);
        ++next;
        continue;
      }
      size_t end = next + 1;
      int64_t runBytes = bufferSize;
      while (end < runLimit && runBytes <= kMaxWriteRun && FBuffersToWrite[end]->UseCount() == 0 &&
             FBuffersToWrite[end]->Number() == FBuffersToWrite[end - 1]->Number() + 1) {
        runBytes += bufferSize;
        ++end;
      }
      const bool encrypted = FTableManager.TableEncrypted();
      // A write that only copies into memory takes each block from its own
      // bytes, without the copy into the write stream a run needs for one
      // write to the system (see kMinInPlaceBlock).
      const bool inPlace =
          !encrypted && bufferSize >= kMinInPlaceBlock && FFileStream->FileObject().WritesInMemory();
      if (!inPlace) {
        FWriteStream->SetSize(runBytes);
        FWriteStream->SetPosition(0);
        for (size_t i = next; i < end; ++i) {
          TCVNTableFileBuffer* buffer = FBuffersToWrite[i];
          const int64_t position = int64_t(i - next) * bufferSize;
          FWriteStream->SetPosition(position);
          buffer->Write(*FWriteStream);
          if (buffer->Number() >= FReadBufferStart && buffer->Number() <= FReadBufferEnd)
            buffer->FReadFlag = true;
          if (encrypted) {
            FWriteStream->SetPosition(position);
            FWriteStream->Encrypt(bufferSize);
          }
        }
      }
      try {
        if (FEmptied) {
          FEmptied = false;
          CutToHeaderArea();
        }
        if (inPlace)
          WriteRunInPlace(next, end);
        else
          WriteFileBytes(BlockOffset(first->Number()), FWriteStream->Memory(), static_cast<int32_t>(runBytes),
                         kFlushFailure, true, true);
      } catch (...) {
        requeue(next, end);
        throw;
      }
      ++FWrites;
      FBytesWritten += runBytes;
      written = true;
      FCache.ReusableMayChange();
      next = end;
      TCVNRollbackJournal::Step(TCVNWriteStep::BlockRunWritten);
    }
  } catch (...) {
    kept.insert(kept.end(), FBuffersToWrite.begin() + static_cast<std::ptrdiff_t>(next),
                FBuffersToWrite.end());
    FBuffersToWrite = std::move(kept);
    throw;
  }
  FBuffersToWrite = std::move(kept);
  return written;
}

void TCVNTableFileManager::WriteRunInPlace(size_t from, size_t to) {
  const int32_t bufferSize = BufferSize();
  for (size_t i = from; i < to; ++i) {
    TCVNTableFileBuffer* buffer = FBuffersToWrite[i];
    const uint8_t* bytes = buffer->SaveForWrite();
    if (buffer->Number() >= FReadBufferStart && buffer->Number() <= FReadBufferEnd) buffer->FReadFlag = true;
    WriteFileBytes(BlockOffset(buffer->Number()), bytes, bufferSize, kFlushFailure, true);
  }
}

// ---- The cache -----------------------------------------------------------------------

void TCVNTableFileManager::Unregister(TCVNTableFileBuffer* buffer) {
  if (!FCache.Unregister(buffer)) RaiseBufferCorrupt(u"Cannot find %s during ejection from cache");
}

TCVNTableFileBuffer* TCVNTableFileManager::FindReusableBuffer() noexcept {
  if (FWriteBehavior != wbWhenFull && WriteBufferCount() + FMaxReadAheadBufferCount >= FCache.Count())
    return nullptr;
  return OldestReusableBuffer();
}

void TCVNTableFileManager::Evict(TCVNTableFileBuffer* buffer) {
  Unregister(buffer);
  FCache.Free(buffer);
}

TCVNTableFileBuffer* TCVNTableFileManager::MakeRoomInBudget() {
  const int64_t need = BufferSize();
  // Only blocks that may be reused go: no file is written here, since a file
  // written alone would split its table's change across cycles.
  TCVNTableCacheBudget& budget = *FCache.Budget();
  while (budget.Used() + need > budget.Limit()) {
    TCVNTableFileBuffer* victim = nullptr;
    for (TCVNTableFileManager* member : budget.Members()) {
      TCVNTableFileBuffer* candidate = member->OldestReusableBuffer();
      if (candidate != nullptr && (victim == nullptr || candidate->FUseTick < victim->FUseTick))
        victim = candidate;
    }
    if (victim == nullptr) break;
    if (victim->FTableFileManager == this) return victim;
    victim->FTableFileManager->Evict(victim);
  }
  return nullptr;
}

bool TCVNTableFileManager::CacheFull() const noexcept {
  if (FCache.Count() >= FMaxBufferCount) return true;
  const TCVNTableCacheBudget* budget = FCache.Budget();
  return budget != nullptr && budget->Used() + BufferSize() > budget->Limit();
}

bool TCVNTableFileManager::ParkLoneBlock() noexcept {
  // The block must be the file's only one and nobody's, and the owner must
  // want its blocks back (a budget counts held blocks only: none kept).
  if (FCache.Budget() != nullptr || FCache.SpareLimit() < 1 || FCache.Count() != 1 || FCache.PoolCount() != 1)
    return false;
  TCVNTableFileBuffer* block = FCache.First();
  if (block->FNumber != 1 || block->FOrphan || block->FUseCount > 0) return false;
  for (const TCVNTableFileBuffer* queued : FBuffersToWrite)
    if (queued != block) return false;
  // What it holds is dropped as a dropped block's would be: never written.
  FBuffersToWrite.clear();
  block->FWriteFlag = false;
  block->FModified = false;
  FCache.ReusableMayChange();
  FDirectFirst = 0;
  return true;
}

TCVNTableFileBuffer* TCVNTableFileManager::TakeParkedBlock(int32_t number) noexcept {
  if (FCache.Count() == 0) return nullptr;
  TCVNTableFileBuffer* block = FCache.Find(number);
  if (block == nullptr || number != FNextNumber || block->FUseCount > 0 || block->FModified ||
      block->FWriteFlag)
    return nullptr;
  // As a spare comes back (TakeSpare, then AllocateBuffer): no flag or byte
  // of its earlier row left, but its place in the cache kept.
  if (FCache.First() != block) FCache.MoveToFront(block);
  block->FPassed = false;
  block->FReadFlag = false;
  block->FLoadFlag = false;
  block->FNextNumber = 0;
  TCVNMemoryStream& bytes = block->FBufferStream;
  if (bytes.Size() > 0) std::memset(bytes.Memory(), 0, static_cast<size_t>(bytes.Size()));
  bytes.SetPosition(0);
  block->InitializeNew(true);
  return block;
}

void TCVNTableFileManager::DropParkedBlock() noexcept {
  if (TCVNTableFileBuffer* block = ParkedBlock()) FCache.Drop(block);
}

TCVNTableFileBuffer* TCVNTableFileManager::AllocateBuffer(int32_t number, bool filled) {
  TCVNTableFileBuffer* buffer = nullptr;
  const TCVNTableCacheBudget* budget = FCache.Budget();
  if (budget != nullptr && FCache.Count() < FMaxBufferCount &&
      budget->Used() + BufferSize() > budget->Limit()) {
    // The shared room is full: the least recently used reusable block of
    // any file of the budget goes (a block of this file is reused in place).
    buffer = MakeRoomInBudget();
    if (buffer != nullptr) {
      Unregister(buffer);
      FCache.MoveToFront(buffer);
    }
  } else if (FCache.Count() >= FMaxBufferCount) {
    // Without a reusable block the cache grows: a full cache that writes
    // when full says so (WriteWanted), and the table writes all its files
    // in one cycle once the change in progress is complete.
    buffer = FindReusableBuffer();
    if (buffer != nullptr) {
      Unregister(buffer);
      FCache.MoveToFront(buffer);
    }
  }
  // A block just made holds zero bytes, and so does a renewed spare unless
  // the caller fills it: then, as a block reused in place, it holds its
  // earlier block's, and only the bytes past the block are cleared (an index
  // page read in after a commit cut the cache cleared a whole page only to
  // copy the read over it).
  bool bytesClear = buffer == nullptr;
  if (buffer == nullptr) {
    std::unique_ptr<TCVNTableFileBuffer> spare = FCache.TakeSpare(BufferStreamSize(), !filled);
    if (spare != nullptr && filled) bytesClear = false;
    buffer = FCache.Add(spare ? std::move(spare) : CreateBuffer(), BufferSize());
  }
  buffer->InitializeNew(bytesClear || filled);
  if (filled && !bytesClear) {
    TCVNMemoryStream& bytes = buffer->FBufferStream;
    if (bytes.Size() > BufferSize())
      std::memset(bytes.Memory() + BufferSize(), 0, static_cast<size_t>(bytes.Size() - BufferSize()));
  }
  buffer->SetNumber(number);
  buffer->FSavepointMark = 0;
  return buffer;
}

void TCVNTableFileManager::PrefetchBlock(int32_t number, int32_t stage) const noexcept {
  if (number < 1 || number >= FNextNumber) return;
  if (stage <= 0) {
    FCache.Prefetch(number);
    return;
  }
  const TCVNTableFileBuffer* block = WalkFind(number);
  if (block == nullptr) {
    // Not cached: the bytes a lone read will copy, where the file maps them.
    if (stage >= 2 && FFileStream != nullptr)
      FFileStream->FileObject().PrefetchLone(BlockOffset(number), BufferSize());
    return;
  }
  if (stage == 1) {
    __builtin_prefetch(block);
    __builtin_prefetch(reinterpret_cast<const char*>(block) + 64);
    __builtin_prefetch(reinterpret_cast<const char*>(block) + 128);
    return;
  }
  // A block's bytes are most often cut right after it (TCVNBlockMemoryPool):
  // the lines past the block are asked for with it, before its pointer to
  // the bytes is read, so that a block not fetched before (a single row's)
  // costs one wait on memory instead of two.
  const auto* at = reinterpret_cast<const char*>(block);
  for (size_t offset = 0; offset < sizeof(TCVNTableFileBuffer) + 192; offset += 64)
    __builtin_prefetch(at + offset);
  const uint8_t* bytes = block->FBufferStream.Memory();
  for (int64_t offset = 0; offset < block->FBufferStream.Size(); offset += 64)
    __builtin_prefetch(bytes + offset);
}

TCVNTableFileBuffer* TCVNTableFileManager::AppendCheckedBuffer() {
  if (FNextFreeNumber != 0)
    throw std::logic_error("TCVNTableFileManager::AppendCheckedBuffer: the free list is not empty");
  return AppendBuffer(false);
}

TCVNTableFileBuffer* TCVNTableFileManager::RenewLoneBlock() {
  // An encrypted header would be enciphered again by the reset.
  if (!Opened() || FEncrypted || FHeldCount != 0) return nullptr;
  PrepareHeaderChange();
  if (!ParkLoneBlock()) return nullptr;
  // The emptying: InitializeHeader keeping the settings, then Empty's marks.
  FSignatureDigest.Assign(FTableManager.SignatureDigest());
  FPasswordDigest.Assign(FTableManager.EncryptionPasswordDigest());
  FNextFreeNumber = 0;
  SetDefaultWriteBehavior();
  ResetStatistics();
  FEmptied = true;
  // The append: the parked block, the lone one (first in the cache), made
  // new in place and held; the end moves past it. Three changes counted,
  // as the header's reset, the emptying and the append each count one.
  TCVNTableFileBuffer* block = FCache.First();
  block->FPassed = false;
  block->FReadFlag = false;
  block->FLoadFlag = false;
  block->FNextNumber = 0;
  block->FBufferStream.SetPosition(0);
  block->IncUseCount();
  FNextNumber = 2;
  FChangeCount += 2;
  FStoredChangeCount += 2;
  SetModified(true);
  ++FHits;
  return block;
}

bool TCVNTableFileManager::CanWriteAppendedBlocks() const {
  // Blocks past the end on disk are nobody's until the header counts them:
  // a rollback reading the header again leaves them behind as a queued
  // block would be. An emptying waiting for the commit is not undone that
  // way (its cut goes first).
  return Opened() && FNextFreeNumber == 0 && TemporaryTable() && !FEncrypted &&
         !FTableManager.TableEncrypted() && (!FEmptied || FWriteBehavior != wbNever);
}

void TCVNTableFileManager::PutAppendedBlocks(std::span<TCVNTableFileBuffer* const> blocks) {
  if (!CanWriteAppendedBlocks())
    throw std::logic_error(
        "TCVNTableFileManager::PutAppendedBlocks: the file takes no blocks written at once");
  if (blocks.empty()) return;
  PrepareHeaderChange();
  WriteHeldBlocks();
  const int32_t first = blocks.front()->Number();
  const int32_t bufferSize = BufferSize();
  const int64_t runBytes = static_cast<int64_t>(blocks.size()) * bufferSize;
  if (runBytes > std::numeric_limits<int32_t>::max())
    throw std::logic_error("TCVNTableFileManager::PutAppendedBlocks: too many blocks for one write");
  FWriteStream->SetSize(runBytes);
  uint8_t* run = FWriteStream->Memory();
  for (size_t i = 0; i < blocks.size(); ++i) {
    TCVNTableFileBuffer* block = blocks[i];
    if (block->Number() != first + static_cast<int32_t>(i) || block->UseCount() != 1)
      throw std::logic_error("TCVNTableFileManager::PutAppendedBlocks: blocks not held in a row");
    std::memcpy(run + static_cast<int64_t>(i) * bufferSize, block->SaveForWrite(),
                static_cast<size_t>(bufferSize));
  }
  try {
    // An emptying not written yet cuts the file first, as the next write
    // of queued blocks would: the cut must not take the new blocks with it.
    if (FEmptied) {
      FEmptied = false;
      CutToHeaderArea();
    }
    WriteFileBytes(BlockOffset(first), run, static_cast<int32_t>(runBytes), kFlushFailure, true);
  } catch (...) {
    // Not written: they wait for the next write as any changed block.
    for (TCVNTableFileBuffer* block : blocks) {
      block->SetModified(true);
      PutBuffer(block);
    }
    throw;
  }
  ++FWrites;
  FBytesWritten += runBytes;
  if (FDirectFirst == 0 || first < FDirectFirst) FDirectFirst = first;
  // Written, they stay cached as blocks read from the file.
  for (TCVNTableFileBuffer* block : blocks) PutBuffer(block);
}

uint8_t* TCVNTableFileManager::HoldAppendedBlocks(int32_t count, int64_t maxBytes) {
  const int64_t bufferSize = BufferSize();
  if (count < 1 || FHeldCount != 0 || !CanWriteAppendedBlocks() || SavepointCount() != 0 ||
      ParkedBlock() != nullptr || bufferSize < 1 || int64_t{count} * bufferSize > maxBytes ||
      int64_t{count} * bufferSize > std::numeric_limits<int32_t>::max() ||
      int64_t{FNextNumber} + count > std::numeric_limits<int32_t>::max())
    return nullptr;
  // Filled whole by the caller: the bytes are not cleared first.
  FHeldBlocks.clear();
  FHeldBlocks.resize(static_cast<size_t>(count * bufferSize));
  FHeldFirst = FNextNumber;
  FHeldCount = count;
  FNextNumber += count;
  SetModified(true);
  return FHeldBlocks.data();
}

void TCVNTableFileManager::WriteHeldBlocksNow() {
  const int32_t first = FHeldFirst;
  const int64_t runBytes = static_cast<int64_t>(FHeldCount) * BufferSize();
  // Counted as written before the write: a header read or a write the
  // write leads to finds nothing held. A failed write holds them again.
  FHeldCount = 0;
  try {
    // An emptying not written yet cuts the file first, as at
    // PutAppendedBlocks: the cut must not take the blocks with it.
    if (FEmptied) {
      FEmptied = false;
      CutToHeaderArea();
    }
    WriteFileBytes(BlockOffset(first), FHeldBlocks.data(), static_cast<int32_t>(runBytes), kFlushFailure,
                   true);
  } catch (...) {
    FHeldCount = static_cast<int32_t>(runBytes / BufferSize());
    throw;
  }
  ++FWrites;
  FBytesWritten += runBytes;
  if (FDirectFirst == 0 || first < FDirectFirst) FDirectFirst = first;
  FHeldBlocks.clear();
  FHeldFirst = 0;
}

TCVNTableFileBuffer* TCVNTableFileManager::AppendBuffer(bool checkFull) {
  if (!Opened()) throw std::logic_error("TCVNTableFileManager::AppendBuffer: the file is not open");
  PrepareHeaderChange();
  WriteHeldBlocks();
  const int32_t number = FNextNumber;
  if (number < 1) RaiseBufferCorrupt(u"Invalid %s number specified for retrieval from cache");
  // A parked block held its number in this file, whose settings were kept
  // since: it fits.
  TCVNTableFileBuffer* buffer = TakeParkedBlock(number);
  if (buffer == nullptr) {
    if (checkFull) CheckFileFull();
    buffer = AllocateBuffer(number);
    FCache.Register(buffer);
  }
  buffer->IncUseCount();
  IncNextNumber();
  // A block past the end at the savepoint goes with its rollback; one that
  // an emptying numbered anew must be seen as changed since.
  if (!FSavepoints.empty()) buffer->FSavepointMark = FSavepoints.back().Serial;
  ++FHits;
  // Rows appended one after another take the next number, each in the
  // room of the oldest block once the cache is full: the look-up entries
  // of both (each a miss in a large cache) are fetched ahead.
  FCache.Prefetch(number + 1);
  if (CacheFull()) FCache.PrefetchOldest();
  return buffer;
}

void TCVNTableFileManager::UseHit(TCVNTableFileBuffer* buffer, int32_t bufferNum, bool readAhead,
                                  int32_t direction) noexcept {
  FCache.Use(buffer);
  ++FHits;
  // Only a walk that goes on through nearly every block gains from the
  // fetches ahead: a walk that skips far (the scattered rows of a filter,
  // an index's order) would fetch blocks it never reads, each a look-up
  // that misses the processor's cache.
  const int32_t step = direction == 1 ? 1 : -1;
  const int64_t gap = (int64_t{bufferNum} - FLastHitNumber) * step;
  const bool stepping = gap >= 1 && gap <= 4;
  if (readAhead && direction != 0 && stepping) {
    // A walk through cached blocks would wait on memory three times a
    // block: its look-up entry, the block, its bytes, each found only
    // through the one before. The processor is asked for each some way
    // ahead of the walk: the entry first, the block once its entry has
    // come (the fields a walk reads lie at its start), then the bytes once
    // the block has.
    constexpr int32_t kEntryDistance = 24;
    constexpr int32_t kBlockDistance = 12;
    constexpr int32_t kBytesDistance = 6;
    const int64_t ahead = int64_t{bufferNum} + step * kEntryDistance;
    if (ahead >= 1 && ahead < FNextNumber) FCache.Prefetch(static_cast<int32_t>(ahead));
    const int64_t blockAhead = int64_t{bufferNum} + step * kBlockDistance;
    if (blockAhead >= 1 && blockAhead < FNextNumber) {
      if (const TCVNTableFileBuffer* next = WalkFind(static_cast<int32_t>(blockAhead))) {
        __builtin_prefetch(next);
        __builtin_prefetch(reinterpret_cast<const char*>(next) + 64);
        __builtin_prefetch(reinterpret_cast<const char*>(next) + 128);
      }
    }
    const int64_t bytesAhead = int64_t{bufferNum} + step * kBytesDistance;
    if (bytesAhead >= 1 && bytesAhead < FNextNumber) {
      if (const TCVNTableFileBuffer* next = WalkFind(static_cast<int32_t>(bytesAhead))) {
        const uint8_t* bytes = next->FBufferStream.Memory();
        for (int64_t offset = 0; offset < next->FBufferStream.Size(); offset += 64)
          __builtin_prefetch(bytes + offset);
      }
    }
  }
}

const TCVNTableFileBuffer* TCVNTableFileManager::UseCachedBuffer(int32_t bufferNum,
                                                                 int32_t direction) noexcept {
  if (bufferNum < 1 || bufferNum >= FNextNumber || !Opened()) return nullptr;
  // A file of one block (a one-row result's, renewed in place at each run)
  // has it at the front of its cache once used.
  TCVNTableFileBuffer* buffer = FNextNumber == 2 ? FCache.First() : nullptr;
  if (buffer == nullptr || buffer->Number() != bufferNum) buffer = WalkFind(bufferNum);
  // A changed block not queued yet goes through GetBuffer: its release
  // queues it for writing. One queued already (a row a statement of this
  // session wrote, as a query's result row just inserted) is served: its
  // release would change nothing.
  if (buffer == nullptr || (buffer->Modified() && !buffer->WriteFlag()) || !buffer->FLoadFlag) return nullptr;
  if (FNextNumber == 2) {
    // No walk has a block ahead to fetch: the hit is the block's use and
    // its count alone.
    FCache.Use(buffer);
    ++FHits;
  } else {
    UseHit(buffer, bufferNum, true, direction);
  }
  FLastHitNumber = bufferNum;
  // What the release of a hold would tell the cache: the block is reusable
  // again when nobody else holds it.
  if (buffer->UseCount() == 0 && !buffer->WriteFlag()) FCache.Released(buffer);
  return buffer;
}

TCVNTableFileBuffer* TCVNTableFileManager::GetBuffer(int32_t bufferNum, bool readAhead, int32_t direction,
                                                     int32_t readAheadBuffers, bool* foundChanges) {
  if (bufferNum < 1 || bufferNum > FNextNumber)
    RaiseBufferCorrupt(u"Invalid %s number specified for retrieval from cache");
  if (foundChanges != nullptr) *foundChanges = false;
  if (!Opened()) throw std::logic_error("TCVNTableFileManager::GetBuffer: the file is not open");
  if (bufferNum == FNextNumber) return AppendBuffer();
  TCVNTableFileBuffer* buffer = WalkFind(bufferNum);
  if (buffer != nullptr) {
    UseHit(buffer, bufferNum, readAhead, direction);
  } else {
    if (foundChanges != nullptr && FTableManager.CheckForChanges()) {
      *foundChanges = true;
      return nullptr;
    }
    int32_t count = 1;
    if (readAhead && direction == 1)
      count = std::min(readAheadBuffers, FNextNumber - bufferNum);
    else if (readAhead && direction != 0)
      count = std::min(readAheadBuffers, bufferNum);
    buffer = ReadBlocks(bufferNum, std::max(count, 1), direction);
  }
  FLastHitNumber = bufferNum;
  if (buffer == nullptr || buffer->Number() != bufferNum)
    RaiseBufferCorrupt(u"Cannot find %s during retrieval from cache");
  buffer->IncUseCount();
  buffer->CheckLoad();
  if (!FFetchToRead && buffer->FSavepointMark < InnermostSerial()) {
    try {
      SaveForSavepoint(*buffer);
    } catch (...) {
      PutBuffer(buffer);
      throw;
    }
  }
  return buffer;
}

void TCVNTableFileManager::ReadUncachedBlocks(int32_t first, int32_t count, std::vector<uint8_t>& bytes) {
  if (!Opened()) throw std::logic_error("TCVNTableFileManager::ReadUncachedBlocks: the file is not open");
  if (FTableManager.TableEncrypted())
    throw std::logic_error("TCVNTableFileManager::ReadUncachedBlocks: the file is encrypted");
  if (first < 1 || count < 1 || int64_t{first} + count - 1 > LastNumber())
    RaiseBufferCorrupt(u"Invalid %s number specified for retrieval from cache");
  const int64_t size = int64_t{count} * BufferSize();
  if (size > std::numeric_limits<int32_t>::max())
    throw std::logic_error("TCVNTableFileManager::ReadUncachedBlocks: too many blocks at once");
  bytes.resize(static_cast<size_t>(size));
  // Every block not cached is in the file: a short read is a damaged file.
  const int32_t got = ReadFileBytes(BlockOffset(first), bytes.data(), size, false);
  ++FReads;
  FBytesRead += got;
}

bool TCVNTableFileManager::ReadsLoneBlockPastCache(int32_t number) const noexcept {
  return Opened() && number >= 1 && number < FNextNumber && !FTableManager.TableEncrypted() && CacheFull() &&
         WalkFind(number) == nullptr;
}

void TCVNTableFileManager::ReadLoneBlockPastCache(int32_t number, uint8_t* into, int32_t count) {
  // The cache's part of the test is the caller's, asked just before.
  if (!Opened() || number < 1 || number >= FNextNumber || FTableManager.TableEncrypted())
    throw std::logic_error("TCVNTableFileManager::ReadLoneBlockPastCache: no plain block of an open file");
  if (count < 1 || count > BufferSize())
    throw std::logic_error("TCVNTableFileManager::ReadLoneBlockPastCache: not a part of a block");
  ++FMisses;
  // Every block not cached is in the file: a short read is a damaged file.
  const int32_t got = ReadFileBytes(BlockOffset(number), into, count, false, true);
  ++FReads;
  FBytesRead += got;
}

void TCVNTableFileManager::ReadRunPastCache(int32_t first, int32_t count, int32_t direction,
                                            std::vector<uint8_t>& bytes) {
  ReadUncachedBlocks(first, count, bytes);
  // As ReadBlocks keeps its runs: First is the lowest number either way.
  FLastRunDirection = direction;
  FLastRunFirst = first;
  FLastRunCount = count;
}

int32_t TCVNTableFileManager::ScanReadAhead(int32_t number, int32_t direction, int32_t maxReadAhead) const {
  if (direction == 0 || direction != FLastRunDirection || FLastRunCount < maxReadAhead) return maxReadAhead;
  const bool backward = direction != 1;
  if (backward ? int64_t{number} + 1 != FLastRunFirst
               : int64_t{number} != int64_t{FLastRunFirst} + FLastRunCount)
    return maxReadAhead;
  constexpr int64_t kMaxScanRunBlocks = 1024;
  constexpr int64_t kMaxScanRunBytes = 256 * 1024;
  const int64_t cap = std::min(
      {kMaxScanRunBlocks, kMaxScanRunBytes / std::max(BufferSize(), 1), int64_t{FMaxBufferCount} / 4});
  return static_cast<int32_t>(std::max<int64_t>(maxReadAhead, std::min(int64_t{FLastRunCount} * 2, cap)));
}

int32_t TCVNTableFileManager::ReadFileBytes(int64_t offset, void* into, int64_t size, bool partAccepted,
                                            bool lone) {
  // A read of blocks the file holds needs the held ones written.
  WriteHeldBlocks();
  FFileStream->Seek(offset, orBeginning);
  const int32_t got = lone ? FFileStream->ReadLone(into, static_cast<int32_t>(size))
                           : FFileStream->Read(into, static_cast<int32_t>(size));
  if (got != size && (got <= 0 || !partAccepted)) {
    RaiseBufferCorrupt(u"Error reading %ss into cache - Size: %s Offset: %s Requested: %s Actual: %s",
                       {Str(FFileStream->Size()), Str(offset), Str(size), Str(got)});
  }
  return got;
}

int32_t TCVNTableFileManager::ReadIntoReadStream(int64_t offset, int64_t size, bool lone) {
  if (size > FReadStream->Size()) FReadStream->SetSize(size);
  // Under a lock a short read that brought something is accepted; otherwise
  // every byte asked for must come.
  return ReadFileBytes(offset, FReadStream->Memory(), size,
                       FTableManager.ExclusiveLocked() || FTableManager.TransactionLocked(), lone);
}

TCVNTableFileBuffer* TCVNTableFileManager::ReadBlock(int32_t number) {
  ++FMisses;
  const int32_t bufferSize = BufferSize();
  // The oldest block is the likely one to make room: its index entry is
  // fetched into the processor's cache while the read waits on the system.
  if (FCache.Last() != nullptr) FCache.Prefetch(FCache.Last()->Number());
  // The block is cached here, so the file's cache need not take the
  // blocks of the file that hold it (a row found through an index is read
  // alone: no neighbour's bytes come with it).
  const int32_t got = ReadIntoReadStream(BlockOffset(number), bufferSize, true);
  // Part of a block: nothing is taken.
  if (got != bufferSize) return nullptr;
  ++FReads;
  FBytesRead += got;
  // Room is made after the read, which took nothing yet; the copy below
  // fills the block.
  TCVNTableFileBuffer* buffer = AllocateBuffer(number, true);
  FCache.Register(buffer);
  FCache.Added();
  TCVNMemoryStream& bytes = buffer->FBufferStream;
  std::memcpy(bytes.Memory(), FReadStream->Memory(), static_cast<size_t>(bufferSize));
  bytes.SetPosition(0);
  buffer->FLoadFlag = false;
  // And the block after it in line: it is in the processor's cache by the next miss.
  if (FCache.Last() != nullptr) __builtin_prefetch(FCache.Last());
  return buffer;
}

TCVNTableFileBuffer* TCVNTableFileManager::ReadBlocks(int32_t startNum, int32_t count, int32_t direction) {
  // One block of a plain file (a row found through an index, say) takes the
  // short way.
  if (count == 1 && !FTableManager.TableEncrypted() && BufferStreamSize() >= BufferSize())
    return ReadBlock(startNum);
  ++FMisses;
  const int32_t bufferSize = BufferSize();
  const int64_t size = int64_t{count} * bufferSize;
  const bool backward = direction != 0 && direction != 1;
  const int32_t first = backward ? startNum - count + 1 : startNum;
  FReadBufferStart = first;
  FReadBufferEnd = first + count - 1;
  const TCVNFinally range([this] { FReadBufferStart = FReadBufferEnd = 0; });
  // Every block of the run is looked up, the one asked for last: the
  // look-up entries (scattered over the index) of the first ones taken are
  // fetched into the processor's cache while the read waits on the system,
  // each later one some takes ahead of its own (asked for all at once, the
  // entries of a long run would stall the processor, and the read's copy
  // passing through the same cache would push them out before their turn).
  constexpr int32_t kEntryAhead = 16;
  const int32_t takeStep = backward ? 1 : -1;
  const int32_t firstTaken = backward ? first : first + count - 1;
  for (int32_t i = 0; i < std::min(count, kEntryAhead); ++i) FCache.Prefetch(firstTaken + i * takeStep);
  // A run that carries on where the last one of the same direction ended is
  // a scan. With the cache full, its blocks take the room of the last run's
  // blocks, which the scan has passed, instead of the least recently used
  // ones: a scan of a table larger than the cache then leaves the rest of the
  // cache as it was, and the blocks it reuses are still in the processor's
  // cache instead of cold ones at the far end of the list.
  std::vector<TCVNTableFileBuffer*>& passed = FPassedRun;
  passed.clear();
  if (count > 1 && direction == FLastRunDirection && FLastRunCount > 0 &&
      (backward ? first + count == FLastRunFirst : first == FLastRunFirst + FLastRunCount)) {
    for (int32_t number = FLastRunFirst; number < FLastRunFirst + FLastRunCount; ++number) {
      FCache.Prefetch(number + kEntryAhead);
      TCVNTableFileBuffer* buffer = FCache.Find(number);
      if (buffer != nullptr && TCVNTableBlockCache::Reusable(buffer)) passed.push_back(buffer);
    }
  }
  FLastRunDirection = direction;
  FLastRunFirst = first;
  FLastRunCount = count;
  const int32_t got = ReadIntoReadStream(BlockOffset(first), size);
  ++FReads;
  FBytesRead += got;
  const int32_t blocks = got / bufferSize;
  if (FTableManager.TableEncrypted()) {
    for (int32_t i = 0; i < blocks; ++i) {
      FReadStream->SetPosition(int64_t{i} * bufferSize);
      FReadStream->Decrypt(bufferSize);
    }
  }
  auto take = [&](int32_t number) {
    FCache.Prefetch(number + kEntryAhead * takeStep);
    FReadStream->SetPosition(int64_t{number - first} * bufferSize);
    TCVNTableFileBuffer* buffer = FCache.Find(number);
    if (buffer != nullptr) {
      if (buffer->UseCount() > 0 || buffer->Modified()) return;
    } else {
      buffer = nullptr;
      while (buffer == nullptr && !passed.empty() && CacheFull()) {
        // Reused in place: still reusable (taking the blocks before it
        // changed nothing of it), and the count stays.
        buffer = passed.back();
        passed.pop_back();
        if (!TCVNTableBlockCache::Reusable(buffer)) buffer = nullptr;
      }
      if (buffer != nullptr) {
        Unregister(buffer);
        FCache.MoveToFront(buffer);
        buffer->Initialize();
        buffer->SetNumber(number);
      } else {
        // Read below fills its first BufferSize bytes: not cleared first.
        buffer = AllocateBuffer(number, true);
      }
      FCache.Register(buffer);
      FCache.Added();
    }
    buffer->Read(*FReadStream);
  };
  // The block asked for is taken last, so that it is the most recently used.
  if (backward) {
    for (int32_t number = first; number < first + blocks; ++number) take(number);
  } else {
    for (int32_t number = first + blocks - 1; number >= first; --number) take(number);
  }
  return FCache.Find(startNum);
}

void TCVNTableFileManager::PutBuffer(TCVNTableFileBuffer* buffer) noexcept {
  if (buffer == nullptr) return;
  buffer->DecUseCount();
  if (buffer->FOrphan) {
    if (buffer->UseCount() == 0) FCache.Free(buffer);
    return;
  }
  if (buffer->Modified() && !buffer->WriteFlag()) {
    buffer->FWriteFlag = true;
    FBuffersToWrite.push_back(buffer);
  } else if (buffer->UseCount() == 0 && !buffer->WriteFlag()) {
    FCache.Released(buffer);
  }
}

void TCVNTableFileManager::EjectBuffers(bool forWrite) {
  const int32_t target = forWrite ? FMaxWriteBufferCount : FMaxBufferCount;
  int32_t count = FCache.Count();
  if (count <= target) return;
  std::vector<TCVNTableFileBuffer*> victims;
  // From the back, as the clock's walk would take them: the blocks not used
  // since they came in first, then, when those are not enough, the others.
  for (const bool referenced : {false, true}) {
    for (TCVNTableFileBuffer* buffer = FCache.Last(); buffer != nullptr && count > target;
         buffer = buffer->FPrevBuffer) {
      if (buffer->FReferenced == referenced && TCVNTableBlockCache::Reusable(buffer)) {
        victims.push_back(buffer);
        --count;
      }
    }
  }
  if (!FCache.FreeRegistered(victims)) RaiseBufferCorrupt(u"Cannot find %s during ejection from cache");
}

void TCVNTableFileManager::DiscardBuffers(bool writtenOnly) {
  if (!FSavepoints.empty()) CompletePartCopies();
  ++FStoredChangeCount;
  // A block a caller still holds is only cut loose; its release frees it.
  if (writtenOnly) {
    FCache.ReusableMayChange();
    std::vector<TCVNTableFileBuffer*> queue = std::move(FBuffersToWrite);
    FBuffersToWrite.clear();
    for (TCVNTableFileBuffer* buffer : queue) {
      buffer->FWriteFlag = false;
      if (!buffer->FOrphan) FCache.Drop(buffer);
    }
    return;
  }
  FBuffersToWrite.clear();
  FCache.DropAll();
  FDirectFirst = 0;
}

// ---- Free list -----------------------------------------------------------------------

TCVNTableFileBuffer* TCVNTableFileManager::TakeFreeBuffer() {
  PrepareHeaderChange();
  // A block past the end is made fresh when the cache takes it.
  if (FNextFreeNumber == 0) return AppendBuffer();
  const int32_t number = FNextFreeNumber;
  TCVNTableFileBuffer* buffer = GetBuffer(number, false, 0, 0, nullptr);
  const int32_t next = buffer->NextNumber();
  if (next < 0 || next >= FNextNumber || next == number) {
    PutBuffer(buffer);
    RaiseBufferCorrupt(u"Invalid free %s list pointer (%s)", {Str(next)});
  }
  SetNextFreeNumber(next);
  buffer->Initialize();
  return buffer;
}

void TCVNTableFileManager::ReturnFreeBuffer(TCVNTableFileBuffer& buffer) {
  PrepareHeaderChange();
  buffer.SetNextNumber(FNextFreeNumber);
  SetNextFreeNumber(buffer.Number());
}

// ---- Whole files ---------------------------------------------------------------------

void TCVNTableFileManager::Rename(std::u16string_view newName) {
  WriteHeldBlocks();
  InitializeHeader();
  TCVNFileManager& files = FTableManager.FileManager();
  if (files.FileExists(FullFileName(), {}))
    files.RenameFile(FullFileName(), Path() + std::u16string(newName) + FFileExtension);
}

void TCVNTableFileManager::CopyFileContent(TCVNFileStream& source, TCVNFileStream& target) {
  const int64_t size = source.Size();
  source.Seek(0, orBeginning);
  target.Seek(0, orBeginning);
  if (target.CopyFrom(source, 0) != size)
    RaiseCorrupt(FormatStr(u"Error copying the file %s", {source.FileName()}));
  target.FlushToDisk();
}

void TCVNTableFileManager::CreateBackupCopy(bool useRename) {
  WriteHeldBlocks();
  TCVNFileManager& files = FTableManager.FileManager();
  const std::u16string copy = FullBackupCopyFileName();
  if (useRename) {
    InitializeHeader();
    if (files.FileExists(copy, {})) files.DeleteFile(copy);
    if (files.FileExists(FullFileName(), {})) files.RenameFile(FullFileName(), copy);
    return;
  }
  // The copy must hold what the table holds: queued blocks are written first.
  if (Opened()) WriteHeader(false);
  std::unique_ptr<TCVNFileStream> source;
  TCVNFileStream* from = FFileStream.get();
  if (from == nullptr) {
    source = files.OpenStream(FullFileName(), {foLockable});
    from = source.get();
  }
  std::unique_ptr<TCVNFileStream> target = files.CreateStream(copy, {foLockable, foExclusive});
  CopyFileContent(*from, *target);
}

void TCVNTableFileManager::RestoreBackupCopy(bool useRename) {
  PrepareHeaderChange();
  WriteHeldBlocks();
  TCVNFileManager& files = FTableManager.FileManager();
  const std::u16string copy = FullBackupCopyFileName();
  if (useRename) {
    InitializeHeader();
    if (files.FileExists(FullFileName(), {})) files.DeleteFile(FullFileName());
    if (files.FileExists(copy, {})) files.RenameFile(copy, FullFileName());
    return;
  }
  if (!files.FileExists(copy, {})) return;
  if (!Opened()) throw std::logic_error("TCVNTableFileManager::RestoreBackupCopy: the file is not open");
  std::unique_ptr<TCVNFileStream> source = files.OpenStream(copy, {foLockable, foExclusive});
  // The copy replaces the file's bytes in one durable cycle: a crash or a
  // failed write leaves the file as it was. Nothing cached or queued survives.
  {
    // The first error is the one to report, not the cancel's; the header is
    // read again at the file's next use.
    TCVNFinally cancel([this] { CancelWrite(); });
    TCVNRollbackJournal* journal = WriteJournal();
    TCVNJournalCycle cycle(journal, true);
    DiscardBuffers(false);
    const int64_t size = source->Size();
    if (journal != nullptr) {
      journal->Protect(*FFileStream, 0, size);
      journal->Seal();
    }
    source->Seek(0, orBeginning);
    FFileStream->Seek(0, orBeginning);
    if (FFileStream->CopyFrom(*source, 0) != size)
      RaiseCorrupt(FormatStr(u"Error copying the file %s", {source->FileName()}));
    if (FFileStream->Size() > size) {
      if (journal != nullptr)
        journal->DeferCut(*FFileStream, size);
      else
        FFileStream->SetSize(size);
    }
    if (journal == nullptr) FFileStream->FlushToDisk();
    cycle.Commit();
    cancel.Dismiss();
  }
  ReadHeader(false);
}

void TCVNTableFileManager::DropBackupCopy() {
  InitializeHeader();
  TCVNFileManager& files = FTableManager.FileManager();
  if (files.FileExists(FullBackupCopyFileName(), {})) files.DeleteFile(FullBackupCopyFileName());
}

void TCVNTableFileManager::Drop() {
  InitializeHeader();
  TCVNFileManager& files = FTableManager.FileManager();
  if (files.FileExists(FullFileName(), {})) files.DeleteFile(FullFileName());
}

void TCVNTableFileManager::Empty() {
  PrepareHeaderChange();
  // The innermost savepoint keeps the changed blocks it has not seen yet
  // before they go.
  if (!FSavepoints.empty()) {
    const uint64_t serial = FSavepoints.back().Serial;
    for (size_t i = 0; i < FCache.PoolCount(); ++i) {
      TCVNTableFileBuffer* block = FCache.PoolBlock(i);
      if (!block->FOrphan && block->FSavepointMark < serial && (block->FModified || block->FWriteFlag))
        SaveForSavepoint(*block);
    }
  }
  DropHeldBlocks();
  if (!FKeepSettings || !ParkLoneBlock()) DiscardBuffers(false);
  InitializeHeader();
  FEmptied = true;
  SetModified(true);
}

void TCVNTableFileManager::EmptyKeepingSettings() {
  if (!Opened()) throw std::logic_error("TCVNTableFileManager::EmptyKeepingSettings: the file is not open");
  FKeepSettings = true;
  const TCVNFinally kept([this] { FKeepSettings = false; });
  Empty();
}

bool TCVNTableFileManager::Backup(TCVNStream& targetFileStream, int64_t totalBackupSize, int64_t& currentSize,
                                  int32_t backupCompression, bool writeEmpty) {
  const std::u16string file = FullFileName();
  WriteHeldBlocks();
  auto writeInteger = [&](int32_t value) {
    if (targetFileStream.WriteInteger(value) != 4)
      FTableManager.RaiseBackupError(FormatStr(u"Error writing the file %s to the backup", {file}));
  };
  try {
    bool completed = true;
    if (!writeEmpty) {
      if (!Opened()) throw std::logic_error("TCVNTableFileManager::Backup: the file is not open");
      // The file is read a run of chunks at a time and each run's chunks,
      // with their lengths, go to the backup in one write: the disk sees
      // large sequential requests, and the format its 64 KiB chunks.
      constexpr int32_t kChunksPerRun = 16;
      // The run's bytes, lengths included, are laid out in Out as they go
      // to the backup: a file read without compression lands there
      // directly, one chunk a read. Out is sized once (never shrunk, so
      // never cleared again); Used is what the current run filled.
      std::vector<uint8_t> run;
      std::vector<uint8_t> out(static_cast<size_t>(kChunksPerRun) * (BackupChunkSize + 4));
      size_t used = 0;
      TCVNMemoryStream piece(-1);
      TCVNMemoryStream packed(-1);
      auto writeOut = [&] {
        if (used == 0) return;
        const auto count = static_cast<int32_t>(used);
        if (targetFileStream.Write(out.data(), count) != count)
          FTableManager.RaiseBackupError(FormatStr(u"Error writing the file %s to the backup", {file}));
        used = 0;
      };
      // Lengths are little-endian, as WriteInteger writes them.
      auto putLength = [&](int32_t length) {
        const auto value = static_cast<uint32_t>(length);
        for (int shift = 0; shift < 4; ++shift)
          out[used + static_cast<size_t>(shift)] = static_cast<uint8_t>(value >> (8 * shift));
      };
      auto appendChunk = [&](const uint8_t* bytes, int32_t length) {
        if (out.size() < used + 4 + static_cast<size_t>(length))
          out.resize(used + 4 + static_cast<size_t>(length));
        putLength(length);
        std::memcpy(out.data() + used + 4, bytes, static_cast<size_t>(length));
        used += 4 + static_cast<size_t>(length);
      };
      auto readError = [&] {
        FTableManager.RaiseBackupError(FormatStr(u"Error reading the file %s", {file}));
      };
      const int64_t size = FFileStream->Size();
      for (int64_t offset = 0; offset < size && completed;) {
        const int32_t wanted =
            static_cast<int32_t>(std::min<int64_t>(int64_t{BackupChunkSize} * kChunksPerRun, size - offset));
        FFileStream->Seek(offset, orBeginning);
        int32_t got = 0;
        if (backupCompression > 0) {
          run.resize(static_cast<size_t>(wanted));
          got = FFileStream->Read(run.data(), wanted);
          if (got <= 0) readError();
        }
        for (int32_t at = 0; backupCompression > 0 ? at < got : at < wanted;) {
          int32_t length = std::min(BackupChunkSize, (backupCompression > 0 ? got : wanted) - at);
          if (backupCompression > 0) {
            piece.SetSize(length);
            std::memcpy(piece.Memory(), run.data() + at, static_cast<size_t>(length));
            TCVNCompressionManager& compression = FTableManager.CompressionManager();
            compression.SetCompressionLevel(backupCompression);
            packed.SetSize(0);
            piece.SetPosition(0);
            compression.Compress(piece, packed);
            appendChunk(static_cast<const uint8_t*>(packed.Memory()), static_cast<int32_t>(packed.Size()));
          } else {
            // Short reads make more chunks than a run plans for.
            if (out.size() < used + 4 + static_cast<size_t>(length))
              out.resize(used + 4 + static_cast<size_t>(length));
            const int32_t read = FFileStream->Read(out.data() + used + 4, length);
            if (read <= 0) {
              // Nothing came: the run ends here, and the next run's first
              // read, from the same place, reports it.
              if (at > 0) break;
              readError();
            }
            length = read;
            putLength(length);
            used += 4 + static_cast<size_t>(length);
            got += length;
          }
          at += length;
          currentSize += length;
          if (!FTableManager.CheckProgressInterval(Percent(currentSize, totalBackupSize))) {
            completed = false;
            break;
          }
        }
        offset += got;
        writeOut();
      }
    }
    writeInteger(0);
    return completed;
  } catch (const ECVNException& error) {
    if (error.ErrorCode() == CVN_ERROR_BACKUP) throw;
    FTableManager.RaiseBackupError(
        FormatStr(u"Unknown error occurred with the file %s (%s)", {file, error.ErrorMsg()}));
  } catch (const std::exception& error) {
    FTableManager.RaiseBackupError(
        FormatStr(u"Unknown error occurred with the file %s (%s)", {file, Utf8ToUtf16(error.what())}));
  }
  throw std::logic_error("TCVNTableFileHost::RaiseBackupError returned");
}

bool TCVNTableFileManager::Restore(TCVNStream& sourceFileStream, int64_t totalBackupSize,
                                   int64_t& currentSize, int32_t backupCompression, bool flushToDisk) {
  TCVNFileManager& files = FTableManager.FileManager();
  PrepareHeaderChange();
  WriteHeldBlocks();
  const std::u16string file = FullFileName();
  const std::u16string temporary = file + u".Rst";
  std::unique_ptr<TCVNFileStream> target;
  auto dropTemporary = [&]() noexcept {
    target.reset();
    try {
      if (files.FileExists(temporary, {})) files.DeleteFile(temporary);
    } catch (...) {
      // A leftover copy is replaced by the next restore.
    }
  };
  try {
    target = files.CreateStream(temporary, {foLockable, foExclusive});
    TCVNMemoryStream chunk(-1);
    TCVNMemoryStream piece(-1);
    // The file is written from start to end and flushed to disk at the end:
    // the disk is asked to start on every megabyte as it is written, so the
    // final flush does not wait for the whole file.
    constexpr int64_t kWriteBehind = 1024 * 1024;
    int64_t written = 0;
    int64_t writeBehindStart = 0;
    bool completed = true;
    auto readError = [&] {
      FTableManager.RaiseRestoreError(FormatStr(u"Error reading the file %s from the backup", {file}));
    };
    // The chunks are read a run at a time (up to a megabyte of them with
    // their lengths, in one request) and a run's bytes go to the file in one
    // write; a run of small compressed chunks writes each megabyte they
    // unpack to as it fills. A run always holds at least one whole chunk;
    // one cut off at its end is read again at the start of the next run.
    constexpr int32_t kRunBytes = 16 * (BackupChunkSize + 4);
    static_assert(kRunBytes >= MaxBackupChunkLength + 8,
                  "a run holds the longest chunk and the lengths around it");
    const int64_t sourceSize = sourceFileStream.Size();
    std::vector<uint8_t> run(static_cast<size_t>(kRunBytes));
    std::vector<uint8_t> out;
    auto writeOut = [&] {
      const auto count = static_cast<int32_t>(out.size());
      if (count > 0 && target->Write(out.data(), count) != count)
        FTableManager.RaiseRestoreError(FormatStr(u"Error writing the backup to the file %s", {file}));
      out.clear();
      written += count;
      if (written - writeBehindStart >= kWriteBehind) {
        target->StartWriteBack(writeBehindStart, written - writeBehindStart);
        writeBehindStart = written;
      }
    };
    int64_t runStart = sourceFileStream.Position();
    // Where the stream stands when the file's chunks end: after the end mark,
    // or at the end of a stream that ends where a length would be.
    int64_t end = -1;
    while (end < 0 && completed) {
      sourceFileStream.SetPosition(runStart);
      const int32_t got = sourceFileStream.Read(run.data(), kRunBytes);
      const bool lastRun = got < kRunBytes;
      int32_t used = 0;
      for (;;) {
        if (got - used < 4) {
          if (lastRun) end = runStart + got;
          break;
        }
        const uint8_t* at = run.data() + used;
        const auto length = static_cast<int32_t>(uint32_t{at[0]} | uint32_t{at[1]} << 8 |
                                                 uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24);
        if (length == 0) {
          end = runStart + used + 4;
          break;
        }
        // A chunk holds one backup chunk of the file, compressed or not
        // (compression may add a little), and lies inside the backup.
        if (length < 0 || length > MaxBackupChunkLength || length > sourceSize - (runStart + used + 4))
          readError();
        if (got - used - 4 < length) {
          if (lastRun) readError();
          break;
        }
        const uint8_t* bytes = at + 4;
        int32_t count = length;
        if (backupCompression > 0) {
          chunk.SetSize(length);
          std::memcpy(chunk.Memory(), bytes, static_cast<size_t>(length));
          chunk.SetPosition(0);
          piece.SetSize(0);
          // A chunk holds at most one backup chunk of the file.
          FTableManager.CompressionManager().Decompress(chunk, piece, BackupChunkSize);
          bytes = static_cast<const uint8_t*>(piece.Memory());
          count = static_cast<int32_t>(piece.Size());
        }
        out.insert(out.end(), bytes, bytes + count);
        if (out.size() >= static_cast<size_t>(kRunBytes)) writeOut();
        used += 4 + length;
        currentSize += count;
        if (!FTableManager.CheckProgressInterval(Percent(currentSize, totalBackupSize))) {
          completed = false;
          break;
        }
      }
      if (!completed) break;
      writeOut();
      runStart += used;
    }
    if (!completed) {
      dropTemporary();
      return false;
    }
    sourceFileStream.SetPosition(end);
    if (flushToDisk)
      target->FlushToDisk();
    else
      target->StartWriteBack(writeBehindStart, written - writeBehindStart);
    target.reset();
    // Only a stream read to its end mark replaces the file.
    const bool wasOpen = Opened();
    FFileStream.reset();
    DiscardBuffers(false);
    files.ReplaceFile(temporary, file);
    if (wasOpen) {
      OpenStream(false);
      ReadHeader(false);
    }
    return true;
  } catch (const ECVNException& error) {
    dropTemporary();
    if (error.ErrorCode() == CVN_ERROR_RESTORE) throw;
    FTableManager.RaiseRestoreError(
        FormatStr(u"Unknown error occurred with the file %s (%s)", {file, error.ErrorMsg()}));
  } catch (const std::exception& error) {
    dropTemporary();
    FTableManager.RaiseRestoreError(
        FormatStr(u"Unknown error occurred with the file %s (%s)", {file, Utf8ToUtf16(error.what())}));
  }
  throw std::logic_error("TCVNTableFileHost::RaiseRestoreError returned");
}

// ---- Verification --------------------------------------------------------------------

bool TCVNTableFileManager::Verify(bool& foundErrors, bool repairErrors) {
  if (repairErrors) PrepareHeaderChange();
  WriteHeldBlocks();
  bool headerErrors = false;
  bool bufferErrors = false;
  bool completed = VerifyHeader(headerErrors, repairErrors);
  if (completed) completed = VerifyBuffers(bufferErrors, repairErrors);
  foundErrors = headerErrors || bufferErrors;
  return completed;
}

bool TCVNTableFileManager::VerifyHeader(bool& foundErrors, bool repairErrors) {
  // A repair may set the header's fields apart from the file's, and count
  // the parked block's number as the file's.
  if (repairErrors) {
    FHeaderKnown = false;
    DropParkedBlock();
  }
  foundErrors = false;
  auto finding = [&](const std::u16string& text) {
    foundErrors = true;
    LogVerifyError(text, u"", u"", repairErrors);
  };
  const std::u16string name = GetBufferName();
  if (FWriting) {
    finding(u"Write interrupted");
    if (repairErrors) FWriting = false;
  }
  const int64_t fileSize = FileSize();
  const int64_t available = AvailableHeaderSize();
  if (fileSize <= available) {
    if (FNextNumber != 1) {
      finding(FormatStr(u"Invalid total %s count (%s)", {name, Str(int64_t{FNextNumber} - 1)}));
      if (repairErrors) FNextNumber = 1;
    }
    if (FNextFreeNumber != 0) {
      finding(FormatStr(u"Invalid free %s list pointer (%s)", {name, Str(FNextFreeNumber)}));
      if (repairErrors) FNextFreeNumber = 0;
    }
    return true;
  }
  const int64_t bufferSize = BufferSize();
  int64_t blocks = (fileSize - available) / bufferSize;
  if ((fileSize - available) % bufferSize != 0) {
    finding(FormatStr(u"Invalid %s boundary detected", {name}));
    if (repairErrors) FFileStream->SetSize(available + blocks * bufferSize);
  }
  // More blocks than a block number can count are not the file's.
  blocks = std::min<int64_t>(blocks, std::numeric_limits<int32_t>::max() - 1);
  if (blocks + 1 != FNextNumber) {
    finding(FormatStr(u"Invalid total %s count (%s)", {name, Str(int64_t{FNextNumber} - 1)}));
    if (repairErrors) FNextNumber = static_cast<int32_t>(blocks + 1);
  }
  if (FNextFreeNumber < 0 || FNextFreeNumber >= FNextNumber) {
    finding(FormatStr(u"Invalid free %s list pointer (%s)", {name, Str(FNextFreeNumber)}));
    if (repairErrors) FNextFreeNumber = 0;
  }
  return true;
}

bool TCVNTableFileManager::VerifyBuffers(bool& foundErrors, bool /*repairErrors*/) {
  foundErrors = false;
  return true;
}

}  // namespace cvn
