// PageBrowser: IWebBrowser2 over one page target of the process's Chromium
// (a BrowserSession), with its document and window objects.
//
// The page window also answers IDispatch with the surface that panel scripts
// get for it (the object of "panelhostdowGet" and "wbRootGet"):
//
//   run(text)         runs text as a script in the page and waits for it
//                     (at most the engine's call timeout); the value is the script's result
//                     as a string ("" for undefined, JSON text for objects),
//                     or empty when the script threw or the page is gone.
//   execScript(text)  runs text without waiting; no value.
//
// That is all a panel can do with a page: read what a script computes there
// (the selection, the title) and run a script. It cannot reach the page's
// own objects.
//
// All three objects are free-threaded (IAgileObject): every method may be
// called from any thread.
#pragma once

#include <memory>

#include "platform/browser_session.h"
#include "platform/com_unknown.h"
#include "platform/platform_api.h"
#include "platform/web_browser.h"

namespace platform {

// A new PageBrowser for session (shared: the caller may keep using it) shown
// in window hwnd (0 for none), with one reference.
TAV_PLATFORM_API ComPtr<IWebBrowser2> makePageBrowser(std::shared_ptr<BrowserSession> session,
                                                      HWND hwnd);

// The page window object of a page browser's current document, one
// reference; null when browser is not a PageBrowser.
TAV_PLATFORM_API ComPtr<IHTMLWindow2> pageWindowOf(IWebBrowser2* browser);

}  // namespace platform
