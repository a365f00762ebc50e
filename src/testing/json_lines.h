// Test support for --json: the lines a tool wrote, parsed, with the rules
// every such output keeps checked on the way.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Every line of `out` parsed as JSON.  Fails the test where a line is no
// JSON object with a text "event", where the first lacks "format": 1, or
// where the last is not {"event": "end"} with `status` (and only it).
inline std::vector<nlohmann::json> json_lines(const std::string& out, int status) {
  std::vector<nlohmann::json> events;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "last line without a line end: " << out.substr(at);
      end = out.size();
    }
    std::string line = out.substr(at, end - at);
    at = end + 1;
    nlohmann::json event = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (event.is_discarded() || !event.is_object() || !event.contains("event") ||
        !event["event"].is_string()) {
      ADD_FAILURE() << "not a JSON event: " << line;
      continue;
    }
    events.push_back(event);
  }
  if (events.empty()) {
    ADD_FAILURE() << "no JSON lines in: " << out;
    return events;
  }
  EXPECT_EQ(events.front().value("format", 0), 1) << events.front();
  for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_NE(events[i]["event"], "end") << i;
  EXPECT_EQ(events.back()["event"], "end") << out;
  EXPECT_EQ(events.back().value("status", -1), status) << out;
  return events;
}

// The names of the events, in order: what a run said, at a glance.
inline std::vector<std::string> event_names(const std::vector<nlohmann::json>& events) {
  std::vector<std::string> names;
  for (const nlohmann::json& e : events) names.push_back(e["event"]);
  return names;
}

// The first event named `name`; an empty object when there is none.
inline nlohmann::json event_named(const std::vector<nlohmann::json>& events,
                                  const std::string& name) {
  for (const nlohmann::json& e : events)
    if (e["event"] == name) return e;
  ADD_FAILURE() << "no event " << name;
  return nlohmann::json::object();
}
