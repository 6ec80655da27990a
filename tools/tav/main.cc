// tav: TavExt's command-line program. `tav --help` lists its commands; the
// README's "Using tav" shows them at work.
//
// The arguments are parsed first (CLI11 answers --help and refuses unknown
// options before anything is opened); then the region is attached and the
// store loaded, the command runs, and the store is closed at exit.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bridge/script_dispatch.h"
#include "tools/tav/exit_codes.h"
#include "tools/tav/setting_commands.h"
#include "tools/tav/tav_session.h"
#include "tools/tav/user_commands.h"

namespace {

// Adds an option whose presence matters (std::optional stays empty when the
// option is not given).
CLI::Option* addOptional(CLI::App* app, const std::string& name, std::optional<std::string>* value,
                         const std::string& help) {
  // The callback runs only when the option was given, so an option given with an empty text sets
  // an empty string while a missing one leaves the optional empty. That lets an edit tell "make it
  // empty" from "leave it alone". The lambda keeps the bare pointer, so *value must outlive the
  // parse.
  return app->add_option_function<std::string>(
      name, [value](const std::string& v) { *value = v; }, help);
}

// A status that reports a lost standard output too.
int finishOutput(int status) {
  // Output may still sit in stdio's buffer, so a full disk can show up only at this flush; ferror
  // also catches a write that failed earlier.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "tav: cannot write standard output\n");
    // Only a success is turned into a failure; a command that already failed keeps its own status.
    if (status == tav::kExitOk) status = tav::kExitStartup;
  }
  return status;
}

}  // namespace

