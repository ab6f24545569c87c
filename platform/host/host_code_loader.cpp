// Plug-ins are real shared objects here.
#include "platform/foundation/code_loader_dl.h"
#include "platform/host/host_services.h"

namespace platform::host {

std::unique_ptr<CodeLoader> makeCodeLoader() {
    return std::make_unique<DynamicCodeLoader>();
}

}  // namespace platform::host
