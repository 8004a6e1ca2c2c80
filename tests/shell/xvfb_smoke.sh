#!/usr/bin/env bash
# The real program under Xvfb on fresh data folders: the page must load from the embedded
# assets, answer a command call through the bridge, pass the page-side checks of the
# security policy and the asset scheme, leave a screenshot in the output folder, and the
# window must close with exit code 0.
#
#   xvfb_smoke.sh <quillmar_desktop> <output folder> [<screen series program>]
set -uo pipefail
exe=$1
out=$2
shots=${3:-}
command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed (Debian package xvfb)"; exit 1; }
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-smoke-XXXXXX")
trap 'rm -rf "$work"' EXIT

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME"
# No session bus: the credential store falls back to its key file rather than starting a
# keyring that would wait for a password prompt nobody can answer.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
unset XDG_RUNTIME_DIR

# A cached thumbnail inside the asset scope (2x2 PNG).
thumb="$XDG_CACHE_HOME/com.quillmar.desktop/browse-thumbs/smoke.png"
mkdir -p "$(dirname "$thumb")"
echo iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGNkYGD4z8DAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg== | base64 -d >"$thumb"

export QUILLMAR_TEST_ASSET="$thumb" QUILLMAR_TEST_SCREENSHOT="$out/xvfb-smoke.png"
rm -f "$QUILLMAR_TEST_SCREENSHOT"
# With the series program: a screenshot every 100 ms for the first 6 s, named by the
# milliseconds since the program was started, so the blank stretch can be seen frame by frame.
series="$out/launch-series"
rm -rf "$series"
mkdir -p "$series"
timeout 150 xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  exe=$1 shots=$2 series=$3 work=$4
  start=$(date +%s%N)
  "$exe" &
  pid=$!
  [ -n "$shots" ] && "$shots" "$series" "$start" 6000 100 >"$work/series" 2>/dev/null &
  wait "$pid"
' _ "$exe" "$shots" "$series" "$work" >"$work/stdout" 2>"$work/stderr"
code=$?
cat "$work/stdout"
sed 's/^/stderr: /' "$work/stderr"

failed=0
check() {
  if grep -qE -- "$1" "$work/stdout"; then echo "ok: $2"; else echo "FAILED: $2"; failed=1; fi
}
[ "$code" -eq 0 ] && echo "ok: exit code 0" || { echo "FAILED: exit code $code"; failed=1; }
check '^smoke: commands answered ok=[1-9]' "the page called a command through the bridge"
check '"origin":"quillmar://localhost"' "the page came from the embedded assets"
check '"inlineScriptBlocked":true' "the security policy blocks inline scripts"
check '"assetInsideImage":"loaded 2x2"' "a file inside the asset scope loads as an image"
check '"assetInsideFetch":"ok ' "a file inside the asset scope loads through fetch"
check '"assetOutsideFetch":"refused"' "a file outside the asset scope is refused"
check '^smoke: closing the window' "the window closed through the close handler"
# How long the window stayed blank: a figure to read, not a pass condition.
first=$(grep -oE '"firstScreenMs":[0-9]+' "$work/stdout" | cut -d: -f2)
echo "launch to first painted screen: ${first:-unknown} ms"
# The series as PNG files; the frames where the screen changed are listed.
if [ -s "$work/series" ]; then
  last=
  grep -E "^[0-9]+ [0-9a-f]+$" "$work/series" | while read -r ms hash; do
    [ "$hash" != "$last" ] && echo "launch series: the screen changed at $((10#$ms)) ms ($series/${ms}ms.png)"
    last=$hash
  done
  for f in "$series"/*.ppm; do vips copy "$f" "${f%.ppm}.png" 2>/dev/null && rm -f "$f"; done
fi
if [ -s "$QUILLMAR_TEST_SCREENSHOT" ] && [ "$(stat -c %s "$QUILLMAR_TEST_SCREENSHOT")" -gt 2000 ]; then
  echo "ok: screenshot $QUILLMAR_TEST_SCREENSHOT"
else
  echo "FAILED: no screenshot at $QUILLMAR_TEST_SCREENSHOT"
  failed=1
fi
exit $failed
