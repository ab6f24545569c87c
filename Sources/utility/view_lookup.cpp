/*
 * Looks a view up by tag; a null start gives null.
 */
#include "utility/Vantle_Utility.h"

platform::View* Vantle_Utility::itemInViewFromTag(platform::View* view, std::int32_t targetTag) {
    if (!view) return nullptr;
    return view->viewWithTag(targetTag);
}
