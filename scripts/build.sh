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
# With ccache on the machine every compiler run goes through it. Paths under the clone enter its key
# relative to the clone and the build folder's path not at all, so a fresh clone anywhere finds what an
# earlier clone compiled; precompiled headers are cached as well. The cache is the user's
# (CCACHE_DIR when set, else ccache's own in ~/.cache), at most 8 GB unless CCACHE_MAXSIZE says otherwise.
launcher=""
if command -v ccache >/dev/null 2>&1; then
  launcher="$(command -v env);CCACHE_BASEDIR=$top;CCACHE_NOHASHDIR=1;CCACHE_SLOPPINESS=pch_defines,time_macros"
  launcher="$launcher;CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G};$(command -v ccache)"
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVZ_WARNINGS_AS_ERRORS=$werror \
  -DVZ_LEAN_TEST_BUILD=$lean -DVZ_UNITY_BUILD=$unity \
  "-DCMAKE_C_COMPILER_LAUNCHER=$launcher" "-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher" >/dev/null
cmake --build build -j"$(nproc)"
