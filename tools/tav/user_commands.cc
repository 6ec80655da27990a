/*
 * Carries out tav's commands by sending text commands to the store through one session and turning
 * the answers into tables, JSON or short messages. A typical method checks its arguments, calls
 * needKey, sends its commands through call, parses the list text and prints it; finish turns a
 * Failure into a line on standard error and the exit code. Arguments are checked before needKey,
 * so a usage mistake is reported without a password being asked for. Long lists come in pages:
 * wdClipLoad parks the list in a browser record, wdLoadNext hands out further pages until it
 * answers empty, and the record is cleared on return. edit, remove, passwd and configSet read the
 * store again after writing.
 */
#include "tools/tav/user_commands.h"

#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "region/zu_url.h"
#include "store/unreadable_value.h"
#include "tools/tav/batch_session.h"
#include "tools/tav/list_text.h"
#include "tools/tav/password_input.h"
#include "tools/tav/table_output.h"
#include "tools/tav/tav_session.h"

using tav::fail;
using tav::Failure;
using tav::ok;

namespace {

constexpr int kSortByTime = 0;
constexpr int kSortByPoints = 1;
// Added to one of the sort values above rather than replacing it: sorting by points in word mode
// sends 65536 + 1 = 65537.
constexpr int kWordMode = 65536;

// Ends a browser record made for one run (the clip list parked in it goes
// with it), on every path.
class BrowserRecord {
 public:
  // Takes an id that newBrowserRecord has already checked. The object must be a named local that
  // outlives the last wdLoadNext for that id, since its end clears the parked list.
  BrowserRecord(TavSession& session, std::string id) : session_(session), id_(std::move(id)) {}
  // The answer is dropped: a destructor runs on the way out of a return and has no way to hand a
  // failure to the caller.
  ~BrowserRecord() { session_.dispatch({"wdBrowserClear", id_}); }
  BrowserRecord(const BrowserRecord&) = delete;
  BrowserRecord& operator=(const BrowserRecord&) = delete;

 private:
  // A reference, so the session must outlive the record; here both users keep the record as a
  // local of a method whose object holds the session.
  TavSession& session_;
  std::string id_;
};

// The sign is looked at only after a successful parse, because a failed one may leave *clip unset.
// "0" and "-3" are numbers but no clips.
bool parseClip(const std::string& text, int* clip) { return parseInt32(text, clip) && *clip > 0; }

Failure badClip(const std::string& text) {
  return fail(tav::kExitUsage, "bad clip number '" + text + "' (a number from 1 up)");
}

// The failure of an output that holds values the store could not decrypt
// (shown as they came, as kUnreadableField, or null in JSON).
Failure unreadableValues(size_t count) {
  // Zero is a success, so callers can pass their count without testing it. The output is printed
  // either way; only the exit code and the message on standard error tell that part of it is
  // unreadable.
  if (count == 0) return ok();
  return fail(tav::kExitDatabase,
              std::to_string(count) + (count == 1 ? " value" : " values") +
                  " could not be decrypted (shown as " + kUnreadableField +
                  "): damaged, or written under another data key");
}

// Only a warning on standard error: the rows are still printed, the exit code stays as it was, and
// JSON on standard output remains parseable.
void warnIfRagged(const ListText& list) {
  if (list.ragged) {
    std::fprintf(stderr,
                 "tav: warning: the store's list did not split into whole rows; some rows "
                 "may be shifted\n");
  }
}

}  // namespace

// Accepts a whole decimal int and nothing around it. from_chars takes no leading plus, so one is
// skipped by hand: "+5" gives 5, while "+" alone leaves an empty range and fails. A number too
// large for int leaves *out as it was, but "12x" fails with 12 already stored, so *out counts only
// when the result is true.
bool parseInt32(const std::string& text, int* out) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  auto [p, ec] = std::from_chars(begin, end, *out);
  return begin != end && ec == std::errc() && p == end;
}

