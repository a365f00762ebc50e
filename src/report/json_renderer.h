// The run's events as JSON Lines on the run's stdout (--json): one object a
// line, each written whole and flushed.  Every object has "event"; the first
// has "format": 1; the last is "end" with the run's status.  Texts are UTF-8:
// bytes of a user's file that are not are read as Windows-1252.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "report/json_lines.h"

#include "base/events.h"

struct RunState;

class JsonRenderer : public EventSink {
 public:
  explicit JsonRenderer(const RunState* run);
  // Hands each line to `take_line` instead of writing it on the run's stdout
  // (a run inside the page's server).
  JsonRenderer(const RunState* run, JsonLines::LineTaker take_line);
  JsonRenderer(const JsonRenderer&) = delete;
  JsonRenderer& operator=(const JsonRenderer&) = delete;

  // In file mode a page takes microseconds: its pages are told in batches of
  // this many, and whatever is pending before any other event.
  static constexpr int PAGE_BATCH = 256;

  void banner() override;
  void help(const char* usage) override;
  void serial_port(const char* name, const char* description) override;
  void conversion_started(const char* list_path) override;
  void conversion_done() override;

  void directives(const DirectivesRead& read) override;
  void slot_filled(const SlotFilled& slot) override;
  void capacity(const CapacityReport& report) override;
  void sound_warning(const SoundWarning& warning) override;
  bool tells_warnings() const override { return true; }
  void chain_step(const ChainStep& step) override;
  void chain_slot(const ChainSlot& slot) override;
  void directory_page(const DirectoryPageStarted& page) override;
  void directory_entry(const DirectoryListed& entry) override;
  void cv_defaults(const std::vector<CvValue>& cvs) override;

  void port_opened(const char* device) override;
  void line_set(const LineSettings& line) override;
  void config_failed(const char* call, const char* text) override;
  void write_refused(const char* operation, long code) override;
  void pause(PauseReason reason, uint32_t milliseconds) override;
  void reset_started(uint32_t hold_ms) override;
  void reset_released() override;
  void woken() override;

  void pages_to_send(int pages, int max_pages) override;
  void page_sent(const PageSent& page) override;
  void checksum(uint32_t sum) override;
  void image_written(const char* path) override;

  void refused(const Refusal& refusal) override;
  void ended(int status) override;

 private:
  // Writes one object as a line, after the pages still pending.
  void emit(nlohmann::ordered_json&& object);
  void flush_pages();

  const RunState* run_;
  // The objects of the two frequent events, made once and filled in place:
  // a project of 528 slots and 16000 pages must cost little more than its
  // console text.
  nlohmann::ordered_json slot_;
  nlohmann::ordered_json pages_;
  JsonLines lines_;
  bool pages_pending_ = false;
  PageSent last_page_{};
};
