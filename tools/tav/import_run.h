// ImportRun: takes the clips a reader hands over, checks each, writes them
// to the store in transactions of kBatch clips (wdClipImport) and counts
// what became of every entry.
//
// A clip is refused (and counted under its reason) when its address is
// empty or not http, https, ftp or file (javascript:, data:, place: ...),
// or a text is no valid UTF-8 or holds a NUL character. Clips wait in
// memory only until kBatch of them are there, so memory stays bounded.
//
// An interrupt (SIGINT, SIGTERM; see interruptRequested) stops the run
// between two transactions: the waiting clips are dropped, so the store
// holds every clip of the transactions that committed and nothing of the
// rest. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/tav/imported_clip.h"

struct WdClipFields;

class ImportRun : public ImportSink {
 public:
  static constexpr size_t kBatch = 1000;
  // Writes one batch; returns the number added or -1 (locked). Its
  // outcomes (kWdImport*) go to *outcomes. May throw the store's error.
  using StoreWrite = std::function<int(const std::vector<WdClipFields>&, std::vector<int32_t>*)>;
  // Called after every batch and now and then while reading.
  using Progress = std::function<void(uint64_t bytesRead, uint64_t clipsSeen)>;

  ImportRun(StoreWrite write, Progress progress)
      : write_(std::move(write)), progress_(std::move(progress)) {}

  bool take(ImportedClip&& clip) override;
  void refuse(std::string_view reason) override;
  void progress(uint64_t bytesRead) override;
  bool stopped() const override;

  // Writes the clips still waiting (unless interrupted). False when the
  // store was locked.
  bool flush();

  uint64_t added() const { return added_; }
  uint64_t duplicates() const { return duplicates_; }
  uint64_t refused() const;
  const std::map<std::string, uint64_t>& refusals() const { return refusals_; }
  bool interrupted() const;
  bool locked() const { return locked_; }

 private:
  std::string whyRefused(const ImportedClip& clip) const;

  StoreWrite write_;
  Progress progress_;
  std::vector<ImportedClip> waiting_;
  uint64_t bytesRead_ = 0;
  uint64_t seen_ = 0;
  uint64_t added_ = 0;
  uint64_t duplicates_ = 0;
  bool locked_ = false;
  std::map<std::string, uint64_t> refusals_;
};

// Installs handlers for SIGINT and SIGTERM that only note the request (and
// let a blocked read return), for the life of the object.
class InterruptCatcher {
 public:
  InterruptCatcher();
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;
};

bool interruptRequested();
// Whether `url` starts with http:, https:, ftp: or file: (any case).
bool importableScheme(std::string_view url);
