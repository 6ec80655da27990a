// The extension's background: one native port to tavxpchost, a browser
// record per tab, and the gatekeeper between web pages and the commands.
//
//   - The port: every command travels as {"id", "call"} and comes back as
//     {"id", "value"} / {"id"} / {"error"}. When the port drops (the host
//     ended or could not start) the records it held are gone with it; the
//     background connects again after a pause and asks every tab to report
//     its page anew.
//   - Records: "wdBrowserInit" when a tab first reports, "wdBrowserClear"
//     when it closes, "wdBrowserActivate" when it becomes the active tab.
//   - Content scripts send only what message_policy.js allows, for their own
//     tab; the panel pages (ports from our own pages) reach every command.
//
// In Chromium this runs as a service worker (importScripts below); in
// Firefox as a background page that the manifest gives the helper scripts.
'use strict';

if (typeof importScripts === 'function' && typeof TavMessagePolicy === 'undefined') {
  importScripts('message_policy.js', 'capture_rules.js');
}

const api = globalThis.browser || globalThis.chrome;
const HOST_NAME = 'com.tavext.xpclink';
const EXTENSION_BASE = api.runtime.getURL('');
const RECONNECT_MS = [100, 500, 2000, 5000];

// ---- the native port ----

const link = {
  port: null,
  nextId: 1,
  waiting: new Map(),  // id -> {resolve, reject}
  failures: 0,
  timer: null
};

function connect() {
  link.timer = null;
  let port;
  try {
    port = api.runtime.connectNative(HOST_NAME);
  } catch (e) {
    scheduleReconnect();
    return;
  }
  link.port = port;
  port.onMessage.addListener((message) => {
    link.failures = 0;
    if (!message || typeof message !== 'object') return;
    const entry = link.waiting.get(message.id);
    if (!entry) return;
    link.waiting.delete(message.id);
    if (typeof message.error === 'string') entry.reject(new Error(message.error));
    else entry.resolve(typeof message.value === 'string' ? message.value : undefined);
  });
  port.onDisconnect.addListener(() => {
    if (link.port !== port) return;
    link.port = null;
    for (const entry of link.waiting.values()) entry.reject(new Error('the TavExt host is gone'));
    link.waiting.clear();
    // The host's records went with it.
    tabs.records.clear();
    scheduleReconnect();
  });
  askTabsToReport();
}

function scheduleReconnect() {
  if (link.timer !== null) return;
  const pause = RECONNECT_MS[Math.min(link.failures, RECONNECT_MS.length - 1)];
  link.failures += 1;
  link.timer = setTimeout(connect, pause);
}

// Runs one command; a promise of its value text (undefined: no value).
function command(call) {
  if (!link.port && link.timer === null) connect();
  const port = link.port;
  if (!port) return Promise.reject(new Error('the TavExt host is not running'));
  const id = link.nextId++;
  return new Promise((resolve, reject) => {
    link.waiting.set(id, { resolve, reject });
    try {
      port.postMessage({ id, call });
    } catch (e) {
      link.waiting.delete(id);
      reject(e);
    }
  });
}

// ---- tabs and their records ----

const tabs = {
  records: new Map(),     // tab id -> promise of the browser id text
  panels: new Map(),      // tab id -> the tab panel's port
  pendingRun: new Map(),  // tab id -> the last run request the panel has not seen
  tokens: new Map(),      // tab id -> the one-time token of the panel frame to come
  busy: new Map(),        // tab id -> the panel's busy level
  shown: new Map()        // tab id -> whether the panel frame is placed in view
};

// The panel shows and nobody works in it: what the person does on the page
// may hide it.
function showsIdle(tabId) {
  return tabs.shown.get(tabId) === true && !tabs.busy.get(tabId);
}

function recordFor(tabId) {
  let record = tabs.records.get(tabId);
  if (!record) {
    record = command(['wdBrowserInit']).then((id) => {
      if (!/^[1-9][0-9]*$/.test(id || '')) throw new Error('no browser record');
      return id;
    });
    record.catch(() => { if (tabs.records.get(tabId) === record) tabs.records.delete(tabId); });
    tabs.records.set(tabId, record);
  }
  return record;
}