// Takes either a count of seconds or a date YYYY-MM-DD, which stands for midnight in the user's
// local time zone. Both must lie in 0 to INT_MAX.
bool parseTimeArgument(const std::string& text, long long* seconds) {
  // Text made of digits alone is a count of seconds, whatever its length: "20240229" means
  // 20240229 seconds, not a day in February. Empty text is no number and fails the length check of
  // the date form below.
  bool digits = !text.empty();
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), *seconds);
    return ec == std::errc() && *seconds <= INT_MAX;
  }
  int year, month, day;
  char tail;
  // The %c must find nothing: exactly three conversions mean the text ended after the day. The
  // length of 10 together with the dashes at 4 and 7 forces full padding, so "2024-2-3" is
  // refused.
  if (text.size() != 10 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) != 3 ||
      text[4] != '-' || text[7] != '-') {
    return false;
  }
  // tm counts years from 1900 and months from 0: 2024-02-29 becomes year 124, month 1, day 29.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  // Lets mktime work out whether daylight saving time applies on that day; a fixed 0 would shift
  // midnight by an hour on summer dates.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  // mktime normalises 2024-02-31 into March: such a date is refused.
  if (t == static_cast<std::time_t>(-1) || tm.tm_mday != day || tm.tm_mon != month - 1 || t < 0 ||
      t > INT_MAX) {
    return false;
  }
  *seconds = t;
  return true;
}

// Rewrites a list typed by hand into plain numbers joined by commas: " 3, 07 ,12" becomes
// "3,7,12". Order and duplicates are kept. On failure *out may hold the numbers read so far, so
// callers must not use it then.
bool normaliseClipList(const std::string& text, std::string* out) {
  out->clear();
  size_t i = 0;
  for (;;) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    int clip;
    // An item without digits gives an empty substring, which parseClip refuses. That one check
    // covers empty text, "3,,7" and a trailing comma as in "3,", where the loop comes round once
    // more and finds nothing.
    if (!parseClip(text.substr(start, i - start), &clip)) return false;
    if (!out->empty()) *out += ',';
    *out += std::to_string(clip);
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) return true;
    // After a number and its blanks only a comma may follow, so "3 7" is refused instead of being
    // read as 37 or as two clips.
    if (text[i++] != ',') return false;
  }
}

// Runs one command and sorts its answer into success or Failure. *value is written only on
// success, and value may be null when the answer does not matter. An answer without a value counts
// as success too, so callers that need a certain text must check for it themselves.
Failure UserCommands::call(const std::vector<std::string>& command, std::string* value) {
  Answer answer = session_.run(command);
  switch (answer.kind) {
    case Answer::kUnknown:
      return fail(tav::kExitUnknownCommand, "the command bridge does not know " + command[0]);
    case Answer::kDatabaseError:
      return fail(tav::kExitDatabase, "database error in " + command[0] + ": " + answer.text);
    case Answer::kNoValue:
    case Answer::kValue:
      if (value != nullptr) *value = answer.text;
      return ok();
  }
  return ok();
}

// Ends a command: a failure gets its one line on standard error, a success prints nothing, and the
// code is returned in both cases. Call it once per run, on the value being returned, or the
// message appears twice.
int UserCommands::finish(const Failure& failure) {
  if (failure.failed()) std::fprintf(stderr, "tav: %s\n", failure.message.c_str());
  return failure.code;
}

// Makes sure the store is unlocked, asking for the password only when it has to. It succeeds
// silently on an unlocked store, so it can be called before any command that needs the key.
Failure UserCommands::needKey() {
  std::string flag;
  // Without a password this does nothing on an unlocked store; on a locked
  // one it takes up a login that another process has made since this one
  // started, and answers the lost-key error of a store that lost its key.
  Failure f = call({"wdLogin", "", "0"}, &flag);
  // One return for two outcomes: f holds either the error or, with flag "1", the success of a
  // store that is open already.
  if (f.failed() || flag == "1") return f;
  PasswordSource source = passwordSource(options_.passwordStdin);
  if (source == PasswordSource::kNone) {
    return fail(tav::kExitLocked,
                "store is locked; give its password on a terminal or with --password-stdin");
  }
  std::string password;
  if (!readPassword(source, "Password: ", &password)) {
    return fail(tav::kExitLocked, "store is locked; no password was read");
  }
  std::string unlocked;
  // A wrong password is not a failed call: the command succeeds and answers something other than
  // "1", so the error and the answer are checked separately.
  f = call({"wdLogin", password, "0"}, &unlocked);
  wipePassword(&password);
  if (f.failed()) return f;
  if (unlocked != "1") return fail(tav::kExitLocked, "store is locked: wrong password");
  return ok();
}

