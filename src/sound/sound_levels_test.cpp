// The check's warnings of a sound: each WAV case is checked in memory with
// --json, and the warning events it tells are compared with the expected.
#include "sound/sound_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/memory_files.h"
#include "testing/json_lines.h"
#include "testing/testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr double PI = 3.14159265358979323846;

// A 16-bit sample for each of `count` places.
Bytes samples16(size_t count, const std::function<int(size_t)>& sample) {
  Bytes data;
  for (size_t i = 0; i < count; ++i) {
    int s = std::clamp(sample(i), -32768, 32767);
    data.push_back(static_cast<uint8_t>(s & 0xFF));
    data.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  return data;
}

Bytes samples8(size_t count, const std::function<int(size_t)>& sample) {
  Bytes data;
  for (size_t i = 0; i < count; ++i) data.push_back(static_cast<uint8_t>(std::clamp(sample(i), 0, 255)));
  return data;
}

// A 441 Hz sine at `rate` with the peak `amplitude` around `centre`.
std::function<int(size_t)> sine(double amplitude, uint32_t rate, double centre = 0) {
  return [=](size_t i) {
    return static_cast<int>(std::lround(centre + amplitude * std::sin(2 * PI * 441 * i / rate)));
  };
}

// Zero everywhere but full scale at `first` and on for `length` samples.
std::function<int(size_t)> full_scale_run(size_t first, size_t length) {
  return [=](size_t i) { return i >= first && i < first + length ? 32767 : 1000; };
}

// Slots 0 to 11, which a list must fill together, each with `sound(slot)`.
std::string twelve_slots(const std::function<std::string(int)>& sound) {
  std::string lines;
  for (int slot = 0; slot < 12; ++slot)
    lines += (slot < 10 ? "0" : "") + std::to_string(slot) + ": " + sound(slot) + "\n";
  return lines;
}

// The warning events of a project of one sound in slots 0 to 11, checked
// with --json.
std::vector<nlohmann::json> warnings_of(const Bytes& wav, const std::string& directives = "**32MBit\n") {
  MemoryFiles files;
  files.put("list.txt", "**4.Generation\n" + directives + twelve_slots([](int) { return "a.wav"; }));
  files.put("cv.txt", std::string());
  files.put("a.wav", wav);
  InProcessRun run;
  run_in_memory(&run, files, {"--json", "--check", "list.txt", "cv.txt"});
  EXPECT_EQ(run.status, 0) << run.out;
  return events_of(json_lines(run.out), "warning");
}

std::vector<std::string> kinds(const std::vector<nlohmann::json>& warnings) {
  std::vector<std::string> found;
  for (const nlohmann::json& warning : warnings) found.push_back(warning["kind"]);
  return found;
}

}  // namespace

TEST(SoundWarnings, EachKindOfSoundWarnsOfWhatIsWrongWithItAndNothingElse) {
  const uint32_t piece = 32768;  // the samples the staging reads at a time
  struct Case {
    const char* name;
    Bytes wav;
    std::vector<std::string> kinds;
  } cases[] = {
      {"clean 16-bit at 11025 Hz", make_wav(11025, 16, 1, samples16(5000, sine(20000, 11025))), {}},
      {"clean 16-bit at 22050 Hz", make_wav(22050, 16, 1, samples16(5000, sine(20000, 22050))), {}},
      {"clean 8-bit at 11025 Hz", make_wav(11025, 8, 1, samples8(5000, sine(100, 11025, 128))), {}},
      {"44.1 kHz", make_wav(44100, 16, 1, samples16(5000, sine(20000, 44100))), {"sample_rate"}},
      {"8 kHz", make_wav(8000, 8, 1, samples8(5000, sine(100, 8000, 128))), {"sample_rate"}},
      // -30.3 dBFS, and -23.9 dBFS just above the line.
      {"quiet 16-bit", make_wav(11025, 16, 1, samples16(5000, sine(1000, 11025))), {"quiet_16_bit"}},
      {"16-bit just loud enough", make_wav(11025, 16, 1, samples16(5000, sine(2100, 11025))), {}},
      {"16-bit silence", make_wav(11025, 16, 1, samples16(5000, [](size_t) { return 0; })), {}},
      {"quiet 8-bit keeps all it has", make_wav(11025, 8, 1, samples8(5000, sine(4, 11025, 128))), {}},
      {"16-bit clipped", make_wav(11025, 16, 1, samples16(5000, sine(40000, 11025))), {"clipping"}},
      {"8-bit clipped", make_wav(11025, 8, 1, samples8(5000, sine(200, 11025, 128))), {"clipping"}},
      {"two full-scale samples in a row are a peak",
       make_wav(11025, 16, 1, samples16(5000, full_scale_run(100, 2))), {}},
      {"three in a row at the start", make_wav(11025, 16, 1, samples16(5000, full_scale_run(0, 3))),
       {"clipping"}},
      {"three in a row at the end", make_wav(11025, 16, 1, samples16(5000, full_scale_run(4997, 3))),
       {"clipping"}},
      {"three in a row across two pieces",
       make_wav(11025, 16, 1, samples16(2 * piece, full_scale_run(piece - 2, 3))), {"clipping"}},
      {"two at the end of a piece and one after a gap",
       make_wav(11025, 16, 1, samples16(2 * piece, [&](size_t i) {
                  return i == piece - 2 || i == piece - 1 || i == piece + 1 ? 32767 : 1000;
                })),
       {}},
      {"8-bit DC offset", make_wav(11025, 8, 1, samples8(5000, sine(50, 11025, 128 + 32))),
       {"dc_offset"}},
      {"16-bit DC offset", make_wav(11025, 16, 1, samples16(5000, sine(10000, 11025, -8000))),
       {"dc_offset"}},
      {"44.1 kHz and quiet", make_wav(44100, 16, 1, samples16(5000, sine(1000, 44100))),
       {"sample_rate", "quiet_16_bit"}},
  };
  for (const Case& c : cases) {
    std::vector<nlohmann::json> warnings = warnings_of(c.wav);
    EXPECT_EQ(kinds(warnings), c.kinds) << c.name;
    for (const nlohmann::json& warning : warnings) {
      // Each names the slot and the list's line and file, as the list writes it.
      EXPECT_EQ(warning["slot"], 0) << c.name;
      EXPECT_EQ(warning["line"], 3) << c.name;
      EXPECT_EQ(warning["written"], "a.wav") << c.name;
    }
  }
}

