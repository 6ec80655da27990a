#include "tools/tav/text_width.h"

#include <locale.h>
#include <wchar.h>

#include <cstdint>

namespace {

// The width table of a UTF-8 locale, whatever locale the user has (tav
// prints UTF-8 either way). Made once, never freed.
locale_t utf8Locale() {
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

// The character at text[i] and its length in bytes (1 for a bad byte,
// which decodes as -1).
int32_t decodeAt(std::string_view text, size_t i, size_t* length) {
  auto c = static_cast<unsigned char>(text[i]);
  size_t n = c < 0x80 ? 0
             : (c & 0xE0) == 0xC0 ? 1
             : (c & 0xF0) == 0xE0 ? 2
             : (c & 0xF8) == 0xF0 ? 3
                                   : 9;
  *length = 1;
  if (n == 0) return c;
  if (n == 9 || i + n >= text.size()) return -1;
  int32_t code = c & (0x3F >> n);
  for (size_t k = 1; k <= n; ++k) {
    auto d = static_cast<unsigned char>(text[i + k]);
    if ((d & 0xC0) != 0x80) return -1;
    code = (code << 6) | (d & 0x3F);
  }
  *length = n + 1;
  return code;
}

size_t widthOfCharacter(int32_t code) {
  if (code < 0) return 1;
  locale_t locale = utf8Locale();
  if (locale == static_cast<locale_t>(0)) return 1;
  locale_t previous = uselocale(locale);
  int width = wcwidth(static_cast<wchar_t>(code));
  uselocale(previous);
  // Control characters (-1) are shown as "?" by the tables.
  return width < 0 ? 1 : static_cast<size_t>(width);
}

}  // namespace

size_t displayWidth(std::string_view text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    size_t length;
    width += widthOfCharacter(decodeAt(text, i, &length));
    i += length;
  }
  return width;
}

std::string_view leadingColumns(std::string_view text, size_t columns) {
  size_t width = 0, i = 0;
  while (i < text.size()) {
    size_t length;
    size_t w = widthOfCharacter(decodeAt(text, i, &length));
    if (width + w > columns) break;
    width += w;
    i += length;
  }
  return text.substr(0, i);
}
