// The time filter of the clip list: a named range, or dates a person types,
// as the start and end texts the store's list takes. The store lists clips
// changed after the start and before the end (both in seconds since 1970,
// both exclusive); an empty text leaves that side open.
var TavTimeRange = (function () {
  'use strict';

  var DAY = 86400;

  var CHOICES = [
    { name: 'any', label: 'Any time' },
    { name: 'today', label: 'Today' },
    { name: 'week', label: 'Last 7 days' },
    { name: 'month', label: 'Last 30 days' },
    { name: 'year', label: 'Last 12 months' },
    { name: 'dates', label: 'Between dates\u2026' }
  ];

  function seconds(ms) {
    return Math.floor(ms / 1000);
  }

  function midnight(date) {
    return new Date(date.getFullYear(), date.getMonth(), date.getDate());
  }

  // "YYYY-MM-DD" -> local midnight of that day, or null.
  function parseDay(text) {
    var m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text || ''));
    if (!m) return null;
    var date = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
    if (date.getMonth() !== Number(m[2]) - 1 || date.getDate() !== Number(m[3])) return null;
    return date;
  }

  // -> {start, end} texts, or {error} for dates that cannot be used.
  // One second before the start makes the store's "after" include it.
  function bounds(name, nowMs, fromDay, toDay) {
    var now = new Date(nowMs === undefined ? Date.now() : nowMs);
    switch (name) {
      case 'today':
        return { start: String(seconds(midnight(now).getTime()) - 1), end: '' };
      case 'week':
        return { start: String(seconds(now.getTime()) - 7 * DAY), end: '' };
      case 'month':
        return { start: String(seconds(now.getTime()) - 30 * DAY), end: '' };
      case 'year':
        return { start: String(seconds(now.getTime()) - 365 * DAY), end: '' };
      case 'dates': {
        var from = fromDay ? parseDay(fromDay) : null;
        var to = toDay ? parseDay(toDay) : null;
        if ((fromDay && !from) || (toDay && !to)) return { error: 'Enter dates as YYYY-MM-DD.' };
        if (from && to && to < from) return { error: 'The second date is before the first.' };
        // The store ignores an end without a start: start at the beginning.
        var start = from ? seconds(from.getTime()) - 1 : 0;
        var end = to ? seconds(new Date(to.getFullYear(), to.getMonth(), to.getDate() + 1).getTime()) : null;
        return { start: String(start), end: end === null ? '' : String(end) };
      }
      default:
        return { start: '', end: '' };
    }
  }

  return Object.freeze({ CHOICES: CHOICES, bounds: bounds });
})();

if (typeof module === 'object' && module.exports) module.exports = TavTimeRange;
