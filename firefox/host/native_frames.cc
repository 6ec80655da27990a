/*
 * Carries messages over file descriptors as a 32-bit length in the machine's byte order followed
 * by that many bytes. After kTooLong the body is still unread, so skip() must consume the reported
 * length before next() can find another header.
 */
#include "firefox/host/native_frames.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

FrameReader::Result FrameReader::readFully(void* p, size_t n) {
  auto* out = static_cast<char*>(p);
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::read(fd_, out + done, n - done);
    if (got < 0) return kError;  // EINTR included: the host checks why
    // End of input before any byte is kEnd; after 2 of a header's 4 bytes it is kTruncated.
    if (got == 0) return done == 0 ? kEnd : kTruncated;
    done += static_cast<size_t>(got);
  }
  return kFrame;
}

FrameReader::Result FrameReader::next(std::string* body, uint64_t* length) {
  body->clear();
  uint32_t header;
  Result r = readFully(&header, sizeof header);
  if (r != kFrame) return r;
  *length = header;
  if (header > max_) return kTooLong;
  body->resize(header);
  if (header == 0) return kFrame;
  r = readFully(body->data(), header);
  if (r == kEnd) return kTruncated;
  if (r != kFrame) body->clear();
  return r;
}

FrameReader::Result FrameReader::skip(uint64_t length) {
  char buffer[65536];
  while (length > 0) {
    // A length of 150000 goes in reads of 65536, 65536 and 18928 bytes.
    size_t n = length < sizeof buffer ? static_cast<size_t>(length) : sizeof buffer;
    Result r = readFully(buffer, n);
    if (r == kEnd) return kTruncated;
    if (r != kFrame) return r;
    length -= n;
  }
  return kFrame;
}

bool writeFrame(int fd, const std::string& body) {
  if (body.size() > 0xFFFFFFFFu) return false;
  uint32_t header = static_cast<uint32_t>(body.size());
  std::string frame(reinterpret_cast<const char*>(&header), sizeof header);
  frame += body;
  size_t done = 0;
  while (done < frame.size()) {
    ssize_t n = ::write(fd, frame.data() + done, frame.size() - done);
    // Interrupted before any byte went out, so the same remainder is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
