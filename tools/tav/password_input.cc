#include "tools/tav/password_input.h"

#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Longer lines are refused rather than cut: a cut password would be a
// different password.
constexpr size_t kMaxPassword = 4096;

// The terminal state to restore if a signal ends the prompt.
struct termios gSavedTerminal;
volatile sig_atomic_t gEchoOff = 0;

void restoreAndReraise(int signal) {
  if (gEchoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedTerminal);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Reads bytes up to a newline straight from the descriptor, so that a
// second password line is still there for the second call.
bool readLine(std::string* out) {
  out->clear();
  bool tooLong = false;
  for (;;) {
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return !out->empty() && !tooLong;
    if (c == '\n') break;
    if (out->size() >= kMaxPassword) {
      tooLong = true;
    } else {
      out->push_back(c);
    }
  }
  if (!out->empty() && out->back() == '\r') out->pop_back();
  return !tooLong;
}

// Turns echo off for its lifetime; a signal in between restores it too.
class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &gSavedTerminal) != 0) return;
    struct termios quiet = gSavedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    struct sigaction action {};
    action.sa_handler = restoreAndReraise;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) sigaction(s, &action, nullptr);
    gEchoOff = 1;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) gEchoOff = 0;
  }
  ~EchoOff() {
    if (gEchoOff) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
    gEchoOff = 0;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) ::signal(s, SIG_DFL);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
};

}  // namespace

PasswordSource passwordSource(bool passwordStdin) {
  if (passwordStdin) return PasswordSource::kStdin;
  if (isatty(STDIN_FILENO)) return PasswordSource::kTerminal;
  return PasswordSource::kNone;
}

bool readPassword(PasswordSource source, const char* prompt, std::string* out) {
  switch (source) {
    case PasswordSource::kNone:
      return false;
    case PasswordSource::kStdin:
      return readLine(out);
    case PasswordSource::kTerminal: {
      // Echo goes off before the prompt shows: what is typed after the
      // prompt is never echoed, and not thrown away with the typed-ahead.
      EchoOff quiet;
      std::fputs(prompt, stderr);
      std::fflush(stderr);
      return readLine(out);
    }
  }
  return false;
}

void wipePassword(std::string* password) {
  explicit_bzero(password->data(), password->size());
  password->clear();
}