TEST(SoundWarnings, FiguresTellHowWrongASoundIs) {
  std::vector<nlohmann::json> rate = warnings_of(make_wav(44100, 16, 1, samples16(4410, sine(20000, 44100))));
  ASSERT_EQ(rate.size(), 1u);
  EXPECT_EQ(rate[0]["rate"], 44100);
  EXPECT_EQ(rate[0]["plays_at"], 11025);
  EXPECT_EQ(rate[0]["speed"], 0.25);  // a quarter of its speed, four times the flash
  EXPECT_EQ(rate[0]["samples"], 4410);

  std::vector<nlohmann::json> quiet = warnings_of(make_wav(11025, 16, 1, samples16(4410, sine(1000, 11025))));
  ASSERT_EQ(quiet.size(), 1u);
  EXPECT_NEAR(quiet[0]["peak_dbfs"].get<double>(), 20 * std::log10(1000 / 32768.0), 0.05);

  std::vector<nlohmann::json> clipped =
      warnings_of(make_wav(11025, 16, 1, samples16(5000, full_scale_run(10, 7))));
  ASSERT_EQ(clipped.size(), 1u);
  EXPECT_EQ(clipped[0]["clipped_samples"], 7);
  EXPECT_EQ(clipped[0]["longest_run"], 7);

  std::vector<nlohmann::json> offset =
      warnings_of(make_wav(11025, 8, 1, samples8(4410, [](size_t) { return 0x80 + 32; })));
  ASSERT_EQ(offset.size(), 1u);
  EXPECT_EQ(offset[0]["mean_offset"], 0.25);
}

// A sound shared by several slots is measured once, where it is staged.
TEST(SoundWarnings, ASharedSoundWarnsOnceAtItsFirstSlot) {
  MemoryFiles files;
  files.put("list.txt", "**4.Generation\n**32MBit\n" +
                            twelve_slots([](int slot) { return slot % 4 == 0 ? "a.wav" : "b.wav"; }));
  files.put("cv.txt", std::string());
  files.put("a.wav", make_wav(44100, 8, 1, samples8(3000, sine(100, 44100, 128))));
  files.put("b.wav", make_wav(11025, 8, 1, samples8(3000, sine(100, 11025, 128))));
  InProcessRun run;
  run_in_memory(&run, files, {"--json", "--check", "list.txt", "cv.txt"});
  std::vector<nlohmann::json> warnings = events_of(json_lines(run.out), "warning");
  ASSERT_EQ(warnings.size(), 1u) << run.out;
  EXPECT_EQ(warnings[0]["slot"], 0);
}

TEST(SoundWarnings, AnImageAbove95PercentOfTheFlashIsNearlyFull) {
  const uint32_t flash = 0x108000;  // **8MBit
  const uint32_t before_sounds = 4752;  // header and directory
  struct Case {
    uint32_t samples;
    bool warns;
  } cases[] = {
      {static_cast<uint32_t>(0.95 * flash) - before_sounds, false},
      {static_cast<uint32_t>(0.95 * flash) - before_sounds + 1, true},
      {flash - before_sounds, true},
  };
  for (const Case& c : cases) {
    std::vector<nlohmann::json> warnings =
        warnings_of(make_wav(11025, 8, 1, Bytes(c.samples, 0x80)), "**8MBit\n");
    ASSERT_EQ(warnings.size(), c.warns ? 1u : 0u) << c.samples;
    if (!c.warns) continue;
    EXPECT_EQ(warnings[0]["kind"], "flash_nearly_full");
    EXPECT_EQ(warnings[0]["used_bytes"], before_sounds + c.samples);
    EXPECT_EQ(warnings[0]["max_bytes"], flash);
    EXPECT_FALSE(warnings[0].contains("slot"));
  }
}

// The measure of a file read in pieces of any size is the measure of the
// whole: a run of full-scale samples is found wherever the pieces cut it.
TEST(SoundLevels, PiecesOfAnySizeMeasureAsTheWhole) {
  Bytes data = samples8(300, [](size_t i) { return i % 50 < 4 ? 255 : (i % 7 == 0 ? 0 : 100); });
  SampleLevels whole;
  measure_8_bit(whole, data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_GT(whole.clipped, 0u);
  for (uint32_t size : {1u, 2u, 3u, 5u, 64u, 65u, 67u, 130u}) {
    SampleLevels pieces;
    for (uint32_t at = 0; at < data.size(); at += size)
      measure_8_bit(pieces, data.data() + at,
                    std::min<uint32_t>(size, static_cast<uint32_t>(data.size()) - at));
    EXPECT_EQ(pieces.count, whole.count) << size;
    EXPECT_EQ(pieces.sum, whole.sum) << size;
    EXPECT_EQ(pieces.lowest, whole.lowest) << size;
    EXPECT_EQ(pieces.highest, whole.highest) << size;
    EXPECT_EQ(pieces.clipped, whole.clipped) << size;
    EXPECT_EQ(pieces.longest_run, whole.longest_run) << size;
  }
}
