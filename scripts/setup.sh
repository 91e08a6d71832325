#!/usr/bin/env bash
# Installs whatever the studio needs that this machine lacks: Debian packages from
# deps/debian-packages.txt and the user interface's npm packages (npm ci).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

mapfile -t wanted < <(grep -v -E '^\s*(#|$)' deps/debian-packages.txt)
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The user interface's tools (Vite, Vitest, jsdom) need Node.js 20.19 or newer. Debian 12's own (18.x) is
# taken only as the client that fetches a newer one from the npm registry, into .tools/node.
node_min=20.19.0
node_pin=22.24.0
npm_pin=10.9.4
. "$top/scripts/node_env.sh"
node_new_enough() {
  command -v node >/dev/null 2>&1 || return 1
  local v
  v=$(node -p 'process.versions.node' 2>/dev/null) || return 1
  [ "$(printf '%s\n%s\n' "$node_min" "$v" | sort -V | head -n1)" = "$node_min" ]
}
if ! node_new_enough && ! command -v npm >/dev/null 2>&1; then missing+=(nodejs npm); fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if ! node_new_enough; then
  case "$(uname -m)" in
    x86_64) node_arch=x64 ;;
    aarch64) node_arch=arm64 ;;
    *) echo "setup: no Node.js package for $(uname -m); install Node.js $node_min or newer" >&2; exit 1 ;;
  esac
  echo "setup: Node.js $node_pin for the user interface's tools, into .tools/node"
  rm -rf .tools/node
  mkdir -p .tools/node/bin
  npm install --prefix .tools/node/pkg --no-save --no-audit --no-fund --loglevel=error \
    "node-linux-$node_arch@$node_pin" "npm@$npm_pin"
  ln -s "../pkg/node_modules/node-linux-$node_arch/bin/node" .tools/node/bin/node
  for tool in npm npx; do
    printf '#!/bin/sh\nexec "$(dirname "$0")/node" "$(dirname "$0")/../pkg/node_modules/npm/bin/%s-cli.js" "$@"\n' \
      "$tool" > ".tools/node/bin/$tool"
    chmod +x ".tools/node/bin/$tool"
  done
  . "$top/scripts/node_env.sh"
  node_new_enough || { echo "setup: the Node.js in .tools/node does not run" >&2; exit 1; }
fi

if [ -f ui/package-lock.json ]; then
  if [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
    (cd ui && npm ci --no-audit --no-fund)
  fi
fi
