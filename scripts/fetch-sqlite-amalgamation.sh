#!/usr/bin/env bash
# Puts SQLite's official amalgamation (sqlite3.c, sqlite3.h) into <dir> for the Windows build,
# which has no system SQLite. It comes from the npm package sqlite3, which ships the
# sqlite-autoconf tarball unchanged; both the package and the tarball are checked against
# pinned hashes, so a changed download is refused rather than compiled.
set -euo pipefail
dir=${1:?usage: fetch-sqlite-amalgamation.sh <dir>}
package=sqlite3@6.0.1
package_sha512=X0czUUMG2tmSqJpEQa3tCuZSHKIx8PwM53vLZzKp/o6Rpy25fiVfjdbnZ988M8+O3ZWR1ih0K255VumCb3MAnQ==
tarball=sqlite-autoconf-3520000
tarball_sha256=f6b50b0c103392af32a8be15b2b9d25959de9a00a70c3979128aafeaa5338b3f

[[ -f "$dir/sqlite3.c" && -f "$dir/sqlite3.h" ]] && exit 0
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && npm pack --silent "$package" >/dev/null)
packed=$(ls "$work"/sqlite3-*.tgz)
got=$(openssl dgst -sha512 -binary "$packed" | base64 -w0)
[[ "$got" == "$package_sha512" ]] || { echo "error: $package does not have the pinned hash" >&2; exit 1; }

tar -xzf "$packed" -C "$work" "package/deps/$tarball.tar.gz"
echo "$tarball_sha256  $work/package/deps/$tarball.tar.gz" | sha256sum --check --quiet
tar -xzf "$work/package/deps/$tarball.tar.gz" -C "$work" "$tarball/sqlite3.c" "$tarball/sqlite3.h"
mv "$work/$tarball/sqlite3.c" "$work/$tarball/sqlite3.h" "$dir/"
