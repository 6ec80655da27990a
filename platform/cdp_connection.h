// CdpConnection: one client connection to Chromium's DevTools protocol over
// the browser's debugging pipe (a stream socket; each message is one JSON
// text followed by a NUL byte).
//
// Threading contract:
//  * Every public method is thread-safe and may be called from any thread,
//    except that the blocking send() must not be called on the reader thread
//    (it answers an error at once there instead of deadlocking).
//  * One reader thread reads the pipe. It never waits on a handler: reply
//    callbacks of sendAsync() and event sinks without an executor run on it
//    and must return quickly without blocking (no send(), no locks held for
//    long). A sink with an executor gets each delivery as a closure handed to
//    that executor (typically "post to the owner thread's queue"); the
//    executor itself runs on the reader thread and must only enqueue.
//  * Writes are serialised by one mutex; a message of any size is written
//    whole before the next one starts.
//
// Connection death (end of file, a read or write error, close()): every call
// waiting for a reply and every later call fail at once with kDisconnected;
// each sink gets onDisconnected exactly once (through its executor). Nothing
// waits beyond a call's timeout.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform_api.h"
#include "port/scoped_fd.h"

namespace platform {

enum class CdpError {
  kNone,          // the call succeeded
  kProtocol,      // Chromium answered with an error object (code, message)
  kTimeout,       // no reply within the call's timeout
  kDisconnected,  // the connection is closed or Chromium has ended
  kInvalidCall,   // the call cannot be made (blocking call on the reader thread)
};

struct CdpReply {
  CdpError error = CdpError::kNone;
  nlohmann::json result;  // the reply's "result" object when ok()
  int64_t protocolCode = 0;
  std::string message;  // why the call failed; empty when ok()

  bool ok() const { return error == CdpError::kNone; }
};

// Runs a closure somewhere: posts it to a thread's queue, or runs it inline.
// An empty executor means inline, on the reader thread.
using CdpExecutor = std::function<void(std::function<void()>)>;

// Receives the events of one session ("" is the browser's own session).
struct CdpSink {
  std::function<void(const std::string& method, const nlohmann::json& params)> onEvent;
  std::function<void()> onDisconnected;  // once, after the last event
};

using CdpReplyHandler = std::function<void(CdpReply reply)>;

class TAV_PLATFORM_API CdpConnection {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{15000};

  // Takes our end of the debugging pipe and starts the reader thread.
  explicit CdpConnection(port::ScopedFd pipe);
  // close(), then joins the reader. Must not run on the reader thread.
  ~CdpConnection();
  CdpConnection(const CdpConnection&) = delete;
  CdpConnection& operator=(const CdpConnection&) = delete;

  // Sends one command and waits for its reply. sessionId "" addresses the
  // browser itself.
  CdpReply send(std::string_view method, const nlohmann::json& params = nlohmann::json::object(),
                const std::string& sessionId = std::string(),
                std::chrono::milliseconds timeout = kDefaultTimeout);

  // Sends one command without waiting. onReply (may be empty) is called
  // exactly once: on the reader thread with the reply or the disconnection,
  // or on the calling thread before sendAsync returns when the command could
  // not be written. It must not block.
  void sendAsync(std::string_view method, const nlohmann::json& params,
                 const std::string& sessionId, CdpReplyHandler onReply);

  // Routes the events of sessionId to sink, through executor. Returns an id
  // for removeSink. A sink added after the connection died gets only
  // onDisconnected.
  uint64_t addSink(const std::string& sessionId, CdpSink sink, CdpExecutor executor = {});
  // After removeSink returns, no delivery of that sink starts any more on
  // the thread that removed it: a closure already handed to an executor
  // checks before it calls. (An inline delivery already running on the
  // reader thread may still finish.)
  void removeSink(uint64_t sinkId);

  // Ends the connection: the reader sees end of file and fails what waits.
  // Waits for the reader to finish unless called on the reader thread.
  void close();

  bool connected() const { return connected_.load(std::memory_order_acquire); }
  // Why the connection ended ("" while connected).
  std::string disconnectReason() const;

 private:
  struct SinkEntry;

  void readLoop();
  void dispatch(std::string_view text);
  void deliverEvent(const std::string& sessionId, const std::string& method,
                    const std::shared_ptr<const nlohmann::json>& params);
  void failEverything(const std::string& reason);
  bool writeText(const std::string& text);
  int64_t submit(std::string_view method, const nlohmann::json& params,
                 const std::string& sessionId, CdpReplyHandler onReply);
  bool onReaderThread() const;

  port::ScopedFd pipe_;
  std::atomic<bool> connected_{true};
  std::thread reader_;

  mutable std::mutex mutex_;
  // Guarded by mutex_:
  int64_t nextId_ = 1;
  uint64_t nextSinkId_ = 1;
  std::map<int64_t, CdpReplyHandler> pending_;
  std::map<std::string, std::vector<std::shared_ptr<SinkEntry>>> sinksBySession_;
  std::string disconnectReason_;
  bool failed_ = false;  // failEverything has run

  std::mutex writeMutex_;  // serialises writes to pipe_
  std::mutex joinMutex_;   // serialises joining the reader
};

}  // namespace platform
