#!/usr/bin/env bash
# Orvella Studio on the sample network: installs what is missing, builds the
# program and the example programs in build/ (the tree scripts/test.sh
# uses), fetches and imports the sample once, lists its network in the
# program's settings and starts the program.
#
#   scripts/studio.sh                 # settings in build/studio-config/
#   scripts/studio.sh --own-settings  # the user's own data folder (~/.config/orvellastudio/)
#   scripts/studio.sh --prepare       # everything but the start
#
# Without a display it prints how to use the library without one, and exits 2
# before it installs or builds anything. KOVRA_BUILD_JOBS=n builds with n
# jobs (default: every core).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

usage() {
  sed -n '8,10s/^#   /  /p' "${BASH_SOURCE[0]}"
}

own_settings=0
prepare=0
for arg in "$@"; do
  case "$arg" in
    --own-settings) own_settings=1 ;;
    --prepare) prepare=1 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "studio.sh: unknown option $arg; the options are:" >&2; usage >&2; exit 1 ;;
  esac
done

no_display_guide() {
  cat <<'GUIDE'
Orvella Studio needs a display (DISPLAY or WAYLAND_DISPLAY); there is none.
Without one, the library is used through examples/: each main.cpp shows the
calls, and examples/CMakeLists.txt how to link `kovra`.

  scripts/sample.sh
      builds the example programs, fetches, imports and checks the sample
  build/examples/kovra-import -o net sample/shp/roads.shp
      imports and prints the report
  build/examples/kovra-open net
      prints links, nodes, highest degree, cells
  build/examples/kovra-attributes -d net --roadname 1 sample/shp/roads.dbf name --show 5 --named
      writes and shows road names
  scripts/studio-shot.sh
      shows the window as a picture (build/screenshots/xvfb-main.png)
GUIDE
}

# Qt aborts without a display unless a platform is named; nothing is
# installed or built for a program that cannot start.
if [ "$prepare" = 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  no_display_guide
  exit 2
fi

jobs="${KOVRA_BUILD_JOBS:-$(nproc)}"
case "$jobs" in
  '' | *[!0-9]* | 0) echo "studio.sh: KOVRA_BUILD_JOBS must be a number of jobs above 0, not \"$jobs\"" >&2; exit 1 ;;
esac

# The settings file the program will use: a folder or anything else in its
# place would leave the program without its list, so it is named before any
# work starts.
if [ "$own_settings" = 1 ]; then
  # Where the program looks: an absolute XDG_CONFIG_HOME, else the home's .config.
  config_base="${XDG_CONFIG_HOME:-}"
  if [ "${config_base#/}" = "$config_base" ]; then
    home="${HOME:-}"
    [ "${home#/}" != "$home" ] || home="$(getent passwd "$(id -u)" | cut -d: -f6)"
    config_base="$home/.config"
  fi
  ini="$config_base/orvellastudio/orvellastudio.ini"
else
  ini="$root/build/studio-config/orvellastudio/orvellastudio.ini"
fi
if [ -e "$ini" ] && [ ! -f "$ini" ]; then
  echo "studio.sh: the settings path $ini is not a file ($(stat -c %F "$ini")); move it away and start again" >&2
  exit 1
fi

bash scripts/deps.sh --sample

# The configuration scripts/test.sh and scripts/sample.sh use: a second run
# rebuilds nothing. A tree already configured so is left to ninja, which
# configures again when a CMakeLists.txt changed.
if ! grep -qx 'CMAKE_BUILD_TYPE:STRING=RelWithDebInfo' build/CMakeCache.txt 2>/dev/null || [ ! -f build/build.ninja ]; then
  if ! cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null; then
    echo "studio.sh: configuring build/ failed (cmake's message is above)" >&2
    exit 1
  fi
fi
if ! cmake --build build -j "$jobs" --target orvellastudio kovra-import kovra-open kovra-attributes; then
  echo "studio.sh: the build failed (the compiler's output is above)" >&2
  exit 1
fi

# The sample, once. A failure is reported, and the program starts without it.
sample="$root/sample"
if [ ! -f "$sample/net-shp/kovra_config.ini" ]; then
  log="$root/build/sample.log"
  echo "studio.sh: fetching and importing the sample (scripts/sample.sh, a few minutes; output in build/sample.log)"
  if bash scripts/sample.sh >"$log" 2>&1; then
    echo "studio.sh: the sample is ready"
  else
    echo "studio.sh: the sample could not be prepared: $(grep '^sample.sh: failed while' "$log" | tail -n 1 ||
      echo "scripts/sample.sh failed")" >&2
    echo "studio.sh: the last lines of build/sample.log:" >&2
    tail -n 15 "$log" | sed 's/^/  /' >&2
    echo "studio.sh: going on without the sample" >&2
  fi
fi

# The data folder: the program's own under build/, unless --own-settings.
if [ "$own_settings" = 1 ]; then
  echo "studio.sh: your own settings (orvellastudio.ini under \${XDG_CONFIG_HOME:-~/.config}/orvellastudio/);" \
       "\"Add\" on \"Manage Networks\" finds a network by its kovra_config.ini"
else
  config_home="$root/build/studio-config"
  data="$config_home/orvellastudio"
  if ! err="$(mkdir -p "$data" 2>&1)"; then
    echo "studio.sh: cannot make the data folder $data: ${err#mkdir: }" >&2
    exit 1
  fi
  # A settings file that exists is the user's: it is never rewritten here.
  if [ ! -e "$ini" ] && [ -f "$sample/net-shp/kovra_config.ini" ]; then
    tmp="$(mktemp "$ini.XXXXXX")"
    {
      printf '[Network_1]\nID=1\nAttributes=1\nCoord3cache=0\nEncryption=0\nExternalID=2\n'
      printf 'Limit1=1\nLimit2=0\nLimit3=0\nPath=%s/\nRoadname=1\nSpatialIndex=1\n' "$sample/net-shp"
      for c in $(seq 0 31); do printf 'Speed%d=60\n' "$c"; done
      printf 'Turn=\n'
    } >"$tmp"
    chmod 644 "$tmp"
    # -T: never into a folder that appeared meanwhile.
    if ! err="$(mv -T "$tmp" "$ini" 2>&1)"; then
      rm -f "$tmp"
      echo "studio.sh: cannot write the settings file $ini: ${err#mv: }" >&2
      exit 1
    fi
    echo "studio.sh: the sample network sample/net-shp is listed on \"Manage Networks\" ($ini)"
  fi
  export XDG_CONFIG_HOME="$config_home"
fi
if [ -f "$sample/net-shp/kovra_config.ini" ]; then
  echo "studio.sh: input files for the Import tab (\"Add Files\"):"
  for f in shp/roads.shp mif/roads.mif tab/roads.tab; do echo "  $sample/$f"; done
fi

if [ "$prepare" = 1 ]; then
  echo "studio.sh: prepared; scripts/studio.sh starts the program"
  exit 0
fi
exec "$root/build/app/orvellastudio"