// Loads one clip as a list of one number. On success row has at least one row, which lets callers
// use row 0 unchecked. An unparsable or empty answer becomes kExitNoClip, the code that remove
// takes as its proof of deletion.
Failure UserCommands::findClip(int clip, ListText* row) {
  std::string text;
  Failure f = call({"wdScheduleLoad", "0", std::to_string(clip)}, &text);
  if (f.failed()) return f;
  if (!parseListText(text, row) || row->rows.empty()) {
    return fail(tav::kExitNoClip, "no clip " + std::to_string(clip));
  }
  return ok();
}

// Prints the rows first and reports undecryptable values after them, so a command can give its
// full output and still exit with kExitDatabase.
int UserCommands::printClipRows(const ListText& list) {
  warnIfRagged(list);
  if (options_.json) {
    printJson(stdout, listToJson(list));
  } else {
    printTable(stdout, list, kClipColumns);
  }
  return finish(unreadableValues(list.unreadable.size()));
}

// Passes the words to the store as given, without needKey, so on a locked store the answer is
// whatever the store says. It uses dispatch instead of call because JSON output shows the raw
// result, even that of an unknown command.
int UserCommands::exec(const std::vector<std::string>& words) {
  if (words.empty()) return finish(fail(tav::kExitUsage, "exec needs a command name"));
  std::vector<std::string> result = session_.dispatch(words);
  Answer answer = readAnswer(result);
  if (options_.json) {
    printJson(stdout, nlohmann::json(result));
  } else if (answer.kind == Answer::kValue) {
    // fwrite with the length keeps a value whole even if it contains a zero byte, where
    // printf("%s") would stop.
    std::fwrite(answer.text.data(), 1, answer.text.size(), stdout);
    std::fputc('\n', stdout);
  }
  switch (answer.kind) {
    case Answer::kUnknown:
      return finish(fail(tav::kExitUnknownCommand, "unknown command " + words[0]));
    case Answer::kDatabaseError:
      return finish(fail(tav::kExitDatabase, "database error in " + words[0] + ": " + answer.text));
    default:
      return tav::kExitOk;
  }
}

int UserCommands::batch() { return runBatch(session_, STDIN_FILENO, stdout); }

int UserCommands::save(const SaveOptions& o) {
  int points;
  if (!parseInt32(o.points, &points)) {
    return finish(fail(tav::kExitUsage, "bad number for --points: '" + o.points + "'"));
  }
  if (o.url.empty()) return finish(fail(tav::kExitUsage, "the address must not be empty"));
  // The store treats an empty keyword as none and saves nothing.
  if (o.keyword.empty()) return finish(fail(tav::kExitUsage, "the keyword must not be empty"));
  // An --site option wins even when it is empty; only when it is absent is the site taken from the
  // address.
  std::string site = o.site ? *o.site : ZuUrl(ZuStr(std::string_view(o.url))).Site.str();
  Failure f = needKey();
  if (f.failed()) return finish(f);
  // A page keeps the title, icon, org and site of its first save (the
  // panel saves with whatever the tab shows and relies on that): tav does
  // not change the rule, it says when a value given here was not stored.
  std::string known;
  // Must come before wdClipSave: afterwards the page has at least the new clip, and a first save
  // could no longer be told from a later one.
  f = call({"wdPageClipLoad", "0", o.url}, &known);
  if (f.failed()) return finish(f);
  ListText knownClips;
  bool pageKnown = parseListText(known, &knownClips) && !knownClips.rows.empty();
  std::string clip;
  f = call({"wdClipSave", "0", o.org, site, o.url, o.icon, o.title, o.keyword,
            std::to_string(points), o.review},
           &clip);
  if (f.failed()) return finish(f);
  int number = 0;
  // The call can succeed without a clip having been stored; only a positive number in the answer
  // proves the save.
  if (!parseInt32(clip, &number) || number <= 0) {
    return finish(fail(tav::kExitDatabase, "the store saved nothing"));
  }
  if (options_.json) {
    printJson(stdout, nlohmann::json{{"clip", number}});
  } else {
    std::printf("%d\n", number);
  }
  // Runs after the number is printed and cannot change the exit code: the clip is saved whatever
  // the note finds.
  if (pageKnown) noteKeptPageValues(o, number);
  return tav::kExitOk;
}

