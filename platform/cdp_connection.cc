/*
 * Matches commands to replies and routes events, with one reader thread splitting the pipe's byte
 * stream at NUL bytes. A command registers its handler under a fresh id and is then written; the
 * reader looks the id up, removes the handler and calls it. Messages without an id go to the sinks
 * of their session. Whoever takes a handler out of the pending map under the mutex is the one who
 * calls it, which keeps every answer single. Callbacks run after that mutex is released, so they
 * may call back into the connection.
 */
#include "platform/cdp_connection.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstring>
#include <future>
#include <utility>

#include "platform/cdp_json_text.h"

namespace platform {
namespace {

// The connection whose reader runs on this thread, if any.
thread_local const CdpConnection* tlsReaderOf = nullptr;

// A message longer than this ends the connection: no legitimate reply is
// near it, and reading on would only exhaust memory.
constexpr size_t kMaxMessageBytes = size_t{512} << 20;
constexpr size_t kReadChunkBytes = size_t{256} << 10;

CdpReply failure(CdpError error, std::string message) {
  CdpReply reply;
  reply.error = error;
  reply.message = std::move(message);
  return reply;
}

// Handlers are the caller's code; one that throws must not take the reader
// (and with it every later reply) down.
template <typename Call>
void callGuarded(Call&& call) {
  try {
    call();
  } catch (...) {
  }
}

}  // namespace

// Shared between the session map and the closures given to executors, so a closure that runs after
// removal still finds its sink alive. The active flag silences such late closures and lets
// onDisconnected through once.
struct CdpConnection::SinkEntry {
  uint64_t id = 0;
  CdpSink sink;
  CdpExecutor executor;
  std::atomic<bool> active{true};

  void run(std::function<void()> delivery) {
    if (executor) {
      callGuarded([&] { executor(std::move(delivery)); });
    } else {
      callGuarded(delivery);
    }
  }
};

// Without a valid pipe no reader starts; the connection is born failed, and later calls are
// answered with this reason.
CdpConnection::CdpConnection(port::ScopedFd pipe) : pipe_(std::move(pipe)) {
  if (!pipe_.valid()) {
    failEverything("no debugging pipe");
    return;
  }
  reader_ = std::thread([this] { readLoop(); });
}

CdpConnection::~CdpConnection() {
  close();
  if (reader_.joinable()) reader_.detach();  // only when destroyed on its own thread
}

void CdpConnection::close() {
  // The shutdown must come before the join: it wakes a reader blocked in recv(), which otherwise
  // might never return.
  if (pipe_.valid()) ::shutdown(pipe_.get(), SHUT_RDWR);
  // The reader cannot join itself; it leaves its loop once it gets back to recv().
  if (onReaderThread()) return;
  // With several closers, the second waits here and then finds the thread no longer joinable.
  std::lock_guard<std::mutex> join(joinMutex_);
  if (reader_.joinable()) reader_.join();
  // The reader has failed everything by now; this covers a connection that
  // never had one.
  failEverything("the connection was closed");
}

bool CdpConnection::onReaderThread() const { return tlsReaderOf == this; }

std::string CdpConnection::disconnectReason() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return disconnectReason_;
}

CdpReply CdpConnection::send(std::string_view method, const nlohmann::json& params,
                             const std::string& sessionId, std::chrono::milliseconds timeout) {
  if (onReaderThread()) {
    return failure(CdpError::kInvalidCall,
                   "a blocking call on the protocol reader thread would never get its reply");
  }
  // Shared with the handler, because after a timeout the reader may still be holding that handler
  // when this function has returned.
  auto promise = std::make_shared<std::promise<CdpReply>>();
  std::future<CdpReply> future = promise->get_future();
  int64_t id = submit(method, params, sessionId,
                      [promise](CdpReply reply) { promise->set_value(std::move(reply)); });
  if (future.wait_for(timeout) == std::future_status::ready) return future.get();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Forgetting the handler makes dispatch() drop a reply that comes too late.
    pending_.erase(id);
  }
  // The reply may have been taken by the reader just before the erase.
  if (future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
    return future.get();
  }
  return failure(CdpError::kTimeout, std::string(method) + ": no reply within " +
                                         std::to_string(timeout.count()) + " ms");
}

