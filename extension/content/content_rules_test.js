// What every shipped panel file keeps to: texts from the store and from web
// pages never become markup or code, and a page loads nothing from the
// network. A file that breaks a rule is named with the offending line.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const DIR = __dirname;
const shipped = fs.readdirSync(DIR).filter((f) => !/_test(_helper)?\.js$/.test(f));
const scripts = shipped.filter((f) => f.endsWith('.js'));
const pages = shipped.filter((f) => f.endsWith('.html'));

function offending(file, pattern) {
  return fs.readFileSync(path.join(DIR, file), 'utf8').split('\n')
    .map((line, i) => [i + 1, line])
    .filter(([, line]) => pattern.test(line))
    .map(([n, line]) => file + ':' + n + ': ' + line.trim());
}

test('scripts never turn text into markup or code', () => {
  const rules = [
    /\.(innerHTML|outerHTML)\b/, /insertAdjacentHTML/, /document\.write/, /\beval\s*\(/,
    /new\s+Function\s*\(/, /setTimeout\s*\(\s*['"]/, /setAttribute\(\s*['"]on/i, /createContextualFragment/,
    /DOMParser/
  ];
  const found = [];
  for (const file of scripts) for (const rule of rules) found.push(...offending(file, rule));
  assert.deepEqual(found, []);
});

test('pages hold no inline script or handler and load nothing remote', () => {
  const rules = [
    /<script(?![^>]*\bsrc=)[^>]*>/i,            // inline script
    /\son[a-z]+\s*=/i,                          // inline handler attribute
    /\s(src|href)\s*=\s*["']?(https?:|\/\/)/i,  // a remote resource
    /style\s*=/i
  ];
  const found = [];
  for (const file of pages) for (const rule of rules) found.push(...offending(file, rule));
  assert.deepEqual(found, []);
  for (const file of pages) {
    const text = fs.readFileSync(path.join(DIR, file), 'utf8');
    assert.match(text, /Content-Security-Policy" content="script-src 'self';/, file);
    for (const [, src] of text.matchAll(/<script src="([^"]+)"/g)) {
      assert.ok(fs.existsSync(path.join(DIR, src)), file + ' loads a missing ' + src);
    }
  }
});

test('the tab panel, clip manager and configuration pages are there', () => {
  for (const page of ['tavExt.html', 'tavClips.html', 'tavConfig.html']) assert.ok(pages.includes(page), page);
});
