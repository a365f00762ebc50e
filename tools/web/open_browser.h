// Opens the page in the user's default browser without the token ever
// standing in a command line (which every local user can read): the browser
// is given a file of the user's own (mode 0600, in a folder only the user can
// enter) that leads on to the tokened address.
#pragma once

#include <string>

class BrowserOpener {
 public:
  // Writes the file and starts the browser on it; false when it cannot.
  bool open(const std::string& url);
  ~BrowserOpener();  // removes the file and its folder

 private:
  std::string folder_;
  std::string file_;
};
