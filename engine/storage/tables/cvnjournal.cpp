#include "engine/storage/tables/cvnjournal.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnnumeric.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/storage/files/cvnfilestream.h"
#include "engine/storage/files/cvnrangewaits.h"

namespace cvn {

namespace {

constexpr uint8_t kMagic[8] = {'C', 'V', 'N', 'J', 'R', 'N', 'L', 0x1A};
constexpr uint32_t kVersion = 1;
constexpr int32_t kHeaderSize = 24;
constexpr uint8_t kFileRecord = 1;
constexpr uint8_t kImageRecord = 2;
constexpr uint8_t kCommitRecord = 3;
constexpr uint8_t kRenameRecord = 4;
// Kind and length before a payload, check after it.
constexpr int32_t kRecordOverhead = 9;
// An image record holds at most this many old bytes.
constexpr int64_t kImageChunk = 0x100000;
// No record of ours is larger; a larger length is a torn or foreign tail.
constexpr int64_t kMaxPayload = kImageChunk + 64;
// The byte the journal lock covers, far past any journal's end.
constexpr int64_t kLockOffset = int64_t{1} << 40;
// A journal keeps its length between cycles (cutting it and growing it again
// costs the file system far more than overwriting it in place), up to this
// many bytes; a longer one is cut back after its cycle.
constexpr int64_t kKeptJournalSize = 4 * 1048576;

// Value's lowest Count bytes, little-endian, as the streams write integers.
void PutLittleEndian(uint8_t* bytes, uint64_t value, int32_t count) {
  for (int32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The 32-bit little-endian value at Bytes.
uint32_t LittleEndianAt(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

TCVNWriteStepHook& StepHook() {
  static TCVNWriteStepHook hook;
  return hook;
}

[[noreturn]] void RaiseJournalError(std::u16string_view tmpl, std::u16string_view name) {
  throw ECVNException(TCVNErrorTemplate::FileManager, {FormatStr(tmpl, {name})});
}

// Counts the forks of the process: bumped in every child (see RandomNonce).
std::atomic<uint64_t> gForkGeneration{0};

void CountFork() noexcept { gForkGeneration.fetch_add(1, std::memory_order_relaxed); }

// A generator per thread, seeded from the system again in a forked child. A
// generator a child took over as it stood would give it the same sequence as
// its parent and every other child: the first cycle of each child would share
// one nonce, and a cycle cut short could then take the records another
// child's longer cycle left past its end for its own, and put back bytes of
// that older cycle.
uint32_t RandomNonce() {
  static const bool forksCounted = pthread_atfork(nullptr, nullptr, CountFork) == 0;
  struct TGenerator {
    std::mt19937 Engine;
    uint64_t ForkGeneration = 0;
    bool Seeded = false;
  };
  static thread_local TGenerator generator;
  const uint64_t forkGeneration = gForkGeneration.load(std::memory_order_relaxed);
  // Without the fork handler every nonce is drawn from a fresh seed.
  if (!generator.Seeded || generator.ForkGeneration != forkGeneration || !forksCounted) {
    std::random_device device;
    std::seed_seq seed{device(), device()};
    generator.Engine.seed(seed);
    generator.ForkGeneration = forkGeneration;
    generator.Seeded = true;
  }
  return static_cast<uint32_t>(generator.Engine());
}

// One file of a journal being replayed.
struct TReplayFile {
  std::u16string Name;
  int64_t OldSize = 0;
  TCVNFileStream* Stream = nullptr;
  std::unique_ptr<TCVNFileStream> Owned;
};

struct TReplayRename {
  std::u16string From;
  std::u16string To;
};

struct TReplayImage {
  int32_t File = 0;
  int64_t Offset = 0;
  int64_t DataPosition = 0;  // where the old bytes lie in the journal
  int32_t Count = 0;
};

}  // namespace

// ---- TCVNRollbackJournal -------------------------------------------------------------

TCVNRollbackJournal::TCVNRollbackJournal(TCVNFileManager& fileManager, std::u16string folder)
    : FFileManager(fileManager), FFolder(std::move(folder)) {}

TCVNRollbackJournal::~TCVNRollbackJournal() {
  if (FInCycle) {
    try {
      Rollback();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "Rollback journal: a cycle could not be rolled back: %s\n", error.what());
    }
  }
}

std::u16string TCVNRollbackJournal::FullFileName() const { return FFolder + u"/" + JournalFileName; }

void TCVNRollbackJournal::SetStepHook(TCVNWriteStepHook hook) { StepHook() = std::move(hook); }

void TCVNRollbackJournal::Step(TCVNWriteStep value) {
  if (StepHook()) StepHook()(value);
}

std::u16string TCVNRollbackJournal::StoredName(const std::u16string& fullName) const {
  return std::u16string(StoredNameOf(fullName));
}

std::u16string_view TCVNRollbackJournal::StoredNameOf(std::u16string_view fullName) const noexcept {
  // The folder and a "/" before the name.
  if (fullName.size() > FFolder.size() + 1 && fullName.compare(0, FFolder.size(), FFolder) == 0 &&
      fullName[FFolder.size()] == u'/')
    return fullName.substr(FFolder.size() + 1);
  return fullName;
}

std::u16string TCVNRollbackJournal::FullName(const std::u16string& storedName) const {
  if (!storedName.empty() && storedName.front() == u'/') return storedName;
  return FFolder + u"/" + storedName;
}

void TCVNRollbackJournal::OpenJournal() {
  if (FStream) return;
  const std::u16string name = FullFileName();
  // The journal is never deleted once made, so it is only ever created empty.
  FStream = FFileManager.FileExists(name, {}) ? FFileManager.OpenStream(name, {})
                                              : FFileManager.CreateStream(name, {});
}

void TCVNRollbackJournal::Lock(bool wait, bool& locked) {
  // A cycle of another session of this process hands the lock on as it
  // ends; one of another process is met by a try after a pause.
  locked = WaitForRangeLock(FStream->FileObject(), kLockOffset, 1, wait ? FLockTimeout : 0,
                            [this] { return FStream->LockRegion(kLockOffset, 1); });
  if (!locked && wait) RaiseJournalError(u"Cannot lock the rollback journal %s", FullFileName());
}

void TCVNRollbackJournal::Unlock() noexcept {
  try {
    FStream->UnlockRegion(kLockOffset, 1);
  } catch (...) {
    // Closing the journal's handle releases the lock in any case.
  }
  try {
    RangeReleased(FStream->FileObject(), kLockOffset, 1);
  } catch (...) {
    // A waiter not woken tries again after its pause.
  }
}

bool TCVNRollbackJournal::Recover(bool wait) {
  if (FInCycle) return false;
  OpenJournal();
  if (!wait && !HeaderPresent()) return false;
  bool locked = false;
  Lock(wait, locked);
  if (!locked) return false;  // a cycle is under way elsewhere
  const TCVNFinally unlock([this] { Unlock(); });
  return Replay();
}

bool TCVNRollbackJournal::Replay() {
  const int64_t journalSize = FStream->Size();
  // The header is read on its own first: every cycle begins with this read,
  // and nearly always finds the last one ended.
  uint8_t header[kHeaderSize];
  bool headerRead = false;
  if (journalSize >= kHeaderSize) {
    FStream->Seek(0, orBeginning);
    headerRead = FStream->Read(header, kHeaderSize) == kHeaderSize;
  }
  bool headerValid = headerRead && std::equal(std::begin(kMagic), std::end(kMagic), header);
  uint32_t nonce = 0;
  if (headerRead) {
    const uint32_t version = LittleEndianAt(header + 8);
    nonce = LittleEndianAt(header + 12);
    // Kept after the header is invalidated, so that the next cycle takes
    // another: records of this one left past the next one's end fail their
    // checks then.
    FLastNonce = nonce;
    headerValid = headerValid && version == kVersion &&
                  CalculateCRC32(header, kHeaderSize - 4) == LittleEndianAt(header + kHeaderSize - 4);
  }
  if (!headerValid) {
    // Nothing of a cycle reached the files before a whole header was
    // written: what the journal holds is the past.
    return false;
  }
  TCVNMemoryStream record(-1);
  auto readAt = [&](int64_t position, int32_t count) {
    record.SetSize(count);
    record.SetPosition(0);
    FStream->Seek(position, orBeginning);
    return count == 0 || FStream->Read(record.Memory(), count) == count;
  };

  // Reads the records up to the first that does not check out.
  std::vector<TReplayFile> files;
  std::vector<TReplayImage> images;
  std::vector<std::pair<int32_t, int64_t>> cuts;
  std::vector<TReplayRename> renames;
  bool committed = false;
  int64_t position = kHeaderSize;
  while (!committed && journalSize - position >= kRecordOverhead) {
    if (!readAt(position, 5)) break;
    const uint8_t kind = record.ReadByte();
    const int64_t length = record.ReadLongWord();
    if (length > kMaxPayload || length > journalSize - position - kRecordOverhead) break;
    if (!readAt(position, static_cast<int32_t>(length) + kRecordOverhead)) break;
    const int32_t checked = static_cast<int32_t>(length) + 5;
    record.SetPosition(checked);
    if (CalculateCRC32(record.Memory(), static_cast<size_t>(checked), nonce) != record.ReadLongWord()) break;
    record.SetPosition(5);
    const int64_t payloadEnd = 5 + length;
    bool valid = true;
    if (kind == kFileRecord && length >= 16) {
      const int32_t number = record.ReadInteger();
      TReplayFile file;
      file.OldSize = record.ReadLargeInt();
      const int64_t units = record.ReadLongWord();
      valid = number == static_cast<int32_t>(files.size()) && file.OldSize >= 0 &&
              units * 2 == payloadEnd - record.Position();
      if (valid) {
        file.Name.resize(static_cast<size_t>(units));
        for (auto& unit : file.Name) unit = static_cast<char16_t>(record.ReadWord());
        files.push_back(std::move(file));
      }
    } else if (kind == kImageRecord && length >= 12) {
      TReplayImage image;
      image.File = record.ReadInteger();
      image.Offset = record.ReadLargeInt();
      image.DataPosition = position + 5 + 12;
      image.Count = static_cast<int32_t>(length - 12);
      valid = image.File >= 0 && image.File < static_cast<int32_t>(files.size()) && image.Offset >= 0;
      if (valid) images.push_back(image);
    } else if (kind == kRenameRecord && length >= 8) {
      // Two names, each a count of UTF-16 units and the units.
      TReplayRename rename;
      for (std::u16string* name : {&rename.From, &rename.To}) {
        const int64_t units = valid && payloadEnd - record.Position() >= 4 ? record.ReadLongWord() : -1;
        valid = units >= 0 && units * 2 <= payloadEnd - record.Position();
        if (!valid) break;
        name->resize(static_cast<size_t>(units));
        for (auto& unit : *name) unit = static_cast<char16_t>(record.ReadWord());
      }
      valid = valid && record.Position() == payloadEnd && !rename.From.empty() && !rename.To.empty();
      if (valid) renames.push_back(std::move(rename));
    } else if (kind == kCommitRecord && length >= 4) {
      const int32_t count = record.ReadInteger();
      valid = count >= 0 && int64_t{count} * 12 == length - 4;
      for (int32_t i = 0; valid && i < count; ++i) {
        const int32_t number = record.ReadInteger();
        const int64_t size = record.ReadLargeInt();
        valid = number >= 0 && number < static_cast<int32_t>(files.size()) && size >= 0;
        cuts.emplace_back(number, size);
      }
      committed = valid;
    } else {
      valid = false;
    }
    if (!valid) break;
    position += length + kRecordOverhead;
  }

  // The files, through the open cycle's streams where it has them.
  for (auto& file : files) {
    const std::u16string name = FullName(file.Name);
    for (auto& entry : FFiles) {
      if (entry.Stream != nullptr && entry.Name == file.Name) file.Stream = entry.Stream;
    }
    if (file.Stream == nullptr && FFileManager.FileExists(name, {})) {
      file.Owned = FFileManager.OpenStream(name, {});
      file.Stream = file.Owned.get();
    }
  }
  bool changed = false;
  if (committed) {
    for (const auto& [number, size] : cuts) {
      TCVNFileStream* stream = files[static_cast<size_t>(number)].Stream;
      if (stream == nullptr || stream->Size() <= size) continue;
      stream->SetSize(size);
      stream->FlushToDisk();
      changed = true;
    }
  } else {
    TCVNMemoryStream bytes(-1);
    for (const auto& image : images) {
      TCVNFileStream* stream = files[static_cast<size_t>(image.File)].Stream;
      if (stream == nullptr) continue;
      bytes.SetSize(image.Count);
      FStream->Seek(image.DataPosition, orBeginning);
      if (FStream->Read(bytes.Memory(), image.Count) != image.Count)
        RaiseJournalError(u"Cannot read the rollback journal %s", FullFileName());
      stream->Seek(image.Offset, orBeginning);
      if (stream->Write(bytes.Memory(), image.Count) != image.Count)
        RaiseJournalError(u"Cannot put back the file %s from the rollback journal", stream->FileName());
      changed = true;
    }
    for (auto& file : files) {
      if (file.Stream == nullptr) continue;
      if (file.Stream->Size() != file.OldSize) {
        file.Stream->SetSize(file.OldSize);
        changed = true;
      }
      file.Stream->FlushToDisk();
    }
    // The cycle's renames all came before its first file record: the bytes
    // were put back under the new names, and now every file goes back to
    // its old name, last rename first. A file still under its old name was
    // never moved (or is back already).
    if (!renames.empty()) {
      for (auto& file : files) file.Owned.reset();
      bool renamed = false;
      for (auto rename = renames.rbegin(); rename != renames.rend(); ++rename) {
        const std::u16string from = FullName(rename->From);
        const std::u16string to = FullName(rename->To);
        if (FFileManager.FileExists(from, {}) || !FFileManager.FileExists(to, {})) continue;
        FFileManager.RenameFile(to, from);
        renamed = true;
      }
      // The names reach the disk before the journal lets go of them.
      if (renamed) {
        FStream->FlushToDisk();
        changed = true;
      }
    }
  }
  EndJournal(nonce);
  FStream->FlushToDisk();
  return changed;
}

bool TCVNRollbackJournal::HeaderPresent() {
  if (FStream->Size() < kHeaderSize) return false;
  uint8_t magic[sizeof(kMagic)];
  FStream->Seek(0, orBeginning);
  return FStream->Read(magic, sizeof(magic)) == sizeof(magic) &&
         std::equal(std::begin(kMagic), std::end(kMagic), magic);
}

void TCVNRollbackJournal::EndJournal(uint32_t nonce) {
  // What the header leads to is ended by spoiling the header's mark; the
  // records stay as the past, which the next cycle writes over. A journal
  // grown long by a large cycle is cut back instead. The caller hands the
  // change to the system (or the disk) before the lock goes.
  if (FStream->Size() > kKeptJournalSize) {
    FStream->SetSize(0);
    return;
  }
  // Mark and check both zero: a new header cut short over it can never
  // read as the old one again. The nonce stays for the next cycle to avoid.
  uint8_t header[kHeaderSize] = {};
  PutLittleEndian(header + 8, kVersion, 4);
  PutLittleEndian(header + 12, nonce, 4);
  FStream->Seek(0, orBeginning);
  if (FStream->Write(header, kHeaderSize) != kHeaderSize)
    RaiseJournalError(u"Cannot write the rollback journal %s", FullFileName());
}

void TCVNRollbackJournal::WriteJournalHeader() {
  uint8_t header[kHeaderSize];
  std::copy(std::begin(kMagic), std::end(kMagic), header);
  PutLittleEndian(header + 8, kVersion, 4);
  PutLittleEndian(header + 12, FNonce, 4);
  PutLittleEndian(header + 16, 0, 4);
  PutLittleEndian(header + 20, CalculateCRC32(header, kHeaderSize - 4), 4);
  FStream->Seek(0, orBeginning);
  if (FStream->Write(header, kHeaderSize) != kHeaderSize)
    RaiseJournalError(u"Cannot write the rollback journal %s", FullFileName());
}

void TCVNRollbackJournal::Begin(bool durable) {
  if (FInCycle) throw std::logic_error("TCVNRollbackJournal::Begin: a cycle is open already");
  OpenJournal();
  bool locked = false;
  Lock(true, locked);
  try {
    // A journal whose header still stands is replayed (or its cuts finished)
    // first; then the new cycle is written over whatever the file holds.
    Replay();
    const uint32_t lastNonce = FNonce;
    do {
      FNonce = RandomNonce();
    } while (FNonce == lastNonce || FNonce == FLastNonce);
    WriteJournalHeader();
  } catch (...) {
    Unlock();
    throw;
  }
  FEnd = kHeaderSize;
  EndFiles();
  FOwnedStreams.clear();
  FInCycle = true;
  FDurable = durable;
  FUnsealed = true;
  FRenamed = false;
  FStreamsReleased = false;
}

void TCVNRollbackJournal::AppendRecord(uint8_t kind, const TCVNMemoryStream& payload) {
  AppendRecord(kind, payload.Memory(), static_cast<int32_t>(payload.Size()));
}

void TCVNRollbackJournal::AppendRecord(uint8_t kind, const uint8_t* payload, int32_t length) {
  // The records that come this way are small (images go together through
  // ProtectRanges): framed in one piece and written at once.
  const auto size = static_cast<size_t>(length) + kRecordOverhead;
  FRecord.resize(size);
  if (length > 0) std::memcpy(FRecord.data() + 5, payload, static_cast<size_t>(length));
  FrameRecord(kind, FRecord.data(), length);
  FStream->Seek(FEnd, orBeginning);
  if (FStream->Write(FRecord.data(), static_cast<int32_t>(size)) != static_cast<int32_t>(size))
    RaiseJournalError(u"Cannot write the rollback journal %s", FullFileName());
  FEnd += int64_t{length} + kRecordOverhead;
  FUnsealed = true;
}

void TCVNRollbackJournal::FrameRecord(uint8_t kind, uint8_t* record, int32_t length) const {
  record[0] = kind;
  PutLittleEndian(record + 1, static_cast<uint32_t>(length), 4);
  // The kind and length lie before the payload: one pass over the record
  // checks all three, as the replay reads it.
  PutLittleEndian(record + 5 + length, CalculateCRC32(record, 5 + static_cast<size_t>(length), FNonce), 4);
}

TCVNRollbackJournal::TFileEntry& TCVNRollbackJournal::EntryOf(TCVNFileStream& file) {
  for (auto& entry : FFiles) {
    if (entry.Stream == &file) return entry;
  }
  // An entry of an earlier cycle, when one is spare, with the room of its
  // name and its ranges.
  TFileEntry entry;
  if (!FSpareFiles.empty()) {
    entry = std::move(FSpareFiles.back());
    FSpareFiles.pop_back();
    entry.Saved.clear();
    entry.LastFound = 0;
    entry.Kept.clear();
    entry.KeptRanges.clear();
    entry.CutSize = -1;
    entry.WrittenEnd = 0;
  }
  entry.Stream = &file;
  const std::u16string fullName = file.FileName();
  const std::u16string_view name = StoredNameOf(fullName);
  entry.Name.assign(name.data(), name.size());
  entry.OldSize = file.Size();
  // Number, old size, name length and name, little-endian: laid out at once
  // (a stream growing a few bytes at a time costs more than the record),
  // framed in place and written in one piece.
  const auto length = static_cast<int32_t>(16 + 2 * entry.Name.size());
  FRecord.resize(static_cast<size_t>(length) + kRecordOverhead);
  uint8_t* payload = FRecord.data() + 5;
  PutLittleEndian(payload, static_cast<uint32_t>(FFiles.size()), 4);
  PutLittleEndian(payload + 4, static_cast<uint64_t>(entry.OldSize), 8);
  PutLittleEndian(payload + 12, static_cast<uint32_t>(entry.Name.size()), 4);
  for (size_t i = 0; i < entry.Name.size(); ++i) PutLittleEndian(payload + 16 + 2 * i, entry.Name[i], 2);
  FrameRecord(kFileRecord, FRecord.data(), length);
  FStream->Seek(FEnd, orBeginning);
  if (FStream->Write(FRecord.data(), length + kRecordOverhead) != length + kRecordOverhead)
    RaiseJournalError(u"Cannot write the rollback journal %s", FullFileName());
  FEnd += int64_t{length} + kRecordOverhead;
  FUnsealed = true;
  FFiles.push_back(std::move(entry));
  return FFiles.back();
}

void TCVNRollbackJournal::EndFiles() noexcept {
  // The entries stay as spares for the next cycle's files (their names and
  // ranges keep their room); the list swapped in keeps its own.
  if (FSpareFiles.empty()) FSpareFiles.swap(FFiles);
  FFiles.clear();
}

std::vector<std::pair<int64_t, int64_t>>::iterator TCVNRollbackJournal::SavedAfter(TFileEntry& entry,
                                                                                   int64_t position) {
  return std::upper_bound(
      entry.Saved.begin(), entry.Saved.end(), position,
      [](int64_t at, const std::pair<int64_t, int64_t>& range) { return at < range.first; });
}

void TCVNRollbackJournal::Protect(TCVNFileStream& file, int64_t offset, int64_t count, const uint8_t* bytes) {
  if (!FInCycle) throw std::logic_error("TCVNRollbackJournal::Protect: no cycle is open");
  if (FStreamsReleased)
    throw std::logic_error("TCVNRollbackJournal::Protect: the cycle's streams are released");
  // A range one saved range holds already (a block the commit's
  // ProtectRanges journaled, now written) needs only the look-up.
  for (TFileEntry& entry : FFiles) {
    if (entry.Stream != &file) continue;
    const int64_t start = std::max<int64_t>(offset, 0);
    const int64_t end = std::min(offset + count, entry.OldSize);
    if (start >= end) break;
    // The commit writes its blocks in the order ProtectRanges saved them:
    // the range after the last one found is tried before a search.
    size_t found = entry.LastFound + 1;
    if (found >= entry.Saved.size() || entry.Saved[found].first > start || entry.Saved[found].second < end) {
      const auto next = SavedAfter(entry, start);
      if (next == entry.Saved.begin() || std::prev(next)->second < end) break;
      found = static_cast<size_t>(std::prev(next) - entry.Saved.begin());
    }
    entry.LastFound = found;
    if (entry.CutSize >= 0) entry.WrittenEnd = std::max(entry.WrittenEnd, offset + count);
    return;
  }
  if (bytes != nullptr) {
    const TCVNWriteBytes write{offset, count, bytes, 0};
    ProtectWrites(file, std::span(&write, 1));
    return;
  }
  const std::pair<int64_t, int64_t> range{offset, count};
  ProtectRanges(file, std::span(&range, 1));
}

void TCVNRollbackJournal::ProtectWrites(TCVNFileStream& file, std::span<const TCVNWriteBytes> writes) {
  if (!FInCycle) throw std::logic_error("TCVNRollbackJournal::ProtectWrites: no cycle is open");
  if (FStreamsReleased)
    throw std::logic_error("TCVNRollbackJournal::ProtectWrites: the cycle's streams are released");
  for (size_t i = 1; i < writes.size(); ++i) {
    if (writes[i].Offset < writes[i - 1].Offset + writes[i - 1].Count) {
      for (const TCVNWriteBytes& write : writes) ProtectWrites(file, std::span(&write, 1));
      return;
    }
  }
  TFileEntry& entry = EntryOf(file);
  // Each part of a write not journaled yet is journaled from its first
  // changed grain to its last (the bytes between are nearly always changed
  // too: entries moved along a block), its fixed bytes apart when a few
  // grains lie between. Grains lie at multiples of their size in the file,
  // and the fixed bytes count to the end of their last grain: a later write
  // of the same bytes (fields saved into them by then) finds every grain it
  // changes journaled, and the parts between equal. Equal bytes are looked
  // for a stretch at a time.
  constexpr int64_t kStretch = 256;
  constexpr int64_t kGrain = 32;
  constexpr int64_t kJoin = 4 * kGrain;
  // At most this many old bytes are compared at a time (more of one write).
  constexpr int64_t kMaxCompared = 262144;
  // At most this many old bytes a file are kept for the cycle's later checks
  // (a small commit's blocks); the reads of a larger cycle are not kept.
  constexpr int64_t kMaxKept = 65536;
  FChanged.clear();
  FComparedPresent.clear();
  FComparedAt.clear();
  int64_t held = 0;
  const auto protect = [&]() {
    if (!FChanged.empty()) {
      // The old bytes in hand, now that FCompared and Kept have stopped
      // growing.
      for (size_t i = 0; i < FComparedPresent.size(); ++i)
        FComparedPresent[i].Bytes =
            (FComparedAt[i].Kept ? entry.Kept.data() : FCompared.data()) + FComparedAt[i].At;
      ProtectRanges(file, FChanged, FComparedPresent);
    }
    FChanged.clear();
    FComparedPresent.clear();
    FComparedAt.clear();
    held = 0;
  };
  // following: the index of the write after this one (or after the write a
  // slice is cut from), where a kept read may go on.
  const auto compare = [&](const TCVNWriteBytes& write, size_t following) {
    if (entry.CutSize >= 0) entry.WrittenEnd = std::max(entry.WrittenEnd, write.Offset + write.Count);
    const int64_t start = std::max<int64_t>(write.Offset, 0);
    const int64_t end = std::min(write.Offset + write.Count, entry.OldSize);
    if (start >= end) return;
    // Earlier writes' pieces are journaled before the old bytes would
    // outgrow their room (and before the saved ranges are looked at).
    if (held > 0 && held + (end - start) > kMaxCompared) protect();
    // The parts not journaled yet (between the saved ranges).
    auto next = SavedAfter(entry, start);
    int64_t partStart = start;
    if (next != entry.Saved.begin()) partStart = std::max(partStart, std::prev(next)->second);
    const size_t firstPiece = FChanged.size();
    int64_t readStart = -1;
    const uint8_t* old = nullptr;
    const auto same = [&](int64_t from, int64_t to) {
      return std::memcmp(old + (from - readStart), write.Bytes + (from - write.Offset),
                         static_cast<size_t>(to - from)) == 0;
    };
    // The first changed grain's start in [from, to), or to.
    const auto firstChange = [&](int64_t from, int64_t to) {
      for (int64_t at = from; at < to;) {
        const int64_t stop = std::min(to, (at / kStretch + 1) * kStretch);
        if (!same(at, stop)) {
          for (; at < stop; at = std::min(stop, (at / kGrain + 1) * kGrain)) {
            if (!same(at, std::min(stop, (at / kGrain + 1) * kGrain))) return at;
          }
        }
        at = stop;
      }
      return to;
    };
    // The last changed grain's end in [from, to), or from.
    const auto lastChange = [&](int64_t from, int64_t to) {
      for (int64_t at = to; at > from;) {
        const int64_t stop = std::max(from, (at - 1) / kStretch * kStretch);
        if (!same(stop, at)) {
          for (; at > stop; at = std::max(stop, (at - 1) / kGrain * kGrain)) {
            if (!same(std::max(stop, (at - 1) / kGrain * kGrain), at)) return at;
          }
        }
        at = stop;
      }
      return from;
    };
    const auto add = [&](int64_t from, int64_t to) {
      if (FChanged.size() > firstPiece && from - (FChanged.back().first + FChanged.back().second) < kJoin)
        FChanged.back().second = to - FChanged.back().first;
      else
        FChanged.emplace_back(from, to - from);
    };
    const int64_t fixedEnd = write.Fixed > 0 ? write.Offset + write.Fixed : start;
    while (partStart < end) {
      const int64_t partEnd = next == entry.Saved.end() ? end : std::min(end, next->first);
      if (partStart < partEnd) {
        if (write.Bytes == nullptr) {
          add(partStart, partEnd);
        } else {
          if (old == nullptr) {
            // The old bytes from here to the write's end: those this cycle
            // read before when it kept them (the bytes compared are those no
            // saved range holds, unchanged since), else read once, and kept
            // while the file's room allows.
            readStart = partStart;
            const int64_t count = end - partStart;
            for (const TFileEntry::TKeptRange& kept : entry.KeptRanges) {
              if (kept.Offset <= partStart && kept.Offset + kept.Count >= end) {
                const size_t at = kept.At + static_cast<size_t>(partStart - kept.Offset);
                FComparedPresent.push_back({partStart, count, nullptr});
                FComparedAt.push_back({at, true});
                old = entry.Kept.data() + at;
                break;
              }
            }
            if (old == nullptr) {
              const bool keep = static_cast<int64_t>(entry.Kept.size()) + count <= kMaxKept;
              // A kept read goes on over the writes that follow this one
              // without a gap (the blocks of a run, compared one by one), as
              // far as the room allows: they find their old bytes kept.
              int64_t readEnd = end;
              if (keep) {
                for (size_t next = following; next < writes.size(); ++next) {
                  const TCVNWriteBytes& after = writes[next];
                  const int64_t afterEnd = std::min(after.Offset + after.Count, entry.OldSize);
                  if (after.Offset != readEnd || after.Bytes == nullptr || afterEnd <= readEnd ||
                      static_cast<int64_t>(entry.Kept.size()) + (afterEnd - partStart) > kMaxKept)
                    break;
                  readEnd = afterEnd;
                }
              }
              const int64_t readCount = readEnd - partStart;
              TCVNRawBytes& into = keep ? entry.Kept : FCompared;
              const size_t at = keep ? entry.Kept.size() : static_cast<size_t>(held);
              into.resize(at + static_cast<size_t>(readCount));
              file.Seek(partStart, orBeginning);
              if (file.Read(into.data() + at, static_cast<int32_t>(readCount)) != readCount) {
                // A short read keeps nothing.
                if (keep) into.resize(at);
                RaiseJournalError(u"Cannot read the file %s for the rollback journal", file.FileName());
              }
              // A read that goes on from the last one (the blocks of a run,
              // compared one by one) extends its range: a write of the run
              // finds them as one.
              if (keep && !entry.KeptRanges.empty() &&
                  entry.KeptRanges.back().Offset + entry.KeptRanges.back().Count == partStart &&
                  entry.KeptRanges.back().At + static_cast<size_t>(entry.KeptRanges.back().Count) == at)
                entry.KeptRanges.back().Count += readCount;
              else if (keep)
                entry.KeptRanges.push_back({partStart, readCount, at});
              else
                held += count;
              FComparedPresent.push_back({partStart, count, nullptr});
              FComparedAt.push_back({at, keep});
              old = into.data() + at;
            }
          }
          int64_t from = partStart;
          if (from < fixedEnd) {
            const int64_t fixedStop = std::min(partEnd, (fixedEnd + kGrain - 1) / kGrain * kGrain);
            add(from, fixedStop);
            from = fixedStop;
          }
          const int64_t first = firstChange(from, partEnd);
          if (first < partEnd) add(first, lastChange(first, partEnd));
        }
      }
      if (next == entry.Saved.end() || next->first >= end) break;
      partStart = next->second;
      ++next;
    }
  };
  for (size_t i = 0; i < writes.size(); ++i) {
    const TCVNWriteBytes& write = writes[i];
    if (write.Bytes == nullptr || write.Offset < 0 || write.Count <= kMaxCompared) {
      compare(write, i + 1);
      continue;
    }
    // A long write (a run of blocks written at once: rows deleted in a row)
    // is compared a slice at a time, the slices ending at multiples of the
    // room in the file, grains and stretches whole: its old bytes never
    // take more room than a batch's (more than a megabyte of fresh memory
    // at a commit, to fault in). A change in the part across a slice's end
    // is journaled as two pieces, with every changed grain.
    const int64_t writeEnd = write.Offset + write.Count;
    for (int64_t at = write.Offset; at < writeEnd;) {
      const int64_t stop = std::min(writeEnd, (at / kMaxCompared + 1) * kMaxCompared);
      compare({at, stop - at, write.Bytes + (at - write.Offset),
               std::max<int64_t>(write.Offset + write.Fixed - at, 0)},
              i + 1);
      at = stop;
    }
  }
  protect();
  // Only a batch's worth of capacity is kept between calls.
  if (FCompared.capacity() > 2 * kMaxCompared) TCVNRawBytes().swap(FCompared);
}

void TCVNRollbackJournal::ProtectRanges(TCVNFileStream& file,
                                        std::span<const std::pair<int64_t, int64_t>> ranges,
                                        std::span<const TCVNPresentBytes> present) {
  if (!FInCycle) throw std::logic_error("TCVNRollbackJournal::ProtectRanges: no cycle is open");
  if (FStreamsReleased)
    throw std::logic_error("TCVNRollbackJournal::ProtectRanges: the cycle's streams are released");
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first < ranges[i - 1].first + ranges[i - 1].second) {
      for (const auto& [offset, count] : ranges) Protect(file, offset, count);
      return;
    }
  }
  TFileEntry& entry = EntryOf(file);
  const int32_t number = static_cast<int32_t>(&entry - FFiles.data());
  // What to journal, range by range: the gaps between the ranges journaled
  // before (each saved once all its records are written), and the chunks of
  // each gap (one record each, the old bytes laid out after the file's
  // number and the offset). The ranges come in order without overlaps, so a
  // gap never meets one found in this call.
  std::vector<TGap>& gaps = FGaps;
  std::vector<TChunk>& chunks = FChunks;
  gaps.clear();
  chunks.clear();
  for (const auto& [offset, count] : ranges) {
    if (entry.CutSize >= 0) entry.WrittenEnd = std::max(entry.WrittenEnd, offset + count);
    const int64_t end = std::min(offset + count, entry.OldSize);
    int64_t position = std::max<int64_t>(offset, 0);
    while (position < end) {
      const auto next = SavedAfter(entry, position);
      if (next != entry.Saved.begin()) {
        const auto before = std::prev(next);
        if (before->second > position) {
          position = before->second;
          continue;
        }
      }
      const int64_t gapEnd = next == entry.Saved.end() ? end : std::min(end, next->first);
      for (int64_t from = position; from < gapEnd; from += kImageChunk)
        chunks.push_back({from, static_cast<int32_t>(std::min(kImageChunk, gapEnd - from))});
      gaps.push_back({position, gapEnd, chunks.size() - 1});
      position = gapEnd;
    }
  }
  // Chunks at most this far apart are read at once, up to a stretch of this
  // many bytes, and the records written at once up to about as many.
  constexpr int64_t kMaxGap = 4096;
  constexpr int64_t kMaxSpan = 65536;
  constexpr size_t kMaxBatch = 65536;
  TCVNRawBytes& batch = FImage;
  batch.clear();
  size_t savedGaps = 0;
  // The batch's bytes go to the journal; the gaps whose records all lie
  // written then (through lastChunk) are saved by flush.
  // Past the journal's cache: a batch seldom starts or ends on a block's
  // edge, and the cache would read the old journal's blocks at both ends
  // (and as many ahead) before writing over them, and make blocks of its
  // own for the bytes past the journal's end (a large cycle after small
  // ones: the first one on a freshly loaded table). The bytes go to the file
  // at once, the cached blocks brought up to date; the seal hands them to
  // the disk with the rest. A small batch (a commit of a few rows) still
  // goes through the cache: the records of a commit's files then reach the
  // disk in one write at the seal instead of a write each.
  constexpr size_t kMinBatchPastCache = 16384;
  const auto write = [&]() {
    if (batch.empty()) return;
    const auto size = static_cast<int32_t>(batch.size());
    int32_t written = 0;
    if (batch.size() < kMinBatchPastCache) {
      FStream->Seek(FEnd, orBeginning);
      written = FStream->Write(batch.data(), size);
    } else {
      written = FStream->FileObject().WriteAround(FEnd, size, batch.data(), true);
    }
    if (written != size) RaiseJournalError(u"Cannot write the rollback journal %s", FullFileName());
    FEnd += static_cast<int64_t>(batch.size());
    FUnsealed = true;
    batch.clear();
  };
  const auto flush = [&](size_t lastChunk) {
    if (batch.empty()) return;
    write();
    for (; savedGaps < gaps.size() && gaps[savedGaps].LastChunk <= lastChunk; ++savedGaps) {
      // A gap starts where no saved range does; a commit's blocks come in
      // order, nearly always after every range saved.
      const std::pair<int64_t, int64_t> gap{gaps[savedGaps].From, gaps[savedGaps].To};
      if (entry.Saved.empty() || entry.Saved.back().first < gap.first)
        entry.Saved.push_back(gap);
      else
        entry.Saved.insert(SavedAfter(entry, gap.first), gap);
    }
  };
  const auto addRecord = [&](size_t index, const uint8_t* old) {
    const TChunk& chunk = chunks[index];
    if (!batch.empty() && batch.size() + kRecordOverhead + 12 + static_cast<size_t>(chunk.Length) > kMaxBatch)
      flush(index - 1);
    const size_t at = batch.size();
    batch.resize(at + kRecordOverhead + 12 + static_cast<size_t>(chunk.Length));
    uint8_t* record = batch.data() + at;
    PutLittleEndian(record + 5, static_cast<uint32_t>(number), 4);
    PutLittleEndian(record + 9, static_cast<uint64_t>(chunk.From), 8);
    std::memcpy(record + 17, old, static_cast<size_t>(chunk.Length));
    FrameRecord(kImageRecord, record, 12 + chunk.Length);
  };
  // The present bytes holding a chunk whole, or nullptr; the chunks come in
  // order, and so does the stretch looked at.
  size_t stretch = 0;
  const auto presentOf = [&](const TChunk& chunk) -> const uint8_t* {
    while (stretch < present.size() && present[stretch].Offset + present[stretch].Count <= chunk.From)
      ++stretch;
    if (stretch == present.size() || present[stretch].Offset > chunk.From ||
        present[stretch].Offset + present[stretch].Count < chunk.From + chunk.Length)
      return nullptr;
    return present[stretch].Bytes + (chunk.From - present[stretch].Offset);
  };
  // A chunk longer than a stretch (a run of blocks changed from end to end:
  // rows deleted in a row) goes through the batch a part at a time, each
  // part read past the file's cache straight behind the record's start and
  // its check carried along: the same record, written without holding it
  // whole (a megabyte of fresh memory to fault in at each commit).
  const auto streamRecord = [&](size_t index) {
    const TChunk& chunk = chunks[index];
    if (!batch.empty() && batch.size() + kRecordOverhead + 12 > kMaxBatch) flush(index - 1);
    size_t at = batch.size();
    batch.resize(at + 17);
    uint8_t* record = batch.data() + at;
    record[0] = kImageRecord;
    PutLittleEndian(record + 1, static_cast<uint32_t>(12 + chunk.Length), 4);
    PutLittleEndian(record + 5, static_cast<uint32_t>(number), 4);
    PutLittleEndian(record + 9, static_cast<uint64_t>(chunk.From), 8);
    uint32_t check = CalculateCRC32(record, 17, FNonce);
    TCVNFile& fileObject = file.FileObject();
    for (int64_t done = 0; done < chunk.Length;) {
      // The parts fill the batch up to its size; a full one is written (the
      // gaps of the records before this one are saved by a later flush).
      if (batch.size() >= kMaxBatch) write();
      at = batch.size();
      const auto part = static_cast<int32_t>(std::min<int64_t>(chunk.Length - done, kMaxBatch - at));
      batch.resize(at + static_cast<size_t>(part));
      if (fileObject.ReadAround(chunk.From + done, part, batch.data() + at) != part)
        RaiseJournalError(u"Cannot read the file %s for the rollback journal", file.FileName());
      check = CalculateCRC32(batch.data() + at, static_cast<size_t>(part), check);
      done += part;
    }
    at = batch.size();
    batch.resize(at + 4);
    PutLittleEndian(batch.data() + at, check, 4);
  };
  size_t first = 0;
  while (first < chunks.size()) {
    if (const uint8_t* old = presentOf(chunks[first])) {
      addRecord(first, old);
      ++first;
      continue;
    }
    if (chunks[first].Length > kMaxSpan) {
      streamRecord(first);
      ++first;
      continue;
    }
    // The stretch of chunks first .. last - 1, read at once.
    size_t last = first + 1;
    const int64_t spanStart = chunks[first].From;
    int64_t spanEnd = spanStart + chunks[first].Length;
    while (last < chunks.size() && chunks[last].From - spanEnd <= kMaxGap &&
           chunks[last].From + chunks[last].Length - spanStart <= kMaxSpan &&
           presentOf(chunks[last]) == nullptr) {
      spanEnd = chunks[last].From + chunks[last].Length;
      ++last;
    }
    const int64_t spanLength = spanEnd - spanStart;
    // Read past the file's cache, as the long chunks are: the old bytes are
    // wanted once, and taking them into the cache would push out (and
    // first write back) blocks it holds, for blocks the commit then writes.
    FSpan.resize(static_cast<size_t>(spanLength));
    if (file.FileObject().ReadAround(spanStart, static_cast<int32_t>(spanLength), FSpan.data()) != spanLength)
      RaiseJournalError(u"Cannot read the file %s for the rollback journal", file.FileName());
    for (size_t i = first; i < last; ++i) addRecord(i, FSpan.data() + (chunks[i].From - spanStart));
    first = last;
  }
  if (!chunks.empty()) flush(chunks.size() - 1);
  // Only a few blocks' worth of capacity is kept between calls.
  if (batch.capacity() > 2 * kMaxBatch) TCVNRawBytes().swap(batch);
  if (FSpan.capacity() > 2 * kMaxSpan) TCVNRawBytes().swap(FSpan);
  if (gaps.capacity() > 4096) std::vector<TGap>().swap(gaps);
  if (chunks.capacity() > 4096) std::vector<TChunk>().swap(chunks);
}

void TCVNRollbackJournal::Seal() {
  if (!FInCycle || !FUnsealed) return;
  if (FDurable)
    FStream->FlushToDisk();
  else
    FStream->Flush();
  FUnsealed = false;
  Step(TCVNWriteStep::JournalSealed);
}

void TCVNRollbackJournal::DeferCut(TCVNFileStream& file, int64_t newSize) {
  if (!FInCycle) throw std::logic_error("TCVNRollbackJournal::DeferCut: no cycle is open");
  if (FStreamsReleased)
    throw std::logic_error("TCVNRollbackJournal::DeferCut: the cycle's streams are released");
  TFileEntry& entry = EntryOf(file);
  entry.CutSize = std::max<int64_t>(newSize, 0);
  entry.WrittenEnd = 0;
}

void TCVNRollbackJournal::ProtectFile(const std::u16string& fileName) {
  if (!FInCycle) throw std::logic_error("TCVNRollbackJournal::ProtectFile: no cycle is open");
  if (FStreamsReleased)
    throw std::logic_error("TCVNRollbackJournal::ProtectFile: the cycle's streams are released");
  FOwnedStreams.push_back(FFileManager.OpenStream(fileName, {}));
  TCVNFileStream& file = *FOwnedStreams.back();
  Protect(file, 0, file.Size());
  Seal();
}

void TCVNRollbackJournal::RenameFiles(const std::vector<std::pair<std::u16string, std::u16string>>& renames) {
  if (!FInCycle) throw std::logic_error("TCVNRollbackJournal::RenameFiles: no cycle is open");
  // A replay puts bytes back before it undoes renames: the bytes must have
  // been journaled under the names the files end the cycle with.
  if (!FFiles.empty() || FStreamsReleased)
    throw std::logic_error("TCVNRollbackJournal::RenameFiles: the cycle has journaled files already");
  if (renames.empty()) return;
  std::vector<uint8_t> payload;
  for (const auto& [from, to] : renames) {
    payload.clear();
    for (const std::u16string& name : {StoredName(from), StoredName(to)}) {
      const size_t at = payload.size();
      payload.resize(at + 4 + 2 * name.size());
      PutLittleEndian(payload.data() + at, static_cast<uint32_t>(name.size()), 4);
      for (size_t i = 0; i < name.size(); ++i) PutLittleEndian(payload.data() + at + 4 + 2 * i, name[i], 2);
    }
    AppendRecord(kRenameRecord, payload.data(), static_cast<int32_t>(payload.size()));
  }
  // Every rename is on record (on the disk, in a durable cycle) before the
  // first name changes.
  Seal();
  FRenamed = true;
  for (const auto& [from, to] : renames) {
    FFileManager.RenameFile(from, to);
    Step(TCVNWriteStep::FileRenamed);
  }
}

void TCVNRollbackJournal::ReleaseStreams() noexcept {
  for (auto& entry : FFiles) entry.Stream = nullptr;
  FOwnedStreams.clear();
  FStreamsReleased = true;
}

void TCVNRollbackJournal::Commit() {
  if (!FInCycle) throw std::logic_error("TCVNRollbackJournal::Commit: no cycle is open");
  if (FStreamsReleased)
    throw std::logic_error("TCVNRollbackJournal::Commit: the cycle's streams are released");
  // The new names reach the disk before the commit that keeps them (the
  // journal lies in their folder, whose entries its wait takes along).
  if (FRenamed && FDurable) FStream->FlushToDisk();
  for (auto& entry : FFiles) {
    if (FDurable)
      entry.Stream->FlushToDisk();
    else
      entry.Stream->Flush();
  }
  Step(TCVNWriteStep::FilesFlushed);
  bool cuts = false;
  for (auto& entry : FFiles) {
    if (entry.CutSize < 0) continue;
    // Blocks written after the cut stay.
    entry.CutSize = std::max(entry.CutSize, entry.WrittenEnd);
    // A file emptied again while empty needs no cut.
    cuts = cuts || entry.Stream->Size() > entry.CutSize;
  }
  if (!cuts) {
    // Nothing to finish after a crash: spoiling the header commits the
    // cycle, written over one sector in place of a record appended.
    try {
      EndJournal(FNonce);
      if (FDurable)
        FStream->FlushToDisk();
      else
        FStream->Flush();
    } catch (...) {
      // Not committed: the rollback that follows must find the cycle.
      try {
        if (FStream->Size() < FEnd)
          RaiseJournalError(u"Cannot write the rollback journal %s", FullFileName());
        WriteJournalHeader();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "Rollback journal: the header of a cycle could not be put back: %s\n",
                     error.what());
      }
      throw;
    }
    FUnsealed = false;
    Step(TCVNWriteStep::CommitWritten);
    FInCycle = false;
    EndFiles();
    FOwnedStreams.clear();
    Unlock();
    return;
  }
  TCVNMemoryStream payload(-1);
  int32_t count = 0;
  payload.WriteInteger(0);
  for (size_t i = 0; i < FFiles.size(); ++i) {
    TFileEntry& entry = FFiles[i];
    if (entry.CutSize < 0) continue;
    payload.WriteInteger(static_cast<int32_t>(i));
    payload.WriteLargeInt(entry.CutSize);
    ++count;
  }
  payload.SetPosition(0);
  payload.WriteInteger(count);
  AppendRecord(kCommitRecord, payload);
  if (FDurable)
    FStream->FlushToDisk();
  else
    FStream->Flush();
  FUnsealed = false;
  Step(TCVNWriteStep::CommitWritten);
  // Committed: what follows only tidies up. A crash in it is finished by the
  // next replay, and so is a cut that fails: the journal then keeps its
  // commit record.
  FInCycle = false;
  try {
    bool cut = false;
    for (auto& entry : FFiles) {
      if (entry.CutSize < 0 || entry.Stream->Size() <= entry.CutSize) continue;
      entry.Stream->SetSize(entry.CutSize);
      if (FDurable)
        entry.Stream->FlushToDisk();
      else
        entry.Stream->Flush();
      cut = true;
    }
    if (cut) Step(TCVNWriteStep::CutsMade);
    // Cut to nothing, as a cut reaches the system at once: a commit record
    // with cuts must not be replayed over files changed later.
    FStream->SetSize(0);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Rollback journal: a committed cycle is left to the next replay: %s\n",
                 error.what());
  }
  EndFiles();
  FOwnedStreams.clear();
  Unlock();
}

void TCVNRollbackJournal::Rollback() {
  if (!FInCycle) return;
  const TCVNFinally end([this] {
    FInCycle = false;
    EndFiles();
    FOwnedStreams.clear();
    Unlock();
  });
  Replay();
}

// ---- TCVNJournalCycle ----------------------------------------------------------------

TCVNJournalCycle::TCVNJournalCycle(TCVNRollbackJournal* journal, bool durable) : FJournal(journal) {
  if (FJournal == nullptr) return;
  if (FJournal->InCycle()) {
    if (durable) FJournal->SetDurable();
    return;
  }
  FJournal->Begin(durable);
  FOwner = true;
}

TCVNJournalCycle::~TCVNJournalCycle() {
  if (!FOwner) return;
  try {
    FJournal->Rollback();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Rollback journal: a cycle could not be rolled back: %s\n", error.what());
  }
}

void TCVNJournalCycle::Commit() {
  if (!FOwner) return;
  FJournal->Commit();
  FOwner = false;
}

void TCVNJournalCycle::Rollback() {
  if (!FOwner) return;
  FOwner = false;
  FJournal->Rollback();
}

}  // namespace cvn
