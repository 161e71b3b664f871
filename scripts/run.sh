#!/usr/bin/env bash
# Sets up, builds the release configuration and starts the graphical program.
# Arguments are passed to OrvelISO.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target OrvelISO vrel
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display to show OrvelISO on; the console program is ./build/release/cli/vrel"
  exit 1
fi
exec ./build/release/gui/OrvelISO "$@"
