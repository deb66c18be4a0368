#!/usr/bin/env bash
# Builds the whole project (release) and runs the server program; where no
# display exists its window runs on Qt's offscreen platform (SIGTERM or
# Ctrl-C stops it cleanly). Without the program, says which parts of the
# system are built and which are not.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh

BUILD_DIR=${BUILD_DIR:-build/release}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" -j "$(nproc)"

if [ -x "$BUILD_DIR/app/server/lodgewise-server" ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
  fi
  exec "$BUILD_DIR/app/server/lodgewise-server" "$@"
fi

# The parts of the system are the top folders of engine/ and app/ in the layer
# table, in layer order; a part is built once its folder has a CMakeLists.txt.
declare -A names=(
  [engine/foundation]="engine foundation" [engine/sql]="SQL compiler" [engine/catalog]="catalog"
  [engine/storage]="table storage" [engine/exec]="execution" [engine/local]="local engine"
  [engine/net]="protocol" [engine/components]="data-access components"
  [app/server]="server application" [app/pabx]="PABX call accounting"
  [app/channels]="channel-manager interfaces" [app/messaging]="guest messaging"
)
built=() missing=() seen=" "
while read -r folder _; do
  [[ $folder =~ ^(engine|app)/[^/]+ ]] || continue
  part=${BASH_REMATCH[0]}
  [[ $seen == *" $part "* ]] && continue
  seen+="$part "
  if [ -f "$part/CMakeLists.txt" ]; then built+=("${names[$part]:-$part}"); else missing+=("${names[$part]:-$part}"); fi
done < <(grep -v '^#' scripts/layers.txt)

join() { local IFS=,; local text="$*"; echo "${text//,/, }"; }
echo "Built the engine libraries, tests and benchmarks in $BUILD_DIR."
echo "The Lodgewise server program does not exist yet."
echo "Built so far: $(join "${built[@]}")."
((${#missing[@]})) && echo "Not built yet: $(join "${missing[@]}")."
exit 0
