// The list-text decoder on hand-made texts: the escape rules one by one,
// the shapes of list and session texts, and texts that are not lists.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const L = require('./list_text.js');

test('result fields decode exactly the nine escapes', () => {
  const cases = [
    ['a%20b', 'a b'], ['%22q%22', '"q"'], ['it%27s', "it's"], ['a%2Cb', 'a,b'],
    ['%5Bx%5D', '[x]'], ['%7By%7D', '{y}'], ['100%25', '100%'],
    ['q=1%2F2', 'q=1%2F2'],            // an address's own escape stays
    ['%41%3F%0A', '%41%3F%0A'],        // no other code is decoded
    ['a%2cb', 'a%2cb'],                // only upper-case hex digits
    ['50%%20off', '50% off'],          // a lone "%" before an escape
    ['end%', 'end%'], ['end%2', 'end%2'], ['%', '%'],
    ['%2520', '%20'],                  // one layer only
    ['', '']
  ];
  for (const [raw, decoded] of cases) assert.equal(L.decodeResultField(raw), decoded, raw);
});

test('keyword fields undo the result escapes, then the keyword escapes', () => {
  const cases = [
    // keyword as typed -> stored "50%25%2Fday" -> result field
    ['50%2525%2Fday', '50%/day'],
    ['%2A%3F%5C%2522', '*?\\"'],
    // a "%2F" the user typed is stored "%252F": it stays "%2F"
    ['typed%20%25252F', 'typed %2F'],
    ['web%20tools', 'web tools'],
    ['%2Fx%20%5B1%5D', '/x [1]']
  ];
  for (const [raw, decoded] of cases) assert.equal(L.decodeKeywordField(raw), decoded, raw);
});

test('list texts: header, comma, rows', () => {
  const text = 'T.a T.b TavClip.isKeyword,x%20y  k%2525 p  q%2Cr';
  const list = L.parseList(text);
  assert.deepEqual(list.header, ['T.a', 'T.b', 'TavClip.isKeyword']);
  assert.deepEqual(list.rows, [['x y', '', 'k%'], ['p', '', 'q,r']]);
  assert.equal(list.ragged, false);
  assert.deepEqual(L.records(list), [{ a: 'x y', b: '', isKeyword: 'k%' }, { a: 'p', b: '', isKeyword: 'q,r' }]);

  const more = L.appendRows(list, 'm n o p');
  assert.equal(more.ragged, true);
  assert.deepEqual(more.rows.slice(2), [['m', 'n', 'o'], ['p', '', '']]);

  assert.deepEqual(L.parseList('A B,'), { header: ['A', 'B'], rows: [], ragged: false });
  assert.deepEqual(L.parseList(','), { header: [], rows: [], ragged: false });
  assert.deepEqual(L.appendRows(L.parseList(','), 'a b').rows, []);
  for (const notList of [undefined, null, '', 'no comma', 42, {}]) assert.equal(L.parseList(notList), null);
  assert.deepEqual(L.records(null), []);
});

test('session texts', () => {
  const text = 'iiAgent isUrl isTitle,10000 https://a/%20b T 20000 https://c/ ,1 -1,10000';
  const s = L.parseSession(text);
  assert.deepEqual(s.positions, [1, -1]);
  assert.equal(s.agentBase, 10000);
  assert.deepEqual(L.records(s.list), [
    { iiAgent: '10000', isUrl: 'https://a/ b', isTitle: 'T' },
    { iiAgent: '20000', isUrl: 'https://c/', isTitle: '' }
  ]);
  assert.deepEqual(L.parseSession('h,,-1 -1,20000').list.rows, []);
  for (const bad of ['h,r,-1 -1', 'h,r,-1,10000', 'h,r,a b,10000', 'h,r,-1 -1,x', 'h,r,-1 -1,1,2', null]) {
    assert.equal(L.parseSession(bad), null, String(bad));
  }
});
