// JSON Lines on a stream: the form of every --json output of the program and
// its tools.  One object a line, written whole and flushed as it happens.
// Every object has "event"; the first also has "format": 1; the last is
// "end" with the exit status.  Texts are UTF-8 (utf8_text in
// platform/file_names.h); one that is not is replaced, never thrown about.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/events.h"  // CvValue

// Keeps the keys in the order written, so that "event" comes first.
using Json = nlohmann::ordered_json;

class JsonLines {
 public:
  // Takes each line, without its '\n', instead of a stream.
  using LineTaker = std::function<void(const std::string& line)>;

  explicit JsonLines(FILE* out) : out_(out) {}
  explicit JsonLines(LineTaker take_line) : out_(nullptr), take_line_(std::move(take_line)) {}

  // Writes `event` ({"event": ..., ...}) as one line and flushes it.
  void emit(const Json& event);
  // The last line: {"event": "end", "status": status}.  Returns `status`.
  int end(int status);

 private:
  FILE* out_;
  LineTaker take_line_;
  bool first_ = true;
  std::string line_;  // used again: a run may tell thousands of pages
};

// {"event": name}, to be filled with the event's values.
Json json_event(const char* name);

// {"1": 3, "29": 6}: CVs by their number, in the list's order.  The one
// shape of a CV list: the program's CV file, an image's header.
Json cvs_json(const std::vector<CvValue>& cvs);
