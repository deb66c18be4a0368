#!/usr/bin/env bash
# Runs one fuzz target with libFuzzer under AddressSanitizer and UBSan. Installs
# clang and its fuzzer runtime when they are missing, builds fuzz/ with clang in
# build/fuzz (apart from the main g++ build) and runs the target for the given
# number of seconds (default 300); further arguments go to libFuzzer:
#
#   bash scripts/fuzz.sh statement            # five minutes
#   bash scripts/fuzz.sh rows 60 -jobs=2      # one minute, extra libFuzzer options
#
# TARGET is a folder of fuzz/ (fuzz/TARGET/CMakeLists.txt calls cvn_add_fuzzer).
# Seeds are read from fuzz/corpus/TARGET; what the fuzzer finds goes to
# build/fuzz/corpus/TARGET, and a failing input to build/fuzz/artifacts/TARGET/.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=$(find fuzz -mindepth 2 -maxdepth 2 -name CMakeLists.txt -printf '%h\n' | sed 's|^fuzz/||' | sort)
usage() { echo "usage: bash scripts/fuzz.sh TARGET [seconds] [libFuzzer options]; targets:" $targets >&2; exit 2; }
(($# >= 1)) || usage
TARGET=$1
shift
grep -qx "$TARGET" <<<"$targets" || usage
SECONDS_TO_RUN=300
if (($# >= 1)) && [[ $1 =~ ^[0-9]+$ ]]; then SECONDS_TO_RUN=$1; shift; fi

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

BUILD_DIR=build/fuzz
JOBS=${JOBS:-2}
cmake -S fuzz -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build "$BUILD_DIR" -j "$JOBS" --target "fuzz_$TARGET"

program="$BUILD_DIR/fuzz_$TARGET"
max_len=$(cat "$BUILD_DIR/fuzz_$TARGET.max_len")
corpus="$BUILD_DIR/corpus/$TARGET"
artifacts="$BUILD_DIR/artifacts/$TARGET"
mkdir -p "$corpus" "$artifacts" "fuzz/corpus/$TARGET"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$program" -max_total_time="$SECONDS_TO_RUN" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$artifacts/" "$@" "$corpus" "fuzz/corpus/$TARGET"
