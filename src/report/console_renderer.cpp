/*
 * Turns the program's events into the tool's console text. Each method prints one event to
 * run_->out or run_->err through say, writes ready-made bytes, or stays silent when
 * run_->diagnostic or run_->file_mode says so. The only state kept between calls is the page
 * progress: in file mode page_sent gathers it in progress_. checksum, refused, write_refused,
 * ended and the last page call flush_pages first, so the gathered progress comes before what
 * follows. fflush follows the messages the user must see while the program then waits.
 */
#include "report/console_renderer.h"

#include <charconv>
#include <cstring>

#include "base/error_exit.h"
#include "run_state.h"

// The --ports test expects exactly this text as the first line on stdout, so a change here also
// changes that test's expectation.
static const char BANNER[] = "Klangbau Version 7.3, 21.10.2015\n";

void ConsoleRenderer::banner() { say(run_->out, "%s", BANNER); }

// The caller's usage line comes first, then the fixed text. On builds other than Windows, adjacent
// string literals add the /dev/ttyS mapping and the device path form to the PORT line.
void ConsoleRenderer::help(const char* usage) {
  say(run_->out, "%s", usage);
  say(run_->out,
      "\n"
      "  klangbau [r|x]PORT filelist cv-defaults          programmiert den Empfänger\n"
      "  klangbau [r|x]PORT filelist cv-defaults image    schreibt das Image in eine Datei\n"
      "  klangbau --check filelist cv-defaults [image]    prüft das Projekt, ohne Port\n"
      "  klangbau filelist                                konvertiert ins 2015er-Format\n"
      "  klangbau --ports                                 listet die seriellen Ports\n"
      "  --json davor: jedes Ereignis als JSON-Zeile auf stdout\n"
      "\n"
      "PORT: die Nummer des COM-Ports (3 = COM3"
#ifndef _WIN32
      " = /dev/ttyS2"
#endif
      ")"
#ifndef _WIN32
      " oder der Pfad des Geräts (/dev/ttyUSB0)"
#endif
      ".\n"
      "  r davor: ohne Reset, x davor: 2 Sekunden Reset, sonst 10 Sekunden Reset.\n"
      "\n"
      "Direktiven der Fileliste: **4.Generation (Pflicht), **8MBit, **16MBit oder\n"
      "**32MBit (Pflicht), **Mega168, **XMega, **PAD-12, **nurCVs.\n"
      "Sounds: \"NN: datei.wav\", Serien 1000/2000/3000, AUTO-Blöcke.\n"
      "\n"
      "Die Exit-Statuswerte stehen in der README.\n");
}

// description must be a valid string, since its first byte is read. An empty one prints the name
// alone; otherwise a tab separates the two, as the --ports test expects.
void ConsoleRenderer::serial_port(const char* name, const char* description) {
  if (description[0] == '\0')
    say(run_->out, "%s\n", name);
  else
    say(run_->out, "%s\t%s\n", name, description);
}

void ConsoleRenderer::conversion_started(const char* list_path) {
  say(run_->out, "Konvertiere %s ins 2015er-Format als %s.neu\n", list_path, list_path);
}

void ConsoleRenderer::conversion_done() {
  say(run_->out, "fertig!\n");
  fflush(run_->out);
}

// Printed only in diagnostic runs; flash_size is shown in hex, e.g. 0x100000, and the flags as 0
// or 1.
void ConsoleRenderer::directives(const DirectivesRead& read) {
  if (!run_->diagnostic) return;
  say(run_->out, "FLASHSIZE=0x%x mega_168=%d xmega=%d pad_to_12=%d auto_anzahl=%d\n",
      static_cast<unsigned>(read.flash_size), read.mega_168, read.xmega, read.pad_to_12,
      read.auto_anzahl);
}

void ConsoleRenderer::capacity(const CapacityReport& report) {
  // A project too large for the flash is told by its refusal alone.
  if (!report.fits) return;
  say(run_->out, "%.1f Sekunden von maximal %.1f Sekunden benutzt\n", report.used_seconds,
      report.max_seconds);
}

// One step fills one line across three calls: the step in decimal and then in two-digit hex, then
// path, ni and pi for each of three entries. Step 10, for example, begins as " 10 0x0a".
void ConsoleRenderer::chain_step(const ChainStep& s) {
  say(run_->out, "%3d 0x%2.2x %s %2.2x/%2.2x ", s.step, s.step, s.path[0], s.ni[0], s.pi[0]);
  say(run_->out, "%s %2.2x/%2.2x ", s.path[1], s.ni[1], s.pi[1]);
  say(run_->out, "%s %2.2x/%2.2x\n", s.path[2], s.ni[2], s.pi[2]);
}

