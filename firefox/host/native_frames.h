// Native-messaging frames: a 32-bit length in the machine's byte order, then
// that many bytes of UTF-8 JSON. The browser writes requests to the host's
// standard input and reads answers from its standard output.
//
// FrameReader reads one frame at a time from a descriptor and never holds
// more than its limit: the body of a longer frame is skipped as it arrives
// (the caller answers it first). Not thread-safe; one reader per descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class FrameReader {
 public:
  FrameReader(int fd, size_t maxFrame) : fd_(fd), max_(maxFrame) {}

  enum Result {
    kFrame,      // *body holds a whole frame
    kTooLong,    // *length is over the limit; call skip() next
    kEnd,        // end of input between frames
    kTruncated,  // end of input inside a frame
    kError,      // read failed (or was interrupted: interrupted() says so)
  };
  Result next(std::string* body, uint64_t* length);
  // Reads and drops `length` bytes; kFrame when all came, else kTruncated
  // or kError.
  Result skip(uint64_t length);

 private:
  // Reads exactly n bytes into p; kFrame, kEnd (nothing read), kTruncated
  // or kError.
  Result readFully(void* p, size_t n);

  int fd_;
  size_t max_;
};

// Writes one frame (length, then body) with as many writes as it takes.
// False when the reader is gone or the body is longer than 4 GiB - 1.
bool writeFrame(int fd, const std::string& body);
