// tavxpchost: the native-messaging host of the TavExt WebExtension. It plays
// Firefox's component manager for libXpclink.so: loads the library from the
// installed extension's components folder, registers it when its
// registration file is missing, runs "xpcom-startup", answers each message
// through IXpclink::Dispatch, and runs "xpcom-shutdown" and unloads the
// library at end of input (or on SIGTERM/SIGINT, which browsers send to a
// host whose port closed).
//
// Standard output carries frames and nothing else: the frames go to a copy
// of the descriptor, and descriptor 1 itself is pointed at standard error
// so that no stray output of any library can corrupt the stream.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "firefox/host/host_registration_path.h"
#include "firefox/host/host_request.h"
#include "firefox/host/native_frames.h"
#include "firefox/ixpclink.h"
#include "firefox/xpcom/component_manager.h"
#include "firefox/xpcom/ns_string.h"
#include "port/instance_root.h"
#include "port/shared_library.h"
#include "port/utf.h"

namespace {

constexpr char kExtensionFolder[] = "/src/XpclinkChrome/{5A3E9C21-7B44-4F0D-9E12-6C8D2B7F4A90}";

volatile std::sig_atomic_t gStop = 0;
int gEmptyInput = -1;  // /dev/null, opened before the handlers are installed

// A stop signal that arrives between two reads would leave the next read
// blocked for good, so the handler also puts an empty input in place of the
// browser's: any read from then on sees the end of input.
void onStopSignal(int) {
  int saved = errno;
  gStop = 1;
  if (gEmptyInput >= 0) ::dup2(gEmptyInput, STDIN_FILENO);
  errno = saved;
}

void installSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  gEmptyInput = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  struct sigaction stop = {};
  stop.sa_handler = onStopSignal;
  // No SA_RESTART: a blocked read returns EINTR and the loop ends cleanly.
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
}

std::string libraryPath() {
  return port::executableDir() + "/.." + kExtensionFolder + "/components/libXpclink.so";
}

// Runs one command; nullopt when it has no value (or is unknown).
std::optional<std::string> dispatch(IXpclink* xpclink, const std::vector<std::string>& texts) {
  std::vector<std::unique_ptr<nsString>> in;
  for (size_t i = 0; i < kDispatchTexts; ++i) {
    in.push_back(
        std::make_unique<nsString>(i < texts.size() ? utf8ToUtf16(texts[i]) : std::u16string()));
  }
  nsString out;
  NS_StringSetIsVoid(out.get(), true);
  xpclink->Dispatch(in[0]->get(), in[1]->get(), in[2]->get(), in[3]->get(), in[4]->get(),
                    in[5]->get(), in[6]->get(), in[7]->get(), in[8]->get(), in[9]->get(),
                    in[10]->get(), in[11]->get(), in[12]->get(), in[13]->get(), in[14]->get(),
                    in[15]->get(), in[16]->get(), out.get());
  if (NS_StringGetIsVoid(out.get())) return std::nullopt;
  return utf16ToUtf8(out.text());
}

// Serves frames until the input ends; 0 for a clean end.
int serve(IXpclink* xpclink, int in, int out) {
  FrameReader reader(in, kMaxRequestBytes);
  std::string body;
  for (;;) {
    uint64_t length = 0;
    FrameReader::Result r = reader.next(&body, &length);
    if (gStop) return 0;
    switch (r) {
      case FrameReader::kEnd:
        return 0;
      case FrameReader::kTruncated:
        std::fprintf(stderr, "tavxpchost: input ended inside a message\n");
        return 0;
      case FrameReader::kError:
        if (errno == EINTR && !gStop) continue;
        return gStop ? 0 : 1;
      case FrameReader::kTooLong: {
        std::string answer =
            errorAnswer(nullptr, "message of " + std::to_string(length) + " bytes is longer than " +
                                     std::to_string(kMaxRequestBytes));
        if (!writeFrame(out, answer)) return 0;
        FrameReader::Result skipped = reader.skip(length);
        if (skipped != FrameReader::kFrame) return skipped == FrameReader::kError && !gStop ? 1 : 0;
        continue;
      }
      case FrameReader::kFrame:
        break;
    }
    HostRequest request = parseHostRequest(body);
    std::string answer;
    if (!request.error.empty()) {
      answer = errorAnswer(request.id, request.error);
    } else if (request.echo) {
      answer = valueAnswer(request.id, request.echo);
    } else {
      answer = valueAnswer(request.id, dispatch(xpclink, request.texts));
      if (answer.size() > kMaxAnswerBytes) {
        answer = errorAnswer(request.id,
                             "answer longer than " + std::to_string(kMaxAnswerBytes) + " bytes");
      }
    }
    // A reader that went away ends the session through a failed write.
    if (!writeFrame(out, answer)) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int frames = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (frames < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "tavxpchost: cannot set up standard output\n");
    return 1;
  }
  installSignals();

  port::Status status = port::makeDirs(xpclink::hostRegistrationFolder());
  if (!status.ok()) {
    std::fprintf(stderr, "tavxpchost: %s\n", status.message().c_str());
    return 1;
  }
  std::string library = argc > 2 && std::string(argv[1]) == "--component" ? argv[2] : libraryPath();
  int result;
  {
    ComponentManager manager(xpclink::hostRegistrationFile());
    status = manager.Load(library);
    if (!status.ok()) {
      std::fprintf(stderr, "tavxpchost: %s\n", status.message().c_str());
      return 1;
    }
    manager.StartUp();
    nsRef<IXpclink> xpclink;
    if (NS_FAILED(manager.CreateInstanceByContractID(kXpclinkContractID, nullptr, kIXpclinkIID,
                                                     xpclink.out()))) {
      std::fprintf(stderr, "tavxpchost: cannot make %s\n", kXpclinkContractID);
      return 1;
    }
    result = serve(xpclink.get(), STDIN_FILENO, frames);
    xpclink.reset();
    // The manager's end: "xpcom-shutdown", then the library is unloaded and
    // clears the browser records this process made.
  }
  ::close(frames);
  return result;
}
