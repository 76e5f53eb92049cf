#!/usr/bin/env bash
# Runs the fuzzers of every unit for a bounded time each and fails on any
# finding (crash, sanitizer report, broken invariant, leak, hang, timeout,
# out-of-memory): fuzz_<Unit> on state images, fuzz_calls_<Unit> on call
# sequences.
#
#   tools/run_fuzz.sh <build-dir> <seconds-per-fuzzer> [extra libFuzzer flags...]
#
# <build-dir> is a build configured with clang and -DFMU_FUZZ=ON. The seeds
# are (re)written by the fuzz_seeds_<Unit> and fuzz_call_seeds_<Unit>
# programs; the growing corpus is kept in <build-dir>/fuzz/corpus/<name>, so
# later runs continue from it, and findings are written to
# <build-dir>/fuzz/findings/<name>/ (<name> is <Unit> or calls_<Unit>).
set -u

if [ $# -lt 2 ]; then
  echo "usage: $0 <build-dir> <seconds-per-unit> [libFuzzer flags...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd) || exit 2
seconds=$2
shift 2
case "$seconds" in
  ''|*[!0-9]*) echo "seconds-per-unit must be a whole number" >&2; exit 2 ;;
esac

units_file="$build/fuzz/units.txt"
if [ ! -f "$units_file" ]; then
  echo "$build is not configured with -DFMU_FUZZ=ON" >&2
  exit 2
fi
units=$(grep -v '^$' "$units_file")
if [ -z "$units" ]; then
  echo "no unit to fuzz in $build" >&2
  exit 2
fi

targets=""
for u in $units; do
  targets="$targets fuzz_$u fuzz_seeds_$u fuzz_calls_$u fuzz_call_seeds_$u"
done
# shellcheck disable=SC2086
cmake --build "$build" --target $targets -j2 >/dev/null || { echo "build failed" >&2; exit 1; }

status=0
# run_one <name> <fuzzer> <seed writer> <seconds> [flags...]
run_one() {
  local name=$1 fuzzer=$2 writer=$3 secs=$4
  shift 4
  local seeds="$build/fuzz/seeds_run/$name"
  local corpus="$build/fuzz/corpus/$name"
  local findings="$build/fuzz/findings/$name"
  rm -rf "$seeds"
  mkdir -p "$seeds" "$corpus" "$findings"
  if ! "$build/fuzz/$writer" "$seeds"; then
    echo "FAIL $name: seeds could not be written" >&2
    status=1
    return
  fi
  local before after rc
  before=$(ls -A "$findings" | wc -l)
  echo "== fuzzing $name for ${secs}s"
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    "$build/fuzz/$fuzzer" "$corpus" "$seeds" \
      -max_total_time="$secs" -timeout=20 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/" -print_final_stats=1 "$@" \
      >"$build/fuzz/$fuzzer.log" 2>&1
  rc=$?
  after=$(ls -A "$findings" | wc -l)
  tail -n 15 "$build/fuzz/$fuzzer.log" | grep -E 'stat::number_of_executed_units|stat::new_units_added|Done|ERROR|SUMMARY|invariant|watchdog' || true
  if [ $rc -ne 0 ] || [ "$after" -ne "$before" ]; then
    echo "FAIL $name: fuzzer exit status $rc; see $build/fuzz/$fuzzer.log and $findings" >&2
    status=1
  else
    echo "ok   $name"
  fi
}

for u in $units; do
  run_one "$u" "fuzz_$u" "fuzz_seeds_$u" "$seconds" "$@"
  run_one "calls_$u" "fuzz_calls_$u" "fuzz_call_seeds_$u" "$seconds" "$@"
done
exit $status
