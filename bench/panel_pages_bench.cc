// What a person waits for in the panel pages, through libPanelhost.so in a
// headless Chromium, on a store of 100,000 clips and, measured in the same
// run, on a store of one clip:
//   - the clip manager's first page: from the start of the page's load to
//     its rows being in the document (the page's "tavClips:rows" mark) and
//     to the frame that paints them ("tavClips:rows-frame"),
//     beside the page's own DOMContentLoaded (the part no store call is in);
//     goal under 100 ms;
//   - the link tip: from tavOnUrlTip being called in the tab panel to the
//     tip being shown (the page's own clock), and from the host's wbRun to
//     the panel being visible; beside a trivial Runtime.evaluate round trip;
//     goal under 50 ms.
//
// A plain program. The 100,000 clips are saved by the store's own
// wdClipSave (this program's copy of the store, in a child process, with
// the journal's syncs off for the fill alone), so they are real rows with
// real encrypted values. Each store is then measured by a child of its own
// (one instance root, one browser per process).
//
// Usage: panel_pages_bench [--clips N]   (default 100000)
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "panelhost/panelhost_test_support.h"
#include "platform/com_apartment.h"
#include "platform/page_browser.h"
#include "port/shared_memory.h"
#include "region/region_attach.h"
#include "region/settings.h"
#include "store/clipstore.h"
#include "store/store_state.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPages = 1000;       // clipped pages; clips are spread over them
constexpr int kLoads = 25;         // page loads measured (after kWarmup)
constexpr int kTips = 40;          // tips measured (after kWarmup)
constexpr int kWarmup = 3;
constexpr char kTipPage[] = "https://bench.example/page/7";

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// --- filling a store ---------------------------------------------------------

const char* const kWords[] = {"linux", "kernel", "garden", "tulips", "recipe", "bread", "travel",
                              "rome",  "music",  "piano",  "chess",  "opening", "rust", "python",
                              "news",  "sport",  "film",   "review", "paper",  "notes"};

// Saves `clips` clips with wdClipSave in the store of $TAVEXT_ROOT; runs in a
// child so that this program's copy of the store is gone when the panel
// host's starts.
bool fillStore(int clips) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    attachRegion();
    if (wdInit(zuMem(), zuRecordLock()) != 1) _exit(2);
    // A fill may lose everything on a power cut: no syncs for it.
    clipStore().data.exec("PRAGMA synchronous=OFF;");
    for (int i = 0; i < clips; ++i) {
      int page = i % kPages;
      std::string url = "https://bench.example/page/" + std::to_string(page);
      std::string site = "site" + std::to_string(page % 50) + ".example";
      std::string title = "The title of page " + std::to_string(page) + " about " + kWords[page % 20];
      std::string keyword = std::string(kWords[i % 20]) + " " + kWords[(i / 20) % 20];
      std::string review = "A review of clip " + std::to_string(i) + ": worth reading again.\nSecond line.";
      if (wdClipSave(0, site.c_str(), site.c_str(), url.c_str(), "", title.c_str(), keyword.c_str(),
                     i % 10, review.c_str()) <= 0) {
        _exit(3);
      }
    }
    wdClear();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// --- measuring one store (in a child) ----------------------------------------

std::string eval(platform::BrowserSession& page, const std::string& expression) {
  std::string out;
  return page.evaluate(expression, &out).ok() ? out : std::string();
}

std::unique_ptr<platform::BrowserSession> pageOf(panel_host::PanelExports& wb, PanelParam* panel) {
  std::string path = platform::GetWindowText(wb.panelhost(panel));
  const std::string file = path.substr(path.rfind('/'));
  std::unique_ptr<platform::BrowserSession> session;
  panel_host::eventually([&] {
    platform::CdpReply targets = platform::BrowserEngine::instance().call("Target.getTargets");
    if (!targets.ok()) return false;
    for (const auto& info : targets.result["targetInfos"]) {
      std::string url = info.value("url", "");
      if (info.value("type", "") == "page" && url.size() >= file.size() &&
          url.compare(url.size() - file.size(), file.size(), file) == 0) {
        return platform::BrowserEngine::instance().attachPage(info.value("targetId", ""), {}, &session).ok();
      }
    }
    return false;
  });
  if (session) {
    panel_host::eventually([&] {
      return eval(*session, "document.readyState === 'complete' && "
                            "typeof window.external.ZuExecute === 'function' ? 'y' : 'n'") == "y";
    });
  }
  return session;
}

std::vector<double> numbersOf(const std::string& json) {
  std::vector<double> out;
  nlohmann::json v = nlohmann::json::parse(json, nullptr, false);
  if (v.is_array()) {
    for (const auto& n : v) out.push_back(n.get<double>());
  }
  return out;
}

