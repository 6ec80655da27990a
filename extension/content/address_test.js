// Sites, organisations and which addresses may be opened or clipped.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const A = require('./address.js');

test('page addresses', () => {
  const cases = [
    ['https://www.example.com/a', true], ['http://example.com', true], ['ftp://f.example/x', true],
    ['file:///home/me/notes.html', true],
    ['javascript:alert(1)', false], ['JavaScript:alert(1)', false], ['data:text/html,<script>x</script>', false],
    ['about:blank', false], ['not an address', false], ['', false], [null, false],
    ['https://a.example/' + 'x'.repeat(5000), false]
  ];
  for (const [address, ok] of cases) assert.equal(A.isPageAddress(address), ok, String(address).slice(0, 40));
});

test('site and organisation', () => {
  const cases = [
    ['https://www.Example.COM/a?b', 'www.example.com', 'example.com'],
    ['https://news.example.co.uk/x', 'news.example.co.uk', 'example.co.uk'],
    ['https://example.com.au/', 'example.com.au', 'example.com.au'],
    ['https://a.b.example.org:8443/', 'a.b.example.org', 'example.org'],
    ['https://example.com./', 'example.com', 'example.com'],
    ['http://127.0.0.1:8080/', '127.0.0.1', '127.0.0.1'],
    ['http://[::1]/', '[::1]', '[::1]'],
    ['https://localhost/', 'localhost', 'localhost'],
    ['javascript:alert(1)', '', ''],
    ['garbage', '', '']
  ];
  for (const [address, site, org] of cases) {
    assert.equal(A.siteOf(address), site, address);
    assert.equal(A.orgOf(A.siteOf(address)), org, address);
  }
});

test('short form for lists', () => {
  assert.equal(A.shortForm('https://www.example.com/a/b/?q=1#h'), 'example.com/a/b/?q=1#h');
  assert.equal(A.shortForm('https://www.example.com/'), 'example.com');
  assert.equal(A.shortForm('http://example.com:81/x/'), 'example.com:81/x');
  assert.equal(A.shortForm('file:///tmp/a.html'), 'file:///tmp/a.html');
  assert.equal(A.shortForm('not an address'), 'not an address');
  assert.equal(A.shortForm(undefined), '');
});
