// The HTTP and WebSocket server of the page, on 127.0.0.1 only.
//
// Every request's Host header must name this very address, and every API
// request and WebSocket must carry the token: another site's page in the
// same browser can do neither.  Slow or idle connections never hold up other
// requests: headers and bodies have their own time limits, and bodies a size
// limit (413).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "options.h"

struct ServerLimits {
  int header_seconds = 10;   // to send a request's header
  int body_seconds = 30;     // to send its body
  size_t body_bytes = 64 * 1024;
  // An imported sound's WAV (sound_import.h) alone may be larger: the
  // largest flash (32 MBit) holds about 190 s at 22050 Hz, a 16-bit WAV of
  // 8 MiB; twice that leaves room for a sound longer than fits.
  size_t import_body_bytes = 16 * 1024 * 1024;
  int threads = 2;
};

class PageServer {
 public:
  PageServer(const WebOptions& options, const std::string& token, ServerLimits limits = {});
  ~PageServer();

  // Binds 127.0.0.1 at the options' port (a free one for 0); false with
  // *error when it cannot.
  bool listen(std::string* error);
  int port() const;
  std::string url() const;  // the page's address with the token
  // Serves until stop(), from any thread or a signal handler's thread.
  void run();
  void stop();

  struct State;  // the server's own; public only for its connections' code

 private:
  std::unique_ptr<State> state_;
};
