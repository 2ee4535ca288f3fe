// A shared list with a name this computer's code page cannot hold, for the tests of every
// path that reads or writes category names.
#pragma once

#include <string>

namespace codepagetest {

// A list as Outlook's editor saves it on a Unicode store, for a computer whose ANSI code
// page is 1252: "Work" and "K\xE4se" the code page holds, the name on line 2 (L with
// stroke, o acute, d, z acute) it cannot; its best-fit look-alike would be "Lodz"-like.
const wchar_t kUnicodeList[] = L"Work;9\r\n\x0141\x00F3" L"d\x017A;3\r\nK\x00E4se;4\r\n";
const wchar_t kForeignName[] = L"\x0141\x00F3" L"d\x017A";
// What the list reads as here, and the trace line of the name left out.
const char kUnicodeListSet[] = "K\xE4se:4|Work:9";
const char kUnicodeListBody[] = "K\xE4se;4\r\nWork;9\r\n";
const char kForeignNameLeftOut[] =
    "Line 2: category name not in this computer's code page, left out: <\\u0141\\u00F3d\\u017A>\n";
const char kForeignNameSkipped[] =
    "Category name not in this computer's code page, left out: <\\u0141\\u00F3d\\u017A>\n";

// No altered spelling of the foreign name in an 8-bit text: "L\xF3" or "dz" would be its
// best-fit look-alike, "?\xF3" or "d?" the one with default characters.
inline bool HoldsNoAlteredForeignName(const std::string& text)
{
    return text.find("dz") == std::string::npos && text.find("d?") == std::string::npos &&
           text.find("?\xF3") == std::string::npos && text.find("L\xF3") == std::string::npos;
}

}  // namespace codepagetest
