#pragma once
// The base of the four files of a table (rows, indexes, BLOBs, published
// updates). Each file is a header area followed by numbered blocks of one
// size:
//
//   bytes 0 .. ActualHeaderSize-1         the header: the 54 common bytes
//                                         below, then the file kind's fields
//   .. AvailableHeaderSize-1              reserved, never written
//   AvailableHeaderSize + (N-1) x BufferSize   block N, N = 1, 2, ...
//
// Common header (little-endian; these bytes must not change, other engines
// read the same files):
//   0  u32 CheckSum        the table definition's structure checksum
//   4  16  SignatureDigest MD5 of the engine signature
//   20 i32 CharacterSet    0 ANSI, 1 Unicode
//   24 u8  Encrypted       1 when the header and blocks are enciphered
//   25 16  PasswordDigest  MD5 of the encryption password; zeros in a file
//                          that is not encrypted (the digest is the key)
//   41 i32 UpdateCounter   raised by each completed write; wraps to 1
//   45 i32 NextFreeNumber  head of the free-block list, 0 = empty
//   49 i32 NextNumber      the first block past the end (1 without blocks)
//   53 u8  Writing         1 while a write is in progress
// Every block starts with its NextNumber (i32): the next block of a chain,
// of the free list, or 0. An encrypted file enciphers the header and each
// block separately with Blowfish-CBC from a zero IV, keyed with the password
// digest; header and block sizes are multiples of 8.
//
// The file keeps a cache of its blocks (TCVNTableBlockCache: a clock, the
// blocks not used since they came in first out; the table's files may share
// one limit, see TCVNTableCacheBudget) and a queue of
// modified blocks, written by WriteHeader: the header is written
// with Writing = 1, the queued blocks in runs of consecutive numbers, then the
// header again with Writing = 0. Under the database's rollback journal that
// cycle is all-or-nothing across the files of a table; without one (files of
// temporary tables, in-memory files) a crash in it leaves Writing = 1, and the
// file is refused until it is repaired.
//
// A file never writes itself on its own account: a full cache grows rather
// than write in the middle of a change, and the table writes all its files in
// one cycle (TCVNTableFiles: after a change when a cache wants it, at close,
// at the start of a transaction), so that a crash never keeps one file's part
// of a change without the others'. The one exception, in a temporary table's
// file (no journal, nothing a crash must keep whole): fresh blocks appended
// many at once go into the file past the end its header counts as they are
// filled (PutAppendedBlocks), only the header waiting for the cycle.
//
// A file manager belongs to one table manager and is used by one session's
// thread at a time; it takes no locks of its own (the table's locks decide
// who reads and writes, the header's update counter tells a reader that
// another session wrote).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/containers/cvnbitmap.h"
#include "engine/foundation/containers/cvnrawbytes.h"
#include "engine/foundation/io/cvndigest.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/storage/cache/cvnblockpool.h"
#include "engine/storage/cache/cvnfilebuffer.h"
#include "engine/storage/tables/cvncachebudget.h"
#include "engine/storage/tables/cvnjournal.h"
#include "engine/storage/tables/cvntablecache.h"
#include "engine/storage/tables/cvntablehost.h"

namespace cvn {

class TCVNFileStream;
class TCVNKeyValues;
class TCVNTableFileManager;

// One block of a table file, cached by its file manager. Its stream holds the
// block's bytes as stored; the block header fields (NextNumber here, more in
// the subclasses) are loaded from it on first use (CheckLoad) and saved into
// it when the block is written.
class TCVNTableFileBuffer : public TCVNBaseObject {
 public:
  explicit TCVNTableFileBuffer(TCVNTableFileManager& owner);
  ~TCVNTableFileBuffer() override;
  TCVNTableFileBuffer(const TCVNTableFileBuffer&) = delete;
  TCVNTableFileBuffer& operator=(const TCVNTableFileBuffer&) = delete;

  // Block objects come and go by the thousand with short-lived tables: their
  // memory is kept for the next ones (TCVNBlockMemoryPool).
  static void* operator new(size_t size) { return TCVNBlockMemoryPool::Allocate(size); }
  static void operator delete(void* memory, size_t size) noexcept {
    TCVNBlockMemoryPool::Release(memory, size);
  }

  TCVNTableFileManager& TableFileManager() const noexcept { return *FTableFileManager; }
  TCVNMemoryStream& BufferStream() noexcept { return FBufferStream; }
  const TCVNMemoryStream& BufferStream() const noexcept { return FBufferStream; }
  bool Modified() const noexcept { return FModified; }
  // Marking the block modified counts as a change of its file (ChangeCount).
  void SetModified(bool value) noexcept;
  int32_t UseCount() const noexcept { return FUseCount; }
  bool WriteFlag() const noexcept { return FWriteFlag; }
  bool ReadFlag() const noexcept { return FReadFlag; }
  bool LoadFlag() const noexcept { return FLoadFlag; }
  int32_t Number() const noexcept { return FNumber; }
  void SetNumber(int32_t value) noexcept { FNumber = value; }
  int32_t NextNumber() const noexcept { return FNextNumber; }
  // Marks the block modified when the value changes.
  void SetNextNumber(int32_t value) noexcept;
  int32_t HeaderSize() const { return GetHeaderSize(); }

  // The block's size in the file: its manager's BufferSize.
  int32_t BufferSize() const;
  // How many of the block's bytes, from the first, hold what the block
  // stores; the rest is never read while the fields stand as they are. A
  // savepoint copies these alone. BufferSize unless the kind knows fewer.
  virtual int32_t UsedByteCount() const { return BufferSize(); }

  virtual int32_t GetHeaderSize() const { return 4; }
  // Copies BufferSize bytes from the stream's position into the block, and
  // from the block to the stream's position.
  virtual void ReadRaw(TCVNMemoryStream& stream);
  virtual void WriteRaw(TCVNMemoryStream& stream);
  // Copies Modified, Number, NextNumber and the bytes.
  virtual void Assign(const TCVNTableFileBuffer& fromBuffer);
  // Assign without the bytes: Modified, Number, NextNumber and the fields a
  // block kind loads from its bytes, for a caller that copies the bytes
  // itself (a savepoint's copy of a whole block).
  virtual void AssignBlockFields(const TCVNTableFileBuffer& fromBuffer);
  // True when Number and NextNumber are equal.
  virtual bool Compare(const TCVNTableFileBuffer& bufferToCompare) const;
  // Takes the block's bytes from a read of the file: a block in use,
  // modified or flagged as written during the read skips them (and loses the
  // flag); any other takes them and loads its fields again on next use.
  virtual void Read(TCVNMemoryStream& stream);
  // Saves the fields into the bytes and copies them to Stream.
  virtual void Write(TCVNMemoryStream& stream);
  // Saves the fields into the bytes, as Write does, and answers the block's
  // BufferSize bytes for a write straight from them.
  const uint8_t* SaveForWrite();
  // The block header fields, from position 0 of Stream. Both clear Modified.
  virtual void Save(TCVNMemoryStream& stream);
  virtual void Load(TCVNMemoryStream& stream);
  // A fresh block: NextNumber 0, fields loaded, not modified.
  virtual void Initialize();
  // A block new to the file, as Initialize makes one but with nothing taken
  // over from the block's earlier use; BytesClear tells that its bytes are
  // all zero already (a block just made or a renewed spare).
  virtual void InitializeNew(bool bytesClear);
  // Takes back the one entry a change inserted at place (first, second) of
  // the block's kind (see TCVNTableFileManager::PrepareEntryInsert): the
  // bytes and fields as they were before it. The block's flags are the
  // caller's. A kind that records no such inserts raises std::logic_error.
  virtual void TakeBackEntry(int32_t first, int32_t second);

