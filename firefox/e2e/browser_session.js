// One end-to-end session: a temporary folder (instance root, HOME, browser
// profile), a page server on 127.0.0.1 (ephemeral port), the browser with
// the extension loaded through puppeteer-core (CDP for Chromium, WebDriver
// BiDi for Firefox), and the real tav to read what the extension did.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { execFileSync, spawn } = require('node:child_process');
const puppeteer = require('puppeteer-core');
const profiles = require('./scratch_profile.js');

const CHROMIUM = process.env.TAVEXT_CHROMIUM || '/usr/lib/chromium/chromium';
const FIREFOX = process.env.TAVEXT_FIREFOX || '/usr/lib/firefox-esr/firefox-esr';

const PAGES = {
  '/page.html': '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Test page, one</title>' +
    '<link rel="stylesheet" href="/none.css"><link rel="Shortcut Icon" href="/icon.png"></head>' +
    '<body><p><span id="words">Select these words please</span></p></body></html>',
  '/second.html': '<!DOCTYPE html><html><head><title>Second</title></head><body>two</body></html>',
  '/links.html': '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Links</title></head>' +
    '<body style="margin:0;font:40px sans-serif"><p style="margin:200px 0 0 40px">' +
    '<a id="link" href="/linked.html" target="_blank">A linked page with clips</a></p>' +
    '<p id="plain" style="margin:60px 0 0 40px">Plain words, no link</p></body></html>',
  '/icon.png': ''
};

function startServer() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const body = PAGES[url.pathname];
    if (body === undefined) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': url.pathname.endsWith('.png') ? 'image/png' : 'text/html' });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

class BrowserSession {
  // options.marionette: Firefox is started without puppeteer, listening
  // for Marionette only (its port in the profile's MarionetteActivePort).
  static async start(kind, extraPages, options = {}) {
    const s = new BrowserSession();
    s.kind = kind;
    s.tree = profiles.treeOf(process.env.TAVEXT_TREE);
    s.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavext-e2e-' + kind + '-'));
    s.root = path.join(s.dir, 'root');
    fs.mkdirSync(s.root);
    Object.assign(PAGES, extraPages || {});
    s.server = await startServer();
    s.base = 'http://127.0.0.1:' + s.server.address().port;
    const rootArgs = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
    if (kind === 'chromium') {
      const made = profiles.chromiumProfile(s.dir, s.tree);
      s.env = Object.assign({}, process.env, { HOME: made.home, TAVEXT_ROOT: s.root });
      s.browser = await puppeteer.launch({
        browser: 'chrome',
        executablePath: CHROMIUM,
        headless: true,
        userDataDir: made.userDataDir,
        args: made.args.concat(rootArgs),
        ignoreDefaultArgs: ['--disable-extensions'],
        env: s.env,
        pipe: true
      });
    } else {
      const made = profiles.firefoxProfile(s.dir, s.tree);
      s.env = Object.assign({}, process.env, { HOME: made.home, TAVEXT_ROOT: s.root });
      s.profile = made.profile;
      if (options.marionette) {
        // Marionette alone: it and WebDriver BiDi share one session.
        // Extension pages in the main process, where Marionette's privileged
        // scripts reach them; timers at full precision, for measurements.
        fs.appendFileSync(path.join(made.profile, 'user.js'), 'user_pref("marionette.port", 0);\n' +
                          'user_pref("extensions.webextensions.remote", false);\n' +
                          'user_pref("privacy.reduceTimerPrecision", false);\n');
        s.firefox = spawn(FIREFOX, ['--headless', '--marionette', '-remote-allow-system-access', '--no-remote',
                                     '--profile', made.profile],
                          { env: s.env, stdio: 'ignore' });
        s.firefoxEnded = new Promise((r) => s.firefox.on('close', r));
      } else {
        s.browser = await puppeteer.launch({
          browser: 'firefox',
          executablePath: FIREFOX,
          headless: true,
          userDataDir: made.profile,
          extraPrefsFirefox: made.prefs,
          env: s.env
        });
      }
    }
    return s;
  }

  // Runs the real tav on this session's instance root.
  tav(args) {
    return execFileSync(this.tree.tav, args, { env: this.env, encoding: 'utf8' });
  }

  sessions() {
    return JSON.parse(this.tav(['--json', 'sessions']));
  }

  async close() {
    if (this.browser) await this.browser.close().catch(() => {});
    this.browser = null;
    if (this.firefox) {
      this.firefox.kill('SIGTERM');
      await this.firefoxEnded;
      this.firefox = null;
    }
    if (this.server) await new Promise((r) => this.server.close(r));
    this.server = null;
    // The host has ended with the browser; its shared objects go with the root.
    try {
      const suffix = '-r' + require('node:crypto').createHash('sha256')
        .update(fs.realpathSync(this.root)).digest('hex').slice(0, 16);
      for (const name of fs.readdirSync('/dev/shm')) {
        if (name.endsWith(suffix)) fs.rmSync(path.join('/dev/shm', name), { force: true });
      }
    } catch (e) { /* nothing to remove */ }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// Polls fn until it returns a truthy value; its value, or throws after ms.
async function waitFor(fn, what, ms = 30000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error('timed out waiting for ' + what + ': ' + String(last && last.message || last));
    await new Promise((r) => setTimeout(r, 100));
  }
}

module.exports = { BrowserSession, PAGES, waitFor };
