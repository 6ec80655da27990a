/*
 * Queues the clips a reader delivers, writes them in batches and tallies the outcomes. take()
 * checks a clip and queues it; a full queue goes through flush() to the write callback, whose
 * outcome per clip feeds the counters. The last, partial batch is written only if flush() is
 * called once more after reading. The signal handler just sets a global flag, which take(),
 * flush() and stopped() poll.
 */
#include "tools/tav/import_run.h"

#include <signal.h>

#include <cctype>
#include <csignal>

#include "region/zu_str.h"
#include "region/zu_url.h"
#include "store/clipstore.h"
#include "tools/tav/html_text.h"

namespace {

volatile std::sig_atomic_t gInterrupt = 0;

void noteInterrupt(int) { gInterrupt = 1; }

// One saved pair for the whole process: a second catcher alive at the same time would save
// noteInterrupt here and lose the original handlers.
struct sigaction gOldInt, gOldTerm;

// flush() passes the texts on as C strings, so a NUL inside one would cut it short there.
bool usable(const std::string& text) {
  return text.find('\0') == std::string::npos && isValidUtf8(text);
}

}  // namespace

bool interruptRequested() { return gInterrupt != 0; }

InterruptCatcher::InterruptCatcher() {
  // Cleared before the handlers go in, so an interrupt noted in an earlier run does not stop this
  // one.
  gInterrupt = 0;
  struct sigaction action {};
  action.sa_handler = noteInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a read waiting on a pipe returns EINTR
  sigaction(SIGINT, &action, &gOldInt);
  sigaction(SIGTERM, &action, &gOldTerm);
}

InterruptCatcher::~InterruptCatcher() {
  sigaction(SIGINT, &gOldInt, nullptr);
  sigaction(SIGTERM, &gOldTerm, nullptr);
}

bool importableScheme(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "file";
}

std::string ImportRun::whyRefused(const ImportedClip& clip) const {
  if (clip.url.empty()) return "no address";
  for (const std::string* text : {&clip.url, &clip.title, &clip.keyword, &clip.review, &clip.org,
                                  &clip.site, &clip.icon}) {
    if (!usable(*text)) return "invalid UTF-8";
  }
  if (!importableScheme(clip.url)) return "not http/https/ftp/file";
  return std::string();
}

bool ImportRun::take(ImportedClip&& clip) {
  if (interrupted()) return false;
  ++seen_;
  std::string reason = whyRefused(clip);
  if (!reason.empty()) {
    ++refusals_[reason];
    // A refusal is no reason to stop: the reader gets true and goes on.
    return true;
  }
  // Runs after the checks, so the URL parser gets a non-empty address with one of the four
  // schemes.
  if (!clip.hasSite) clip.site = ZuUrl(ZuStr(std::string_view(clip.url))).Site.str();
  waiting_.push_back(std::move(clip));
  if (waiting_.size() >= kBatch && !flush()) return false;
  // seen_ counts refusals too, but a refused clip has returned above, so a multiple of 256 that
  // falls on one makes no call.
  if (seen_ % 256 == 0 && progress_) progress_(bytesRead_, seen_);
  return !interrupted();
}

void ImportRun::refuse(std::string_view reason) {
  ++seen_;
  ++refusals_[std::string(reason)];
}

void ImportRun::progress(uint64_t bytesRead) { bytesRead_ = bytesRead; }

bool ImportRun::stopped() const { return interrupted() || locked_; }

bool ImportRun::interrupted() const { return interruptRequested(); }

uint64_t ImportRun::refused() const {
  uint64_t n = 0;
  for (const auto& [reason, count] : refusals_) n += count;
  return n;
}

bool ImportRun::flush() {
  // An interrupt drops what waits: those clips were never in the store.
  if (waiting_.empty() || interrupted()) {
    waiting_.clear();
    return !locked_;
  }
  std::vector<WdClipFields> fields(waiting_.size());
  for (size_t i = 0; i < waiting_.size(); ++i) {
    const ImportedClip& c = waiting_[i];
    WdClipFields& f = fields[i];
    // These pointers borrow from waiting_, which therefore must not change until write_ has
    // returned.
    f.org = c.org.c_str();
    f.site = c.site.c_str();
    f.url = c.url.c_str();
    f.icon = c.icon.c_str();
    f.title = c.title.c_str();
    f.keyword = c.keyword.c_str();
    f.point = c.points;
    f.review = c.review.c_str();
    f.clipTime = c.clipTime;
    f.pageTime = c.pageTime;
    f.clip = c.clip;
  }
  std::vector<int32_t> outcomes(fields.size(), 0);
  int added = write_(fields, &outcomes);
  waiting_.clear();
  // The whole batch is gone by now: its clips stay in seen_ but enter no outcome count.
  if (added < 0) {
    locked_ = true;
    return false;
  }
  for (int32_t outcome : outcomes) {
    if (outcome == kWdImportAdded) ++added_;
    else if (outcome == kWdImportDuplicate) ++duplicates_;
    else ++refusals_["no address"];
  }
  if (progress_) progress_(bytesRead_, seen_);
  return true;
}
