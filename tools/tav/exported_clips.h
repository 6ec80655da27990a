// The clips of an export as the writers of HTML and Markdown take them:
// copied out of the store's walk, grouped by organisation.
//
// HTML and Markdown group clips under their organisation's folders, which
// needs every clip before the first line is written; JSON is written while
// the store walks (clip_json_format.h) and keeps nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct ExportedClip {
  int32_t clip = 0;
  std::string url, title, icon, org, site, keyword, review;
  int32_t points = 0;
  int64_t clipTime = 0;
  int64_t pageTime = 0;
};

// Netscape bookmark HTML, as browsers and bookmark tools import it: the
// organisation's parts ("a/b") as nested <H3> folders, the keyword's words
// as TAGS, the review as <DD>, the clip's time as ADD_DATE.
bool writeNetscapeHtml(std::FILE* out, std::vector<ExportedClip> clips);
// A readable Markdown list: one section per organisation, one item per clip
// with its keyword, points and date, the review quoted below.
bool writeMarkdown(std::FILE* out, std::vector<ExportedClip> clips);
