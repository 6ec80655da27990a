// Texts people read in the panels: times, points, first lines and
// shortened texts. English wording with fixed month names, so a panel reads
// the same on every machine and tests can pin the output.
var TavFormat = (function () {
  'use strict';

  var MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun',
                'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

  function two(n) {
    return n < 10 ? '0' + n : String(n);
  }

  function dateOf(seconds) {
    var n = Number(seconds);
    if (!isFinite(n) || n <= 0 || String(seconds).trim() === '') return null;
    return new Date(n * 1000);
  }

  function sameDay(a, b) {
    return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() &&
           a.getDate() === b.getDate();
  }

  // A clip's time, relative to now (milliseconds): "just now", "5 min ago",
  // "today 14:03", "yesterday 09:12", "12 Mar", "12 Mar 2023".
  function when(seconds, nowMs) {
    var date = dateOf(seconds);
    if (!date) return '';
    var now = new Date(nowMs === undefined ? Date.now() : nowMs);
    var ago = (now.getTime() - date.getTime()) / 1000;
    var clock = two(date.getHours()) + ':' + two(date.getMinutes());
    if (ago >= 0 && ago < 60) return 'just now';
    if (ago >= 0 && ago < 3600) return Math.floor(ago / 60) + ' min ago';
    if (sameDay(date, now)) return 'today ' + clock;
    var yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
    if (sameDay(date, yesterday)) return 'yesterday ' + clock;
    var day = date.getDate() + ' ' + MONTHS[date.getMonth()];
    return date.getFullYear() === now.getFullYear() ? day : day + ' ' + date.getFullYear();
  }

  // "2024-03-12 14:03", local time: the exact time behind when().
  function fullTime(seconds) {
    var date = dateOf(seconds);
    if (!date) return '';
    return date.getFullYear() + '-' + two(date.getMonth() + 1) + '-' + two(date.getDate()) +
           ' ' + two(date.getHours()) + ':' + two(date.getMinutes());
  }

  function points(value) {
    var n = parseInt(value, 10);
    if (isNaN(n)) n = 0;
    return n + (n === 1 || n === -1 ? ' point' : ' points');
  }

  // Cuts a text to at most `max` characters, ending in an ellipsis when cut.
  function shorten(text, max) {
    text = text === undefined || text === null ? '' : String(text);
    if (text.length <= max) return text;
    return text.slice(0, Math.max(0, max - 1)).replace(/\s+$/, '') + '\u2026';
  }

  // The first line of a review that holds any text, trimmed and shortened.
  function firstLine(text, max) {
    var lines = String(text === undefined || text === null ? '' : text).split(/\r\n|\r|\n/);
    for (var i = 0; i < lines.length; i++) {
      var line = lines[i].replace(/\s+/g, ' ').trim();
      if (line !== '') return shorten(line, max);
    }
    return '';
  }

  // A selection as a clip keyword: one line, single blanks, at most `max`
  // characters, cut at a word where one is near.
  function keywordOf(selection, max) {
    var text = String(selection === undefined || selection === null ? '' : selection)
      .replace(/\s+/g, ' ').trim();
    if (text.length <= max) return text;
    var cut = text.slice(0, max);
    var blank = cut.lastIndexOf(' ');
    return blank > max / 2 ? cut.slice(0, blank) : cut;
  }

  return Object.freeze({
    when: when,
    fullTime: fullTime,
    points: points,
    shorten: shorten,
    firstLine: firstLine,
    keywordOf: keywordOf
  });
})();

if (typeof module === 'object' && module.exports) module.exports = TavFormat;
