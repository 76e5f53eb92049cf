#!/usr/bin/env bash
# Runs the state-image fuzzer of every unit for a bounded time and fails on
# any finding (crash, sanitizer report, leak, timeout, out-of-memory).
#
#   tools/run_fuzz.sh <build-dir> <seconds-per-unit> [extra libFuzzer flags...]
#
# <build-dir> is a build configured with clang and -DFMU_FUZZ=ON. The seed
# images are (re)written from the fuzz_seeds_<Unit> programs; the growing
# corpus is kept in <build-dir>/fuzz/corpus/<Unit>, so later runs continue
# from it, and findings are written to <build-dir>/fuzz/findings/<Unit>/.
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
for u in $units; do targets="$targets fuzz_$u fuzz_seeds_$u"; done
# shellcheck disable=SC2086
cmake --build "$build" --target $targets -j2 >/dev/null || { echo "build failed" >&2; exit 1; }

status=0
for u in $units; do
  seeds="$build/fuzz/seeds/$u"
  corpus="$build/fuzz/corpus/$u"
  findings="$build/fuzz/findings/$u"
  rm -rf "$seeds"
  mkdir -p "$seeds" "$corpus" "$findings"
  if ! "$build/fuzz/fuzz_seeds_$u" "$seeds"; then
    echo "FAIL $u: seed images could not be written" >&2
    status=1
    continue
  fi
  before=$(ls -A "$findings" | wc -l)
  echo "== fuzzing $u for ${seconds}s"
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    "$build/fuzz/fuzz_$u" "$corpus" "$seeds" \
      -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/" -print_final_stats=1 "$@" \
      >"$build/fuzz/fuzz_$u.log" 2>&1
  rc=$?
  after=$(ls -A "$findings" | wc -l)
  tail -n 15 "$build/fuzz/fuzz_$u.log" | grep -E 'stat::number_of_executed_units|stat::new_units_added|Done|ERROR|SUMMARY' || true
  if [ $rc -ne 0 ] || [ "$after" -ne "$before" ]; then
    echo "FAIL $u: fuzzer exit status $rc; see $build/fuzz/fuzz_$u.log and $findings" >&2
    status=1
  else
    echo "ok   $u"
  fi
done
exit $status
