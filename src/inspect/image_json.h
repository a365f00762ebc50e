// An image's values for the tools' --json (JSON Lines, report/json_lines.h):
// the shape of a slot, the same in klangbau-image and the virtual receiver.
// A CV list is cvs_json of report/json_lines.h, also the program's shape.
#pragma once

#include <vector>

#include "image/image_reader.h"
#include "inspect/image_facts.h"
#include "platform/file_names.h"  // utf8_text: every text in UTF-8
#include "report/json_lines.h"

// One slot's directory entry with its rate, playing time and chain links.
Json slot_json(const DirectoryEntry& entry);