  // Loads the fields from the bytes when they are not loaded yet.
  void CheckLoad();
  void IncUseCount() noexcept { ++FUseCount; }
  void DecUseCount() noexcept {
    if (FUseCount > 0) --FUseCount;
  }

 protected:
  // Back to a new block outside any cache (the fields as made, the bytes
  // zero), for a block object made again from a spare one. Without
  // clearBytes the old bytes stay: only for a block that never reaches a
  // file and reads no byte it has not been given since.
  void RenewBuffer(bool clearBytes = true) noexcept;
  // RenewBuffer for a block object handed to another file of the same kind
  // (one outside any cache, its bytes of Owner's stream size and character
  // set): it belongs to Owner from here on.
  void RenewBufferFor(TCVNTableFileManager& owner) noexcept {
    FTableFileManager = &owner;
    RenewBuffer();
  }

 private:
  friend class TCVNTableFileManager;
  friend class TCVNTableBlockCache;

  TCVNTableFileManager* FTableFileManager;  // never null
  TCVNMemoryStream FBufferStream;
  bool FModified = false;
  int32_t FUseCount = 0;
  bool FWriteFlag = false;
  bool FReadFlag = false;
  bool FLoadFlag = false;
  int32_t FNumber = 0;
  int32_t FNextNumber = 0;
  TCVNTableFileBuffer* FNextBuffer = nullptr;  // towards the least recently used end
  TCVNTableFileBuffer* FPrevBuffer = nullptr;  // towards the most recently used end
  size_t FPoolIndex = 0;                       // position in the cache's pool
  uint64_t FUseTick = 0;                       // the budget's tick of the last use (with a budget)
  bool FOrphan = false;                        // dropped from the cache while held: freed at its release
  bool FPassed = false;  // passed over by a walk for a reusable block since its last use
  // The serial of the last savepoint that saw the block in use (see
  // TCVNTableFileManager::BeginSavepoint); 0: none.
  uint64_t FSavepointMark = 0;
  // The serial of the savepoint whose copy of the block holds only its
  // bytes from an offset on (see PrepareChangeFrom), and that copy's place
  // in its list; 0: none, or a savepoint that has ended.
  uint64_t FPartMark = 0;
  size_t FPartIndex = 0;
  bool FReferenced = false;  // used since it was placed in the cache (see TCVNTableBlockCache)
};

// The abstract base of the table files (see the file banner). The file kinds
// supply the header fields, the block class and the sizes; the base does the
// header, the cache, the free list, the write cycle and the whole-file
// operations. Errors: 601 "The <table> is corrupt (<text>)" for bad bytes and
// cache faults, 100 through the table manager for header mismatches, 407 for a
// full file, 1300/1301 for backup and restore.
class TCVNTableFileManager : public TCVNBaseObject {
 public:
  // The common header; a file kind's ActualHeaderSize is at least this, and
  // a multiple of 8.
  static constexpr int32_t BaseHeaderSize = 54;
  // Bytes of the table file a backup chunk covers.
  static constexpr int32_t BackupChunkSize = 65536;
  // The longest chunk a restore accepts: a compressed chunk of incompressible
  // bytes grows by a few bytes per block.
  static constexpr int32_t MaxBackupChunkLength = 2 * BackupChunkSize;

  explicit TCVNTableFileManager(TCVNTableFileHost& owner);
  // Closes the file (a write that fails there is lost, reported on standard
  // error) and leaves the host's cache budget. Owners close explicitly.
  ~TCVNTableFileManager() override;
  TCVNTableFileManager(const TCVNTableFileManager&) = delete;
  TCVNTableFileManager& operator=(const TCVNTableFileManager&) = delete;

  // ---- Properties ----------------------------------------------------------------------
  TCVNTableFileHost& TableManager() const noexcept { return FTableManager; }
  TCVNFileStream* FileStream() const noexcept { return FFileStream.get(); }
  bool Opened() const noexcept { return FFileStream != nullptr; }
  const std::u16string& FileName() const noexcept { return FFileName; }
  const std::u16string& FileExtension() const noexcept { return FFileExtension; }
  // Changes the extension of FileName; only while the file is closed.
  void SetFileExtension(const std::u16string& value);
  bool FileExists();
  std::u16string Path() const;
  std::u16string FullFileName() const { return Path() + FFileName; }
  std::u16string FullBackupCopyFileName() const;
  TCVNMemoryStream& HeaderStream() noexcept { return *FHeaderStream; }
  int32_t AvailableHeaderSize() const { return GetAvailableHeaderSize(); }
  int32_t ActualHeaderSize() const { return GetActualHeaderSize(); }
  uint32_t CheckSum() const noexcept { return FCheckSum; }
  const TCVNDigest& SignatureDigest() const noexcept { return FSignatureDigest; }
  int32_t CharacterSet() const noexcept { return FCharacterSet; }
  bool Encrypted() const noexcept { return FEncrypted; }
  const TCVNDigest& PasswordDigest() const noexcept { return FPasswordDigest; }
  // A damaged header read for repair may hold a count below 1: the file then
  // reads as empty until the repair sets the count.
  int32_t LastNumber() const noexcept { return FNextNumber > 0 ? FNextNumber - 1 : 0; }
  int32_t NextNumber() const noexcept { return FNextNumber; }
  // The head of the free list, or NextNumber when the list is empty.
  int32_t GetNextFreeNumber() const noexcept { return FNextFreeNumber != 0 ? FNextFreeNumber : FNextNumber; }
  int32_t FreeListHead() const noexcept { return FNextFreeNumber; }
  // Marks the header modified when the head changes.
  void SetNextFreeNumber(int32_t value) noexcept;
  int32_t UpdateCounter() const noexcept { return FUpdateCounter; }
  bool Writing() const noexcept { return FWriting; }
  int32_t BufferSize() const { return GetBufferSize(); }
  int32_t BufferStreamSize() const { return GetBufferStreamSize(); }
  // The cached blocks of the file (a block kept for the next append by
  // EmptyKeepingSettings counts as a spare, not as one of them).
  int32_t BufferCount() const noexcept { return FCache.Count() - (ParkedBlock() != nullptr ? 1 : 0); }
  // True when block Number is in the cache (the cache order is not touched).
  bool InCache(int32_t number) const noexcept { return FCache.Find(number) != nullptr; }
  // A hint for a walk that knows the blocks it reads next: asks the
  // processor for block Number's look-up entry (stage 0) or, when the block
  // is cached, for the block (stage 1) or its bytes (stage 2); stage 2 of a
  // block not cached asks for its bytes where the file maps them (see
  // TCVNFile::PrefetchLone), for the read that misses. Each stage reads
  // what the one before fetched, so a walk asks for them some blocks apart.
  // Nothing is read from the file and the cache order is not touched.
  void PrefetchBlock(int32_t number, int32_t stage) const noexcept;
  // The host's shared cache limit, or nullptr.
  TCVNTableCacheBudget* CacheBudget() const noexcept { return FCache.Budget(); }
  int32_t MaxBufferCount() const noexcept { return FMaxBufferCount; }
  int32_t MaxReadAheadBufferCount() const noexcept { return FMaxReadAheadBufferCount; }
  int32_t WriteBufferCount() const noexcept { return static_cast<int32_t>(FBuffersToWrite.size()); }
  int32_t MaxWriteBufferCount() const noexcept { return FMaxWriteBufferCount; }
  int64_t Hits() const noexcept { return FHits; }
  int64_t Misses() const noexcept { return FMisses; }
  int64_t Reads() const noexcept { return FReads; }
  int64_t BytesRead() const noexcept { return FBytesRead; }
  int64_t Writes() const noexcept { return FWrites; }
  int64_t BytesWritten() const noexcept { return FBytesWritten; }
  void ResetStatistics() noexcept;
  TCVNFileWriteBehavior WriteBehavior() const noexcept { return FWriteBehavior; }
  void SetWriteBehavior(TCVNFileWriteBehavior value) noexcept { FWriteBehavior = value; }
  std::u16string BufferName() const { return GetBufferName(); }
  bool Modified() const noexcept { return FModified; }
  void SetModified(bool value) noexcept {
    FModified = value;
    if (value) {
      ++FChangeCount;
      ++FStoredChangeCount;
      FHeaderKnown = false;
    }
  }
  // Changes whenever what the file holds, as this manager sees it, may have
  // changed: a block or the header marked modified, a block taken into or
  // out of the cache, the header read again or cleared. The same count at
  // two moments: nothing of the file changed in between (a caller may keep
  // what it read of a block until then).
  uint64_t ChangeCount() const noexcept { return FChangeCount + FCache.Generation(); }
  // Changes whenever a block of the file may come to read otherwise than it
  // did, as this manager sees it: a block or the header marked modified, the
  // header read again (another session's write) or reset, the cache dropped.
  // Unlike ChangeCount, blocks that merely come into the cache or go leave
  // it as it is. The same count at two moments: a block read from the file
  // before, and not cached then, still reads the same.
  uint64_t StoredChangeCount() const noexcept { return FStoredChangeCount; }
  // The file's size as its stream sees it; 0 while closed.
  int64_t FileSize() const;

