// The small in-process server that the loader tests build and load
// (libinproc_server_module.so): its class id and what its objects answer.
//
// Class kEchoClassId: an IDispatch object with two members, "threadId"
// (VT_INT, the kernel id of the thread that runs the call) and "echo" (the
// first argument, unchanged). Its factory refuses aggregation.
// DllMain refuses the attach in a program whose path contains
// "explorer.exe" in any letter case, as a shell extension host would.
// When $TAV_TEST_SERVER_LOG names a file, DllMain appends a line per call:
// "attach", "refuse", "detach" (unload) or "detach at exit".
// DllCanUnloadNow answers S_OK when no object, factory or lock is left.
#pragma once

#include "platform/com_dispatch.h"
#include "platform/com_guid.h"

namespace platform::test {

inline constexpr Guid kEchoClassId{
    0x1501D3BF, 0x872D, 0x4A12, {0x80, 0xF6, 0xD4, 0xF2, 0x3F, 0x04, 0xF7, 0xEA}};
inline constexpr DispId kThreadIdMember = 1;
inline constexpr DispId kEchoMember = 2;
inline constexpr const char* kServerModuleName = "libinproc_server_module.so";

}  // namespace platform::test
