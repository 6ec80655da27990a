// How a secured value that cannot be decrypted travels in result text.
//
// Result fields always write "{" and "}" escaped, so this field, written as
// it stands, is never the text of a stored value: readers compare the raw
// field (before decoding) with it. The value behind it is damaged or was
// written under another data key; the store keeps its bytes unchanged.
#pragma once

inline constexpr char kUnreadableField[] = "{unreadable}";