function askTabsToReport() {
  if (!api.tabs || !api.tabs.query) return;
  Promise.resolve(api.tabs.query({})).then((all) => {
    for (const tab of all || []) {
      Promise.resolve(api.tabs.sendMessage(tab.id, { type: 'report' })).catch(() => {});
    }
  }).catch(() => {});
}

api.tabs.onRemoved.addListener((tabId) => {
  const record = tabs.records.get(tabId);
  tabs.records.delete(tabId);
  tabs.panels.delete(tabId);
  tabs.pendingRun.delete(tabId);
  tabs.tokens.delete(tabId);
  tabs.busy.delete(tabId);
  tabs.shown.delete(tabId);
  if (record) record.then((id) => command(['wdBrowserClear', id])).catch(() => {});
});

api.tabs.onActivated.addListener((info) => {
  const record = tabs.records.get(info.tabId);
  if (record) record.then((id) => command(['wdBrowserActivate', id])).catch(() => {});
});

function runInPanel(tabId, run) {
  const port = tabs.panels.get(tabId);
  if (port) {
    try {
      port.postMessage({ run });
      return;
    } catch (e) {
      tabs.panels.delete(tabId);
    }
  }
  tabs.pendingRun.set(tabId, run);
}

function place(tabId, placement) {
  if (typeof placement.visible === 'boolean') tabs.shown.set(tabId, placement.visible);
  return Promise.resolve(api.tabs.sendMessage(tabId, Object.assign({ type: 'place' }, placement),
                                              { frameId: 0 })).then(() => undefined, () => undefined);
}

// ---- content scripts ----

function onContentMessage(message, sender) {
  const tabId = sender.tab.id;
  switch (message.type) {
    case 'capture':
      return recordFor(tabId).then((id) => command(['wdUrlGet', id]).then((recorded) => {
        // The address is the browser's, never the page's own word.
        const page = TavCaptureRules.capture(sender.url, message, recorded || '');
        if (!page) return undefined;
        return command(['wdUrlSet', id, page.url])
          .then(() => command(['wdIconSet', id, page.icon]))
          .then(() => command(['wdTitleSet', id, page.title]));
      }));
    case 'selection':
      return recordFor(tabId).then((id) => command(['wdTextSet', id, message.text])).then(() => {
        runInPanel(tabId, { op: 'select', x: Math.round(message.x), y: Math.round(message.y) });
      });
    case 'hide':
      if (!tabs.busy.get(tabId)) runInPanel(tabId, { op: 'hide' });
      return Promise.resolve();
    // The pointer, as the helper object reports it to its tab panel: a
    // visible idle panel is hidden first; over a link the panel shows its
    // tip, follows the moves and offers the linked page on a click.
    case 'link':
      runInPanel(tabId, { op: 'tip', hide: showsIdle(tabId), over: message.over, x: Math.round(message.x),
                          y: Math.round(message.y),
                          link: message.over ? { address: message.address, text: message.text } : null });
      return Promise.resolve();
    case 'move':
      if (showsIdle(tabId) || message.over) {
        runInPanel(tabId, { op: 'move', hide: showsIdle(tabId), over: message.over, x: Math.round(message.x),
                            y: Math.round(message.y) });
      }
      return Promise.resolve();
    case 'click':
      if (tabs.busy.get(tabId) !== 1) {
        runInPanel(tabId, { op: 'click', button: message.button, x: Math.round(message.x), y: Math.round(message.y),
                            link: { address: message.address, text: message.text } });
      }
      return Promise.resolve();
    default:
      return Promise.resolve();
  }
}