  // ---- Lifecycle -----------------------------------------------------------------------
  // Opens the file, or creates it (with a fresh header written) when it is
  // missing or the table is temporary. Creating a missing file of a stored
  // table logs a warning event.
  void CreateAndOpen();
  // Opens the file and reads and checks its header; nothing when open. A
  // hot journal of the database is replayed first. A file left empty by an
  // interrupted creation gets a fresh header.
  void Open();
  // Takes in what another session wrote and returns to the default write
  // behaviour.
  void Reopen();
  // Re-reads the header; true (and the whole cache dropped) when the update
  // counter moved.
  bool CheckForChanges();
  // Whether CheckForChanges would find nothing without reading the header:
  // the header in hand is proven to be the file's (see HeaderUnchanged).
  // False whenever that is not known. Needs no lock: the stamp it compares
  // is the file object's atomic one.
  bool ChangesRuledOut() const noexcept { return HeaderUnchanged(); }
  // Writes what waits under the when-full behaviour, then closes the file
  // and drops the cache. The files of a table close together through
  // CloseTableFiles, which writes them in one cycle first.
  void Close();

  // ---- Writing -------------------------------------------------------------------------
  // Before a change outside a transaction: under the normal behaviour,
  // takes in what another session wrote.
  void StartWriting();
  // Writes what waits under the when-full behaviour (this file alone: the
  // files of a table start together through StartTableTransaction), then
  // writes nothing until the commit.
  void StartTransaction();
  void Commit(bool flushAfterCommit, bool adjustBuffersAfterCommit);
  // Back to the header on disk; the queued blocks are dropped.
  void Rollback();
  // The write cycle: false when nothing was modified or queued, else writes
  // header and blocks (see the file banner), hands them to the system and,
  // with FlushToDisk, waits for the disk; the result says whether blocks were
  // written. Inside an open cycle of the journal the cycle's commit does the
  // handing over instead. Raises 601 (the header stays modified and the
  // blocks queued; call CancelWrite).
  bool WriteHeader(bool flushToDisk);
  // Journals what the next WriteHeader overwrites (header and queued
  // blocks), so that one seal of the journal covers every file of a cycle.
  // Nothing outside an open cycle.
  void PrepareWrite();
  // Inside a transaction: when modified or blocks are queued, the update
  // counter advances in memory only.
  void IncUpdateCounter();

  // ---- Savepoints ----------------------------------------------------------------------
  // Inside a transaction (nothing written before the commit) the changes
  // made since a savepoint can be taken back alone, the earlier ones kept: a
  // statement's savepoint. BeginSavepoint keeps the header's fields; the
  // first GetBuffer of a block after it keeps a copy of the block when the
  // block holds changes not written yet (a clean block's bytes are the
  // file's, and a block past the end at the savepoint goes). Savepoints
  // nest. Requires: the file open in a transaction, and no block held across
  // BeginSavepoint and changed after it without being got again (a change
  // holds its blocks for its own length).
  // A file kind that sets LazySavepoints has its savepoints begun pending:
  // the header's fields are kept only when the file is first about to
  // change inside them (PrepareHeaderChange, and the first look at a block
  // that holds changes not written yet), so that a statement that leaves
  // the file alone (an UPDATE that changes no key, for the index file)
  // keeps and drops nothing. A clean block looked at meanwhile only takes
  // the pending savepoint's mark, as it would take the savepoint's.
  void BeginSavepoint();
  int32_t SavepointCount() const noexcept {
    return static_cast<int32_t>(FSavepoints.size() + FPendingSavepoints.size());
  }
  // The innermost savepoint ends, its changes kept: the copies it made pass
  // to the savepoint around it where that one needs them. Nothing when none.
  void ReleaseSavepoint();
  // The innermost savepoint ends, the file as it was at its start again
  // (the update counter moves on, as for any change). Nothing when none.
  void RollbackToSavepoint();
  // Every savepoint goes (the transaction ends).
  void DropSavepoints() noexcept { ClearSavepoints(); }
  // Before any change of the header's fields: pending savepoints keep the
  // fields as they are (see LazySavepoints). The file's own changes of its
  // fields call it; a file kind calls it before a change of its own fields.
  void PrepareHeaderChange() {
    if (!FPendingSavepoints.empty()) TakePendingSavepoints();
  }
  // After a failed write: the header as on disk again, and the cache dropped.
  void CancelWrite();
  // True under the when-full behaviour when the cache has grown past its
  // limit (its own, or the shared budget) with blocks waiting to be written:
  // the table is to be written (WriteTableFilesWhenFull).
  bool WriteWanted() const noexcept;
  // Trims the cache to the write maximum (ForWrite) or to MaxBufferCount,
  // freeing clean blocks nobody holds, least recently used first.
  void EjectBuffers(bool forWrite);
  // WrittenOnly: the queued blocks leave the cache; else the whole cache goes.
  void DiscardBuffers(bool writtenOnly);
  // The cache dropped and the header re-read without validation.
  void ReloadHeader();
  // Takes over header fields of another manager of the same kind (the header
  // is then modified).
  virtual void CopyHeader(TCVNTableFileManager& fromManager);

  // ---- Blocks held back from the file ---------------------------------------------------
  // Fresh blocks appended at the end of a temporary file may wait in memory
  // instead of being written at once (HoldAppendedBlocks): the header counts
  // them from the start, and a reader that asks (HeldBlock) takes their rows
  // from there. Anything else that reads the file's blocks or header, or
  // sets its end anew (a rollback, a savepoint, an append, a backup, a
  // verification, the close), writes them first (WriteHeldBlocks), so that
  // the file then stands as if they had been written when appended; an
  // emptying drops them. A result read once from its first row to its last
  // is thus never written to its file nor read back from it.
  // The bytes of held block number as they would be written (BufferSize of
  // them); nullptr when the block is not held.
  const uint8_t* HeldBlock(int32_t number) const noexcept {
    return number >= FHeldFirst && number - FHeldFirst < FHeldCount
               ? FHeldBlocks.data() +
                     static_cast<size_t>(number - FHeldFirst) * static_cast<size_t>(BufferSize())
               : nullptr;
  }
  int32_t HeldBlockCount() const noexcept { return FHeldCount; }
  // Writes the held blocks where they belong (nothing when none are held).
  // Raises 601 when the write fails; the blocks stay held then.
  void WriteHeldBlocks() {
    if (FHeldCount != 0) WriteHeldBlocksNow();
  }

