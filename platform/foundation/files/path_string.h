// Path-string operations with the platform's semantics: components are
// separated by "/", a trailing "/" does not count, "/" alone is the root.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string lastPathComponent(std::string_view path);
std::string stringByDeletingLastPathComponent(std::string_view path);
std::string pathExtension(std::string_view path);
std::string stringByDeletingPathExtension(std::string_view path);
std::string stringByAppendingPathComponent(std::string_view path, std::string_view component);
std::string stringByAppendingPathExtension(std::string_view path, std::string_view extension);
// "~" and "~/..." become the current user's home folder; "~user" is left alone.
std::string stringByExpandingTildeInPath(std::string_view path);
// True when `name` is exactly one component: not empty, no "/", not "." or
// "..". Names read from files pass this before they are joined to a folder.
bool isSinglePathComponent(std::string_view name);

}  // namespace platform
