# Sourced by the scripts: puts the Node.js that setup.sh brought for the user interface's tools (when the
# system's own is too old for them) first on PATH. Expects $top, the checkout. That Node.js carries its
# own certificate authorities; the system's are added, so that it trusts what Debian's own Node.js would.
if [ -x "$top/.tools/node/bin/node" ]; then
  PATH="$top/.tools/node/bin:$PATH"
  export PATH
  if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -r /etc/ssl/certs/ca-certificates.crt ]; then
    NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
    export NODE_EXTRA_CA_CERTS
  fi
fi
