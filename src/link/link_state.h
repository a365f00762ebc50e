// The state of the serial link for one run.
#pragma once

#include <cstdint>

#include "platform/platform.h"

enum class ResetMode { none, short_reset, long_reset };

enum : int { PREAMBLE_SIZE = 300 };  // 0x55 bytes that meet a flagged receiver

// The serial link: the one port of the run and its write state.
struct LinkState {
  SerialPort* port = nullptr;
  char device_name[300] = {};
  LineConfig config;             // the configuration as last read and edited
  uint8_t check_byte = 0;        // XOR of the opening packet's bytes
  int auxdone = 0;               // 0 while a write is outstanding
  uint8_t single_byte = 0;       // auxout's byte, kept until its completion
  uint8_t preamble[PREAMBLE_SIZE] = {};
  int refused_write_status = 0;  // non-zero: a refused write ends the run
  uint64_t bytes_sent = 0;       // bytes of the accepted writes
};
