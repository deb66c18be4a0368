// Sequential and random 4 KB block reads and writes through each file
// back-end (operating-system, buffered, memory) side by side with plain
// pread/pwrite on a file of the same size, the physical limit. The buffered
// cache holds half of the 16 MiB file, so a sequential scan misses on every
// block; each timed run starts with an empty cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/cvnbenchpair.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/storage/backends/cvnmemfilemgr.h"
#include "engine/storage/backends/cvnosfilemgr.h"
#include "engine/storage/files/cvnfilestream.h"

namespace {

constexpr int32_t kBlock = 4096;
constexpr int64_t kBlocks = 4096;  // a 16 MiB file

enum class TPattern { SequentialRead, RandomRead, SequentialWrite, RandomWrite };
enum class TBackEnd { OS, Buffered, Memory };

// A file of kBlocks blocks of 0x5A in a private folder, removed at the end.
class TBlockFile {
 public:
  TBlockFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cvnbench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FFolder = pattern;
    const int handle = open(Path().c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    const std::vector<uint8_t> block(kBlock, 0x5A);
    for (int64_t i = 0; i < kBlocks; ++i) {
      if (pwrite(handle, block.data(), kBlock, i * kBlock) != kBlock)
        throw std::runtime_error("pwrite failed");
    }
    close(handle);
  }
  ~TBlockFile() {
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
  }
  std::string Path() const { return FFolder + "/blocks.dat"; }

 private:
  std::string FFolder;
};

class TBufferedManager : public cvn::TCVNBufferedOSFileManager {
 protected:
  int32_t GetFlushInterval() override { return 0; }  // no timer thread during the runs
};

// One back-end's stream over the block file (a memory file gets the same bytes).
struct TOpenFile {
  std::unique_ptr<cvn::TCVNFileManager> Manager;
  std::unique_ptr<cvn::TCVNFileStream> Stream;
};

TOpenFile OpenBackEnd(TBackEnd backEnd, const TBlockFile& file) {
  TOpenFile open;
  if (backEnd == TBackEnd::OS) open.Manager = std::make_unique<cvn::TCVNOSFileManager>();
  if (backEnd == TBackEnd::Buffered) open.Manager = std::make_unique<TBufferedManager>();
  if (backEnd == TBackEnd::Memory) open.Manager = std::make_unique<cvn::TCVNMemoryFileManager>();
  open.Manager->Initialize();
  const std::u16string name = cvn::Utf8ToUtf16(file.Path());
  if (backEnd == TBackEnd::Memory) {
    open.Stream = open.Manager->CreateStream(name, {});
    const std::vector<uint8_t> block(kBlock, 0x5A);
    for (int64_t i = 0; i < kBlocks; ++i) open.Stream->FileObject().Write(i * kBlock, kBlock, block.data());
  } else {
    open.Stream = open.Manager->OpenStream(name, {});
  }
  return open;
}

bool Writes(TPattern pattern) {
  return pattern == TPattern::SequentialWrite || pattern == TPattern::RandomWrite;
}

// The offsets of a run: every block in turn, or blocks at random (the same
// sequence on both sides).
class TOffsets {
 public:
  explicit TOffsets(TPattern pattern)
      : FSequential(pattern == TPattern::SequentialRead || pattern == TPattern::SequentialWrite) {}
  int64_t Next() {
    const int64_t block = FSequential ? FNext++ % kBlocks : static_cast<int64_t>(FRandom() % kBlocks);
    return block * kBlock;
  }

 private:
  bool FSequential;
  int64_t FNext = 0;
  std::mt19937_64 FRandom{42};
};

void RunOurs(benchmark::State& state, TPattern pattern, TBackEnd backEnd) {
  TBlockFile file;
  TOpenFile open = OpenBackEnd(backEnd, file);
  cvn::TCVNFile& target = open.Stream->FileObject();
  std::vector<uint8_t> buffer(kBlock, 0xA5);
  TOffsets offsets(pattern);
  const bool writing = Writes(pattern);
  for (auto _ : state) {
    const int64_t offset = offsets.Next();
    const int32_t moved =
        writing ? target.Write(offset, kBlock, buffer.data()) : target.Read(offset, kBlock, buffer.data());
    if (moved != kBlock) state.SkipWithError("short transfer");
    benchmark::DoNotOptimize(buffer.data());
  }
}

void RunPeer(benchmark::State& state, TPattern pattern) {
  TBlockFile file;
  const int handle = open(file.Path().c_str(), O_RDWR | O_CLOEXEC);
  std::vector<uint8_t> buffer(kBlock, 0xA5);
  TOffsets offsets(pattern);
  const bool writing = Writes(pattern);
  for (auto _ : state) {
    const int64_t offset = offsets.Next();
    const ssize_t moved = writing ? pwrite(handle, buffer.data(), kBlock, offset)
                                  : pread(handle, buffer.data(), kBlock, offset);
    if (moved != kBlock) state.SkipWithError("short transfer");
    benchmark::DoNotOptimize(buffer.data());
  }
  close(handle);
}

// Both sides see the same bytes: a block written through the back-end reads
// back through it as written, and an untouched block as the file holds it.
std::string CheckBackEnd(TBackEnd backEnd) {
  TBlockFile file;
  TOpenFile open = OpenBackEnd(backEnd, file);
  cvn::TCVNFile& target = open.Stream->FileObject();
  const std::vector<uint8_t> written(kBlock, 0xA5);
  if (target.Write(7 * kBlock, kBlock, written.data()) != kBlock) return "the write was short";
  std::vector<uint8_t> block(kBlock, 0);
  if (target.Read(7 * kBlock, kBlock, block.data()) != kBlock || block != written)
    return "a written block differs";
  if (target.Read(8 * kBlock, kBlock, block.data()) != kBlock ||
      block != std::vector<uint8_t>(kBlock, 0x5A)) {
    return "an untouched block differs";
  }
  open.Stream->Flush();
  if (backEnd != TBackEnd::Memory) {
    const int handle = ::open(file.Path().c_str(), O_RDONLY | O_CLOEXEC);
    const bool same = pread(handle, block.data(), kBlock, 7 * kBlock) == kBlock && block == written;
    close(handle);
    if (!same) return "the flushed block is not on disk";
  }
  return "";
}

bool RegisterPairs() {
  const struct {
    TPattern Pattern;
    const char* Name;
  } patterns[] = {{TPattern::SequentialRead, "sequential read"},
                  {TPattern::RandomRead, "random read"},
                  {TPattern::SequentialWrite, "sequential write"},
                  {TPattern::RandomWrite, "random write"}};
  const struct {
    TBackEnd BackEnd;
    const char* Name;
    double Goal;
  } backEnds[] = {
      {TBackEnd::OS, "OS", 1.25}, {TBackEnd::Buffered, "buffered", 2.0}, {TBackEnd::Memory, "memory", 1.0}};
  for (const auto& backEnd : backEnds) {
    for (const auto& pattern : patterns) {
      const TPattern p = pattern.Pattern;
      const TBackEnd b = backEnd.BackEnd;
      cvn::bench::AddPair({std::string("file 4 KB ") + pattern.Name + ": " + backEnd.Name, "pread/pwrite",
                           backEnd.Goal, [b] { return CheckBackEnd(b); },
                           [p, b](benchmark::State& state) { RunOurs(state, p, b); },
                           [p](benchmark::State& state) { RunPeer(state, p); }});
    }
  }
  return true;
}

const bool registered = RegisterPairs();

}  // namespace
