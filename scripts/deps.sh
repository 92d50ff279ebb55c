#!/usr/bin/env bash
# Installs every Debian package the build, tests and benchmarks need.
# Idempotent: asks dpkg first and touches apt only when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ ccache git pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev icu-devtools
  python3 python3-icu libxml2-utils jq locales
  gdal-bin libgdal-dev shapelib
  clang libclang-rt-14-dev
  libboost-dev libboost-graph-dev libgeos-dev libcgal-dev
  valgrind
  qt6-base-dev qt6-svg-dev fonts-dejavu-core imagemagick
  xvfb xauth x11-utils xdg-utils
  # The window's frame at 800x600 (scripts/studio-shot.sh): openbox frames
  # a window where and as large as the program asks, as many desktops do,
  # so a frame that does not fit shows (a manager that pushes windows back
  # onto the screen would hide it); wmctrl closes it as its close button does.
  openbox wmctrl
)
# The sample import (scripts/sample.sh) also fetches its data with npm.
if [ "${1:-}" = "--sample" ] && ! command -v npm >/dev/null; then packages+=(npm); fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
# Without root and without sudo nothing can be installed: say what is needed.
cannot_install() {
  echo "deps.sh: not root and no sudo; as root, run: apt-get install $*" >&2
  exit 1
}

# One dpkg query for all of them: a second run costs a fraction of a second.
installed="$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" { print $1 }' || true)"
missing=()
for p in "${packages[@]}"; do
  if ! grep -qxF "$p" <<<"$installed"; then missing+=("$p"); fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "${#sudo_cmd[@]}" -gt 0 ] && ! command -v sudo >/dev/null; then cannot_install "${missing[@]}"; fi
  echo "deps.sh: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Number-format tests run under German and French locales: the library's
# output must ignore them, the desktop program's regional texts follow them.
need_gen=0
for loc in de_DE fr_FR; do
  if ! locale -a 2>/dev/null | grep -qi "^${loc}\.utf-\?8$"; then
    need_gen=1
    if [ -f /etc/locale.gen ]; then
      "${sudo_cmd[@]}" sed -i "s/^# *\(${loc}.UTF-8 UTF-8\)/\1/" /etc/locale.gen
      grep -q "^${loc}.UTF-8 UTF-8" /etc/locale.gen || echo "${loc}.UTF-8 UTF-8" | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
    fi
  fi
done
if [ "$need_gen" = 1 ] && [ "${#sudo_cmd[@]}" -gt 0 ] && ! command -v sudo >/dev/null; then
  cannot_install locales "(and de_DE.UTF-8, fr_FR.UTF-8 in /etc/locale.gen, then locale-gen)"
fi
if [ "$need_gen" = 1 ]; then "${sudo_cmd[@]}" locale-gen >/dev/null; fi
