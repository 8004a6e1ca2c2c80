#!/usr/bin/env bash
# The real program under Xvfb with a Secret Service whose keyring stays locked: the daemon asks
# for a password through its prompter and nobody ever answers. Start-up must give up on the
# service after its time limit, keep credentials in the private key file, reach the window and
# close with exit code 0.
#
#   keyring_stall_smoke.sh <quillmar_desktop>
set -uo pipefail
exe=$1
for tool in xvfb-run dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (see scripts/setup)"; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-keyring-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME"
unset XDG_RUNTIME_DIR
export QUILLMAR_TEST_SCREENSHOT="$work/shot.png" QUILLMAR_LOG=info

timeout 150 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  # A login keyring made with a password, then a fresh daemon that holds it locked: every
  # secret call waits on an unlock prompt that never gets an answer.
  owner() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets 2>/dev/null |
      sed -n "s/^ *string \"\(.*\)\"/\1/p"
  }
  printf "never-typed\n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  # The first daemon, too, may take the name only after it returns: without its owner known,
  # the wait below could take the first daemon for the replacing one.
  before=""
  for _ in $(seq 100); do
    before=$(owner)
    [ -n "$before" ] && break
    sleep 0.1
  done
  gnome-keyring-daemon --replace --components=secrets --daemonize >/dev/null 2>&1
  # The replacing daemon takes the name a moment after it returns; on a busy machine the
  # program could otherwise still reach the first, unlocked one.
  for _ in $(seq 100); do
    now=$(owner)
    [ -n "$now" ] && [ "$now" != "$before" ] && break
    sleep 0.1
  done
  "$1"
' _ "$exe" >"$work/out" 2>&1
code=$?
sed 's/^/out: /' "$work/out" | grep -vE "^out: \[.*(INFO|DEBUG)" | head -40

failed=0
check() {
  if grep -qE -- "$1" "$work/out"; then echo "ok: $2"; else echo "FAILED: $2"; failed=1; fi
}
[ "$code" -eq 0 ] && echo "ok: exit code 0" || { echo "FAILED: exit code $code"; failed=1; }
check "the Secret Service did not answer within [0-9]+ ms; credentials are kept in" \
  "the stalled service was given up after its time limit"
check '^smoke: commands answered ok=[1-9]' "the page called a command through the bridge"
check '^smoke: closing the window' "the window was reached and closed"
key="$XDG_DATA_HOME/com.quillmar.desktop/credentials.key"
if [ -f "$key" ] && [ "$(stat -c %a "$key")" = 600 ]; then
  echo "ok: the key file is readable by this user only"
else
  echo "FAILED: no private key file at $key"
  failed=1
fi
exit $failed
