#!/usr/bin/env bash
# Installs what Meloria needs to build, test and run on Debian 12 (Clang, its
# sanitizer and libFuzzer runtimes and llvm-symbolizer for the checked build
# and the fuzz targets among them), and fetches
# the Pure Data sources that libpd is compiled from. Safe to repeat: it only
# installs what is missing and only fetches the sources once.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
third_party="$here/third_party"

packages=(
  build-essential cmake pkg-config ninja-build
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-tools-dev qt6-tools-dev-tools
  libgl-dev libxkbcommon-dev
  portaudio19-dev libasound2-dev librtmidi-dev libboost-dev
  jackd2 libjack-jackd2-dev
  libgtest-dev libgmock-dev
  xvfb x11-apps x11-utils xdotool imagemagick fonts-dejavu-core
  dpkg-dev
  clang libclang-rt-dev llvm
)

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# jackd2 asks whether to enable real-time scheduling; answer once, quietly.
export DEBIAN_FRONTEND=noninteractive
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  echo "jackd2 jackd/tweak_rt_limits boolean false" | as_root debconf-set-selections || true
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# libpd is built from the sources of Debian's puredata package. The source
# entry is derived from the machine's own binary entries, so no host is named
# here.
pd_dir="$(ls -d "$third_party"/puredata-*/ 2>/dev/null | head -n 1 || true)"
if [ -z "$pd_dir" ] || [ ! -f "$pd_dir/src/z_libpd.c" ]; then
  src_list=/etc/apt/sources.list.d/meloria-deb-src.sources
  if ! apt-cache showsrc puredata >/dev/null 2>&1 || [ -z "$(apt-cache showsrc puredata 2>/dev/null)" ]; then
    tmp="$(mktemp)"
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      [ "$f" = "$src_list" ] && continue
      # Copy each stanza that carries binary packages, as a source stanza.
      awk 'BEGIN{RS=""; ORS="\n\n"} /(^|\n)Types:[^\n]*deb([ \n]|$)/ && !/Enabled: *no/ {
             gsub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$tmp"
    done
    if [ -f /etc/apt/sources.list ]; then
      grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$tmp.list" || true
    fi
    if [ -s "$tmp" ]; then as_root install -m 644 "$tmp" "$src_list"; fi
    if [ -s "$tmp.list" ]; then as_root install -m 644 "$tmp.list" /etc/apt/sources.list.d/meloria-deb-src.list; fi
    rm -f "$tmp" "$tmp.list"
    as_root apt-get update -qq
  fi
  mkdir -p "$third_party"
  (cd "$third_party" && apt-get source --download-only -qq puredata && \
     dpkg-source --skip-patches -x puredata_*.dsc >/dev/null 2>&1 || \
     (cd "$third_party" && apt-get source -qq puredata))
  pd_dir="$(ls -d "$third_party"/puredata-*/ | head -n 1)"
fi
[ -f "$pd_dir/src/z_libpd.c" ] || { echo "setup: libpd sources missing in $pd_dir" >&2; exit 1; }
echo "setup: dependencies ready (Pure Data sources in ${pd_dir%/})"
