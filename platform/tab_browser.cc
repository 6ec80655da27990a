/*
 * Presents a browser tab as COM objects that raise their events on one thread, the one that called
 * makeTabBrowser. Page events and reports arrive on the protocol reader thread, are posted as
 * tasks to the tab thread, and there reach the TabBrowser, which updates its documents and frames
 * and calls the sinks. TabState links the parts: handlers and documents refer to it weakly, the
 * browser strongly, and its owner pointer decides whether events are still delivered. Mutexes are
 * released before sinks are called, so a handler may call back into these objects.
 */
#include "platform/tab_browser.h"

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/com_site.h"
#include "platform/message_queue.h"
#include "platform/page_browser.h"
#include "platform/tab_report.h"

namespace platform {
namespace {

// Reports that parsed but arrived with kMaxPendingReports already waiting, counted for the whole
// process.
std::atomic<long> gDroppedReports{0};
// Reports whose payload parseTabReport did not accept.
std::atomic<long> gRefusedReports{0};

// Bounds of what an element read takes from a page.
constexpr int kMaxElements = 1000;
// 4u << 20 is 4194304 bytes, compared with the length of the JSON text before it is parsed.
constexpr size_t kMaxElementsText = 4u << 20;

class TabState;
class TabDocument;

// Marks the tab browser objects of this file (closeTabBrowser).
class ITabClose : public IUnknown {
 public:
  static constexpr Guid kIid{
      0x6E2D41A7, 0x0B5C, 0x4F23, {0x9A, 0x71, 0x52, 0x3C, 0xE8, 0x04, 0x1D, 0x96}};
  virtual void closeTab() = 0;

 protected:
  ~ITabClose() = default;
};

// Subscribers of one event interface of one object.
class SinkList {
 public:
  // The counter is raised before use, so the first cookie is 1. A sink added twice gets two
  // entries and is called twice; each cookie removes its own entry.
  std::uint32_t add(IDispatch* sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint32_t cookie = ++next_;
    sinks_.emplace_back(cookie, ComPtr<IDispatch>(sink));
    return cookie;
  }
  // A sink's last reference is dropped after the lock is released: its
  // destructor may unsubscribe from this list (a helper object released
  // while still subscribed detaches itself).
  bool remove(std::uint32_t cookie) {
    // Must stay declared above the lock: locals are destroyed in reverse order, which frees the
    // mutex before this reference goes.
    ComPtr<IDispatch> removed;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->first == cookie) {
        removed = std::move(it->second);
        sinks_.erase(it);
        return true;
      }
    }
    return false;
  }
  // Calls each sink still subscribed when its turn comes.
  void raise(DispId id, const std::vector<Variant>& args) {
    // Works on a copy with the lock free, so a handler may subscribe or unsubscribe, and the
    // copied references keep a sink alive through its call. With cookies 1, 2 and 3, if sink 1
    // removes 2, the check below skips 2 and goes on to 3. A sink added during the round waits for
    // the next event.
    std::vector<std::pair<std::uint32_t, ComPtr<IDispatch>>> copy;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      copy = sinks_;
    }
    DispParams params{args.empty() ? nullptr : args.data(),
                      static_cast<std::uint32_t>(args.size())};
    for (auto& [cookie, sink] : copy) {
      if (!subscribed(cookie)) continue;
      sink->Invoke(id, DISPATCH_METHOD, params, nullptr);
    }
  }
  void clear() {
    // The swap moves the references out under the lock; as in remove, they are released after it
    // because this vector is declared first.
    std::vector<std::pair<std::uint32_t, ComPtr<IDispatch>>> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(sinks_);
  }

 private:
  bool subscribed(std::uint32_t cookie) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : sinks_) {
      if (entry.first == cookie) return true;
    }
    return false;
  }
  std::mutex mutex_;
  std::uint32_t next_ = 0;
  std::vector<std::pair<std::uint32_t, ComPtr<IDispatch>>> sinks_;
};

// A snapshot of one element.
class TabElement final : public NoScriptMembers<ComObject<IHTMLElement, IDispatch, IAgileObject>> {
 public:
  // The data is copied in, so later changes in the page do not show. Elements read by tag name
  // carry attributes and no parent; those made for a report carry no attributes and perhaps a
  // parent. The document is held strongly, so an element keeps its document alive.
  TabElement(std::string tag, std::vector<std::pair<std::string, std::string>> attributes,
             ComPtr<IHTMLElement> parent, ComPtr<IDispatch> document)
      : tag_(std::move(tag)),
        attributes_(std::move(attributes)),
        parent_(std::move(parent)),
        document_(std::move(document)) {}

