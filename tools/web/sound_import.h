// A sound the page imported: the browser decodes, resamples and encodes it
// as a mono PCM WAV; the server only writes those bytes into the tab's
// project folder.  The file gets a bare name of its own, and an existing
// file is replaced only when the user confirmed it.  The bytes go into a
// new file beside it, which is renamed to the name only once they are all
// on the disk: on any failure nothing new is left in the folder.
#pragma once

#include <string>

#include "tabs.h"

// POST IMPORT_PATH?tab=..&name=..&replace=0|1 with the WAV's bytes as body,
// up to ServerLimits::import_body_bytes.
inline constexpr char IMPORT_PATH[] = "/api/import";

// Empty when `name` may be written into a project folder, else why not: a
// bare file name (no folder, drive or "..") that ends in .wav in any letter
// case and that Windows can hold too.
std::string refused_sound_name(const std::string& name);

// Writes `wav` as `name` into `folder` (UTF-8, the tab's open folder).
// 200 with the name, the path and the bytes written; 400 for a refused name
// or a body that is no RIFF WAVE; 409 with "exists" where the file is there
// and `replace` is false; 500 where the system refused.
ApiAnswer import_sound(const std::string& folder, const std::string& name, bool replace,
                       const std::string& wav);
