// The background as the gatekeeper, run in Node against a fake browser API:
// what content scripts (and so the pages beside them) can make it send to
// the host, what the extension's panel pages can, and what the capture
// rules write into a tab's record.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ID = 'bahhmobmpbhehfmdbahempjhjagbijde';
const BASE = 'chrome-extension://' + ID + '/';

function listeners() {
  const list = [];
  return { list, addListener: (f) => list.push(f), removeListener: (f) => list.splice(list.indexOf(f), 1) };
}

function fakePort(name, sender) {
  const port = { name, sender, posted: [], onMessage: listeners(), onDisconnect: listeners(), disconnected: false };
  port.postMessage = (m) => port.posted.push(m);
  port.disconnect = () => { port.disconnected = true; };
  port.deliver = (m) => port.onMessage.list.slice().forEach((f) => f(m));
  return port;
}

// Loads background.js with a host that answers every command at once.
function loadBackground() {
  const sent = [];        // calls that reached the host
  const placed = [];      // placement messages to content scripts
  let nextRecord = 548;
  const recordUrls = new Map();
  const native = fakePort('native', null);
  native.postMessage = (m) => {
    sent.push(JSON.parse(JSON.stringify(m.call)));  // out of the script's realm
    let value;
    const [name, id, text] = m.call;
    if (name === 'wdBrowserInit') value = String(nextRecord++);
    else if (name === 'wdUrlGet') value = recordUrls.get(id) || '';
    else if (name === 'wdUrlSet') recordUrls.set(id, text);
    queueMicrotask(() => native.deliver(value === undefined ? { id: m.id } : { id: m.id, value }));
  };
  const runtime = {
    id: ID,
    getURL: (p) => BASE + p,
    connectNative: (name) => { assert.equal(name, 'com.tavext.xpclink'); return native; },
    onMessage: listeners(),
    onConnect: listeners()
  };
  const tabs = {
    onRemoved: listeners(),
    onActivated: listeners(),
    query: () => Promise.resolve([]),
    sendMessage: (tabId, message, options) => { placed.push({ tabId, message, options }); return Promise.resolve(); },
    create: () => Promise.resolve({})
  };
  const context = vm.createContext({
    chrome: { runtime, tabs }, setTimeout, clearTimeout, queueMicrotask, crypto: globalThis.crypto,
    console, Promise, Map, Uint8Array, Array
  });
  for (const file of ['message_policy.js', 'capture_rules.js', 'background.js']) {
    vm.runInContext(fs.readFileSync(path.join(__dirname, file), 'utf8'), context, { filename: file });
  }
  const fromContent = (message, tabId, url, frameId = 0) => {
    const responses = [];
    runtime.onMessage.list.forEach((f) => f(message, { id: ID, url, tab: { id: tabId }, frameId },
                                           (r) => responses.push(r)));
    return responses;
  };
  const connect = (name, sender) => {
    const port = fakePort(name, sender);
    runtime.onConnect.list.forEach((f) => f(port));
    return port;
  };
  return { sent, placed, fromContent, connect, tabs, recordUrls };
}

const settle = () => new Promise((r) => setTimeout(r, 20));

const PAGE = 'http://127.0.0.1:8000/page.html';
const capture = { type: 'capture', hasHead: true, title: 'A page', links: [{ rel: 'Shortcut Icon', href: '/i.png' }] };

test('a content script reaches only its own tab record, through capture and selection', async () => {
  const bg = loadBackground();
  bg.fromContent(capture, 7, PAGE);
  await settle();
  bg.fromContent({ type: 'selection', text: 'words', x: 10, y: 20 }, 7, PAGE);
  await settle();
  assert.deepEqual(bg.sent, [
    ['wdBrowserInit'], ['wdUrlGet', '548'], ['wdUrlSet', '548', PAGE],
    ['wdIconSet', '548', 'http://127.0.0.1:8000/i.png'], ['wdTitleSet', '548', 'A page'],
    ['wdTextSet', '548', 'words']
  ]);
});

