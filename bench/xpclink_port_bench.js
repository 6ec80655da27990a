// The extension's native port, measured from inside the background script
// of the real extension, in headless Chromium and then in headless Firefox
// ESR: a Dispatch round trip ("wdUrlGet" of a tab's record through
// tavxpchost and libXpclink.so) beside an echo through the same port
// (answered by the host without the component), then the host's resident
// memory while idle.
//
//   node bench/xpclink_port_bench.js [ROUNDS] [chromium|firefox]
//                                   (after a build; run by hand; both
//                                    browsers when none is named)
//
// Chromium's background (a service worker) is reached over CDP. Firefox's
// is not shown to WebDriver: Firefox runs under Marionette alone, with its
// extension pages in the main process, and a privileged script finds the
// background page and defines the measuring function in its global scope
// (through the debugger API, which sees the script's own top-level names).
//
// Goal: Dispatch median within 1.5x of the echo and under 3 ms.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { BrowserSession, waitFor } = require('../firefox/e2e/browser_session.js');
const { CHROMIUM_ID, EXTENSION_ID } = require('../firefox/e2e/scratch_profile.js');
const { MarionetteClient } = require('../firefox/e2e/marionette_client.js');

const ROUNDS = Number(process.argv[2]) || 2000;
const BROWSERS = process.argv[3] ? [process.argv[3]] : ['chromium', 'firefox'];

// Runs in the background script's global scope: `link`, `tabs` and
// `command` are background.js's own. -> JSON text {dispatch: [ms], echo: [ms]}
const MEASURE = `async (rounds) => {
  const echo = (text) => new Promise((resolve, reject) => {
    const id = link.nextId++;
    link.waiting.set(id, { resolve, reject });
    link.port.postMessage({ id, echo: text });
  });
  const id = await [...tabs.records.values()][0];
  const out = { dispatch: [], echo: [] };
  for (let i = 0; i < 200; i++) {  // warm-up
    await command(['wdUrlGet', id]);
    await echo('warm');
  }
  for (let i = 0; i < rounds; i++) {
    let t = performance.now();
    await command(['wdUrlGet', id]);
    out.dispatch.push(performance.now() - t);
    t = performance.now();
    await echo('http://127.0.0.1/page.html');
    out.echo.push(performance.now() - t);
  }
  return JSON.stringify(out);
}`;

// Firefox's privileged side: finds the extension's background page, puts
// the measuring function into its global scope and runs it there.
const FIREFOX_MEASURE = `const done = arguments[arguments.length - 1];
const [extensionId, measure, rounds] = arguments;
const { ExtensionParent } = ChromeUtils.importESModule('resource://gre/modules/ExtensionParent.sys.mjs');
const { addDebuggerToGlobal } = ChromeUtils.importESModule('resource://gre/modules/jsdebugger.sys.mjs');
addDebuggerToGlobal(globalThis);
let background = null;
for (const view of ExtensionParent.GlobalManager.getExtension(extensionId).views) {
  if (view.viewType === 'background' && view.xulBrowser && view.xulBrowser.contentWindow) {
    background = view.xulBrowser.contentWindow;
  }
}
if (!background) {
  done('error: no background page');
} else {
  const debug = new Debugger();
  const global = debug.addDebuggee(background);
  const made = global.executeInGlobal('globalThis.tavPortBench = ' + measure + ';');
  debug.removeAllDebuggees();
  if (!made || !('return' in made)) done('error: ' + JSON.stringify(made && made.throw && made.throw.toString()));
  else background.wrappedJSObject.tavPortBench(rounds).then(done, (e) => done('error: ' + e));
}`;

function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

function line(name, times) {
  const sorted = times.slice().sort((a, b) => a - b);
  return name.padEnd(22) + ' median ' + quantile(sorted, 0.5).toFixed(3) + ' ms   p95 ' +
    quantile(sorted, 0.95).toFixed(3) + ' ms   (' + sorted.length + ' round trips)';
}

// The tavxpchost processes that run on this session's instance root.
function hostPids(root) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(entry)) continue;
    try {
      const cmd = fs.readFileSync(path.join('/proc', entry, 'cmdline'), 'utf8');
      if (!cmd.split('\0')[0].endsWith('/tavxpchost')) continue;
      const env = fs.readFileSync(path.join('/proc', entry, 'environ'), 'utf8').split('\0');
      if (env.includes('TAVEXT_ROOT=' + root)) pids.push(Number(entry));
    } catch (e) { /* ended meanwhile */ }
  }
  return pids;
}

function statusField(pid, field) {
  const status = fs.readFileSync('/proc/' + pid + '/status', 'utf8');
  const m = status.match(new RegExp('^' + field + ':\\s+(\\d+) kB', 'm'));
  return m ? Number(m[1]) : NaN;
}

async function measureChromium(s) {
  const page = await s.browser.newPage();
  await page.goto(s.base + '/page.html');
  await waitFor(() => s.sessions().some((r) => r.isTitle !== ''), 'the page record');
  const target = await s.browser.waitForTarget(
    (t) => t.type() === 'service_worker' && t.url().startsWith('chrome-extension://' + CHROMIUM_ID + '/'));
  const worker = await target.worker();
  return JSON.parse(await worker.evaluate('(' + MEASURE + ')(' + ROUNDS + ')'));
}

async function measureFirefox(s) {
  const m = await MarionetteClient.connect(s.profile);
  try {
    await m.send('WebDriver:NewSession', {});
    await m.send('WebDriver:SetTimeouts', { script: 600000 });
    await m.send('WebDriver:Navigate', { url: s.base + '/page.html' });
    await waitFor(() => s.sessions().some((r) => r.isTitle !== ''), 'the page record');
    await m.send('Marionette:SetContext', { value: 'chrome' });
    const text = await m.run(FIREFOX_MEASURE, [EXTENSION_ID, MEASURE, ROUNDS]);
    if (typeof text !== 'string' || text.startsWith('error')) throw new Error(String(text));
    return JSON.parse(text);
  } finally {
    m.close();
  }
}

(async () => {
  for (const kind of BROWSERS) {
    const s = await BrowserSession.start(kind, {}, { marionette: kind === 'firefox' });
    try {
      const times = kind === 'firefox' ? await measureFirefox(s) : await measureChromium(s);
      console.log(kind + ':');
      console.log(line('Dispatch wdUrlGet', times.dispatch));
      console.log(line('echo, same port', times.echo));
      const median = (a) => quantile(a.slice().sort((x, y) => x - y), 0.5);
      console.log('Dispatch / echo median: ' + (median(times.dispatch) / median(times.echo)).toFixed(2) + 'x');

      await new Promise((r) => setTimeout(r, 3000));
      for (const pid of hostPids(fs.realpathSync(s.root))) {
        console.log('tavxpchost ' + pid + ' idle: VmRSS ' + statusField(pid, 'VmRSS') + ' kB, RssAnon ' +
                    statusField(pid, 'RssAnon') + ' kB, RssShmem ' + statusField(pid, 'RssShmem') + ' kB');
      }
    } finally {
      await s.close();
    }
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
