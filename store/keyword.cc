#include "store/keyword.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isKeywordEscaped(unsigned char c) {
  return c == '"' || c == '%' || c == '*' || c == '/' || c == '?' || c == '\\';
}

int upperHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The stored keyword decoded in SQL. Every "%" of a stored keyword starts an
// escape, so replacing the escapes one after another, "%25" last, decodes
// exactly as unescapeKeyword does. The replacements are written as char(N):
// a "?" inside the text would be read as a marker by the free query's parser.
// Preparing this costs about 30 us, so it is used only where it is needed.
constexpr char kDecodedKeywordSql[] =
    "replace(replace(replace(replace(replace(replace(TavClip.isKeyword,"
    "'%22',char(34)),'%2A',char(42)),'%2F',char(47)),'%3F',char(63)),'%5C',char(92)),"
    "'%25',char(37))";

// A text as a LIKE pattern piece that matches only itself: "%", "_" and the
// backslash, the conditions' escape character, are each preceded by a
// backslash.
std::string likeLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Whether a word could be found in a stored keyword starting inside one of
// its escapes ("2F" in "a%2Fb", "f" in it too, LIKE ignoring case): only
// when its first character, in upper case, is the second or third character
// of an escape. Every other match of the word's stored form starts where a
// character of the keyword starts (a "%" in the stored form starts an
// escape), and then it is a match of the word itself.
bool mayMatchInsideAnEscape(std::string_view word) {
  if (word.empty()) return false;
  char first = word[0];
  if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
  for (unsigned char c : {'"', '%', '*', '/', '?', '\\'}) {
    if (first == kHex[c >> 4] || first == kHex[c & 0xF]) return true;
  }
  return false;
}

}  // namespace

std::string escapeKeyword(std::string_view keyword) {
  std::string out;
  out.reserve(keyword.size());
  for (char ch : keyword) {
    auto c = static_cast<unsigned char>(ch);
    if (isKeywordEscaped(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string unescapeKeyword(std::string_view stored) {
  std::string out;
  out.reserve(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == '%' && i + 2 < stored.size()) {
      int hi = upperHexValue(stored[i + 1]);
      int lo = upperHexValue(stored[i + 2]);
      if (hi >= 0 && lo >= 0 && isKeywordEscaped(static_cast<unsigned char>(hi << 4 | lo))) {
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
        continue;
      }
    }
    out += stored[i];
  }
  return out;
}

std::string keywordWordCondition(std::string_view word, bool wordMode,
                                 std::vector<std::string>* patterns) {
  // A keyword that holds the word holds its stored form: that plain LIKE on
  // the column comes first, so most clips cost no more than it, and alone
  // decides where it can.
  std::string stored = likeLiteral(escapeKeyword(word));
  patterns->push_back("%" + stored + "%");
  const std::string holdsStoredForm = "TavClip.isKeyword like ? escape '\\'";
  if (wordMode) {
    // Framed by a blank on each side, the keyword holds " word " wherever the
    // word stands alone. A match that starts and ends at a blank starts
    // where a character starts, so the stored form serves here too.
    patterns->push_back("% " + stored + " %");
    return "(" + holdsStoredForm + " and (' ' || TavClip.isKeyword || ' ') like ? escape '\\')";
  }
  if (!mayMatchInsideAnEscape(word)) return holdsStoredForm;
  patterns->push_back("%" + likeLiteral(word) + "%");
  return "(" + holdsStoredForm + " and " + kDecodedKeywordSql + " like ? escape '\\')";
}
