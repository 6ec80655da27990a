// The content script: runs in every http(s) page's top frame, beside a page
// that may be hostile. It only reads the page and messages the background:
//   - the page's title, head and icon links when the page has loaded (the
//     background applies the capture rules, with the address the browser
//     reports, to this tab's record);
//   - a selection a person made (trusted mouse events only) and a hide
//     request when they press the mouse or a key on the page;
//   - where the pointer is, as the tab panel needs it for link tips: the
//     element it entered (a link, with the link's address and text, or
//     not), its moves over a link or while the panel shows, and clicks or
//     right button presses on a link;
// and shows the tab panel "tavExt" as an extension frame inside a closed
// shadow root, where the background's placement requests put it.
(function () {
  'use strict';

  if (window.top !== window) return;
  const api = globalThis.browser || globalThis.chrome;
  if (!api || !api.runtime || !api.runtime.sendMessage) return;

  const MAX_LINKS = 64;
  const MAX_SELECTION = 4000;
  const MAX_ADDRESS = 4096;
  const MAX_LINK_TEXT = 300;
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
  let frameHost = null;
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
      frameHost = host;
      frame = iframe;
      return frame;
    });
    opening.catch(() => { opening = null; });
    return opening;
  }

  function px(v) {
    return Math.round(Math.max(-100000, Math.min(100000, Number(v) || 0))) + 'px';
  }

  let shown = false;

  function place(message) {
    if (!frame) return;
    if (typeof message.visible === 'boolean') shown = message.visible;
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
    if (!event.isTrusted) return;
    if (event.button === 2 && overLink) {
      const link = linkOf(event.target);
      if (link) openPanel().then(() => send(Object.assign({ type: 'click', button: 2 }, pointOf(event), link))).catch(() => {});
    }
    if (frame) send({ type: 'hide' });
  }, true);

  document.addEventListener('keydown', (event) => {
    if (event.isTrusted && frame && shown) send({ type: 'hide' });
  }, true);

  // ---- the pointer and links ----

  let overLink = false;

  // The link an element is, or is the direct child of (an image or a text
  // run in a link): {address, text}, or null.
  function linkOf(element) {
    if (!element || element.nodeType !== 1) return null;
    let link = null;
    if (element.localName === 'a') link = element;
    else if (element.parentElement && element.parentElement.localName === 'a') link = element.parentElement;
    if (!link || typeof link.href !== 'string' || link.href === '') return null;
    const text = String(link.textContent || link.title || '').replace(/\s+/g, ' ').trim();
    return { address: link.href.slice(0, MAX_ADDRESS), text: text.slice(0, MAX_LINK_TEXT) };
  }

  // The pointer over the panel frame is not on the page: the page sees the
  // frame's host element there (when the frame opens under a still pointer,
  // too), and that must not hide the panel.
  function onPage(event) {
    return event.isTrusted && (frameHost === null || event.target !== frameHost);
  }

  function pointOf(event) {
    return { x: event.clientX, y: event.clientY };
  }

  document.addEventListener('mouseover', (event) => {
    if (!onPage(event)) return;
    const link = linkOf(event.target);
    overLink = link !== null;
    // The panel frame is made at the first link; before it, leaving
    // elements that are no links tells it nothing.
    if (link) {
      openPanel().then(() => send(Object.assign({ type: 'link', over: true }, pointOf(event), link))).catch(() => {});
    } else if (frame) {
      send(Object.assign({ type: 'link', over: false }, pointOf(event)));
    }
  }, true);

  // Moves come many to a frame: one report per animation frame, the last.
  let pendingMove = null;
  document.addEventListener('mousemove', (event) => {
    if (!onPage(event) || !frame || !(overLink || shown)) return;
    const first = pendingMove === null;
    pendingMove = Object.assign({ type: 'move', over: overLink }, pointOf(event));
    if (!first) return;
    requestAnimationFrame(() => {
      const move = pendingMove;
      pendingMove = null;
      send(move);
    });
  }, true);

  document.addEventListener('click', (event) => {
    if (!event.isTrusted || event.button !== 0) return;
    const link = linkOf(event.target);
    if (link) openPanel().then(() => send(Object.assign({ type: 'click', button: 1 }, pointOf(event), link))).catch(() => {});
  }, true);
})();
