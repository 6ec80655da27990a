// The clip manager "tavClips": a further panel of a tab's group, opened by
// the tab panel with tavClipsOpen({keyword}). Four tabs: all clips (filters,
// ten to a page), the review list, the browser windows, and settings with
// the password. A clip opens in a detail view to read and edit its review
// and points, or to delete it.
//
// The store keeps one open list per browser record, and the tab panel's
// "Find" uses the tab's record; so the manager lists through a record of its
// own ("wdBrowserInit"), cleared when the page goes. The store's list only
// moves forward: pages already read are kept here for "Previous", and the
// page after the one shown is read ahead so "Next" is enabled only when
// there is one.
//
// Test hooks: body[data-state] is "loading", "ready" or "locked";
// #clip-list[aria-busy] is "false" once the rows on screen are settled.
(function () {
  'use strict';

  var el = TavDom.el;
  var byId = TavDom.byId;
  var setText = TavDom.setText;
  var clear = TavDom.clear;
  var call = TavCall.call;
  var callStore = TavCall.callStore;

  var PAGE_ROWS = 10;
  var WORD_MODE = 65536;
  var PANEL_SIZE = { width: 660, height: 620 };
  var TABS = ['clips', 'review', 'windows', 'settings'];
  var AGENTS = { '10000': 'Chromium', '20000': 'Firefox' };

  var listId = null;
  var header = null;
  var pages = [];
  var pageIndex = 0;
  var listEnded = false;
  var listStale = false;
  var activeFilters = null;
  var tab = 'clips';
  var detail = null;        // {clip, review} shown in the detail view
  var confirmAction = null;
  var focusAfterDialog = null;
  var settings = { clipBar: '1', linkTips: '1', points: '0', theme: 'system', reviewList: '' };

  // ---- status line ----

  function say(text, kind) {
    var status = clear(byId('status'));
    if (text) status.appendChild(el('p', { className: 'notice ' + (kind || 'ok'), text: text }));
  }

  function sayError(error) {
    if (error && error.kind === 'locked') return showLocked();
    say(TavCall.describe(error), 'error');
    return undefined;
  }

  // ---- the list record ----

  var listIdRead = null;

  // One record per page, also when two callers ask before the first answer.
  function ensureListId() {
    if (!listIdRead) {
      listIdRead = call('wdBrowserInit').then(function (id) {
        if (typeof id === 'string' && /^[1-9][0-9]*$/.test(id)) return id;
        // Without a record of its own the manager lists through the tab's.
        return TavPanel.browserId();
      }).then(function (id) {
        listId = id;
        return id;
      }, function (error) {
        listIdRead = null;
        throw error;
      });
    }
    return listIdRead;
  }

  // ---- filters ----

  function fillTimeChoices() {
    var select = byId('filter-time');
    TavTimeRange.CHOICES.forEach(function (choice) {
      select.appendChild(el('option', { text: choice.label, attrs: { value: choice.name } }));
    });
  }

  function readFilters() {
    var time = byId('filter-time').value;
    var range = TavTimeRange.bounds(time, Date.now(), byId('filter-from').value, byId('filter-to').value);
    if (range.error) return { error: range.error };
    var sort = Number(byId('filter-sort').value) > 0 ? 1 : 0;
    var words = byId('filter-words').checked;
    return {
      keyword: byId('filter-keyword').value.replace(/\s+/g, ' ').trim(),
      site: byId('filter-site').value.trim(),
      org: byId('filter-org').value.trim(),
      time: time,
      start: range.start,
      end: range.end,
      sort: sort,
      words: words,
      sortParam: String(sort + (words ? WORD_MODE : 0))
    };
  }

  function filtering(f) {
    return !!(f && (f.keyword || f.site || f.org || f.time !== 'any'));
  }

  function clearFilters() {
    byId('filter-keyword').value = '';
    byId('filter-site').value = '';
    byId('filter-org').value = '';
    byId('filter-time').value = 'any';
    byId('filter-from').value = '';
    byId('filter-to').value = '';
    byId('filter-dates').hidden = true;
    byId('filter-sort').value = '0';
    byId('filter-words').checked = false;
  }

  // ---- reading the list ----

  function setListBusy(busy) {
    byId('clip-list').setAttribute('aria-busy', busy ? 'true' : 'false');
  }

  function readNextPage() {
    if (listEnded) return Promise.resolve(false);
    return callStore('wdLoadNext', listId).then(function (text) {
      var rows = TavListText.records(TavListText.appendRows(
        { header: header, rows: [], ragged: false }, text || ''));
      if (rows.length > 0) pages.push(rows);
      if (rows.length < PAGE_ROWS) listEnded = true;
      return rows.length > 0;
    });
  }

  function readThrough(index) {
    if (pages.length > index || listEnded) return Promise.resolve();
    return readNextPage().then(function () { return readThrough(index); });
  }

  // Starts the list anew with the filters in the form and shows page
  // `wantedPage` (or the last one there is).
  function loadClips(wantedPage) {
    var f = readFilters();
    if (f.error) {
      say(f.error, 'error');
      return Promise.resolve();
    }
    setListBusy(true);
    listStale = false;
    return ensureListId().then(function () {
      return callStore('wdClipLoad', listId, f.keyword, f.site, f.org, f.start, f.end, f.sortParam);
    }).then(function (text) {
      var list = TavListText.parseList(text) || { header: [], rows: [], ragged: false };
      activeFilters = f;
      header = list.header;
      pages = [TavListText.records(list)];
      listEnded = pages[0].length < PAGE_ROWS;
      return readThrough(wantedPage || 0);
    }).then(function () {
      pageIndex = Math.max(0, Math.min(wantedPage || 0, pages.length - 1));
      if (pageIndex > 0 && pages[pageIndex].length === 0) pageIndex--;
      renderPage();
      markReady();
      // The rows go on screen before the next page is read ahead: every
      // store call blocks the page, and nothing is painted until the
      // script gives the browser its turn.
      return nextTask().then(readAhead);
    }).catch(function (error) {
      setListBusy(false);
      return sayError(error);
    });
  }

  function readAhead() {
    setListBusy(true);
    return readThrough(pageIndex + 1).then(function () {
      renderPager();
      setListBusy(false);
    }, function (error) {
      setListBusy(false);
      throw error;
    });
  }

  function nextTask() {
    return new Promise(function (resolve) { setTimeout(resolve, 0); });
  }

  function markReady() {
    document.body.setAttribute('data-state', 'ready');
    if (window.performance && performance.mark) {
      performance.mark('tavClips:rows');
      // The frame that shows them.
      requestAnimationFrame(function () { performance.mark('tavClips:rows-frame'); });
    }
  }

  // ---- showing the list ----

  function initialOf(address) {
    var site = TavAddress.siteOf(address).replace(/^www\./, '');
    return site ? site.charAt(0) : '?';
  }

  function clipTitle(clip) {
    return clip.isTitle || TavAddress.shortForm(clip.isUrl) || '(no address)';
  }

  function pointsBadge(points) {
    return el('span', { className: 'points', attrs: { title: TavFormat.points(points) } },
              [TavDom.icon('star'), el('span', { text: points })]);
  }

  function actionButton(iconName, label, handler, props) {
    var button = TavDom.iconButton(iconName, label, props);
    button.classList.add('quiet', 'icon-only');
    button.addEventListener('click', handler);
    return button;
  }

  // One clip row; `actions` lists which buttons it carries.
  function clipRow(clip, actions) {
    var title = clipTitle(clip);
    var later = TavReviewList.has(settings.reviewList, clip.iiAuto);
    var buttons = [];
    if (actions.indexOf('open') >= 0 && TavAddress.isPageAddress(clip.isUrl)) {
      buttons.push(actionButton('open', 'Open the page', function () { openPage(clip.isUrl); }));
    }
    if (actions.indexOf('later') >= 0) {
      buttons.push(actionButton('later', later ? 'Take off the review list' : 'Review later',
        function () { toggleReview(clip); },
        { attrs: { 'aria-pressed': later ? 'true' : 'false' }, className: later ? 'on' : '' }));
    }
    if (actions.indexOf('unlist') >= 0) {
      buttons.push(actionButton('close', 'Take off the review list', function () { toggleReview(clip); }));
    }
    if (actions.indexOf('delete') >= 0) {
      buttons.push(actionButton('trash', 'Delete', function () { confirmDelete(clip); }));
    }
    return el('li', { className: 'clip-row', dataset: { clip: clip.iiAuto } }, [
      el('div', { className: 'avatar', attrs: { 'aria-hidden': 'true' }, text: initialOf(clip.isUrl) }),
      el('div', { className: 'clip-main' }, [
        el('button', {
          className: 'link clip-title text-wrap',
          attrs: { type: 'button', title: 'Read and edit the review' },
          on: { click: function () { openDetail(clip); } }
        }, title),
        el('div', { className: 'clip-address one-line', text: TavAddress.shortForm(clip.isUrl),
                    attrs: { title: clip.isUrl } }),
        el('div', { className: 'clip-facts' }, [
          el('span', { className: 'chip', text: clip.isKeyword, attrs: { title: 'Keyword' } }),
          pointsBadge(clip.iiPoint),
          el('span', { className: 'one-line', text: TavFormat.when(clip.itModified),
                       attrs: { title: TavFormat.fullTime(clip.itModified) } })
        ])
      ]),
      el('div', { className: 'clip-actions' }, buttons)
    ]);
  }

  function emptyState(title, text, button) {
    return el('li', { className: 'empty' }, [el('strong', { text: title }), text, button ? el('div', null, button) : null]);
  }

  function renderPage() {
    var list = clear(byId('clip-list'));
    var rows = pages[pageIndex] || [];
    if (rows.length === 0) {
      if (filtering(activeFilters)) {
        list.appendChild(emptyState('No clips match', 'Try fewer words, or another time.',
          el('button', { text: 'Clear the filters', attrs: { type: 'button' },
                         on: { click: function () { clearFilters(); loadClips(0); } } })));
      } else {
        list.appendChild(emptyState('No clips yet',
          'Select text on a page and choose \u201cClip\u201d: the page is kept here with your keyword.'));
      }
    }
    rows.forEach(function (clip) { list.appendChild(clipRow(clip, ['open', 'later', 'delete'])); });
    byId('clips-scroll').scrollTop = 0;
    var first = pageIndex * PAGE_ROWS + 1;
    setText(byId('list-range'), rows.length === 1 ? 'Clip ' + first
      : rows.length ? 'Clips ' + first + '\u2013' + (first + rows.length - 1) : '');
    var f = activeFilters;
    setText(byId('list-summary'), filtering(f)
      ? 'Filtered' + (f.keyword ? ' by \u201c' + TavFormat.shorten(f.keyword, 40) + '\u201d' : '') +
        (f.sort ? ', most points first' : ', newest first')
      : (f && f.sort ? 'All clips, most points first' : 'All clips, newest first'));
    renderPager();
  }

  function renderPager() {
    byId('page-previous').disabled = pageIndex === 0;
    byId('page-next').disabled = !(pages[pageIndex + 1] && pages[pageIndex + 1].length);
    setText(byId('page-label'), (pages[pageIndex] || []).length ? 'Page ' + (pageIndex + 1) : '');
  }

  // Puts the focus on the title of the row now at `position` (the one that
  // moved up into a deleted row's place), or on the last row.
  function focusRow(position) {
    var titles = byId('clip-list').querySelectorAll('.clip-title');
    var target = titles[Math.min(Math.max(position, 0), titles.length - 1)] || byId('filter-keyword');
    target.focus();
  }

  function turnPage(step) {
    var target = pageIndex + step;
    if (target < 0 || !pages[target] || !pages[target].length) return Promise.resolve();
    pageIndex = target;
    renderPage();
    return readAhead().then(function () {
      // Keep the focus on the button pressed while it still leads somewhere.
      var pressed = byId(step > 0 ? 'page-next' : 'page-previous');
      var other = byId(step > 0 ? 'page-previous' : 'page-next');
      var focusTarget = pressed.disabled ? other : pressed;
      if (!focusTarget.disabled) focusTarget.focus();
    }).catch(sayError);
  }

  function openPage(address) {
    return TavPanel.browse(address).then(function (opened) {
      say(opened ? 'Opened in a new window.' : 'This address cannot be opened from here.', opened ? 'ok' : 'error');
    }).catch(sayError);
  }

  // ---- review list ----

  function saveReviewList(text) {
    return TavSettings.set('reviewList', text).then(function () {
      settings.reviewList = text;
    });
  }

  function toggleReview(clip) {
    var listed = TavReviewList.has(settings.reviewList, clip.iiAuto);
    var text = listed ? TavReviewList.remove(settings.reviewList, clip.iiAuto)
                      : TavReviewList.add(settings.reviewList, clip.iiAuto);
    return saveReviewList(text).then(function () {
      say(listed ? 'Taken off the review list.' : 'Added to the review list.');
      if (tab === 'review') return loadReviewList();
      if (tab === 'clips') renderPage();
      return undefined;
    }).catch(sayError);
  }

  function loadReviewList() {
    var list = byId('review-list');
    list.setAttribute('aria-busy', 'true');
    var numbers = TavReviewList.parse(settings.reviewList);
    var read = numbers.length === 0 ? Promise.resolve([]) : ensureListId().then(function () {
      return callStore('wdScheduleLoad', listId, numbers.join(','));
    }).then(function (text) {
      return TavListText.records(TavListText.parseList(text));
    });
    return read.then(function (clips) {
      clear(list);
      setText(byId('review-summary'), clips.length
        ? clips.length + (clips.length === 1 ? ' clip' : ' clips') + ' to review, most points first'
        : '');
      if (clips.length === 0) {
        list.appendChild(emptyState('Nothing to review',
          'Mark a clip with \u201cReview later\u201d and it waits for you here.'));
      }
      clips.forEach(function (clip) { list.appendChild(clipRow(clip, ['open', 'unlist'])); });
      list.setAttribute('aria-busy', 'false');
      // Forget clips that are gone.
      if (clips.length < numbers.length) {
        return saveReviewList(TavReviewList.keep(settings.reviewList, clips.map(function (c) { return c.iiAuto; })));
      }
      return undefined;
    }).catch(function (error) {
      list.setAttribute('aria-busy', 'false');
      return sayError(error);
    });
  }

  // ---- browser windows ----

  function loadWindows() {
    var list = byId('window-list');
    list.setAttribute('aria-busy', 'true');
    return call('wdSessionGet').then(function (text) {
      var session = TavListText.parseSession(text);
      clear(list);
      var windows = session ? TavListText.records(session.list) : [];
      var seen = [0, 0];
      windows.forEach(function (w) {
        var kind = Number(w.iiAgent) / 10000 - 1;
        var active = (kind === 0 || kind === 1) && session.positions[kind] === seen[kind]++;
        var title = w.isTitle || TavAddress.shortForm(w.isUrl);
        list.appendChild(el('li', { className: 'clip-row window-row' }, [
          el('div', { className: 'avatar', attrs: { 'aria-hidden': 'true' }, text: initialOf(w.isUrl) }),
          el('div', { className: 'clip-main' }, [
            el('div', { className: 'clip-title text-wrap' }, [
              title,
              el('span', { className: 'badge', text: AGENTS[w.iiAgent] || 'Browser' }),
              active ? el('span', { className: 'badge good', text: 'Active' }) : null
            ]),
            el('div', { className: 'clip-address one-line', text: TavAddress.shortForm(w.isUrl), attrs: { title: w.isUrl } }),
            w.isSearch ? el('div', { className: 'clip-facts one-line', text: 'Searched for: ' + w.isSearch }) : null
          ]),
          el('div', { className: 'clip-actions' },
             TavAddress.isPageAddress(w.isUrl)
               ? actionButton('open', 'Open in a new window', function () { openPage(w.isUrl); })
               : null)
        ]));
      });
      setText(byId('windows-summary'), windows.length
        ? windows.length + (windows.length === 1 ? ' window open' : ' windows open')
        : '');
      if (windows.length === 0) {
        list.appendChild(emptyState('No browser windows', 'Windows show here while TavExt runs in them.'));
      }
      list.setAttribute('aria-busy', 'false');
    }).catch(function (error) {
      list.setAttribute('aria-busy', 'false');
      return sayError(error);
    });
  }

  // ---- detail: review view and edit ----

  function showSection(id) {
    ['page-clips', 'page-detail', 'page-review', 'page-windows', 'page-settings', 'page-locked']
      .forEach(function (section) { byId(section).hidden = section !== id; });
  }

  function openDetail(clip) {
    focusAfterDialog = document.activeElement;
    detail = { clip: clip, review: '', from: tab };
    setText(byId('detail-title'), clipTitle(clip));
    setText(byId('detail-address'), clip.isUrl);
    byId('detail-open').hidden = !TavAddress.isPageAddress(clip.isUrl);
    setText(byId('detail-keyword'), clip.isKeyword);
    setText(byId('detail-when'), 'Changed ' + TavFormat.fullTime(clip.itModified));
    setText(byId('detail-number'), 'Clip ' + clip.iiAuto);
    byId('detail-points').value = clip.iiPoint;
    var review = byId('detail-review');
    review.value = '';
    review.disabled = true;
    setText(byId('detail-error'), '');
    renderLaterButton();
    showSection('page-detail');
    byId('detail-title').focus();
    return ensureListId().then(function () {
      return callStore('wdReviewLoad', listId, clip.iiAuto);
    }).then(function (text) {
      detail.review = TavListText.decodeResultField(text || '');
      review.value = detail.review;
      review.disabled = false;
    }).catch(function (error) {
      review.disabled = false;
      return sayError(error);
    });
  }

  function renderLaterButton() {
    var button = byId('detail-later');
    var listed = detail && TavReviewList.has(settings.reviewList, detail.clip.iiAuto);
    clear(button);
    button.appendChild(TavDom.icon('later'));
    button.appendChild(el('span', { text: listed ? 'On the review list' : 'Review later' }));
    button.setAttribute('aria-pressed', listed ? 'true' : 'false');
  }

  // Back to the list the clip was opened from, with the focus on its row.
  function closeDetail() {
    if (!detail) return Promise.resolve();
    var from = detail.from;
    var clip = detail.clip.iiAuto;
    detail = null;
    selectTab(from, false);
    var reread = from === 'clips' && listStale ? loadClips(pageIndex) : Promise.resolve();
    return reread.then(function () {
      var row = document.querySelector('#page-' + from + ' [data-clip="' + CSS.escape(clip) + '"] .clip-title');
      var target = row || (focusAfterDialog && document.contains(focusAfterDialog) ? focusAfterDialog : null);
      if (target) target.focus();
    });
  }

  function saveDetail(event) {
    event.preventDefault();
    if (!detail) return Promise.resolve();
    var clip = detail.clip;
    var points = parseInt(byId('detail-points').value, 10);
    if (isNaN(points) || points < -9999 || points > 9999) {
      setText(byId('detail-error'), 'Points are a whole number from -9999 to 9999.');
      byId('detail-points').focus();
      return Promise.resolve();
    }
    var review = byId('detail-review').value;
    // The store keeps the old review when it is given an empty one; a blank
    // is the nearest to emptying it.
    var sent = review === '' && detail.review !== '' ? ' ' : review;
    byId('detail-save').disabled = true;
    return callStore('wdClipModify2', listId, clip.iiAuto, String(points), sent).then(function () {
      detail.review = review;
      clip.iiPoint = String(points);
      listStale = true;
      setText(byId('detail-error'), '');
      say('Changes saved.');
    }).catch(sayError).then(function () {
      byId('detail-save').disabled = false;
    });
  }

  // ---- deleting ----

  function confirmDelete(clip) {
    focusAfterDialog = document.activeElement;
    setText(byId('confirm-text'), '\u201c' + TavFormat.shorten(clipTitle(clip), 120) + '\u201d with the keyword \u201c' +
            TavFormat.shorten(clip.isKeyword, 60) + '\u201d will be removed for good.');
    confirmAction = function () { return deleteClip(clip); };
    byId('confirm').hidden = false;
    byId('confirm-cancel').focus();
  }

  function closeConfirm() {
    byId('confirm').hidden = true;
    confirmAction = null;
    if (focusAfterDialog && document.contains(focusAfterDialog)) focusAfterDialog.focus();
  }

  function deleteClip(clip) {
    return ensureListId().then(function () {
      return callStore('wdClipDelete', listId, clip.iiAuto);
    }).then(function () {
      say('Deleted \u201c' + TavFormat.shorten(clipTitle(clip), 60) + '\u201d.');
      var reviewListed = TavReviewList.has(settings.reviewList, clip.iiAuto);
      var cleaned = reviewListed ? saveReviewList(TavReviewList.remove(settings.reviewList, clip.iiAuto))
                                 : Promise.resolve();
      return cleaned.then(function () {
        // Deleting drops the store's open list: read it again.
        listStale = true;
        if (detail) return closeDetail();
        if (tab === 'review') return loadReviewList();
        var position = (pages[pageIndex] || []).indexOf(clip);
        return loadClips(pageIndex).then(function () { focusRow(position); });
      });
    }).catch(sayError);
  }

  // ---- settings and password ----

  function renderSettings() {
    byId('setting-clip-bar').checked = settings.clipBar === '1';
    byId('setting-link-tips').checked = settings.linkTips === '1';
    byId('setting-points').value = settings.points;
    byId('setting-theme').value = settings.theme;
    return call('wdEnvGet', 'UserPass').then(function (flag) {
      var protectedStore = flag === '1';
      setText(byId('password-state'), protectedStore
        ? 'A password protects your clips. Each time TavExt starts, it asks for it once.'
        : 'No password: your clips open without one.');
      byId('password-set').hidden = protectedStore;
      byId('password-change').hidden = !protectedStore;
      byId('password-remove').hidden = !protectedStore;
      byId('lock-now').hidden = !protectedStore;
    }).catch(sayError);
  }

  function saveSetting(name, value) {
    return TavSettings.set(name, value).then(function () {
      settings[name] = String(value);
      if (name === 'theme') TavSettings.applyTheme(value);
      say('Saved. Open tabs pick it up within half a minute.');
    }).catch(sayError);
  }

  // Takes the values out of password fields, leaving them empty.
  function takePasswords(ids) {
    return ids.map(function (id) {
      var input = byId(id);
      var value = input.value;
      input.value = '';
      return value;
    });
  }

  function checkNewPassword(fresh, repeat, errorId) {
    if (fresh === '') {
      setText(byId(errorId), 'Enter a new password.');
      return false;
    }
    if (fresh !== repeat) {
      setText(byId(errorId), 'The two new passwords differ.');
      return false;
    }
    setText(byId(errorId), '');
    return true;
  }

  function passwordFlag() {
    return call('wdEnvGet', 'UserPass');
  }

  function setPassword(event) {
    event.preventDefault();
    var values = takePasswords(['set-new', 'set-repeat']);
    if (!checkNewPassword(values[0], values[1], 'set-error')) return Promise.resolve();
    return call('wdLogin', values[0], '1').then(function (flag) {
      values = null;
      if (flag !== '1') throw new Error('The password was not set.');
      say('Password set. Your clips now need it after each start.');
      return renderSettings();
    }).catch(function (error) { setText(byId('set-error'), TavCall.describe(error)); });
  }

  // Removing checks the password; with a wrong one the store stays locked.
  function removeWith(current) {
    return call('wdLogin', current, '2').then(function (flag) {
      return flag === '1' ? passwordFlag() : '1';
    }).then(function (stillProtected) {
      if (stillProtected === '1') {
        showLocked('That was not the current password, so your clips are locked now. Enter the password to open them.');
        return false;
      }
      return true;
    });
  }

  function changePassword(event) {
    event.preventDefault();
    var values = takePasswords(['change-current', 'change-new', 'change-repeat']);
    if (values[0] === '') {
      setText(byId('change-error'), 'Enter the current password.');
      return Promise.resolve();
    }
    if (!checkNewPassword(values[1], values[2], 'change-error')) return Promise.resolve();
    // The store changes a password by removing the old one and setting the
    // new one.
    return removeWith(values[0]).then(function (removed) {
      if (!removed) return undefined;
      return call('wdLogin', values[1], '1').then(function (flag) {
        values = null;
        if (flag !== '1') {
          say('The old password was removed but the new one could not be set: your clips have no password now.', 'error');
        } else {
          say('Password changed.');
        }
        return renderSettings();
      });
    }).catch(function (error) { setText(byId('change-error'), TavCall.describe(error)); });
  }

  function removePassword(event) {
    event.preventDefault();
    var values = takePasswords(['remove-current']);
    if (values[0] === '') {
      setText(byId('remove-error'), 'Enter the current password.');
      return Promise.resolve();
    }
    return removeWith(values[0]).then(function (removed) {
      values = null;
      if (!removed) return undefined;
      say('Password removed.');
      return renderSettings();
    }).catch(function (error) { setText(byId('remove-error'), TavCall.describe(error)); });
  }

  function lockNow() {
    return call('wdLogin', '', '1').then(function () {
      return TavCall.isUnlocked();
    }).then(function (unlocked) {
      if (!unlocked) showLocked('Your clips are locked. Enter the password to open them again.');
    }).catch(sayError);
  }

  // ---- locked store ----

  function showLocked(text) {
    document.body.setAttribute('data-state', 'locked');
    byId('tabs').hidden = true;
    byId('lock-now').hidden = true;
    byId('confirm').hidden = true;
    setText(byId('locked-text'), text || 'Enter the password of your clip store to open it.');
    setText(byId('unlock-error'), '');
    say('');
    showSection('page-locked');
    byId('unlock-password').focus();
  }

  function unlock(event) {
    event.preventDefault();
    var input = byId('unlock-password');
    var password = input.value;
    input.value = '';
    if (password === '') {
      setText(byId('unlock-error'), 'Enter your password.');
      return Promise.resolve();
    }
    byId('unlock-submit').disabled = true;
    return call('wdLogin', password, '0').then(function (flag) {
      password = '';
      byId('unlock-submit').disabled = false;
      if (flag !== '1') {
        input.setAttribute('aria-invalid', 'true');
        setText(byId('unlock-error'), 'That password did not open your clips.');
        input.focus();
        return undefined;
      }
      input.removeAttribute('aria-invalid');
      byId('tabs').hidden = false;
      say('Unlocked.');
      return start();
    }).catch(function (error) {
      byId('unlock-submit').disabled = false;
      setText(byId('unlock-error'), TavCall.describe(error));
    });
  }

  // ---- tabs ----

  function selectTab(name, focus) {
    tab = name;
    TABS.forEach(function (t) {
      var button = byId('tab-' + t);
      var selected = t === name;
      button.setAttribute('aria-selected', selected ? 'true' : 'false');
      button.tabIndex = selected ? 0 : -1;
    });
    showSection('page-' + name);
    if (focus) byId('tab-' + name).focus();
  }

  function renderCurrent() {
    if (tab === 'clips') return loadClips(pageIndex);
    if (tab === 'review') return loadReviewList();
    if (tab === 'windows') return loadWindows();
    return renderSettings();
  }

  function openTab(name, focus) {
    detail = null;
    selectTab(name, focus);
    if (name === 'clips') return listStale || !activeFilters ? loadClips(pageIndex) : Promise.resolve();
    return renderCurrent();
  }

  function onTabKey(event) {
    var index = TABS.indexOf(tab);
    var next = null;
    if (event.key === 'ArrowRight') next = TABS[(index + 1) % TABS.length];
    if (event.key === 'ArrowLeft') next = TABS[(index + TABS.length - 1) % TABS.length];
    if (event.key === 'Home') next = TABS[0];
    if (event.key === 'End') next = TABS[TABS.length - 1];
    if (next) {
      event.preventDefault();
      openTab(next, true);
    }
  }

  // ---- start and keys ----

  function readSettings() {
    return TavSettings.getAll().then(function (all) {
      settings = all;
      TavSettings.applyTheme(all.theme);
    }, function () {});
  }

  function start() {
    return ensureListId().then(function () {
      return TavCall.isUnlocked();
    }).then(function (unlocked) {
      if (!unlocked) return showLocked();
      byId('tabs').hidden = false;
      return readSettings().then(function () {
        selectTab(tab, false);
        return renderCurrent();
      }).then(function () {
        return tab === 'settings' ? undefined : renderSettings();
      });
    }).catch(sayError);
  }

  function onKey(event) {
    if (!byId('confirm').hidden) {
      if (event.key === 'Escape') {
        event.preventDefault();
        closeConfirm();
      } else if (event.key === 'Tab') {
        // Keep focus inside the dialog.
        var first = byId('confirm-cancel');
        var last = byId('confirm-ok');
        if (event.shiftKey && document.activeElement === first) {
          event.preventDefault();
          last.focus();
        } else if (!event.shiftKey && document.activeElement === last) {
          event.preventDefault();
          first.focus();
        }
      }
      return;
    }
    if (event.key !== 'Escape') return;
    event.preventDefault();
    if (detail) {
      closeDetail();
    } else {
      hidePanel();
    }
  }

  // A hidden manager reads its list anew when it opens again: the store's
  // open list (a statement on the database) is dropped now.
  function hidePanel() {
    return TavPanel.hide().then(function () {
      listStale = true;
      return listId ? call('wdLoadClear', listId) : undefined;
    }).catch(sayError);
  }

  function fill(id, iconName, text) {
    var button = byId(id);
    clear(button);
    button.appendChild(TavDom.icon(iconName));
    if (text) button.appendChild(el('span', { text: text }));
  }

  function wire() {
    byId('brand-icon').appendChild(TavDom.icon('clip'));
    byId('lock-icon').appendChild(TavDom.icon('lock'));
    byId('lock-icon').firstChild.classList.add('lock-icon');
    fill('manager-close', 'close');
    fill('lock-now', 'lock');
    fill('page-previous', 'back', 'Previous');
    fill('page-next', 'next', 'Next');
    fill('detail-back', 'back', 'Back');
    fill('detail-open', 'open', 'Open');
    fill('detail-delete', 'trash', 'Delete');
    fillTimeChoices();

    byId('manager-close').addEventListener('click', hidePanel);
    byId('lock-now').addEventListener('click', lockNow);
    TABS.forEach(function (t) {
      byId('tab-' + t).addEventListener('click', function () { openTab(t, false); });
    });
    byId('tabs').addEventListener('keydown', onTabKey);

    byId('filters').addEventListener('submit', function (event) {
      event.preventDefault();
      say('');
      loadClips(0);
    });
    byId('filter-clear').addEventListener('click', function () { clearFilters(); loadClips(0); });
    byId('filter-time').addEventListener('change', function () {
      byId('filter-dates').hidden = byId('filter-time').value !== 'dates';
      if (byId('filter-time').value !== 'dates') loadClips(0);
    });
    ['filter-sort', 'filter-words'].forEach(function (id) {
      byId(id).addEventListener('change', function () { loadClips(0); });
    });
    byId('page-previous').addEventListener('click', function () { turnPage(-1); });
    byId('page-next').addEventListener('click', function () { turnPage(1); });

    byId('detail-back').addEventListener('click', closeDetail);
    byId('detail-open').addEventListener('click', function () { if (detail) openPage(detail.clip.isUrl); });
    byId('detail-form').addEventListener('submit', saveDetail);
    byId('detail-review').addEventListener('keydown', function (event) {
      if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) saveDetail(event);
    });
    byId('detail-delete').addEventListener('click', function () { if (detail) confirmDelete(detail.clip); });
    byId('detail-later').addEventListener('click', function () {
      if (!detail) return;
      toggleReview(detail.clip).then(renderLaterButton);
    });

    byId('confirm-cancel').addEventListener('click', closeConfirm);
    byId('confirm-ok').addEventListener('click', function () {
      var action = confirmAction;
      closeConfirm();
      if (action) action();
    });

    byId('windows-refresh').addEventListener('click', loadWindows);

    byId('setting-clip-bar').addEventListener('change', function (e) { saveSetting('clipBar', e.target.checked ? '1' : '0'); });
    byId('setting-link-tips').addEventListener('change', function (e) { saveSetting('linkTips', e.target.checked ? '1' : '0'); });
    byId('setting-points').addEventListener('change', function (e) {
      var n = parseInt(e.target.value, 10);
      if (isNaN(n) || n < -9999 || n > 9999) {
        say('Points are a whole number from -9999 to 9999.', 'error');
        return;
      }
      saveSetting('points', String(n));
    });
    byId('setting-theme').addEventListener('change', function (e) { saveSetting('theme', e.target.value); });
    byId('password-set').addEventListener('submit', setPassword);
    byId('password-change').addEventListener('submit', changePassword);
    byId('password-remove').addEventListener('submit', removePassword);
    byId('unlock-form').addEventListener('submit', unlock);

    document.addEventListener('keydown', onKey);
    window.addEventListener('pagehide', function () {
      if (listId && listId !== '0') call('wdBrowserClear', listId).catch(function () {});
    });
  }

  // What the tab panel calls to open the manager: options.keyword (a text)
  // starts the list filtered by that keyword.
  function open(options) {
    options = options && typeof options === 'object' ? options : {};
    if (typeof options.keyword === 'string' && options.keyword.trim() !== '') {
      clearFilters();
      byId('filter-keyword').value = options.keyword.slice(0, 200);
    }
    listStale = true;
    pageIndex = 0;
    detail = null;
    byId('confirm').hidden = true;
    say('');
    selectTab('clips', false);
    return TavPanel.browserId().then(function () {
      return TavPanel.showAt(24, 24, PANEL_SIZE.width, PANEL_SIZE.height);
    }).then(start).then(function () {
      if (document.body.getAttribute('data-state') !== 'locked') byId('filter-keyword').focus();
    }).catch(sayError);
  }

  window.tavClipsOpen = open;

  document.addEventListener('DOMContentLoaded', function () {
    wire();
    start();
  });
})();
