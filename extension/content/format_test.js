// Texts people read: relative times, points, first lines, keywords.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const F = require('./format.js');

const seconds = (...parts) => Math.floor(new Date(...parts).getTime() / 1000);

test('when: relative to now, in local time', () => {
  const now = new Date(2024, 2, 12, 14, 30, 0).getTime();
  const cases = [
    [seconds(2024, 2, 12, 14, 29, 30), 'just now'],
    [seconds(2024, 2, 12, 14, 0, 0), '30 min ago'],
    [seconds(2024, 2, 12, 9, 5, 0), 'today 09:05'],
    [seconds(2024, 2, 11, 23, 59, 0), 'yesterday 23:59'],
    [seconds(2024, 0, 3, 8, 0, 0), '3 Jan'],
    [seconds(2023, 11, 31, 8, 0, 0), '31 Dec 2023'],
    [seconds(2024, 2, 12, 15, 0, 0), 'today 15:00'],      // a clock ahead of ours
    ['0', ''], ['', ''], ['soon', ''], [undefined, '']
  ];
  for (const [time, text] of cases) assert.equal(F.when(time, now), text, String(time));
  assert.equal(F.fullTime(seconds(2024, 2, 5, 7, 4, 0)), '2024-03-05 07:04');
  assert.equal(F.fullTime('x'), '');
});

test('points, shortened texts, first lines, keywords', () => {
  assert.deepEqual(['0', '1', '-1', '7', 'x', 12].map(F.points),
                   ['0 points', '1 point', '-1 point', '7 points', '0 points', '12 points']);
  assert.equal(F.shorten('abcdef', 6), 'abcdef');
  assert.equal(F.shorten('abc def', 5), 'abc\u2026');
  assert.equal(F.shorten(null, 3), '');
  assert.equal(F.firstLine('\n  \r\n  first   line \nsecond', 50), 'first line');
  assert.equal(F.firstLine('a'.repeat(30), 10), 'a'.repeat(9) + '\u2026');
  assert.equal(F.firstLine(' \n\t', 10), '');
  assert.equal(F.keywordOf('  the\n known\tissues  ', 100), 'the known issues');
  assert.equal(F.keywordOf('one two three four', 12), 'one two');
  assert.equal(F.keywordOf('abcdefghijklmnop', 8), 'abcdefgh');
  assert.equal(F.keywordOf(undefined, 8), '');
});
