#!/usr/bin/env bash
# Fetches the SQLite engine logdb builds (SQLite3 Multiple Ciphers, from the npm package that
# platform/sqlite3mc/engine.pin names), checks it against the checksums pinned there, and prints the
# folder that holds sqlite3.c and sqlite3.h. The download is cached outside the source tree and
# checked again on every use.
#   scripts/fetch-sqlite.sh [CACHE_DIR]   (default: $LOGDB_CACHE_DIR, else ~/.cache/logdb)
set -euo pipefail

pin_file="$(dirname "$0")/../platform/sqlite3mc/engine.pin"
pin() {
  local value
  value=$(sed -n "s/^$1=//p" "$pin_file")
  [ -n "$value" ] || { echo "fetch-sqlite.sh: $pin_file names no $1" >&2; exit 1; }
  printf '%s\n' "$value"
}
package=$(pin package)
version=$(pin version)
tarball_sha256=$(pin tarball_sha256)
source_sha256=$(pin sqlite3_c_sha256)
header_sha256=$(pin sqlite3_h_sha256)

cache=${1:-${LOGDB_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/logdb}}
dest="$cache/$package-$version"
tarball="$cache/$package-$version.tgz"

sha_of() { sha256sum "$1" | cut -d' ' -f1; }

checked() {
  [ -f "$dest/sqlite3.c" ] && [ -f "$dest/sqlite3.h" ] &&
    [ "$(sha_of "$dest/sqlite3.c")" = "$source_sha256" ] && [ "$(sha_of "$dest/sqlite3.h")" = "$header_sha256" ]
}

if ! checked; then
  command -v npm >/dev/null || { echo "fetch-sqlite.sh: npm is needed (scripts/install-deps.sh installs it)" >&2; exit 1; }
  mkdir -p "$cache"
  if [ ! -f "$tarball" ] || [ "$(sha_of "$tarball")" != "$tarball_sha256" ]; then
    work=$(mktemp -d "$cache/.fetch-XXXXXX")
    trap 'rm -rf "$work"' EXIT
    (cd "$work" && npm pack --silent "$package@$version" >/dev/null)
    got=$(sha_of "$work/$package-$version.tgz")
    if [ "$got" != "$tarball_sha256" ]; then
      echo "fetch-sqlite.sh: $package-$version.tgz has SHA-256 $got, expected $tarball_sha256" >&2
      exit 1
    fi
    mv "$work/$package-$version.tgz" "$tarball"
  fi
  rm -rf "$dest.tmp" && mkdir -p "$dest.tmp"
  tar -xzf "$tarball" -C "$dest.tmp" --strip-components=3 package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
  rm -rf "$dest" && mv "$dest.tmp" "$dest"
  checked || { echo "fetch-sqlite.sh: the extracted amalgamation does not match its checksums" >&2; exit 1; }
fi
echo "$dest"
