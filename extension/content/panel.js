// The panel's own window, through the panel host's commands: where it is
// shown and how big, hiding it, the group's busy value, and the other
// panels of its group.
//
// Positions are in the coordinates of the window the panel belongs to (the
// browser window for a tab's panels, the screen for a free-standing one).
// The first parameter of these commands is not read by the host; by
// convention it carries the browser id.
var TavPanel = (function () {
  'use strict';

  var call = TavCall.call;
  var browser = '0';

  // The browser window the panel's group serves, as decimal text ("0" when
  // the group has none yet).
  function browserId() {
    return call('wbBrowserGet').then(function (id) {
      browser = typeof id === 'string' && /^[0-9]+$/.test(id) ? id : '0';
      return browser;
    });
  }

  // The id the last browserId() read, without asking again.
  function knownBrowserId() {
    return browser;
  }

  function px(n) {
    return String(Math.round(Number(n) || 0));
  }

  function showAt(x, y, width, height) {
    return call('wbShow', browser, px(x), px(y), px(width), px(height), '0', '0');
  }

  function resize(width, height) {
    return call('wbSize', browser, px(width), px(height), '0', '0');
  }

  function hide() {
    return call('wbHide', browser);
  }

  // Busy 0 lets the browser side hide the panel when the pointer moves on
  // the page; 2 keeps it open while a person works in it (link clicks still
  // reach it). The host sets only 0 and 1000 and adds anything else.
  function setBusy(level) {
    var done = call('wbBusy', '0');
    return level ? done.then(function () { return call('wbBusy', String(level)); }) : done;
  }

  // The size `node` needs at its own CSS width, in whole pixels.
  function sizeOf(node) {
    var box = node.getBoundingClientRect();
    return { width: Math.ceil(box.width), height: Math.ceil(Math.max(box.height, node.scrollHeight)) };
  }

  // Finds or starts the group's panel showing page `name`; -> its handle.
  function open(name) {
    return call('wbInit', browser, name).then(function (handle) {
      return typeof handle === 'string' && /^[1-9][0-9]*$/.test(handle) ? handle : null;
    });
  }

  // Runs `script` in the panel `handle`. Values inside the script must be
  // written as JSON, never pasted in as text.
  function runIn(handle, script) {
    return call('wbRun', handle, '0', script);
  }

  // Opens a page address in a new window of the browser the group serves.
  function browse(address) {
    if (!TavAddress.isPageAddress(address)) return Promise.resolve(false);
    return call('wbBrowse', address, '0').then(function () { return true; });
  }

  return Object.freeze({
    browserId: browserId, knownBrowserId: knownBrowserId, showAt: showAt, resize: resize, hide: hide, setBusy: setBusy,
    sizeOf: sizeOf, open: open, runIn: runIn, browse: browse
  });
})();

if (typeof module === 'object' && module.exports) module.exports = TavPanel;
