// An image's values for the tools' --json (JSON Lines, report/json_lines.h):
// the shapes of a CV list and a slot, the same in klangbau-image and the
// virtual receiver.
#pragma once

#include <vector>

#include "image/image_reader.h"
#include "inspect/image_facts.h"
#include "platform/file_names.h"  // utf8_text: every text in UTF-8
#include "report/json_lines.h"

// {"1": 3, "29": 6}: each CV set by the image, by its number.
Json cvs_json(const std::vector<CvValue>& cvs);

// One slot's directory entry with its rate, playing time and chain links.
Json slot_json(const DirectoryEntry& entry);
