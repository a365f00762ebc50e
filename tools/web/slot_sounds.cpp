/*
 * Answers requests for one slot's sound by building the project's image in memory through the core
 * and keeping it per project. `build` runs the core with a JSON event renderer, collects each
 * slot's source file from the "slot" events, and reads the image's directory. `answer` parses the
 * slot number, rebuilds under the mutex only when the project or its stamp changed, then uses
 * `play_order` to list the chain and `played_samples` with `base64` to send each sound. A refused
 * build is kept like a good one, so the refusal is repeated until the project changes.
 */
#include "slot_sounds.h"

#include <algorithm>
#include <filesystem>

#include "base/error_exit.h"
#include "image/image.h"
#include "image/image_source.h"
#include "project_platform.h"
#include "report/json_renderer.h"
#include "run_state.h"
#include "sound/sound.h"
#include "tabs.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The top bit of ni marks the group's last slot; the other seven bits name the next slot.
const uint8_t END_OF_GROUP = 0x80;
// The three AUTO tables start one, two and three slot blocks in, so a Fahrstufe's step has the
// same offset in each.
const int FIRST_TABLE = SLOT_BLOCK, SECOND_TABLE = 2 * SLOT_BLOCK, THIRD_TABLE = 3 * SLOT_BLOCK;

// Chain bytes can name any slot, so a target outside the directory counts as having no sound.
bool has_sound(const std::vector<DirectoryEntry>& entries, int slot) {
  return slot >= 0 && slot < static_cast<int>(entries.size()) && entries[slot].sounds();
}

// The slots of `slot`'s group along ni, from the group's first slot (which
// the end-of-group flag names) to the slot that carries the flag.  A chain
// that leaves the block or never ends is no group: the slot plays alone.
std::vector<int> group_of(const std::vector<DirectoryEntry>& entries, int slot) {
  auto next = [&](int from) { return entries[from].ni & ~END_OF_GROUP; };
  auto ends = [&](int at) { return (entries[at].ni & END_OF_GROUP) != 0; };
  int at = slot;
  // The first walk goes forward to the flagged slot and gives up after SLOT_BLOCK steps, so a
  // cycle without a flag ends as a lone slot.
  for (int steps = 0; !ends(at); ++steps) {
    if (steps == SLOT_BLOCK || !has_sound(entries, next(at))) return {slot};
    at = next(at);
  }
  // The flagged slot's ni points back to the group's first slot.
  int first = next(at);
  if (!has_sound(entries, first)) return {slot};
  std::vector<int> group = {first};
  for (at = first; !ends(at); at = next(at)) {
    if (group.size() > SLOT_BLOCK || !has_sound(entries, next(at))) return {slot};
    group.push_back(next(at));
  }
  // A well-formed chain that never passes through `slot` is another slot's group, so `slot` plays
  // alone.
  if (std::find(group.begin(), group.end(), slot) == group.end()) return {slot};
  return group;
}

// Standard base64 with '=' padding; for example the single byte 0x4D gives "TQ==".
std::string base64(const uint8_t* bytes, size_t size) {
  static const char DIGITS[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    uint32_t triple = bytes[i] << 16;
    if (i + 1 < size) triple |= bytes[i + 1] << 8;
    if (i + 2 < size) triple |= bytes[i + 2];
    text += DIGITS[triple >> 18 & 63];
    text += DIGITS[triple >> 12 & 63];
    text += i + 1 < size ? DIGITS[triple >> 6 & 63] : '=';
    text += i + 2 < size ? DIGITS[triple & 63] : '=';
  }
  return text;
}

std::string file_stamp(const std::string& path) {
  std::error_code error;
  // The path's bytes are taken as UTF-8.
  fs::path file(std::u8string(path.begin(), path.end()));
  // Errors are ignored: a missing file still yields a stamp, and one that differs from an existing
  // file's.
  uintmax_t size = fs::file_size(file, error);
  auto time = fs::last_write_time(file, error);
  return std::to_string(size) + "@" + std::to_string(time.time_since_epoch().count());
}

}  // namespace

std::vector<PlayedPart> play_order(const std::vector<DirectoryEntry>& entries, int slot) {
  if (!has_sound(entries, slot)) return {};
  std::vector<PlayedPart> order;
  if (slot < SLOT_BLOCK) {
    std::vector<int> group = group_of(entries, slot);
    if (group.size() == 1) return {{slot, "slot"}};
    order.push_back({group.front(), "start"});
    // Middle slots repeat twice in turn, so the group {0,1,2,3} gives start 0, loop 1, loop 2,
    // loop 1, loop 2, end 3; a group of two has no loop.
    for (int round = 0; round < 2; ++round)
      for (size_t i = 1; i + 1 < group.size(); ++i) order.push_back({group[i], "loop"});
    order.push_back({group.back(), "end"});
    return order;
  }
  int step = slot % SLOT_BLOCK;
  if (step >= AUTO_ROWS) return {{slot, "slot"}};
  // The second table's pi names the step whose third-table sound ends the Fahrstufe: for step 5
  // the order is FIRST_TABLE+5, SECOND_TABLE+5 twice, THIRD_TABLE+pi.
  int end = THIRD_TABLE + entries[SECOND_TABLE + step].pi;
  const PlayedPart parts[] = {{FIRST_TABLE + step, "start"},
                              {SECOND_TABLE + step, "loop"},
                              {SECOND_TABLE + step, "loop"},
                              {end, "end"}};
  // Parts without a sound are dropped, so a step may play only its loop and end.
  for (const PlayedPart& part : parts)
    if (has_sound(entries, part.slot)) order.push_back(part);
  return order;
}

