// The built-in proxy factories (com_proxies.cc), registered by com_marshal.cc.
#pragma once

#include <memory>

#include "platform/com_marshal.h"

namespace platform {

HRESULT makeUnknownProxy(std::shared_ptr<RemoteTarget> target, void** out);
HRESULT makeDispatchProxy(std::shared_ptr<RemoteTarget> target, void** out);

}  // namespace platform
