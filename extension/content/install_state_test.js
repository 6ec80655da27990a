// Reading "InstallCfg" and writing the configuration page's request.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('./install_state.js');

test('states of the two browsers', () => {
  const cases = [
    ['1000000000', ['attached', 'detached']],
    ['0100000000', ['detached', 'attached']],
    ['9900000000', ['missing', 'missing']],
    ['19', ['attached', 'missing']],
    ['1', ['attached', 'detached']],
    ['', ['detached', 'detached']],
    [undefined, ['detached', 'detached']],
    ['x?', ['detached', 'detached']]
  ];
  for (const [text, states] of cases) {
    assert.deepEqual(S.read(text).map((b) => b.state), states, String(text));
  }
  assert.deepEqual(S.read('10').map((b) => b.position), [0, 1]);
});

test('the request is one extra character, then the wanted state', () => {
  const cases = [
    ['0100000000', [true, false], 'r1000000000'],
    ['1100000000', [true, true], 'r1100000000'],
    ['1100000000', [false, false], 'r0000000000'],
    ['9100000000', [true, false], 'r9000000000'],    // not found stays "9"
    ['1900000000', [true, true], 'r1900000000'],
    ['1012345678', [false, true], 'r0112345678'],    // positions 2 on are kept
    ['', [true, true], 'r11'],
    ['1', [false, true], 'r01']
  ];
  for (const [saved, wanted, request] of cases) {
    const text = S.request(saved, wanted);
    assert.equal(text, request, saved + ' ' + wanted);
    assert.ok(text.length > saved.length, 'longer than what the installer wrote');
  }
});
