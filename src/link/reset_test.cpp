/*
 * Tests the receiver reset and wake-up sequences by running them on a fake port and comparing the
 * recorded timeline of stamped events, one string per event. The tests vary two receiver flags and
 * two reset holds to show which path each takes and when the line is released. The release time is
 * the hold's end, shifted by any pauses that come before the hold.
 */
#include <gtest/gtest.h>

#include "link/link.h"
#include "testing/link_run.h"

using Timeline = std::vector<std::string>;

namespace {

// The two option flags a test copies into the run. UNFLAGGED has both at zero and takes the plain
// path; each FLAGGED entry sets at least one of them.
struct Receiver {
  const char* name;
  int mega_168;
  int xmega;
};
const Receiver UNFLAGGED = {"unflagged", 0, 0};
const Receiver FLAGGED[] = {
    {"mega_168", 1, 0}, {"xmega", 0, 1}, {"mega_168 and xmega", 1, 1}};

// A reset mode with the console text and the hold length in milliseconds that the timeline should
// show for it.
struct Hold {
  ResetMode mode;
  const char* text;
  uint64_t ms;
};
const Hold HOLDS[] = {{ResetMode::short_reset, "2 Sekunden Reset....", 2000},
                      {ResetMode::long_reset, "10 Sekunden Reset....", 10000}};

// Builds a stamped entry, e.g. at(2700, "pause 500") gives "@2700 pause 500". The "say" entries
// carry no stamp, so they are written out in full instead.
std::string at(uint64_t ms, const std::string& what) {
  return '@' + std::to_string(ms) + " " + what;
}

Timeline reset(const Receiver& receiver, const Hold& hold) {
  LinkRun r;
  r.open_port();
  r.run().options.mega_168 = receiver.mega_168;
  r.run().options.xmega = receiver.xmega;
  reset_receiver(r.run(), hold.mode);
  return r.timeline();
}

}  // namespace

TEST(ResetReceiver, Unflagged) {
  for (const Hold& hold : HOLDS) {
    // The 500 ms and 200 ms pauses come before the hold starts, so the release lands at 700 + 2000
    // = 2700 for the short reset and 10700 for the long one.
    uint64_t released = 700 + hold.ms;
    EXPECT_EQ(reset(UNFLAGGED, hold),
              (Timeline{
                  "@0 pause 500",
                  "@500 write 41",
                  "@500 done",
                  "@500 pause 200",
                  "@700 line 38400 8N1 dtr1 rts0",
                  std::string("say ") + hold.text,
                  "@700 pause " + std::to_string(hold.ms),
                  "say \n",
                  at(released, "line 38400 8N1 dtr0 rts1"),
                  at(released, "pause 500"),
              }))
        << hold.text;
  }
}

// The release comes between the first preamble's start and its completion;
// two stop bits follow the second preamble.
TEST(ResetReceiver, Flagged) {
  for (const Receiver& receiver : FLAGGED) {
    for (const Hold& hold : HOLDS) {
      // With a flag set, the hold starts at 0, so the release comes at hold.ms. The stop-bit
      // change lands 100 ms later, at 2100 for the short reset.
      uint64_t released = hold.ms;
      EXPECT_EQ(reset(receiver, hold),
                (Timeline{
                    "@0 line 38400 8N1 dtr1 rts0",
                    std::string("say ") + hold.text,
                    "@0 pause " + std::to_string(hold.ms),
                    "say \n",
                    at(released, "write 55*300"),
                    at(released, "line 38400 8N1 dtr0 rts1"),
                    at(released, "done"),
                    at(released, "write 55*300"),
                    at(released, "done"),
                    at(released, "pause 100"),
                    at(released + 100, "line 38400 8N2 dtr0 rts1"),
                }))
          << receiver.name << ", " << hold.text;
    }
  }
}

// A refused first preamble brings no completion; the reset goes on instead of
// waiting for it forever.
TEST(ResetReceiver, RefusedPreambleIsNotWaitedFor) {
  LinkRun r;
  r.open_port();
  r.run().options.xmega = 1;
  // refuse_write 0 refuses the very first write, which is the first preamble. Code 22 is what
  // last_error then reports and what the message quotes.
  r.platform.port.refuse_write = 0;
  r.platform.port.refuse_code = 22;
  reset_receiver(r.run(), ResetMode::short_reset);
  EXPECT_EQ(r.timeline(), (Timeline{
                              "@0 line 38400 8N1 dtr1 rts0",
                              "say 2 Sekunden Reset....",
                              "@0 pause 2000",
                              "say \n",
                              "@2000 refused 55*300",
                              "@2000 clear",
                              "@2000 line 38400 8N1 dtr0 rts1",
                              "@2000 write 55*300",
                              "@2000 done",
                              "@2000 pause 100",
                              "@2100 line 38400 8N2 dtr0 rts1",
                          }));
  // The message names auxoutblock, so the preamble goes out through it. Unlike the completion, the
  // refusal does reach the error stream.
  EXPECT_EQ(r.err(), "auxoutblock: WriteFileEx returns 22\n");
}

TEST(WakeReceiver, UnflaggedSendsThirteenBytesTwentyMillisecondsApart) {
  LinkRun r;
  r.open_port();
  wake_receiver(r.run());
  Timeline expected;
  uint64_t t = 0;
  // 0xF3 to 0xFF inclusive is 13 bytes, 20 ms apart. The loop leaves t at 13 * 20 = 260, which is
  // where the final 6000 ms pause is expected.
  for (int b = 0xF3; b <= 0xFF; ++b, t += 20) {
    char write[16];
    snprintf(write, sizeof write, "write %02x", b);
    expected.push_back(at(t, write));
    expected.push_back(at(t, "done"));
    expected.push_back(at(t, "pause 20"));
  }
  expected.push_back("say " + console_text("\nEmpfänger sollte kurz hupen\n"));
  expected.push_back(at(260, "pause 6000"));
  EXPECT_EQ(r.timeline(), expected);
}

TEST(WakeReceiver, FlaggedSendsByte23AndAnXmegaWaitsLess) {
  struct Case {
    Receiver receiver;
    const char* pause;
  };
  // Setting xmega, alone or together with mega_168, shortens the final pause from 6000 to 1000 ms.
  // mega_168 alone waits as long as an unflagged receiver.
  for (const Case& c : {Case{FLAGGED[0], "@0 pause 6000"},
                        Case{FLAGGED[1], "@0 pause 1000"},
                        Case{FLAGGED[2], "@0 pause 1000"}}) {
    LinkRun r;
    r.open_port();
    r.run().options.mega_168 = c.receiver.mega_168;
    r.run().options.xmega = c.receiver.xmega;
    wake_receiver(r.run());
    // A flagged receiver gets the single byte 0x17 with no pacing pauses.
    EXPECT_EQ(r.timeline(),
              (Timeline{"@0 write 17", "@0 done",
                        "say " + console_text("\nEmpfänger sollte kurz hupen\n"), c.pause}))
        << c.receiver.name;
  }
}
