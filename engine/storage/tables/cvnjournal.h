#pragma once
// The rollback journal of a database folder: what makes a write cycle over
// several table files all-or-nothing. Before a cycle overwrites bytes of a
// file, the bytes' old content (and the file's old length) go to the journal,
// which reaches the operating system (and, in a durable cycle, the disk)
// before the file is touched. A commit record ends the cycle. A journal that
// holds a cycle without its commit record is hot: its cycle was cut short
// (the process died, or a rollback could not finish), and replaying it puts
// every file back as it was before the cycle.
//
// Journal file "Rollback.CVNJnl" in the database folder (little-endian; the
// layout is ours, no other program reads it):
//   header, 24 bytes: "CVNJRNL" 0x1A | u32 version 1 | u32 cycle nonce |
//                     u32 0 | u32 CRC-32 of the 20 bytes before it
//   records:          u8 kind | u32 payload length | payload |
//                     u32 CRC-32 of kind, length and payload, begun at the nonce
//   kind 1, a file:   i32 file number | i64 old length | u32 name length |
//                     the name in UTF-16LE (relative to the folder when inside it)
//   kind 2, an image: i32 file number | i64 offset | the old bytes
//   kind 3, commit:   i32 count | count x (i32 file number | i64 length to cut to)
//   kind 4, a rename: u32 name length | the old name | u32 name length | the
//                     new name, in UTF-16LE (each as in a file record)
// Only the first image of a byte range is kept in a cycle; bytes past a
// file's old length need none, the file is cut back instead. A record whose
// check fails ends the journal (a torn tail, or a record of an older cycle).
// A cycle that cuts no file commits by zeroing its header's mark and check
// (a cycle that cuts one, by its commit record, and the journal is cut to
// nothing after the cuts). A zeroed header ends the journal as an empty file
// does; the file keeps its length (up to a limit) and the next cycle, with
// another nonce, writes over it from the start.
// A file a cycle empties is cut only after the commit record, which lists
// the cut, so a crash in between is finished by the replay.
//
// A cycle may also move files to other names (the swap of a table's rebuilt
// files for its live ones), before it journals any file's bytes: each rename
// is journaled, and the records reach the disk, before any name changes. A
// replay that undoes the cycle puts the bytes back first, then moves every
// file back to its old name, last rename first (a rename not made yet finds
// its file still under the old name and is left alone); a committed cycle
// keeps the new names. A file the cycle rewrites whole by other means (a
// catalog) is journaled whole (ProtectFile), so the cycle swaps files, names
// and that file all together or not at all.
//
// One cycle at a time per folder: a cycle holds a byte-range lock on the
// journal file (between sessions of this process and between processes) from
// Begin to Commit or Rollback. A session of this process waiting for it is
// woken as a cycle of the process ends; one of another process is met by a
// try after a pause (engine/storage/files/cvnrangewaits.h). An object is used by one thread at a time;
// sessions of one process may each have their own object on the same folder.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/containers/cvnrawbytes.h"

namespace cvn {

class TCVNFileManager;
class TCVNFileStream;
class TCVNMemoryStream;

// The steps of a write cycle at which a test may stop the process.
enum class TCVNWriteStep : int32_t {
  JournalSealed,    // images handed to the system (and the disk)
  HeaderMarked,     // a file's header written with its write-in-progress flag
  BlockRunWritten,  // one run of blocks written
  HeaderWritten,    // a file's header written back without the flag
  FilesFlushed,     // the cycle's files handed to the system (and the disk)
  CommitWritten,    // the commit record written
  CutsMade,         // files emptied by the cycle cut back
  FileRenamed       // one file of the cycle moved to its new name (RenameFiles)
};
using TCVNWriteStepHook = std::function<void(TCVNWriteStep)>;

// Count bytes of a file from Offset on, as they are now (held by the caller).
struct TCVNPresentBytes {
  int64_t Offset = 0;
  int64_t Count = 0;
  const uint8_t* Bytes = nullptr;
};

// Count bytes a write is about to put at Offset of a file: Bytes (nullptr
// when they are not at hand yet: every byte counts as changed), of which
// the first Fixed count as changed whatever they hold (fields filled in just
// before the write).
struct TCVNWriteBytes {
  int64_t Offset = 0;
  int64_t Count = 0;
  const uint8_t* Bytes = nullptr;
  int64_t Fixed = 0;
};

class TCVNRollbackJournal : public TCVNBaseObject {
 public:
  // The journal of Folder (no trailing "/"), on FileManager's files.
  TCVNRollbackJournal(TCVNFileManager& fileManager, std::u16string folder);
  // Rolls back a cycle still open (errors go to standard error).
  ~TCVNRollbackJournal() override;
  TCVNRollbackJournal(const TCVNRollbackJournal&) = delete;
  TCVNRollbackJournal& operator=(const TCVNRollbackJournal&) = delete;

