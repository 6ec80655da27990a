// The content script: runs in every http(s) page's top frame, beside a page
// that may be hostile. It only reads the page and messages the background:
//   - the page's title, head and icon links when the page has loaded (the
//     background applies the capture rules, with the address the browser
//     reports, to this tab's record);
//   - a selection a person made (trusted mouse events only) and a hide
//     request when they press the mouse on the page;
// and shows the tab panel "tavExt" as an extension frame inside a closed
// shadow root, where the background's placement requests put it.
(function () {
  'use strict';

  if (window.top !== window) return;
  const api = globalThis.browser || globalThis.chrome;
  if (!api || !api.runtime || !api.runtime.sendMessage) return;

  const MAX_LINKS = 64;
  const MAX_SELECTION = 4000;
  const HIDDEN_AT = -10000;

  function send(message) {
    try {
      const answer = api.runtime.sendMessage(message);
      if (answer && typeof answer.catch === 'function') answer.catch(() => {});
    } catch (e) {
      // The extension was reloaded: this script is orphaned.
    }
  }

  // ---- capture ----

  function report() {
    const links = [];
    const all = document.getElementsByTagName('link');
    for (let i = 0; i < all.length && links.length < MAX_LINKS; i++) {
      links.push({
        rel: String(all[i].getAttribute('rel') || '').slice(0, 64),
        href: String(all[i].getAttribute('href') || '').slice(0, 4096)
      });
    }
    send({
      type: 'capture',
      hasHead: document.head !== null,
      title: String(document.title || '').slice(0, 4096),
      links
    });
  }

  if (document.readyState === 'complete') report();
  else window.addEventListener('load', report, { once: true });

  // ---- the tab panel frame ----

  let frame = null;
  let opening = null;

  function openPanel() {
    if (frame) return Promise.resolve(frame);
    if (opening) return opening;
    opening = Promise.resolve(api.runtime.sendMessage({ type: 'panel-open' })).then((answer) => {
      if (!answer || typeof answer.token !== 'string') throw new Error('no panel');
      const host = document.createElement('tavext-panel');
      const root = host.attachShadow({ mode: 'closed' });
      const iframe = document.createElement('iframe');
      iframe.src = api.runtime.getURL('content/tavExt.html') + '#' + answer.token;
      iframe.setAttribute('allowtransparency', 'true');
      iframe.style.cssText = 'position:fixed;border:0;margin:0;padding:0;z-index:2147483647;' +
        'left:' + HIDDEN_AT + 'px;top:' + HIDDEN_AT + 'px;width:320px;height:200px;' +
        'color-scheme:normal;background:transparent;';
      root.appendChild(iframe);
      (document.body || document.documentElement).appendChild(host);
      frame = iframe;
      return frame;
    });
    opening.catch(() => { opening = null; });
    return opening;
  }

  function px(v) {
    return Math.round(Math.max(-100000, Math.min(100000, Number(v) || 0))) + 'px';
  }

  function place(message) {
    if (!frame) return;
    if (message.visible === true) {
      frame.style.left = px(message.x);
      frame.style.top = px(message.y);
    } else if (message.visible === false) {
      frame.style.left = HIDDEN_AT + 'px';
      frame.style.top = HIDDEN_AT + 'px';
    }
    if (message.width > 0) frame.style.width = px(message.width);
    if (message.height > 0) frame.style.height = px(message.height);
  }

  // Only the background talks to content scripts.
  api.runtime.onMessage.addListener((message, sender) => {
    if (!sender || sender.id !== api.runtime.id || sender.tab) return false;
    if (!message || typeof message !== 'object') return false;
    if (message.type === 'place') place(message);
    else if (message.type === 'report') report();
    return false;
  });

  // ---- a person's selection ----

  document.addEventListener('mouseup', (event) => {
    if (!event.isTrusted || event.button !== 0) return;
    const x = event.clientX;
    const y = event.clientY;
    setTimeout(() => {
      const text = String(window.getSelection() || '').trim();
      if (text === '') return;
      openPanel().then(() => {
        send({ type: 'selection', text: text.slice(0, MAX_SELECTION), x, y });
      }).catch(() => {});
    }, 0);
  }, true);

  document.addEventListener('mousedown', (event) => {
    if (!event.isTrusted || !frame) return;
    send({ type: 'hide' });
  }, true);
})();
