// Writes an RGB image as a PNG file (8 bits a channel, no filter, one zlib
// stream), enough for a test's screenshot.
//
// Header-only, for *_test.cc files.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace tavbrowser_test {

// Checks the size, puts a filter byte before each row and compresses everything in memory before
// it opens the file, so a rejected size or failed compression leaves an existing file at path
// untouched.
inline bool writePng(const std::string& path, int width, int height,
                     const std::vector<std::uint8_t>& rgb) {
  // The signs are tested first, since a negative int would become a huge size_t in the product. A
  // 2 by 2 image needs exactly 12 bytes.
  if (width <= 0 || height <= 0 || rgb.size() != static_cast<size_t>(width) * height * 3)
    return false;
  std::vector<std::uint8_t> rows;
  rows.reserve((static_cast<size_t>(width) * 3 + 1) * height);
  for (int y = 0; y < height; ++y) {
    rows.push_back(0);  // filter: none
    auto line = rgb.begin() + static_cast<std::ptrdiff_t>(y) * width * 3;
    rows.insert(rows.end(), line, line + static_cast<std::ptrdiff_t>(width) * 3);
  }
  // Goes in as the room available, the worst case for this input, and comes back from compress2 as
  // the length really used, hence the resize.
  uLongf packedSize = compressBound(rows.size());
  std::vector<std::uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, rows.data(), rows.size(), 6) != Z_OK) return false;
  packed.resize(packedSize);

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // PNG integers are big-endian: 800 becomes the bytes 0, 0, 3, 32.
  auto put32 = [&](std::vector<std::uint8_t>& to, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
      to.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  // The length counts the body alone, while the checksum covers type and body, so it starts 4
  // bytes in.
  auto chunk = [&](const char* type, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> bytes;
    put32(bytes, static_cast<std::uint32_t>(body.size()));
    bytes.insert(bytes.end(), type, type + 4);
    bytes.insert(bytes.end(), body.begin(), body.end());
    put32(bytes, static_cast<std::uint32_t>(
                     crc32(0, bytes.data() + 4, static_cast<uInt>(bytes.size() - 4))));
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  };
  out.write("\x89PNG\r\n\x1a\n", 8);
  std::vector<std::uint8_t> header;
  put32(header, static_cast<std::uint32_t>(width));
  put32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter, no interlace
  chunk("IHDR", header);
  chunk("IDAT", packed);
  chunk("IEND", {});
  return static_cast<bool>(out);
}

}  // namespace tavbrowser_test
