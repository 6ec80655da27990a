// How long a text that a script puts into a record of the shared region may
// be.
//
// The region is 8 pages of 32 KB shared by every browser window of the user;
// no single buffer can be larger than 28,664 bytes, and a page's selected
// text can be far longer. So every text that a script command stores in a
// region record (the URL, ICON, TITLE, ELT, TEXT, SEARCH and KEYWORD fields
// of a browser record, and the queued and pending hand-over texts of the
// root record) is held to kMaxRecordText bytes of UTF-8:
//
//   * An address (URL, ICON) that is longer is refused: a cut address names
//     another page, and the panel saves clips from the address it reads
//     back. The command answers the failure and the field is left empty.
//   * Every other text is cut to its longest prefix of at most
//     kMaxRecordText bytes that ends on a character boundary (a multi-byte
//     UTF-8 sequence is never split), and the command succeeds.
//
// The commands apply these rules (bridge/browser_state.cc); this header gives
// them the limit and the cut. Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr size_t kMaxRecordText = 4096;

// The longest prefix of text that has at most maxBytes bytes and does not
// end inside a UTF-8 sequence. Bytes that are no valid UTF-8 are kept as
// they are: at most three continuation bytes are given up at the cut.
std::string_view cutAtCharBoundary(std::string_view text, size_t maxBytes = kMaxRecordText);
