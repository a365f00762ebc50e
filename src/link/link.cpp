// Port opening, line changes, the opening packet and the end of a serial run.
#include "link/link.h"

#include "base/error_exit.h"
#include "base/formatted.h"

namespace {

// 8N1, no CTS flow control, DTR off and RTS on: the receiver's idle lines.
void idle_line(LineConfig& config, uint32_t baud_rate) {
  config.baud_rate = baud_rate;
  config.byte_size = 8;
  config.parity = Parity::none;
  config.stop_bits = StopBits::one;
  config.cts_flow = false;
  config.dtr = false;
  config.rts = true;
}

void opening_line(LineConfig& config) { idle_line(config, 57600); }
void working_line(LineConfig& config) { idle_line(config, 38400); }
void rts_off(LineConfig& config) { config.rts = false; }
void rts_on(LineConfig& config) { config.rts = true; }

// Writes b through auxout and XORs it into the opening packet's check byte.
void auxoutxor(RunState& run, uint8_t b) {
  auxout(run, b);
  run.link.check_byte ^= b;
}

}  // namespace

int line_change(RunState& run, void (*edit)(LineConfig& config)) {
  run.link.port->read_config(&run.link.config);
  edit(run.link.config);
  return write_line(run);
}

LineSettings line_settings(const LineConfig& c) {
  return {c.baud_rate, c.byte_size, "NOEMS"[static_cast<int>(c.parity)],
          c.stop_bits == StopBits::two ? 2 : 1, c.dtr, c.rts};
}

int write_line(RunState& run) {
  int result = run.link.port->write_config(run.link.config);
  run.events->line_set(line_settings(run.link.config));
  check_port(run);
  return result;
}

void pause(RunState& run, PauseReason reason, uint32_t milliseconds) {
  run.events->pause(reason, milliseconds);
  run.platform->sleep_ms(milliseconds);
}

void check_port(RunState& run) {
  SerialPort* port = run.link.port;
  char text[256];
  long code = 0;
  if (const char* call = port->take_config_failure(&code))
    run.events->config_failed(call, system_error_text(code, text, sizeof text));
  if (!port->gone()) return;
  refuse(*run.events, STATUS_PORT_FAILED, Stream::err, {FileRole::port, run.link.device_name},
         "Verbindung zum Port %s verloren: %s\n", run.link.device_name,
         system_error_text(port->last_error(), text, sizeof text));
}

void release_port(RunState& run) {
  if (run.link.port) run.link.port->release();
  run.link.port = nullptr;
}


void link_open(RunState& run) {
  LinkState& link = run.link;
  run.platform->device_name(run.port_text, run.port_number, link.device_name,
                            sizeof link.device_name);
  OpenFailure failure;
  link.port = run.platform->open_serial(link.device_name, &failure);
  if (!link.port) {
    // The explanation, where there is one, is the message's second line.
    std::string explanation = failure.explanation[0] ? formatted("%s\n", failure.explanation) : "";
    Refusal refusal;
    refusal.status = STATUS_PORT_NOT_OPENED;
    refusal.stream = Stream::err;
    refusal.message = formatted("Open %s: Error %ld\n", link.device_name, failure.code) + explanation;
    refusal.console = refusal.message;
    refusal.file = FileRole::port;
    refusal.path = link.device_name;
    refuse(*run.events, refusal);
  }
  run.events->port_opened(link.device_name);

  line_change(run, opening_line);
  // The check byte closes the packet: the XOR of all six bytes is zero.
  link.check_byte = 0;
  static const uint8_t PACKET[] = {0x24, 0x80, 0x11, 0x17, 0x04};
  for (uint8_t b : PACKET) auxoutxor(run, b);
  auxoutxor(run, link.check_byte);
  pause(run, PauseReason::opening, 10);
  line_change(run, working_line);
}

int link_finish(RunState& run) {
  pause(run, PauseReason::end, 5000);
  // Each change reads the configuration afresh and none waits, so an RTS-off
  // pulse lasts two configuration calls.  Only the last write's result
  // counts, so a failed toggle in between goes unnoticed.
  int result = 0;
  for (int toggle = 0; toggle < 10; ++toggle) {
    line_change(run, rts_off);
    result = line_change(run, rts_on);
  }
  return result;
}