// Works out which given values the page did not take and names them on standard error. It is best
// effort: when a lookup fails, the value in question is left out of the note instead of being
// reported wrongly.
void UserCommands::noteKeptPageValues(const SaveOptions& o, int clip) {
  ListText row;
  if (findClip(clip, &row).failed()) return;
  long long modified = 0;
  const std::string& time = row.field(0, "itModified");
  std::from_chars(time.data(), time.data() + time.size(), modified);
  std::vector<std::string> notTaken;
  if (!o.title.empty() && o.title != row.field(0, "isTitle")) notTaken.push_back("--title");
  if (!o.icon.empty() && o.icon != row.field(0, "isIcon")) notTaken.push_back("--icon");
  // The store hands out no page's org or site; a list filtered by the given
  // one shows whether the page has it.
  bool listed = true;
  // The order of the tests matters: an empty option asks no question, and listed is read only
  // after a lookup that did not fail.
  if (!o.org.empty() && !listedUnder(clip, modified, "", o.org, &listed).failed() && !listed) {
    notTaken.push_back("--org");
  }
  if (o.site && !o.site->empty() && !listedUnder(clip, modified, *o.site, "", &listed).failed() &&
      !listed) {
    notTaken.push_back("--site");
  }
  if (notTaken.empty()) return;
  std::string names;
  for (size_t i = 0; i < notTaken.size(); ++i) {
    // Joins the names as a sentence would, with "and" before the last: three of them give
    // "--title, --icon and --org", two give "--title and --org".
    if (i > 0) names += i + 1 == notTaken.size() ? " and " : ", ";
    names += notTaken[i];
  }
  std::fprintf(stderr,
               "tav: note: %s was saved before; a page keeps the title, icon, org and site of its "
               "first save, so %s %s not stored (clip %d was saved)\n",
               o.url.c_str(), names.c_str(), notTaken.size() == 1 ? "was" : "were", clip);
}

// Asks the store for a fresh record. On success the caller owns it and should wrap the id in a
// BrowserRecord at once, before any return that would leave it behind.
Failure UserCommands::newBrowserRecord(std::string* id) {
  Failure f = call({"wdBrowserInit"}, id);
  if (f.failed()) return f;
  int browser = 0;
  if (!parseInt32(*id, &browser) || browser <= 0) {
    return fail(tav::kExitStartup, "no browser record for the list: '" + *id + "'");
  }
  return ok();
}

// Tells whether the clip appears in the list filtered by the given site or org; an empty filter
// text stands for no filter. *listed means something only when the returned Failure is a success.
Failure UserCommands::listedUnder(int clip, long long modified, const std::string& site,
                                  const std::string& org, bool* listed) {
  *listed = false;
  std::string id;
  Failure f = newBrowserRecord(&id);
  if (f.failed()) return f;
  BrowserRecord record(session_, id);
  // Only clips changed from that second on: a short list, read to its end.
  std::string start = std::to_string(modified > 0 ? modified - 1 : 0);
  std::string text;
  // The start is one second early because the store keeps only times after it: a clip changed at
  // 1700000000 needs the start 1699999999 to be in the list.
  f = call({"wdClipLoad", id, "", site, org, start, "", std::to_string(kSortByTime)}, &text);
  if (f.failed()) return f;
  ListText list;
  if (!parseListText(text, &list)) return fail(tav::kExitDatabase, "the store answered no list");
  std::string number = std::to_string(clip);
  for (;;) {
    for (size_t r = 0; r < list.rows.size(); ++r) {
      if (list.field(r, "iiAuto") == number) {
        *listed = true;
        return ok();
      }
    }
    std::string rows;
    f = call({"wdLoadNext", id}, &rows);
    // An empty answer is the end of the list, reached with f a success and *listed still false. A
    // failure leaves by the same return.
    if (f.failed() || rows.empty()) return f;
    // Only the rows go; the header from the first answer stays, since field() finds columns by
    // name and the further pages bring rows alone.
    list.rows.clear();
    appendListRows(rows, &list);
  }
}

