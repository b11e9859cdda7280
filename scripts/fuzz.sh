#!/usr/bin/env bash
# Runs fuzz targets coverage-guided under libFuzzer with ASan+UBSan.
#   scripts/fuzz.sh TARGET [SECONDS]   one target (default 600 s)
#   scripts/fuzz.sh all [SECONDS]      every target at once, one process each (at most
#                                      LANE_FUZZ_JOBS, default 8, at a time); logs in build/fuzz/logs/
# Installs clang 16 through the install script, builds the "fuzz" preset (build/fuzz) and starts
# from the target's committed seeds (<module>/testdata/TARGET/corpus) with its dictionary.
# Inputs libFuzzer finds are kept in build/fuzz/corpus/TARGET for the next run; a failing input
# is written to <module>/testdata/TARGET/crashes/, which the test command replays: commit it with
# the fix. Under clang 16, libstdc++ 12's <expected> needs the concepts level set by hand
# (-U__cpp_concepts -D__cpp_concepts=202002L in the preset).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ $# -lt 1 ]; then
  echo "usage: scripts/fuzz.sh TARGET|all [SECONDS]" >&2
  exit 2
fi
target=$1
seconds=${2:-600}

# The testdata folder of each fuzz target is named after it.
roots=core
if [ -d apps ]; then roots="core apps"; fi
data_dir() {
  # shellcheck disable=SC2086
  find $roots -type d -path "*/testdata/$1" | head -n 1
}
all_targets() {
  # shellcheck disable=SC2086
  find $roots -type f -path '*/testdata/*/*.dict' | sed 's|.*/||; s|\.dict$||' | sort
}

if [ "$target" = all ]; then
  targets=$(all_targets)
else
  if [ -z "$(data_dir "$target")" ]; then
    echo "fuzz: no testdata/$target; targets: $(all_targets | tr '\n' ' ')" >&2
    exit 2
  fi
  targets=$target
fi

scripts/install-deps.sh fuzz
cmake --preset fuzz >/dev/null
# shellcheck disable=SC2086
cmake --build build/fuzz -j "${LANE_FUZZ_JOBS:-8}" --target $targets

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_one() {
  local t=$1 dir module work largest
  dir=$(data_dir "$t")
  module=${dir%/testdata/*}
  work=build/fuzz/corpus/$t
  mkdir -p "$work" "$dir/crashes"
  # Room to grow past the largest seed; libFuzzer never cuts a seed.
  largest=$(find "$dir/corpus" -type f -printf '%s\n' | sort -n | tail -n 1)
  local max_len=$((2 * ${largest:-0}))
  [ "$max_len" -ge 4096 ] || max_len=4096
  "build/fuzz/$module/$t" -max_total_time="$seconds" -max_len="$max_len" -timeout=25 \
    -dict="$dir/$t.dict" -artifact_prefix="$dir/crashes/" -print_final_stats=1 "$work" "$dir/corpus"
}

if [ "$target" != all ]; then
  run_one "$target"
  exit
fi

mkdir -p build/fuzz/logs
export -f run_one data_dir
export seconds roots
status=0
printf '%s\n' "$targets" |
  xargs -P "${LANE_FUZZ_JOBS:-8}" -I{} bash -c \
    'run_one {} >build/fuzz/logs/{}.log 2>&1 || { echo "fuzz: {} failed, see build/fuzz/logs/{}.log"; exit 1; }' ||
  status=$?
for t in $targets; do
  printf '%-22s %s\n' "$t" "$(grep -E '^#[0-9]+' "build/fuzz/logs/$t.log" | tail -n 1)"
done
exit $status
