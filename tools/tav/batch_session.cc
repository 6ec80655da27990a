#include "tools/tav/batch_session.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "tools/tav/table_output.h"
#include "tools/tav/tav_session.h"

namespace {

// Reads lines from a descriptor without ever holding more than
// kMaxBatchLine bytes of one: the rest of a longer line is skipped as it
// arrives, so a runaway line cannot exhaust memory.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  enum Result { kLine, kTooLong, kEnd, kError };

  Result next(std::string* line) {
    line->clear();
    bool tooLong = false;
    bool any = false;  // bytes of this line have been read
    for (;;) {
      if (pos_ == end_) {
        ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return kError;
        // A last line without its newline still counts.
        if (n == 0) return !any ? kEnd : tooLong ? kTooLong : kLine;
        pos_ = 0;
        end_ = static_cast<size_t>(n);
      }
      any = true;
      const char* start = buffer_ + pos_;
      const void* nl = std::memchr(start, '\n', end_ - pos_);
      size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) : end_ - pos_;
      if (!tooLong && line->size() + take > kMaxBatchLine) {
        tooLong = true;
        std::string().swap(*line);
      }
      if (!tooLong) line->append(start, take);
      pos_ += take;
      if (nl) {
        ++pos_;
        return tooLong ? kTooLong : kLine;
      }
    }
  }

 private:
  int fd_;
  char buffer_[65536];
  size_t pos_ = 0;
  size_t end_ = 0;
};

std::string errorLine(const std::string& message) {
  return dumpJson(nlohmann::json{{"error", message}});
}

bool writeLine(std::FILE* out, const std::string& line) {
  return std::fwrite(line.data(), 1, line.size(), out) == line.size() &&
         std::fputc('\n', out) != EOF && std::fflush(out) == 0;
}

bool blank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  return true;
}

}  // namespace

bool parseBatchLine(std::string_view line, std::vector<std::string>* command, std::string* error) {
  command->clear();
  // No exceptions: a parse failure comes back as a discarded value.
  nlohmann::json value = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
  if (value.is_discarded()) {
    *error = "not valid JSON (or not UTF-8)";
    return false;
  }
  if (!value.is_array()) {
    *error = "expected a JSON array of strings";
    return false;
  }
  for (const nlohmann::json& element : value) {
    if (!element.is_string()) {
      *error = "expected a JSON array of strings";
      command->clear();
      return false;
    }
    const std::string& text = element.get_ref<const std::string&>();
    // Commands take NUL-terminated texts: a NUL would silently cut one.
    if (text.find('\0') != std::string::npos) {
      *error = "strings must not contain NUL characters";
      command->clear();
      return false;
    }
    command->push_back(text);
  }
  return true;
}

std::string batchAnswer(const std::vector<std::string>& result) {
  return dumpJson(nlohmann::json(result));
}

int runBatch(TavSession& session, int inputFd, std::FILE* output) {
  // A reader that went away ends the session through a failed write, so
  // the store is closed properly instead of the process dying on SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  LineReader reader(inputFd);
  std::string line;
  std::vector<std::string> command;
  std::string error;
  for (;;) {
    std::string answer;
    switch (reader.next(&line)) {
      case LineReader::kEnd:
        return 0;
      case LineReader::kError:
        std::fprintf(stderr, "tav: cannot read standard input\n");
        return 1;
      case LineReader::kTooLong:
        answer = errorLine("line longer than " + std::to_string(kMaxBatchLine) + " bytes");
        break;
      case LineReader::kLine:
        if (blank(line)) continue;
        if (parseBatchLine(line, &command, &error)) {
          answer = batchAnswer(session.dispatch(command));
        } else {
          answer = errorLine(error);
        }
        break;
    }
    if (!writeLine(output, answer)) return 1;
  }
}
