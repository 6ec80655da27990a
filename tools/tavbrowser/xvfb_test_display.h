// An X server of the test's own (Xvfb) on a display number it picks itself,
// with its screen kept in a file (-fbdir) so that the test can read back
// exactly what the whole display shows. Ended (SIGTERM, then reaped) when
// the object goes.
//
// Header-only, for *_test.cc files.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tavbrowser_test {

// What the display shows, as 8-bit red, green, blue triples, row by row.
struct ScreenImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* at(int x, int y) const {
    return &rgb[(static_cast<size_t>(y) * width + x) * 3];
  }
};

class XvfbTestDisplay {
 public:
  // Starts Xvfb with one screen of width x height x 24 whose contents go to
  // fbdir; display() is empty when it did not start.
  XvfbTestDisplay(const std::string& fbdir, int width, int height) : fbdir_(fbdir) {
    int numberPipe[2];
    if (pipe(numberPipe) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(numberPipe[1], 3);
      std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-fbdir",
             fbdir.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(numberPipe[1]);
    std::string number;
    char c;
    pollfd p = {numberPipe[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0 && read(numberPipe[0], &c, 1) == 1 && c != '\n') number += c;
    close(numberPipe[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~XvfbTestDisplay() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  XvfbTestDisplay(const XvfbTestDisplay&) = delete;
  XvfbTestDisplay& operator=(const XvfbTestDisplay&) = delete;

  const std::string& display() const { return display_; }

  // Reads the screen file (X window dump format, the server's 32-bit
  // true-colour pixels); false when it is not what Xvfb writes.
  bool screen(ScreenImage* image) const {
    std::ifstream in(fbdir_ + "/Xvfb_screen0", std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    if (data.size() < 100) return false;
    auto field = [&](int i) {
      std::uint32_t v;
      std::memcpy(&v, &data[static_cast<size_t>(i) * 4], 4);
      return ntohl(v);
    };
    const std::uint32_t headerSize = field(0), width = field(4), height = field(5);
    const std::uint32_t byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12);
    const std::uint32_t redMask = field(14), greenMask = field(15), blueMask = field(16);
    const std::uint32_t colours = field(19);
    const size_t pixels = static_cast<size_t>(headerSize) + static_cast<size_t>(colours) * 12;
    if (field(1) != 7 || bitsPerPixel != 32 || width == 0 || height == 0 || width > 16384 ||
        height > 16384 || pixels + static_cast<size_t>(bytesPerLine) * height > data.size()) {
      return false;
    }
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    image->rgb.resize(static_cast<size_t>(width) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* b = &data[pixels + static_cast<size_t>(y) * bytesPerLine + x * 4];
        std::uint32_t v = byteOrder == 0
                              ? (b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24)
                              : (std::uint32_t{b[0]} << 24 | b[1] << 16 | b[2] << 8 | b[3]);
        std::uint8_t* out = &image->rgb[(static_cast<size_t>(y) * width + x) * 3];
        out[0] = channel(v, redMask);
        out[1] = channel(v, greenMask);
        out[2] = channel(v, blueMask);
      }
    }
    return true;
  }

 private:
  static std::uint8_t channel(std::uint32_t v, std::uint32_t mask) {
    if (mask == 0) return 0;
    int shift = __builtin_ctz(mask);
    std::uint32_t max = mask >> shift;
    return static_cast<std::uint8_t>(((v & mask) >> shift) * 255 / max);
  }

  std::string fbdir_;
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace tavbrowser_test
