/*
 * Tests link_open, link_finish and line_change against the LinkRun fake, which records each line
 * configuration, write, completion and pause as a timeline entry stamped with its clock in
 * milliseconds. Each case uses a fresh LinkRun, so no port state carries over between cases.
 */
#include "link/link.h"

#include <gtest/gtest.h>

#include "base/error_exit.h"
#include "testing/link_run.h"

using Timeline = std::vector<std::string>;

TEST(LinkOpen, SendsOpeningPacketAt57600ThenSwitchesTo38400) {
  LinkRun r;
  r.run().port_text = "3";
  r.run().port_number = 3;
  // Whatever the port held before: every field the program owns is set.
  r.platform.port.current = {9600, 7, Parity::even, StopBits::two, true, true, false};
  link_open(r.run());

  EXPECT_EQ(r.platform.opened_name, "COM3");
  // Each byte write is followed by its completion before the next. The sixth byte, a6, is the XOR
  // of the five before it: 24^80=a4, ^11=b5, ^17=a2, ^04=a6. The 10 ms pause moves the clock from
  // @0 to @10.
  EXPECT_EQ(r.timeline(), (Timeline{
                              "@0 line 57600 8N1 dtr0 rts1",
                              "@0 write 24", "@0 done",
                              "@0 write 80", "@0 done",
                              "@0 write 11", "@0 done",
                              "@0 write 17", "@0 done",
                              "@0 write 04", "@0 done",
                              "@0 write a6", "@0 done",
                              "@0 pause 10",
                              "@10 line 38400 8N1 dtr0 rts1",
                          }));
  EXPECT_EQ(r.err(), "");
}

// The explanation becomes a second message line only when it is non-empty. The refusal throws
// RunEnded with status 1 before any port event, so the port records nothing.
TEST(LinkOpen, PortThatDoesNotOpenEndsTheRunWithStatus1) {
  struct Case {
    long code;
    std::string explanation;
    std::string message;
  };
  for (const Case& c : {
           Case{2, "", "Open COM0: Error 2\n"},
           Case{16, "busy elsewhere", "Open COM0: Error 16\nbusy elsewhere\n"},
       }) {
    LinkRun r;
    r.platform.port_opens = false;
    r.platform.open_error = c.code;
    r.platform.open_explanation = c.explanation;
    try {
      link_open(r.run());
      ADD_FAILURE() << "link_open returned";
    } catch (const RunEnded& ended) {
      EXPECT_EQ(ended.status, 1);
    }
    EXPECT_EQ(r.err(), c.message);
    EXPECT_TRUE(r.platform.port.events.empty());
  }
}

TEST(LinkFinish, TogglesRtsTenTimesEndingOn) {
  LinkRun r;
  r.open_port();
  // Two stop bits from a flagged reset stay; only RTS moves.
  r.platform.port.current.stop_bits = StopBits::two;
  link_finish(r.run());

  // All twenty line changes share @5000 because none of them waits. 8N2 survives because each
  // change reads the current configuration and edits only RTS.
  Timeline expected = {"@0 pause 5000"};
  for (int i = 0; i < 10; ++i) {
    expected.push_back("@5000 line 38400 8N2 dtr0 rts0");
    expected.push_back("@5000 line 38400 8N2 dtr0 rts1");
  }
  EXPECT_EQ(r.timeline(), expected);
}

TEST(LinkFinish, ReturnsTheResultOfTheLastConfigurationWrite) {
  struct Case {
    int earlier;  // result of the first nineteen writes
    int last;
  };
  for (Case c : {Case{0, 7}, Case{1, 0}}) {
    LinkRun r;
    r.open_port();
    // With the earlier writes given `earlier` and the last given `last`, Case{1, 0} shows that
    // earlier failures do not reach the returned value.
    r.platform.port.config_results = std::vector<int>(19, c.earlier);
    r.platform.port.config_result = c.last;
    EXPECT_EQ(link_finish(r.run()), c.last);
  }
}

// A configuration call that fails is named, with the system's text, in the
// diagnostic output only; the run goes on.
TEST(LineChange, FailedConfigurationIsReportedInTheDiagnosticOutput) {
  for (bool diagnostic : {false, true}) {
    LinkRun r;
    r.open_port();
    r.run().diagnostic = diagnostic;
    r.platform.port.config_result = 0;
    r.platform.port.failing_config_call = "SetCommConfig";
    r.platform.port.config_error = 22;
    // The failure is reported after the write by check_port, and the write's own result is still
    // what line_change returns.
    int result = line_change(r.run(), [](LineConfig& config) { config.rts = false; });
    EXPECT_EQ(result, 0);
    std::string reported = "SetCommConfig: " + system_text(r.platform.port.config_error) + "\n";
    // The report appears on the standard output only when diagnostic is on, and it never appears
    // on the error output.
    EXPECT_EQ(r.out(), diagnostic ? reported : "") << diagnostic;
    EXPECT_EQ(r.err(), "");
  }
}
