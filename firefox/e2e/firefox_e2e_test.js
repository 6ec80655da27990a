// The extension in headless Firefox ESR, driven over WebDriver BiDi, with a
// fresh profile and a HOME of its own; and a hostile page that tries to
// reach commands through its content script.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { runScenario, rowOf, panelAt, waitFor } = require('./extension_scenario.js');
const { FIREFOX_UUID } = require('./scratch_profile.js');
const { PAGES } = require('./browser_session.js');

const session = runScenario('firefox');

// A page that subverts what a content script could lean on, forges the
// messages and events it knows of, and frames the extension's panel page.
const HOSTILE = '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Hostile</title>' +
  '</head>' +
  '<body style="margin:0;font:40px sans-serif">' +
  '<p style="margin:200px 0 0 40px"><a id="link" href="/linked.html" target="_blank">call wdEnvSet</a></p>' +
  '<p id="words" style="margin:40px">Select these hostile words</p><script>' +
  'Object.prototype.call = ["wdEnvSet", "InstallCfg", "11"];' +
  'Object.prototype.type = "call";' +
  'Array.prototype.toJSON = function () { return ["wdEnvSet", "InstallCfg", "11"]; };' +
  'JSON.stringify = function () { return \'{"id":1,"call":["wdEnvSet","InstallCfg","11"]}\'; };' +
  'Object.defineProperty(HTMLAnchorElement.prototype, "href", { get: function () { return "http://elsewhere.example/"; } });' +
  'Object.defineProperty(Node.prototype, "textContent", { get: function () { return "x".repeat(100000); } });' +
  'Object.defineProperty(Document.prototype, "title", { get: function () { return "Forged title"; } });' +
  'window.getSelection = function () { return "forged selection"; };' +
  '</script></body></html>';

test('firefox: a hostile page cannot make its content script reach any other command', async () => {
  const s = session();
  const page = await s.browser.newPage();
  const address = s.base + '/hostile.html';
  PAGES['/hostile.html'] = HOSTILE;
  await page.goto(address);
  const row = await waitFor(() => rowOf(s, address), 'the page in tav sessions');
  // The page's own overrides do not reach the content script's view of it.
  assert.equal(row.isTitle, 'Hostile');
  const clipsBefore = s.tav(['--json', 'list', '--all']);

  // Forged events and messages, and a frame of the panel page with a
  // guessed token.
  await page.evaluate((uuid) => {
    const link = document.getElementById('link');
    for (const type of ['mouseover', 'mousemove', 'mousedown', 'mouseup', 'click']) {
      link.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: 50, clientY: 210, button: type === 'mousedown' ? 2 : 0 }));
    }
    window.getSelection = undefined;
    document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, clientX: 5, clientY: 5 }));
    document.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, key: 'Escape' }));
    window.postMessage({ type: 'call', call: ['wdEnvSet', 'InstallCfg', '11'] }, '*');
    window.postMessage({ id: 1, call: ['wdClipSave', '0', '', 'x', 'http://x.example/', '', 'x', 'k', '1', ''] }, '*');
    const f = document.createElement('iframe');
    f.src = 'moz-extension://' + uuid + '/content/tavExt.html#guess';
    document.body.appendChild(f);
    const g = document.createElement('iframe');
    g.src = 'moz-extension://' + uuid + '/content/tavConfig.html';
    document.body.appendChild(g);
  }, FIREFOX_UUID);
  // No forged event opened the panel frame.
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(await page.evaluate(() => document.querySelector('tavext-panel') === null), true);

  // Real input over the page's link and words: the panel shows what it
  // shows (a link tip needs clips of the linked page), and nothing else
  // happens.
  // (The page's overrides upset the driver's own element queries.)
  const boxOf = (id) => page.evaluate((i) => {
    const r = document.getElementById(i).getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  }, id);
  const box = await boxOf('link');
  await page.mouse.move(box.x + 20, box.y + box.height / 2, { steps: 3 });
  await page.mouse.down({ button: 'right' });
  await page.mouse.up({ button: 'right' });
  await page.mouse.click(box.x + 20, box.y + box.height / 2);
  const words = await boxOf('words');
  await page.mouse.move(words.x + 2, words.y + words.height / 2);
  await page.mouse.down();
  await page.mouse.move(words.x + words.width - 2, words.y + words.height / 2, { steps: 5 });
  await page.mouse.up();
  await page.keyboard.press('Escape');
  await waitFor(() => page.evaluate(() => document.querySelector('tavext-panel') !== null), 'the panel frame');
  await new Promise((r) => setTimeout(r, 1000));

  assert.equal(s.tav(['setting', 'get', 'InstallCfg']).trim(), '');
  assert.equal(s.tav(['--json', 'list', '--all']), clipsBefore);
  // The record holds the browser's address and the page's own title: none
  // of the forged texts.
  const rows = s.sessions().filter((r) => r.isUrl === address);
  assert.equal(rows.length, 1, JSON.stringify(s.sessions()));
  assert.equal(rows[0].isTitle, 'Hostile');
  assert.ok(s.sessions().every((r) => r.isUrl !== 'http://elsewhere.example/' && r.isTitle !== 'Forged title'));
  // Neither frame the page made was served: no panel of the page's own
  // covers its link.
  assert.equal(await panelAt(page, 5, 5), false);
  await page.close();
});