  HRESULT get_tagName(Bstr* tag) override {
    if (tag == nullptr) return E_POINTER;
    *tag = bstrFromUtf8(tag_);
    return S_OK;
  }
  // The temporary ComPtr adds a reference and detach passes it to the caller, who must release it.
  // An element without a parent gives null with S_OK.
  HRESULT get_parentElement(IHTMLElement** parent) override {
    if (parent == nullptr) return E_POINTER;
    *parent = ComPtr<IHTMLElement>(parent_).detach();
    return S_OK;
  }
  // Names match by exact case and the first match wins. An absent attribute is no error: the value
  // stays an empty Variant and the result is S_OK.
  HRESULT getAttribute(const Bstr& name, std::int32_t, Variant* value) override {
    if (value == nullptr) return E_POINTER;
    std::string wanted = bstrToUtf8(name);
    *value = Variant();
    for (const auto& [key, text] : attributes_) {
      if (key == wanted) {
        *value = Variant::fromUtf8(text);
        break;
      }
    }
    return S_OK;
  }
  HRESULT get_document(IDispatch** document) override {
    if (document == nullptr) return E_POINTER;
    *document = ComPtr<IDispatch>(document_).detach();
    return document_ ? S_OK : E_FAIL;
  }

 private:
  std::string tag_;
  std::vector<std::pair<std::string, std::string>> attributes_;
  ComPtr<IHTMLElement> parent_;
  ComPtr<IDispatch> document_;
};

// A fixed list taken when the collection was made, so its length and positions do not change while
// a caller walks it.
class TabElementCollection final : public ComObject<IHTMLElementCollection, IAgileObject> {
 public:
  explicit TabElementCollection(std::vector<ComPtr<IHTMLElement>> elements)
      : elements_(std::move(elements)) {}
  HRESULT get_length(std::int32_t* length) override {
    if (length == nullptr) return E_POINTER;
    *length = static_cast<std::int32_t>(elements_.size());
    return S_OK;
  }
  HRESULT item(const Variant& name, const Variant& index, IDispatch** element) override {
    if (element == nullptr) return E_POINTER;
    *element = nullptr;
    // The index argument wins when it is present; otherwise the first argument is read as the
    // number. With 3 elements, 2 gives the last one, while 3 and -1 give null with S_OK.
    const Variant& which = index.isEmpty() ? name : index;
    std::int32_t i = which.intValue();
    if (i < 0 || static_cast<size_t>(i) >= elements_.size()) return S_OK;
    ComPtr<IDispatch> dispatch;
    elements_[static_cast<size_t>(i)].as(&dispatch);
    *element = dispatch.detach();
    return S_OK;
  }

 private:
  std::vector<ComPtr<IHTMLElement>> elements_;
};

// Keeps its own copy of the report, so a subscriber that holds the event past its handler still
// reads the same values.
class TabEventObj final : public ComObject<IHTMLEventObj, IAgileObject> {
 public:
  TabEventObj(const TabReport& report, ComPtr<IHTMLElement> source)
      : report_(report), source_(std::move(source)) {}
  HRESULT get_srcElement(IHTMLElement** element) override {
    if (element == nullptr) return E_POINTER;
    *element = ComPtr<IHTMLElement>(source_).detach();
    return S_OK;
  }
  HRESULT get_button(std::int32_t* v) override { return give(report_.button, v); }
  HRESULT get_clientX(std::int32_t* v) override { return give(report_.clientX, v); }
  HRESULT get_clientY(std::int32_t* v) override { return give(report_.clientY, v); }
  HRESULT get_screenX(std::int32_t* v) override { return give(report_.screenX, v); }
  HRESULT get_screenY(std::int32_t* v) override { return give(report_.screenY, v); }

 private:
  static HRESULT give(std::int32_t value, std::int32_t* out) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
  }
  TabReport report_;
  ComPtr<IHTMLElement> source_;
};

// The window of one document: its event of the moment, and the script
// surface of panel scripts (run, execScript) from the page's own window.
class TabWindow final : public ComObject<IHTMLWindow2, IDispatch, IAgileObject> {
 public:
  TabWindow(ComPtr<IHTMLWindow2> page, TabDocument* document)
      : page_(std::move(page)), document_(document) {}

