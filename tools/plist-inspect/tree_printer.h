// Prints an object tree indented, one value per line, for people to read.
// Data that holds a typedstream is decoded and printed as structure in place;
// other data shows its first bytes unless `fullData`. An object met again
// (archives share them) is printed as the line where it was first printed.
#pragma once

#include <ostream>

#include "platform/foundation/core/object.h"

namespace plist_inspect {

void printTree(std::ostream& out, const platform::ObjectPtr& root, bool fullData = false);

}  // namespace plist_inspect
