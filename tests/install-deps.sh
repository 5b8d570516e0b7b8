#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that the build and the tests use, when any
# of them is missing. Independent readers only: zlib inflates our streams, qpdf and
# poppler check and read our PDFs; none of them is linked into the library. The command
# finds fonts with fontconfig, subsets them with HarfBuzz and measures cells with utf8proc;
# its tests use the DejaVu fonts (an oblique one among them) and Noto CJK (FreeType reads
# the subsets back). Documents with embedded fonts are also opened by mupdf and
# ghostscript; URW's fonts give a CFF font that is not CID-keyed. groff checks the manual
# page and makes a page of terminal output for the command.
set -euo pipefail
packages=(cmake g++ make libgtest-dev zlib1g-dev qpdf poppler-utils locales binutils pkgconf
  libfontconfig-dev libharfbuzz-dev libutf8proc-dev libfreetype-dev fontconfig
  fonts-dejavu-core fonts-dejavu-extra fonts-noto-cjk fonts-urw-base35 mupdf-tools ghostscript
  groff-base python3 "$@")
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
