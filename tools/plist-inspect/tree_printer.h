// Prints an object tree indented, one value per line, for people to read.
// Data that holds a typedstream is decoded and printed as structure in place.
#pragma once

#include <ostream>

#include "platform/foundation/object.h"

namespace plist_inspect {

void printTree(std::ostream& out, const platform::ObjectPtr& root);

}  // namespace plist_inspect
