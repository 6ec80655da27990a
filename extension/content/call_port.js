// The call layer's transport in the extension: inside an extension page
// (the tab panel frame, the clip manager tab) call.js reaches the system
// through the background's port to the TavExt host. In the panel host
// (file:// pages with window.external.ZuExecute) this script does nothing.
//
// The tab panel frame first shows the one-time token of its address
// fragment; the background then also sends it the browser side's requests
// ({run: {op: "select", x, y}} at a selection, {run: {op: "hide"}}, and the
// pointer: {op: "tip"} when it entered an element, {op: "move"},
// {op: "click"} on a link), which are done here by calling the panel's own
// functions, never by running text.
//
// The panel cannot reach the web page: the link under the pointer comes
// with the pointer request, from the content script. A stand-in page window
// ("panelhostdowGet") answers the panel's question for the link at a point
// with it; it runs no scripts.
(function () {
  'use strict';

  if (typeof location !== 'object' || !/^(chrome|moz)-extension:$/.test(location.protocol)) return;
  var api = (typeof browser === 'object' && browser) || (typeof chrome === 'object' && chrome);
  if (!api || !api.runtime || !api.runtime.connect) return;

  var port = null;
  var nextId = 1;
  var waiting = new Map();
  var reportedLink = null;  // {x, y, address, text}: the last link a pointer request named
  var browserKnown = null;  // the panel's first read of its browser id

  var pageWindow = Object.freeze({
    linkAt: function (x, y) {
      var link = reportedLink;
      if (!link || link.x !== Math.round(Number(x)) || link.y !== Math.round(Number(y))) return '';
      return JSON.stringify([link.address, link.text]);
    }
  });
  Object.defineProperty(window, 'TavPortPageWindow', { value: pageWindow });

  function onMessage(message) {
    if (!message || typeof message !== 'object') return;
    if (message.run) {
      browserRequest(message.run);
      return;
    }
    var entry = waiting.get(message.id);
    if (!entry) return;
    waiting.delete(message.id);
    if (typeof message.error === 'string') entry.reject(new Error(message.error));
    else entry.resolve(typeof message.value === 'string' ? message.value : undefined);
  }

  function open() {
    port = api.runtime.connect({ name: 'tav-panel' });
    port.onMessage.addListener(onMessage);
    port.onDisconnect.addListener(function () {
      port = null;
      waiting.forEach(function (entry) { entry.reject(new Error('TavExt is not running')); });
      waiting.clear();
    });
    var token = location.hash.replace(/^#/, '');
    if (token) port.postMessage({ hello: token });
  }

  // A request can arrive while the page's own scripts are still loading:
  // it waits for them.
  function browserRequest(run) {
    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', function () { browserRequest(run); }, { once: true });
      return;
    }
    if (!run || typeof window.gW !== 'function') return;
    var x = Number(run.x);
    var y = Number(run.y);
    if (run.op === 'select' && isFinite(x) && isFinite(y)) {
      window.Vp().x = x;
      window.Vp().y = y;
      window.gW().show(x, y);
    } else if (run.op === 'hide') {
      window.gW().hide();
    } else if (isFinite(x) && isFinite(y) && (run.op === 'tip' || run.op === 'move' || run.op === 'click')) {
      pointerRequest(run, Math.round(x), Math.round(y));
    }
  }

  function pointerRequest(run, x, y) {
    if (run.hide === true && run.op !== 'click') window.gW().hide();
    if (run.op === 'move') {
      if (run.over === true) window.tavOnPointMove(x, y);
      return;
    }
    var link = run.link;
    if (link && typeof link.address === 'string' && typeof link.text === 'string') {
      reportedLink = { x: x, y: y, address: link.address, text: link.text };
    }
    // The panel reads its tab's browser id once before the first link, as
    // the browser side's hook gives it before its first report.
    if (!browserKnown) browserKnown = TavPanel.browserId().catch(function () {});
    browserKnown.then(function () {
      if (run.op === 'click') window.tavOnClick(x, y, run.button === 2 ? 2 : 1);
      else if (run.over === true) window.tavOnUrlTip(x, y, 1);
      else window.tavOnUrlTip(0, 0, 0);
    });
  }

  TavCall.useTransport(function (command, params) {
    if (command === 'panelhostdowGet') return Promise.resolve(pageWindow);
    if (!port) open();
    var id = nextId++;
    return new Promise(function (resolve, reject) {
      waiting.set(id, { resolve: resolve, reject: reject });
      port.postMessage({ id: id, call: [command].concat(params) });
    });
  });

  open();
})();
