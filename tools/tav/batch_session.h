// `tav batch`: the scripting interface. One session keeps the region and the
// store open while it reads JSON Lines:
//
//   in:  ["wdClipSave", "0", "", "example.com", "https://example.com/", ...]
//   out: ["wdClipSave", "17"]
//
// Each input line is a JSON array of strings (command name, then its
// parameters); each answer is the bridge's result list as a JSON array of
// strings, one line, flushed. An empty line is skipped. A line that is not
// an array of strings, is longer than kMaxBatchLine, or holds invalid UTF-8
// or a NUL character, is answered {"error": "..."} and the session goes on.
// End of input ends the session.
//
// Main thread; reads fd 0, writes the given stream.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class TavSession;

inline constexpr size_t kMaxBatchLine = 1 << 20;

// Runs the session; the exit status (0 at end of input, 1 when the output
// cannot be written or the input cannot be read).
int runBatch(TavSession& session, int inputFd, std::FILE* output);

// Reads one input line as a command. False with *error set for a line that
// is not a JSON array of strings (no NUL characters).
bool parseBatchLine(std::string_view line, std::vector<std::string>* command, std::string* error);

// The answer line for a result list (without the newline).
std::string batchAnswer(const std::vector<std::string>& result);