// Prints one JSON line of figures for the store of $TAVEXT_ROOT.
int measure() {
  attachRegion();
  panel_host::PanelExports wb;
  if (!wb.load(std::string(TAV_BIN_DIR) + "/libPanelhost.so")) return 1;
  nlohmann::json figures;

  // The clip manager, loaded again and again.
  PanelParam* manager = wb.wbInit(zuMem(), zuRecordLock(), platform::GetDesktopWindow(), "tavClips", 4);
  if (manager == nullptr) return 1;
  wb.wbShow(manager, 0, 0, 660, 620, 0, 0);
  auto page = pageOf(wb, manager);
  if (!page) return 1;
  const std::string url = "file://" + platform::GetWindowText(wb.panelhost(manager));
  std::vector<double> rows, loaded, rowCount, frames;
  for (int i = 0; i < kWarmup + kLoads; ++i) {
    page->navigate(url);
    std::string out;
    panel_host::eventually([&] {
      out = eval(*page,
                 "(() => { const m = performance.getEntriesByName('tavClips:rows')[0];"
                 " const f = performance.getEntriesByName('tavClips:rows-frame')[0];"
                 " const n = performance.getEntriesByType('navigation')[0];"
                 " if (!m || !f || !n) return '';"
                 " return JSON.stringify([m.startTime, n.domContentLoadedEventStart,"
                 " document.querySelectorAll('#clip-list li[data-clip]').length, f.startTime]); })()");
      return !out.empty();
    });
    std::vector<double> v = numbersOf(out);
    if (v.size() != 4) return 1;
    if (i < kWarmup) continue;
    rows.push_back(v[0]);
    loaded.push_back(v[1]);
    rowCount.push_back(v[2]);
    frames.push_back(v[3]);
  }
  // A trivial ZuExecute round trip, the unit every store call costs.
  std::vector<double> calls = numbersOf(eval(
      *page, "(() => { const times = []; for (let i = 0; i < 60; ++i) {"
             " const t = performance.now(); window.external.ZuExecute('wbBrowserGet');"
             " times.push(performance.now() - t); } return JSON.stringify(times.slice(10)); })()"));
  figures["call"] = calls;
  figures["rows"] = rows;
  figures["rowsFrame"] = frames;
  figures["domContentLoaded"] = loaded;
  figures["rowsShown"] = rowCount.empty() ? 0 : rowCount[0];

  // The link tip, in a tab panel hooked to a page with a link.
  PanelParam* tabPanel = wb.wbInit(zuMem(), zuRecordLock(), platform::GetDesktopWindow(), "tavExt", 4);
  if (tabPanel == nullptr) return 1;
  auto ext = pageOf(wb, tabPanel);
  if (!ext) return 1;
  platform::PageRequest request;
  request.url = std::string("data:text/html,<a id=l href='") + kTipPage +
                "' style='display:block;margin:40px'>a linked page</a>";
  std::unique_ptr<platform::BrowserSession> tabSession;
  if (!platform::BrowserEngine::instance().openPage(request, &tabSession).ok()) return 1;
  std::shared_ptr<platform::BrowserSession> tab(std::move(tabSession));
  panel_host::eventually([&] { return eval(*tab, "document.readyState") == "complete"; });
  std::string browserId = eval(*ext, "window.external.ZuExecute('wdBrowserInit')");
  platform::CoInitialize();
  auto browser = platform::makePageBrowser(tab, 0);
  auto window = platform::pageWindowOf(browser.get());
  wb.wbHook(tabPanel, std::atoi(browserId.c_str()), browser.get(), window.get(), 0);
  std::vector<double> tipPage, tipHost, evaluates;
  for (int i = 0; i < kWarmup + kTips; ++i) {
    std::string script = "window.tipMs = -1; window.t0 = performance.now();"
                         "tavOnUrlTip(50, 48, 1).then(() => { window.tipMs = performance.now() - window.t0; });";
    Clock::time_point start = Clock::now();
    wb.wbRun(tabPanel, nullptr, script.c_str());
    while (wb.wbVisible(tabPanel) == 0 && msSince(start) < 5000) std::this_thread::yield();
    double host = msSince(start);
    std::string ms;
    panel_host::eventually([&] {
      ms = eval(*ext, "String(window.tipMs)");
      return !ms.empty() && ms != "-1";
    });
    if (eval(*ext, "document.body.dataset.view") != "tip") return 1;
    wb.wbRun(tabPanel, nullptr, "tavOnUrlTip(0, 0, 0);");
    panel_host::eventually([&] { return wb.wbVisible(tabPanel) == 0; });
    Clock::time_point e = Clock::now();
    eval(*ext, "1");
    double evaluate = msSince(e);
    if (i < kWarmup) continue;
    tipPage.push_back(std::atof(ms.c_str()));
    tipHost.push_back(host);
    evaluates.push_back(evaluate);
  }
  figures["tipPage"] = tipPage;
  figures["tipHost"] = tipHost;
  figures["evaluate"] = evaluates;
  std::printf("%s\n", figures.dump().c_str());
  std::fflush(stdout);
  window.reset();
  browser.reset();
  platform::CoUninitialize();
  return 0;
}

