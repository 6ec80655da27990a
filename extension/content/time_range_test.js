// The time filter's start and end texts.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const R = require('./time_range.js');

const seconds = (...parts) => Math.floor(new Date(...parts).getTime() / 1000);

test('named ranges and dates', () => {
  const nowDate = new Date(2024, 2, 12, 14, 30, 0);
  const now = nowDate.getTime();
  const nowS = Math.floor(now / 1000);
  const cases = [
    [['any'], { start: '', end: '' }],
    [['today'], { start: String(seconds(2024, 2, 12) - 1), end: '' }],
    [['week'], { start: String(nowS - 7 * 86400), end: '' }],
    [['month'], { start: String(nowS - 30 * 86400), end: '' }],
    [['year'], { start: String(nowS - 365 * 86400), end: '' }],
    [['dates', '2024-03-01', '2024-03-05'], { start: String(seconds(2024, 2, 1) - 1), end: String(seconds(2024, 2, 6)) }],
    [['dates', '2024-03-01', ''], { start: String(seconds(2024, 2, 1) - 1), end: '' }],
    // The store ignores an end without a start.
    [['dates', '', '2024-03-05'], { start: '0', end: String(seconds(2024, 2, 6)) }],
    [['dates', '2024-02-30', ''], { error: 'Enter dates as YYYY-MM-DD.' }],
    [['dates', '5 March', ''], { error: 'Enter dates as YYYY-MM-DD.' }],
    [['dates', '2024-03-05', '2024-03-01'], { error: 'The second date is before the first.' }],
    [['nonsense'], { start: '', end: '' }]
  ];
  for (const [[name, from, to], expected] of cases) {
    assert.deepEqual(R.bounds(name, now, from, to), expected, [name, from, to].join(' '));
  }
  assert.deepEqual(R.CHOICES.map((c) => c.name), ['any', 'today', 'week', 'month', 'year', 'dates']);
});