int UserCommands::list(const ListOptions& o) {
  int sort;
  if (o.sort == "time") {
    sort = kSortByTime;
  } else if (o.sort == "points") {
    sort = kSortByPoints;
  } else {
    return finish(fail(tav::kExitUsage, "--sort takes time or points, not '" + o.sort + "'"));
  }
  if (o.words) sort += kWordMode;
  int page = 1;
  // With --all the page text is not looked at, and page stays 1.
  if (!o.all && (!parseInt32(o.page, &page) || page < 1)) {
    return finish(fail(tav::kExitUsage, "bad page number '" + o.page + "'"));
  }
  // The store's time filter is itModified > start (and < end), times being
  // unsigned: --since is made inclusive by starting one second earlier (not
  // below 0), and an end needs a start, so it gets 0.
  std::string start, end;
  long long seconds;
  if (!o.since.empty()) {
    if (!parseTimeArgument(o.since, &seconds)) {
      return finish(fail(tav::kExitUsage, "bad time for --since: '" + o.since + "'"));
    }
    // --since 100 sends 99, so that a clip changed at second 100 is listed. --until 200 is sent as
    // it is and leaves out second 200.
    start = std::to_string(seconds > 0 ? seconds - 1 : 0);
  }
  if (!o.until.empty()) {
    if (!parseTimeArgument(o.until, &seconds)) {
      return finish(fail(tav::kExitUsage, "bad time for --until: '" + o.until + "'"));
    }
    end = std::to_string(seconds);
    if (start.empty()) start = "0";
  }
  Failure f = needKey();
  if (f.failed()) return finish(f);

  std::string id;
  f = newBrowserRecord(&id);
  if (f.failed()) return finish(f);
  BrowserRecord record(session_, id);
  std::string text;
  f = call({"wdClipLoad", id, o.keyword, o.site, o.org, start, end, std::to_string(sort)}, &text);
  if (f.failed()) return finish(f);
  ListText list;
  if (!parseListText(text, &list)) {
    return finish(fail(tav::kExitDatabase, "the store answered no list"));
  }
  // Pages before the wanted one are read and dropped; the store has no seek.
  if (o.all || page > 1) {
    if (!o.all) list.rows.clear();
    // For page 3 the first page is cleared above, p = 2 is read and dropped, and p = 3 is kept.
    // With --all the bound is off and only an empty answer ends the loop. A page past the end
    // gives a list with no rows, not an error.
    for (int p = 2; o.all || p <= page; ++p) {
      std::string rows;
      f = call({"wdLoadNext", id}, &rows);
      if (f.failed()) return finish(f);
      if (rows.empty()) break;
      if (o.all || p == page) appendListRows(rows, &list);
    }
  }
  return printClipRows(list);
}

