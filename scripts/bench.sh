#!/usr/bin/env bash
# Builds the release tree (benchmarks on, tests off), runs the side-by-side
# benchmarks of every bench/bench_*.cpp program and prints one table: for each
# path, the median CPU time of ours and of its peer and ours / peer. Extra
# arguments go to every program (e.g. --cvn_repetitions=5).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh

BUILD_DIR=${BUILD_DIR:-build/release}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCVN_BUILD_TESTS=OFF -DCVN_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" >&2

table=$(mktemp)
trap 'rm -f "$table"' EXIT
failed=0
for program in "$BUILD_DIR"/bench/bench_*; do
  [ -x "$program" ] || continue
  echo "running $(basename "$program")" >&2
  if ! "$program" --cvn_pairs_only --cvn_table="$table" "$@" >/dev/null; then
    echo "$(basename "$program") failed" >&2
    failed=1
  fi
done

awk -F'\t' '
  function t(us) { return us >= 1000 ? sprintf("%.2f ms", us / 1000) : sprintf("%.2f us", us) }
  BEGIN { printf "%-52s %-26s %12s %12s %7s %6s\n", "path", "peer", "ours", "peer", "ratio", "goal" }
  {
    mark = ($6 != "" && $5 > $6 + 0) ? " *" : ""
    printf "%-52s %-26s %12s %12s %7.2f %6s%s\n", $1, $2, t($3), t($4), $5, $6, mark
  }
  END { print "(median CPU time per iteration, wall time where the path says so; * marks a ratio above its goal)" }
' "$table"
exit "$failed"
