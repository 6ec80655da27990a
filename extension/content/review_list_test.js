// The review list's text of clip numbers.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const R = require('./review_list.js');

test('parse keeps clip numbers once, in order', () => {
  const cases = [
    ['3,7,12', ['3', '7', '12']],
    [' 3 , 7 ,3,, 12 ', ['3', '7', '12']],
    ['3,x,-1,0,07,1.5,4', ['3', '4']],
    ['', []], [undefined, []],
    ['1) or 1=1', []]
  ];
  for (const [text, numbers] of cases) assert.deepEqual(R.parse(text), numbers, String(text));
});

test('add, remove, keep', () => {
  assert.equal(R.add('3,7', 12), '12,3,7');
  assert.equal(R.add('3,7', '7'), '7,3');
  assert.equal(R.add('', 5), '5');
  assert.equal(R.remove('12,3,7', '3'), '12,7');
  assert.equal(R.remove('12', 12), '');
  assert.equal(R.keep('12,3,7', ['7', '12', '99']), '12,7');
  assert.equal(R.has('12,3,7', 3), true);
  assert.equal(R.has('12,3,7', 1), false);
  let text = '';
  for (let i = 1; i <= 600; i++) text = R.add(text, i);
  const numbers = R.parse(text);
  assert.equal(numbers.length, 500);
  assert.equal(numbers[0], '600');
});