int UserCommands::review(const std::string& clipText) {
  int clip;
  if (!parseClip(clipText, &clip)) return finish(badClip(clipText));
  Failure f = needKey();
  if (f.failed()) return finish(f);
  ListText row;
  f = findClip(clip, &row);
  if (f.failed()) return finish(f);
  std::string text;
  f = call({"wdReviewLoad", "0", std::to_string(clip)}, &text);
  if (f.failed()) return finish(f);
  // The marker comes as plain text and not as an encoded field, so it is compared before decoding
  // and passed on undecoded.
  bool reviewUnreadable = text == kUnreadableField;
  std::string review = reviewUnreadable ? text : decodeResultField(text);
  // Counts the row's values and the review together, for a single message; it is reported only
  // after the output is printed.
  Failure unreadable = unreadableValues(row.unreadable.size() + (reviewUnreadable ? 1 : 0));
  if (options_.json) {
    nlohmann::json rows = listToJson(row);
    rows[0]["TavClip.isReview"] =
        reviewUnreadable ? nlohmann::json(nullptr) : nlohmann::json(review);
    printJson(stdout, rows);
    return finish(unreadable);
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const TableColumn& c : kClipColumns) {
    int index = row.column(c.name);
    // A column the store did not send is skipped rather than shown empty.
    if (index < 0) continue;
    pairs.emplace_back(std::string(c.title), displayCell(row.header[static_cast<size_t>(index)],
                                                         row.rows[0][static_cast<size_t>(index)]));
  }
  pairs.emplace_back("review", review);
  printPairs(stdout, pairs);
  return finish(unreadable);
}

int UserCommands::edit(const EditOptions& o) {
  int clip;
  if (!parseClip(o.clip, &clip)) return finish(badClip(o.clip));
  // points and review are optional: an absent one means keep the stored value, which differs from
  // an empty text.
  if (!o.points && !o.review) {
    return finish(fail(tav::kExitUsage, "nothing to change: give --points or --review"));
  }
  int points = 0;
  if (o.points && !parseInt32(*o.points, &points)) {
    return finish(fail(tav::kExitUsage, "bad number for --points: '" + *o.points + "'"));
  }
  // The store reads an empty review as "keep the stored one".
  if (o.review && o.review->empty()) {
    return finish(fail(tav::kExitUsage, "a review cannot be emptied; give a new text"));
  }
  Failure f = needKey();
  if (f.failed()) return finish(f);
  ListText row;
  f = findClip(clip, &row);
  if (f.failed()) return finish(f);
  // The store sets the points with every change: keep the current ones.
  if (!o.points && !parseInt32(row.field(0, "iiPoint"), &points)) points = 0;
  std::string number = std::to_string(clip);
  if (o.review) {
    f = call({"wdClipModify2", "0", number, std::to_string(points), *o.review});
  } else {
    f = call({"wdClipModify", "0", number, std::to_string(points)});
  }
  if (f.failed()) return finish(f);
  // Loads the clip again so that the printed row shows what the store now holds, not what was
  // asked for.
  f = findClip(clip, &row);
  if (f.failed()) return finish(f);
  return printClipRows(row);
}

int UserCommands::remove(const std::string& clipText) {
  int clip;
  if (!parseClip(clipText, &clip)) return finish(badClip(clipText));
  Failure f = needKey();
  if (f.failed()) return finish(f);
  ListText row;
  // Looks first, because a missing clip must be reported as such; after the delete, its absence
  // would look like success.
  f = findClip(clip, &row);
  if (f.failed()) return finish(f);
  f = call({"wdClipDelete", "0", std::to_string(clip)});
  if (f.failed()) return finish(f);
  f = findClip(clip, &row);
  // Here kExitNoClip is the wanted result. Another failure is passed on as it is, and a lookup
  // that succeeds means the clip is still there.
  if (f.code != tav::kExitNoClip) {
    return finish(
        f.failed() ? f
                   : fail(tav::kExitDatabase, "clip " + std::to_string(clip) + " was not deleted"));
  }
  if (options_.json) {
    printJson(stdout, nlohmann::json{{"deleted", clip}});
  } else {
    std::printf("deleted clip %d\n", clip);
  }
  return tav::kExitOk;
}

// Prints the given clips as one list. Unlike findClip it accepts a list without rows, so an empty
// result is printed and is no failure.
int UserCommands::schedule(const std::string& clips) {
  std::string numbers;
  if (!normaliseClipList(clips, &numbers)) {
    return finish(fail(tav::kExitUsage, "bad clip list '" + clips + "' (numbers like 3,7,12)"));
  }
  Failure f = needKey();
  if (f.failed()) return finish(f);
  std::string text;
  f = call({"wdScheduleLoad", "0", numbers}, &text);
  if (f.failed()) return finish(f);
  ListText list;
  if (!parseListText(text, &list)) {
    return finish(fail(tav::kExitDatabase, "the store answered no list"));
  }
  return printClipRows(list);
}