  // ---- Whole files ---------------------------------------------------------------------
  // Renames the closed file to Path + NewName + extension.
  void Rename(std::u16string_view newName);
  // The backup copy (".Old"): by renaming the closed file (UseRename), or by
  // copying the open file, whose queued blocks are written first.
  void CreateBackupCopy(bool useRename);
  // Restoring into the open file replaces its bytes with the copy's in one
  // durable journal cycle, then drops the cache and reads the header again.
  void RestoreBackupCopy(bool useRename);
  void DropBackupCopy();
  // Deletes the closed file.
  void Drop();
  // Every block goes: the next write cuts the file to its header area.
  virtual void Empty();
  // Empties the open file as Empty does, but keeps the header's settings
  // (extension, check sum, encryption, header size, buffer counts) as they
  // were last read: for an owner that empties its file on every use and
  // whose definition cannot change while the file stays open. A file that
  // keeps spares (KeepSpareBlocks) and holds block 1 alone, unheld, keeps
  // that block where it is in the cache as its spare, past the end of the
  // emptied file, instead of taking it out of the cache's list, index and
  // pool: the next block appended (number 1) is that block made new in
  // place, every byte zero, as a spare comes back. Until then no look-up of
  // the file reaches it (a number past the end is none of the file's), and
  // a header read again, or set by a repair, drops it first.
  void EmptyKeepingSettings();
  // Up to Count blocks an emptying frees wait as spares for the next blocks
  // the file takes, until a commit or the close sets the room anew: a file
  // emptied and filled again on every use (a query's one-row result in
  // memory) takes its block back instead of freeing and making one.
  void KeepSpareBlocks(int32_t count) noexcept { FCache.SetSpareLimit(count); }
  int32_t SpareBlockCount() const noexcept {
    return FCache.SpareCount() + (ParkedBlock() != nullptr ? 1 : 0);
  }
  // Writes the file as stored into TargetFileStream as chunks (i32 length,
  // bytes; compressed at BackupCompression above 0) ending in an i32 0;
  // WriteEmpty writes only the end. CurrentSize grows by the bytes copied;
  // false when the progress check stopped it. Errors arrive as 1300.
  bool Backup(TCVNStream& targetFileStream, int64_t totalBackupSize, int64_t& currentSize,
              int32_t backupCompression, bool writeEmpty);
  // Rebuilds the file from such chunks, written to a file beside it that
  // replaces the file only once the end mark was read; the file and its cache
  // then start again from the new bytes. False (the file unchanged) when the
  // progress check stopped it. Errors arrive as 1301, the file unchanged.
  // Without FlushToDisk the new bytes are only handed to the system (the
  // disk asked to start on them): for a caller that rebuilds several files
  // beside live ones and waits for the disk once, before any of them takes
  // a live file's place.
  bool Restore(TCVNStream& sourceFileStream, int64_t totalBackupSize, int64_t& currentSize,
               int32_t backupCompression, bool flushToDisk = true);

  // ---- Verification --------------------------------------------------------------------
  // Checks the header and then the blocks, logging each finding and, with
  // RepairErrors, repairing it in memory (a cut of the file reaches the disk
  // at once). False only when the progress check stopped it.
  bool Verify(bool& foundErrors, bool repairErrors);

 protected:
  // While set, GetBuffer puts a savepoint's copy off until PrepareChange
  // (see FFetchToRead); a kind sets it around one fetch only.
  void SetFetchToRead(bool value) noexcept { FFetchToRead = value; }
  // While BeginSavepoint has SaveHeader keep the fields for a savepoint's
  // rollback (nothing is written to the file then).
  bool SavingForSavepoint() const noexcept { return FSavingForSavepoint; }
  // Set by a file kind whose every change of its own header fields calls
  // PrepareHeaderChange first (see BeginSavepoint).
  void SetLazySavepoints(bool value) noexcept { FLazySavepoints = value; }

  // Lays header fields out from a memory stream's position on, each
  // little-endian as the stream's own writes lay it out, the room for Count
  // bytes made at once; the stream stands past them when the writer goes.
  // Every statement of a transaction saves the headers of its table's files
  // (BeginSavepoint): a stream call a field cost more than the fields.
  // Writing more than Count bytes is a caller's fault (std::logic_error).
  class THeaderWriter {
   public:
    THeaderWriter(TCVNMemoryStream& stream, int64_t count) : FStream(stream), FStart(stream.Position()) {
      if (FStart + count > stream.Size()) stream.SetSize(FStart + count);
      FBytes = stream.Memory() + FStart;
      FCount = count;
    }
    ~THeaderWriter() { FStream.SetPosition(FStart + FAt); }
    THeaderWriter(const THeaderWriter&) = delete;
    THeaderWriter& operator=(const THeaderWriter&) = delete;
    void Byte(uint8_t value) { Put(value, 1); }
    void Integer(int32_t value) { Put(static_cast<uint32_t>(value), 4); }
    void LongWord(uint32_t value) { Put(value, 4); }
    void LargeInt(int64_t value) { Put(static_cast<uint64_t>(value), 8); }
    void Digest(const TCVNDigest& digest) {
      Room(16);
      digest.Write(FBytes + FAt);
      FAt += 16;
    }

   private:
    void Room(int64_t count) const {
      if (FAt + count > FCount) throw std::logic_error("THeaderWriter: more fields than the room made");
    }
    void Put(uint64_t value, int32_t count) {
      Room(count);
      for (int32_t i = 0; i < count; ++i) FBytes[FAt + i] = static_cast<uint8_t>(value >> (8 * i));
      FAt += count;
    }

    TCVNMemoryStream& FStream;
    int64_t FStart;
    uint8_t* FBytes = nullptr;
    int64_t FCount = 0;
    int64_t FAt = 0;
  };

  // ---- What the file kinds supply ------------------------------------------------------
  virtual std::u16string GetFileExtension() const = 0;
  virtual void CheckFileFull();
  virtual int32_t GetAvailableHeaderSize() const = 0;
  virtual int32_t GetActualHeaderSize() const { return BaseHeaderSize; }
  virtual void ReadHeader(bool validate);
  virtual void InitializeHeader();
  // The 54 common bytes from / to the header stream at its position.
  virtual void LoadHeader();
  virtual void ValidateHeader();
  virtual void SaveHeader(bool incUpdateCounter);
  virtual void IncNextNumber();
  virtual bool FlushBuffers();
  virtual std::u16string GetBufferName() const = 0;
  virtual std::unique_ptr<TCVNTableFileBuffer> CreateBuffer() = 0;
  // Unheld blocks of a closed file kept whole for the next file of the kind
  // (a result table's row file gives tens of thousands at its release to the
  // next one): how many the kind would keep now (0: none, they are freed),
  // and the hand-over of the blocks (the kind takes what it keeps out of
  // Blocks; the rest is freed).
  virtual int32_t RecycleRoom() const noexcept { return 0; }
  virtual void RecycleBuffers(std::vector<std::unique_ptr<TCVNTableFileBuffer>>& /*blocks*/) noexcept {}
  virtual int32_t GetMaxBufferCount() const = 0;
  virtual int32_t GetMaxReadAheadBufferCount() const = 0;
  virtual int32_t GetBufferSize() const = 0;
  virtual int32_t GetBufferStreamSize() const = 0;
  virtual bool VerifyHeader(bool& foundErrors, bool repairErrors);
  virtual bool VerifyBuffers(bool& foundErrors, bool repairErrors);