  HRESULT execScript(const Bstr& code, const Bstr& language, Variant* result) override {
    return page_ ? page_->execScript(code, language, result) : E_FAIL;
  }
  HRESULT get_document(IHTMLDocument2** document) override;
  // event_ is set just while a report's sinks run; at other times the caller gets null with S_OK.
  HRESULT get_event(IHTMLEventObj** event) override {
    if (event == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *event = ComPtr<IHTMLEventObj>(event_).detach();
    return S_OK;
  }
  void setEvent(ComPtr<IHTMLEventObj> event) {
    std::lock_guard<std::mutex> lock(mutex_);
    event_ = std::move(event);
  }
  // Called by the document's destructor. A caller may hold the window longer than the document,
  // and get_document then answers null with E_FAIL instead of using a dead pointer.
  void forgetDocument() {
    std::lock_guard<std::mutex> lock(mutex_);
    document_ = nullptr;
  }

  HRESULT GetTypeInfoCount(std::uint32_t* count) override {
    return pageDispatch()->GetTypeInfoCount(count);
  }
  HRESULT GetTypeInfo(std::uint32_t index, IUnknown** info) override {
    return pageDispatch()->GetTypeInfo(index, info);
  }
  HRESULT GetIDsOfNames(const std::u16string* names, std::uint32_t count, DispId* ids) override {
    return pageDispatch()->GetIDsOfNames(names, count, ids);
  }
  HRESULT Invoke(DispId member, std::uint16_t flags, const DispParams& params,
                 Variant* result) override {
    return pageDispatch()->Invoke(member, flags, params, result);
  }

 private:
  // The page window's IDispatch is queried on first use and kept. call_once lets concurrent first
  // calls from several threads share one query, after which the pointer is read without the mutex.
  IDispatch* pageDispatch() {
    std::call_once(dispatchOnce_, [this] { page_.as(&dispatch_); });
    return dispatch_.get();
  }
  ComPtr<IHTMLWindow2> page_;
  std::once_flag dispatchOnce_;
  ComPtr<IDispatch> dispatch_;
  std::mutex mutex_;  // guards event_ and document_
  ComPtr<IHTMLEventObj> event_;
  TabDocument* document_;  // not held: the document holds this window
};

// What documents and browsers share with the tab: the session and the
// script contexts of its frames.
class TabState : public std::enable_shared_from_this<TabState> {
 public:
  TabState(std::shared_ptr<BrowserSession> session, HWND hwnd, ThreadId thread)
      : session(std::move(session)), hwnd(hwnd), thread(thread) {}

  // Runs expression in the frame's main context (the top frame's when
  // frameId is the top one), giving a string result as it is and others as
  // JSON text.
  bool evaluateIn(const std::string& frameId, const std::string& expression, std::string* out) {
    std::int64_t context = 0;
    {
      // The id is copied out so that the lock is not held while the page is asked; the tab thread
      // needs the same mutex to record contexts and to look up reports.
      std::lock_guard<std::mutex> lock(mutex);
      auto it = frameContexts.find(frameId);
      if (it != frameContexts.end()) context = it->second;
    }
    // The top frame goes through the session whether or not its context is known. Another frame
    // needs a recorded context, with 0 standing for none; falling back to the top frame would
    // answer for the wrong document.
    if (frameId == session->targetId() || context == 0) {
      if (frameId != session->targetId()) return false;
      return session->evaluate(expression, out).ok();
    }
    CdpReply reply = session->call(
        "Runtime.evaluate",
        {{"expression", expression}, {"contextId", context}, {"returnByValue", true}});
    // A script that throws still gets a successful protocol reply, marked by exceptionDetails, so
    // both are tested.
    if (!reply.ok() || reply.result.contains("exceptionDetails")) return false;
    // A missing value, as for undefined, reads as null here and becomes "". The string abc stays
    // abc, the number 5 becomes "5", and an object becomes its JSON text.
    const nlohmann::json& value = reply.result["result"]["value"];
    *out = value.is_string() ? value.get<std::string>() : (value.is_null() ? "" : value.dump());
    return true;
  }

  std::shared_ptr<BrowserSession> session;
  const HWND hwnd;
  const ThreadId thread;
  // Reports posted to the tab thread and not yet started. Raised on arrival and lowered once, by
  // the task, by its dropped callback or after a refused post.
  std::atomic<int> pendingReports{0};

