// The demo project of examples/demo, copied into a test's folder with its
// sounds made by make_demo_sounds.  Header-only: the paths it needs are
// compiled into the test program alone.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "testing/processes.h"

inline void copy_demo_project(const TempDir& dir) {
  for (const char* name : {"filelist.txt", "cv.txt"}) {
    std::string content = read_file(std::string(KLANGBAU_SOURCE_DIR) + "/examples/demo/" + name);
    ASSERT_FALSE(content.empty()) << name;
    dir.write(name, content);
  }
  ProcessResult sounds = run_process(MAKE_DEMO_SOUNDS_BINARY, {dir.path()});
  ASSERT_EQ(sounds.status, 0) << sounds.err;
}
