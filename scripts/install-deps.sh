#!/usr/bin/env bash
# Installs, when missing, the Debian packages that building and testing logdb needs, and any more
# that are named on the command line (the benchmark, reliability and Windows scripts add theirs).
set -euo pipefail

packages=(build-essential cmake pkg-config git patch libsqlcipher-dev sqlcipher sqlite3 libgtest-dev
          libcli11-dev nlohmann-json3-dev "$@")
# The tool's pager, the terminal its tests drive, and time zones for its time tests.
packages+=(less tmux tzdata)
# The browser the report's page is tested in, and the font its page names first on Linux.
packages+=(chromium fonts-dejavu-core)
# logdb forward: TLS through GnuTLS (RELP is its own); its tests run rsyslog with RELP (imrelp) and TLS
# and make their certificates with openssl.
packages+=(libgnutls28-dev rsyslog rsyslog-relp rsyslog-gnutls openssl)
# logdb --central reads the site's table through libpq; its tests start their own PostgreSQL and an
# rsyslog that writes the table with ompgsql.
packages+=(libpq-dev postgresql rsyslog-pgsql)
# npm fetches the SQLite engine's amalgamation (scripts/fetch-sqlite.sh); any npm will do.
command -v npm >/dev/null 2>&1 || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  # rsyslog-pgsql would otherwise make a database of its own and log every message of this machine
  # there; the tests give rsyslog their own configuration.
  echo "rsyslog-pgsql rsyslog-pgsql/dbconfig-install boolean false" | $sudo debconf-set-selections
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
