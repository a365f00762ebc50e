// The run's events as the console shows them: today's German text, on its
// stream, at its moment.  The default sink of every run; console text is
// made here and nowhere else.
#pragma once

#include <cstdint>

#include "base/events.h"

struct RunState;

class ConsoleRenderer : public EventSink {
 public:
  explicit ConsoleRenderer(const RunState* run) : run_(run) {}
  // It belongs to its run: a copy would print another run's streams.
  ConsoleRenderer(const ConsoleRenderer&) = delete;
  ConsoleRenderer& operator=(const ConsoleRenderer&) = delete;

  void banner() override;
  void help(const char* usage) override;
  void serial_port(const char* name, const char* description) override;
  void conversion_started(const char* list_path) override;
  void conversion_done() override;

  void directives(const DirectivesRead& read) override;
  void slot_filled(const SlotFilled&) override {}
  void capacity(const CapacityReport& report) override;
  // Warnings are values for --json and the page; the console's text stays
  // as it has always been.
  void sound_warning(const SoundWarning&) override {}
  void chain_step(const ChainStep& step) override;
  void chain_slot(const ChainSlot& slot) override;
  void directory_page(const DirectoryPageStarted& page) override;
  void directory_entry(const DirectoryListed& entry) override;
  // The console has never listed the CVs: its text stays as it was.
  void cv_defaults(const std::vector<CvValue>&) override {}

  void port_opened(const char*) override {}
  void line_set(const LineSettings&) override {}
  void config_failed(const char* call, const char* text) override;
  void write_refused(const char* operation, long code) override;
  void pause(PauseReason, uint32_t) override {}
  void reset_started(uint32_t hold_ms) override;
  void reset_released() override;
  void woken() override;

  void pages_to_send(int pages, int max_pages) override;
  void page_sent(const PageSent& page) override;
  void checksum(uint32_t sum) override;
  void image_written(const char*) override {}

  void refused(const Refusal& refusal) override;
  void ended(int status) override;

 private:
  // The page numbers not yet on stderr (file mode); they go out before
  // anything else is printed.
  void flush_pages();

  const RunState* run_;
  char progress_[4096] = {};
  uint32_t progress_count_ = 0;
};
