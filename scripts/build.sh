#!/usr/bin/env bash
# Builds the user interface and the native side into build/ (Release with debug info).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/node_env.sh"
cd "$top"
if [ -f ui/package.json ]; then (cd ui && npm run build --silent); fi
# In CI (CI=true) every compiler warning is an error, the test and benchmark programs take the lean
# build (line tables only, linked without debugging information), and the studio's libraries are compiled
# in batches of sources (a unity build: the same sources in far fewer compiler runs).
werror=OFF
lean=OFF
unity=OFF
if [ "${CI:-}" = true ]; then werror=ON; lean=ON; unity=ON; fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVZ_WARNINGS_AS_ERRORS=$werror \
  -DVZ_LEAN_TEST_BUILD=$lean -DVZ_UNITY_BUILD=$unity >/dev/null
cmake --build build -j"$(nproc)"
