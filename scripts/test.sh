#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (warnings as errors) and runs every test, then builds the concurrent tests under
# ThreadSanitizer and runs them, and builds the modules that hold a mutex with clang's
# thread-safety analysis. Every fuzz target replays its committed seeds and saved
# failing inputs once; scripts/fuzz.sh fuzzes them coverage-guided.
# First it checks that the includes follow the module graph the build declares and that the
# sources are formatted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh

# Every include is of a module its target links, and the check itself catches a fault.
python3 scripts/check-modules.py --self-test
python3 scripts/check-modules.py

# Every C++ file is formatted as .clang-format says (clang-format -i on a file that differs).
find core apps bench \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format --dry-run --Werror

jobs=${LANE_JOBS:-$(nproc)}
common=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DLANE_WERROR=ON -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
        -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=mold)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

cmake -S . -B build/test "${common[@]}" -DLANE_SANITIZE=address
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs" --no-tests=error --timeout 600

# Clang's thread-safety analysis over every module that holds a mutex (the GUARDED_BY and
# REQUIRES annotations of core/base/thread_annotations.h). Under clang 16, libstdc++ 12's
# <expected> needs the concepts level set by hand, as in the fuzz preset.
mutex_modules=()
for dir in $(grep -rlE 'std::(recursive_|shared_|timed_)?mutex|base::Mutex' core apps --include='*.cpp' --include='*.h' |
             grep -v '_test\.' | xargs -n1 dirname | sort -u); do
  # A folder of test programs beside a module (the screens' fixtures) is not a module itself.
  [ -f "$dir/CMakeLists.txt" ] || continue
  mutex_modules+=($(sed -n 's/^lane_module(\([a-z_0-9]*\).*/\1/p' "$dir/CMakeLists.txt"))
done
cmake -S . -B build/tsa "${common[@]}" -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
      "-DCMAKE_CXX_FLAGS=-Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L -Wthread-safety"
cmake --build build/tsa -j "$jobs" --target "${mutex_modules[@]}"

cmake -S . -B build/tsan "${common[@]}" -DLANE_SANITIZE=thread
cmake --build build/tsan -j "$jobs" --target concurrent_tests
ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L concurrent --no-tests=error --timeout 600
echo "all tests passed"
