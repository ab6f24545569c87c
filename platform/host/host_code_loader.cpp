// Plug-ins are real shared objects here.
#include "platform/host/host_services.h"
#include "platform/services/code_loader_dl.h"

namespace platform::host {

std::unique_ptr<CodeLoader> makeCodeLoader() {
    return std::make_unique<DynamicCodeLoader>();
}

}  // namespace platform::host
