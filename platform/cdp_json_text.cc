/*
 * Parsing tries the text as received and runs the repair pass only if that fails, so well-formed
 * messages are not copied. The repair walks the text once from left to right, copying whole
 * escapes and whole UTF-8 sequences and substituting what is invalid. The field readers share one
 * lookup and check the stored type before converting. No state is kept between calls.
 */
#include "platform/cdp_json_text.h"

namespace platform {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code unit of a \uXXXX escape starting at text[i] ('\\'), or -1.
int escapedUnit(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    if (!isHex(text[k])) return -1;
    char c = text[k];
    // Digits sort below letters in ASCII, and setting bit 0x20 folds upper case to lower: 'F'
    // becomes 'f', giving 15.
    int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Length of the valid UTF-8 sequence at text[i], or 0 when it is invalid.
size_t utf8SequenceLength(std::string_view text, size_t i) {
  // Plain char may be signed, so without the cast bytes from 0x80 up could turn negative and miss
  // the range tests.
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  size_t length;
  uint32_t minimum;
  uint32_t code;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800. ED A0 80 decodes to
  // the surrogate 0xD800, and F4 90 80 80 to 0x110000, past the last code point.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string repairProtocolText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      int unit = escapedUnit(text, i);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        int next = escapedUnit(text, i + 6);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          out.append(text.substr(i, 12));
          i += 12;
        } else {
          out.append("\\uFFFD");
          i += 6;
        }
        continue;
      }
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        out.append("\\uFFFD");
        i += 6;
        continue;
      }
      // Any other escape is copied whole, so that "\\\\uD800" (an escaped
      // backslash before "uD800") is not mistaken for an escape.
      size_t length = unit >= 0 ? 6 : 2;
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    size_t length = utf8SequenceLength(text, i);
    if (length == 0) {
      out.append(kReplacementUtf8);
      // Advancing a single byte keeps valid text after a broken sequence: E2 41 gives U+FFFD, then
      // "A".
      i += 1;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

nlohmann::json parseProtocolText(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (!value.is_discarded()) return value;
  std::string repaired = repairProtocolText(text);
  return nlohmann::json::parse(repaired.begin(), repaired.end(), nullptr, false);
}

std::string dumpProtocolText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const nlohmann::json* fieldOf(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  // The pointer refers into object, so it must not outlive it. A field holding JSON null still
  // gives a non-null pointer.
  return it == object.end() ? nullptr : &*it;
}

std::string textField(const nlohmann::json& object, const char* name, std::string fallback) {
  const nlohmann::json* field = fieldOf(object, name);
  if (field == nullptr || !field->is_string()) return fallback;
  return field->get<std::string>();
}

int64_t integerField(const nlohmann::json& object, const char* name, int64_t fallback) {
  const nlohmann::json* field = fieldOf(object, name);
  if (field == nullptr) return fallback;
  if (field->is_number_integer()) return field->get<int64_t>();
  if (field->is_number_unsigned()) {
    uint64_t value = field->get<uint64_t>();
    return value > static_cast<uint64_t>(INT64_MAX) ? fallback : static_cast<int64_t>(value);
  }
  if (field->is_number_float()) {
    double value = field->get<double>();
    // These bounds lie inside the int64_t range, so the cast is defined; it truncates toward zero
    // (3.9 gives 3). NaN fails both comparisons and gets the fallback.
    if (value >= -9.2e18 && value <= 9.2e18) return static_cast<int64_t>(value);
  }
  return fallback;
}

}  // namespace platform
