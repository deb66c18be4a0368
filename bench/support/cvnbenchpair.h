#pragma once
// Side-by-side benchmarks: one row of the ratio table measures one path of
// ours against a peer doing the same work (SQLite, ICU, the C++ library, the
// plain system call). Before anything is timed, every row's check runs and
// must find that both sides give the same answers on the row's inputs; then
// both sides are timed in the same run, their repetitions interleaved in a
// random order so that load from other processes falls on both alike, and the
// table prints the medians and ours / peer.
//
// A program registers its rows at start-up (a namespace-scope
// `const bool registered = AddPair(...)` or a function called from one) and
// links the benchmark main of bench/support, which also runs the program's
// ordinary BENCHMARK() functions. Flags besides Google Benchmark's own:
//   --cvn_pairs_only      time only the pairs (what scripts/bench.sh runs)
//   --cvn_check_only      run the checks and stop
//   --cvn_repetitions=N   repetitions of each side (default 9)
//   --cvn_min_time=S      minimum seconds per repetition (default 0.05)
//   --cvn_table=FILE      append the rows to FILE as tab-separated values
//   --cvn_skip_steps      leave out the program's steps (AddStep)
// Google Benchmark's --benchmark_filter=RE also picks the rows whose checks
// run: only those whose path RE finds (a row's check may load a database).
//
// Registration happens before main and is not thread-safe; nothing else is
// shared.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>

namespace cvn::bench {

struct TPairSpec {
  // What is measured ("LIKE binary: prefix") and what it is measured against
  // ("sqlite3_strlike").
  std::string Path;
  std::string PeerName;
  // The ratio the path should reach (ours / peer); 0 for none.
  double Goal = 0;
  // Runs both sides on the row's inputs: empty when they agree, else a short
  // description of the first difference.
  std::function<std::string()> Check;
  // The timed loops. Each iteration of the state must do the same work on
  // both sides.
  std::function<void(benchmark::State&)> Ours;
  std::function<void(benchmark::State&)> Peer;
  // Repetitions of each side; 0 takes the program's setting (long rows such as
  // million-item sorts ask for fewer).
  int Repetitions = 0;
  // Times the row by the wall clock instead of CPU time: for work that waits
  // (for the disk, say). The row's path says so.
  bool WallTime = false;
  // The body gives the time of each iteration itself (state.SetIterationTime),
  // one iteration a repetition: for figures a whole run measures, such as a
  // percentile of latencies or the time per request of many clients at once
  // (throughput as its inverse). Shown as wall time; the row's path says what
  // the figure is.
  bool ManualTime = false;
};

// Adds a row; answers true so that it can initialise a namespace-scope constant.
bool AddPair(TPairSpec spec);

// A step of a program's own around its pairs: Before runs ahead of the checks
// (a non-empty answer fails the program, as a failed check does), After once
// the ratio table is printed (extra figures go to standard error, which
// scripts/bench.sh shows). Either may be empty.
struct TStepSpec {
  std::string Name;
  std::function<std::string()> Before;
  std::function<void()> After;
};
bool AddStep(TStepSpec spec);

}  // namespace cvn::bench
