// Reading passwords. Never from the command line (other users see it in
// the process list, shells keep it in their history): either from the
// terminal on standard input with echo off, the prompt on standard error,
// or, with --password-stdin, one line of standard input per password.
//
// Main thread only (the terminal state is process-wide).
#pragma once

#include <string>

enum class PasswordSource {
  kNone,      // no terminal and no --password-stdin: a password cannot be asked for
  kTerminal,  // standard input is a terminal
  kStdin,     // --password-stdin
};

PasswordSource passwordSource(bool passwordStdin);

// Reads one password (without its line end) into *out. False at end of
// input, on a read error, or for kNone.
bool readPassword(PasswordSource source, const char* prompt, std::string* out);

// Overwrites a password's characters before the string is released.
void wipePassword(std::string* password);
