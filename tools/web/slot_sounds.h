// The page plays each slot as the receiver will play it: the slot's 8-bit
// samples as the image holds them, at the slot's rate, and a group or a
// Fahrstufe in the order its chain bytes give.  The image is built in
// memory through klangbau's core, as a check builds it, once per project
// and kept for the slots that follow.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/image_reader.h"

struct ApiAnswer;

// One sound of a slot's play order and the part it plays.
struct PlayedPart {
  int slot;
  const char* part;  // "start", "loop", "end"; "slot" for a slot alone
};

// The slots that play when `slot` is played, in order, from the image's
// directory: in slot block 0 the slot's group from its first slot, along
// ni; in the AUTO blocks the slot's Fahrstufe: the first table's sound, the
// second's, and the third table's at the step the down chain (pi) goes to,
// where the receiver brakes.  A loop is listed twice.  Slots without a
// sound are left out; empty for a slot without one.
std::vector<PlayedPart> play_order(const std::vector<DirectoryEntry>& entries, int slot);

// The samples of a slot as the receiver plays them: the image's bytes with
// their top bit flipped back, 8-bit unsigned as in a WAV file.
std::vector<uint8_t> played_samples(const std::vector<uint8_t>& image, const DirectoryEntry& entry);

// The project a tab's built image belongs to: the folder, the two files as
// paths, and their sizes and times, so that an edited file builds anew.
struct SlotProject {
  std::string folder, list_path, cv_path;
  std::string stamp;  // the two files' sizes and modification times
  std::map<std::string, std::string> edited;  // files read from the page's editor instead
  bool operator==(const SlotProject&) const = default;
};
SlotProject slot_project(const std::string& folder, const std::string& list_path,
                         const std::string& cv_path,
                         const std::map<std::string, std::string>& edited = {});

// One tab's built image.  A tab replaces it with a new one when its project
// or check changes; a build still under way finishes on the old one and is
// dropped with it.
class SlotSounds {
 public:
  // The answer to GET /api/slot_sound: the slot's chain bytes, its play
  // order, and the rate, source file and samples (base64) of the slot's own
  // sound and, `with_chain`, of each sound in that order; or the project's
  // refusal.
  // Builds the image on the first call for a project, on the caller's
  // thread; the calls after it read the kept image.
  ApiAnswer answer(const SlotProject& project, const std::string& slot_text, bool with_chain);

 private:
  struct Built {
    SlotProject project;
    bool refused = false;
    nlohmann::json refusal;  // the core's "refused" event
    std::vector<uint8_t> image;
    std::vector<DirectoryEntry> entries;
    std::vector<std::string> sources;  // each slot's file, "" where none
  };
  static std::shared_ptr<const Built> build(const SlotProject& project);

  std::mutex mutex_;  // one build at a time; held while building
  std::shared_ptr<const Built> built_;
};
