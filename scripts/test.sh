#!/usr/bin/env bash
# Checks the layer order and the parameter names (each after its checker's
# self-test) and the formatting, builds everything with AddressSanitizer and
# UBSan and runs every test; the thread, lock and timer tests also run under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh

bash scripts/check_layers.sh --self-test
bash scripts/check_layers.sh
python3 scripts/check_param_names.py --self-test
python3 scripts/check_param_names.py
bash scripts/check_format.sh

BUILD_DIR=${BUILD_DIR:-build/asan}
JOBS=${JOBS:-$(nproc)}

BUILD_DIR=build/tsan JOBS="$JOBS" bash scripts/tsan.sh

cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCVN_SANITIZE=ON -DCVN_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" -j "$JOBS"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"
