// ImportedClip and ImportSink: what the readers of bookmark files hand over.
//
// A reader turns one file format into clips and refusals; it knows nothing
// of the store. The import command (import_command.cc) checks each clip,
// gathers them into large store transactions and counts the outcomes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One bookmark (or clip of our own export) as read, before any check.
struct ImportedClip {
  std::string url;
  std::string title;
  std::string keyword;  // tags as blank-separated words
  std::string review;   // the description
  std::string org;      // the folder path, names joined with "/"
  std::string site;     // used when hasSite; otherwise the address's host
  bool hasSite = false;
  std::string icon;
  int32_t points = 0;
  int64_t clipTime = -1;  // seconds since 1970; below 0: unknown (now)
  int64_t pageTime = -1;  // below 0: the clip's time
  int32_t clip = 0;       // the number to keep when free (our own export)
};

class ImportSink {
 public:
  virtual ~ImportSink() = default;
  // One clip; false asks the reader to stop (an interrupt).
  virtual bool take(ImportedClip&& clip) = 0;
  // An entry that could not be read as a clip, and why ("malformed", "cut
  // off", ...).
  virtual void refuse(std::string_view reason) = 0;
  // Bytes of the file read so far (for a progress bar).
  virtual void progress(uint64_t bytesRead) {}
  // Whether reading should stop now (an interrupt).
  virtual bool stopped() const { return false; }
};