void ConsoleRenderer::chain_slot(const ChainSlot& s) {
  // The top bit of ni marks the last slot of a group. ni 0x85 prints as ni=5 followed by (*).
  const uint8_t END_OF_GROUP = 0x80;
  say(run_->out, "%3d (%2x): %s l=%ld off=%ld ni=%d", s.slot, s.slot % SLOT_BLOCK, s.path,
      static_cast<long>(s.length), static_cast<long>(s.offset), s.ni & ~END_OF_GROUP);
  if (s.ni & END_OF_GROUP) say(run_->out, "(*)");
  say(run_->out, "\n");
}

void ConsoleRenderer::directory_page(const DirectoryPageStarted& page) {
  say(run_->out, "i=%3d (%2x), page=%d\n", page.slot, page.slot % SLOT_BLOCK, page.page);
}

void ConsoleRenderer::directory_entry(const DirectoryListed& e) {
  say(run_->out, "%4d (%2x): %s ", e.slot, e.slot % SLOT_BLOCK, e.path);
  if (e.is22kHz) say(run_->out, "22kHz ");
  say(run_->out, "%lx %lx ", static_cast<unsigned long>(e.length),
      static_cast<unsigned long>(e.offset));
  // The refusal of a length too large follows on the same line.
  if (e.too_long) return;
  // l is zero minus the length in unsigned arithmetic, so it prints as the wrapped complement of
  // the length and never as a negative number.
  say(run_->out, " so=0x%lx l=0x%lx ptr=0x%lx ni=%2.2x pi=%2.2x\n",
      static_cast<unsigned long>(e.offset), static_cast<unsigned long>(0u - e.length),
      static_cast<unsigned long>(e.address), e.ni, e.pi);
}

void ConsoleRenderer::config_failed(const char* call, const char* text) {
  if (run_->diagnostic) say(run_->out, "%s: %s\n", call, text);
}

void ConsoleRenderer::write_refused(const char* operation, long code) {
  // The gathered progress reaches stderr before the error, in the order it happened.
  flush_pages();
  say(run_->err, "%s: WriteFileEx returns %ld\n", operation, code);
}

void ConsoleRenderer::reset_started(uint32_t hold_ms) {
  // A hold of 2000 ms prints the 2-second text; any other value prints the 10-second one.
  say(run_->out, hold_ms == 2000 ? "2 Sekunden Reset...." : "10 Sekunden Reset....");
  fflush(run_->out);  // the user sees it during the hold, not after
}

void ConsoleRenderer::reset_released() { say(run_->out, "\n"); }

void ConsoleRenderer::woken() {
  say(run_->out, "\nEmpfänger sollte kurz hupen\n");
  fflush(run_->out);
}

void ConsoleRenderer::pages_to_send(int pages, int max_pages) {
  say(run_->out, "%4d von %d Pages werden programmiert\n", pages, max_pages);
}

// The running page number, as "%4d\r" on stderr.  In serial mode each one
// goes out at once, so that the user watches the pages arrive; in file mode a
// page takes microseconds, so they are collected and written in blocks.
// Formatted here, not by printf, which would cost more than the page itself.
void ConsoleRenderer::page_sent(const PageSent& page) {
  // The last page flushes the gathered numbers and then ends the progress line on stdout with the
  // final count.
  if (page.last) {
    flush_pages();
    say(run_->out, "%4d\n", page.shown);
    return;
  }
  char digits[16];
  auto converted = std::to_chars(digits, digits + sizeof digits, page.shown);
  size_t length = static_cast<size_t>(converted.ptr - digits);
  char text[24];
  // Padding to four columns: shown 7 gives "   7\r" with size 5, and 12345 gives "12345\r" with
  // size 6.
  size_t pad = length < 4 ? 4 - length : 0;
  memset(text, ' ', pad);
  memcpy(text + pad, digits, length);
  text[pad + length] = '\r';
  size_t size = pad + length + 1;

  if (!run_->file_mode) {
    fwrite(text, 1, size, run_->err);
    return;
  }
  // Flushing when the text would not fit keeps progress_count_ within progress_. The buffer is
  // emptied, not grown.
  if (progress_count_ + size > sizeof progress_) flush_pages();
  memcpy(progress_ + progress_count_, text, size);
  progress_count_ += static_cast<uint32_t>(size);
}

// Resets the count even when nothing is pending, so the next page starts at the front of
// progress_.
void ConsoleRenderer::flush_pages() {
  if (progress_count_ != 0) fwrite(progress_, 1, progress_count_, run_->err);
  progress_count_ = 0;
}

void ConsoleRenderer::checksum(uint32_t sum) {
  flush_pages();
  // The leading newline ends the line that the last "\r" progress number left open.
  say(run_->out, "\nmy checksum:0x%x\n", sum);
}

void ConsoleRenderer::refused(const Refusal& refusal) {
  flush_pages();  // the pages shown so far come before the message
  // The text is written as bytes, not through a format, so a % in the message is printed as it
  // stands.
  FILE* stream = refusal.stream == Stream::out ? run_->out : run_->err;
  fwrite(refusal.console.data(), 1, refusal.console.size(), stream);
}

// Without this flush, numbers gathered since the last block would never be written.
void ConsoleRenderer::ended(int) { flush_pages(); }
