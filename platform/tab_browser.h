// TabBrowser: the object model of one browser tab, as a hosted add-on sees
// it: the tab's IWebBrowser2 with its browser events, a document object per
// document shown (the top page and each frame) with its document events,
// the documents' windows, elements and event details.
//
// Sources of the events (all from the tab's protocol session):
//   BeforeNavigate2    a navigation of the top frame (or a frame) begins;
//                      same-document navigations raise none
//   DownloadComplete   the top frame's load event, before ...
//   DocumentComplete   ... the top frame's load event (browser: the tab),
//                      a same-document navigation of the top frame, and a
//                      frame that stopped loading (browser: that frame's
//                      own browser object)
//   document events    reports of the capture-phase listeners that every
//                      document runs (tab_report.h), checked before use;
//                      each goes to the document of the frame whose script
//                      context sent it, with the details in that document
//                      window's event (IHTMLWindow2::get_event) for the
//                      time of the call
//
// Object identity is stable: get_Document answers the same document object
// until the next document commits; its parentWindow is always one object.
// Elements are snapshots read when asked for (tag and attributes); an
// event's source element knows its tag and its parent's, and no further
// ancestors. Reads of a frame's document run in that frame.
//
// Threading: makeTabBrowser is called on the tab's thread, which runs a
// message loop; every event reaches the sinks there, one at a time. The
// objects are free-threaded (IAgileObject), so a panel thread may call them;
// they lock what they share. A page that floods reports loses the excess:
// at most kMaxPendingReports wait for the tab thread at any time.
#pragma once

#include <memory>

#include "platform/browser_session.h"
#include "platform/com_unknown.h"
#include "platform/platform_api.h"
#include "platform/web_browser.h"
#include "port/status.h"

namespace platform {

inline constexpr int kMaxPendingReports = 64;

// Sets up the reporter, its binding and the page events on session (opened
// with the default executor: the tab objects post to the calling thread
// themselves) and gives the tab's browser object, shown in window hwnd.
// Navigate afterwards: documents loaded before were not set up.
TAV_PLATFORM_API port::Status makeTabBrowser(std::shared_ptr<BrowserSession> session, HWND hwnd,
                                             ComPtr<IWebBrowser2>* browser);

// Ends event delivery of a tab browser made by makeTabBrowser: called on the
// tab's thread before that thread drops its last reference (other holders,
// a panel, may keep theirs; they then see a tab without events).
TAV_PLATFORM_API void closeTabBrowser(IWebBrowser2* browser);

// Reports dropped so far because too many were waiting (all tabs of the
// process), and reports refused as malformed; for tests and diagnostics.
TAV_PLATFORM_API long droppedTabReports();
TAV_PLATFORM_API long refusedTabReports();

}  // namespace platform
