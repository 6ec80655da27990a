// How a panel page's script reaches its ScriptExternal: the script put into
// every panel document, and the wire format of its calls.
//
// The page's window.external becomes an object whose every method forwards
// to the host, synchronously, by one of two ways:
//  * a request of up to kPausedCallLimit characters: the script calls its
//    function kPausedCallFunction with the request text as `this`; the
//    host, which debugs the panel's own target alone, stops the page at
//    that function's return and sets the return value to the answer text
//    (BrowserSession::answerPausedCalls). About four times faster than a
//    request through the network stack. An ordinary page has no debugger
//    attached: calling such a function there only returns undefined.
//  * a longer request (carrying it as `this` costs about a millisecond per
//    KiB): a synchronous XMLHttpRequest (POST, text/plain, so no preflight)
//    to kBridgeUrl, which the host intercepts on the panel's own target
//    alone and answers; an ordinary page posting there gets a network
//    error.
// No port is listened on.
//
// Request body (JSON):
//   {"name": NAME, "args": [ARG...]}            a method of window.external
//   {"handle": H, "name": NAME, "args": [...]}  a method of an object the
//                                                host handed to the page
//   ARG: {"s": text} a string; {"i": n} an integer number (VT_I4);
//        {"o": H} an object handle the host handed out (VT_DISPATCH);
//        {} anything else (other numbers, booleans, null, plain objects).
//   Strings are made well-formed first (a lone surrogate becomes U+FFFD).
// Answer body (JSON): {"s": text} a string (a number as its decimal text);
// a refused request (network error) is a call without a value; {"o": H} an object, which the
// page sees as a proxy whose methods forward the same way; {} no value
// (the call returns undefined).
#pragma once

#include <string>

namespace panel_host {

inline constexpr char kBridgeUrl[] = "https://tavext.invalid/external";
inline constexpr char kBridgeUrlPattern[] = "https://tavext.invalid/*";
// The script's source URL, the function the host stops in, and the longest
// request text sent that way.
inline constexpr char kBridgeScriptUrl[] = "tavext-external-bridge.js";
inline constexpr char kPausedCallFunction[] = "function answeredByHost() {}";
inline constexpr size_t kPausedCallLimit = 16 * 1024;

// Line and column (from 0) of kPausedCallFunction's body in the script.
void pausedCallPosition(int* line, int* column);

// The script that installs window.external in a panel document, and
// suppresses the page's context menu.
const std::string& externalBridgeScript();

}  // namespace panel_host