test('whatever else a page makes its content script send reaches no command', async () => {
  const bg = loadBackground();
  const hostile = [
    { type: 'call', call: ['wdEnvSet', 'InstallCfg', '11'] },
    { id: 1, call: ['wdClipLoad', '548'] },
    { type: 'command', command: 'wdBrowserStart' },
    { type: 'capture', hasHead: true, title: 'x', links: 'not a list' },
    { type: 'capture', hasHead: 'yes', title: 'x', links: [] },
    { type: 'capture', hasHead: true, title: 'x'.repeat(5000), links: [] },
    { type: 'selection', text: 'x', x: 'a', y: 1 },
    { type: 'selection', text: 'x'.repeat(5000), x: 1, y: 1 },
    { type: 'selection', text: 5, x: 1, y: 1 },
    'wdEnvSet', null, 42, ['wdEnvSet', 'DatDir', '/tmp']
  ];
  for (const m of hostile) bg.fromContent(m, 7, PAGE);
  // A capture from a subframe, and messages claiming to come from elsewhere.
  bg.fromContent(capture, 7, PAGE, 3);
  await settle();
  assert.deepEqual(bg.sent, []);

  // A content script cannot open the panels' port, with or without a token
  // it got for a frame of its own.
  const [{ token }] = bg.fromContent({ type: 'panel-open' }, 7, PAGE);
  assert.match(token, /^[0-9a-f]{32}$/);
  for (const name of ['tav-panel', 'other']) {
    const port = bg.connect(name, { id: ID, url: PAGE, tab: { id: 7 }, frameId: 0 });
    port.deliver({ hello: token });
    port.deliver({ id: 1, call: ['wdEnvSet', 'InstallCfg', '11'] });
    assert.equal(port.disconnected, true);
  }
  await settle();
  assert.deepEqual(bg.sent, []);
});

test('a tab panel frame is served only with its tab\'s one-time token', async () => {
  const bg = loadBackground();
  const frameSender = { id: ID, url: BASE + 'content/tavExt.html#x', tab: { id: 7 }, frameId: 5 };
  // No token was given: refused.
  let port = bg.connect('tav-panel', frameSender);
  port.deliver({ hello: 'guess' });
  assert.equal(port.disconnected, true);

  const [{ token }] = bg.fromContent({ type: 'panel-open' }, 7, PAGE);
  port = bg.connect('tav-panel', frameSender);
  port.deliver({ hello: token });
  assert.equal(port.disconnected, false);
  port.deliver({ id: 1, call: ['wdClipLoad', '548', 'kw', '', '', '', '', '0'] });
  port.deliver({ id: 2, call: ['wbShow', '548', '10', '20', '300', '120', '0', '0'] });
  port.deliver({ id: 3, call: ['x', '1', '2', '3', '4', '5', '6', '7', '8', '9', '10', '11', '12', '13', '14', '15', '16', '17'] });
  await settle();
  assert.deepEqual(bg.sent, [['wdClipLoad', '548', 'kw', '', '', '', '', '0']]);
  assert.deepEqual(port.posted.map((m) => m.id), [1, 2]);
  assert.deepEqual(bg.placed.map((p) => [p.tabId, p.message.visible, p.message.x, p.message.y, p.options.frameId]),
                   [[7, true, 10, 20, 0]]);

  // The token is spent: a second frame with it is refused.
  const again = bg.connect('tav-panel', frameSender);
  again.deliver({ hello: token });
  assert.equal(again.disconnected, true);
});

test('closing a tab clears its record; activating one reports it', async () => {
  const bg = loadBackground();
  bg.fromContent(capture, 7, PAGE);
  await settle();
  bg.tabs.onActivated.list.forEach((f) => f({ tabId: 7 }));
  bg.tabs.onRemoved.list.forEach((f) => f(7));
  await settle();
  assert.deepEqual(bg.sent.slice(-2), [['wdBrowserActivate', '548'], ['wdBrowserClear', '548']]);
});

// A tab with a record and a served tab panel frame.
async function tabWithPanel(bg, tabId) {
  bg.fromContent(capture, tabId, PAGE);
  const [{ token }] = bg.fromContent({ type: 'panel-open' }, tabId, PAGE);
  const port = bg.connect('tav-panel', { id: ID, url: BASE + 'content/tavExt.html#' + token, tab: { id: tabId }, frameId: 4 });
  port.deliver({ hello: token });
  assert.equal(port.disconnected, false);
  await settle();
  return port;
}

const runs = (port) => port.posted.filter((m) => m.run).map((m) => JSON.parse(JSON.stringify(m.run)));