  // The tab's browser object while it takes events: cleared by
  // closeTabBrowser and by the object's destructor.
  std::mutex ownerMutex;
  // Not a counted reference: the browser already holds this state, and a counted pointer back
  // would keep both alive.
  IWebBrowser2* owner = nullptr;

  std::mutex mutex;  // guards the two maps
  // The two maps are inverses and must change together: frame to its current context for
  // evaluation, context to its frame for incoming reports.
  std::map<std::string, std::int64_t> frameContexts;
  std::map<std::int64_t, std::string> contextFrames;
};

// A document of one frame. It refers to the tab's state weakly, so a document that a caller keeps
// does not keep that state alive, and its reads fail with E_FAIL once the state is gone. It owns
// its window, which points back without a reference, so the pair forms no cycle.
class TabDocument final
    : public NoScriptMembers<
          ComObject<IHTMLDocument2, IHTMLDocument3, IEventSource, IDispatch, IAgileObject>> {
 public:
  TabDocument(std::weak_ptr<TabState> tab, std::string frameId)
      : tab_(std::move(tab)), frameId_(std::move(frameId)) {
    std::shared_ptr<TabState> state = tab_.lock();
    ComPtr<IHTMLWindow2> page;
    // The page browser is a temporary: the window made from it shares the session itself, so the
    // browser object can go at the end of this statement. Without a tab state the page stays null,
    // and the window's execScript gives E_FAIL.
    if (state) page = pageWindowOf(makePageBrowser(state->session, state->hwnd).get());
    window_ = ComPtr<TabWindow>::adopt(new TabWindow(std::move(page), this));
  }
  ~TabDocument() override { window_->forgetDocument(); }

  const std::string& frameId() const { return frameId_; }
  TabWindow* window() const { return window_.get(); }
  SinkList& sinks() { return sinks_; }

  HRESULT get_parentWindow(IHTMLWindow2** window) override {
    if (window == nullptr) return E_POINTER;
    *window = ComPtr<IHTMLWindow2>(window_.get()).detach();
    return S_OK;
  }
  HRESULT get_title(Bstr* title) override { return readText("document.title", title); }
  HRESULT get_URL(Bstr* url) override { return readText("document.URL", url); }

  HRESULT getElementsByTagName(const Bstr& name, IHTMLElementCollection** elements) override {
    if (elements == nullptr) return E_POINTER;
    *elements = nullptr;
    std::shared_ptr<TabState> state = tab_.lock();
    if (!state) return E_FAIL;
    // Each element as [tag, [name, value, name, value...]]; the page's own
    // scripts may have changed the builtins, so the answer is checked here.
    std::string expression =
        "(() => { const out = []; const list = document.getElementsByTagName(" +
        nlohmann::json(bstrToUtf8(name)).dump() + "); for (let i = 0; i < list.length && i < " +
        std::to_string(kMaxElements) +
        "; ++i) { const e = list[i]; const a = []; for (const at of e.attributes) a.push(at.name, "
        "at.value); "
        "out.push([e.tagName, a]); } return JSON.stringify(out); })()";
    // The tag name went into the expression as a JSON string literal, so a quote or backslash in
    // it is escaped and stays part of the name.
    std::string text;
    if (!state->evaluateIn(frameId_, expression, &text) || text.size() > kMaxElementsText)
      return E_FAIL;
    // With exceptions turned off, malformed text gives a discarded value, which is not an array
    // and so ends in E_FAIL.
    nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
    if (!list.is_array()) return E_FAIL;
    // Each element below takes its own reference to this document.
    ComPtr<IDispatch> self(static_cast<IDispatch*>(this));
    std::vector<ComPtr<IHTMLElement>> out;
    for (const nlohmann::json& item : list) {
      if (out.size() >= static_cast<size_t>(kMaxElements)) break;
      // An entry of the wrong shape is skipped and the others are kept.
      if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_array())
        continue;
      std::vector<std::pair<std::string, std::string>> attributes;
      const nlohmann::json& pairs = item[1];
      // i + 1 keeps the pair inside the array: ["id", "a", "class"] gives id = a, and the name
      // without a value is ignored.
      for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        if (pairs[i].is_string() && pairs[i + 1].is_string()) {
          attributes.emplace_back(pairs[i].get<std::string>(), pairs[i + 1].get<std::string>());
        }
      }
      out.push_back(ComPtr<IHTMLElement>::adopt(
          new TabElement(item[0].get<std::string>(), std::move(attributes), nullptr, self)));
    }
    *elements = new TabElementCollection(std::move(out));
    return S_OK;
  }

  HRESULT Advise(const Guid& eventIid, IDispatch* sink, std::uint32_t* cookie) override {
    if (sink == nullptr || cookie == nullptr) return E_POINTER;
    // A document offers this one event interface; another id is refused before a cookie is
    // written.
    if (eventIid != DIID_HTMLDocumentEvents) return CONNECT_E_NOCONNECTION;
    *cookie = sinks_.add(sink);
    return S_OK;
  }
  HRESULT Unadvise(std::uint32_t cookie) override {
    return sinks_.remove(cookie) ? S_OK : CONNECT_E_NOCONNECTION;
  }

 private:
  HRESULT readText(const char* expression, Bstr* out) {
    if (out == nullptr) return E_POINTER;
    std::shared_ptr<TabState> state = tab_.lock();
    std::string text;
    if (!state || !state->evaluateIn(frameId_, expression, &text)) return E_FAIL;
    *out = bstrFromUtf8(text);
    return S_OK;
  }

  std::weak_ptr<TabState> tab_;
  std::string frameId_;
  ComPtr<TabWindow> window_;
  SinkList sinks_;
};

