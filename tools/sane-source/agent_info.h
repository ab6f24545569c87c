// Names the data source in an agent bundle's information dictionary
// (Contents/Info.plist, key WQDataSourceName).
#pragma once

#include <string>

namespace sane_source {

// Rewrites the property list with the key set, through a temporary file
// renamed into place. False with a message in `error` on failure; the file
// is then as it was.
bool nameDataSource(const std::string& agentBundle, const std::string& dataSource, std::string* error);

}  // namespace sane_source
