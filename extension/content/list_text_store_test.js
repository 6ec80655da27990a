// The list-text decoder against texts the real store produces: clips saved
// through `tav batch` (the command bridge the panel host also runs), their
// list, page, review, schedule and session texts read back raw and decoded
// here, and compared with what was saved and with tav's own decoding.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const TavListText = require('./list_text.js');
const { BatchSession } = require('./tav_batch_test_helper.js');

const SORT_BY_POINTS = '1';

// Values that exercise every escape, empty fields, markup, percent signs,
// blanks at the ends and in runs, and text beyond ASCII. Distinct points
// give a fixed order when listed by points.
const TRICKY = [
  { name: 'plain', url: 'https://plain.example/', icon: 'https://plain.example/favicon.ico',
    title: 'Plain title', keyword: 'plain', review: 'fine' },
  { name: 'every result escape', url: 'https://esc.example/a?b=c,d&e=[f]{g}',
    icon: 'https://esc.example/i.png', title: 'T, "q" \'a\' [b] {c}', keyword: 'say "hi", [x] {y}',
    review: 'one, two "three" \'four\' [5] {6}' },
  { name: 'empty fields', url: 'https://empty.example/', icon: '', title: '', keyword: 'empty', review: '' },
  { name: 'markup and script', url: 'https://evil.example/"><script>alert(1)</script>',
    icon: 'javascript:alert(2)', title: '<img src=x onerror=alert(1)> "><script>alert(3)</script>',
    keyword: '<b>bold</b>', review: '<img src=x onerror=alert(4)>' },
  { name: 'percent signs', url: 'https://pct.example/p?q=1%2F2&r=%E2%9C%93', icon: '',
    title: '50% off, 100%', keyword: '50%/day *?\\"', review: 'up 5%; %zz stays' },
  { name: 'blanks', url: 'https://blank.example/', icon: '', title: '  two  blanks  ',
    keyword: 'lead and trail', review: ' \n line two \t tab ' },
  { name: 'beyond ASCII', url: 'https://xn--bcher-kva.example/\u00fc', icon: '',
    title: 'Gr\u00fc\u00dfe \u2013 \u6771\u4eac \ud83d\ude42', keyword: 'caf\u00e9 \u6771\u4eac', review: '\u00e9\u00e8\u00ea' }
];

// Texts that hold "%" followed by two hex digits of an escape: the decoder
// reads them right only when the store writes "%" itself as "%25".
const ESCAPE_LOOKING = [
  { name: 'literal escapes', url: 'https://lit.example/a%20b%2C', icon: '', title: 'says %20 and %25',
    keyword: 'typed %2F and %25', review: '%5B not a bracket %5D' }
];

async function saveAll(session, cases, firstPoints) {
  for (let i = 0; i < cases.length; i++) {
    const c = cases[i];
    const clip = await session.value('wdClipSave', '0', 'org', 'site', c.url, c.icon, c.title, c.keyword,
                                     String(firstPoints + i), c.review);
    assert.match(clip, /^[1-9][0-9]*$/, 'saving ' + c.name);
    c.clip = clip;
  }
}

async function readWholeList(session, browserId, keyword) {
  let text = await session.value('wdClipLoad', browserId, keyword || '', '', '', '', '', SORT_BY_POINTS);
  const list = TavListText.parseList(text);
  assert.ok(list, 'wdClipLoad answers a list text');
  const pageSizes = [list.rows.length];
  for (;;) {
    const answer = await session.send('wdLoadNext', browserId);
    text = answer.length === 2 ? answer[1] : '';
    if (text === '') break;
    const before = list.rows.length;
    TavListText.appendRows(list, text);
    pageSizes.push(list.rows.length - before);
  }
  assert.equal(list.ragged, false);
  return { list, pageSizes };
}

