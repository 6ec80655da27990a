// The one way panel pages reach the system: call(command, ...params)
// returns a promise of the command's value text, or of undefined when the
// command has no value (and of an object for the page-window commands).
//
// A transport carries one command. It is a function (command, params) that
// returns, or promises, either
//   - a host value: a string, undefined, or an object, as the panel host's
//     window.external.ZuExecute answers; or
//   - a result list (an array of strings), as the command bridge itself
//     answers: [] an unknown command, [name] no value, [name, value] a
//     value, [name, message, "0"] a database error.
// In the panel host the transport is ZuExecute (synchronous); in the
// Firefox extension it will be the background script's native port.
//
// Parameters travel as texts: numbers are passed as their decimal text
// (ZuExecute reads a JavaScript number as an empty text), and null or
// undefined as the empty text.
//
// A locked store is not an error to the store: reads answer nothing and
// writes are skipped. callStore() tells "nothing" from "locked" by asking
// for the lock state whenever a store command's answer looks empty.
var TavCall = (function () {
  'use strict';

  var DATABASE_ERROR_MARK = '0';

  // kind: "database" (the store failed; message says why), "locked",
  // "unknown-command", "no-host" (no transport), "host" (the transport threw).
  function CallError(kind, command, message) {
    var error = new Error(message);
    error.name = 'CallError';
    error.kind = kind;
    error.command = command;
    return error;
  }

  var chosenTransport = null;

  function hostTransport() {
    var external = typeof window === 'object' && window ? window.external : undefined;
    if (!external || typeof external.ZuExecute !== 'function') return null;
    return function (command, params) {
      return external.ZuExecute.apply(external, [command].concat(params));
    };
  }

  // Sets the transport (a test, or the extension's port); null goes back to
  // the panel host's ZuExecute.
  function useTransport(transport) {
    if (transport !== null && typeof transport !== 'function') {
      throw new TypeError('a transport is a function (command, params)');
    }
    chosenTransport = transport;
  }

  function toParam(value) {
    if (value === null || value === undefined) return '';
    if (typeof value === 'number') {
      if (!isFinite(value)) return '';
      return String(Math.trunc(value));
    }
    return String(value);
  }

  function settle(command, answer) {
    if (Array.isArray(answer)) {
      if (answer.length === 0) {
        throw CallError('unknown-command', command, 'The command ' + command + ' is not known.');
      }
      if (answer.length >= 3 && String(answer[2]) === DATABASE_ERROR_MARK) {
        throw CallError('database', command, String(answer[1]));
      }
      return answer.length >= 2 ? String(answer[1]) : undefined;
    }
    if (answer === undefined || answer === null) return undefined;
    if (typeof answer === 'object' || typeof answer === 'function') return answer;
    return String(answer);
  }

  function call(command) {
    var params = [];
    for (var i = 1; i < arguments.length; i++) params.push(toParam(arguments[i]));
    return new Promise(function (resolve, reject) {
      if (typeof command !== 'string' || command === '') {
        reject(new TypeError('a command name is a non-empty text'));
        return;
      }
      var transport = chosenTransport || hostTransport();
      if (!transport) {
        reject(CallError('no-host', command, 'This page is not running inside TavExt.'));
        return;
      }
      var answer;
      try {
        answer = transport(command, params);
      } catch (e) {
        reject(CallError('host', command, String(e && e.message || e)));
        return;
      }
      Promise.resolve(answer).then(function (value) {
        try {
          resolve(settle(command, value));
        } catch (e) {
          reject(e);
        }
      }, function (e) {
        reject(e && e.name === 'CallError' ? e : CallError('host', command, String(e && e.message || e)));
      });
    });
  }

  function isUnlocked() {
    return call('wdLogin', '', '9').then(function (flag) { return flag === '1'; });
  }

  // What each store command answers on a locked store.
  var LOCKED_ANSWERS = {
    wdClipSave: ['0'],
    wdClipLoad: [','],
    wdScheduleLoad: [','],
    wdPageClipLoad: [','],
    wdLoadNext: ['', undefined],
    wdReviewLoad: ['', undefined],
    wdConfigGet: ['', undefined],
    wdConfigSet: [undefined],
    wdClipModify: [undefined],
    wdClipModify2: [undefined],
    wdClipDelete: [undefined]
  };

  function callStore(command) {
    var args = arguments;
    return call.apply(null, args).then(function (value) {
      var lockedAnswers = LOCKED_ANSWERS[command];
      if (!lockedAnswers || lockedAnswers.indexOf(value) < 0) return value;
      return isUnlocked().then(function (unlocked) {
        if (unlocked) return value;
        throw CallError('locked', command, 'The clip store is locked.');
      });
    });
  }

  // A message for a person; the command names stay out of it.
  function describe(error) {
    if (!error) return '';
    switch (error.kind) {
      case 'database': return 'The clip store could not do that: ' + error.message;
      case 'locked': return 'The clip store is locked. Enter your password to open it.';
      case 'no-host': return 'This page works only inside TavExt.';
      case 'unknown-command': return 'This TavExt does not know that action; it may be older than this page.';
      case 'host': return 'TavExt did not answer: ' + error.message;
      default: return String(error.message || error);
    }
  }

  return Object.freeze({
    call: call,
    callStore: callStore,
    isUnlocked: isUnlocked,
    useTransport: useTransport,
    describe: describe
  });
})();

if (typeof module === 'object' && module.exports) module.exports = TavCall;
