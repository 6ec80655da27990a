// Firefox ESR with the extension and tavbrowser with the helper object,
// running at the same time on one instance root: each sees the other's
// windows, and a clip saved in one is found from the other.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { BrowserSession, waitFor } = require('./browser_session.js');
const { rowOf, clipThroughPanel, panelAt } = require('./extension_scenario.js');

const OTHER_PAGE = '<!DOCTYPE html><html><head><title>Seen by tavbrowser</title>' +
  '<link rel="icon" href="/other.png"></head><body>the other side</body></html>';

const TO_OTHER = '<!DOCTYPE html><html><head><title>To the other side</title></head>' +
  '<body style="margin:0;font:40px sans-serif"><p style="margin:200px 0 0 40px">' +
  '<a id="link" href="/other.html" target="_blank">The page tavbrowser shows</a></p></body></html>';

// tavbrowser on the session's instance root, its helper object registered
// and switched on (for both sides), showing `address` in a headless tab.
async function startTavbrowser(s, address) {
  s.tav(['setting', 'set', 'InstallCfg', '11']);
  const reg = spawn(s.tree.tavbrowser, ['--register'], { env: s.env, stdio: ['ignore', 'ignore', 'pipe'] });
  let regErr = '';
  reg.stderr.on('data', (d) => { regErr += d; });
  const regCode = await new Promise((r) => reg.on('close', r));
  assert.equal(regCode, 0, regErr);

  const child = spawn(s.tree.tavbrowser, ['--headless', address], { env: s.env, stdio: ['ignore', 'pipe', 'pipe'] });
  const out = { text: '', err: '' };
  child.stdout.on('data', (d) => { out.text += d; });
  child.stderr.on('data', (d) => { out.err += d; });
  child.ended = new Promise((r) => child.on('close', (code) => r(code)));
  await waitFor(() => /1 tab\(s\), 1 helper object\(s\)/.test(out.text) || child.exitCode !== null,
                'tavbrowser started');
  assert.equal(child.exitCode, null, out.text + out.err);
  child.output = out;
  return child;
}

test('firefox and tavbrowser on one instance root see each other\'s windows and share clips', async () => {
  const s = await BrowserSession.start('firefox', { '/other.html': OTHER_PAGE, '/other.png': '', '/to-other.html': TO_OTHER });
  let tavbrowser = null;
  try {
    const otherAddress = s.base + '/other.html';
    tavbrowser = await startTavbrowser(s, otherAddress);
    const firefoxPage = await s.browser.newPage();
    const address = s.base + '/page.html';
    await firefoxPage.goto(address);

    // Both records, each with the agent of its side.
    await waitFor(() => rowOf(s, address) && rowOf(s, otherAddress), 'both windows in tav sessions');
    const rows = s.sessions().map((r) => [r.iiAgent, r.isUrl, r.isTitle]).sort();
    assert.deepEqual(rows, [['10000', otherAddress, 'Seen by tavbrowser'], ['20000', address, 'Test page, one']]);

    // A clip saved through Firefox's panel frame is in the shared store:
    // another process (tav list) reads it.
    await clipThroughPanel(firefoxPage, '#words', 'saved in firefox');
    const fromFirefox = await waitFor(() => JSON.parse(s.tav(['--json', 'list']))
      .find((c) => c['TavClip.isKeyword'] === 'saved in firefox'), 'Firefox\'s clip in tav list');
    assert.equal(fromFirefox['TavPage.isUrl'], address);

    // A clip of tavbrowser's page saved on that side while both run: it is
    // in the same store, and Firefox's tab panel lists it in the tip of a
    // link to that page.
    s.tav(['save', otherAddress, '--keyword', 'saved beside tavbrowser', '--title', 'Seen by tavbrowser']);
    const keywords = JSON.parse(s.tav(['--json', 'list'])).map((c) => c['TavClip.isKeyword']).sort();
    assert.deepEqual(keywords, ['saved beside tavbrowser', 'saved in firefox']);
    const linking = await s.browser.newPage();
    await linking.goto(s.base + '/to-other.html');
    const box = await (await linking.$('#link')).boundingBox();
    const at = { x: Math.round(box.x + 20), y: Math.round(box.y + box.height / 2) };
    await linking.mouse.move(at.x, at.y, { steps: 3 });
    await waitFor(() => panelAt(linking, at.x + 20, at.y + 26), 'the tip of the link to tavbrowser\'s page');
    await linking.close();

    // Each side's window leaves with it.
    await firefoxPage.close();
    await waitFor(() => !s.sessions().some((r) => r.iiAgent === '20000' && r.isUrl === address), 'Firefox\'s tab leaving');
    assert.ok(rowOf(s, otherAddress), 'tavbrowser\'s window stays');
    tavbrowser.kill('SIGTERM');
    assert.equal(await tavbrowser.ended, 0, tavbrowser.output.err);
    tavbrowser = null;
    await waitFor(() => !s.sessions().some((r) => r.iiAgent === '10000'), 'tavbrowser\'s window leaving');
  } finally {
    if (tavbrowser) {
      tavbrowser.kill('SIGTERM');
      await tavbrowser.ended;
    }
    await s.close();
  }
});