int UserCommands::login() {
  std::string flag;
  Failure f = call({"wdLogin", "", "9"}, &flag);
  if (f.failed()) return finish(f);
  // "1" means the store is open already, and needKey with its possible prompt is skipped.
  if (flag != "1") {
    f = needKey();
    if (f.failed()) return finish(f);
  }
  if (options_.json) {
    printJson(stdout, nlohmann::json{{"locked", false}});
  } else {
    std::printf("store is unlocked\n");
  }
  return tav::kExitOk;
}

int UserCommands::lock() {
  std::string result;
  Failure f = call({"wdLogin", "", "1"}, &result);
  if (f.failed()) return finish(f);
  // The answer tells whether the store is unlocked, so it is inverted here: "1" after a lock
  // request means it stayed open, as a store without a password does.
  bool locked = result != "1";
  if (options_.json) {
    printJson(stdout, nlohmann::json{{"locked", locked}});
  } else if (locked) {
    std::printf("store is locked\n");
  } else {
    std::printf("store has no password and stays unlocked\n");
  }
  return tav::kExitOk;
}

// Sets, changes or removes the password, depending on removePassword and on whether there is one
// now. It does not call needKey: the current password goes along with wdPassChange, which answers
// "1" only when it accepts the change.
int UserCommands::passwd(bool removePassword) {
  // The key rows say whether there is a password (the setting "UserPass"
  // only mirrors them).
  std::string state;
  Failure f = call({"wdPassState"}, &state);
  if (f.failed()) return finish(f);
  bool hasPassword = state == "1";
  PasswordSource source = passwordSource(options_.passwordStdin);
  if (source == PasswordSource::kNone) {
    return finish(
        fail(tav::kExitUsage, "passwd reads passwords from a terminal or with --password-stdin"));
  }
  if (removePassword && !hasPassword) {
    return finish(fail(tav::kExitUsage, "the store has no password"));
  }
  // Everything is read before anything changes, so a typing mistake changes
  // nothing.
  std::string current, fresh, again;
  // Wipes the three texts on every return below. It is declared after them and so destroyed before
  // them, while its pointers are still valid.
  struct Wipe {
    std::string* a;
    std::string* b;
    std::string* c;
    ~Wipe() {
      wipePassword(a);
      wipePassword(b);
      wipePassword(c);
    }
  } wipe{&current, &fresh, &again};
  if (hasPassword && !readPassword(source, "Current password: ", &current)) {
    return finish(fail(tav::kExitUsage, "no password was read"));
  }
  if (!removePassword) {
    if (!readPassword(source, "New password: ", &fresh)) {
      return finish(fail(tav::kExitUsage, "no new password was read"));
    }
    // Only typing at a terminal needs the repeat; from standard input the new password is read
    // once, after the current one if the store has a password.
    if (source == PasswordSource::kTerminal) {
      if (!readPassword(source, "Repeat the new password: ", &again) || again != fresh) {
        return finish(fail(tav::kExitUsage, "the new passwords do not match"));
      }
    }
    // An empty new password is what wdPassChange gets for a removal, so it must not slip through
    // when a password is being set.
    if (fresh.empty()) return finish(fail(tav::kExitUsage, "the new password must not be empty"));
  }

  // One store operation: the old password or the new one, never none.
  std::string result;
  f = call({"wdPassChange", current, fresh}, &result);
  if (f.failed()) return finish(f);
  if (result != "1") {
    return finish(fail(tav::kExitLocked, "wrong password: the password was not changed"));
  }
  f = call({"wdPassState"}, &state);
  if (f.failed()) return finish(f);
  // A removal must leave state "0", a set or change "1". The word printed below depends on
  // hasPassword, which was saved before this second query overwrote state.
  if (state != (removePassword ? "0" : "1")) {
    return finish(fail(tav::kExitDatabase, "the store's password did not change"));
  }
  const char* what = removePassword ? "removed" : hasPassword ? "changed" : "set";
  if (options_.json) {
    printJson(stdout, nlohmann::json{{"password", what}});
  } else {
    std::printf("password %s\n", what);
  }
  return tav::kExitOk;
}

