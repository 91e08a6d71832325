#!/usr/bin/env bash
# Builds the user interface and the native side into build/ (Release with debug info).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/node_env.sh"
cd "$top"
if [ -f ui/package.json ]; then (cd ui && npm run build --silent); fi
# In CI (CI=true) every compiler warning is an error, and the test and benchmark programs take the lean
# build (line tables only, linked without debugging information); the studio itself is built the same either way.
werror=OFF
lean=OFF
if [ "${CI:-}" = true ]; then werror=ON; lean=ON; fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVZ_WARNINGS_AS_ERRORS=$werror \
  -DVZ_LEAN_TEST_BUILD=$lean >/dev/null
cmake --build build -j"$(nproc)"
