// NetscapeHtmlReader: reads the Netscape bookmark file that browsers and
// bookmark tools export, as a stream.
//
//   <DT><H3>Folder</H3>
//   <DL><p>
//     <DT><A HREF="https://a.example/" ADD_DATE="1700000000" TAGS="x,y">Title</A>
//     <DD>Description
//   </DL><p>
//
// Each <A> is a clip: HREF the address, the text up to </A> the title, TAGS
// (comma-separated) the keyword's words, a <DD> right after it the review,
// the names of the enclosing <H3> folders the organisation ("a/b"),
// ADD_DATE the clip's time and ICON_URI the icon when it is an address.
//
// The input comes in pieces of any size (feed); only the unfinished tag or
// text at the end of a piece is kept, never the whole file, so memory stays
// bounded however large the file is. A tag or a text longer than the limits
// below is malformed: a tag is dropped (and the entry refused), a text cut.
// Not thread-safe; one reader per file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tav/imported_clip.h"

class NetscapeHtmlReader {
 public:
  static constexpr size_t kMaxTag = 1 << 20;   // ICON data addresses can be long
  static constexpr size_t kMaxText = 1 << 16;  // a title or description

  explicit NetscapeHtmlReader(ImportSink& sink) : sink_(sink) {}
  NetscapeHtmlReader(const NetscapeHtmlReader&) = delete;
  NetscapeHtmlReader& operator=(const NetscapeHtmlReader&) = delete;

  // Reads the next piece; false once the sink asked to stop.
  bool feed(std::string_view bytes);
  // The end of the file: hands over what is complete; an entry the file
  // ends inside is refused as "cut off".
  void finish();

 private:
  enum class Collecting { kNothing, kTitle, kFolderName, kDescription };

  void onTag(std::string_view tag);
  void onText(std::string_view text);
  // Hands the pending bookmark over (its title or description ends here).
  void endEntry();
  void startBookmark(std::string_view attributes);
  std::string folderPath() const;

  ImportSink& sink_;
  bool stop_ = false;
  std::string unread_;  // an unfinished tag or comment from the last piece
  bool skippingTag_ = false;  // inside a tag longer than kMaxTag
  Collecting collecting_ = Collecting::kNothing;
  std::string text_;
  std::optional<ImportedClip> bookmark_;
  std::optional<std::string> nextFolder_;  // an <H3> waiting for its <DL>
  // One entry per open <DL>: the folder's name, or nothing for a list that
  // no <H3> named (the top one).
  std::vector<std::optional<std::string>> folders_;
};