int UserCommands::configGet(const std::string& path) {
  if (path.empty()) return finish(fail(tav::kExitUsage, "the path must not be empty"));
  Failure f = needKey();
  if (f.failed()) return finish(f);
  std::string value;
  f = call({"wdConfigGet", path}, &value);
  if (f.failed()) return finish(f);
  if (options_.json) {
    printJson(stdout, nlohmann::json{{"path", path}, {"value", value}});
  } else {
    std::fwrite(value.data(), 1, value.size(), stdout);
    std::fputc('\n', stdout);
  }
  return tav::kExitOk;
}

int UserCommands::configSet(const std::string& path, const std::string& value) {
  if (path.empty()) return finish(fail(tav::kExitUsage, "the path must not be empty"));
  Failure f = needKey();
  if (f.failed()) return finish(f);
  f = call({"wdConfigSet", path, value});
  if (f.failed()) return finish(f);
  // The store refuses some paths without a word (those that would reach its
  // key rows): read the value back.
  std::string stored;
  f = call({"wdConfigGet", path}, &stored);
  if (f.failed()) return finish(f);
  // Compares the exact text, so a value the store alters on the way in would also be reported as
  // not taken.
  if (stored != value) {
    return finish(fail(tav::kExitUsage, "the store did not take a value at '" + path +
                                            "' (paths below Settings and Dat are reserved)"));
  }
  // In text mode a successful set prints nothing.
  if (options_.json) printJson(stdout, nlohmann::json{{"path", path}, {"value", value}});
  return tav::kExitOk;
}

int UserCommands::sessions() {
  std::string text;
  Failure f = call({"wdSessionGet"}, &text);
  if (f.failed()) return finish(f);
  SessionText session;
  if (!parseSessionText(text, &session)) {
    return finish(fail(tav::kExitDatabase, "the session list has an unknown form"));
  }
  warnIfRagged(session.list);
  // The active record is given as its index among the records of its agent
  // class.
  std::vector<bool> active;
  // One counter for each agent class. With agents 10001, 20001, 10002 and positions {1, 0}, the
  // first row is number 0 of its class and inactive, the second is number 0 of the other class and
  // active, and the third is number 1 of the first class and active.
  int seen[2] = {0, 0};
  for (size_t r = 0; r < session.list.rows.size(); ++r) {
    int agent = 0;
    parseInt32(session.list.field(r, "iiAgent"), &agent);
    // 10000 to 19999 give 0 and 20000 to 29999 give 1. Other numbers, including the 0 left by an
    // unreadable field, fall outside the arrays and are never marked active.
    int k = agent / 10000 - 1;
    bool isActive = false;
    if (k == 0 || k == 1) isActive = seen[k]++ == session.positions[k];
    active.push_back(isActive);
  }
  if (options_.json) {
    nlohmann::json rows = listToJson(session.list);
    // Rows and marks share one order, so the index fits both. Indexing a vector<bool> yields a
    // proxy object; the cast makes it a plain bool for the JSON value.
    for (size_t r = 0; r < rows.size(); ++r) rows[r]["active"] = static_cast<bool>(active[r]);
    printJson(stdout, rows);
    return tav::kExitOk;
  }
  static const std::vector<TableColumn> kColumns = {
      {"iiAgent", "agent"},   {"isUrl", "url"},         {"isTitle", "title"},
      {"isSearch", "search"}, {"isKeyword", "keyword"}, {"isElt", "element"},
  };
  // The mark is no column of the store's list, so it goes to printTable as an extra column with
  // one cell per row.
  std::vector<std::vector<std::string>> marks;
  for (bool a : active) marks.push_back({a ? "*" : ""});
  printTable(stdout, session.list, kColumns, {"active"}, marks);
  return tav::kExitOk;
}
