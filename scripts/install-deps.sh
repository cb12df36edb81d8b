#!/usr/bin/env bash
# Installs what building and testing logdb needs on Debian, when it is missing.
set -euo pipefail

packages=(build-essential cmake pkg-config git libsqlcipher-dev sqlcipher sqlite3 libgtest-dev libcsv-dev
          libcli11-dev nlohmann-json3-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
