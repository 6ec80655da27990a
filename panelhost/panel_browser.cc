#include "panelhost/panel_browser.h"

#include <strings.h>

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "panelhost/external_bridge.h"
#include "platform/browser_engine.h"
#include "region/diagnostics.h"

namespace panel_host {
namespace {

// Objects a page may hold at once; a page that asks for more loses the
// oldest (it can ask again).
constexpr size_t kMaxObjects = 256;

// Crashes in a row, with no page loaded between them, after which the panel
// stays as it is.
constexpr int kMaxReloadsAfterCrash = 3;

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string fileUrlOf(const std::string& path) {
  std::string url = "file://";
  for (unsigned char c : path) {
    if (isUnreserved(c)) {
      url += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      url += escaped;
    }
  }
  return url;
}

port::Status PanelBrowser::open(platform::ThreadId owner, const std::string& contentUrl,
                                const std::string& pageUrl) {
  contentUrl_ = contentUrl;
  pageUrl_ = pageUrl;
  platform::PageRequest request;
  request.newWindow = true;
  request.background = true;
  request.bounds = platform::WindowBounds{platform::BrowserSession::kHiddenPosition,
                                          platform::BrowserSession::kHiddenPosition, 200, 100};
  request.executor = [owner](std::function<void()> work) { platform::postTask(owner, std::move(work)); };
  // The panels of the process share one renderer: they are all our own
  // file:// pages, and a renderer apiece costs more than the pages.
  request.shareRenderer = true;
  std::unique_ptr<platform::BrowserSession> session;
  port::Status opened = platform::BrowserEngine::instance().openPage(request, &session);
  if (!opened.ok()) {
    // A window of its own still makes a working panel.
    static std::once_flag logged;
    std::call_once(logged, [&] {
      logMessage("\nPanelBrowser::open, a panel window of its own: %s", opened.message().c_str());
    });
    request.shareRenderer = false;
    opened = platform::BrowserEngine::instance().openPage(request, &session);
  }
  if (!opened.ok()) return opened;
  session_ = std::move(session);

  port::Status s = session_->setPageEventHandler([this](const platform::PageEvent& e) { onPageEvent(e); });
  if (s.ok()) s = session_->addScriptOnNewDocument(externalBridgeScript());
  if (s.ok()) {
    s = session_->interceptRequests(kBridgeUrlPattern, [this](const platform::InterceptedRequest& r) {
      return onBridgeRequest(r);
    });
  }
  if (s.ok()) {
    int line = 0;
    int column = 0;
    pausedCallPosition(&line, &column);
    s = session_->answerPausedCalls(kBridgeScriptUrl, line, column,
                                    [this](const std::string& request) { return onPausedCall(request); });
  }
  if (s.ok()) s = session_->navigate(pageUrl);
  if (!s.ok()) close();
  return s;
}

void PanelBrowser::close() {
  objects_.clear();
  session_.reset();
}

void PanelBrowser::onPageEvent(const platform::PageEvent& event) {
  if (event.kind == platform::PageEvent::Kind::kNavigated && event.parentFrameId.empty()) {
    topUrl_ = event.url;
    objects_.clear();  // handles belong to the document that got them
  } else if (event.kind == platform::PageEvent::Kind::kLoaded) {
    crashesSinceLoad_ = 0;
  } else if (event.kind == platform::PageEvent::Kind::kCrashed) {
    reloadAfterCrash();
  }
}

void PanelBrowser::reloadAfterCrash() {
  objects_.clear();
  if (!session_ || ++crashesSinceLoad_ > kMaxReloadsAfterCrash) return;
  // The page it showed when it is one of ours; a page it was led to
  // elsewhere is not loaded again.
  const std::string url = startsWith(topUrl_, contentUrl_) ? topUrl_ : pageUrl_;
  topUrl_.clear();
  port::Status loaded = session_->navigate(url);
  if (!loaded.ok()) {
    logMessage("\nPanelBrowser: the panel page did not load again after its renderer crashed: %s",
               loaded.message().c_str());
  }
}

platform::FetchAnswer PanelBrowser::onBridgeRequest(const platform::InterceptedRequest& request) {
  // Only our own pages reach the external object, from their top document.
  if (!startsWith(topUrl_, contentUrl_) || request.method != "POST" ||
      request.frameId != session_->targetId()) {
    return platform::FetchAnswer::failure();
  }
  for (const auto& [name, value] : request.headers) {
    if (strcasecmp(name.c_str(), "Origin") == 0 && value != "null") return platform::FetchAnswer::failure();
  }
  return platform::FetchAnswer::text(answer(request.body));
}

std::optional<std::string> PanelBrowser::onPausedCall(const std::string& request) {
  // Only our own pages reach the external object.
  if (!startsWith(topUrl_, contentUrl_)) return std::nullopt;
  return answer(request);
}

std::string PanelBrowser::answer(const std::string& requestBody) {
  nlohmann::json request = nlohmann::json::parse(requestBody, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object() || !request.contains("name") || !request["name"].is_string() ||
      !request.contains("args") || !request["args"].is_array()) {
    return "{}";
  }

  // The target: the external object, or an object handed out before.
  platform::IDispatch* target = &external_;
  platform::ComPtr<platform::IDispatch> object;
  if (request.contains("handle")) {
    const nlohmann::json& h = request["handle"];
    auto found = h.is_number_integer() ? objects_.find(h.get<int>()) : objects_.end();
    if (found == objects_.end() || FAILED(found->second.as(&object))) return "{}";
    target = object.get();
  }

  // Arguments lie in reverse order for Invoke.
  const nlohmann::json& args = request["args"];
  std::vector<platform::Variant> values(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    const nlohmann::json& a = args[i];
    platform::Variant& v = values[args.size() - 1 - i];
    if (!a.is_object()) continue;
    if (a.contains("s") && a["s"].is_string()) {
      v = platform::Variant::fromUtf8(a["s"].get_ref<const std::string&>());
    } else if (a.contains("i") && a["i"].is_number_integer()) {
      v = platform::Variant::fromI4(a["i"].get<int32_t>());
    } else if (a.contains("o") && a["o"].is_number_integer()) {
      auto found = objects_.find(a["o"].get<int>());
      if (found != objects_.end()) {
        platform::ComPtr<platform::IDispatch> d;
        v = SUCCEEDED(found->second.as(&d)) ? platform::Variant::fromDispatch(d.get())
                                            : platform::Variant::fromUnknown(found->second.get());
      }
    }
  }

  std::u16string name = platform::bstrFromUtf8(request["name"].get_ref<const std::string&>());
  platform::DispId id = platform::DISPID_UNKNOWN;
  platform::HRESULT lookup = target->GetIDsOfNames(&name, 1, &id);
  if (FAILED(lookup)) return "{}";
  platform::Variant result;
  platform::DispParams params{values.data(), static_cast<std::uint32_t>(values.size())};
  if (FAILED(target->Invoke(id, platform::DISPATCH_METHOD, params, &result))) return "{}";

  nlohmann::json out = nlohmann::json::object();
  switch (result.type()) {
    case platform::VT_BSTR:
      out["s"] = result.utf8();
      break;
    case platform::VT_INT:
    case platform::VT_I4:
      out["s"] = std::to_string(result.intValue());
      break;
    case platform::VT_UNKNOWN:
    case platform::VT_DISPATCH:
      if (result.unknown() != nullptr) {
        if (objects_.size() >= kMaxObjects) objects_.erase(objects_.begin());
        int handle = nextHandle_++;
        objects_[handle] = platform::ComPtr<platform::IUnknown>(result.unknown());
        out["o"] = handle;
      }
      break;
    default:
      break;
  }
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace panel_host
