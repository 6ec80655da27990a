// The formats `tav import` reads, named on the command line or told apart
// by their first bytes.
#pragma once

#include <string>
#include <string_view>

enum class ImportFormat { kUnknown, kHtml, kChromium, kFirefox, kJson };

// "html", "chromium", "firefox", "json"; kUnknown for any other name.
ImportFormat importFormatNamed(std::string_view name);
// How a person calls the format ("Netscape bookmark HTML", ...).
const char* importFormatTitle(ImportFormat format);
// The format of a file that begins with `head` (its first kilobytes):
// SQLite's file header is places.sqlite; a JSON object with our "format" is
// our export, one with "roots" Chromium's Bookmarks; a Netscape DOCTYPE, or
// <DL>/<DT> markup, is bookmark HTML.
ImportFormat detectImportFormat(std::string_view head);
