#!/usr/bin/env bash
# Puts playwright-core (npm) into <dir>/node_modules, for the login test that drives Debian's
# Chromium. Skips npm when the package is already there.
set -euo pipefail
dir=${1:?usage: fetch-browser-test-tools.sh <dir>}
[[ -f "$dir/node_modules/playwright-core/package.json" ]] && exit 0
mkdir -p "$dir"
npm install --silent --no-audit --no-fund --prefix "$dir" playwright-core@1.64.1 >/dev/null
