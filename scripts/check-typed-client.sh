#!/usr/bin/env bash
# Generates the TypeScript client types of the UI from an OpenAPI document with openapi-typescript
# and type-checks them, with a probe that uses the answers as named types, with tsc --strict.
# The npm packages go into <work-dir>/node_modules (installed once, like the /docs assets).
# Exit 0: the client type-checks; 77: npm cannot provide the tools (nothing was checked);
# anything else: the client or the probe does not type-check.
set -uo pipefail
document=${1:?usage: check-typed-client.sh <openapi.json> <work-dir>}
work=${2:?usage: check-typed-client.sh <openapi.json> <work-dir>}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
tools="$work/node_modules/.bin"
if [[ ! -x "$tools/openapi-typescript" || ! -x "$tools/tsc" ]]; then
  if ! command -v npm >/dev/null 2>&1; then
    echo "npm is not installed: the typed client cannot be generated" >&2
    exit 77
  fi
  if ! npm install --silent --no-audit --no-fund --prefix "$work" openapi-typescript@7 typescript@5 >"$work/npm.log" 2>&1; then
    echo "npm could not install openapi-typescript and typescript (see $work/npm.log)" >&2
    exit 77
  fi
fi
"$tools/openapi-typescript" "$document" --output "$work/api.d.ts" >"$work/generate.log" 2>&1 || {
  cat "$work/generate.log" >&2
  echo "openapi-typescript refused the document" >&2
  exit 1
}
cp "$here/typed-client-probe.ts" "$work/probe.ts"
"$tools/tsc" --noEmit --strict --skipLibCheck false --target es2022 --module es2022 --moduleResolution node \
  "$work/api.d.ts" "$work/probe.ts"
