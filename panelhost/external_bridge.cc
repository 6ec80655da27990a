#include "panelhost/external_bridge.h"

#include <algorithm>

namespace panel_host {

const std::string& externalBridgeScript() {
  static const std::string script = std::string(R"JS((() => {
  'use strict';
  // The host stops at this function's return and sets its value.
  )JS") + kPausedCallFunction + R"JS(
  const pausedCallLimit = )JS" + std::to_string(kPausedCallLimit) + R"JS(;
  const url = ')JS" + kBridgeUrl + R"JS(';
  const askHost = Function.prototype.call.bind(answeredByHost);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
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
  function answerText(text) {
    if (text.length <= pausedCallLimit) {
      const answer = askHost(text);
      return typeof answer === 'string' ? answer : undefined;
    }
    const xhr = new XMLHttpRequest();
    xhr.open('POST', url, false);
    xhr.setRequestHeader('Content-Type', 'text/plain');
    try {
      xhr.send(text);
    } catch (e) {
      return undefined;  // refused (not one of our pages) or the host is gone
    }
    return xhr.status === 200 ? xhr.responseText : undefined;
  }
  function send(request) {
    const text = answerText(stringify(request));
    if (text === undefined) return undefined;  // refused, or the host is gone
    const answer = parse(text);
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
//# sourceURL=)JS" + kBridgeScriptUrl + "\n";
  return script;
}

void pausedCallPosition(int* line, int* column) {
  const std::string& script = externalBridgeScript();
  size_t at = script.find(kPausedCallFunction);
  at = script.find('{', at);
  *line = static_cast<int>(std::count(script.begin(), script.begin() + static_cast<long>(at), '\n'));
  *column = static_cast<int>(at - (script.rfind('\n', at) + 1));
}

}  // namespace panel_host