// Declares the commands, parses the arguments and runs the one command chosen. Options write
// straight into the locals declared here, so each of them must stay alive until the parse is over
// and the command has used it. A new command needs its subcommand, its locals and a branch in
// `run`; if it has subcommands of its own, those need fallthrough as well.
int main(int argc, char** argv) {
  CLI::App app{"tav: keep and find clips of web pages in the TavExt store"};
  app.footer(std::string("\n") + tav::kExitCodeHelp);
  // Exactly one command: `tav` alone is a usage error, and the dispatch below can count on a
  // single top-level command having been parsed.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("tav ") + TAV_VERSION);

  GlobalOptions global;
  app.add_flag("--json", global.json, "Print JSON for machines instead of tables");
  app.add_flag("--password-stdin", global.passwordStdin,
               "Read passwords from standard input, one per line (never from arguments)");

  CLI::App* exec = app.add_subcommand("exec", "Run one bridge command and print its value");
  exec->footer(
      "Usage: tav exec COMMAND [P0 ...]. Prints the value text; nothing when the "
      "command has no value.");
  // Everything after `exec` is the command and its parameters, also words
  // that look like options ("-5").
  exec->prefix_command();
  // The words end up in exec->remaining(), in the order given. `tav exec` alone passes the parser
  // and leaves that list empty, which the code below has to allow for.
  exec->allow_extras();

  CLI::App* batch = app.add_subcommand(
      "batch", "Run commands read as JSON Lines from standard input (one session)");

  SaveOptions save;
  CLI::App* saveCmd = app.add_subcommand("save", "Save a clip of a page; prints its number");
  saveCmd->add_option("URL", save.url, "Address of the page")->required();
  saveCmd->add_option("--keyword,-k", save.keyword, "Keyword of the clip")->required();
  saveCmd->add_option("--title,-t", save.title, "Title of the page");
  saveCmd->add_option("--points,-p", save.points, "Point value (default 0)");
  saveCmd->add_option("--review,-r", save.review, "Review text");
  // Optional, so that a site left out (take the address's host) differs from one given as empty.
  addOptional(saveCmd, "--site", &save.site, "Site (default: the address's host)");
  saveCmd->add_option("--org", save.org, "Organisation");
  saveCmd->add_option("--icon", save.icon, "Address of the page's icon");

  ListOptions list;
  CLI::App* listCmd = app.add_subcommand("list", "List clips, ten to a page");
  listCmd->add_option("--keyword,-k", list.keyword, "Keyword, or words of one");
  listCmd->add_option("--site", list.site, "Only clips of this site");
  listCmd->add_option("--org", list.org, "Only clips of this organisation");
  listCmd->add_option("--since", list.since, "From this time on: SECONDS since 1970 or YYYY-MM-DD");
  listCmd->add_option("--until", list.until, "Before this time: SECONDS or YYYY-MM-DD");
  listCmd->add_option("--sort", list.sort,
                      "time (newest first, default) or points (highest first)");
  listCmd->add_flag("--words", list.words, "Match the keyword's words only as whole words");
  CLI::Option* page = listCmd->add_option("--page", list.page, "Page to show (default 1)");
  // Naming a page and asking for every page contradict each other, so giving both is a usage
  // error.
  listCmd->add_flag("--all", list.all, "Show every page")->excludes(page);

  // Shared by `review` and `rm`: only one of them can be parsed in a run, so they cannot overwrite
  // each other's number. `path` and `settingName` below are shared in the same way.
  std::string clip;
  CLI::App* reviewCmd = app.add_subcommand("review", "Show a clip with its review");
  reviewCmd->add_option("N", clip, "Clip number")->required();

  EditOptions edit;
  CLI::App* editCmd = app.add_subcommand("edit", "Change a clip's points or review");
  editCmd->add_option("N", edit.clip, "Clip number")->required();
  // Both edit options are optional so that the one not given can be told from one set to an empty
  // text.
  addOptional(editCmd, "--points,-p", &edit.points, "New point value");
  addOptional(editCmd, "--review,-r", &edit.review, "New review text");

  CLI::App* rmCmd = app.add_subcommand("rm", "Delete a clip");
  rmCmd->add_option("N", clip, "Clip number")->required();

  std::string clips;
  CLI::App* scheduleCmd =
      app.add_subcommand("schedule", "Show the named clips, highest points first");
  // Arrives as one string, commas included; CLI11 does not split it here.
  scheduleCmd->add_option("LIST", clips, "Clip numbers: N,N,...")->required();

  CLI::App* loginCmd = app.add_subcommand(
      "login", "Unlock the store for the TavExt programs running now (asks for the password)");

  CLI::App* lockCmd = app.add_subcommand("lock", "Lock the store (forget the login)");

  bool removePassword = false;
  CLI::App* passwdCmd = app.add_subcommand("passwd", "Set or change the store's password");
  passwdCmd->add_flag("--remove", removePassword, "Remove the password instead");

  std::string path, value;
  CLI::App* configCmd = app.add_subcommand("config", "Read or write a configuration value");
  // `tav config` without get or set is a usage error, so the dispatch tests those two and never
  // configCmd itself.
  configCmd->require_subcommand(1);
  CLI::App* configGet = configCmd->add_subcommand("get", "Print the value at PATH");
  configGet->add_option("PATH", path, "Slash-separated path, e.g. panel/width")->required();
  CLI::App* configSet = configCmd->add_subcommand("set", "Write VALUE at PATH");
  configSet->add_option("PATH", path, "Slash-separated path")->required();
  configSet->add_option("VALUE", value, "The value")->required();

  CLI::App* sessionsCmd = app.add_subcommand("sessions", "List the open browser windows");

  std::string settingName, settingValue;
  CLI::App* settingCmd = app.add_subcommand(
      "setting", "Read or write one of your settings (also those scripts may not write)");
  settingCmd->require_subcommand(1);
  CLI::App* settingGetCmd = settingCmd->add_subcommand("get", "Print the setting NAME");
  settingGetCmd->add_option("NAME", settingName, "Setting name, e.g. DatDir")->required();
  CLI::App* settingSetCmd = settingCmd->add_subcommand("set", "Write VALUE into the setting NAME");
  settingSetCmd->add_option("NAME", settingName, "Setting name, e.g. BrowserFF")->required();
  settingSetCmd->add_option("VALUE", settingValue, "The value (\"\" empties it)")->required();

  ImportOptions importOptions;
  CLI::App* importCmd = app.add_subcommand(
      "import", "Add the bookmarks of a file as clips (browser HTML, Chromium, Firefox, tav JSON)");
  importCmd->add_option("FILE", importOptions.file, "Bookmark file")->required();
  importCmd->add_option("--format", importOptions.format,
                        "html, chromium (Bookmarks), firefox (places.sqlite) or json (tav export); "
                        "default: found from the content");

  ExportOptions exportOptions;
  CLI::App* exportCmd = app.add_subcommand(
      "export", "Write every clip as bookmark HTML, JSON or Markdown (decrypted: FILE is 0600)");
  exportCmd->add_option("FILE", exportOptions.file, "File to write (default: standard output)");
  exportCmd->add_option("--format", exportOptions.format, "html (default), json or md");

  // The global flags may also follow the command's name.
  for (CLI::App* sub : app.get_subcommands({})) {
    // exec is left out so that a "--json" behind it stays a parameter of the bridge command; for
    // exec the global flags go in front: `tav --json exec ...`. The loop sees only subcommands
    // that already exist, so it has to follow the last add_subcommand on app.
    if (sub != exec) sub->fallthrough();
  }
  // The loop above reaches only the direct children of app. An unknown option climbs one level at
  // a time, from get to config to app, so the inner commands need the setting too.
  configGet->fallthrough();
  configSet->fallthrough();
  settingGetCmd->fallthrough();
  settingSetCmd->fallthrough();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports through exceptions; this is the one place they end.
    int code = app.exit(e);
    // --help and --version also arrive as exceptions, with code 0. CLI11's various error codes are
    // all folded into the one usage status.
    return code == 0 ? tav::kExitOk : tav::kExitUsage;
  }
  // Settings need neither the region nor the store: they work when the
  // store cannot open.
  if (settingGetCmd->parsed()) return finishOutput(settingGet(settingName, global.json));
  if (settingSetCmd->parsed()) {
    return finishOutput(settingSet(settingName, settingValue, global.json));
  }
  // Declared before `commands`, which is built on it, and so destroyed after it.
  TavSession session;
  std::string error;
  int opened = session.open(&error);
  if (opened != tav::kExitOk) {
    // exec and batch go on without the store: their setting and browser
    // commands still work, and store commands answer the reason. Without the
    // region (or the instance root) nothing works, so nothing goes on.
    bool storeless = !session.storeError().empty() &&
                     (batch->parsed() || (exec->parsed() && !exec->remaining().empty() &&
                                          !commandNeedsStore(exec->remaining().front())));
    // A non-empty storeError() tells a store that failed from a region that did. batch always goes
    // on, since its commands are not read yet; exec goes on only if its command can do without the
    // store, and the emptiness test has to come before front().
    if (!storeless) {
      std::fprintf(stderr, "tav: %s\n", error.c_str());
      return opened;
    }
    // Goes to standard error, so standard output holds nothing but the command's own answer.
    std::fprintf(stderr, "tav: warning: %s; commands that need the store fail\n", error.c_str());
  }
  UserCommands commands(session, global);
  // The return type is deduced, so each branch must return the same type. The order of the tests
  // does not matter, as only one of them can be true.
  auto run = [&](UserCommands& c) {
    if (exec->parsed()) return c.exec(exec->remaining());
    if (batch->parsed()) return c.batch();
    if (saveCmd->parsed()) return c.save(save);
    if (listCmd->parsed()) return c.list(list);
    if (reviewCmd->parsed()) return c.review(clip);
    if (editCmd->parsed()) return c.edit(edit);
    if (rmCmd->parsed()) return c.remove(clip);
    if (scheduleCmd->parsed()) return c.schedule(clips);
    if (loginCmd->parsed()) return c.login();
    if (lockCmd->parsed()) return c.lock();
    if (passwdCmd->parsed()) return c.passwd(removePassword);
    if (configGet->parsed()) return c.configGet(path);
    if (configSet->parsed()) return c.configSet(path, value);
    if (sessionsCmd->parsed()) return c.sessions();
    if (importCmd->parsed()) return c.importClips(importOptions);
    if (exportCmd->parsed()) return c.exportClips(exportOptions);
    // Reached only when a subcommand was declared above but given no branch here.
    return tav::kExitUsage;
  };
  // The check comes after the command, so `tav export` onto a full disk fails even if the command
  // itself reported success.
  return finishOutput(run(commands));
}
