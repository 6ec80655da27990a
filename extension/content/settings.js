// The person's panel settings, kept as configuration values of the store
// under "tavExt/". They are encrypted like every configuration value, so a
// locked store reads as the defaults.
var TavSettings = (function () {
  'use strict';

  var THEMES = ['system', 'light', 'dark'];

  var DEFINITIONS = {
    clipBar: { path: 'tavExt/clipBar', fallback: '1', valid: function (v) { return v === '0' || v === '1'; } },
    linkTips: { path: 'tavExt/linkTips', fallback: '1', valid: function (v) { return v === '0' || v === '1'; } },
    points: { path: 'tavExt/points', fallback: '0', valid: function (v) { return /^-?[0-9]{1,4}$/.test(v); } },
    theme: { path: 'tavExt/theme', fallback: 'system', valid: function (v) { return THEMES.indexOf(v) >= 0; } },
    reviewList: { path: 'tavExt/reviewList', fallback: '', valid: function (v) { return /^[0-9, ]*$/.test(v); } }
  };

  function definition(name) {
    var d = DEFINITIONS[name];
    if (!d) throw new Error('unknown setting ' + name);
    return d;
  }

  // A locked store reads every value as empty, which is the default here:
  // no need to ask for the lock state.
  function get(name) {
    var d = definition(name);
    return TavCall.call('wdConfigGet', d.path).then(function (value) {
      return typeof value === 'string' && value !== '' && d.valid(value) ? value : d.fallback;
    });
  }

  // All settings at once: {clipBar, linkTips, points, theme, reviewList}.
  function getAll() {
    var names = Object.keys(DEFINITIONS);
    return Promise.all(names.map(get)).then(function (values) {
      var all = {};
      names.forEach(function (name, i) { all[name] = values[i]; });
      return all;
    });
  }

  function set(name, value) {
    var d = definition(name);
    value = String(value);
    if (!d.valid(value)) return Promise.reject(new Error('not a value for ' + name + ': ' + value));
    return TavCall.callStore('wdConfigSet', d.path, value);
  }

  // "light" or "dark" fixes the scheme; "system" follows the desktop's.
  function applyTheme(theme) {
    var root = document.documentElement;
    if (theme === 'light' || theme === 'dark') {
      root.setAttribute('data-theme', theme);
    } else {
      root.removeAttribute('data-theme');
    }
  }

  return Object.freeze({ THEMES: THEMES, get: get, getAll: getAll, set: set, applyTheme: applyTheme });
})();

if (typeof module === 'object' && module.exports) module.exports = TavSettings;