  static constexpr char16_t JournalFileName[] = u"Rollback.CVNJnl";
  // Milliseconds Begin waits for another cycle of the folder to end, unless
  // set otherwise (SetLockTimeout: tests wait milliseconds).
  static constexpr int32_t LockTimeout = 30000;
  int32_t LockTimeoutMs() const noexcept { return FLockTimeout; }
  void SetLockTimeout(int32_t milliseconds) noexcept { FLockTimeout = milliseconds; }

  const std::u16string& Folder() const noexcept { return FFolder; }
  std::u16string FullFileName() const;
  bool InCycle() const noexcept { return FInCycle; }
  bool Durable() const noexcept { return FDurable; }

  // Replays a hot journal, and finishes the cuts of a committed one, unless a
  // cycle of this object is under way. A cycle of another session or process
  // is waited for with Wait (up to LockTimeoutMs, then error 600: its writer is
  // alive) and left alone without. True when a file was changed. Raises error
  // 600 or 601 (the journal stays hot) when a file cannot be put back.
  bool Recover(bool wait = false);

  // Starts a cycle: waits for the journal lock, replays what an earlier
  // cycle left, and writes a fresh journal header. Durable cycles wait for the
  // disk wherever the others hand bytes to the system. Requires: no cycle is
  // open (std::logic_error); join an open one through TCVNJournalCycle.
  void Begin(bool durable);
  // Makes the open cycle durable from here on: what was only handed to the
  // system so far waits for the disk at the next seal. Nothing in a cycle
  // that is durable already.
  void SetDurable() noexcept {
    if (FDurable) return;
    FDurable = true;
    FUnsealed = true;
  }
  // Journals the old content of Count bytes at Offset of File (what the
  // cycle has not journaled yet and what lies within the file's old length).
  // With Bytes, those the write puts there, only the bytes that change (see
  // ProtectWrites). Requires: a cycle is open.
  void Protect(TCVNFileStream& file, int64_t offset, int64_t count, const uint8_t* bytes = nullptr);
  // Protect of the bytes each write of Writes changes (what the cycle has not
  // journaled yet within the file's old length): a byte a write puts back as
  // the file holds it needs no old image, as the file's byte is its own old
  // byte whether or not the write reached it. The bytes that differ are
  // journaled in pieces (a piece takes a few equal bytes between two
  // differences along rather than start a record), each as Protect would
  // journal it. Every byte the cycle changes thus stays journaled or as it
  // was, so a later write of the same bytes journals what it changes then.
  // Writes that are not in ascending order without overlaps go one by one.
  // Requires: a cycle is open.
  void ProtectWrites(TCVNFileStream& file, std::span<const TCVNWriteBytes> writes);
  // Protect of each range of File (offset, count) in turn, the records byte
  // for byte those the calls would write, but the old bytes of ranges a few
  // blocks apart read at once and the records written together: a write of
  // scattered single blocks (rows updated here and there) costs one read
  // and one journal write per stretch of the file, not per block. Ranges
  // that are not in ascending order without overlaps go one by one.
  // Present, when given, holds stretches of File's bytes as they are now (in
  // ascending order without overlaps, read by the caller inside the cycle):
  // the old bytes of a chunk that one holds whole are taken from it rather
  // than read again. Requires: a cycle is open.
  void ProtectRanges(TCVNFileStream& file, std::span<const std::pair<int64_t, int64_t>> ranges,
                     std::span<const TCVNPresentBytes> present = {});
  // Hands the journal's new records to the system (and the disk). Every
  // write of a journaled file must come after the Seal that follows its
  // Protect.
  void Seal();
  // File is to be cut to NewSize once the cycle is committed.
  void DeferCut(TCVNFileStream& file, int64_t newSize);
  // Journals the whole of the file FileName (its bytes and its length) and
  // seals, for a file that is then rewritten from its start by other means
  // than the cycle's own writes (a catalog file): a rollback puts it back
  // byte for byte. The journal holds the file open until the cycle ends.
  // Requires: a cycle is open.
  void ProtectFile(const std::u16string& fileName);
  // Moves each file of Renames (old full name, new full name) to its new
  // name, in order, the renames journaled and sealed first. A new name must
  // be free when its rename comes (a file of that name makes the rename fail,
  // error 600, as does a file in use by this process); the renames made
  // until a failure are undone by the cycle's rollback. Requires: a cycle is
  // open that has journaled no file's bytes yet (std::logic_error).
  void RenameFiles(const std::vector<std::pair<std::u16string, std::u16string>>& renames);
  // The streams the open cycle was given (Protect, DeferCut) are about to
  // close: from here on the cycle reaches its files by their names. Only a
  // Rollback may follow (a cycle that renamed files is rolled back only
  // once no stream of this process is open on a renamed file).
  void ReleaseStreams() noexcept;
  // Ends the cycle: hands every file of the cycle to the system (and the
  // disk), writes the commit record, makes the deferred cuts and releases
  // the lock. On failure the cycle is still open: roll it back.
  void Commit();
  // Puts every file of the open cycle back as it was and releases the lock.
  // When that fails the lock is released all the same, the journal stays hot
  // for the next Recover or Begin, and the error is raised.
  void Rollback();

