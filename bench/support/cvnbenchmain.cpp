// The main of every benchmark program: runs the side-by-side checks, then
// Google Benchmark over the program's ordinary benchmarks and both sides of
// every pair, and prints the ratio table of the pairs.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "bench/support/cvnbenchpair.h"

namespace cvn::bench {

namespace {

constexpr const char* kPairPrefix = "pair:";
constexpr const char* kOursSuffix = " [ours]";
constexpr const char* kPeerSuffix = " [peer]";

std::vector<TPairSpec>& Pairs() {
  static std::vector<TPairSpec> pairs;
  return pairs;
}

std::vector<TStepSpec>& Steps() {
  static std::vector<TStepSpec> steps;
  return steps;
}

// The benchmark names of the pairs timed by the wall clock.
std::set<std::string>& WallTimed() {
  static std::set<std::string> names;
  return names;
}

struct TOptions {
  bool PairsOnly = false;
  bool CheckOnly = false;
  bool SkipSteps = false;
  int Repetitions = 9;
  double MinTime = 0.05;
  std::string TableFile;
  // Google Benchmark's own --benchmark_filter, left in argv: only the pairs
  // whose path it finds are checked (and, with PairsOnly, timed).
  std::string Filter;
};

// Takes our own flags out of argv, leaving Google Benchmark's.
TOptions TakeOptions(int& argc, char** argv) {
  TOptions options;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&arg](const char* name) -> const char* {
      const size_t n = std::strlen(name);
      return arg.compare(0, n, name) == 0 ? arg.c_str() + n : nullptr;
    };
    if (arg == "--cvn_pairs_only") {
      options.PairsOnly = true;
    } else if (arg == "--cvn_check_only") {
      options.CheckOnly = true;
    } else if (arg == "--cvn_skip_steps") {
      options.SkipSteps = true;
    } else if (const char* v = value("--cvn_repetitions=")) {
      options.Repetitions = std::max(1, std::atoi(v));
    } else if (const char* v = value("--cvn_min_time=")) {
      options.MinTime = std::max(0.001, std::atof(v));
    } else if (const char* v = value("--cvn_table=")) {
      options.TableFile = v;
    } else {
      if (const char* v = value("--benchmark_filter=")) options.Filter = v;
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return options;
}

// The console output of Google Benchmark, less each repetition of a pair
// (only its median is shown), and the record of every repetition's CPU time
// (wall time for the pairs timed so).
class TPairReporter : public benchmark::ConsoleReporter {
 public:
  TPairReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& report) override {
    std::vector<Run> shown;
    for (const Run& run : report) {
      const std::string& name = run.run_name.function_name;
      const bool pair = name.rfind(kPairPrefix, 0) == 0;
      if (pair && run.run_type == Run::RT_Iteration && !run.error_occurred)
        FTimes[name].push_back(WallTimed().count(name) > 0 ? run.GetAdjustedRealTime()
                                                           : run.GetAdjustedCPUTime());
      if (!pair || (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median"))
        shown.push_back(run);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  // The median time per iteration of a benchmark, 0 when it did not run.
  double Median(const std::string& name) const {
    auto it = FTimes.find(name);
    if (it == FTimes.end() || it->second.empty()) return 0;
    std::vector<double> times = it->second;
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  }

 private:
  std::map<std::string, std::vector<double>> FTimes;
};

bool RunSteps() {
  bool ok = true;
  for (const TStepSpec& step : Steps()) {
    const std::string failure = step.Before ? step.Before() : std::string();
    if (!failure.empty()) {
      std::fprintf(stderr, "STEP FAILED: %s: %s\n", step.Name.c_str(), failure.c_str());
      ok = false;
    }
  }
  return ok;
}

bool RunChecks(const TOptions& options) {
  bool ok = true;
  const std::regex filter(options.Filter.empty() ? std::string(".") : options.Filter, std::regex::extended);
  for (const TPairSpec& pair : Pairs()) {
    if (!std::regex_search(pair.Path, filter)) continue;
    const std::string difference = pair.Check ? pair.Check() : std::string();
    if (!difference.empty()) {
      std::fprintf(stderr, "CHECK FAILED: %s against %s: %s\n", pair.Path.c_str(), pair.PeerName.c_str(),
                   difference.c_str());
      ok = false;
    }
  }
  return ok;
}

void RegisterPairs(const TOptions& options) {
  for (const TPairSpec& pair : Pairs()) {
    const std::string base = kPairPrefix + pair.Path;
    for (const bool ours : {true, false}) {
      const std::string name = base + (ours ? kOursSuffix : kPeerSuffix);
      auto body = ours ? pair.Ours : pair.Peer;
      benchmark::internal::Benchmark* registered =
          benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) { body(state); })
              ->Repetitions(pair.Repetitions > 0 ? std::min(pair.Repetitions, options.Repetitions)
                                                 : options.Repetitions)
              ->Unit(benchmark::kMicrosecond);
      // One iteration a repetition for a row that times itself (a minimum
      // time would ask for more).
      if (pair.ManualTime)
        registered->Iterations(1);
      else
        registered->MinTime(options.MinTime);
      if (pair.ManualTime) {
        registered->UseManualTime();
        WallTimed().insert(name);
      } else if (pair.WallTime) {
        registered->UseRealTime();
        WallTimed().insert(name);
      }
    }
  }
}

std::string FormatTime(double microseconds) {
  char buffer[32];
  if (microseconds >= 1000)
    std::snprintf(buffer, sizeof buffer, "%.2f ms", microseconds / 1000);
  else
    std::snprintf(buffer, sizeof buffer, "%.2f us", microseconds);
  return buffer;
}

void PrintTable(const TPairReporter& reporter, const TOptions& options) {
  std::printf("\n%-52s %-26s %12s %12s %7s %6s\n", "path", "peer", "ours", "peer", "ratio", "goal");
  std::ofstream table;
  if (!options.TableFile.empty()) table.open(options.TableFile, std::ios::app);
  for (const TPairSpec& pair : Pairs()) {
    const std::string base = kPairPrefix + pair.Path;
    const double ours = reporter.Median(base + kOursSuffix);
    const double peer = reporter.Median(base + kPeerSuffix);
    if (ours == 0 || peer == 0) continue;  // filtered out
    const double ratio = ours / peer;
    char goal[16] = "";
    if (pair.Goal > 0) std::snprintf(goal, sizeof goal, "%.2f", pair.Goal);
    const char* mark = pair.Goal > 0 && ratio > pair.Goal ? " *" : "";
    std::printf("%-52s %-26s %12s %12s %7.2f %6s%s\n", pair.Path.c_str(), pair.PeerName.c_str(),
                FormatTime(ours).c_str(), FormatTime(peer).c_str(), ratio, goal, mark);
    if (table.is_open())
      table << pair.Path << '\t' << pair.PeerName << '\t' << ours << '\t' << peer << '\t' << ratio << '\t'
            << goal << '\n';
  }
  std::printf(
      "(median CPU time per iteration, wall time where the path says so; * marks a ratio above its goal)\n");
}

}  // namespace

bool AddPair(TPairSpec spec) {
  Pairs().push_back(std::move(spec));
  return true;
}

bool AddStep(TStepSpec spec) {
  Steps().push_back(std::move(spec));
  return true;
}

}  // namespace cvn::bench

int main(int argc, char** argv) {
  using namespace cvn::bench;
  TOptions options = TakeOptions(argc, argv);
  if (!options.SkipSteps && !RunSteps()) return 1;
  if (!RunChecks(options)) return 1;
  if (options.CheckOnly) {
    std::printf("%zu side-by-side checks passed\n", Pairs().size());
    return 0;
  }
  if (options.PairsOnly && Pairs().empty()) return 0;
  RegisterPairs(options);

  // Repetitions of the two sides of a pair interleave in a random order.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  // Pairs only, those the caller's filter picks among them.
  std::string filter = std::string("--benchmark_filter=^") + kPairPrefix;
  if (!options.Filter.empty()) filter += ".*(" + options.Filter + ")";
  args.insert(args.begin() + 1, interleave.data());
  if (options.PairsOnly) args.push_back(filter.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  TPairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (!Pairs().empty()) PrintTable(reporter, options);
  std::fflush(stdout);
  for (const TStepSpec& step : Steps())
    if (step.After) step.After();
  benchmark::Shutdown();
  return 0;
}
