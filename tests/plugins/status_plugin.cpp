// A data-source stand-in for the loader tests: built once with the status
// function and once without it.
#include <cstdint>

#ifdef VANTLE_EXPORT_STATUS
extern "C" __attribute__((visibility("default"))) std::int32_t GetZKButtonStatus(std::uint32_t* button,
                                                                                 std::uint32_t* location) {
    if (button) *button = 3;
    if (location) *location = 0;
    return 0;
}
#else
extern "C" __attribute__((visibility("default"))) int VantleUnrelatedExport() {
    return 1;
}
#endif
