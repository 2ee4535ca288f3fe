// Paths of the build tree as a Windows program under Wine sees them.
#pragma once

#include <string>

// Wine maps the Unix root to drive Z:.
inline std::string UnixToWine(const std::string& unixPath)
{
    std::string path = "Z:" + unixPath;
    for (char& ch : path)
        if (ch == '/')
            ch = '\\';
    return path;
}
