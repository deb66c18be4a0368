// Sequential and random 4 KB block reads and writes through each file
// back-end (operating-system, buffered, memory), side by side with plain
// pread/pwrite on a file of the same size, the physical limit. After the runs
// a table gives each back-end's time per block divided by the peer's (medians
// of three runs: the machine may be shared). The buffered cache holds half of
// the file, so a sequential scan misses on every block.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnformat.h"
#include "engine/storage/backends/cvnmemfilemgr.h"
#include "engine/storage/backends/cvnosfilemgr.h"
#include "engine/storage/files/cvnfilestream.h"

namespace {

constexpr int32_t kBlock = 4096;
constexpr int64_t kBlocks = 4096;  // a 16 MiB file; the buffered cache holds half of it

enum class TPattern { SequentialRead, RandomRead, SequentialWrite, RandomWrite };
enum class TBackEnd { Peer, OS, Buffered, Memory };

const char* PatternName(TPattern Pattern) {
  switch (Pattern) {
    case TPattern::SequentialRead:
      return "SequentialRead";
    case TPattern::RandomRead:
      return "RandomRead";
    case TPattern::SequentialWrite:
      return "SequentialWrite";
    case TPattern::RandomWrite:
      return "RandomWrite";
  }
  return "";
}

const char* BackEndName(TBackEnd BackEnd) {
  switch (BackEnd) {
    case TBackEnd::Peer:
      return "pread-pwrite";
    case TBackEnd::OS:
      return "OS";
    case TBackEnd::Buffered:
      return "Buffered";
    case TBackEnd::Memory:
      return "Memory";
  }
  return "";
}

// A folder for the benchmark's files, removed at the end.
class TFolder {
 public:
  TFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cvnbench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  std::string File(const char* Name) const { return FPath + "/" + Name; }

 private:
  std::string FPath;
};

void FillFile(const std::string& Path) {
  const int handle = open(Path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  std::vector<uint8_t> block(kBlock, 0x5A);
  for (int64_t i = 0; i < kBlocks; ++i) {
    if (pwrite(handle, block.data(), kBlock, i * kBlock) != kBlock) throw std::runtime_error("pwrite failed");
  }
  close(handle);
}

class TBufferedManager : public cvn::TCVNBufferedOSFileManager {
 protected:
  int32_t GetFlushInterval() override { return 0; }  // no timer thread during the runs
};

void RunBlocks(benchmark::State& State, TPattern Pattern, TBackEnd BackEnd) {
  TFolder folder;
  const std::string path = folder.File("blocks.dat");
  std::unique_ptr<cvn::TCVNFileManager> manager;
  std::unique_ptr<cvn::TCVNFileStream> stream;
  int handle = -1;
  if (BackEnd != TBackEnd::Memory) FillFile(path);
  switch (BackEnd) {
    case TBackEnd::Peer:
      handle = open(path.c_str(), O_RDWR | O_CLOEXEC);
      break;
    case TBackEnd::OS:
      manager = std::make_unique<cvn::TCVNOSFileManager>();
      break;
    case TBackEnd::Buffered:
      manager = std::make_unique<TBufferedManager>();
      break;
    case TBackEnd::Memory:
      manager = std::make_unique<cvn::TCVNMemoryFileManager>();
      break;
  }
  if (manager != nullptr) {
    manager->Initialize();
    const std::u16string name = cvn::Utf8ToUtf16(path);
    if (BackEnd == TBackEnd::Memory) {
      stream = manager->CreateStream(name, {});
      std::vector<uint8_t> block(kBlock, 0x5A);
      for (int64_t i = 0; i < kBlocks; ++i) stream->FileObject().Write(i * kBlock, kBlock, block.data());
    } else {
      stream = manager->OpenStream(name, {});
    }
  }

  const bool writing = Pattern == TPattern::SequentialWrite || Pattern == TPattern::RandomWrite;
  const bool sequential = Pattern == TPattern::SequentialRead || Pattern == TPattern::SequentialWrite;
  std::vector<uint8_t> buffer(kBlock, 0xA5);
  std::mt19937_64 random(42);
  int64_t next = 0;
  for (auto _ : State) {
    const int64_t block = sequential ? next++ % kBlocks : static_cast<int64_t>(random() % kBlocks);
    const int64_t offset = block * kBlock;
    int64_t moved = 0;
    if (stream != nullptr) {
      cvn::TCVNFile& file = stream->FileObject();
      moved = writing ? file.Write(offset, kBlock, buffer.data()) : file.Read(offset, kBlock, buffer.data());
    } else {
      moved = writing ? pwrite(handle, buffer.data(), kBlock, offset)
                      : pread(handle, buffer.data(), kBlock, offset);
    }
    if (moved != kBlock) State.SkipWithError("short transfer");
    benchmark::DoNotOptimize(buffer.data());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * kBlock);
  if (stream != nullptr) stream->Flush();
  stream.reset();
  manager.reset();
  if (handle >= 0) close(handle);
}

// Keeps the time per iteration of every run so the ratios can be printed.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    // The median of the repetitions; a single run when there are none.
    for (const Run& run : Runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || (run.run_type == Run::RT_Iteration && run.repetitions <= 1)) {
        FTimes[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(Runs);
  }
  double Time(const std::string& Name) const {
    auto at = FTimes.find(Name);
    return at == FTimes.end() ? 0.0 : at->second;
  }

 private:
  std::map<std::string, double> FTimes;
};

std::string RunName(TPattern Pattern, TBackEnd BackEnd) {
  return std::string("Files/") + PatternName(Pattern) + "/" + BackEndName(BackEnd);
}

}  // namespace

int main(int argc, char** argv) {
  const TPattern patterns[] = {TPattern::SequentialRead, TPattern::RandomRead, TPattern::SequentialWrite,
                               TPattern::RandomWrite};
  const TBackEnd backEnds[] = {TBackEnd::Peer, TBackEnd::OS, TBackEnd::Buffered, TBackEnd::Memory};
  for (TPattern pattern : patterns) {
    for (TBackEnd backEnd : backEnds) {
      benchmark::RegisterBenchmark(RunName(pattern, backEnd).c_str(),
                                   [=](benchmark::State& state) { RunBlocks(state, pattern, backEnd); })
          ->MinTime(0.3)
          ->Repetitions(3)
          ->ReportAggregatesOnly(true);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nTime per 4 KB block, ours / plain pread-pwrite (below 1: faster than the peer)\n");
  std::printf("%-16s %10s %10s %10s\n", "pattern", "OS", "Buffered", "Memory");
  for (TPattern pattern : patterns) {
    const double peer = reporter.Time(RunName(pattern, TBackEnd::Peer));
    std::printf("%-16s", PatternName(pattern));
    for (TBackEnd backEnd : {TBackEnd::OS, TBackEnd::Buffered, TBackEnd::Memory}) {
      const double ours = reporter.Time(RunName(pattern, backEnd));
      if (peer > 0 && ours > 0) {
        std::printf(" %10.2f", ours / peer);
      } else {
        std::printf(" %10s", "-");
      }
    }
    std::printf("\n");
  }
  return 0;
}