HRESULT TabWindow::get_document(IHTMLDocument2** document) {
  if (document == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *document = document_ ? ComPtr<IHTMLDocument2>(static_cast<IHTMLDocument2*>(document_)).detach()
                        : nullptr;
  return document_ ? S_OK : E_FAIL;
}

// The browser object of one frame: its current document.
class FrameBrowser final
    : public NoScriptMembers<ComObject<IWebBrowser2, IDispatch, IAgileObject>> {
 public:
  explicit FrameBrowser(ComPtr<TabDocument> document) : document_(std::move(document)) {}
  // The browser object of a frame stays the same across navigations and just its document changes,
  // so a pointer that a subscriber holds goes on giving the current document. The tab thread
  // replaces the document while other threads may read it, hence the lock on both sides.
  void setDocument(ComPtr<TabDocument> document) {
    std::lock_guard<std::mutex> lock(mutex_);
    document_ = std::move(document);
  }
  ComPtr<TabDocument> document() {
    std::lock_guard<std::mutex> lock(mutex_);
    return document_;
  }

  HRESULT Navigate(const Bstr&, const Variant&, const Variant&, const Variant&,
                   const Variant&) override {
    return E_NOTIMPL;
  }
  HRESULT get_Document(IDispatch** document) override {
    if (document == nullptr) return E_POINTER;
    ComPtr<TabDocument> d = this->document();
    *document = d ? ComPtr<IDispatch>(static_cast<IDispatch*>(d.get())).detach() : nullptr;
    return d ? S_OK : E_FAIL;
  }
  HRESULT get_HWND(HWND* hwnd) override {
    if (hwnd == nullptr) return E_POINTER;
    *hwnd = 0;
    return S_OK;
  }
  HRESULT get_LocationURL(Bstr* url) override {
    ComPtr<TabDocument> d = document();
    // Asked from the page through the document, unlike the tab's own address, which TabBrowser
    // keeps in a field.
    return d ? d->get_URL(url) : E_FAIL;
  }
  HRESULT Stop() override { return S_OK; }

 private:
  std::mutex mutex_;
  ComPtr<TabDocument> document_;
};

// The browser object of the whole tab. onPageEvent and onReport run as tasks on the tab thread
// while the interface methods may be called from other threads, so the document, address and
// frames are read and written under mutex_.
class TabBrowser final
    : public NoScriptMembers<ComObject<IWebBrowser2, IDispatch, IEventSource, IServiceProvider,
                                       IOleWindow, ITabClose, IAgileObject>> {
 public:
  explicit TabBrowser(std::shared_ptr<TabState> state) : state_(std::move(state)) {}
  ~TabBrowser() override { close(); }

  void closeTab() override { close(); }
  // The owner is cleared before the sinks go, so tasks already queued find no browser in ownerOf.
  // The destructor calls this again after closeTab, and the second run finds nothing left to do.
  void close() {
    {
      std::lock_guard<std::mutex> lock(state_->ownerMutex);
      state_->owner = nullptr;
    }
    sinks_.clear();
  }

  // --- events, on the tab thread
  void onPageEvent(const PageEvent& event) {
    const std::string& top = state_->session->targetId();
    switch (event.kind) {
      case PageEvent::Kind::kContextCreated: {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // When a frame gets a new context, the old id must leave the reverse map. If a frame moves
        // from context 3 to 7, a late report from 3 finds no entry and onReport ignores it.
        auto old = state_->frameContexts.find(event.frameId);
        if (old != state_->frameContexts.end()) state_->contextFrames.erase(old->second);
        state_->frameContexts[event.frameId] = event.contextId;
        state_->contextFrames[event.contextId] = event.frameId;
        break;
      }
      case PageEvent::Kind::kStartedNavigating:
        // Moves within a document raise no before-navigate event; kNavigatedWithinDocument below
        // handles them.
        if (event.sameDocument) break;
        if (event.frameId == top) {
          raiseBrowserEvent(DISPID_BEFORENAVIGATE2, static_cast<IDispatch*>(this), event.url);
        } else if (ComPtr<FrameBrowser> frame = frameBrowser(event.frameId)) {
          raiseBrowserEvent(DISPID_BEFORENAVIGATE2, static_cast<IDispatch*>(frame.get()),
                            event.url);
        }
        break;
      case PageEvent::Kind::kNavigated: {
        // The new document starts with an empty sink list, so whoever subscribed to the former one
        // has to call Advise on this one.
        auto document = ComPtr<TabDocument>::adopt(new TabDocument(state_, event.frameId));
        std::lock_guard<std::mutex> lock(mutex_);
        // No parent means the top frame, and the child frames of the former page go with it. A
        // known child frame keeps its browser object and receives the document; an unknown one
        // gets its first browser object here.
        if (event.parentFrameId.empty()) {
          top_ = document;
          location_ = event.url;
          frames_.clear();
        } else if (auto it = frames_.find(event.frameId); it != frames_.end()) {
          it->second->setDocument(document);
        } else {
          frames_[event.frameId] = ComPtr<FrameBrowser>::adopt(new FrameBrowser(document));
        }
        break;
      }
      case PageEvent::Kind::kNavigatedWithinDocument:
        if (event.frameId != top) break;
        {
          // The scope frees the mutex before the event is raised: a sink that asks for the address
          // locks mutex_ again, and std::mutex is not recursive.
          std::lock_guard<std::mutex> lock(mutex_);
          location_ = event.url;
        }
        raiseBrowserEvent(DISPID_DOCUMENTCOMPLETE, static_cast<IDispatch*>(this), event.url);
        break;
      case PageEvent::Kind::kLoaded:
        // Download complete goes first and without arguments, then document complete for the top
        // page with the recorded address.
        raiseBrowserEvent(DISPID_DOWNLOADCOMPLETE, nullptr, std::string());
        raiseBrowserEvent(DISPID_DOCUMENTCOMPLETE, static_cast<IDispatch*>(this), location());
        break;
      case PageEvent::Kind::kStoppedLoading:
        // kLoaded raises the top frame's completion, so raising it here too would give subscribers
        // two. A child frame's event carries an empty address.
        if (event.frameId == top) break;
        if (ComPtr<FrameBrowser> frame = frameBrowser(event.frameId)) {
          raiseBrowserEvent(DISPID_DOCUMENTCOMPLETE, static_cast<IDispatch*>(frame.get()),
                            std::string());
        }
        break;
      default:
        break;
    }
  }

  void onReport(const TabReport& report, std::int64_t contextId) {
    std::string frameId;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      // A report comes with just its context id, which this map turns into a frame. A replaced
      // context is not found, and its report ends here.
      auto it = state_->contextFrames.find(contextId);
      if (it == state_->contextFrames.end()) return;
      frameId = it->second;
    }
    ComPtr<TabDocument> document;
    if (frameId == state_->session->targetId()) {
      std::lock_guard<std::mutex> lock(mutex_);
      document = top_;
    } else if (ComPtr<FrameBrowser> frame = frameBrowser(frameId)) {
      document = frame->document();
    }
    if (!document) return;
    ComPtr<IDispatch> documentDispatch(static_cast<IDispatch*>(document.get()));
    ComPtr<IHTMLElement> source;
    // With an empty tag there is no source element and get_srcElement gives null. A parent is made
    // just along with a source.
    if (!report.tag.empty()) {
      ComPtr<IHTMLElement> parent;
      if (!report.parentTag.empty()) {
        parent = ComPtr<IHTMLElement>::adopt(
            new TabElement(report.parentTag, {}, nullptr, documentDispatch));
      }
      source =
          ComPtr<IHTMLElement>::adopt(new TabElement(report.tag, {}, parent, documentDispatch));
    }
    // Set before the sinks run, since they get no arguments and have to read the event from the
    // window. It is cleared afterwards so that get_event gives nothing between reports.
    document->window()->setEvent(ComPtr<IHTMLEventObj>::adopt(new TabEventObj(report, source)));
    document->sinks().raise(dispIdOf(report.kind), {});
    document->window()->setEvent(nullptr);
  }

  // --- IWebBrowser2
  HRESULT Navigate(const Bstr& url, const Variant&, const Variant& targetFrame, const Variant&,
                   const Variant&) override {
    std::string address = bstrToUtf8(url);
    if (address.empty()) return E_INVALIDARG;
    // A named target is refused, "_blank" included, whereas PageBrowser opens a new window for
    // that name.
    if (!targetFrame.utf8().empty()) return E_NOTIMPL;
    return state_->session->navigate(address).ok() ? S_OK : E_FAIL;
  }
  // Gives null with E_FAIL until a navigation of the top frame has been handled.
  HRESULT get_Document(IDispatch** document) override {
    if (document == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *document = top_ ? ComPtr<IDispatch>(static_cast<IDispatch*>(top_.get())).detach() : nullptr;
    return top_ ? S_OK : E_FAIL;
  }
  HRESULT get_HWND(HWND* hwnd) override {
    if (hwnd == nullptr) return E_POINTER;
    *hwnd = state_->hwnd;
    return S_OK;
  }
  // Answers from the recorded address without asking the page; it is empty until a navigation of
  // the top frame has been handled.
  HRESULT get_LocationURL(Bstr* url) override {
    if (url == nullptr) return E_POINTER;
    *url = bstrFromUtf8(location());
    return S_OK;
  }
  HRESULT Stop() override { return state_->session->call("Page.stopLoading").ok() ? S_OK : E_FAIL; }

  // --- IEventSource
  HRESULT Advise(const Guid& eventIid, IDispatch* sink, std::uint32_t* cookie) override {
    if (sink == nullptr || cookie == nullptr) return E_POINTER;
    if (eventIid != DIID_DWebBrowserEvents2) return CONNECT_E_NOCONNECTION;
    *cookie = sinks_.add(sink);
    return S_OK;
  }
  HRESULT Unadvise(std::uint32_t cookie) override {
    return sinks_.remove(cookie) ? S_OK : CONNECT_E_NOCONNECTION;
  }

  // --- IServiceProvider, IOleWindow: the tab's frame window.
  HRESULT QueryService(const Guid& service, const Guid& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // The tab itself plays this one service and answers with its own interfaces, so a caller can
    // ask for IOleWindow here and get the tab's window from GetWindow.
    if (service != SID_SShellBrowser) return E_NOINTERFACE;
    return QueryInterface(iid, out);
  }
  HRESULT GetWindow(HWND* hwnd) override { return get_HWND(hwnd); }

 private:
  std::string location() {
    std::lock_guard<std::mutex> lock(mutex_);
    return location_;
  }
  // Returns a counted reference, so the frame object stays usable after the lock is released, even
  // when a navigation of the top frame clears the map.
  ComPtr<FrameBrowser> frameBrowser(const std::string& frameId) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = frames_.find(frameId);
    return it == frames_.end() ? nullptr : it->second;
  }
  void raiseBrowserEvent(DispId id, IDispatch* browser, const std::string& url) {
    std::vector<Variant> args;
    if (id != DISPID_DOWNLOADCOMPLETE) {
      args.push_back(Variant::fromUtf8(url));          // second argument
      args.push_back(Variant::fromDispatch(browser));  // first argument
    }
    sinks_.raise(id, args);
  }

  std::shared_ptr<TabState> state_;
  SinkList sinks_;
  std::mutex mutex_;  // guards the three below
  ComPtr<TabDocument> top_;
  std::string location_;
  std::map<std::string, ComPtr<FrameBrowser>> frames_;
};

