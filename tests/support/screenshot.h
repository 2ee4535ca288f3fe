// Screenshots from inside a test program, for looking at dialogs.
//
//   SaveScreenshot(ScreenshotPath("first_run").c_str(), hDlg);
//
// writes build/screenshots/first_run.bmp (24-bit); `bash scripts/screenshot-to-png`
// turns every .bmp there into a .png beside it.
#pragma once

#include <windows.h>

#include <string>

// Repaints hWnd (NULL: nothing) and writes the screen area it covers, or the whole
// screen for NULL, as a 24-bit .bmp. False when nothing could be written.
bool SaveScreenshot(const char* pszPath, HWND hWnd = NULL);

// build/screenshots/<name>.bmp as a Windows path; the folder is made when missing.
std::string ScreenshotPath(const std::string& name);
