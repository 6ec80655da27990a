#include "firefox/xpcom/registration_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "port/regular_file.h"
#include "port/scoped_fd.h"

namespace {

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

bool registrationTextOk(const char* text) {
  if (text == nullptr) return false;
  return std::strpbrk(text, "\t\r\n") == nullptr;
}

std::string RegistrationData::serialise() const {
  std::string out = std::string(kRegistrationHeader) + "\n";
  for (const auto& [contract, record] : contracts) {
    out += "contract\t" + contract + "\t" + record.cid.ToString() + "\t" + record.className + "\t" +
           record.location + "\n";
  }
  for (const auto& [key, value] : categories) {
    if (!value.second) continue;
    out += "category\t" + key.first + "\t" + key.second + "\t" + value.first + "\n";
  }
  return out;
}

void RegistrationData::parse(const std::string& text) {
  contracts.clear();
  categories.clear();
  size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? nl : nl - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    if (first) {
      first = false;
      // Data of another format is not guessed at.
      if (line != kRegistrationHeader) return;
      continue;
    }
    if (line.find('\0') != std::string::npos || line.find('\r') != std::string::npos) continue;
    std::vector<std::string> f = splitTabs(line);
    if (f.size() == 5 && f[0] == "contract" && !f[1].empty()) {
      ContractRecord record;
      if (!record.cid.Parse(f[2])) continue;
      record.className = f[3];
      record.location = f[4];
      contracts[f[1]] = record;
    } else if (f.size() == 4 && f[0] == "category" && !f[1].empty() && !f[2].empty()) {
      categories[{f[1], f[2]}] = {f[3], true};
    }
  }
}

port::Status RegistrationData::load(const std::string& path) {
  port::ScopedFd fd;
  port::Status status = port::openRegularFile(AT_FDCWD, path, O_RDONLY | O_CLOEXEC, 0, &fd);
  if (!status.ok()) return status;
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return port::Status::FromErrno("read", path, errno);
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxRegistrationFile) return port::Status::Error(path + " is too large");
  }
  parse(text);
  return port::Status::Ok();
}

port::Status RegistrationData::save(const std::string& path) const {
  std::string text = serialise();
  std::string temporary = path + ".new";
  port::ScopedFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return port::Status::FromErrno("open", temporary, errno);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return port::Status::FromErrno("write", temporary, errno);
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return port::Status::FromErrno("fsync", temporary, errno);
  fd.reset();
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temporary.c_str());
    return port::Status::FromErrno("rename", path, err);
  }
  return port::Status::Ok();
}
