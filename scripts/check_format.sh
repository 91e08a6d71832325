#!/usr/bin/env bash
# Fails when a C++ file of the checkout differs from clang-format's layout (.clang-format) or a file
# of the user interface from Prettier's (ui/.prettierrc). Lists the files that differ.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
status=0
mapfile -d '' cpp < <(find src tests bench tools components -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' \) -print0 2>/dev/null)
if ! command -v clang-format >/dev/null; then
  echo "clang-format is not installed (scripts/setup.sh installs it)" >&2
  status=1
elif ! clang-format --dry-run -Werror "${cpp[@]}"; then
  status=1
fi
. "$top/scripts/node_env.sh"
if [ -x ui/node_modules/.bin/prettier ]; then
  (cd ui && npm run --silent format:check) || status=1
else
  echo "ui/node_modules is missing (scripts/setup.sh installs it)" >&2
  status=1
fi
exit $status
