// How a panel page's script reaches its ScriptExternal: the script put into
// every panel document, and the wire format of its calls.
//
// The page's window.external becomes an object whose every method forwards
// to the host: calling window.external.NAME(args...) makes a synchronous
// XMLHttpRequest (POST, text/plain, so no preflight) to kBridgeUrl, which the
// host intercepts on the panel's own target alone and answers; no port is
// listened on, and an ordinary page posting there gets a network error.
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

// The script that installs window.external in a panel document, and
// suppresses the page's context menu.
const std::string& externalBridgeScript();

}  // namespace panel_host
