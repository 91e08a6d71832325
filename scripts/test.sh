#!/usr/bin/env bash
# Sets up, builds and runs every test: the user interface's (Vitest) and the native side's (CTest,
# which also starts the real sound server, streaming server and windows that integration tests use).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
. "$top/scripts/node_env.sh"
"$top/scripts/build.sh"
cd "$top"
status=0
if [ -f ui/package.json ]; then (cd ui && npx vitest run) || status=1; fi
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 900 || status=1
exit $status