  // The block past the end, fresh and held, as TakeFreeBuffer hands it out
  // with the free list empty, but without CheckFileFull: for a file kind
  // that checked the whole run of blocks it appends first. Requires: the
  // free list is empty (std::logic_error).
  TCVNTableFileBuffer* AppendCheckedBuffer();
  // EmptyKeepingSettings and the append that follows it, in one step, for a
  // file whose lone block 1 that emptying would keep (see there): the
  // common header fields and the marks reset as the emptying resets them
  // (the file kind resets its own fields, see InitializeHeader), and block 1
  // handed out again in place, held and counted as the append hands out the
  // kept block (NextNumber 2). The block's fields are the kind's to reset as
  // InitializeNew does and its bytes the caller's to set, every one: the
  // append would hand them over zero. nullptr, and nothing changed, when the
  // file does not qualify or is encrypted.
  TCVNTableFileBuffer* RenewLoneBlock();
  // Whether PutAppendedBlocks may write fresh blocks: an open file of a
  // temporary table (no journal, no write cycle a crash could split), not
  // enciphered, with an empty free list and no emptying that waits for the
  // end of a transaction.
  bool CanWriteAppendedBlocks() const;
  // Room for count fresh blocks past the end, numbered from NextNumber on,
  // its bytes left as they are (not zeroed: they may hold earlier blocks'),
  // for the file kind to fill every byte of as it would write them; the
  // header counts them at once (NextNumber moves past them) and they are
  // held until WriteHeldBlocks. nullptr, and nothing changed, where the file
  // takes no blocks written at once (CanWriteAppendedBlocks), a savepoint is
  // open, blocks are held already, a block is parked, or the blocks would
  // take more than maxBytes. Requires: the file kind checked that the
  // blocks fit the file (CheckFileFull).
  uint8_t* HoldAppendedBlocks(int32_t count, int64_t maxBytes);
  // Releases fresh blocks just appended (AppendCheckedBuffer), held once
  // each and numbered one after another, after writing them straight into
  // the file in one write: for a file kind that fills many at once. Written,
  // they stay cached unmodified, as if read from the file, and wait for no
  // write cycle; a failed write (601) leaves them modified and queued, as
  // PutBuffer would. A rollback drops them with the numbers the header no
  // longer counts. Requires: CanWriteAppendedBlocks, the blocks as said
  // (std::logic_error).
  void PutAppendedBlocks(std::span<TCVNTableFileBuffer* const> blocks);

 public:
  // ---- For the file kinds --------------------------------------------------------------
  // 601 "The <table> is corrupt (<Text>)".
  [[noreturn]] void RaiseCorrupt(std::u16string_view text) const;
  // The same with the buffer name (and args) filled into tmpl.
  [[noreturn]] void RaiseBufferCorrupt(std::u16string_view tmpl,
                                       std::initializer_list<std::u16string_view> args = {}) const;
  [[noreturn]] void RaiseMetadataError(std::u16string_view reason) const;
  // One verification finding, with the catalog object it concerns (type
  // name and name) when there is one.
  void LogVerifyError(std::u16string_view text, std::u16string_view objectTypeName,
                      std::u16string_view objectName, bool repairErrors);

  // The block BufferNum, held until PutBuffer. Direction 0 none, 1 forward,
  // other backward; ReadAhead reads up to ReadAheadBuffers blocks that way in
  // the same physical read. BufferNum = NextNumber appends a new block. With
  // FoundChanges (not nullptr), an uncached block first asks the table
  // manager whether another session changed the table: then nullptr comes
  // back with *FoundChanges true, and the caller starts its work again.
  // Raises 601 for a number outside 1 .. NextNumber or a block that cannot
  // be read.
  TCVNTableFileBuffer* GetBuffer(int32_t bufferNum, bool readAhead, int32_t direction,
                                 int32_t readAheadBuffers, bool* foundChanges);
  // Inside a savepoint, a block is copied when first fetched in it, before
  // any change; a caller that fetched it with the copy put off (see
  // FFetchToRead) calls this before its first change of the block.
  void PrepareChange(TCVNTableFileBuffer& buffer) {
    if (buffer.FSavepointMark < InnermostSerial()) SaveForSavepoint(buffer);
  }
  // PrepareChange for a change that leaves the block's bytes below offset
  // as they are (an entry appended past the others, say): the savepoint's
  // copy takes the block's fields and only its used bytes from offset on,
  // the bytes below staying the block's own. A later change that reaches
  // below calls PrepareChange (or this with a lower offset) again, and a
  // fetch by GetBuffer that does not put the copy off counts as such a
  // change: the copy then takes the bytes below as well, unchanged since.
  // Requires: until then, the block's changes leave the bytes below offset
  // alone.
  void PrepareChangeFrom(TCVNTableFileBuffer& buffer, int32_t offset) {
    if (buffer.FSavepointMark < InnermostSerial()) SaveForSavepoint(buffer, std::max(offset, 0));
  }
  // PrepareChange for a change that only inserts one entry into the block
  // at place (first, second), as its kind counts places: where the
  // savepoint would copy a changed block it has not seen, it keeps the
  // place instead, and its rollback has the block take the entry back
  // (TakeBackEntry). Any later change of the block in the savepoint, and any
  // fetch by GetBuffer that does not put the copy off, first makes the copy
  // from the block with the entry taken back. Requires: the change follows
  // at once and inserts exactly that entry, or CancelEntryInsert follows.
  void PrepareEntryInsert(TCVNTableFileBuffer& buffer, int32_t first, int32_t second);
  // After PrepareEntryInsert, for an insert that did not happen (it failed
  // before it changed the block, or found the entry there already): the
  // place kept goes, and the block is as a savepoint that has not seen it
  // finds it.
  void CancelEntryInsert(TCVNTableFileBuffer& buffer) noexcept;
  // The cached block BufferNum for a reader that copies what it needs at
  // once and holds nothing: a hit of GetBuffer (readAhead, the block's use,
  // the hit count, the fetches ahead of a walk in Direction) without the
  // hold and its release. Nullptr when GetBuffer has to serve: the block is
  // not cached, or not loaded, or changed and not queued for writing yet
  // (its release would queue it).
  const TCVNTableFileBuffer* UseCachedBuffer(int32_t bufferNum, int32_t direction) noexcept;
  // The read-ahead for a miss of block Number walking in Direction, from the
  // caller's usual MaxReadAhead: a miss right after the last run of several
  // blocks, itself full, in the same direction is a scan, whose runs grow
  // (each twice the last, up to 1,024 blocks, 256 KiB and a quarter of the
  // cache) so that a long walk asks the system, and the table whether
  // another session changed it, once per run instead of every few blocks.
  int32_t ScanReadAhead(int32_t number, int32_t direction, int32_t maxReadAhead) const;
  // Visits the cached blocks numbered 1 .. lastNumber in the cache's own
  // order (not by number), each with its fields loaded, without holding
  // them, counting a hit or changing the cache order: for a read-only pass
  // over the blocks in memory that needs no order (the caller reads the
  // others afterwards). visit(block) answers whether to go on, and must not
  // use this file meanwhile. False when visit stopped the walk.
  template <typename TVisit>
  bool VisitCachedBlocks(int32_t lastNumber, TVisit&& visit) {
    // The pool's entries lie in one array; the blocks and their bytes
    // anywhere: each is asked for some blocks ahead, its bytes once it has
    // come.
    constexpr size_t kBlockDistance = 8;
    constexpr size_t kBytesDistance = 4;
    // Every block's bytes are of one size: the bytes asked for are worked
    // out once, not read from each block (a wait on its memory).
    const int64_t prefetchBytes = std::min<int64_t>(BufferStreamSize(), 256);
    const size_t count = FCache.PoolCount();
    for (size_t i = 0; i < count; ++i) {
      if (i + kBlockDistance < count) {
        const char* ahead = reinterpret_cast<const char*>(FCache.PoolBlock(i + kBlockDistance));
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + 64);
        __builtin_prefetch(ahead + 128);
      }
      if (i + kBytesDistance < count) {
        const TCVNTableFileBuffer* ahead = FCache.PoolBlock(i + kBytesDistance);
        const uint8_t* bytes = ahead->FBufferStream.Memory();
        for (int64_t offset = 0; offset < prefetchBytes; offset += 64) __builtin_prefetch(bytes + offset);
      }
      TCVNTableFileBuffer* block = FCache.PoolBlock(i);
      if (block->FOrphan || block->FNumber < 1 || block->FNumber > lastNumber) continue;
      if (!block->FLoadFlag) block->CheckLoad();
      if (!visit(*block)) return false;
    }
    return true;
  }
  // The stored bytes of blocks first .. first + count - 1 (count x
  // BufferSize) straight from the file into bytes, past the cache: for a
  // read-only pass over blocks that are not cached (a cached block's copy is
  // the one that counts). Only for a file that is not encrypted, and an open
  // one (std::logic_error). Raises 601 for numbers outside 1 .. LastNumber
  // or a file that holds fewer bytes.
  void ReadUncachedBlocks(int32_t first, int32_t count, std::vector<uint8_t>& bytes);
  // ReadUncachedBlocks for a walk in Direction that reads its runs past the
  // cache: the run counts as the last run read, for ScanReadAhead.
  void ReadRunPastCache(int32_t first, int32_t count, int32_t direction, std::vector<uint8_t>& bytes);
  // Whether a miss of block number read alone (a row found through an
  // index) would rather go past the cache (ReadLoneBlockPastCache): the
  // cache holds no copy of it and is full, so that taking the block in would
  // only push out another one, and the file is plain and open, number one
  // of its blocks. Another session's change is the caller's to look for
  // first, as a miss does (the table manager's CheckForChanges).
  bool ReadsLoneBlockPastCache(int32_t number) const noexcept;
  // The stored bytes of block number (BufferSize of them) straight from the
  // file into `into`, nothing cached, as a miss read alone reads them (see
  // TCVNFile::ReadLone); counted as a miss and a read. Raises 601 for a
  // file that holds fewer bytes. Requires: ReadsLoneBlockPastCache(number)
  // answered true just before (a closed or encrypted file, or a number
  // outside it, std::logic_error), room for BufferSize bytes at `into`.
  void ReadLoneBlockPastCache(int32_t number, uint8_t* into) {
    ReadLoneBlockPastCache(number, into, BufferSize());
  }
  // The same for the block's first count bytes (1 .. BufferSize, else
  // std::logic_error), for a buffer that holds only those.
  void ReadLoneBlockPastCache(int32_t number, uint8_t* into, int32_t count);
  // Calls visit(number) for each block of first .. last that is cached, in
  // ascending order, without touching the blocks (one look-up per 64
  // numbers, not one per block).
  template <typename TVisit>
  void VisitCachedNumbers(int32_t first, int32_t last, TVisit&& visit) const {
    FCache.VisitRegistered(first, last, visit);
  }
  // Releases a held block; a modified block joins the write queue.
  void PutBuffer(TCVNTableFileBuffer* buffer) noexcept;
  // Takes a block off the free list (or appends one), initialized and held.
  // Raises 601 when the free list points outside the file.
  TCVNTableFileBuffer* TakeFreeBuffer();
  // Puts a held block at the head of the free list (it stays held).
  void ReturnFreeBuffer(TCVNTableFileBuffer& buffer);
  // The database's rollback journal when writes of this file go through it:
  // nullptr for temporary tables and for databases without one.
  TCVNRollbackJournal* WriteJournal() const;
  // The file offset of block Number.
  int64_t BlockOffset(int32_t number) const;
  // LastNumber, but no more than the blocks the file holds (for checks that
  // must not read past the end of a damaged file).
  int32_t PhysicalLastNumber() const;

