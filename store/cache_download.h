// The download behind wdCacheGet (the export is declared in clipstore.h).
//
// Files land in port::cacheDir() + "/downloads", named by the SHA-256 of the
// address; a download is written to a temporary file of its own and renamed
// into place only when complete. Bodies above the size limit fail.
//
// No record lock is held while bytes travel: wdCacheGet touches no region
// record, and a calling thread that holds the record lock (the command
// dispatcher does, for every command) has it released for the download and
// the copy, and taken back before wdCacheGet returns. A copy target that is
// not a regular file (a FIFO, a device) is refused, not opened.
#pragma once

#include <cstdint>

// Sets the size limit of a download in bytes; 0 or less restores the
// default (64 MiB). For tests, which cannot serve the default's worth of
// data quickly. Any thread; takes effect for downloads started afterwards.
void setCacheDownloadLimit(int64_t bytes);
