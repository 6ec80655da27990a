'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const rules = require('./capture_rules.js');

const page = (title, links, hasHead = true) => ({ hasHead, title, links });

test('which addresses are captured', () => {
  const cases = [
    ['https://a.example/', '', true],
    ['http', '', true],
    ['ftp://host1/x', '', true],
    ['file:///etc/passwd', '', false],
    ['about:blank', '', false],
    ['htt', '', false],
    ['https://a.example/', 'https://a.example/', false]  // the record has it already
  ];
  for (const [address, recorded, expected] of cases) {
    assert.equal(rules.capture(address, page('T', []), recorded) !== null, expected, address);
  }
  assert.equal(rules.capture('https://a.example/', page('', [])), null, 'empty title');
  assert.equal(rules.capture('https://a.example/', page('T', [], false)), null, 'no head');
});

test('icon address', () => {
  const link = (rel, href) => ({ rel, href });
  const cases = [
    [[link('Shortcut Icon', 'http://cdn.example/i.png')], 'http://cdn.example/i.png'],
    [[link('ICON', 'img/a.ico')], 'ftp://host1/img/a.ico'],
    [[link('icon', '/img/a.ico')], 'ftp://host1/img/a.ico'],
    [[link(' icon', '/x.ico'), link('apple-touch-icon', '/y.png')], ''],
    [[link('stylesheet', 's.css'), link('x', ''), link('icon', '/third.ico'), link('y', ''),
      link('shortcut icon', '/fifth.ico')], 'ftp://host1/third.ico'],
    [[link('icon', 'ftp://host1/favicon.ico')], 'ftp://host1/ftp://host1/favicon.ico'],
    [[link('icon', '/favicon.ico')], ''],
    [[], '']
  ];
  for (const [links, expected] of cases) {
    assert.equal(rules.iconOf('ftp://host1/dir/page.html', links), expected, JSON.stringify(links));
  }
});