 private:
  friend class TCVNTableFileBuffer;

  // A block as a savepoint found it, and the mark it had then. From: the
  // copy holds the block's fields and its used bytes from that offset on,
  // the bytes below being the block's own, unchanged since (0: a whole
  // copy; see PrepareChangeFrom).
  // From below 0: no copy, but the place of the one entry inserted since
  // (First, Second; see PrepareEntryInsert), taken back from the block's
  // own bytes.
  struct TSavedBlock {
    std::unique_ptr<TCVNTableFileBuffer> Copy;
    uint64_t PreviousMark = 0;
    int32_t From = 0;
    int32_t First = 0;
    int32_t Second = 0;
  };
  // A savepoint begun but not taken yet (see BeginSavepoint): the file has
  // not changed since it began but for clean blocks that took its mark,
  // and a flag of the file set alone (kept here as it was).
  struct TPendingSavepoint {
    uint64_t Serial = 0;
    bool Modified = false;
    bool Emptied = false;
    TCVNFileWriteBehavior WriteBehavior = wbNever;
  };
  struct TSavepoint {
    uint64_t Serial = 0;
    std::vector<uint8_t> Header;  // the header's fields as SaveHeader writes them
    int32_t NextNumber = 1;
    bool Modified = false;
    bool Emptied = false;
    TCVNFileWriteBehavior WriteBehavior = wbNever;
    // Each block once: a savepoint copies a block at its first look only,
    // and hands an outer one only blocks it has not seen.
    std::vector<std::pair<int32_t, TSavedBlock>> Blocks;
  };
  // The serial of the innermost savepoint, pending or taken; 0 when none.
  uint64_t InnermostSerial() const noexcept {
    if (!FPendingSavepoints.empty()) return FPendingSavepoints.back().Serial;
    return FSavepoints.empty() ? 0 : FSavepoints.back().Serial;
  }
  // Takes the savepoint of serial pending.Serial with the header's fields as
  // they stand, the flags as pending holds them.
  void TakeSavepoint(const TPendingSavepoint& pending);
  // Takes every pending savepoint, outermost first: nothing of the file
  // changed since they began, so the fields as they stand are theirs.
  void TakePendingSavepoints();
  // Every savepoint, pending or taken, goes.
  void ClearSavepoints() noexcept {
    FSavepoints.clear();
    FPendingSavepoints.clear();
  }
  // The innermost savepoint's first look at a block: a copy of a changed
  // one, of its bytes from offset from on (PrepareChangeFrom), or the
  // savepoint's copy of part of it taken down to from. A part copy of an
  // outer savepoint is made whole first.
  void SaveForSavepoint(TCVNTableFileBuffer& buffer, int32_t from = 0);
  // With savepoints pending, a look at a clean block without a part copy
  // gives it the innermost one's mark (true: nothing else to do); any other
  // block has the pending ones taken first (false, as without any).
  bool MarkForPendingSavepoint(TCVNTableFileBuffer& buffer);
  // The part copy of the block in the live savepoint of serial mark takes
  // the block's bytes from `from` up to its own offset, unchanged since;
  // with from 0 it is whole, and the block counts as seen by that
  // savepoint. Nothing when that savepoint has ended.
  void ExtendPartCopy(TCVNTableFileBuffer& buffer, int32_t from);
  // Every part copy of the live savepoints made whole, before blocks leave
  // the cache (a part copy needs its block's bytes).
  void CompletePartCopies();
  // The copy of the block as it was before the entry that saved keeps the
  // place of (the block's bytes, every used one, with the entry taken back):
  // saved holds it whole from here on.
  void CopyWithoutEntry(TCVNTableFileBuffer& buffer, TSavedBlock& saved);
  // Whether the block's part mark names a savepoint still live.
  bool PartMarkLive(const TCVNTableFileBuffer& buffer) const noexcept;
  // A block to copy into for a savepoint: a spare of an earlier savepoint
  // (its fields and used bytes are overwritten by CopyBlockFrom) or a new one.
  std::unique_ptr<TCVNTableFileBuffer> TakeSavedCopy();
  // The copies of a savepoint that is done with them kept for the next
  // savepoints, up to kMaxSpareCopies.
  void KeepSavedCopies(TSavepoint& savepoint) noexcept;
  // Savepoint, done with, emptied as the next one's room (FSpareSavepoint).
  void KeepSpareSavepoint(TSavepoint& savepoint) noexcept;
  // A block's fields (Assign) and its used bytes from offset on
  // (UsedByteCount of them in all: an index page's room past its entries is
  // scratch); offset 0 copies the block whole.
  static void CopyBlockFrom(const TCVNTableFileBuffer& from, TCVNTableFileBuffer& to, int32_t offset);
  // Copies the bytes offset .. end - 1 of from into to, no further than
  // either block's bytes or BufferSize; the fields are not touched.
  static void CopyBlockBytes(const TCVNTableFileBuffer& from, TCVNTableFileBuffer& to, int32_t offset,
                             int64_t end);

