#!/usr/bin/env bash
# scripts/studio.sh and scripts/sample.sh in a copy of the scripts folder,
# with deps.sh and cmake replaced by recorders (cmake's --build fails when
# FAKE_BUILD_FAILS is set): what each launcher does before any real work.
#
#   launchers.sh PROJECT_DIR
set -uo pipefail
project="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A fresh root with the launchers, recorders and a sample that looks ready.
fresh_root() {
  root="$work/root$1"
  mkdir -p "$root/scripts" "$root/bin" "$root/sample/net-shp" "$root/home"
  cp "$project/scripts/studio.sh" "$project/scripts/sample.sh" "$root/scripts/"
  printf '#!/usr/bin/env bash\necho "deps.sh $*" >> "%s/calls"\n' "$root" > "$root/scripts/deps.sh"
  printf '#!/usr/bin/env bash\necho "cmake $*" >> "%s/calls"\n' "$root" > "$root/bin/cmake"
  printf 'case " $* " in *" --build "*) [ -z "${FAKE_BUILD_FAILS:-}" ] || exit 1 ;; esac\n' >> "$root/bin/cmake"
  chmod +x "$root/bin/cmake"
  : > "$root/sample/net-shp/kovra_config.ini"
  : > "$root/calls"
}
# run NAME ARGS...: the launcher with a display unless the caller empties it.
run() {
  local script="$1"; shift
  (cd "$root" && PATH="$root/bin:$PATH" HOME="$root/home" bash "scripts/$script" "$@") > "$root/out" 2>&1
}

# 1. No display: the guide and status 2, before anything is installed or built.
fresh_root 1
DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM= run studio.sh; status=$?
[ "$status" = 2 ] || fail "no display: status $status, not 2"
grep -q '^  build/examples/kovra-import -o net sample/shp/roads.shp$' "$root/out" || fail "no display: no guide"
[ ! -s "$root/calls" ] || fail "no display: it ran $(tr '\n' ';' < "$root/calls")"

# 2. The settings path is a folder: said, status 1, nothing put into it.
fresh_root 2
ini="$root/build/studio-config/orvellastudio/orvellastudio.ini"
mkdir -p "$ini"
DISPLAY=:0 run studio.sh --prepare; status=$?
[ "$status" = 1 ] || fail "settings folder: status $status, not 1"
grep -qF "studio.sh: the settings path $ini is not a file (directory); move it away and start again" "$root/out" ||
  fail "settings folder: $(cat "$root/out")"
[ -z "$(ls -A "$ini")" ] || fail "settings folder: something was put into it: $(ls -A "$ini")"
grep -q 'listed on' "$root/out" && fail "settings folder: it says the sample is listed"
[ ! -s "$root/calls" ] || fail "settings folder: it ran $(tr '\n' ';' < "$root/calls")"
# The same for the user's own settings.
fresh_root 2b
own="$root/xdg/orvellastudio/orvellastudio.ini"
mkdir -p "$own"
DISPLAY=:0 XDG_CONFIG_HOME="$root/xdg" run studio.sh --own-settings --prepare; status=$?
[ "$status" = 1 ] && grep -qF "the settings path $own is not a file" "$root/out" ||
  fail "own settings folder: status $status: $(cat "$root/out")"

# 3. Both launchers build with KOVRA_BUILD_JOBS jobs.
fresh_root 3
DISPLAY=:0 KOVRA_BUILD_JOBS=3 run studio.sh --prepare; status=$?
[ "$status" = 0 ] || fail "studio.sh jobs: status $status: $(cat "$root/out")"
grep -q '^cmake --build build -j 3 ' "$root/calls" || fail "studio.sh jobs: $(cat "$root/calls")"
[ -f "$root/build/studio-config/orvellastudio/orvellastudio.ini" ] || fail "studio.sh: no settings file written"
DISPLAY=:0 KOVRA_BUILD_JOBS=x run studio.sh --prepare; status=$?
[ "$status" = 1 ] && grep -qF 'KOVRA_BUILD_JOBS must be a number of jobs above 0, not "x"' "$root/out" ||
  fail "studio.sh bad jobs: status $status: $(cat "$root/out")"
fresh_root 4
FAKE_BUILD_FAILS=1 KOVRA_BUILD_JOBS=3 run sample.sh; status=$?
[ "$status" != 0 ] || fail "sample.sh: the failed build passed"
grep -q '^sample.sh: failed while building the example programs$' "$root/out" || fail "sample.sh: $(cat "$root/out")"
grep -q '^cmake --build build -j 3 ' "$root/calls" || fail "sample.sh jobs: $(cat "$root/calls")"

[ "$failures" = 0 ] && echo "launchers: every check passed"
exit "$failures"
