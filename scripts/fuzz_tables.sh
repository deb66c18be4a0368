#!/usr/bin/env bash
# Fuzzes the readers of table files (headers, BLOB chains, published-update
# chains, row files) with libFuzzer under AddressSanitizer and UBSan. Installs clang and
# its fuzzer runtime when they are missing, builds fuzz/tables with clang in
# build/fuzz-tables (apart from the main g++ build) and runs for the given
# number of seconds (default 300):
#
#   bash scripts/fuzz_tables.sh            # five minutes
#   bash scripts/fuzz_tables.sh 60 -jobs=2 # one minute, extra libFuzzer options
#
# Seeds are read from fuzz/corpus/tables; what the fuzzer finds goes to
# build/fuzz-tables/corpus, and a crashing input to build/fuzz-tables/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-300}
shift || true

missing=()
command -v clang++ >/dev/null 2>&1 || missing+=(clang)
dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed" ||
  missing+=(libclang-rt-14-dev)
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
bash scripts/setup-deps.sh

BUILD_DIR=build/fuzz-tables
JOBS=${JOBS:-2}
cmake -S fuzz/tables -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build "$BUILD_DIR" -j "$JOBS" --target fuzz_tables

mkdir -p "$BUILD_DIR/corpus" "$BUILD_DIR/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$BUILD_DIR/fuzz_tables" -max_total_time="$SECONDS_TO_RUN" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$BUILD_DIR/artifacts/" "$@" "$BUILD_DIR/corpus" fuzz/corpus/tables
