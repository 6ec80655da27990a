// What the extension must do in every browser it supports, as node:test
// cases over a real headless browser (see browser_session.js).
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { BrowserSession, waitFor } = require('./browser_session.js');

function rowOf(session, address) {
  return session.sessions().find((r) => r.isUrl === address && r.isTitle !== '');
}

// Selects the text of an element as a person does: press at its start, drag
// to its end, release (trusted mouse events).
async function selectWords(page, selector) {
  const box = await (await page.$(selector)).boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + 1, y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, y, { steps: 4 });
  await page.mouse.move(box.x + box.width - 1, y, { steps: 4 });
  await page.mouse.up();
  return { x: box.x + box.width - 1, y };
}

// The tab panel frame of a page, once it has loaded.
function panelFrame(page, ms) {
  return waitFor(() => page.frames().find((f) => f.url().includes('/content/tavExt.html')), 'the panel frame', ms);
}

// Waits until the tab panel frame shows `view`; on a timeout the error names
// the view it shows instead and its message, if any.
async function waitForView(frame, view) {
  const shown = () => frame.evaluate((name) => {
    const node = document.getElementById(name);
    const message = document.getElementById('message-text');
    return {
      ok: document.body.getAttribute('data-view') === name && !!node && !node.hidden &&
          node.getBoundingClientRect().height > 0,
      view: document.body.getAttribute('data-view'),
      message: message ? message.textContent : ''
    };
  }, view);
  let last = null;
  try {
    await waitFor(async () => (last = await shown()).ok, 'the ' + view + ' view');
  } catch (e) {
    throw new Error(e.message + ' (the panel shows ' + JSON.stringify(last) + ')');
  }
}

// Saves a clip of `page` with `keyword` as a person does: selects the words
// of `selector`, clicks "Clip" in the tab panel frame, types the keyword and
// saves.
async function clipThroughPanel(page, selector, keyword) {
  // A person selects words: the clip bar opens in the tab panel frame,
  // under the pointer.
  const end = await selectWords(page, selector);
  // Once the bar is under the pointer the frame's scripts have run, so
  // whether the driver can reach into the frame is known.
  await waitFor(() => panelAt(page, end.x, end.y), 'the clip bar under the pointer');
  const frame = await panelFrame(page, 2000).catch(() => null);
  if (frame && await frame.evaluate(() => typeof TavCall === 'object').catch(() => false)) {
    await waitForView(frame, 'bar');
    await frame.click('#bar-clip');
    await waitForView(frame, 'form');
    await frame.evaluate((k) => {
      document.querySelector('#form-keyword').value = k;
    }, keyword);
    await frame.click('#form-save');
    await waitForView(frame, 'saved');
  } else {
    // A driver that does not show extension frames (Firefox's WebDriver
    // BiDi): work the frame as a person does, with the pointer and the
    // keyboard. The page sees only where the frame lies: the bar opens
    // under the pointer, and the form is taller than the bar.
    await page.mouse.click(end.x, end.y);  // focuses the frame
    await page.keyboard.press('Tab');       // to "Clip"
    await page.keyboard.press('Enter');
    await waitFor(() => panelAt(page, end.x, end.y + 150), 'the clip form');
    // The keyword field has the focus, its text selected.
    await page.keyboard.type(keyword);
    await page.keyboard.press('Enter');
  }
}

// Whether the tab panel frame covers viewport point (x, y): all a page (and
// Firefox's driver, which does not show extension frames) can see of it.
function panelAt(page, x, y) {
  return page.evaluate((px, py) => {
    const node = document.elementFromPoint(px, py);
    return !!node && node.localName === 'tavext-panel';
  }, x, y);
}

