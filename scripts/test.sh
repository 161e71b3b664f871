#!/usr/bin/env bash
# Sets up, builds the dev configuration (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test.  Beside the dev build it
# builds the release configuration, the programs the run command starts and
# the benchmarks, so an optimised build that breaks fails this command too,
# and the fuzz targets with clang and its warnings as errors, which refuse
# code that g++ takes: nothing else builds them, so a break shows here.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

release_log=$(mktemp)
fuzz_log=$(mktemp)
trap 'rm -f "$release_log" "$fuzz_log"' EXIT
(cmake --preset release && cmake --build --preset release) >"$release_log" 2>&1 &
release_pid=$!
(cmake --preset fuzz && cmake --build --preset fuzz) >"$fuzz_log" 2>&1 &
fuzz_pid=$!

dev_status=0
{ cmake --preset dev >/dev/null && cmake --build --preset dev; } || dev_status=$?
release_status=0
wait "$release_pid" || release_status=$?
fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?
if ((release_status != 0)); then
  cat "$release_log" >&2
  echo "test.sh: the release build failed" >&2
  exit "$release_status"
fi
if ((fuzz_status != 0)); then
  cat "$fuzz_log" >&2
  echo "test.sh: the fuzz build failed" >&2
  exit "$fuzz_status"
fi
((dev_status == 0)) || exit "$dev_status"

ctest --preset dev "$@"
