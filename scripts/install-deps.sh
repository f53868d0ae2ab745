#!/usr/bin/env bash
# Installs the Debian packages that building and testing tavrix needs, when missing.
set -euo pipefail

need=()
# The status is read whole and then matched, not through `dpkg-query | grep -q`: under pipefail
# that pipe fails whenever grep stops before dpkg-query has finished writing.
have() { [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == *"install ok installed"* ]]; }
for pkg in "$@"; do
  have "$pkg" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${need[*]} (run as root, or install them first)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
