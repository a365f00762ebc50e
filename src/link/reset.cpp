// Reset and wake-up of the receiver before the image is sent.  A "flagged"
// receiver is one whose file list declares mega_168 or xmega.
#include "base/error_exit.h"
#include "link/link.h"

#include <cstring>

static bool flagged(const RunState& run) {
  return run.options.mega_168 || run.options.xmega;
}

static void hold_in_reset(LineConfig& config) {
  config.dtr = true;
  config.rts = false;
}

void reset_receiver(RunState& run, ResetMode mode) {
  LinkState& link = run.link;
  if (!flagged(run)) {
    pause(run, PauseReason::reset, 500);
    auxout(run, 0x41);
    pause(run, PauseReason::reset, 200);
  }

  line_change(run, hold_in_reset);
  uint32_t hold_ms = mode == ResetMode::short_reset ? 2000 : 10000;
  run.events->reset_started(hold_ms);
  pause(run, PauseReason::reset, hold_ms);
  run.events->reset_released();

  memset(link.preamble, 0x55, sizeof link.preamble);
  link.port->read_config(&link.config);
  link.config.dtr = false;
  link.config.rts = true;
  if (!flagged(run)) {
    write_line(run);
    pause(run, PauseReason::reset, 500);
    return;
  }

  // The release comes while the first preamble is still going out, so that
  // the receiver meets the 0x55 pattern as it leaves reset; hence the line
  // change before that write's completion.
  auxoutblock(run, link.preamble, PREAMBLE_SIZE, false);
  link.port->write_config(link.config);
  run.events->line_set(line_settings(link.config));
  completion_wait(run);  // checks the port, the release's change too
  auxoutblock(run, link.preamble, PREAMBLE_SIZE, true);
  pause(run, PauseReason::reset, 100);
  // From here to the end of the run the port sends two stop bits; the
  // configuration is the one just written, not read again.
  link.config.stop_bits = StopBits::two;
  write_line(run);
}

void wake_receiver(RunState& run) {
  if (flagged(run)) {
    auxout(run, 23);
  } else {
    for (int b = 243; b <= 255; ++b) {
      auxout(run, b);
      pause(run, PauseReason::wake_up, 20);
    }
  }
  run.events->woken();
  pause(run, PauseReason::wake_up, run.options.xmega ? 1000 : 6000);
}