void CdpConnection::sendAsync(std::string_view method, const nlohmann::json& params,
                              const std::string& sessionId, CdpReplyHandler onReply) {
  submit(method, params, sessionId, std::move(onReply));
}

int64_t CdpConnection::submit(std::string_view method, const nlohmann::json& params,
                              const std::string& sessionId, CdpReplyHandler onReply) {
  int64_t id;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (failed_) {
      // The reason is copied so that the lock can be released before the caller's handler runs.
      std::string reason = disconnectReason_;
      lock.unlock();
      if (onReply) callGuarded([&] { onReply(failure(CdpError::kDisconnected, reason)); });
      return 0;
    }
    id = nextId_++;
    // Registered before the write, since the reply can arrive on the reader thread before
    // writeText() returns.
    if (onReply) pending_.emplace(id, std::move(onReply));
  }
  nlohmann::json message = nlohmann::json::object();
  message["id"] = id;
  message["method"] = method;
  message["params"] = params.is_object() ? params : nlohmann::json::object();
  if (!sessionId.empty()) message["sessionId"] = sessionId;
  std::string text = dumpProtocolText(message);
  // The NUL byte ends the message for the peer.
  text.push_back('\0');
  if (writeText(text)) return id;

  CdpReplyHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The reader may have failed this call already; then the entry is gone and the handler is not
    // called a second time.
    auto it = pending_.find(id);
    if (it != pending_.end()) {
      handler = std::move(it->second);
      pending_.erase(it);
    }
  }
  // A failed write means the browser is gone: make the reader see it too.
  ::shutdown(pipe_.get(), SHUT_RDWR);
  if (handler) {
    callGuarded(
        [&] { handler(failure(CdpError::kDisconnected, "writing to the debugging pipe failed")); });
  }
  return id;
}

bool CdpConnection::writeText(const std::string& text) {
  // Held over the whole loop, as send() may accept only part of the text and another message must
  // not land in between.
  std::lock_guard<std::mutex> lock(writeMutex_);
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL: a browser that has ended gives EPIPE, not a SIGPIPE that
    // would end our process.
    ssize_t n = ::send(pipe_.get(), text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

uint64_t CdpConnection::addSink(const std::string& sessionId, CdpSink sink, CdpExecutor executor) {
  auto entry = std::make_shared<SinkEntry>();
  entry->sink = std::move(sink);
  entry->executor = std::move(executor);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entry->id = nextSinkId_++;
    // Checked under the same lock that failEverything() takes to set the flag, so a sink is either
    // in the map it empties or told of the disconnection below, never missed.
    if (!failed_) {
      sinksBySession_[sessionId].push_back(entry);
      return entry->id;
    }
  }
  entry->run([entry] {
    // exchange() lets one caller alone see true.
    if (entry->active.exchange(false) && entry->sink.onDisconnected) entry->sink.onDisconnected();
  });
  return entry->id;
}

void CdpConnection::removeSink(uint64_t sinkId) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = sinksBySession_.begin(); it != sinksBySession_.end(); ++it) {
    std::vector<std::shared_ptr<SinkEntry>>& entries = it->second;
    for (auto e = entries.begin(); e != entries.end(); ++e) {
      if ((*e)->id != sinkId) continue;
      (*e)->active.store(false);
      entries.erase(e);
      if (entries.empty()) sinksBySession_.erase(it);
      return;
    }
  }
}

void CdpConnection::readLoop() {
  tlsReaderOf = this;
  std::string buffer;
  std::vector<char> chunk(kReadChunkBytes);
  // Position up to which the buffer is known to hold no NUL, so a large message arriving in many
  // chunks is not searched from its beginning each time.
  size_t scanned = 0;
  std::string reason = "Chromium closed the debugging pipe (the browser has ended)";
  for (;;) {
    ssize_t n = ::recv(pipe_.get(), chunk.data(), chunk.size(), 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = std::string("reading the debugging pipe: ") + std::strerror(errno);
      break;
    }
    buffer.append(chunk.data(), static_cast<size_t>(n));
    size_t start = 0;
    for (;;) {
      size_t end = buffer.find('\0', scanned);
      if (end == std::string::npos) {
        scanned = buffer.size();
        break;
      }
      // The view points into buffer, which stays unchanged until every complete message in it has
      // been dispatched.
      dispatch(std::string_view(buffer).substr(start, end - start));
      start = end + 1;
      scanned = start;
    }
    // Only the unfinished tail stays. With "A", NUL, "BC" the start is 2 and scanned is 4; after
    // the erase the buffer is "BC" and scanned is 2.
    buffer.erase(0, start);
    scanned -= start;
    // Complete messages are gone by now, so the limit applies to the unfinished one.
    if (buffer.size() > kMaxMessageBytes) {
      reason = "a protocol message exceeded " + std::to_string(kMaxMessageBytes) + " bytes";
      ::shutdown(pipe_.get(), SHUT_RDWR);
      break;
    }
  }
  failEverything(reason);
}

