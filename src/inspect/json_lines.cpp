#include "inspect/json_lines.h"

#include "platform/file_names.h"

void JsonLines::emit(const Json& event) {
  Json line = event;
  if (first_) {
    // "format" right after "event", where a reader sees it first.
    line = Json{{"event", event.at("event")}, {"format", 1}};
    for (const auto& [key, value] : event.items())
      if (key != "event") line[key] = value;
    first_ = false;
  }
  // Every text went through utf8_text; replacing what still is not UTF-8
  // only keeps a mistake from ending the program with an exception.
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  text += '\n';
  fwrite(text.data(), 1, text.size(), out_);
  fflush(out_);
}

int JsonLines::end(int status) {
  Json line = json_event("end");
  line["status"] = status;
  emit(line);
  return status;
}

Json json_event(const char* name) { return Json{{"event", name}}; }

Json cvs_json(const std::vector<CvValue>& cvs) {
  Json object = Json::object();
  for (const CvValue& cv : cvs) object[std::to_string(cv.cv)] = cv.value;
  return object;
}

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
