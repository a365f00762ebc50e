/*
 * Turns each run event into a JSON object and hands it to a JsonLines, which writes to the run's
 * stdout or to a line taker. Most handlers build a fresh object and pass it through emit, which
 * first writes any pending pages event, so page progress always comes before the next event. The
 * slot and pages objects are built once and refilled in place. page_sent keeps only the latest
 * page and, in file mode, writes it once per batch.
 */
#include "report/json_renderer.h"

#include <cstdio>
#include <string>
#include <utility>

#include "platform/file_names.h"
#include "run_state.h"

// Keys in the order written, "event" first, for a reader's eye.
using json = nlohmann::ordered_json;

namespace {

// A null pointer becomes the empty string before conversion.
json text(const char* bytes) { return utf8_text(bytes ? bytes : ""); }
json text(const std::string& bytes) { return utf8_text(bytes); }

// Sets the text `key` of a reused object, its memory used again.
void set_text(json& object, const char* key, const char* bytes) {
  // get_ref throws unless the value already holds a string, and "opened" may have been set to null
  // by an earlier slot, so the value is reset to a string first.
  json& value = object[key];
  if (!value.is_string()) value = "";
  utf8_text(bytes, &value.get_ref<std::string&>());
}

}  // namespace

JsonRenderer::JsonRenderer(const RunState* run) : JsonRenderer(run, nullptr) {}

// The one-argument constructor passes an empty taker, so lines go to run->out.
JsonRenderer::JsonRenderer(const RunState* run, JsonLines::LineTaker take_line)
    : run_(run), lines_(take_line ? JsonLines(std::move(take_line)) : JsonLines(run->out)) {
  // Every key is present from the start, so each refill replaces values and keeps the key order
  // the same.
  slot_ = {{"event", "slot"}, {"slot", 0},    {"line", 0},   {"path", ""},
           {"written", ""},   {"opened", ""}, {"samples", 0}, {"bytes", 0},
           {"offset", 0},     {"rate", 0},    {"bits", 0},    {"shares", nullptr}};
  pages_ = {{"event", "pages"}, {"page", 0}, {"sent", 0}, {"of", 0}, {"bytes", 0}};
}

void JsonRenderer::emit(json&& object) {
  flush_pages();
  lines_.emit(object);
}

void JsonRenderer::flush_pages() {
  if (!pages_pending_) return;
  // The flag is cleared before writing, so the same page is never written twice.
  pages_pending_ = false;
  pages_["page"] = last_page_.shown;
  pages_["sent"] = last_page_.sent;
  pages_["of"] = last_page_.of;
  pages_["bytes"] = last_page_.bytes;
  lines_.emit(pages_);
}

void JsonRenderer::banner() {
  emit({{"event", "banner"}, {"program", "klangbau"}, {"version", "7.3"}});
}

void JsonRenderer::help(const char* usage) { emit({{"event", "help"}, {"usage", text(usage)}}); }

void JsonRenderer::serial_port(const char* name, const char* description) {
  json object = {{"event", "serial_port"}, {"name", text(name)}};
  // An empty description leaves the key out. The pointer itself must not be null.
  if (description[0]) object["description"] = text(description);
  emit(std::move(object));
}

void JsonRenderer::conversion_started(const char* list_path) {
  // The derived names add suffixes to the list path, e.g. "list.txt" gives "list.txt.neu" and
  // "list.txt.neu2".
  std::string list = list_path;
  emit({{"event", "conversion"},
        {"file_list", text(list)},
        {"converted", text(list + ".neu")},
        {"log", text(list + ".neu2")}});
}

void JsonRenderer::conversion_done() { emit({{"event", "converted"}}); }

void JsonRenderer::directives(const DirectivesRead& d) {
  emit({{"event", "directives"},
        {"flash_size", d.flash_size},
        {"mega_168", d.mega_168 != 0},
        {"xmega", d.xmega != 0},
        {"pad_to_12", d.pad_to_12 != 0},
        {"generation4", d.generation4 != 0},
        {"cv_only", d.cv_only != 0},
        {"auto_lines", d.auto_anzahl}});
}

void JsonRenderer::slot_filled(const SlotFilled& s) {
  // This handler bypasses emit because it writes the reused slot_, so pending pages are flushed
  // here.
  flush_pages();
  slot_["slot"] = s.slot;
  slot_["line"] = s.list_line;
  set_text(slot_, "path", s.path);
  set_text(slot_, "written", s.written);
  // A null opened name is sent as JSON null; the test expects this for a slot that reuses slot 0's
  // data.
  if (s.opened)
    set_text(slot_, "opened", s.opened);
  else
    slot_["opened"] = nullptr;
  slot_["samples"] = s.samples;
  slot_["bytes"] = s.length;
  slot_["offset"] = s.offset;
  slot_["rate"] = s.is22kHz ? 22050 : 11025;
  slot_["bits"] = s.is16Bit ? 16 : 8;
  // A negative share count becomes null.
  slot_["shares"] = s.shares >= 0 ? json(s.shares) : json(nullptr);
  lines_.emit(slot_);
}

void JsonRenderer::capacity(const CapacityReport& c) {
  emit({{"event", "capacity"},
        {"used_seconds", c.used_seconds},
        {"max_seconds", c.max_seconds},
        {"used_bytes", c.used_bytes},
        {"max_bytes", c.max_bytes},
        {"fits", c.fits}});
}

