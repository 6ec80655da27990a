#!/usr/bin/env bash
# Installs the dependencies, builds, and shows TavExt at work: tavbrowser
# visits a page of a local server with the helper object attached, the page
# shows up in the browser records (`tav sessions`), and its address and title
# are saved as a clip. With a display tavbrowser opens a window (close it to
# go on); without one it runs headless. Then a short tav session: two clips
# saved, listed, and one review shown. Unless TAVEXT_ROOT is set, it all runs
# on a fresh instance root (its own settings, registry, data directory and
# shared region).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh >/dev/null
work="$(mktemp -d)"
browser_pid=""
server_pid=""
suffix=""
cleanup() {
  if [ -n "$browser_pid" ]; then kill "$browser_pid" 2>/dev/null || true; wait "$browser_pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
  if [ -n "$suffix" ]; then rm -f /dev/shm/*"$suffix"; fi
}
trap cleanup EXIT
if [ -z "${TAVEXT_ROOT:-}" ]; then
  # The programs use the root in its canonical form (absolute, links
  # resolved), and so does the name of its shared-memory objects.
  export TAVEXT_ROOT="$(realpath "$(mktemp -d)")"
  # The region and its locks are shared-memory objects named after the root
  # (its SHA-256, first 16 hex digits); they go when the session is over.
  suffix="-r$(printf %s "$TAVEXT_ROOT" | sha256sum | cut -c1-16)"
fi
echo "instance root: $TAVEXT_ROOT"
tav() {
  printf '$ tav'; printf ' %q' "$@"; printf '\n'
  build/bin/tav "$@"
  echo
}

# A page to visit, served on 127.0.0.1 (a free port).
mkdir "$work/site"
cat >"$work/site/index.html" <<'HTML'
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>A page TavExt captured</title>
<link rel="icon" href="/icon.png"></head>
<body><h1>Hello from a local page</h1>
<p>Select some of these words with the mouse: the clip bar opens beside them.</p></body></html>
HTML
: >"$work/site/icon.png"
python3 - "$work/site" "$work/port" <<'PY' &
import functools, http.server, sys
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(
    ("127.0.0.1", 0), functools.partial(Quiet, directory=sys.argv[1]))
with open(sys.argv[2] + ".part", "w") as f:
    f.write(str(server.server_address[1]))
import os; os.rename(sys.argv[2] + ".part", sys.argv[2])
server.serve_forever()
PY
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
page="http://127.0.0.1:$(cat "$work/port")/"

# The helper object, registered for this root and switched on, as
# `tavsetup attach ie` does for an installation.
echo "$ tavbrowser --register; tav setting set InstallCfg 1"
build/bin/tavbrowser --register 2>/dev/null
build/bin/tav setting set InstallCfg 1
if [ -n "${DISPLAY:-}" ]; then
  echo "$ tavbrowser $page    (close its window to go on)"
  build/bin/tavbrowser "$page" >/dev/null &
else
  echo "$ tavbrowser --headless $page"
  build/bin/tavbrowser --headless "$page" >/dev/null &
fi
browser_pid=$!
record=""
for _ in $(seq 300); do
  record="$(build/bin/tav --json sessions | python3 -c '
import json, sys
for row in json.load(sys.stdin):
    if row.get("isUrl") == sys.argv[1] and row.get("isTitle"):
        print(row["isTitle"]); break' "$page")"
  [ -n "$record" ] && break
  kill -0 "$browser_pid" 2>/dev/null || break
  sleep 0.2
done
echo
if [ -z "$record" ]; then
  echo "tavbrowser reported no page (is Chromium installed?)" >&2
  exit 1
fi
tav sessions
# The captured address and title, saved as a clip.
tav save "$page" --keyword "captured local" --title "$record" --points 5 \
  --review "Captured by the helper object in tavbrowser"
tav review 1
if [ -n "${DISPLAY:-}" ]; then
  wait "$browser_pid" || true
else
  kill "$browser_pid"
  wait "$browser_pid" || true
fi
browser_pid=""
build/bin/tavbrowser --unregister 2>/dev/null

tav save https://www.debian.org/ --keyword "debian linux" --points 7 \
  --title "Debian -- The Universal Operating System" --review "Where the packages come from"
tav save https://en.cppreference.com/w/cpp/20 --keyword "c++ reference" --points 9 \
  --title "C++20" --review "Every C++20 feature, with examples, in one place"
tav list
tav list --keyword reference --sort points
tav review 3
