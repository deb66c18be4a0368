#!/usr/bin/env bash
# Builds the whole project (release) and runs the main program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh

BUILD_DIR=${BUILD_DIR:-build/release}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" -j "$(nproc)"

if [ -x "$BUILD_DIR/app/server/lodgewise-server" ]; then
  exec "$BUILD_DIR/app/server/lodgewise-server" "$@"
fi
echo "Built the engine libraries, tests and benchmarks in $BUILD_DIR."
echo "The Lodgewise server program does not exist yet: so far the engine foundation is built."
