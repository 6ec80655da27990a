// The call layer: how transports' answers become values and errors, how
// parameters travel, and how a locked store is told from an empty answer,
// first with hand-made transports, then through the real command bridge of
// a `tav batch` session.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const TavCall = require('./call.js');
const { BatchSession } = require('./tav_batch_test_helper.js');

// `answer` may be a function that makes the answer when the call comes.
function answering(answer) {
  return () => (typeof answer === 'function' && !answer.run ? answer() : answer);
}

async function outcome(promise) {
  try {
    return { value: await promise };
  } catch (error) {
    return { kind: error.kind, message: error.message };
  }
}

test('answers of a transport', async (t) => {
  t.after(() => TavCall.useTransport(null));
  const pageWindow = { run() { return ''; } };
  const cases = [
    // host values, as ZuExecute gives them
    ['a text', 'value', { value: 'value' }],
    ['an empty text', '', { value: '' }],
    ['no value', undefined, { value: undefined }],
    ['null', null, { value: undefined }],
    ['an object', pageWindow, { value: pageWindow }],
    ['a promise', () => Promise.resolve('later'), { value: 'later' }],
    // result lists, as the command bridge gives them
    ['a value list', ['wdUrlGet', 'https://a/'], { value: 'https://a/' }],
    ['an empty value', ['wdUrlGet', ''], { value: '' }],
    ['a list without value', ['wdClipDelete'], { value: undefined }],
    ['an unknown command', [], { kind: 'unknown-command', message: 'The command wdX is not known.' }],
    ['a database error', ['wdX', 'SQLITE_ERROR[1]: no such table: TavClip', '0'],
      { kind: 'database', message: 'SQLITE_ERROR[1]: no such table: TavClip' }],
    ['a rejected promise', () => Promise.reject(new Error('port closed')), { kind: 'host', message: 'port closed' }]
  ];
  for (const [name, answer, expected] of cases) {
    TavCall.useTransport(answering(answer));
    assert.deepEqual(await outcome(TavCall.call('wdX')), expected, name);
  }

  TavCall.useTransport(() => { throw new Error('host gone'); });
  assert.deepEqual(await outcome(TavCall.call('wdX')), { kind: 'host', message: 'host gone' });

  TavCall.useTransport(null);
  assert.equal((await outcome(TavCall.call('wdX'))).kind, 'no-host');
  await assert.rejects(TavCall.call(''), TypeError);
  assert.throws(() => TavCall.useTransport('not a function'), TypeError);
});

test('the panel host\'s ZuExecute is the transport when none is set', async (t) => {
  const seen = [];
  global.window = { external: { ZuExecute(...args) { seen.push([this === global.window.external, args]); return 'v'; } } };
  t.after(() => { delete global.window; });
  assert.equal(await TavCall.call('wdUrlGet', 548), 'v');
  assert.equal(await TavCall.call('wbHide'), 'v');
  // Called as a method of window.external, the parameters one by one.
  assert.deepEqual(seen, [[true, ['wdUrlGet', '548']], [true, ['wbHide']]]);
  global.window.external = {};
  assert.equal((await outcome(TavCall.call('wdUrlGet'))).kind, 'no-host');
});

test('parameters travel as texts', async (t) => {
  t.after(() => TavCall.useTransport(null));
  let seen = null;
  TavCall.useTransport((command, params) => { seen = [command, params]; return undefined; });
  await TavCall.call('wbShow', 548, '10', -3.7, null, undefined, NaN, 'a b', true);
  assert.deepEqual(seen, ['wbShow', ['548', '10', '-3', '', '', '', 'a b', 'true']]);
});