// The browser object of a tab that still takes events, held for the call.
// The tab thread holds its own reference until closeTabBrowser, so the
// object cannot be going away while the owner is set.
ComPtr<TabBrowser> ownerOf(const std::weak_ptr<TabState>& weak) {
  std::shared_ptr<TabState> state = weak.lock();
  if (!state) return nullptr;
  std::lock_guard<std::mutex> lock(state->ownerMutex);
  // The reference is taken while ownerMutex is held, so close cannot clear the owner in between.
  // The downcast is valid because makeTabBrowser, which stores a TabBrowser, is the one place that
  // sets a non-null owner.
  return ComPtr<TabBrowser>(static_cast<TabBrowser*>(state->owner));
}

}  // namespace

// Ends event delivery and drops the browser's subscribers. The object itself keeps its state, so
// remaining holders can still navigate or read the address. A null browser or one of another class
// is left alone.
void closeTabBrowser(IWebBrowser2* browser) {
  ComPtr<IEventSource> source;
  if (browser == nullptr || FAILED(queryInterface(browser, &source))) return;
  // Only our own objects answer the close marker.
  ComPtr<ITabClose> tab;
  if (SUCCEEDED(queryInterface(browser, &tab))) tab->closeTab();
}

long droppedTabReports() { return gDroppedReports.load(); }
long refusedTabReports() { return gRefusedReports.load(); }