void CdpConnection::dispatch(std::string_view text) {
  nlohmann::json message = parseProtocolText(text);
  if (!message.is_object()) return;  // not a protocol message: nothing to route

  const nlohmann::json* idField = fieldOf(message, "id");
  if (idField != nullptr) {
    // Ids start at 1, so the fallback -1 matches no waiting call.
    int64_t id = integerField(message, "id", -1);
    CdpReplyHandler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = pending_.find(id);
      if (it == pending_.end()) return;  // timed out, or sent without a handler
      handler = std::move(it->second);
      pending_.erase(it);
    }
    CdpReply reply;
    if (const nlohmann::json* error = fieldOf(message, "error")) {
      reply.error = CdpError::kProtocol;
      reply.protocolCode = integerField(*error, "code");
      reply.message = textField(*error, "message", "protocol error");
      std::string data = textField(*error, "data");
      if (!data.empty()) reply.message += " (" + data + ")";
    } else if (nlohmann::json* result = message.contains("result") ? &message["result"] : nullptr) {
      reply.result = std::move(*result);
    } else {
      reply.result = nlohmann::json::object();
    }
    // Runs without the mutex, so the handler may issue further asynchronous commands.
    callGuarded([&] { handler(std::move(reply)); });
    return;
  }

  std::string method = textField(message, "method");
  if (method.empty()) return;
  std::string sessionId = textField(message, "sessionId");
  // One shared object serves all sinks of the session and lives until the last queued closure is
  // done.
  auto params = std::make_shared<nlohmann::json>(nlohmann::json::object());
  if (message.contains("params") && message["params"].is_object()) {
    *params = std::move(message["params"]);
  }
  deliverEvent(sessionId, method, params);
}

void CdpConnection::deliverEvent(const std::string& sessionId, const std::string& method,
                                 const std::shared_ptr<const nlohmann::json>& params) {
  std::vector<std::shared_ptr<SinkEntry>> targets;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sinksBySession_.find(sessionId);
    if (it == sinksBySession_.end()) return;
    // A copy, so that a sink may add or remove sinks while the events are being delivered.
    targets = it->second;
  }
  for (const std::shared_ptr<SinkEntry>& entry : targets) {
    if (!entry->sink.onEvent) continue;
    entry->run([entry, method, params] {
      if (entry->active.load()) entry->sink.onEvent(method, *params);
    });
  }
}

void CdpConnection::failEverything(const std::string& reason) {
  // Cleared before any handler runs, so a handler told of the disconnection already sees
  // connected() as false.
  connected_.store(false, std::memory_order_release);
  std::map<int64_t, CdpReplyHandler> pending;
  std::map<std::string, std::vector<std::shared_ptr<SinkEntry>>> sinks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first reason wins; close() relies on this when it calls here after the reader has
    // finished.
    if (failed_) return;
    failed_ = true;
    disconnectReason_ = reason;
    // Swapping empties both maps under the lock, and the callbacks then run without it. Waiting
    // calls are answered first, sinks afterwards.
    pending.swap(pending_);
    sinks.swap(sinksBySession_);
  }
  for (auto& [id, handler] : pending) {
    callGuarded([&] { handler(failure(CdpError::kDisconnected, reason)); });
  }
  for (auto& [sessionId, entries] : sinks) {
    for (const std::shared_ptr<SinkEntry>& entry : entries) {
      entry->run([entry] {
        if (entry->active.exchange(false) && entry->sink.onDisconnected) {
          entry->sink.onDisconnected();
        }
      });
    }
  }
}

}  // namespace platform
