// Building the pages' DOM. Texts from the store and from web pages become
// text nodes only: nothing here parses markup, and no event handler or
// script ever comes from an attribute.
var TavDom = (function () {
  'use strict';

  var SVG = 'http://www.w3.org/2000/svg';

  // props: id, className, text, hidden, attrs {name: value}, dataset
  // {name: value}, on {event: handler}. Children: nodes, texts (as text
  // nodes), or null/undefined (skipped), also nested in arrays.
  function el(tag, props, children) {
    var node = document.createElement(tag);
    props = props || {};
    if (props.id) node.id = props.id;
    if (props.className) node.className = props.className;
    if (props.text !== undefined && props.text !== null) node.textContent = String(props.text);
    if (props.hidden) node.hidden = true;
    var attrs = props.attrs || {};
    Object.keys(attrs).forEach(function (name) {
      if (/^on/i.test(name)) throw new Error('event handler attributes are not allowed: ' + name);
      if (attrs[name] === false || attrs[name] === null || attrs[name] === undefined) return;
      node.setAttribute(name, attrs[name] === true ? '' : String(attrs[name]));
    });
    var dataset = props.dataset || {};
    Object.keys(dataset).forEach(function (name) { node.dataset[name] = String(dataset[name]); });
    var on = props.on || {};
    Object.keys(on).forEach(function (event) { node.addEventListener(event, on[event]); });
    append(node, children);
    return node;
  }

  function append(node, children) {
    if (children === undefined || children === null) return node;
    if (!Array.isArray(children)) children = [children];
    children.forEach(function (child) {
      if (child === undefined || child === null || child === false) return;
      if (Array.isArray(child)) {
        append(node, child);
      } else if (typeof child === 'object' && child.nodeType) {
        node.appendChild(child);
      } else {
        node.appendChild(document.createTextNode(String(child)));
      }
    });
    return node;
  }

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
    return node;
  }

  function setText(node, value) {
    node.textContent = value === undefined || value === null ? '' : String(value);
    return node;
  }

  function byId(id) {
    return document.getElementById(id);
  }

  // Line icons on a 24 x 24 grid, drawn with the text colour.
  var ICONS = {
    clip: ['M7 3.5h10a1 1 0 0 1 1 1V21l-6-4-6 4V4.5a1 1 0 0 1 1-1z'],
    find: ['M10.5 4a6.5 6.5 0 1 1 0 13a6.5 6.5 0 0 1 0-13z', 'M15.5 15.5L20 20'],
    close: ['M6 6l12 12', 'M18 6L6 18'],
    lock: ['M6 11h12v9H6z', 'M8.5 11V8a3.5 3.5 0 0 1 7 0v3'],
    open: ['M13 5h6v6', 'M19 5l-8 8', 'M17 14v5H5V7h5'],
    trash: ['M5 7h14', 'M10 7V4.5h4V7', 'M7 7l1 13h8l1-13'],
    edit: ['M4 20h4L19 9l-4-4L4 16v4z', 'M13 7l4 4'],
    back: ['M15 5l-7 7l7 7'],
    next: ['M9 5l7 7l-7 7'],
    star: ['M12 4l2.4 5 5.4.6-4 3.7 1.1 5.4L12 16l-4.9 2.7 1.1-5.4-4-3.7 5.4-.6z'],
    later: ['M12 4a8 8 0 1 1 0 16a8 8 0 0 1 0-16z', 'M12 8v4.5l3 2'],
    link: ['M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1', 'M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1'],
    windows: ['M4 5h16v14H4z', 'M4 9h16'],
    settings: ['M4 7h10', 'M18 7h2', 'M4 17h4', 'M12 17h8', 'M16 5v4', 'M10 15v4']
  };

  function icon(name) {
    var svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('focusable', 'false');
    svg.setAttribute('class', 'icon');
    (ICONS[name] || []).forEach(function (d) {
      var path = document.createElementNS(SVG, 'path');
      path.setAttribute('d', d);
      svg.appendChild(path);
    });
    return svg;
  }

  // A button with an icon; `label` names it for screen readers and as its
  // tooltip when the button shows no text.
  function iconButton(name, label, props, text) {
    props = props || {};
    var attrs = Object.assign({ type: 'button', title: text ? undefined : label,
                                'aria-label': text ? undefined : label }, props.attrs || {});
    return el('button', Object.assign({}, props, { attrs: attrs }),
              [icon(name), text ? el('span', { text: text }) : null]);
  }

  // Moves focus into `node`: the first element marked data-autofocus, or
  // else the first control.
  function focusFirst(node) {
    var target = node.querySelector('[data-autofocus]') ||
                 node.querySelector('input:not([disabled]), textarea, select, button:not([disabled])');
    if (target) target.focus();
    return target;
  }

  return Object.freeze({
    el: el,
    append: append,
    clear: clear,
    setText: setText,
    byId: byId,
    icon: icon,
    iconButton: iconButton,
    focusFirst: focusFirst
  });
})();

if (typeof module === 'object' && module.exports) module.exports = TavDom;