  // A test's hook, called at each step of the cycles of every journal.
  static void SetStepHook(TCVNWriteStepHook hook);
  static void Step(TCVNWriteStep value);

 private:
  struct TFileEntry {
    TCVNFileStream* Stream = nullptr;
    std::u16string Name;
    int64_t OldSize = 0;
    int64_t CutSize = -1;
    int64_t WrittenEnd = 0;  // end of the last write after the cut was asked for
    // Journaled ranges (start, end), in order of their starts and apart: a
    // sorted array rather than a tree, as a commit of rows here and there
    // saves one range per block, nearly always after the last.
    std::vector<std::pair<int64_t, int64_t>> Saved;
    // The index in Saved of the range Protect last found holding its range
    // (a hint: checked before use).
    size_t LastFound = 0;
    // Old bytes ProtectWrites read in this cycle, kept for the cycle's later
    // checks of the same bytes (a commit compares its blocks before the
    // first write, and each write checks its bytes again): a byte no saved
    // range holds has not changed since the cycle began, as every change is
    // journaled before it is written, so the copy stands for a read of it.
    // Ranges in order of their reads, their bytes one after another in
    // Kept; up to a small commit's worth a file.
    TCVNRawBytes Kept;
    struct TKeptRange {
      int64_t Offset;
      int64_t Count;
      size_t At;
    };
    std::vector<TKeptRange> KeptRanges;
  };
  // The first range of Saved that starts after Position (upper_bound).
  static std::vector<std::pair<int64_t, int64_t>>::iterator SavedAfter(TFileEntry& entry, int64_t position);

