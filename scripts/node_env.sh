# Sourced by the scripts: puts the Node.js that setup.sh brought for the user interface's tools (when the
# system's own is too old for them) first on PATH. Expects $top, the checkout.
if [ -x "$top/.tools/node/bin/node" ]; then
  PATH="$top/.tools/node/bin:$PATH"
  export PATH
fi