// Runs this program with --measure in root; its figures.
nlohmann::json measureIn(const std::string& root) {
  int out[2];
  if (pipe(out) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    setenv("TAVEXT_ROOT", root.c_str(), 1);
    execl("/proc/self/exe", "panel_pages_bench", "--measure", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  size_t line = text.rfind('{');
  return line == std::string::npos ? nlohmann::json() : nlohmann::json::parse(text.substr(line), nullptr, false);
}

std::vector<double> series(const nlohmann::json& figures, const char* name) {
  std::vector<double> v;
  if (figures.is_object() && figures.contains(name)) v = figures[name].get<std::vector<double>>();
  return v;
}

void row(const char* what, const std::vector<double>& ours, const char* baselineName,
         const std::vector<double>& baseline, double goal) {
  std::printf("  %-44s median %7.2f ms  p95 %7.2f ms   %-34s median %7.2f ms%s\n", what,
              percentile(ours, 0.5), percentile(ours, 0.95), baselineName, percentile(baseline, 0.5),
              goal > 0 ? (percentile(ours, 0.95) < goal ? "   goal met" : "   GOAL MISSED") : "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--measure") == 0) return measure();
  int clips = 100000;
  if (argc > 2 && std::strcmp(argv[1], "--clips") == 0) clips = std::atoi(argv[2]);

  char pattern[] = "/tmp/tav-panel-pages-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string base = pattern;
  const std::string full = base + "/full", small = base + "/one";
  std::filesystem::create_directories(full);
  std::filesystem::create_directories(small);

  setenv("TAVEXT_ROOT", full.c_str(), 1);
  Clock::time_point t = Clock::now();
  bool filled = fillStore(clips);
  std::printf("filled %d clips with wdClipSave in %.1f s\n", clips, msSince(t) / 1000);
  if (!filled) {
    std::fprintf(stderr, "could not fill the store\n");
    return 1;
  }
  // The small store's one clip is on the linked page, so the tip shows there
  // too.
  setenv("TAVEXT_ROOT", small.c_str(), 1);
  if (fork() == 0) {
    attachRegion();
    if (wdInit(zuMem(), zuRecordLock()) != 1) _exit(2);
    wdClipSave(0, "bench.example", "bench.example", kTipPage, "", "A linked page", "linked", 5,
               "A review of the linked page");
    wdClear();
    _exit(0);
  }
  wait(nullptr);

  nlohmann::json big = measureIn(full);
  nlohmann::json one = measureIn(small);
  std::printf("panel pages (libPanelhost.so, headless Chromium; %d loads, %d tips each)\n", kLoads, kTips);
  std::printf(" clip manager, first page of %d clips (%d rows shown)\n", clips,
              big.is_object() ? big.value("rowsShown", 0) : 0);
  std::vector<double> bigRows = series(big, "rows"), bigLoaded = series(big, "domContentLoaded");
  std::vector<double> ours;
  for (size_t i = 0; i < bigRows.size() && i < bigLoaded.size(); ++i) ours.push_back(bigRows[i] - bigLoaded[i]);
  std::string label = "load start to rows, " + std::to_string(clips) + " clips";
  row(label.c_str(), bigRows, "same, one-clip store", series(one, "rows"), 100);
  row("load start to the frame showing them", series(big, "rowsFrame"), "same, one-clip store",
      series(one, "rowsFrame"), 100);
  row("load start to DOMContentLoaded (no store call)", bigLoaded, "same, one-clip store",
      series(one, "domContentLoaded"), 0);
  row("DOMContentLoaded to rows (the page's own work)", ours, "one ZuExecute round trip",
      series(big, "call"), 0);
  std::printf(" link tip over a page with %s clips\n", clips >= kPages * 10 ? "10+" : "some");
  row("tavOnUrlTip to tip shown (page clock)", series(big, "tipPage"), "trivial Runtime.evaluate",
      series(big, "evaluate"), 50);
  row("wbRun to panel visible (host clock)", series(big, "tipHost"), "trivial Runtime.evaluate",
      series(big, "evaluate"), 50);
  row("tavOnUrlTip to tip shown, one-clip store", series(one, "tipPage"), "trivial Runtime.evaluate",
      series(one, "evaluate"), 50);

  for (const std::string& root : {full, small}) {
    setenv("TAVEXT_ROOT", root.c_str(), 1);
    (void)port::unlinkSharedObjectsOfRoot();
  }
  std::filesystem::remove_all(base);
  return big.is_object() && one.is_object() ? 0 : 1;
}
