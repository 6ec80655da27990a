// The tab panel "tavExt": the small panel a browser tab shows next to the
// page. The browser side drives it by running short scripts in it:
//   Vp().x=120;Vp().y=45;gW().show(130, 210);   a selection ended
//   gW().hide();                                  the pointer moved on
//   tavOnUrlTip(x, y, 1) / tavOnUrlTip(0, 0, 0)   pointer entered / left a link
//   tavOnPointMove(x, y)                          pointer moves over a link
//   tavOnClick(x, y, 1 or 2)                      click / right button on a link
// Points given to gW().show are in the browser window; the others are in
// the page's viewport. Vp() receives the viewport point of a selection's
// end just before the show, which tells where the viewport lies in the
// window; later viewport points are placed with that offset.
//
// One view shows at a time (body[data-view] names it): the clip bar at a
// selection, the clip form, the clips found for a selection, the link tip,
// the offer to clip a linked page, "saved", the password prompt, or a
// message. While the form, the results or the prompt are open the panel
// marks the group busy, so moving the pointer on the page does not hide it.
(function () {
  'use strict';

  var el = TavDom.el;
  var byId = TavDom.byId;
  var setText = TavDom.setText;
  var clear = TavDom.clear;
  var callStore = TavCall.callStore;

  var VIEWS = ['bar', 'offer', 'form', 'find', 'tip', 'saved', 'login', 'message'];
  // Views a person works in: the browser side's hide requests leave them.
  var WORKING = { form: true, find: true, login: true };
  var KEYWORD_LENGTH = 200;
  var SETTINGS_MAX_AGE_MS = 30000;
  var TIP_CLIPS = 4;
  // The bar and the link offer open under the pointer, so that the pointer
  // is already inside them: a move over the page would hide them.
  var UNDER_POINTER = { x: -20, y: -12 };
  var BESIDE_POINTER = { x: 14, y: 20 };

  var current = 'none';
  var visible = false;
  var at = { x: 0, y: 0 };
  var viewportOrigin = { x: 0, y: 0 };
  var viewportPoint = { x: null, y: null };
  var tip = { armed: false, serial: 0 };
  var settings = { clipBar: '1', linkTips: '1', points: '0', theme: 'system' };
  var settingsReadAt = 0;
  var selection = '';
  var page = null;           // {address, title, icon} the form clips
  var afterUnlock = null;

  // ---- showing views ----

  function setView(name) {
    VIEWS.forEach(function (v) { byId(v).hidden = v !== name; });
    document.body.setAttribute('data-view', name);
    current = name;
  }

  function showAt(x, y) {
    at = { x: Math.round(x), y: Math.round(y) };
    var size = TavPanel.sizeOf(byId(current));
    visible = true;
    return TavPanel.showAt(at.x, at.y, size.width, size.height);
  }

  // After the content of the open view changed its height.
  function refit() {
    return visible ? showAt(at.x, at.y) : Promise.resolve();
  }

  function close() {
    var wasWorking = WORKING[current];
    tip.armed = false;
    afterUnlock = null;
    setView('none');
    visible = false;
    return TavPanel.hide().then(function () {
      return wasWorking ? TavPanel.setBusy(0) : undefined;
    });
  }

  function showMessage(error) {
    setText(byId('message-text'), TavCall.describe(error));
    setView('message');
    return TavPanel.setBusy(0).then(function () { return showAt(at.x, at.y); });
  }

  function fail(error) {
    return showMessage(error).catch(function () { /* the host itself is gone */ });
  }

  // ---- settings ----

  function readSettings(force) {
    if (!force && Date.now() - settingsReadAt < SETTINGS_MAX_AGE_MS) return Promise.resolve(settings);
    return TavSettings.getAll().then(function (all) {
      settings = all;
      settingsReadAt = Date.now();
      TavSettings.applyTheme(all.theme);
      return settings;
    }, function () {
      return settings;
    });
  }

  // ---- the store's lock ----

  function whenUnlocked(action) {
    return TavCall.isUnlocked().then(function (unlocked) {
      return unlocked ? action() : askPassword(action);
    });
  }

  function askPassword(action) {
    afterUnlock = action;
    var input = byId('login-password');
    input.value = '';
    input.removeAttribute('aria-invalid');
    setText(byId('login-error'), '');
    setView('login');
    return TavPanel.setBusy(2).then(function () { return showAt(at.x, at.y); }).then(function () {
      input.focus();
    });
  }

  function unlock(event) {
    event.preventDefault();
    var input = byId('login-password');
    // The password goes to the store and nowhere else: not kept here, not
    // left in the field.
    var password = input.value;
    input.value = '';
    if (password === '') {
      input.setAttribute('aria-invalid', 'true');
      setText(byId('login-error'), 'Enter the password of your clip store.');
      return refit();
    }
    return TavCall.call('wdLogin', password, '0').then(function (flag) {
      password = '';
      if (flag !== '1') {
        input.setAttribute('aria-invalid', 'true');
        setText(byId('login-error'), 'That password did not open the store.');
        input.focus();
        return refit();
      }
      var action = afterUnlock;
      afterUnlock = null;
      return action ? action() : close();
    }).catch(fail);
  }

  // ---- page and selection ----

  function readTabPage(browserId) {
    return Promise.all([
      TavCall.call('wdUrlGet', browserId),
      TavCall.call('wdTitleGet', browserId),
      TavCall.call('wdIconGet', browserId)
    ]).then(function (fields) {
      return { address: fields[0] || '', title: fields[1] || '', icon: fields[2] || '' };
    });
  }

  function initialOf(address) {
    var site = TavAddress.siteOf(address).replace(/^www\./, '');
    return site ? site.charAt(0) : '?';
  }

  // ---- the clip bar (gW().show) ----

  function showBar(x, y) {
    x = Number(x);
    y = Number(y);
    if (!isFinite(x) || !isFinite(y)) return Promise.resolve();
    if (viewportPoint.x !== null && viewportPoint.y !== null &&
        isFinite(viewportPoint.x) && isFinite(viewportPoint.y)) {
      viewportOrigin = { x: x - Number(viewportPoint.x), y: y - Number(viewportPoint.y) };
    }
    viewportPoint.x = null;
    viewportPoint.y = null;
    if (WORKING[current]) return Promise.resolve();
    tip.armed = false;
    return readSettings(false).then(function () {
      if (settings.clipBar !== '1') return null;
      return TavPanel.browserId().then(TavPageWindow.selectedText);
    }).then(function (text) {
      // The person may have opened the form while the text was read.
      if (text === null || WORKING[current]) return undefined;
      selection = TavFormat.keywordOf(text, KEYWORD_LENGTH);
      if (selection === '') return visible && current === 'bar' ? close() : undefined;
      setText(byId('bar-quote'), '\u201c' + TavFormat.shorten(selection, 80) + '\u201d');
      byId('bar-quote').title = selection;
      setView('bar');
      return showAt(x + UNDER_POINTER.x, y + UNDER_POINTER.y);
    }).catch(fail);
  }

  // gW().hide(): the browser side saw the pointer move on the page or a key.
  function hideFromPage() {
    if (WORKING[current] || !visible) return;
    visible = false;
    TavPanel.hide().catch(function () {});
  }

  // ---- the clip form ----

  function startClip(fromLink) {
    return TavPanel.setBusy(2).then(function () {
      return whenUnlocked(function () { return openForm(fromLink); });
    }).catch(fail);
  }

  function openForm(fromLink) {
    var pageRead = fromLink && page ? Promise.resolve(page) : TavPanel.browserId().then(readTabPage);
    return Promise.all([pageRead, readSettings(false)]).then(function (values) {
      page = values[0];
      if (!TavAddress.isPageAddress(page.address)) {
        throw new Error('This tab shows no page that can be clipped.');
      }
      setText(byId('form-avatar'), initialOf(page.address));
      setText(byId('form-address'), TavAddress.shortForm(page.address));
      byId('form-address').title = page.address;
      byId('form-title').value = page.title || TavAddress.shortForm(page.address);
      var keyword = byId('form-keyword');
      keyword.value = selection;
      keyword.removeAttribute('aria-invalid');
      byId('form-points').value = settings.points;
      byId('form-review').value = '';
      setText(byId('form-error'), '');
      byId('form-save').disabled = false;
      setView('form');
      return showAt(at.x, at.y).then(function () {
        keyword.focus();
        keyword.select();
      });
    });
  }

  function pointsOf(text) {
    var n = parseInt(text, 10);
    if (isNaN(n)) return 0;
    return Math.max(-9999, Math.min(9999, n));
  }

  function saveClip(event) {
    if (event) event.preventDefault();
    var keywordInput = byId('form-keyword');
    var keyword = TavFormat.keywordOf(keywordInput.value, KEYWORD_LENGTH);
    if (keyword === '') {
      keywordInput.setAttribute('aria-invalid', 'true');
      setText(byId('form-error'), 'A clip needs a keyword.');
      keywordInput.focus();
      return refit();
    }
    keywordInput.removeAttribute('aria-invalid');
    var site = TavAddress.siteOf(page.address);
    var points = pointsOf(byId('form-points').value);
    var title = byId('form-title').value.replace(/\s+/g, ' ').trim();
    var review = byId('form-review').value;
    byId('form-save').disabled = true;
    return TavPanel.browserId().then(function (browserId) {
      return callStore('wdClipSave', browserId, TavAddress.orgOf(site), site, page.address, page.icon,
                       title, keyword, String(points), review);
    }).then(function (clip) {
      if (!/^[1-9][0-9]*$/.test(clip || '')) throw new Error('The clip was not saved.');
      return showSaved(keyword, points);
    }).catch(function (error) {
      byId('form-save').disabled = false;
      if (error && error.kind === 'locked') return askPassword(function () { return reopenForm(); });
      setText(byId('form-error'), TavCall.describe(error));
      return refit();
    });
  }

  // Back to the filled form after the password prompt.
  function reopenForm() {
    setView('form');
    return TavPanel.setBusy(2).then(function () { return showAt(at.x, at.y); });
  }

  function showSaved(keyword, points) {
    setText(byId('saved-keyword'), keyword);
    setText(byId('saved-points'), TavFormat.points(points));
    setView('saved');
    return TavPanel.setBusy(0).then(function () { return showAt(at.x, at.y); }).then(function () {
      byId('saved-close').focus();
    });
  }

  // ---- finding clips for the selection ----

  function startFind() {
    return TavPanel.setBusy(2).then(function () {
      return whenUnlocked(findClips);
    }).catch(fail);
  }

  function findClips() {
    var browserId;
    return TavPanel.browserId().then(function (id) {
      browserId = id;
      return callStore('wdClipLoad', browserId, selection, '', '', '', '', '0');
    }).then(function (text) {
      // Only the first page is shown here; the list is not kept open.
      return TavCall.call('wdLoadClear', browserId).then(function () {
        return TavListText.records(TavListText.parseList(text));
      });
    }).then(showFound).catch(function (error) {
      if (error && error.kind === 'locked') return askPassword(findClips);
      throw error;
    });
  }

  function showFound(clips) {
    var list = clear(byId('find-results'));
    setText(byId('find-heading'), clips.length ? 'Clips' : 'No clips yet');
    setText(byId('find-summary'), clips.length
      ? (clips.length >= 10 ? 'The newest ten for \u201c' : 'For \u201c') + TavFormat.shorten(selection, 60) + '\u201d'
      : 'Nothing is clipped with \u201c' + TavFormat.shorten(selection, 60) + '\u201d.');
    clips.forEach(function (clip) {
      var title = clip.isTitle || TavAddress.shortForm(clip.isUrl);
      list.appendChild(el('li', null, el('button', {
        className: 'result',
        attrs: { type: 'button', title: clip.isUrl },
        dataset: { clip: clip.iiAuto },
        on: { click: function () { openPage(clip.isUrl); } }
      }, [
        el('span', { className: 'result-title one-line', text: title }),
        el('span', { className: 'result-meta' }, [
          el('span', { className: 'chip', text: clip.isKeyword }),
          el('span', { className: 'points', text: TavFormat.points(clip.iiPoint) }),
          el('span', { className: 'one-line', text: TavFormat.when(clip.itModified) })
        ])
      ])));
    });
    setView('find');
    return showAt(at.x, at.y).then(function () {
      var first = list.querySelector('button') || byId('find-clip');
      first.focus();
    });
  }

  function openPage(address) {
    return TavPanel.browse(address).then(close).catch(fail);
  }

  // ---- the clip manager ----

  function openManager(keyword) {
    return TavPanel.open('tavClips').then(function (handle) {
      if (!handle) throw new Error('The clip manager could not be opened.');
      var options = { keyword: keyword || '' };
      return TavPanel.runIn(handle, 'tavClipsOpen(' + JSON.stringify(options) + ');');
    }).then(close).catch(fail);
  }

  // ---- links: tip and offer ----

  // The store orders a page's clips by the second they changed in; clips of
  // the same second come in no set order, so the clip number (which grows)
  // settles which is newest.
  function newestFirst(clips) {
    return clips.slice().sort(function (a, b) {
      return (Number(b.itModified) - Number(a.itModified)) || (Number(b.iiAuto) - Number(a.iiAuto));
    });
  }

  // The store lists at most ten clips of a page.
  function tipCountText(clips) {
    if (clips.length >= 10) return 'You clipped this page 10+ times';
    return clips.length === 1 ? 'You clipped this page' : 'You clipped this page ' + clips.length + ' times';
  }

  function showTip(x, y, clips, review) {
    setText(byId('tip-count'), tipCountText(clips));
    var chips = clear(byId('tip-clips'));
    clips.slice(0, TIP_CLIPS).forEach(function (clip) {
      chips.appendChild(el('span', { className: 'tip-clip' }, [
        el('span', { className: 'chip', text: TavFormat.shorten(clip.isKeyword, 28) }),
        el('span', { className: 'points', attrs: { title: TavFormat.points(clip.iiPoint) } },
           [TavDom.icon('star'), el('span', { text: clip.iiPoint })])
      ]));
    });
    var reviewLine = byId('tip-review');
    setText(reviewLine, review ? '\u201c' + review + '\u201d' : '');
    reviewLine.hidden = !review;
    setView('tip');
    tip.armed = true;
    return showAt(x + viewportOrigin.x + BESIDE_POINTER.x, y + viewportOrigin.y + BESIDE_POINTER.y)
      .then(function () {
        if (window.performance && performance.mark) performance.mark('tavExt:tip');
      });
  }

  function hideTip() {
    tip.armed = false;
    if (current === 'tip' && visible) {
      visible = false;
      return TavPanel.hide();
    }
    return Promise.resolve();
  }

  function onUrlTip(x, y, entering) {
    var serial = ++tip.serial;
    if (Number(entering) !== 1) return hideTip().catch(function () {});
    if (WORKING[current] || (visible && current !== 'tip')) return Promise.resolve();
    tip.armed = false;
    var browserId;
    var clips;
    return readSettings(false).then(function () {
      if (settings.linkTips !== '1') return null;
      // The store reads a page's clips by address alone: the browser id
      // known from earlier calls will do, saving a round trip per link.
      browserId = TavPanel.knownBrowserId();
      return TavPageWindow.linkAt(x, y);
    }).then(function (link) {
      if (serial !== tip.serial) return null;
      if (!link || !TavAddress.isPageAddress(link.address)) return hideTip();
      return callStore('wdPageClipLoad', browserId, link.address).then(function (text) {
        clips = newestFirst(TavListText.records(TavListText.parseList(text)));
        if (serial !== tip.serial) return null;
        if (clips.length === 0) return hideTip();
        return callStore('wdReviewLoad', browserId, clips[0].iiAuto).then(function (review) {
          if (serial !== tip.serial) return null;
          return showTip(x, y, clips, TavFormat.firstLine(TavListText.decodeResultField(review || ''), 120));
        });
      });
    }).catch(function () {
      // A tip is a courtesy: a locked store or a failed read shows none.
      return hideTip().catch(function () {});
    });
  }

  function onPointMove(x, y) {
    if (!tip.armed || current !== 'tip') return Promise.resolve();
    x = Number(x);
    y = Number(y);
    if (!isFinite(x) || !isFinite(y)) return Promise.resolve();
    return showAt(x + viewportOrigin.x + BESIDE_POINTER.x, y + viewportOrigin.y + BESIDE_POINTER.y)
      .catch(function () {});
  }

  function onClick(x, y, button) {
    if (WORKING[current]) return Promise.resolve();
    tip.armed = false;
    ++tip.serial;
    return TavPanel.browserId().then(function () {
      return TavPageWindow.linkAt(x, y);
    }).then(function (link) {
      if (!link || !TavAddress.isPageAddress(link.address)) return undefined;
      page = { address: link.address, title: link.text, icon: '' };
      setText(byId('offer-heading'), Number(button) === 2 ? 'Clip the linked page' : 'You opened a link');
      setText(byId('offer-avatar'), initialOf(link.address));
      setText(byId('offer-title'), link.text || TavAddress.shortForm(link.address));
      setText(byId('offer-address'), TavAddress.shortForm(link.address));
      byId('offer-address').title = link.address;
      setView('offer');
      return showAt(Number(x) + viewportOrigin.x + UNDER_POINTER.x,
                    Number(y) + viewportOrigin.y + UNDER_POINTER.y);
    }).catch(fail);
  }

  // ---- wiring ----

  function fillButton(id, iconName, text) {
    var button = byId(id);
    clear(button);
    button.appendChild(TavDom.icon(iconName));
    if (text) button.appendChild(el('span', { text: text }));
  }

  function wire() {
    fillButton('bar-clip', 'clip', 'Clip');
    fillButton('bar-find', 'find', 'Find');
    fillButton('offer-clip', 'clip', 'Clip linked page');
    ['bar-close', 'offer-close', 'form-close', 'find-close', 'login-close'].forEach(function (id) {
      fillButton(id, 'close');
      byId(id).addEventListener('click', close);
    });
    byId('tip-icon').appendChild(TavDom.icon('clip'));
    byId('saved-icon').appendChild(TavDom.icon('clip'));

    byId('bar-clip').addEventListener('click', function () { startClip(false); });
    byId('bar-find').addEventListener('click', startFind);
    byId('offer-clip').addEventListener('click', function () { selection = ''; startClip(true); });
    byId('clip-form').addEventListener('submit', saveClip);
    byId('form-cancel').addEventListener('click', close);
    byId('form-manage').addEventListener('click', function () { openManager(''); });
    byId('form-review').addEventListener('keydown', function (event) {
      if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) saveClip(event);
    });
    byId('find-manage').addEventListener('click', function () { openManager(selection); });
    byId('find-clip').addEventListener('click', function () { openForm(false).catch(fail); });
    byId('saved-manage').addEventListener('click', function () { openManager(''); });
    byId('saved-close').addEventListener('click', close);
    byId('login-form').addEventListener('submit', unlock);
    byId('login-cancel').addEventListener('click', close);
    byId('message-close').addEventListener('click', close);

    document.addEventListener('keydown', function (event) {
      if (event.key === 'Escape' && current !== 'none') {
        event.preventDefault();
        close();
      }
    });
  }

  // ---- what the browser side calls ----

  var panelWindow = Object.freeze({ show: showBar, hide: hideFromPage });

  window.gW = function () { return panelWindow; };
  window.Vp = function () { return viewportPoint; };
  window.tavOnUrlTip = onUrlTip;
  window.tavOnPointMove = onPointMove;
  window.tavOnClick = onClick;

  document.addEventListener('DOMContentLoaded', function () {
    wire();
    readSettings(true);
  });
})();