test('a locked store is told from an empty answer', async (t) => {
  t.after(() => TavCall.useTransport(null));
  let unlocked = true;
  const log = [];
  TavCall.useTransport((command, params) => {
    log.push(command);
    if (command === 'wdLogin' && params[1] === '9') return unlocked ? '1' : '0';
    if (command === 'wdClipLoad') return unlocked ? 'H,' : ',';
    if (command === 'wdClipSave') return unlocked ? '7' : '0';
    if (command === 'wdPageClipLoad') return ',';
    return undefined;
  });
  assert.equal(await TavCall.callStore('wdClipLoad', '1'), 'H,');
  assert.equal(await TavCall.callStore('wdClipSave', '1'), '7');
  assert.deepEqual(log, ['wdClipLoad', 'wdClipSave'], 'a plain answer asks nothing more');
  // "," from an unlocked store: a page without clips.
  assert.equal(await TavCall.callStore('wdPageClipLoad', '1', 'https://a/'), ',');
  assert.equal(await TavCall.callStore('wdClipDelete', '1', '2'), undefined);

  unlocked = false;
  for (const command of ['wdClipLoad', 'wdClipSave', 'wdPageClipLoad', 'wdClipDelete', 'wdConfigGet']) {
    assert.equal((await outcome(TavCall.callStore(command, '1'))).kind, 'locked', command);
  }
  // Not a store command: no lock check.
  assert.equal(await TavCall.callStore('wdUrlGet', '1'), undefined);
});

test('messages for people name no command', () => {
  for (const kind of ['database', 'locked', 'no-host', 'unknown-command', 'host']) {
    const text = TavCall.describe({ kind, command: 'wdClipSave', message: 'm' });
    assert.ok(text.length > 0 && text.indexOf('wdClipSave') < 0, kind);
  }
});

test('through the real command bridge', async (t) => {
  const session = new BatchSession();
  t.after(() => session.close());
  t.after(() => TavCall.useTransport(null));
  // A result-list transport, as the extension's port will be.
  TavCall.useTransport((command, params) => session.send(command, ...params));
  const browserId = await TavCall.call('wdBrowserInit');
  assert.match(browserId, /^[1-9][0-9]*$/);

  await t.test('values and no values', async () => {
    assert.equal(await TavCall.call('wdUrlSet', browserId, 'https://a.example/ x'), undefined);
    assert.equal(await TavCall.call('wdUrlGet', browserId), 'https://a.example/ x');
    assert.equal((await outcome(TavCall.call('wdNoSuchCommand'))).kind, 'unknown-command');
  });

  await t.test('a locked store, then unlocked', async () => {
    const clip = await TavCall.callStore('wdClipSave', browserId, '', '', 'https://a.example/', '', '', 'kw', 3, '');
    assert.match(clip, /^[1-9][0-9]*$/);
    assert.equal(await TavCall.call('wdLogin', 'secret', 1), '1');
    assert.equal(await TavCall.call('wdLogin', '', 1), '0');
    assert.equal(await TavCall.isUnlocked(), false);
    for (const [command, ...params] of [
      ['wdClipLoad', browserId, '', '', '', '', '', 0],
      ['wdClipSave', browserId, '', '', 'https://b.example/', '', '', 'kw', 1, ''],
      ['wdReviewLoad', browserId, clip],
      ['wdClipModify2', browserId, clip, 5, 'r'],
      ['wdPageClipLoad', browserId, 'https://a.example/']
    ]) {
      assert.equal((await outcome(TavCall.callStore(command, ...params))).kind, 'locked', command);
    }
    assert.equal(await TavCall.call('wdLogin', 'secret', 0), '1');
    const list = await TavCall.callStore('wdClipLoad', browserId, '', '', '', '', '', 0);
    assert.match(list, /^TavPage\.isUrl .*,https:\/\/a\.example\//);
    // An unlocked store with nothing to say is not locked.
    assert.equal(await TavCall.callStore('wdLoadNext', browserId), '');
    assert.equal(await TavCall.callStore('wdReviewLoad', browserId, clip), '');
  });

  await t.test('a database error reaches the page with its message', async () => {
    require('node:child_process').execFileSync('sqlite3', [session.dataFile('Clipstorea.dat'), 'drop table TavClip;']);
    const failed = await outcome(TavCall.callStore('wdClipLoad', browserId, '', '', '', '', '', 0));
    assert.equal(failed.kind, 'database');
    assert.match(failed.message, /no such table: TavClip/);
    assert.match(TavCall.describe(failed), /^The clip store could not do that: .*TavClip/);
  });
});
