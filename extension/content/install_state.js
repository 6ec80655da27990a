// The install state "InstallCfg" and the change request the configuration
// page hands the installer.
//
// The state is a text of at least two characters: position 0 the Chromium
// side (tavbrowser), position 1 Firefox; "1" attached, "0" detached, "9" the
// browser was not found. Positions 2 on are kept as they are.
// A request is one extra character followed by the wanted state: the
// installer sees that the setting grew longer than what it wrote, drops the
// first character and attaches ("1") or detaches each browser. A browser
// that was not found keeps its "9", which asks for nothing.
var TavInstallState = (function () {
  'use strict';

  // The extra first character. The installer only drops it; "r" marks the
  // text as a request when someone reads the setting by hand.
  var REQUEST_MARK = 'r';

  var BROWSERS = [
    { position: 0, name: 'Chromium', detail: 'tavbrowser' },
    { position: 1, name: 'Firefox', detail: 'Firefox ESR' }
  ];

  var STATES = { '1': 'attached', '0': 'detached', '9': 'missing' };

  function normalise(text) {
    text = typeof text === 'string' ? text : '';
    while (text.length < 2) text += '0';
    return text;
  }

  // -> [{position, name, detail, state}] with state "attached", "detached"
  // or "missing".
  function read(text) {
    text = normalise(text);
    return BROWSERS.map(function (browser) {
      return Object.assign({}, browser, { state: STATES[text.charAt(browser.position)] || 'detached' });
    });
  }

  // The request text for the saved state and the wanted attachments
  // (wanted[position] true = attach).
  function request(savedText, wanted) {
    var text = normalise(savedText);
    var chars = text.split('');
    BROWSERS.forEach(function (browser) {
      var p = browser.position;
      if (chars[p] === '9') return;
      chars[p] = wanted[p] ? '1' : '0';
    });
    return REQUEST_MARK + chars.join('');
  }

  return Object.freeze({ REQUEST_MARK: REQUEST_MARK, read: read, request: request });
})();

if (typeof module === 'object' && module.exports) module.exports = TavInstallState;
