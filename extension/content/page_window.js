// The web page a tab panel serves, reached through the page-window object
// the browser side hands the panel ("panelhostdowGet"): the selected text
// and the link under a point.
//
// The host hands each page window over once; the object is kept until the
// next one arrives (after a navigation, or when the pointer moves into
// another frame). The web page is hostile: it can redefine anything our
// scripts call there, so whatever comes back is checked and kept as text.
var TavPageWindow = (function () {
  'use strict';

  var MAX_SELECTION = 4000;
  var MAX_ADDRESS = 4096;
  var MAX_LINK_TEXT = 300;

  var current = null;

  function refresh() {
    return TavCall.call('panelhostdowGet').then(function (handle) {
      if (handle && typeof handle === 'object') current = handle;
      return current;
    }, function () {
      return current;
    });
  }

  // The script's text result, or null when there is no page window or it
  // did not answer with a text.
  function run(script) {
    return refresh().then(function (pageWindow) { return runOn(pageWindow, script); });
  }

  function runOn(pageWindow, script) {
    if (!pageWindow || typeof pageWindow.run !== 'function') return null;
    try {
      return Promise.resolve(pageWindow.run(script)).then(function (result) {
        return typeof result === 'string' ? result : null;
      }, function () {
        return null;
      });
    } catch (e) {
      return null;
    }
  }

  // The page's selection; without a page window, the text the browser side
  // left in the tab's record.
  function selectedText(browserId) {
    return run('String(getSelection())').then(function (text) {
      if (text !== null && text.trim() !== '') return text.slice(0, MAX_SELECTION);
      return TavCall.call('wdTextGet', browserId).then(function (stored) {
        return typeof stored === 'string' ? stored.slice(0, MAX_SELECTION) : '';
      }, function () {
        return '';
      });
    });
  }

  function coordinate(n) {
    n = Number(n);
    return isFinite(n) ? Math.round(n) : 0;
  }

  // The link at client point (x, y) of the page: {address, text} or null.
  function linkAt(x, y) {
    var script =
      '(function(){var e=document.elementFromPoint(' + coordinate(x) + ',' + coordinate(y) + ');' +
      'var a=e&&e.closest?e.closest("a[href],area[href]"):null;' +
      'return a?JSON.stringify([String(a.href),String(a.textContent||a.title||"")]):"";})()';
    // The extension's stand-in page window (it cannot run scripts in the
    // page) answers for links itself. Known by identity: the panel host's
    // page windows answer for any member name.
    var asked = refresh().then(function (pageWindow) {
      var standIn = typeof window === 'object' ? window.TavPortPageWindow : undefined;
      if (!pageWindow || pageWindow !== standIn) return runOn(pageWindow, script);
      try {
        var answer = pageWindow.linkAt(coordinate(x), coordinate(y));
        return typeof answer === 'string' ? answer : null;
      } catch (e) {
        return null;
      }
    });
    return asked.then(function (text) {
      if (!text || text.length > MAX_ADDRESS + 4 * MAX_LINK_TEXT + 16) return null;
      var pair;
      try {
        pair = JSON.parse(text);
      } catch (e) {
        return null;
      }
      if (!Array.isArray(pair) || pair.length !== 2 || typeof pair[0] !== 'string' ||
          typeof pair[1] !== 'string' || pair[0].length > MAX_ADDRESS) {
        return null;
      }
      return {
        address: pair[0],
        text: pair[1].replace(/\s+/g, ' ').trim().slice(0, MAX_LINK_TEXT)
      };
    });
  }

  return Object.freeze({ refresh: refresh, selectedText: selectedText, linkAt: linkAt });
})();

if (typeof module === 'object' && module.exports) module.exports = TavPageWindow;
