#include "open_browser.h"

#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>

#include "random_token.h"

namespace fs = std::filesystem;

// The user's own temporary folder is readable by that user alone (its
// access list), as the mode-0600 file is on Linux.  ShellExecute hands the
// file to the default browser; no process of ours is left to wait for.
bool BrowserOpener::open(const std::string& url) {
  wchar_t temp[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) return false;
  fs::path folder = fs::path(temp) / ("klangbau-web-" + random_token());
  std::error_code error;
  if (!fs::create_directory(folder, error)) return false;
  folder_ = folder.string();
  fs::path file = folder / "klangbau.html";
  file_ = file.string();
  {
    std::ofstream out(file, std::ios::binary);
    out << "<!DOCTYPE html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
           "<meta http-equiv=\"refresh\" content=\"0;url=" << url << "\"><title>Klangbau</title>"
           "<a href=\"" << url << "\">Klangbau öffnen</a>\n";
    if (!out) return false;
  }
  HINSTANCE result = ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

BrowserOpener::~BrowserOpener() {
  std::error_code error;
  if (!file_.empty()) fs::remove(file_, error);
  if (!folder_.empty()) fs::remove(folder_, error);
}