  bool TemporaryTable() const;
  // Writes Count bytes at Offset after journaling their old content;
  // Failure is the corruption text of a short write (with WithBufferName, a
  // template the buffer name is filled into, as RaiseBufferCorrupt does).
  // With AppendPastCache, bytes that start at the file's end go to the file
  // past its cache.
  void WriteFileBytes(int64_t offset, const uint8_t* data, int32_t count, std::u16string_view failure,
                      bool withBufferName, bool appendPastCache = false);
  // Writes the queued blocks [from, to), a run of neighbours, each from its
  // own bytes (the caller requeues them on a failure).
  void WriteRunInPlace(size_t from, size_t to);
  // The end of the run of neighbouring queued blocks that starts at
  // FBuffersToWrite[From], at most Limit.
  size_t RunEnd(size_t from, size_t limit) const;
  // PrepareWrite's stretches (see FStretches) around the queued blocks.
  void FindStretches();
  // PrepareWrite's stretches found and read, and Ranges (the header's and
  // the runs' of the queue, in order; RangeFirst: the queue index of each
  // range's first block) journaled with the bytes read at hand. No
  // stretches where the file's blocks go the run way. In a cycle that does
  // not wait for the disk only the ranges outside the stretches are
  // journaled here and nothing is read: each stretch is read, and its
  // ranges journaled, by its write.
  void ReadStretches(TCVNRollbackJournal& journal, std::span<const std::pair<int64_t, int64_t>> ranges,
                     std::span<const size_t> rangeFirst);
  // Ranges (as ReadStretches takes them) journaled where the queued blocks
  // change the file's bytes (TCVNRollbackJournal::ProtectWrites), the
  // header whole: an index leaf that takes one entry journals the entry's
  // bytes and its fields, not the whole block.
  void ProtectBlockChanges(TCVNRollbackJournal& journal, std::span<const std::pair<int64_t, int64_t>> ranges);
  // The stretches are done with: the list goes, the buffer back to the process's.
  void DropStretches() noexcept;
  // Writes the stretch at FStretches[Index] whole, its blocks laid over the
  // bytes read (the caller requeues them on a failure). False, with nothing
  // written, when the queue no longer holds its blocks as PrepareWrite
  // found them.
  bool WriteStretch(size_t index);
  // Cuts the file to its header area (after the cycle's commit under a journal).
  void CutToHeaderArea();
  // WriteHeldBlocks with blocks held.
  void WriteHeldBlocksNow();
  // The held blocks are no longer the file's (an emptying): dropped unwritten.
  void DropHeldBlocks() noexcept {
    FHeldBlocks.clear();
    FHeldFirst = 0;
    FHeldCount = 0;
  }
  void WriteHeaderBytes();
  // Reads, deciphers and loads the header.
  void ReadHeaderBytes();
  // True while the header in hand is proven to be the file's: read from a
  // file this process owns, nothing written through its file object since,
  // and not changed here meanwhile.
  bool HeaderUnchanged() const noexcept;
  void SetDefaultWriteBehavior() noexcept;
  void ApplyEncryption();
  void OpenStream(bool create);
  void CopyFileContent(TCVNFileStream& source, TCVNFileStream& target);
  void CheckHeaderNumbers() const;

  // The block EmptyKeepingSettings kept in the cache for the next append:
  // the one registered under NextNumber (no other block ever is, an append
  // registering its block and counting it at once); nullptr when none.
  TCVNTableFileBuffer* ParkedBlock() const noexcept {
    return FCache.Count() > 0 ? FCache.Find(FNextNumber) : nullptr;
  }
  // EmptyKeepingSettings' keeping of a lone block 1 (see there), in place of
  // dropping the cache: false (nothing changed) when the file does not
  // qualify. Requires: the emptying's header reset follows at once.
  bool ParkLoneBlock() noexcept;
  // The parked block made new in place as block Number, as AllocateBuffer
  // makes one; nullptr when there is none.
  TCVNTableFileBuffer* TakeParkedBlock(int32_t number) noexcept;
  // Drops the parked block, before the end of the file moves other than by
  // an append (a header read, a repair).
  void DropParkedBlock() noexcept;

  // What goes in and out of the cache (FCache) and when. Filled: the caller
  // copies the block's first BufferSize bytes over at once, so a block reused
  // in place is not cleared first (only bytes of its stream past those).
  TCVNTableFileBuffer* AllocateBuffer(int32_t number, bool filled = false);
  // The block past the end (number NextNumber), fresh and held: GetBuffer's
  // way for that number, and TakeFreeBuffer's with the free list empty.
  // checkFull: CheckFileFull first.
  TCVNTableFileBuffer* AppendBuffer(bool checkFull = true);
  TCVNTableFileBuffer* FindReusableBuffer() noexcept;
  // The reusable block the cache gives up next; nullptr when there is none.
  TCVNTableFileBuffer* OldestReusableBuffer() noexcept { return FCache.OldestReusable(WriteBufferCount()); }
  // With the budget full: see AllocateBuffer.
  TCVNTableFileBuffer* MakeRoomInBudget();
  // Drops a reusable block from the cache to give its room to another file.
  void Evict(TCVNTableFileBuffer* buffer);
  // Takes a block off the cache's register; one not registered is a cache fault (601).
  void Unregister(TCVNTableFileBuffer* buffer);
  // True when a new block would have to take the room of another: the file's
  // own limit or the shared budget reached.
  bool CacheFull() const noexcept;
  TCVNTableFileBuffer* ReadBlocks(int32_t startNum, int32_t count, int32_t direction);
  // A cache hit of block BufferNum: marked used, counted, and the blocks a
  // walk in Direction reaches next fetched into the processor's cache.
  void UseHit(TCVNTableFileBuffer* buffer, int32_t bufferNum, bool readAhead, int32_t direction) noexcept;
  // The cached block of Number, or nullptr: from the walk's entries when one
  // is still good, else found in the cache and kept there.
  TCVNTableFileBuffer* WalkFind(int32_t number) const noexcept {
    TWalkEntry& entry = FWalk[static_cast<uint32_t>(number) % kWalkEntries];
    const uint64_t generation = FCache.Generation();
    if (entry.Number == number && entry.Generation == generation) return entry.Buffer;
    TCVNTableFileBuffer* buffer = FCache.Find(number);
    if (buffer != nullptr) entry = {number, generation, buffer};
    return buffer;
  }
  // The miss of one block of a plain file, without the work of a read of
  // several (nullptr when only part of the block could be read).
  TCVNTableFileBuffer* ReadBlock(int32_t number);
  // Reads Size bytes at Offset into the read stream and answers how many came;
  // a failed read, an empty one, or a short one without a lock on the file is
  // the corrupt-cache error.
  // With lone, the bytes of one block the cache keeps itself: a buffered
  // file need not cache the blocks of the file that hold them (see
  // TCVNFile::ReadLone).
  int32_t ReadIntoReadStream(int64_t offset, int64_t size, bool lone = false);
  // Reads size bytes at offset into the memory given and answers how many
  // came; a failed or empty read, or a short one unless partAccepted, is the
  // corrupt-cache error.
  int32_t ReadFileBytes(int64_t offset, void* into, int64_t size, bool partAccepted, bool lone = false);