function newToken() {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

api.runtime.onMessage.addListener((raw, sender, sendResponse) => {
  if (TavMessagePolicy.senderKind(sender, api.runtime.id, EXTENSION_BASE) !== 'content') return false;
  const message = TavMessagePolicy.contentMessage(raw, sender);
  if (!message) return false;
  if (message.type === 'panel-open') {
    if (sender.frameId !== 0) return false;
    const token = newToken();
    tabs.tokens.set(sender.tab.id, token);
    sendResponse({ token });
    return false;
  }
  onContentMessage(message, sender).catch(() => {});
  return false;
});

// ---- panel pages ----

// The panel commands of the panel host, done here for a panel page.
function panelCommand(tabId, call) {
  const p = (i) => (i < call.length ? call[i] : '');
  const n = (i) => {
    const v = parseInt(p(i), 10);
    return isFinite(v) ? v : 0;
  };
  switch (call[0]) {
    case 'wbBrowserGet': {
      const record = tabId >= 0 ? tabs.records.get(tabId) : null;
      return record ? record.catch(() => '0') : Promise.resolve('0');
    }
    case 'wbShow':
      return place(tabId, { visible: true, x: n(2), y: n(3), width: n(4), height: n(5) });
    case 'wbSize':
      return place(tabId, { width: n(2), height: n(3) });
    case 'wbHide':
      return place(tabId, { visible: false });
    case 'wbBusy': {
      const level = n(1);
      tabs.busy.set(tabId, level === 0 ? 0 : (tabs.busy.get(tabId) || 0) + level);
      return Promise.resolve(undefined);
    }
    case 'wbInit':
      if (p(2) !== 'tavClips') return Promise.resolve(undefined);
      return Promise.resolve(api.tabs.create({ url: api.runtime.getURL('content/tavClips.html') }))
        .then(() => '1');
    case 'wbBrowse':
      if (!/^https?:\/\//i.test(p(1))) return Promise.resolve(undefined);
      return Promise.resolve(api.tabs.create({ url: p(1) })).then(() => undefined);
    case 'wbRun':
    case 'wbWait':
    case 'wbVisible':
    case 'wbPos':
    case 'panelhostdowGet':
      return Promise.resolve(undefined);
    default:
      return null;
  }
}

function servePanel(port, tabId) {
  port.onMessage.addListener((raw) => {
    const request = TavMessagePolicy.panelRequest(raw);
    if (!request) return;
    const answer = (value) => port.postMessage({ id: request.id, value });
    const fail = (e) => port.postMessage({ id: request.id, error: String((e && e.message) || e) });
    const local = panelCommand(tabId, request.call);
    (local || command(request.call)).then(answer, fail);
  });
}

api.runtime.onConnect.addListener((port) => {
  if (port.name !== 'tav-panel' ||
      TavMessagePolicy.senderKind(port.sender, api.runtime.id, EXTENSION_BASE) !== 'panel') {
    port.disconnect();
    return;
  }
  const sender = port.sender;
  const page = sender.url.slice(EXTENSION_BASE.length).replace(/[?#].*$/, '');
  const tabId = sender.tab && typeof sender.tab.id === 'number' ? sender.tab.id : -1;
  if (page !== 'content/tavExt.html') {
    // A page of ours in a tab of its own: no web page can frame it (it is
    // not web-accessible).
    if (sender.frameId !== 0) {
      port.disconnect();
      return;
    }
    servePanel(port, -1);
    return;
  }
  // The tab panel: a frame in a web page. It is served only after its first
  // message shows the one-time token its tab's content script was given.
  if (tabId < 0 || sender.frameId === 0) {
    port.disconnect();
    return;
  }
  const onHello = (raw) => {
    port.onMessage.removeListener(onHello);
    const expected = tabs.tokens.get(tabId);
    if (!raw || typeof raw.hello !== 'string' || !expected || raw.hello !== expected) {
      port.disconnect();
      return;
    }
    tabs.tokens.delete(tabId);
    tabs.panels.set(tabId, port);
    port.onDisconnect.addListener(() => {
      if (tabs.panels.get(tabId) === port) tabs.panels.delete(tabId);
    });
    servePanel(port, tabId);
    const pending = tabs.pendingRun.get(tabId);
    tabs.pendingRun.delete(tabId);
    if (pending) port.postMessage({ run: pending });
  };
  port.onMessage.addListener(onHello);
});

connect();
