#!/usr/bin/env bash
# Fuzzes the conversion routines of both modules for the given number of
# seconds (default 60), then replays every input found through the sanitizer
# build. The working corpus grows in build/fuzz/corpus, seeded from the kept
# inputs in tests/fuzz/corpus; a failing input is written to build/fuzz/ as
# crash-<hash> and fails the run (keep it in tests/fuzz/corpus).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
work=build/fuzz
mkdir -p "$work/corpus"
# Coverage guidance comes from the interpreter's side; a sanitizer runtime
# preloaded into the interpreter would take over libFuzzer's coverage hooks,
# so the search runs on the plain build and the replay on the sanitizer build.
python3 tests/fuzz/fuzz_routines.py -max_total_time="$seconds" -max_len=512 -artifact_prefix="$work/" \
  -print_final_stats=1 "$work/corpus" tests/fuzz/corpus 2>"$work/search.log" || {
  tail -n 40 "$work/search.log" >&2
  exit 1
}
grep -E '^(Done|stat::number_of_executed_units)' "$work/search.log" || true

source scripts/sanitizer_env.sh
run_sanitized python3 tests/fuzz/fuzz_routines.py --replay "$work/corpus" tests/fuzz/corpus
