#!/usr/bin/env bash
# Installs, with apt-get, what the benchmarks need when any of it is missing: the build
# tools, the peers (zlib, libdeflate, libharu), the Debian packages whose files form the
# encoder corpus (pinned by SHA-256 in bench/corpus.cpp), and pkg-config.
set -euo pipefail
packages=(cmake g++ make pkg-config zlib1g-dev libdeflate-dev libhpdf-dev
  base-files libgtest-dev tcl8.6-dev wamerican wamerican-insane pci.ids)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