  TCVNTableFileHost& FTableManager;
  TCVNTableBlockCache FCache;
  std::u16string FFileName;
  std::u16string FFileExtension;
  std::unique_ptr<TCVNFileStream> FFileStream;
  std::unique_ptr<TCVNMemoryStream> FHeaderStream;
  uint32_t FCheckSum = 0;
  TCVNDigest FSignatureDigest;
  int32_t FCharacterSet = 0;
  bool FEncrypted = false;
  TCVNDigest FPasswordDigest;
  int32_t FNextNumber = 1;
  int32_t FNextFreeNumber = 0;
  int32_t FUpdateCounter = 0;
  bool FWriting = false;
  uint8_t FRawEncryptedFlag = 0;  // the flag byte as read, before deciphering
  std::unique_ptr<TCVNMemoryStream> FReadStream;
  int32_t FReadBufferStart = 0;  // the blocks a read in progress covers; 0, 0 when idle
  int32_t FReadBufferEnd = 0;
  // The last run of several blocks read (first block, count, direction), for
  // telling a scan that carries on; FPassedRun: a scratch list of its blocks.
  int32_t FLastRunFirst = 0;
  int32_t FLastRunCount = 0;
  int32_t FLastRunDirection = 0;
  std::vector<TCVNTableFileBuffer*> FPassedRun;
  int32_t FLastHitNumber = 0;  // the block of the last cache hit, for telling a walk that steps
  // The blocks a walk looked up last, by number modulo the size (which spans
  // the look-ahead of a walk): a walk finds its block, and the blocks it
  // fetches ahead, without a search of the cache's index while the cache's
  // generation says no number changed its block since.
  struct TWalkEntry {
    int32_t Number = 0;
    uint64_t Generation = 0;
    TCVNTableFileBuffer* Buffer = nullptr;
  };
  static constexpr int32_t kWalkEntries = 64;
  mutable std::array<TWalkEntry, kWalkEntries> FWalk{};
  std::unique_ptr<TCVNMemoryStream> FWriteStream;
  int32_t FMaxBufferCount = 1;
  int32_t FMaxReadAheadBufferCount = 1;
  std::vector<TCVNTableFileBuffer*> FBuffersToWrite;  // the write queue
  // PrepareWrite's list of the ranges to journal, and the queue index of
  // each one's first block, kept for their room.
  std::vector<std::pair<int64_t, int64_t>> FProtectRanges;
  std::vector<size_t> FRangeFirst;
  // ProtectBlockChanges' list of the writes, kept for its room.
  std::vector<TCVNWriteBytes> FWriteBytes;
  // The queued blocks of a commit lie scattered (rows updated here and
  // there), many to one block of the file's cache: written one by one, each
  // write would find its cache block again, or read it again once the
  // journal's read of the old bytes has pushed it out. PrepareWrite reads
  // stretches of the file around them instead (aligned to the cache's
  // blocks, within the file; two that meet inside a cache block each take
  // their part of it), which the journal takes its old bytes from, and the
  // write lays each stretch's blocks over its bytes and writes it whole:
  // the bytes between the blocks are the file's own, read inside the cycle,
  // which no other writer enters. Both go past the file's cache (see
  // TCVNFile::ReadAround), which copies only the blocks it holds. A stretch
  // covers the queued blocks [First, End) of FBuffersToWrite.
  // The bytes read lie in a buffer of bounded size the process lends the
  // write (FStretchBuffer): the first stretches' stay there from
  // PrepareWrite to the write (FKeptBytes of it); the others are read in
  // turn into the room after them, once for the journal and again for the
  // write, so that no write touches memory in proportion to its size. A
  // cycle that does not wait for the disk reads each stretch once, as it
  // is written, and journals its ranges then (sealed before the write).
  // FJournalRanges: a scratch list of ranges handed to the journal (those
  // outside the stretches, a stretch's runs), kept for its room.
  struct TStretch {
    int64_t Offset = 0;
    int64_t Count = 0;
    size_t First = 0;
    size_t End = 0;
    size_t At = 0;  // where its bytes stay in FStretchBuffer; kReadAgain: read again to be written
  };
  static constexpr size_t kReadAgain = static_cast<size_t>(-1);
  std::vector<TStretch> FStretches;
  std::vector<TCVNPresentBytes> FPresent;
  std::vector<std::pair<int64_t, int64_t>> FJournalRanges;
  std::unique_ptr<uint8_t[]> FStretchBuffer;
  size_t FKeptBytes = 0;
  int32_t FMaxWriteBufferCount = 0;
  TCVNFileWriteBehavior FWriteBehavior = wbNormal;
  int64_t FHits = 0;
  int64_t FMisses = 0;
  int64_t FReads = 0;
  int64_t FBytesRead = 0;
  int64_t FWrites = 0;
  int64_t FBytesWritten = 0;
  bool FModified = false;
  bool FEmptied = false;
  // Set while EmptyKeepingSettings runs: InitializeHeader resets only the
  // header's counters.
  bool FKeepSettings = false;
  // The first block written at once (PutAppendedBlocks) since the header
  // was last written; 0 when none.
  int32_t FDirectFirst = 0;
  // The held blocks (see HoldAppendedBlocks): FHeldCount of them from block
  // FHeldFirst on, their bytes one after another. The bytes' room stays for
  // the next blocks held until the file closes; the file kind fills them
  // whole, so they are not cleared first.
  TCVNRawBytes FHeldBlocks;
  int32_t FHeldFirst = 0;
  int32_t FHeldCount = 0;
  uint64_t FChangeCount = 0;        // see ChangeCount
  uint64_t FStoredChangeCount = 0;  // see StoredChangeCount

  // The savepoints, innermost last, and the serial of the last one begun.
  std::vector<TSavepoint> FSavepoints;
  uint64_t FSavepointSerial = 0;
  // Savepoints begun but not taken, inside the taken ones, innermost last
  // (see BeginSavepoint); only with FLazySavepoints.
  std::vector<TPendingSavepoint> FPendingSavepoints;
  bool FLazySavepoints = false;
  // The last savepoint done with, emptied: the next one takes its room
  // (header bytes, block list), as every statement of a transaction begins
  // and ends one.
  TSavepoint FSpareSavepoint;
  // Every statement of a transaction is a savepoint that copies each changed
  // block it reads (an insert copies the pages of every index it descends):
  // the copies of one go to the next, sparing a new block, its clearing and
  // its allocation per copy.
  static constexpr size_t kMaxSpareCopies = 32;
  // Set while a kind fetches a block it only reads on its way (an index
  // descent's upper pages, which a change of a leaf rarely reaches): the
  // savepoint's copy waits for PrepareChange, the kind's promise before it
  // changes such a block.
  bool FFetchToRead = false;
  std::vector<std::unique_ptr<TCVNTableFileBuffer>> FSpareCopies;
  // The header fields of a savepoint are written into and read from it.
  std::unique_ptr<TCVNMemoryStream> FSavepointHeader;
  bool FSavingForSavepoint = false;
  // The header as last read is what the file holds while its stream shows
  // the content stamp taken before that read (FHeaderStamp, 0 for a file
  // whose bytes may change past this process; see HeaderUnchanged).
  bool FHeaderKnown = false;
  uint64_t FHeaderStamp = 0;
};

inline void TCVNTableFileBuffer::SetModified(bool value) noexcept {
  FModified = value;
  if (value) {
    ++FTableFileManager->FChangeCount;
    ++FTableFileManager->FStoredChangeCount;
  }
}

// The text form of every value of a key joined by "," (no blanks), for the
// key messages of the index and table managers.
std::u16string KeyValuesToString(const TCVNKeyValues& keyValues);

}  // namespace cvn
