#!/usr/bin/env bash
# Sets up, builds the release configuration and starts the console program.
# Arguments are passed to vrel.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target vrel
exec ./build/release/cli/vrel "$@"
