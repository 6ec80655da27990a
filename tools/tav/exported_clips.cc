/*
 * Writes a list of clips as bookmark HTML or as Markdown. Both writers first sort their own copy
 * of the clips by organisation, so that clips of one folder stand together and each folder or
 * section can be opened and closed in a single pass. Texts go through an escaping helper for the
 * format before they reach the file. A failed write is remembered and returned at the end, not
 * thrown.
 */
#include "tools/tav/exported_clips.h"

#include <algorithm>
#include <ctime>
#include <string_view>

#include "tools/tav/html_text.h"

namespace {

// Empty parts are dropped: "/a//b/" gives "a" and "b", and an empty organisation gives no parts.
std::vector<std::string> partsOf(const std::string& org) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= org.size() && !org.empty()) {
    size_t slash = org.find('/', start);
    if (slash == std::string::npos) slash = org.size();
    if (slash > start) parts.push_back(org.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

void sortByOrg(std::vector<ExportedClip>* clips) {
  std::stable_sort(clips->begin(), clips->end(),
                   [](const ExportedClip& a, const ExportedClip& b) {
                     // Compares part by part, not as plain strings. As strings "a-b" sorts between
                     // "a" and "a/b", because '-' comes before '/', and folder "a" would be closed
                     // and opened again. The stable sort keeps the given order among clips of
                     // equal parts.
                     return partsOf(a.org) < partsOf(b.org);
                   });
}

// Runs of blanks count as one separator: "x  y" gives "x,y".
std::string tagsOf(const std::string& keyword) {
  std::string tags;
  size_t start = 0;
  while (start < keyword.size()) {
    size_t blank = keyword.find(' ', start);
    if (blank == std::string::npos) blank = keyword.size();
    if (blank > start) {
      if (!tags.empty()) tags += ',';
      tags += keyword.substr(start, blank - start);
    }
    start = blank + 1;
  }
  return tags;
}

bool put(std::FILE* out, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

// The day in UTC, so the output does not depend on the machine's time zone: 1700000000 gives
// 2023-11-14. Zero and negative times count as unknown.
std::string dateOf(int64_t seconds) {
  if (seconds <= 0) return "-";
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return "-";
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &tm);
  return buffer;
}

// Markdown text with the characters that would start markup escaped.
std::string markdownText(std::string_view text) {
  std::string out;
  for (char c : text) {
    // A line break would end the heading or list item the text stands in.
    if (c == '\n' || c == '\r') {
      out += ' ';
      continue;
    }
    if (std::string_view("\\`*_[]<>#|").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// An address as a Markdown link target (<...>) takes no blank or angle bracket.
std::string markdownAddress(std::string_view url) {
  std::string out;
  for (char c : url) {
    if (c == ' ') out += "%20";
    else if (c == '<') out += "%3C";
    else if (c == '>') out += "%3E";
    else if (c == '\n' || c == '\r') continue;
    else out += c;
  }
  return out;
}

}  // namespace

bool writeNetscapeHtml(std::FILE* out, std::vector<ExportedClip> clips) {
  sortByOrg(&clips);
  bool ok = put(out,
                "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
                "<!-- Clips exported by TavExt (tav export). -->\n"
                "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
                "<TITLE>Bookmarks</TITLE>\n"
                "<H1>Bookmarks</H1>\n"
                "<DL><p>\n");
  // The folders open at this point, outermost first. Going from "a/b" to "a/c", one part is
  // common, so "b" is closed and "c" opened while "a" stays open.
  std::vector<std::string> open;
  auto indent = [&](size_t depth) { return std::string(4 * (depth + 1), ' '); };
  for (const ExportedClip& c : clips) {
    std::vector<std::string> parts = partsOf(c.org);
    size_t common = 0;
    while (common < open.size() && common < parts.size() && open[common] == parts[common]) {
      ++common;
    }
    while (open.size() > common) {
      // Popped before indenting, so the closing tag gets the same depth as its opening one, which
      // was written before the push.
      open.pop_back();
      ok = ok && put(out, indent(open.size()) + "</DL><p>\n");
    }
    while (open.size() < parts.size()) {
      const std::string& name = parts[open.size()];
      // After a failed write nothing more is put, but the loops still run, so the stack keeps its
      // depth.
      ok = ok && put(out, indent(open.size()) + "<DT><H3>" + encodeHtmlText(name) + "</H3>\n" +
                              indent(open.size()) + "<DL><p>\n");
      open.push_back(name);
    }
    std::string line = indent(open.size()) + "<DT><A HREF=\"" + encodeHtmlText(c.url) + "\"";
    if (c.clipTime > 0) line += " ADD_DATE=\"" + std::to_string(c.clipTime) + "\"";
    if (c.pageTime > 0) line += " LAST_MODIFIED=\"" + std::to_string(c.pageTime) + "\"";
    std::string tags = tagsOf(c.keyword);
    if (!tags.empty()) line += " TAGS=\"" + encodeHtmlText(tags) + "\"";
    if (!c.icon.empty()) line += " ICON_URI=\"" + encodeHtmlText(c.icon) + "\"";
    line += ">" + encodeHtmlText(c.title) + "</A>\n";
    if (!c.review.empty()) line += indent(open.size()) + "<DD>" + encodeHtmlText(c.review) + "\n";
    ok = ok && put(out, line);
  }
  while (!open.empty()) {
    open.pop_back();
    ok = ok && put(out, indent(open.size()) + "</DL><p>\n");
  }
  return put(out, "</DL><p>\n") && ok;
}

bool writeMarkdown(std::FILE* out, std::vector<ExportedClip> clips) {
  sortByOrg(&clips);
  bool ok = put(out, "# TavExt clips\n");
  // An empty start value would equal the empty organisation, and its clips would lose their "(no
  // organisation)" heading.
  std::string section = "\x01";  // no organisation matches it
  for (const ExportedClip& c : clips) {
    if (c.org != section) {
      section = c.org;
      ok = ok && put(out, "\n## " + (c.org.empty() ? std::string("(no organisation)")
                                                    : markdownText(c.org)) +
                              "\n\n");
    }
    std::string title = c.title.empty() ? c.url : c.title;
    std::string line = "- [" + markdownText(title) + "](<" + markdownAddress(c.url) + ">)";
    if (!c.keyword.empty()) line += " · keyword: " + markdownText(c.keyword);
    line += " · points " + std::to_string(c.points) + " · " + dateOf(c.clipTime) + " · clip " +
            std::to_string(c.clip) + "\n";
    // The two leading blanks keep the quote inside its list item, and markdownText() has turned
    // line breaks into blanks, so one quote mark is enough.
    if (!c.review.empty()) line += "  > " + markdownText(c.review) + "\n";
    ok = ok && put(out, line);
  }
  return ok;
}
