// klangbau-web's command line: every bad value is refused at start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

// This prepends a program name as argv[0], because parse_web_options starts reading at index 1.
// The vector is taken by value, so each call inserts into its own copy.
bool parse(std::vector<const char*> args, WebOptions* options, std::string* error) {
  args.insert(args.begin(), "klangbau-web");
  return parse_web_options(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(WebOptions, RefusesBadValuesAtStart) {
  // Each case breaks one rule: not a number, below or above the range, a unit suffix, empty, an
  // exponent, a leading space, a missing value, or an unknown name.
  const std::vector<std::vector<const char*>> refused = {
      {"--seite-weg", "abc"}, {"--seite-weg", "0"},  {"--seite-weg", "5s"},
      {"--seite-weg", ""},    {"--port", "70000"},   {"--port", "-1"},
      {"--pruefzeit", "1e3"}, {"--port"},            {"--unbekannt", "1"},
      {"--seite-weg", " 4"},
  };
  for (const auto& args : refused) {
    WebOptions options;
    std::string error;
    EXPECT_FALSE(parse(args, &options, &error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
}

TEST(WebOptions, TakesGoodValues) {
  WebOptions options;
  std::string error;
  // --no-browser sits between valued options to show that it consumes no value of its own.
  ASSERT_TRUE(parse({"--port", "8123", "--no-browser", "--seite-weg", "4", "--pruefzeit", "30",
                     "--klangbau", "/opt/kb"},
                    &options, &error))
      << error;
  EXPECT_EQ(options.port, 8123);
  EXPECT_FALSE(options.browser);
  EXPECT_EQ(options.tab_gone_seconds, 4);
  EXPECT_EQ(options.check_seconds, 30);
  EXPECT_EQ(options.klangbau, "/opt/kb");
}

}  // namespace
