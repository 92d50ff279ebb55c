#!/usr/bin/env bash
# The program's window as a picture, without a display of one's own: under
# Xvfb the program is started by scripts/studio.sh, and once xwininfo lists
# its window the screen is captured with ImageMagick into
# build/screenshots/xvfb-main.png. Xvfb has no window manager, so the picture
# has no title bar. The program is then ended by its process id.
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
