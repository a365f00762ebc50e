// The objects of a --json run's stdout, one a line.  Every line must parse
// as JSON and be an object with "event"; a line that does not fails the
// test that reads it.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

inline std::vector<nlohmann::json> json_lines(const std::string& out) {
  std::vector<nlohmann::json> objects;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "a last line without its line end: " << out.substr(start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(object.is_discarded()) << "not JSON: " << line;
    EXPECT_TRUE(object.is_object() && object.contains("event")) << "no event: " << line;
    if (!object.is_discarded()) objects.push_back(object);
    start = end + 1;
  }
  return objects;
}

// The objects of one kind of event.
inline std::vector<nlohmann::json> events_of(const std::vector<nlohmann::json>& objects,
                                             const std::string& kind) {
  std::vector<nlohmann::json> found;
  for (const nlohmann::json& object : objects)
    if (object.value("event", "") == kind) found.push_back(object);
  return found;
}

// What every --json output must be: JSON Lines, "format": 1 on the first
// object, "end" with the run's status last.
inline std::vector<nlohmann::json> expect_json_run(const std::string& out, int status) {
  std::vector<nlohmann::json> objects = json_lines(out);
  EXPECT_FALSE(objects.empty());
  if (objects.empty()) return objects;
  EXPECT_EQ(objects.front().value("format", 0), 1) << objects.front().dump();
  EXPECT_EQ(objects.back().value("event", ""), "end") << objects.back().dump();
  EXPECT_EQ(objects.back().value("status", -1), status) << objects.back().dump();
  for (size_t i = 1; i < objects.size(); ++i) EXPECT_FALSE(objects[i].contains("format"));
  return objects;
}

// The names of the events, in order: what a run said, at a glance.
inline std::vector<std::string> event_names(const std::vector<nlohmann::json>& objects) {
  std::vector<std::string> names;
  for (const nlohmann::json& object : objects) names.push_back(object.value("event", ""));
  return names;
}

// The first event named `kind`; an empty object, and a failure, when there
// is none.
inline nlohmann::json event_named(const std::vector<nlohmann::json>& objects,
                                  const std::string& kind) {
  std::vector<nlohmann::json> found = events_of(objects, kind);
  if (!found.empty()) return found.front();
  ADD_FAILURE() << "no event " << kind;
  return nlohmann::json::object();
}