std::vector<uint8_t> played_samples(const std::vector<uint8_t>& image, const DirectoryEntry& entry) {
  // The sum is taken in 64 bits so that a large offset cannot wrap past the image size.
  if (uint64_t{entry.image_offset} + entry.samples > image.size()) return {};  // never from the core
  std::vector<uint8_t> samples(image.begin() + entry.image_offset,
                               image.begin() + entry.image_offset + entry.samples);
  // Flipping the top bit turns the stored signed bytes into unsigned WAV samples.
  for (uint8_t& sample : samples) sample ^= 0x80;
  return samples;
}

SlotProject slot_project(const std::string& folder, const std::string& list_path,
                         const std::string& cv_path,
                         const std::map<std::string, std::string>& edited) {
  // Both files' stamps go into the project, so editing either makes `answer` rebuild.
  return {folder, list_path, cv_path, file_stamp(list_path) + " " + file_stamp(cv_path), edited};
}

// The project read and its image made as a check makes them, into memory.
std::shared_ptr<const SlotSounds::Built> SlotSounds::build(const SlotProject& project) {
  auto built = std::make_shared<Built>();
  built->project = project;
  built->sources.assign(SLOT_COUNT, "");
  // No key wait runs here, so the callback does nothing.
  ProjectPlatform platform(project.folder, project.edited, [] {});
  auto run = std::make_unique<RunState>();  // fixed tables, too large for a stack
  run->platform = &platform;
  run->key_wait = false;
  std::vector<json> slots;
  json refusal;
  // Of the core's values only the slots' files and a refusal are read.
  JsonRenderer events(run.get(), [&](const std::string& line) {
    // Matching at position 0 is a prefix test on each event line.
    if (line.rfind(R"({"event":"slot",)", 0) == 0) slots.push_back(json::parse(line));
    if (line.rfind(R"({"event":"refused",)", 0) == 0) refusal = json::parse(line);
  });
  run->events = &events;
  std::string list = native_name(project.list_path), cv = native_name(project.cv_path);
  run->file_mode = true;
  // The pointers come from `list` and `cv`, which live until `build` returns.
  run->list_path = list.c_str();
  run->cv_path = cv.c_str();
  try {
    run->cv_file = open_input_or_exit(platform, events, FileRole::cv_file, run->cv_path);
    create_staging(*run);
    run->file_list = open_input_or_exit(platform, events, FileRole::file_list, run->list_path);
    read_project(*run);
    MemoryImageSink memory;
    produce_image(*run, memory);
    // Only the bytes before the checksum are kept as the image the directory offsets refer to.
    memory.bytes.resize(memory.bytes.size() - IMAGE_CHECKSUM_SIZE);
    built->image = std::move(memory.bytes);
  } catch (const RunEnded&) {
    built->refused = true;
    built->refusal = refusal;
  } catch (const std::exception&) {  // out of memory
    built->refused = true;
    built->refusal = {{"status", nullptr}, {"message", "das Image ließ sich nicht bauen\n"}};
  }
  // The run's files are closed on every path, refused or not.
  close_run_files(*run);
  if (built->refused) return built;
  built->entries = read_directory(built->image);
  for (const json& slot : slots) {
    int number = slot["slot"];
    if (slot["opened"].is_string())
      built->sources[number] = slot["opened"];
    else if (slot["shares"].is_number_integer())
      built->sources[number] = built->sources[slot["shares"].get<int>()];
  }
  return built;
}

ApiAnswer SlotSounds::answer(const SlotProject& project, const std::string& slot_text,
                             bool with_chain) {
  int slot = -1;
  try {
    size_t used = 0;
    // `used` catches trailing text: "1x" parses as 1 with used 1, so it becomes -1; "" and "x"
    // throw and stay -1.
    slot = std::stoi(slot_text, &used);
    if (used != slot_text.size()) slot = -1;
  } catch (const std::exception&) {
  }
  if (slot < 0 || slot >= SLOT_COUNT) return {400, {{"error", "kein Slot: " + slot_text}}, ""};
  std::shared_ptr<const Built> built;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The mutex is held through the build, so concurrent requests for the same project wait and
    // then reuse it.
    if (!built_ || !(built_->project == project)) built_ = build(project);
    // A local copy keeps this image alive if another request replaces `built_`.
    built = built_;
  }
  if (built->refused) {
    std::string message = built->refusal.value("message", "");
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return {422, {{"error", "Projekt abgelehnt: " + message}, {"refused", built->refusal}}, ""};
  }
  std::vector<PlayedPart> order = play_order(built->entries, slot);
  if (order.empty()) return {404, {{"error", "Slot " + slot_text + " hat keinen Sound"}}, ""};
  json parts = json::array(), sounds = json::object();
  for (const PlayedPart& part : order) parts.push_back({{"slot", part.slot}, {"part", part.part}});
  // The slot's own sound, also where its Fahrstufe's chain does not play it.
  std::vector<PlayedPart> sent = {{slot, "slot"}};
  // The slot's own sound comes first; later entries for slots already sent are skipped.
  if (with_chain) sent.insert(sent.end(), order.begin(), order.end());
  for (const PlayedPart& part : sent) {
    std::string key = std::to_string(part.slot);
    if (sounds.contains(key)) continue;
    const DirectoryEntry& entry = built->entries[part.slot];
    std::vector<uint8_t> samples = played_samples(built->image, entry);
    sounds[key] = {{"rate", entry.is22kHz ? 22050 : 11025},
                   {"source", built->sources[part.slot]},
                   {"samples", base64(samples.data(), samples.size())}};
  }
  const DirectoryEntry& entry = built->entries[slot];
  return {200,
          {{"slot", slot},
           {"chain", {{"ni", entry.ni}, {"pi", entry.pi}}},
           {"order", parts},
           {"sounds", sounds}},
          ""};
}
