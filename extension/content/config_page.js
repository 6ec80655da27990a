// The configuration page "tavConfig", opened by the installer in a panel
// of its own. It shows each browser as attached, detached or not found
// (the install state "InstallCfg"), lets the person choose, and on Apply
// writes the request the installer reads once the panel is hidden: one
// extra character, then the wanted state. Cancel hides the panel and
// writes nothing. Enter applies, Escape cancels.
(function () {
  'use strict';

  var el = TavDom.el;
  var byId = TavDom.byId;
  var call = TavCall.call;

  // The installer opens the panel at 202 x 77; this page asks for room.
  var WIDTH = 400;
  var saved = null;
  var closing = false;

  var STATE_TEXT = {
    attached: { badge: 'Attached', kind: 'good' },
    detached: { badge: 'Not attached', kind: 'off' },
    missing: { badge: 'Not found', kind: 'missing' }
  };

  function showError(text) {
    var box = byId('config-error');
    TavDom.setText(box, text);
    box.hidden = !text;
    fitWindow();
  }

  function neededHeight() {
    return Math.ceil(byId('config').getBoundingClientRect().height);
  }

  // -20000 asks the host to centre the panel on the screen again at the new
  // size.
  function fitWindow() {
    return call('wbShow', '0', '-20000', '-20000', String(WIDTH), String(neededHeight()), '0', '0')
      .catch(function () {});
  }

  function render(text) {
    saved = text;
    var list = TavDom.clear(byId('browser-list'));
    TavInstallState.read(text).forEach(function (browser) {
      var look = STATE_TEXT[browser.state];
      var id = 'attach-' + browser.position;
      var missing = browser.state === 'missing';
      list.appendChild(el('li', { className: 'browser-row', dataset: { position: browser.position, state: browser.state } }, [
        el('div', { className: 'browser-text' }, [
          el('span', { className: 'browser-name' }, [browser.name, ' ',
            el('span', { className: 'muted small', text: browser.detail })]),
          el('span', null, el('span', { className: 'badge ' + look.kind, text: look.badge }))
        ]),
        el('label', { className: 'check', attrs: { for: id } }, [
          el('input', { id: id, attrs: {
            type: 'checkbox', role: 'switch',
            checked: browser.state === 'attached',
            disabled: missing,
            'aria-describedby': missing ? id + '-why' : null
          } }),
          missing ? el('span', { id: id + '-why', text: 'Install it first' }) : 'Use TavExt'
        ])
      ]));
    });
    byId('config-apply').disabled = false;
    document.body.setAttribute('data-state', 'ready');
    var first = list.querySelector('input:not([disabled])') || byId('config-apply');
    first.focus();
    return fitWindow();
  }

  function apply(event) {
    event.preventDefault();
    if (closing || saved === null) return Promise.resolve();
    closing = true;
    var wanted = [0, 1].map(function (position) {
      var box = byId('attach-' + position);
      return !!box && box.checked;
    });
    var request = TavInstallState.request(saved, wanted);
    byId('config-apply').disabled = true;
    return call('wdEnvSet', 'InstallCfg', request).then(function () {
      document.body.setAttribute('data-state', 'applied');
      return call('wbHide', '0');
    }).catch(function (error) {
      closing = false;
      byId('config-apply').disabled = false;
      showError(TavCall.describe(error));
    });
  }

  function cancel() {
    if (closing) return Promise.resolve();
    closing = true;
    document.body.setAttribute('data-state', 'cancelled');
    return call('wbHide', '0').catch(function (error) {
      closing = false;
      showError(TavCall.describe(error));
    });
  }

  document.addEventListener('DOMContentLoaded', function () {
    byId('config-icon').appendChild(TavDom.icon('settings'));
    byId('config').addEventListener('submit', apply);
    byId('config-cancel').addEventListener('click', cancel);
    document.addEventListener('keydown', function (event) {
      if (event.key === 'Escape') {
        event.preventDefault();
        cancel();
      }
    });
    // The installer's own first show may come after this page asked for its
    // size: ask again whenever the window is smaller than the page.
    window.addEventListener('resize', function () {
      if (saved !== null && !closing && window.innerWidth > 0 &&
          (window.innerWidth < WIDTH - 2 || window.innerHeight < neededHeight() - 2)) {
        fitWindow();
      }
    });
    call('wdEnvGet', 'InstallCfg').then(function (text) {
      return render(typeof text === 'string' ? text : '');
    }).catch(function (error) {
      showError(TavCall.describe(error));
    });
  });
})();
