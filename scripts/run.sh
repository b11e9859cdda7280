#!/usr/bin/env bash
# Installs what is needed, builds the lane (optimised) and runs it. Without arguments it starts
# "lane -no-setup -no-browser": the sample shop on the simulated terminal and cash register,
# serving on 127.0.0.1:8080 (the customer screen there, /attendant and /manager beside it) until
# Ctrl+C; its base directory is the executable's folder, build/release/apps/lane. Arguments are
# passed to the lane unchanged instead (for example -dir /tmp/lane -addr 127.0.0.1:9090, or
# -version). With --build-only as the first argument it stops after the build (CI builds the run
# command's configuration this way).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build_only=0
if [ "${1:-}" = "--build-only" ]; then
  build_only=1
  shift
fi
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLANE_TESTS=OFF \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=mold
cmake --build build/release -j "${LANE_JOBS:-$(nproc)}"
if [ "$build_only" = 1 ]; then
  exit 0
fi
if [ "$#" -eq 0 ]; then
  set -- -no-setup -no-browser
fi
exec build/release/apps/lane/lane "$@"
