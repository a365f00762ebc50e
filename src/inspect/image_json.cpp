/*
 * Builds the JSON object of one used slot: its directory entry, its rate and playing time, and a
 * chain object from chain_links whose fields depend on the link kind, with the chain_targets text
 * added to every kind.
 */
#include "inspect/image_json.h"

#include <string>

Json slot_json(const DirectoryEntry& e) {
  ChainLinks links = chain_links(e);
  Json chain;
  // A Fahrstufe of 0 in ChainLinks is none: null here.
  auto fahrstufe = [](int value) { return value == 0 ? Json(nullptr) : Json(value); };
  switch (links.kind) {
    case ChainLinks::Kind::group:
      chain = {{"kind", "group"}, {"next_slot", links.next_slot}, {"group_end", links.group_end}};
      break;
    case ChainLinks::Kind::steps:
      chain = {{"kind", "steps"},
               {"fahrstufe", links.fahrstufe},
               {"up_to", fahrstufe(links.up_to)},
               {"down_to", fahrstufe(links.down_to)},
               {"extra_step", links.extra_step}};
      break;
    case ChainLinks::Kind::none:
      chain = {{"kind", "none"}};
      break;
  }
  chain["words"] = chain_targets(e);
  return Json{{"slot", e.slot},
              {"block", block_of(e.slot)},
              {"samples", e.samples},
              {"seconds", seconds_of(e)},
              {"rate_hz", e.is22kHz ? 22050 : 11025},
              {"flash_address", e.flash_address},
              {"image_offset", e.image_offset},
              {"ni", e.ni},
              {"pi", e.pi},
              {"chain", chain}};
}
