#!/usr/bin/env bash
# Runs every test that starts threads under ThreadSanitizer (build/tsan). Such
# tests belong to a suite whose name ends in "Threads" ("ThreadsDeathTest" for a
# death test); this script checks that no test starting a thread is named
# otherwise, finds the test programs that have such suites, builds only those
# with ThreadSanitizer and runs only those suites.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build/tsan}
JOBS=${JOBS:-$(nproc)}
FILTER='*Threads.*:*ThreadsDeathTest.*'
suite='^[[:space:]]*(TEST|TEST_F|TEST_P|TYPED_TEST)\([[:space:]]*[A-Za-z0-9_]*Threads(DeathTest)?[[:space:]]*,'

# A test whose body starts a thread must be in such a suite, or it would never
# run here.
find tests -name 'test_*.cpp' -print0 | xargs -0 awk '
FNR == 1 { depth = 0; suite = "" }
match($0, /^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST)\([ \t]*[A-Za-z0-9_]+[ \t]*,[ \t]*[A-Za-z0-9_]+/) {
  head = substr($0, RSTART, RLENGTH); sub(/^[^(]*\([ \t]*/, "", head)
  split(head, part, /[ \t]*,[ \t]*/); suite = part[1]; name = part[2]; depth = 0; inbody = 1; opened = 0
}
inbody {
  if (suite !~ /Threads(DeathTest)?$/ && $0 ~ /std::j?thread([^:_a-z]|$)|std::async|pthread_create|TCVNThreadTimer|RunOnThreads|RunOnSmallStack/) {
    printf "%s:%d: %s.%s starts a thread: name its suite ...Threads\n", FILENAME, FNR, suite, name; bad = 1; inbody = 0
  }
  line = $0; gsub(/"([^"\\]|\\.)*"|'\''([^'\''\\]|\\.)*'\''/, "", line)
  opens = gsub(/{/, "{", line); closes = gsub(/}/, "}", line)
  depth += opens - closes; if (opens) opened = 1
  if (opened && depth <= 0) inbody = 0
}
END { exit bad }
' || { echo "thread tests outside a ...Threads suite (see above)"; exit 1; }

# One test program per folder tests/X/Y (cvn_add_tests(test_NAME ...) in its CMakeLists.txt).
programs=()
for list in tests/*/*/CMakeLists.txt tests/*/*/*/CMakeLists.txt; do
  dir=$(dirname "$list")
  name=$(sed -nE 's/^[[:space:]]*cvn_add_tests\(([A-Za-z0-9_]+).*/\1/p' "$list" | head -1)
  [[ -n $name ]] && grep -rqE "$suite" "$dir" --include='*.cpp' && programs+=("$dir/$name")
done
((${#programs[@]})) || { echo "no thread suites found"; exit 1; }

cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g1" \
  -DCVN_TSAN=ON -DCVN_SANITIZE=OFF -DCVN_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${programs[@]##*/}"

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
for program in "${programs[@]}"; do
  echo "== ${program##*/} under ThreadSanitizer"
  "$BUILD_DIR/$program" --gtest_filter="$FILTER"
done
