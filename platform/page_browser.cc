/*
 * Serves browser, document and window objects that keep no page data: each holds a shared
 * BrowserSession and turns its calls into evaluations, script runs or protocol calls on it. The
 * browser hands out documents, documents hand out windows and windows hand out documents, each
 * time as a new object, so two calls give different pointers to the same page. Scripts reach the
 * window by name, through GetIDsOfNames and then Invoke. Session failures come back as HRESULTs.
 */
#include "platform/page_browser.h"

#include <strings.h>

#include <string>
#include <utility>

#include "platform/browser_engine.h"

namespace platform {
namespace {

constexpr DispId kRunId = 1;
constexpr DispId kExecScriptId = 2;

// The text of a method's first argument (arguments lie in reverse order).
std::string firstTextArgument(const DispParams& params) {
  if (params.count == 0) return std::string();
  // A call f(a, b) arrives as {b, a}, so count 2 picks args[1], which is a.
  return params.args[params.count - 1].utf8();
}

class PageWindow final : public ComObject<IHTMLWindow2, IDispatch, IAgileObject> {
 public:
  explicit PageWindow(std::shared_ptr<BrowserSession> session) : session_(std::move(session)) {}

  // The language is checked before the connection: empty or "javascript" in any case passes, and
  // another name gives E_INVALIDARG even when the page is gone. S_OK means that the script was
  // handed to the session, not that it succeeded.
  HRESULT execScript(const Bstr& code, const Bstr& language, Variant* result) override {
    std::string lang = bstrToUtf8(language);
    if (!lang.empty() && strcasecmp(lang.c_str(), "javascript") != 0) return E_INVALIDARG;
    if (!session_->connected()) return RPC_E_DISCONNECTED;
    session_->runScript(bstrToUtf8(code));
    return S_OK;
  }

  HRESULT get_document(IHTMLDocument2** document) override;
  // Panel pages get no document events.
  HRESULT get_event(IHTMLEventObj** event) override {
    if (event == nullptr) return E_POINTER;
    *event = nullptr;
    return S_OK;
  }