void JsonRenderer::sound_warning(const SoundWarning& w) {
  json object = {{"event", "warning"}, {"kind", warning_kind_name(w.kind)}};
  // A negative slot leaves out all per-slot keys.
  if (w.slot >= 0) {
    object["slot"] = w.slot;
    object["line"] = w.list_line;
    object["written"] = text(w.written);
    object["samples"] = w.samples;
  }
  switch (w.kind) {
    case WarningKind::sample_rate:
      object["rate"] = w.rate;
      object["plays_at"] = w.plays_at;
      // For a 44100 Hz file that plays at 22050 Hz, the speed is 0.5.
      object["speed"] = static_cast<double>(w.plays_at) / w.rate;
      break;
    case WarningKind::clipping:
      object["clipped_samples"] = w.clipped_samples;
      object["longest_run"] = w.longest_run;
      break;
    case WarningKind::dc_offset: object["mean_offset"] = w.mean_offset; break;
    case WarningKind::quiet_16_bit: object["peak_dbfs"] = w.peak_dbfs; break;
    case WarningKind::flash_nearly_full:
      object["used_bytes"] = w.used_bytes;
      object["max_bytes"] = w.max_bytes;
      // For 900000 bytes used of 1000000, the share is 0.9.
      object["share"] = static_cast<double>(w.used_bytes) / w.max_bytes;
      break;
  }
  emit(std::move(object));
}

void JsonRenderer::chain_step(const ChainStep& s) {
  json blocks = json::array();
  // Each step lists exactly three blocks, each with its path, ni and pi.
  for (int k = 0; k < 3; ++k)
    blocks.push_back({{"path", text(s.path[k])}, {"ni", s.ni[k]}, {"pi", s.pi[k]}});
  emit({{"event", "chain_step"}, {"step", s.step}, {"blocks", blocks}});
}

void JsonRenderer::chain_slot(const ChainSlot& s) {
  emit({{"event", "chain_slot"},
        {"slot", s.slot},
        {"path", text(s.path)},
        {"bytes", s.length},
        {"offset", s.offset},
        {"ni", s.ni}});
}

void JsonRenderer::directory_page(const DirectoryPageStarted& p) {
  emit({{"event", "directory_page"}, {"slot", p.slot}, {"page", p.page}});
}

void JsonRenderer::directory_entry(const DirectoryListed& e) {
  emit({{"event", "directory_entry"},
        {"slot", e.slot},
        {"path", text(e.path)},
        {"rate", e.is22kHz ? 22050 : 11025},
        {"bytes", e.length},
        {"offset", e.offset},
        {"address", e.address},
        {"ni", e.ni},
        {"pi", e.pi},
        {"too_long", e.too_long}});
}

void JsonRenderer::cv_defaults(const std::vector<CvValue>& cvs) {
  emit({{"event", "cv_defaults"}, {"cvs", cvs_json(cvs)}});
}

void JsonRenderer::port_opened(const char* device) {
  emit({{"event", "port"}, {"device", text(device)}});
}

void JsonRenderer::line_set(const LineSettings& l) {
  emit({{"event", "line"},
        {"baud", l.baud_rate},
        {"bits", l.byte_size},
        {"parity", std::string(1, l.parity)},
        {"stop_bits", l.stop_bits},
        {"dtr", l.dtr},
        {"rts", l.rts}});
}

void JsonRenderer::config_failed(const char* call, const char* explanation) {
  emit({{"event", "config_failed"}, {"call", text(call)}, {"text", text(explanation)}});
}

void JsonRenderer::write_refused(const char* operation, long code) {
  emit({{"event", "write_refused"}, {"operation", operation}, {"code", code}});
}

void JsonRenderer::pause(PauseReason reason, uint32_t milliseconds) {
  emit({{"event", "pause"}, {"for", pause_reason_name(reason)}, {"ms", milliseconds}});
}

void JsonRenderer::reset_started(uint32_t hold_ms) {
  emit({{"event", "reset"}, {"hold_ms", hold_ms}});
}

void JsonRenderer::reset_released() { emit({{"event", "reset_released"}}); }

void JsonRenderer::woken() { emit({{"event", "woken"}}); }

void JsonRenderer::pages_to_send(int pages, int max_pages) {
  emit({{"event", "pages_to_send"}, {"pages", pages}, {"max_pages", max_pages}});
}

// In serial mode every page is an event, as it reaches the port; in file
// mode they are batched.
void JsonRenderer::page_sent(const PageSent& page) {
  // Only the latest page is kept; a later page overwrites one that was not written.
  last_page_ = page;
  pages_pending_ = true;
  // In file mode, 600 pages give three events: at 256, at 512, and at 600 for the last page.
  // Serial mode writes every page.
  if (!run_->file_mode || page.last || page.sent % PAGE_BATCH == 0) flush_pages();
}

void JsonRenderer::checksum(uint32_t sum) { emit({{"event", "checksum"}, {"checksum", sum}}); }

void JsonRenderer::image_written(const char* path) {
  emit({{"event", "image_written"}, {"path", text(path)}});
}

void JsonRenderer::refused(const Refusal& r) {
  json object = {{"event", "refused"},
                 {"status", r.status},
                 {"message", text(r.message)},
                 {"stream", r.stream == Stream::out ? "stdout" : "stderr"}};
  const char* role = file_role_name(r.file);
  // A file with no role name gives "file": null.
  object["file"] = role ? json(role) : json(nullptr);
  // An empty path and a line of zero or less leave out those keys.
  if (!r.path.empty()) object["path"] = text(r.path);
  if (r.line > 0) object["line"] = r.line;
  emit(std::move(object));
}

// The end object is built here and goes through emit, so pending pages come before it.
void JsonRenderer::ended(int status) { emit({{"event", "end"}, {"status", status}}); }
