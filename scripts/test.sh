#!/usr/bin/env bash
# Sets up, builds the dev configuration (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test.  Beside the dev build it
# builds the release configuration, the programs the run command starts and
# the benchmarks, so an optimised build that breaks fails this command too.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

release_log=$(mktemp)
trap 'rm -f "$release_log"' EXIT
(cmake --preset release && cmake --build --preset release) >"$release_log" 2>&1 &
release_pid=$!

dev_status=0
{ cmake --preset dev >/dev/null && cmake --build --preset dev; } || dev_status=$?
release_status=0
wait "$release_pid" || release_status=$?
if ((release_status != 0)); then
  cat "$release_log" >&2
  echo "test.sh: the release build failed" >&2
  exit "$release_status"
fi
((dev_status == 0)) || exit "$dev_status"

ctest --preset dev "$@"