  void OpenJournal();
  void Lock(bool wait, bool& locked);
  void Unlock() noexcept;
  // Replays the journal file; the caller holds the lock. Streams of the open
  // cycle are used for its files; other files are opened by name.
  bool Replay();
  // Whether the journal starts with a header's mark (read without the lock).
  bool HeaderPresent();
  // Ends what the journal holds: its header is spoiled, the file keeps its
  // length (up to a limit) to be written over by the next cycle.
  void EndJournal(uint32_t nonce);
  // Writes the header of the open cycle (with FNonce) at the journal's start.
  void WriteJournalHeader();
  TFileEntry& EntryOf(TCVNFileStream& file);
  void AppendRecord(uint8_t kind, const TCVNMemoryStream& payload);
  void AppendRecord(uint8_t kind, const uint8_t* payload, int32_t length);
  // Fills in the framing of the record of Length payload bytes at Record
  // (kind and length before the payload, the check after it).
  void FrameRecord(uint8_t kind, uint8_t* record, int32_t length) const;
  std::u16string StoredName(const std::u16string& fullName) const;
  // The part of FullName the journal stores (a view into it).
  std::u16string_view StoredNameOf(std::u16string_view fullName) const noexcept;
  // Ends the cycle's list of files (see FSpareFiles).
  void EndFiles() noexcept;
  std::u16string FullName(const std::u16string& storedName) const;

  TCVNFileManager& FFileManager;
  std::u16string FFolder;
  std::unique_ptr<TCVNFileStream> FStream;
  int32_t FLockTimeout = LockTimeout;
  bool FInCycle = false;
  bool FDurable = false;
  bool FRenamed = false;          // the open cycle has renamed files
  bool FStreamsReleased = false;  // see ReleaseStreams
  bool FUnsealed = false;
  uint32_t FNonce = 0;
  uint32_t FLastNonce = 0;  // the nonce found in the file's header at the last replay
  int64_t FEnd = 0;         // bytes of the journal written in this cycle
  std::vector<TFileEntry> FFiles;
  // The entries of the last cycle, taken again by the next one's files: a
  // cycle of a small commit then allocates nothing for its list.
  std::vector<TFileEntry> FSpareFiles;
  // The files ProtectFile opened, closed when the cycle ends.
  std::vector<std::unique_ptr<TCVNFileStream>> FOwnedStreams;
  // Image records written together, kept for their room, and ProtectRanges'
  // old bytes of a stretch of the file: both filled whole as they grow.
  TCVNRawBytes FImage;
  TCVNRawBytes FSpan;
  // ProtectWrites' old bytes of the writes it compares, the pieces that
  // differ and where each write's old bytes lie.
  TCVNRawBytes FCompared;
  std::vector<std::pair<int64_t, int64_t>> FChanged;
  std::vector<TCVNPresentBytes> FComparedPresent;
  // Where each of FComparedPresent's bytes lie: at an offset into FCompared
  // or into the file's Kept.
  struct TComparedAt {
    size_t At;
    bool Kept;
  };
  std::vector<TComparedAt> FComparedAt;
  // ProtectRanges' lists of the gaps between saved ranges and of their
  // chunks, kept for their room (a small commit calls it for each file).
  struct TGap {
    int64_t From;
    int64_t To;
    size_t LastChunk;
  };
  struct TChunk {
    int64_t From;
    int32_t Length;
  };
  std::vector<TGap> FGaps;
  std::vector<TChunk> FChunks;
  // A small record framed whole before its write (AppendRecord, EntryOf).
  TCVNRawBytes FRecord;
};

// Joins the open cycle of a journal, or opens one for its own lifetime:
// Commit commits only a cycle it opened, and a cycle it opened and did not
// commit is rolled back when it goes (errors there go to standard error; the
// journal stays hot). Nothing at all without a journal.
class TCVNJournalCycle {
 public:
  TCVNJournalCycle(TCVNRollbackJournal* journal, bool durable);
  ~TCVNJournalCycle();
  TCVNJournalCycle(const TCVNJournalCycle&) = delete;
  TCVNJournalCycle& operator=(const TCVNJournalCycle&) = delete;

  TCVNRollbackJournal* Journal() const noexcept { return FJournal; }
  bool Owner() const noexcept { return FOwner; }
  void Commit();
  // Rolls back a cycle it opened now, raising what that raises.
  void Rollback();

 private:
  TCVNRollbackJournal* FJournal;
  bool FOwner = false;
};

}  // namespace cvn