test('pointer reports reach only their own tab\'s panel, as requests to it, and never a command', async () => {
  const bg = loadBackground();
  const seven = await tabWithPanel(bg, 7);
  const eight = await tabWithPanel(bg, 8);
  const commandsBefore = bg.sent.length;
  const link = { address: 'http://127.0.0.1:8000/linked.html', text: 'A link' };
  bg.fromContent(Object.assign({ type: 'link', over: true, x: 30.4, y: 40 }, link, { call: ['wdEnvSet', 'A', 'B'] }), 7, PAGE);
  bg.fromContent({ type: 'move', over: true, x: 33, y: 41 }, 7, PAGE);
  bg.fromContent({ type: 'move', over: false, x: 90, y: 90 }, 7, PAGE);  // hidden panel, no link: nothing
  bg.fromContent(Object.assign({ type: 'click', button: 2, x: 33, y: 41 }, link), 7, PAGE);
  bg.fromContent({ type: 'link', over: false, x: 95, y: 95 }, 7, PAGE);
  await settle();
  assert.equal(bg.sent.length, commandsBefore);
  assert.deepEqual(runs(seven), [
    { op: 'tip', hide: false, over: true, x: 30, y: 40, link },
    { op: 'move', hide: false, over: true, x: 33, y: 41 },
    { op: 'click', button: 2, x: 33, y: 41, link },
    { op: 'tip', hide: false, over: false, x: 95, y: 95, link: null }
  ]);
  assert.deepEqual(runs(eight), []);

  // Shown and idle, the panel is hidden by what the pointer does first; a
  // busy panel is not, and at busy 1 clicks on links do not reach it.
  seven.deliver({ id: 9, call: ['wbShow', '548', '10', '20', '300', '120', '0', '0'] });
  await settle();
  seven.posted.length = 0;
  bg.fromContent({ type: 'move', over: false, x: 50, y: 50 }, 7, PAGE);
  bg.fromContent(Object.assign({ type: 'link', over: true, x: 60, y: 61 }, link), 7, PAGE);
  seven.deliver({ id: 10, call: ['wbBusy', '1'] });
  await settle();
  bg.fromContent({ type: 'move', over: false, x: 52, y: 50 }, 7, PAGE);
  bg.fromContent(Object.assign({ type: 'click', button: 1, x: 60, y: 61 }, link), 7, PAGE);
  await settle();
  assert.deepEqual(runs(seven), [
    { op: 'move', hide: true, over: false, x: 50, y: 50 },
    { op: 'tip', hide: true, over: true, x: 60, y: 61, link }
  ]);
  assert.equal(bg.sent.length, commandsBefore);
});

test('pointer reports of the wrong shape, size or frame reach neither the panel nor the host', async () => {
  const bg = loadBackground();
  const panel = await tabWithPanel(bg, 7);
  const commandsBefore = bg.sent.length;
  const address = 'http://127.0.0.1:8000/linked.html';
  const forged = [
    { type: 'link', over: 'yes', x: 1, y: 1, address, text: 't' },
    { type: 'link', over: true, x: 1, y: 1, text: 't' },
    { type: 'link', over: true, x: 1, y: 1, address: 'h'.repeat(5000), text: 't' },
    { type: 'link', over: true, x: 1, y: 1, address, text: 't'.repeat(301) },
    { type: 'link', over: true, x: 1e9, y: 1, address, text: 't' },
    { type: 'link', over: true, x: NaN, y: 1, address, text: 't' },
    { type: 'move', over: true, x: '1', y: 1 },
    { type: 'move', x: 1, y: 1 },
    { type: 'click', button: 3, x: 1, y: 1, address, text: 't' },
    { type: 'click', button: '1', x: 1, y: 1, address, text: 't' },
    { type: 'click', button: 1, x: 1, y: 1, address: 42, text: 't' },
    { type: 'click', button: 1, x: 1, y: 1 }
  ];
  for (const m of forged) bg.fromContent(m, 7, PAGE);
  // Well-formed reports from a subframe.
  for (const m of [{ type: 'link', over: true, x: 1, y: 1, address, text: 't' }, { type: 'move', over: true, x: 1, y: 1 },
                   { type: 'click', button: 1, x: 1, y: 1, address, text: 't' }]) {
    bg.fromContent(m, 7, PAGE, 2);
  }
  await settle();
  assert.deepEqual(runs(panel), []);
  assert.equal(bg.sent.length, commandsBefore);
});
