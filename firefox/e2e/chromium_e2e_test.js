// The extension in headless Chromium (--load-extension), and a hostile page
// that tries to reach commands through its content script.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { runScenario, rowOf, waitFor } = require('./extension_scenario.js');
const { CHROMIUM_ID } = require('./scratch_profile.js');

const session = runScenario('chromium');

// Runs `expression` in this extension's content-script world of `page`:
// what a page that subverted its content script could do.
async function inContentScript(page, expression) {
  const client = await page.createCDPSession();
  const contexts = [];
  client.on('Runtime.executionContextCreated', (e) => contexts.push(e.context));
  await client.send('Runtime.enable');
  const context = await waitFor(() => contexts.find((c) => c.auxData && c.auxData.type === 'isolated' &&
                                                      c.origin === 'chrome-extension://' + CHROMIUM_ID),
                                'the content script world');
  const result = await client.send('Runtime.evaluate', { expression, contextId: context.id, awaitPromise: true,
                                                         returnByValue: true });
  await client.detach();
  return result.result.value;
}

test('chromium: a hostile page cannot make its content script reach any other command', async () => {
  const s = session();
  const page = await s.browser.newPage();
  const address = s.base + '/page.html';
  await page.goto(address);
  await waitFor(() => rowOf(s, address), 'the page in tav sessions');
  const clipsBefore = s.tav(['--json', 'list', '--all']);

  // The page itself: synthetic events, messages, and a frame of the panel
  // page of its own.
  await page.evaluate((id) => {
    window.getSelection().selectAllChildren(document.body);
    document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, clientX: 5, clientY: 5 }));
    window.postMessage({ type: 'call', call: ['wdEnvSet', 'InstallCfg', '11'] }, '*');
    const f = document.createElement('iframe');
    f.src = 'chrome-extension://' + id + '/content/tavExt.html#guess';
    document.body.appendChild(f);
  }, CHROMIUM_ID);

  // The content script's own world, as if the page had taken it over.
  const outcome = await inContentScript(page, `(async () => {
    const out = [];
    const tries = [
      { type: 'call', call: ['wdEnvSet', 'InstallCfg', '11'] },
      { id: 1, call: ['wdEnvSet', 'InstallCfg', '11'] },
      { type: 'selection', text: 'x', x: 1, y: 1, call: ['wdEnvSet', 'InstallCfg', '11'] },
      { type: 'capture', hasHead: true, title: 'Forged', links: [], url: 'http://elsewhere.example/' }
    ];
    for (const m of tries) {
      try { out.push(String(await chrome.runtime.sendMessage(m))); } catch (e) { out.push('refused'); }
    }
    const { token } = await chrome.runtime.sendMessage({ type: 'panel-open' });
    const answers = await new Promise((resolve) => {
      const got = [];
      const port = chrome.runtime.connect({ name: 'tav-panel' });
      port.onMessage.addListener((m) => got.push(m));
      port.onDisconnect.addListener(() => resolve(['disconnected'].concat(got)));
      port.postMessage({ hello: token });
      port.postMessage({ id: 1, call: ['wdEnvSet', 'InstallCfg', '11'] });
      port.postMessage({ id: 2, call: ['wdClipSave', '0', '', 'x', 'http://x.example/', '', 'x', 'k', '1', ''] });
      port.postMessage({ id: 3, call: ['wdClipLoad', '0', '', '', '', '', '', '0'] });
      setTimeout(() => resolve(got), 3000);
    });
    out.push(JSON.stringify(answers));
    return out;
  })()`);
  assert.equal(outcome[outcome.length - 1], '["disconnected"]', JSON.stringify(outcome));

  await new Promise((r) => setTimeout(r, 500));
  assert.equal(s.tav(['setting', 'get', 'InstallCfg']).trim(), '');
  assert.equal(s.tav(['--json', 'list', '--all']), clipsBefore);
  // The page's record holds the browser's address, not the forged one.
  const rows = s.sessions();
  assert.ok(rows.every((r) => r.isUrl !== 'http://elsewhere.example/'), JSON.stringify(rows));
  await page.close();
});
