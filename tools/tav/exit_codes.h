// Exit statuses of tav; the README and `tav --help` list them too.
#pragma once

#include <string>
#include <utility>

namespace tav {

inline constexpr int kExitOk = 0;
// The program could not start: libClipstore.so missing, the store files
// cannot be opened, standard output is gone.
inline constexpr int kExitStartup = 1;
// The store is locked: no password given, or a wrong one.
inline constexpr int kExitLocked = 2;
// `tav exec`: the bridge knows no such command.
inline constexpr int kExitUnknownCommand = 3;
// A store operation failed with a database error.
inline constexpr int kExitDatabase = 4;
// Bad usage: unknown option, bad number or date, missing value.
inline constexpr int kExitUsage = 5;
// No clip has the given number.
inline constexpr int kExitNoClip = 6;
// `tav import` stopped by SIGINT or SIGTERM (128 + the signal's number, as
// shells report it for Ctrl-C).
inline constexpr int kExitInterrupted = 130;

inline constexpr char kExitCodeHelp[] =
    "Exit status: 0 ok, 1 cannot start (store library or files), 2 store is locked "
    "or wrong password, 3 unknown command (exec), 4 database error, 5 bad usage "
    "or value, 6 no such clip, 130 import interrupted.";

// A failed step: the exit status and the message for standard error.
struct Failure {
  int code = kExitOk;
  std::string message;
  bool failed() const { return code != kExitOk; }
};

inline Failure ok() { return Failure{}; }
inline Failure fail(int code, std::string message) { return Failure{code, std::move(message)}; }

}  // namespace tav