function runScenario(kind) {
  let s;
  test.before(async () => { s = await BrowserSession.start(kind); });
  test.after(async () => { if (s) await s.close(); });

  test(kind + ': a visited page appears in tav sessions with agent 20000, address, title and icon; closing the tab removes it',
       async () => {
    const page = await s.browser.newPage();
    const address = s.base + '/page.html';
    await page.goto(address);
    const row = await waitFor(() => rowOf(s, address), 'the page in tav sessions');
    assert.equal(row.iiAgent, '20000');
    assert.equal(row.isTitle, 'Test page, one');
    assert.equal(row.isIcon, s.base + '/icon.png');

    // A second tab gets a record of its own; closing the first removes only its record.
    const second = await s.browser.newPage();
    await second.goto(s.base + '/second.html');
    await waitFor(() => rowOf(s, s.base + '/second.html'), 'the second page');
    await page.close();
    await waitFor(() => !s.sessions().some((r) => r.isUrl === address), 'the closed tab leaving');
    assert.ok(rowOf(s, s.base + '/second.html'));
    await second.close();
    await waitFor(() => s.sessions().length === 0, 'every record gone');
  });

  test(kind + ': a clip saved through the panel frame appears in tav list', async () => {
    const page = await s.browser.newPage();
    const address = s.base + '/page.html';
    await page.goto(address);
    // Closed however the test ends: the later tests count the tabs' records.
    try {
      await waitFor(() => rowOf(s, address), 'the page in tav sessions');

      await clipThroughPanel(page, '#words', 'e2e keyword');

      const clip = await waitFor(() => JSON.parse(s.tav(['--json', 'list']))
        .find((c) => c['TavPage.isUrl'] === address), 'the clip in tav list');
      assert.equal(clip['TavClip.isKeyword'], 'e2e keyword');
      assert.equal(clip['TavPage.isTitle'], 'Test page, one');
    } finally {
      await page.close();
    }
  });

  test(kind + ': the tab panel shows link tips beside the pointer, follows it over the link and offers a linked page',
       async () => {
    const linked = s.base + '/linked.html';
    s.tav(['save', linked, '--keyword', 'linked keyword', '--title', 'Linked', '--review', 'Worth a look']);
    const page = await s.browser.newPage();
    await page.goto(s.base + '/links.html');
    await waitFor(() => rowOf(s, s.base + '/links.html'), 'the page in tav sessions');
    const box = await (await page.$('#link')).boundingBox();
    const plain = await (await page.$('#plain')).boundingBox();
    const at = { x: Math.round(box.x + 20), y: Math.round(box.y + box.height / 2) };

    // The pointer enters the link: the tip shows beside it.
    await page.mouse.move(plain.x + 5, plain.y + 5);
    await page.mouse.move(at.x, at.y, { steps: 3 });
    await waitFor(() => panelAt(page, at.x + 20, at.y + 26), 'the tip beside the pointer');
    const frame = await panelFrame(page, 2000).catch(() => null);
    const inspectable = frame && await frame.evaluate(() => typeof TavCall === 'object').catch(() => false);
    if (inspectable) {
      assert.equal(await frame.evaluate(() => document.body.getAttribute('data-view')), 'tip');
      assert.match(await frame.evaluate(() => document.querySelector('#tip').textContent), /linked keyword/);
    }

    // It follows the pointer along the link.
    const along = { x: at.x + 200, y: at.y + 4 };
    await page.mouse.move(along.x, along.y, { steps: 5 });
    await waitFor(async () => await panelAt(page, along.x + 20, along.y + 26) && !await panelAt(page, at.x + 16, at.y + 22),
                  'the tip following the pointer');

    // Off the link the tip goes.
    await page.mouse.move(plain.x + 10, plain.y + plain.height / 2, { steps: 3 });
    await waitFor(async () => !await panelAt(page, along.x + 20, along.y + 26), 'the tip leaving');

    // The right button on the link offers to clip the linked page, under
    // the pointer.
    await page.mouse.move(at.x, at.y, { steps: 3 });
    await page.mouse.down({ button: 'right' });
    await page.mouse.up({ button: 'right' });
    await waitFor(() => panelAt(page, at.x, at.y), 'the offer under the pointer');
    if (inspectable) {
      await waitFor(() => frame.evaluate(() => document.body.getAttribute('data-view') === 'offer'), 'the offer view');
      assert.match(await frame.evaluate(() => document.querySelector('#offer').textContent), /Clip the linked page/);
      assert.match(await frame.evaluate(() => document.querySelector('#offer-address').title), /\/linked\.html$/);
    }
    await page.close();
  });

  test(kind + ': the browser\'s tabs and another TavExt process\'s windows see each other', async () => {
    // A `tav batch` session holds a window record of the other side (agent
    // 10000), as tavbrowser does, while the browser shows a page.
    const batch = spawn(s.tree.tav, ['batch'], { env: s.env, stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = [];
    let buffered = '';
    batch.stdout.on('data', (d) => {
      buffered += d;
      let nl;
      while ((nl = buffered.indexOf('\n')) >= 0) {
        lines.push(JSON.parse(buffered.slice(0, nl)));
        buffered = buffered.slice(nl + 1);
      }
    });
    const ask = async (call) => {
      const before = lines.length;
      batch.stdin.write(JSON.stringify(call) + '\n');
      await waitFor(() => lines.length > before, call[0]);
      return lines[before];
    };
    try {
      const [, id] = await ask(['wdBrowserInit']);
      await ask(['wdUrlSet', id, 'http://127.0.0.1/other-side']);
      await ask(['wdTitleSet', id, 'Other side']);
      const page = await s.browser.newPage();
      const address = s.base + '/second.html';
      await page.goto(address);
      await waitFor(() => rowOf(s, address), 'the tab in tav sessions');
      const agents = s.sessions().map((r) => r.iiAgent + ' ' + r.isUrl).sort();
      assert.deepEqual(agents, ['10000 http://127.0.0.1/other-side', '20000 ' + address]);
      // The other process reads the browser's record as its own.
      const [, text] = await ask(['wdSessionGet']);
      assert.ok(text.includes('20000 ' + address.replace(/,/g, '%2C')), text);
      await page.close();
    } finally {
      batch.stdin.end();
      await new Promise((r) => batch.on('close', r));
    }
  });

  return () => s;
}

module.exports = { runScenario, rowOf, panelFrame, panelAt, selectWords, clipThroughPanel, waitFor };