test('list texts of the real store', async (t) => {
  const session = new BatchSession();
  t.after(() => session.close());
  const browserId = await session.value('wdBrowserInit');

  await t.test('clips list: every field decodes to what was saved', async () => {
    await saveAll(session, TRICKY, 1000);
    const { list } = await readWholeList(session, browserId);
    assert.deepEqual(list.header, ['TavPage.isUrl', 'TavPage.isIcon', 'TavPage.isTitle', 'TavClip.iiAuto',
                                   'TavClip.isKeyword', 'TavClip.itModified', 'TavClip.iiPoint']);
    const records = TavListText.records(list);
    const expected = TRICKY.slice().reverse();
    assert.equal(records.length, expected.length);
    records.forEach((r, i) => {
      const c = expected[i];
      assert.deepEqual([r.isUrl, r.isIcon, r.isTitle, r.iiAuto, r.isKeyword],
                       [c.url, c.icon, c.title, c.clip, c.keyword], c.name);
      assert.match(r.itModified, /^[1-9][0-9]*$/);
    });
  });

  await t.test('tav decodes the same list the same way', async () => {
    const { list } = await readWholeList(session, browserId);
    const mine = TavListText.records(list);
    const theirs = JSON.parse(session.tav('--json', 'list', '--all', '--sort', 'points'));
    assert.equal(theirs.length, mine.length);
    theirs.forEach((row, i) => {
      for (const column of Object.keys(row)) {
        const short = column.slice(column.indexOf('.') + 1);
        assert.equal(mine[i][short], row[column], column + ' of row ' + i);
      }
    });
  });

  await t.test('review texts decode as one field', async () => {
    for (const c of TRICKY) {
      const raw = await session.value('wdReviewLoad', browserId, c.clip);
      assert.equal(TavListText.decodeResultField(raw), c.review, c.name);
    }
  });

  await t.test('page clips and schedule lists', async () => {
    const marked = TRICKY[3];
    const pageList = TavListText.records(TavListText.parseList(
      await session.value('wdPageClipLoad', browserId, marked.url)));
    assert.deepEqual(pageList.map((r) => [r.iiAuto, r.isKeyword, r.iiPoint]),
                     [[marked.clip, marked.keyword, '1003']]);

    const wanted = [TRICKY[1], TRICKY[4]];
    const schedule = TavListText.records(TavListText.parseList(
      await session.value('wdScheduleLoad', browserId, wanted.map((c) => c.clip).join(','))));
    assert.deepEqual(schedule.map((r) => [r.iiAuto, r.isTitle, r.isKeyword, r.isUrl]),
                     wanted.slice().reverse().map((c) => [c.clip, c.title, c.keyword, c.url]));

    const none = TavListText.parseList(await session.value('wdPageClipLoad', browserId, 'https://none.example/'));
    assert.equal(none.header.length, 4);
    assert.deepEqual(none.rows, []);
  });

  await t.test('many rows: 25 clips read ten at a time', async () => {
    const many = [];
    for (let i = 0; i < 25; i++) {
      many.push({ name: 'row ' + i, url: 'https://many.example/' + i, icon: '', title: 'Row ' + i + ', of many',
                  keyword: 'many' + i, review: '' });
    }
    await saveAll(session, many, 1);
    const { list, pageSizes } = await readWholeList(session, browserId, 'many');
    // The tricky clips have higher points but do not match the keyword.
    assert.deepEqual(pageSizes, [10, 10, 5]);
    assert.deepEqual(TavListText.records(list).map((r) => r.isTitle),
                     many.slice().reverse().map((c) => c.title));
  });

  await t.test('session text of browser windows', async () => {
    const other = await session.value('wdBrowserInit');
    await session.send('wdUrlSet', browserId, 'https://s.example/a b,c');
    await session.send('wdTitleSet', browserId, 'Title, with "quotes" and 100%');
    await session.send('wdUrlSet', other, 'https://second.example/');
    await session.send('wdTextSet', other, 'selected words');
    const session_ = TavListText.parseSession(await session.value('wdSessionGet'));
    assert.ok(session_, 'wdSessionGet answers a session text');
    assert.equal(session_.agentBase, 10000);
    const windows = TavListText.records(session_.list);
    assert.deepEqual(windows.map((w) => [w.iiAgent, w.isUrl, w.isTitle]), [
      ['10000', 'https://s.example/a b,c', 'Title, with "quotes" and 100%'],
      ['10000', 'https://second.example/', '']
    ]);
    // wdTextSet marked the second window active.
    assert.deepEqual(session_.positions, [1, -1]);
  });

  await t.test('texts that look like escapes', async (tt) => {
    const probe = await session.value('wdClipSave', '0', '', '', 'https://probe.example/', '', '%', 'probe', '0', '');
    const raw = await session.value('wdClipLoad', browserId, 'probe', '', '', '', '', '0');
    await session.send('wdLoadClear', browserId);
    await session.send('wdClipDelete', browserId, probe);
    if (raw.indexOf('%25') < 0) {
      tt.skip('this store writes "%" unescaped, so a literal "%20" in a value cannot be told from a blank');
      return;
    }
    await saveAll(session, ESCAPE_LOOKING, 5000);
    const records = TavListText.records(TavListText.parseList(
      await session.value('wdClipLoad', browserId, '', '', '', '', '', SORT_BY_POINTS)));
    const c = ESCAPE_LOOKING[0];
    assert.deepEqual([records[0].isUrl, records[0].isTitle, records[0].isKeyword], [c.url, c.title, c.keyword]);
    assert.equal(TavListText.decodeResultField(await session.value('wdReviewLoad', browserId, c.clip)), c.review);
    await session.send('wdLoadClear', browserId);
  });

  await t.test('a locked store answers a list without header', async () => {
    assert.equal(await session.value('wdLogin', 'pass word', '1'), '1');
    assert.equal(await session.value('wdLogin', '', '1'), '0');
    const list = TavListText.parseList(await session.value('wdClipLoad', browserId, '', '', '', '', '', '0'));
    assert.deepEqual(list, { header: [], rows: [], ragged: false });
    assert.equal(await session.value('wdLogin', 'pass word', '0'), '1');
  });
});