port::Status makeTabBrowser(std::shared_ptr<BrowserSession> session, HWND hwnd,
                            ComPtr<IWebBrowser2>* browser) {
  if (!session || browser == nullptr) return port::Status::Error("makeTabBrowser: no session");
  // The calling thread becomes the tab thread. It needs a queue before a handler posts to it, and
  // it must run a message loop for the events to be raised.
  createMessageQueue();
  auto state = std::make_shared<TabState>(session, hwnd, currentThreadId());
  auto tab = ComPtr<TabBrowser>::adopt(new TabBrowser(state));
  // The handlers run on the protocol reader thread: they only check and
  // post to the tab thread. There the browser object is taken from the
  // state, so a closed tab gets nothing.
  std::weak_ptr<TabState> weakState = state;
  {
    std::lock_guard<std::mutex> lock(state->ownerMutex);
    // Set before the handlers are installed, since an event whose task found no owner would be
    // lost.
    state->owner = tab.get();
  }
  // The event is copied into the task, as the reference may not outlive this call. The task holds
  // the state weakly, so queued page events do not keep it alive after the browser is gone.
  port::Status s = session->setPageEventHandler([weakState](const PageEvent& event) {
    std::shared_ptr<TabState> st = weakState.lock();
    if (!st) return;
    postTask(st->thread, [weakState, event] {
      if (ComPtr<TabBrowser> owner = ownerOf(weakState)) owner->onPageEvent(event);
    });
  });
  // On this and the later early returns *browser is not written and tab is released. Its
  // destructor clears the owner, so handlers already installed find nothing to call.
  if (!s.ok()) return s;
  s = session->addContextBinding(kTabReportBinding,
                                 [weakState](const std::string& payload, std::int64_t contextId) {
                                   std::shared_ptr<TabState> st = weakState.lock();
                                   if (!st) return;
                                   TabReport report;
                                   if (!parseTabReport(payload, &report)) {
                                     ++gRefusedReports;
                                     return;
                                   }
                                   // fetch_add gives the count before this report. With a limit of
                                   // 3 and 3 waiting it returns 3, so the report is taken back out
                                   // and counted as dropped. Adding before comparing keeps two
                                   // concurrent reports from both taking the last place.
                                   if (st->pendingReports.fetch_add(1) >= kMaxPendingReports) {
                                     --st->pendingReports;
                                     ++gDroppedReports;
                                     return;
                                   }
                                   // Both closures hold the state strongly, so the counter still
                                   // exists when one of them lowers it.
                                   std::shared_ptr<TabState> counted = st;
                                   bool posted = postTask(
                                       st->thread,
                                       [counted, report, contextId] {
                                         // Lowered before handling, so the limit covers waiting
                                         // reports and not the one being handled.
                                         --counted->pendingReports;
                                         if (ComPtr<TabBrowser> owner = ownerOf(counted))
                                           owner->onReport(report, contextId);
                                       },
                                       [counted] { --counted->pendingReports; });
                                   // A refused post runs neither closure, so the place is given
                                   // back here.
                                   if (!posted) --st->pendingReports;
                                 });
  if (!s.ok()) return s;
  // Page events are switched on after the handler is in place, so that the first ones are not
  // missed.
  s = session->call("Page.enable").ok() ? port::Status::Ok()
                                        : port::Status::Error("Page.enable failed");
  if (!s.ok()) return s;
  s = session->addScriptOnNewDocument(kTabReporterScript);
  if (!s.ok()) return s;
  *browser = ComPtr<IWebBrowser2>(static_cast<IWebBrowser2*>(tab.get()));
  return port::Status::Ok();
}

}  // namespace platform
