// The commands of tav, each built on the command bridge's commands exactly
// as the panel uses them ("wdClipSave", "wdClipLoad" + "wdLoadNext",
// "wdLogin", ...). Every method checks its own arguments first, then asks
// for the password if the store is locked and the command needs the key,
// then works; it prints its output on standard output (a table, or JSON
// with --json), a message on standard error when it fails, and returns the
// exit status (exit_codes.h).
//
// Main thread; one UserCommands per run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/tav/exit_codes.h"

class TavSession;
struct ListText;

struct GlobalOptions {
  bool json = false;
  bool passwordStdin = false;
};

struct SaveOptions {
  std::string url;
  std::string keyword;
  std::string title;
  std::string points = "0";
  std::string review;
  std::optional<std::string> site;  // default: the address's host
  std::string org;
  std::string icon;
};

struct ListOptions {
  std::string keyword;
  std::string site;
  std::string org;
  std::string since;  // seconds since 1970 or YYYY-MM-DD (local), inclusive
  std::string until;  // the same, exclusive
  std::string sort = "time";
  bool words = false;
  std::string page = "1";
  bool all = false;
};

struct EditOptions {
  std::string clip;
  std::optional<std::string> points;
  std::optional<std::string> review;
};

struct ImportOptions {
  std::string file;
  std::string format;  // "" = found from the content
};

struct ExportOptions {
  std::string file;  // "" = standard output
  std::string format = "html";
};

class UserCommands {
 public:
  UserCommands(TavSession& session, const GlobalOptions& options)
      : session_(session), options_(options) {}

  int exec(const std::vector<std::string>& words);
  int batch();
  int save(const SaveOptions& o);
  int list(const ListOptions& o);
  int review(const std::string& clip);
  int edit(const EditOptions& o);
  int remove(const std::string& clip);
  int schedule(const std::string& clips);
  int login();
  int lock();
  int passwd(bool removePassword);
  int configGet(const std::string& path);
  int configSet(const std::string& path, const std::string& value);
  int sessions();
  // import_command.cc, export_command.cc
  int importClips(const ImportOptions& o);
  int exportClips(const ExportOptions& o);

 private:
  // Runs a bridge command; the value (empty without one) into *value.
  tav::Failure call(const std::vector<std::string>& command, std::string* value = nullptr);
  // Unlocks the store if it is locked, asking for the password.
  tav::Failure needKey();
  // The schedule row of one clip; kExitNoClip when there is none.
  tav::Failure findClip(int clip, ListText* row);
  // A browser record for one list (ended by a BrowserRecord guard).
  tav::Failure newBrowserRecord(std::string* id);
  // Whether `clip`, last changed at `modified`, is in the list filtered by
  // site and org (an empty one does not filter).
  tav::Failure listedUnder(int clip, long long modified, const std::string& site,
                           const std::string& org, bool* listed);
  // After a save on a page that was saved before: says on standard error
  // which of the given title, icon, org and site the page did not take.
  void noteKeptPageValues(const SaveOptions& o, int clip);
  // Prints a failure's message; its exit status.
  int finish(const tav::Failure& failure);
  int printClipRows(const ListText& list);

  TavSession& session_;
  GlobalOptions options_;
};

// Strict decimal int32: optional sign, digits, nothing else.
bool parseInt32(const std::string& text, int* out);
// A point in time for --since/--until: decimal seconds since 1970 or a
// local date YYYY-MM-DD (its midnight).
bool parseTimeArgument(const std::string& text, long long* seconds);
// "3, 7,12" → "3,7,12"; false unless a non-empty list of clip numbers.
bool normaliseClipList(const std::string& text, std::string* out);
