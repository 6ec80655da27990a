// What the background takes from whom. Web pages are hostile, and a content
// script runs beside one: whatever it sends may have been shaped by the
// page. So:
//
//   - content scripts (a sender in a tab whose address is not ours) may send
//     only a page capture of their top frame, a selection, a hide request,
//     a request to open the tab's panel, and their top frame's pointer
//     reports (over a link or not, a move, a click on a link); each acts on
//     the sender's own tab's record or panel and is checked for shape and
//     size. No content-script message names a command.
//   - the extension's own pages (a port whose sender address is one of our
//     panel pages) reach every command; a tab panel frame only after it
//     shows the one-time token its tab's content script was given.
//
// Pure functions, shared by the background and its tests.
var TavMessagePolicy = (function () {
  'use strict';

  var MAX_ADDRESS = 4096;
  var MAX_TITLE = 4096;
  var MAX_SELECTION = 4000;
  var MAX_LINK_TEXT = 300;
  var MAX_LINKS = 64;
  var MAX_REL = 64;
  var MAX_CALL_TEXTS = 17;
  var MAX_CALL_TEXT = 1 << 20;
  var PANEL_PAGES = ['content/tavExt.html', 'content/tavClips.html', 'content/tavConfig.html'];

  function isText(v, max) {
    return typeof v === 'string' && v.length <= max;
  }

  function isCoordinate(v) {
    return typeof v === 'number' && isFinite(v) && Math.abs(v) <= 1e6;
  }

  // Where a message or port comes from: 'panel' (one of our pages),
  // 'content' (a content script of ours in a web page's top frame or
  // frame), or null (anything else: refuse).
  function senderKind(sender, extensionId, extensionBase) {
    if (!sender || sender.id !== extensionId || typeof sender.url !== 'string') return null;
    if (sender.url.indexOf(extensionBase) === 0) {
      var page = sender.url.slice(extensionBase.length).replace(/[?#].*$/, '');
      return PANEL_PAGES.indexOf(page) >= 0 ? 'panel' : null;
    }
    if (!sender.tab || typeof sender.tab.id !== 'number' || sender.tab.id < 0) return null;
    return 'content';
  }

  // The link a pointer report names: {address, text}, or null when either
  // is missing or too long.
  function linkOf(message) {
    if (!isText(message.address, MAX_ADDRESS) || !isText(message.text, MAX_LINK_TEXT)) return null;
    return { address: message.address, text: message.text };
  }

  // A content script's message, checked: a fresh object holding only the
  // known fields, or null.
  function contentMessage(message, sender) {
    if (!message || typeof message !== 'object') return null;
    switch (message.type) {
      case 'capture': {
        if (sender.frameId !== 0) return null;
        if (typeof message.hasHead !== 'boolean' || !isText(message.title, MAX_TITLE)) return null;
        if (!Array.isArray(message.links) || message.links.length > MAX_LINKS) return null;
        var links = [];
        for (var i = 0; i < message.links.length; i++) {
          var link = message.links[i];
          if (!link || !isText(link.rel, MAX_REL) || !isText(link.href, MAX_ADDRESS)) return null;
          links.push({ rel: link.rel, href: link.href });
        }
        return { type: 'capture', hasHead: message.hasHead, title: message.title, links: links };
      }
      case 'selection':
        if (!isText(message.text, MAX_SELECTION) || !isCoordinate(message.x) ||
            !isCoordinate(message.y)) {
          return null;
        }
        return { type: 'selection', text: message.text, x: message.x, y: message.y };
      case 'hide':
        return { type: 'hide' };
      case 'link': {
        // The pointer entered an element: a link (with its address and
        // text) or not.
        if (sender.frameId !== 0 || typeof message.over !== 'boolean' || !isCoordinate(message.x) ||
            !isCoordinate(message.y)) {
          return null;
        }
        if (!message.over) return { type: 'link', over: false, x: message.x, y: message.y };
        var over = linkOf(message);
        return over && { type: 'link', over: true, x: message.x, y: message.y, address: over.address, text: over.text };
      }
      case 'move':
        if (sender.frameId !== 0 || typeof message.over !== 'boolean' || !isCoordinate(message.x) ||
            !isCoordinate(message.y)) {
          return null;
        }
        return { type: 'move', over: message.over, x: message.x, y: message.y };
      case 'click': {
        // A click (button 1) or a right button press (2) on a link.
        if (sender.frameId !== 0 || (message.button !== 1 && message.button !== 2) ||
            !isCoordinate(message.x) || !isCoordinate(message.y)) {
          return null;
        }
        var clicked = linkOf(message);
        return clicked && { type: 'click', button: message.button, x: message.x, y: message.y,
                            address: clicked.address, text: clicked.text };
      }
      case 'panel-open':
        return { type: 'panel-open' };
      default:
        return null;
    }
  }

  // A panel page's request {id, call: [command, ...texts]}, checked.
  function panelRequest(message) {
    if (!message || typeof message !== 'object') return null;
    if (typeof message.id !== 'number' || !Number.isSafeInteger(message.id)) return null;
    var call = message.call;
    if (!Array.isArray(call) || call.length < 1 || call.length > MAX_CALL_TEXTS) return null;
    for (var i = 0; i < call.length; i++) {
      if (!isText(call[i], MAX_CALL_TEXT)) return null;
    }
    if (call[0] === '') return null;
    return { id: message.id, call: call.slice() };
  }

  return Object.freeze({
    senderKind: senderKind,
    contentMessage: contentMessage,
    panelRequest: panelRequest,
    MAX_SELECTION: MAX_SELECTION,
    MAX_LINK_TEXT: MAX_LINK_TEXT
  });
})();

if (typeof module === 'object' && module.exports) module.exports = TavMessagePolicy;
