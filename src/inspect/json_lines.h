// The values of the tools for programs that read them (--json): JSON Lines
// on stdout, one object per event, each flushed as it happens.  Every object
// has "event"; the first also has "format": 1; the last is "end" with the
// exit status.  Text is UTF-8.  The shapes of a CV list and a slot are the
// same in klangbau-image and the virtual receiver.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/image_reader.h"
#include "inspect/image_facts.h"

// Keeps the keys in the order written, so that "event" comes first.
using Json = nlohmann::ordered_json;

// `text` as valid UTF-8: unchanged when it is, else its bytes read as
// Windows-1252 (a name from a list or a command line saved on Windows).
std::string utf8_text(const std::string& text);

class JsonLines {
 public:
  explicit JsonLines(FILE* out) : out_(out) {}
  // Writes `event` ({"event": ..., ...}) as one line and flushes it.
  void emit(const Json& event);
  // The last line: {"event": "end", "status": status}.  Returns `status`.
  int end(int status);

 private:
  FILE* out_;
  bool first_ = true;
};

// {"event": name}, to be filled with the event's values.
Json json_event(const char* name);

// {"1": 3, "29": 6}: each CV set by the image, by its number.
Json cvs_json(const std::vector<CvValue>& cvs);

// One slot's directory entry with its rate, playing time and chain links.
Json slot_json(const DirectoryEntry& entry);
