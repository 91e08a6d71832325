#!/usr/bin/env bash
# Sets up, builds and starts the studio.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
exec "$top/build/bin/velvicast-studio" "$@"
