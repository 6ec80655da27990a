// Clip lists parked in browser records (PSTMT holds a process-local handle
// of the open ZuDbquery). Callers hold the record lock.
#pragma once

class ZuDbquery;
struct ZuBrowser;

// The browser record of id, or nullptr (the id is checked first).
ZuBrowser* storeBrowserRecord(int id);
// Destroys the list parked in the record, if this process parked it.
void dropParkedList(ZuBrowser* browser);
