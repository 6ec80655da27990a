#!/usr/bin/env python3
"""Makes a real Firefox ESR hold bookmarks and export them with its own code.

Usage: firefox_bookmarks_export.py BOOKMARKS.json OUT.html [--hold]

Starts a headless Firefox on a fresh profile with Marionette, adds the
bookmarks of BOOKMARKS.json (a list of {"url", "title", "folder": [names],
"tags": [words], "added": seconds}) below the bookmarks toolbar through
PlacesUtils, and writes OUT.html with BookmarkHTMLUtils.exportToFile, the
code behind Firefox's "Export Bookmarks to HTML". With --hold it then prints
"profile PATH" (the profile's places.sqlite is in use by the running
Firefox) and waits for a line on standard input before it quits Firefox.
The profile is removed at the end. Exit status 0 on success.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ADD_AND_EXPORT = r'''
const resolve = arguments[arguments.length - 1];
const [bookmarks, out] = [arguments[0], arguments[1]];
(async () => {
  const {PlacesUtils} = ChromeUtils.importESModule("resource://gre/modules/PlacesUtils.sys.mjs");
  const {BookmarkHTMLUtils} =
      ChromeUtils.importESModule("resource://gre/modules/BookmarkHTMLUtils.sys.mjs");
  const folders = new Map();
  async function folderGuid(path) {
    let parent = PlacesUtils.bookmarks.toolbarGuid;
    for (let i = 0; i < path.length; ++i) {
      const key = path.slice(0, i + 1).join("\u0000");
      if (!folders.has(key)) {
        const f = await PlacesUtils.bookmarks.insert(
            {parentGuid: parent, type: PlacesUtils.bookmarks.TYPE_FOLDER, title: path[i]});
        folders.set(key, f.guid);
      }
      parent = folders.get(key);
    }
    return parent;
  }
  for (const b of bookmarks) {
    await PlacesUtils.bookmarks.insert({parentGuid: await folderGuid(b.folder || []), url: b.url,
                                        title: b.title, dateAdded: new Date(b.added * 1000)});
    if (b.tags && b.tags.length) PlacesUtils.tagging.tagURI(Services.io.newURI(b.url), b.tags);
  }
  await BookmarkHTMLUtils.exportToFile(out);
  resolve("ok");
})().catch(e => resolve("error: " + e));
'''


class Marionette:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=120)
        self.buffer = b""
        self.id = 0
        self.receive()  # the server's greeting

    def receive(self):
        while True:
            colon = self.buffer.find(b":")
            if colon > 0:
                size = int(self.buffer[:colon])
                if len(self.buffer) >= colon + 1 + size:
                    message = self.buffer[colon + 1:colon + 1 + size]
                    self.buffer = self.buffer[colon + 1 + size:]
                    return json.loads(message)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("Marionette closed the connection")
            self.buffer += chunk

    def command(self, name, params):
        self.id += 1
        data = json.dumps([0, self.id, name, params]).encode()
        self.sock.sendall(str(len(data)).encode() + b":" + data)
        reply = self.receive()
        if reply[2] is not None:
            raise RuntimeError("%s: %s" % (name, reply[2].get("message")))
        return reply[3]


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    bookmarks = json.load(open(sys.argv[1], encoding="utf-8"))
    out = os.path.abspath(sys.argv[2])
    hold = "--hold" in sys.argv[3:]
    profile = tempfile.mkdtemp(prefix="tav-firefox-profile-")
    with open(os.path.join(profile, "user.js"), "w") as prefs:
        prefs.write('user_pref("marionette.port", 0);\n'
                    'user_pref("browser.shell.checkDefaultBrowser", false);\n'
                    'user_pref("datareporting.policy.dataSubmissionEnabled", false);\n'
                    'user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);\n')
    firefox = subprocess.Popen(
        ["firefox-esr", "--headless", "--marionette", "-remote-allow-system-access",
         "--no-remote", "--profile", profile, "about:blank"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        port_file = os.path.join(profile, "MarionetteActivePort")
        for _ in range(1200):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            if firefox.poll() is not None:
                raise RuntimeError("Firefox ended before Marionette listened")
            time.sleep(0.1)
        client = Marionette(int(open(port_file).read().strip()))
        client.command("WebDriver:NewSession", {"capabilities": {}})
        client.command("Marionette:SetContext", {"value": "chrome"})
        result = client.command("WebDriver:ExecuteAsyncScript",
                                {"script": ADD_AND_EXPORT, "args": [bookmarks, out],
                                 "scriptTimeout": 120000})
        if result.get("value") != "ok":
            raise RuntimeError(str(result.get("value")))
        if hold:
            print("profile " + profile, flush=True)
            sys.stdin.readline()
        try:
            client.command("Marionette:Quit", {"flags": ["eForceQuit"]})
        except (RuntimeError, OSError):
            pass  # the connection may close before the answer
        firefox.wait(timeout=60)
        return 0
    finally:
        if firefox.poll() is None:
            firefox.kill()
            firefox.wait()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
