#!/usr/bin/env bash
# Shows the lane's own kiosk window (a build made with -DLANE_KIOSK_WINDOW=ON) on a virtual
# display, saves a screenshot of it, then closes it through the staff door's kiosk exit with the
# built-in manager's badge and PIN and checks that the lane then ends with status 0.
#   scripts/kiosk-window-check.sh LANE_PROGRAM MANAGER_BADGE MANAGER_PIN SCREENSHOT.png
# Needs xvfb-run, xwd and ImageMagick's convert (Debian: xvfb xauth x11-apps imagemagick).
set -euo pipefail
if [ "$#" -ne 4 ]; then
  echo "usage: $0 LANE_PROGRAM MANAGER_BADGE MANAGER_PIN SCREENSHOT.png" >&2
  exit 2
fi
program=$1 badge=$2 pin=$3 shot=$4
for tool in xvfb-run xwd convert curl; do
  command -v "$tool" >/dev/null || { echo "kiosk-window-check: $tool is missing" >&2; exit 2; }
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/kiosk-window-XXXXXX")
trap 'rm -rf "$dir"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$dir/inner.sh" <<'INNER'
set -u
program=$1 dir=$2 port=$3 badge=$4 pin=$5 shot=$6
"$program" -dir "$dir/lane" -no-setup -addr "127.0.0.1:$port" >"$dir/lane.log" 2>&1 &
lane=$!
for _ in $(seq 1 100); do
  curl -fsS "http://127.0.0.1:$port/healthz" >/dev/null 2>&1 && break
  sleep 0.2
done
grep -q "kiosk window shown" "$dir/lane.log" || sleep 2
sleep 6  # the page loads and draws
xwd -root -silent | convert xwd:- "$shot"
curl -fsS -X POST -H 'Content-Type: application/json' \
  -d "{\"badge\":\"$badge\",\"pin\":\"$pin\"}" "http://127.0.0.1:$port/api/kiosk/exit" >/dev/null
for _ in $(seq 1 50); do
  kill -0 "$lane" 2>/dev/null || break
  sleep 0.2
done
if kill -0 "$lane" 2>/dev/null; then
  echo "kiosk-window-check: the lane still runs after its window closed" >&2
  kill "$lane"
  exit 1
fi
wait "$lane"
status=$?
grep -q "kiosk window shown" "$dir/lane.log" || { echo "kiosk-window-check: no kiosk window was shown" >&2; cat "$dir/lane.log" >&2; exit 1; }
echo "lane ended with status $status"
exit "$status"
INNER
mkdir -p "$dir/lane"
xvfb-run -a -s "-screen 0 1080x1920x24" bash "$dir/inner.sh" "$program" "$dir" "$port" "$badge" "$pin" "$(realpath -m "$shot")"
