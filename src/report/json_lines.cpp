/*
 * Writes each event object as one compact JSON line, passing it to the line taker when there is
 * one, or else to the stream with a newline and a flush; the first object also gets "format" right
 * after "event".
 */
#include "report/json_lines.h"

void JsonLines::emit(const Json& event) {
  if (first_) {
    // "format" right after "event", where a reader sees it first.
    first_ = false;
    Json head = {{"event", event.at("event")}, {"format", 1}};
    for (const auto& [key, value] : event.items())
      if (key != "event") head[key] = value;
    emit(head);
    return;
  }
  line_.clear();
  // -1 means no indentation; invalid UTF-8 is replaced instead of throwing.
  line_ = event.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (take_line_) {
    take_line_(line_);
    return;
  }
  line_ += '\n';
  fwrite(line_.data(), 1, line_.size(), out_);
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
