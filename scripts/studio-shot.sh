#!/usr/bin/env bash
# The program's window as a picture, without a display of one's own: under
# Xvfb the program is started by scripts/studio.sh, and once xwininfo lists
# its window the screen is captured with ImageMagick into
# build/screenshots/xvfb-main.png. Xvfb has no window manager, so the picture
# has no title bar. The program is then ended by its process id.
#
# Then the window's frame on a small screen: an 800x600 Xvfb under the
# window manager openbox, whose free area leaves 30 px at the bottom (as a
# panel would). The program starts with settings of its own twice; each
# time the whole frame, title bar included (xwininfo for the window, xprop
# for the frame around it), must lie inside the free area, and the place the
# program keeps when it is closed (wmctrl, as the close button does) must be
# the frame's. Pictures: build/screenshots/xvfb-800x600-first.png and
# xvfb-800x600-second.png.
#
#   scripts/studio-shot.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/studio.sh --prepare

mkdir -p build/screenshots
out="$root/build/screenshots/xvfb-main.png"
log="$root/build/screenshots/xvfb-main.log"
rm -f "$out"

# Runs under xvfb-run: DISPLAY is Xvfb's, and Qt takes its X11 platform.
read -r -d '' shot <<'SHOT' || true
set -u
out="$1"; log="$2"; title="Orvella Studio 1.07"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
# studio.sh ends in exec: its process id becomes the program's.
bash scripts/studio.sh >"$log" 2>&1 &
pid=$!
deadline=$((SECONDS + 60))
seen=0
while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$pid" 2>/dev/null; do
  if xwininfo -root -tree 2>/dev/null | grep -qF "\"$title\""; then seen=1; break; fi
  sleep 0.5
done
status=1
if [ "$seen" = 1 ]; then
  # The window is mapped before it is painted: capture until the picture
  # shows more than a few colours (a drawn window has anti-aliased text).
  while [ "$SECONDS" -lt "$deadline" ]; do
    sleep 1
    import -window root "$out"
    colours="$(identify -format '%k' "$out")"
    if [ "$colours" -gt 16 ]; then status=0; break; fi
  done
  [ "$status" = 0 ] || echo "studio-shot.sh: the window was seen, but the picture holds only $colours colours" >&2
  if [ "$(readlink "/proc/$pid/exe" || true)" != "$PWD/build/app/orvellastudio" ]; then
    echo "studio-shot.sh: process $pid is not the program" >&2; status=1
  fi
else
  echo "studio-shot.sh: \"$title\" was not seen within 60 s" >&2
fi
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
exit "$status"
SHOT

if ! xvfb-run -a -s "-screen 0 1280x800x24" bash -c "$shot" studio-shot "$out" "$log"; then
  echo "studio-shot.sh: no picture; the program's output (build/screenshots/xvfb-main.log):" >&2
  sed 's/^/  /' "$log" >&2
  exit 1
fi
echo "studio-shot.sh: $out ($(identify -format '%wx%h, %k colours' "$out"))"

# Runs under xvfb-run at 800x600: the frame check.
read -r -d '' frame <<'FRAME' || true
set -u
program="$1"; shots="$2"; work="$3"; title="Orvella Studio 1.07"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
pid=""
fail() {
  echo "studio-shot.sh: 800x600: $*" >&2
  [ -z "$pid" ] || kill "$pid" 2>/dev/null
  exit 1
}
cat > "$work/rc.xml" <<'RC'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>0</top><bottom>30</bottom><left>0</left><right>0</right></margins>
</openbox_config>
RC
# Its log and session files go with the rest, not into the user's home.
XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" openbox --config-file "$work/rc.xml" \
  >"$work/openbox.log" 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null' EXIT
# The window manager is there once it has named its free area.
area=""
for _ in $(seq 1 40); do
  area="$(xprop -root _NET_WORKAREA 2>/dev/null | sed -n 's/^_NET_WORKAREA(CARDINAL) = //p' | cut -d, -f1-4 | tr -d ,)"
  [ -n "$area" ] && break
  sleep 0.25
done
[ -n "$area" ] || fail "openbox did not start: $(cat "$work/openbox.log")"
read -r ax ay aw ah <<<"$area"
[ "$ah" -lt 600 ] || fail "the free area $aw x $ah does not leave out the bottom margin"

for start in first second; do
  XDG_CONFIG_HOME="$work/config" "$program" >"$work/$start.log" 2>&1 &
  pid=$!
  # The window, framed, and still: the program fits its frame once the
  # window manager has framed it.
  id="" last="" place=""
  deadline=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$pid" 2>/dev/null; do
    sleep 0.5
    [ -n "$id" ] || id="$(xwininfo -root -tree 2>/dev/null | grep -F "\"$title\"" | awk '{print $1}' | head -n 1)"
    [ -n "$id" ] || continue
    extents="$(xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/^_NET_FRAME_EXTENTS(CARDINAL) = //p' | tr -d ,)"
    [ -n "$extents" ] || continue
    read -r el er et eb <<<"$extents"
    geometry="$(xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
      /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}')"
    read -r cx cy cw ch <<<"$geometry"
    now="$((cx - el)) $((cy - et)) $((cw + el + er)) $((ch + et + eb))"
    if [ "$now" = "$last" ]; then place="$now"; break; fi
    last="$now"
  done
  [ -n "$place" ] || fail "$start start: no framed window within 60 s: $(cat "$work/$start.log")"
  import -window root "$shots/xvfb-800x600-$start.png"
  read -r fx fy fw fh <<<"$place"
  if [ "$fx" -lt "$ax" ] || [ "$fy" -lt "$ay" ] || [ $((fx + fw)) -gt $((ax + aw)) ] || [ $((fy + fh)) -gt $((ay + ah)) ]; then
    fail "$start start: the frame at $fx,$fy, $fw x $fh (title bar and borders $et, $eb, $el, $er px) is not inside the free area $ax,$ay, $aw x $ah"
  fi
  # Closed as by its close button: the program keeps the frame's place.
  wmctrl -c "$title" || fail "$start start: wmctrl could not close the window"
  for _ in $(seq 1 80); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
  if kill -0 "$pid" 2>/dev/null; then kill "$pid"; fail "$start start: the program did not end when its window was closed"; fi
  kept="$(tr -d '\r' <"$work/config/orvellastudio/orvellastudio.ini" |
    awk -F= '$1 == "left" {l=$2} $1 == "top" {t=$2} $1 == "width" {w=$2} $1 == "height" {h=$2} END {print l, t, w, h}')"
  [ "$kept" = "$place" ] || fail "$start start: the settings file keeps \"$kept\", the frame was \"$place\""
  echo "studio-shot.sh: 800x600, $start start: the frame at $fx,$fy, $fw x $fh lies inside the free area $ax,$ay, $aw x $ah"
done
FRAME

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config"
if ! xvfb-run -a -s "-screen 0 800x600x24" bash -c "$frame" studio-frame "$root/build/app/orvellastudio" \
    "$root/build/screenshots" "$work"; then
  exit 1
fi
