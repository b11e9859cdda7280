#!/usr/bin/env bash
# Installs what is needed, builds the lane (optimised) and runs it on its built-in defaults.
# Arguments are passed to the lane. With --build-only as the first argument it stops after the
# build (CI builds the run command's configuration this way). The lane does not serve yet: it
# answers -version, -help and -staff; otherwise it opens its base directory (-dir, else the
# executable's folder), log, database, configuration and catalogue, then says on standard error
# that it does not serve yet and exits with status 1.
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
exec build/release/apps/lane/lane "$@"