  HRESULT GetTypeInfoCount(std::uint32_t* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(std::uint32_t, IUnknown** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(const std::u16string* names, std::uint32_t count, DispId* ids) override {
    if (names == nullptr || ids == nullptr || count == 0) return E_POINTER;
    // Filled first so that the ids are defined on the failure path too. Just names[0] is matched,
    // with exact case: "run" gives 1, "Run" gives DISP_E_UNKNOWNNAME.
    for (std::uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (names[0] == u"run") {
      ids[0] = kRunId;
    } else if (names[0] == u"execScript") {
      ids[0] = kExecScriptId;
    } else {
      return DISP_E_UNKNOWNNAME;
    }
    return S_OK;
  }
  // run waits for its evaluation, so a failure can be reported as DISP_E_EXCEPTION, with result
  // left as it was. The flags are tested as a bit mask, so DISPATCH_METHOD may come together with
  // other bits.
  HRESULT Invoke(DispId member, std::uint16_t flags, const DispParams& params,
                 Variant* result) override {
    if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
    if (member == kRunId) {
      std::string text;
      if (!session_->evaluate(firstTextArgument(params), &text).ok()) return DISP_E_EXCEPTION;
      if (result != nullptr) *result = Variant::fromUtf8(text);
      return S_OK;
    }
    if (member == kExecScriptId) {
      return execScript(bstrFromUtf8(firstTextArgument(params)), Bstr(), nullptr);
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  std::shared_ptr<BrowserSession> session_;
};

// The document has no members of its own for scripts.
class PageDocument final
    : public NoScriptMembers<ComObject<IHTMLDocument2, IDispatch, IAgileObject>> {
 public:
  explicit PageDocument(std::shared_ptr<BrowserSession> session) : session_(std::move(session)) {}

  HRESULT get_parentWindow(IHTMLWindow2** window) override {
    if (window == nullptr) return E_POINTER;
    *window = new PageWindow(session_);
    return S_OK;
  }
  HRESULT get_title(Bstr* title) override { return readText("document.title", title); }
  HRESULT get_URL(Bstr* url) override { return readText("document.URL", url); }

 private:
  // Asks the page at each call and writes out only when the evaluation succeeded.
  HRESULT readText(const char* expression, Bstr* out) {
    if (out == nullptr) return E_POINTER;
    std::string text;
    if (!session_->evaluate(expression, &text).ok()) return E_FAIL;
    *out = bstrFromUtf8(text);
    return S_OK;
  }

  std::shared_ptr<BrowserSession> session_;
};

// Defined here because it needs the complete PageDocument, whose get_parentWindow in turn creates
// a PageWindow.
HRESULT PageWindow::get_document(IHTMLDocument2** document) {
  if (document == nullptr) return E_POINTER;
  *document = new PageDocument(session_);
  return S_OK;
}

// Marks PageBrowser objects, so that pageWindowOf can find its session.
class IPageBrowserSession : public IUnknown {
 public:
  static constexpr Guid kIid{
      0x5B0C2E1D, 0x7A43, 0x4C9E, {0x9D, 0x21, 0x3F, 0x6A, 0x88, 0x14, 0xC2, 0x07}};
  virtual std::shared_ptr<BrowserSession> session() const = 0;

 protected:
  // Protected, so that a holder of this interface ends its use with Release and cannot delete the
  // object through it.
  ~IPageBrowserSession() = default;
};

class PageBrowser final : public ComObject<IWebBrowser2, IPageBrowserSession, IAgileObject> {
 public:
  PageBrowser(std::shared_ptr<BrowserSession> session, HWND hwnd)
      : session_(std::move(session)), hwnd_(hwnd) {}

  HRESULT Navigate(const Bstr& url, const Variant&, const Variant& targetFrame, const Variant&,
                   const Variant&) override {
    std::string address = bstrToUtf8(url);
    if (address.empty()) return E_INVALIDARG;
    // Just "_blank" is special; another frame name is ignored and this page itself navigates.
    if (targetFrame.utf8() == "_blank") {
      // A window of its own in the same browser; whoever shows this
      // browser's windows picks it up as a new page.
      CdpReply reply = BrowserEngine::instance().call("Target.createTarget",
                                                      {{"url", address}, {"newWindow", true}});
      return reply.ok() ? S_OK : E_FAIL;
    }
    return session_->navigate(address).ok() ? S_OK : E_FAIL;
  }
  HRESULT get_Document(IDispatch** document) override {
    if (document == nullptr) return E_POINTER;
    *document = new PageDocument(session_);
    return S_OK;
  }
  HRESULT get_HWND(HWND* hwnd) override {
    if (hwnd == nullptr) return E_POINTER;
    *hwnd = hwnd_;
    return S_OK;
  }
  HRESULT get_LocationURL(Bstr* url) override {
    if (url == nullptr) return E_POINTER;
    std::string text;
    if (!session_->evaluate("location.href", &text).ok()) return E_FAIL;
    *url = bstrFromUtf8(text);
    return S_OK;
  }
  HRESULT Stop() override { return session_->call("Page.stopLoading").ok() ? S_OK : E_FAIL; }

  std::shared_ptr<BrowserSession> session() const override { return session_; }

 private:
  std::shared_ptr<BrowserSession> session_;
  HWND hwnd_;
};

}  // namespace

ComPtr<IWebBrowser2> makePageBrowser(std::shared_ptr<BrowserSession> session, HWND hwnd) {
  if (!session) return nullptr;
  // A new object starts with one reference, which adopt takes over. The plain constructor would
  // add a second one that nobody releases.
  return ComPtr<IWebBrowser2>::adopt(new PageBrowser(std::move(session), hwnd));
}

ComPtr<IHTMLWindow2> pageWindowOf(IWebBrowser2* browser) {
  if (browser == nullptr) return nullptr;
  ComPtr<IPageBrowserSession> page;
  // A browser of another class does not answer this private interface id and so gives null. The
  // new window shares the session and does not keep the browser object alive.
  if (FAILED(queryInterface(browser, &page))) return nullptr;
  return ComPtr<IHTMLWindow2>::adopt(new PageWindow(page->session()));
}

}  // namespace platform
