#!/usr/bin/env bash
# Builds the foundation and storage tests with ThreadSanitizer (build/tsan) and
# runs the thread, lock, event, semaphore and timer tests under it.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build/tsan}
JOBS=${JOBS:-$(nproc)}
FILTER=${FILTER:-'CvnThread*:CvnEvent*:CvnSemaphore*:CvnCriticalSection*:CvnReadWriteLock*:CvnSpinLock*:*Threads.*'}
STORAGE_FILTER=${STORAGE_FILTER:-'FileLocks*:BufferedOSFlushTimer*'}

cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g1" \
  -DCVN_TSAN=ON -DCVN_SANITIZE=OFF -DCVN_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" -j "$JOBS" --target test_foundation test_storage

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
"$BUILD_DIR/tests/engine/foundation/test_foundation" --gtest_filter="$FILTER"
"$BUILD_DIR/tests/engine/storage/test_storage" --gtest_filter="$STORAGE_FILTER"
