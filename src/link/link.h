// The serial link to the receiver: line control, the two writes, and the
// reset and wake-up sequences.  Nothing is ever read from the port.
#pragma once

#include <cstdint>

#include "run_state.h"

// A write the system refuses gets no completion, so it is never waited for.
// Its bytes never reach the receiver: while the image is being sent, which
// would leave the receiver with a broken image and a run that reports
// success, the transmission sets LinkState::refused_write_status (to
// STATUS_PORT_FAILED, 79) and such a write ends the run by the error exit
// with that status.  Outside the transmission a refused write is reported
// and the run goes on.

// A port whose device goes away (cable pulled, adapter reset) ends the run
// at the next write, line change or completion, in every phase, with one
// message naming the port and STATUS_PORT_FAILED, the status of a write
// refused during the image: nothing sent after that reaches a receiver.

// Opens the port of run.port_text / run.port_number, sends the opening packet
// at 57600 baud and switches to 38400 baud.  A port that does not open ends
// the run with status 1.
void link_open(RunState& run);

// Gives up the port at the end of a run, so that it is free for others at
// once.  Does nothing when no port was opened.
void release_port(RunState& run);

// After every call to the port: a failed configuration call goes to the
// diagnostic output; a port whose device has gone away ends the run with
// STATUS_PORT_FAILED.
void check_port(RunState& run);

// Pauses 5 s and toggles RTS off and on ten times.  Returns the result of the
// last configuration write, the exit status of a serial-mode run.
int link_finish(RunState& run);

// One line change: read the configuration, let `edit` change it, write it.
// Returns the configuration write's result.
int line_change(RunState& run, void (*edit)(LineConfig& config));

// The line settings as an event tells them.
LineSettings line_settings(const LineConfig& config);

// Writes run.link.config to the port and tells it.  Returns the write's
// result.
int write_line(RunState& run);

// Tells a pause of the protocol and makes it.
void pause(RunState& run, PauseReason reason, uint32_t milliseconds);

// Writes the low 8 bits of b and waits for the write to complete.
void auxout(RunState& run, int b);

// Writes a block; waits for its completion when `wait` is true.  Without the
// wait the caller owes completion_wait() before its next write.
void auxoutblock(RunState& run, const uint8_t* buffer, uint32_t count,
                 bool wait);

// Sleeps alertably until the last write's completion routine has run.
void completion_wait(RunState& run);


// Resets the receiver through DTR and RTS (short or long mode).
void reset_receiver(RunState& run, ResetMode mode);

// Sends the wake-up bytes, announces the beep and gives the receiver time.
void wake_receiver(RunState& run);
