// src/presence/AppPathRules.cpp
#include "presence/AppPathRules.hpp"

#include <strings.h>

namespace quendrel
{

// Cheap tests on the text alone; the disk is never touched, so a path that passes may still name
// nothing.
bool IsAcceptableAppPath(const std::string& path)
{
    if (path.empty() || path.size() > kLongestAppPath)
        return false;
    if (path.front() != '/')
        return false;
    if (path.find('\n') != std::string::npos || path.find('\0') != std::string::npos)
        return false;
    // The size test keeps the pointer inside the string. "/X.app/" fails here, as its last four
    // bytes are "app/".
    if (path.size() < 4 || strncasecmp(path.c_str() + path.size() - 4, ".app", 4) != 0)
        return false;
    // Translocated and trashed copies are not where the application lives.
    for (const char* part : {"/AppTranslocation/", "/.Trash/", "/.Trashes/"})
    {
        if (path.find(part) != std::string::npos)
            return false;
    }
    return true;
}

}  // namespace quendrel
