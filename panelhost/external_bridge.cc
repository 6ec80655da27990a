#include "panelhost/external_bridge.h"

namespace panel_host {

const std::string& externalBridgeScript() {
  static const std::string script = std::string(R"JS((() => {
  'use strict';
  const url = ')JS") + kBridgeUrl + R"JS(';
  const handleOf = new WeakMap();
  function encode(value) {
    if (typeof value === 'string') {
      return {s: typeof value.toWellFormed === 'function' ? value.toWellFormed() : value};
    }
    if (typeof value === 'number' && Number.isInteger(value) &&
        value >= -2147483648 && value <= 2147483647) {
      return {i: value};
    }
    if (value !== null && (typeof value === 'object' || typeof value === 'function') &&
        handleOf.has(value)) {
      return {o: handleOf.get(value)};
    }
    return {};
  }
  function send(request) {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', url, false);
    xhr.setRequestHeader('Content-Type', 'text/plain');
    try {
      xhr.send(JSON.stringify(request));
    } catch (e) {
      return undefined;  // refused (not one of our pages) or the host is gone
    }
    if (xhr.status !== 200) return undefined;
    const answer = JSON.parse(xhr.responseText);
    if (typeof answer.s === 'string') return answer.s;
    if (typeof answer.o === 'number') return objectFor(answer.o);
    return undefined;
  }
  function forwarder(base) {
    return new Proxy({}, {
      get(target, name) {
        if (typeof name !== 'string' || name === 'then') return undefined;
        return (...args) => send(Object.assign({name, args: args.map(encode)}, base));
      },
    });
  }
  function objectFor(handle) {
    const proxy = forwarder({handle});
    handleOf.set(proxy, handle);
    return proxy;
  }
  Object.defineProperty(window, 'external', {value: forwarder({}), configurable: false});
  window.addEventListener('contextmenu', (event) => event.preventDefault(), true);
})();
)JS";
  return script;
}

}  // namespace panel_host
