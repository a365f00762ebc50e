// Shared by the page's tests: klangbau-web run as a child whose first line
// is its address, and a small HTTP and WebSocket client over loopback.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "testing/demo_project.h"
#include "testing/processes.h"
#include "web_text.h"

namespace web_test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;

struct Answer {
  int status = 0;  // 0: no answer (the connection failed or was closed)
  std::string body;
  std::string content_type;
  json value() const { return json::parse(body, nullptr, false); }
};

// Processes whose command line names `text` (the test's own folder).
inline int processes_naming(const std::string& text) {
  int count = 0;
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator("/proc")) {
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

// Polls `done` every 20 ms, at most `seconds` long (a bound, not a timing).
inline bool eventually(const std::function<bool()>& done, int seconds = 30) {
  for (int i = 0; i < seconds * 50; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// One request on a connection of its own.
inline Answer request(int port, http::verb method, const std::string& target,
                      const std::string& host, const std::string& body = "",
                      const std::string& type = "application/json") {
  Answer answer;
  try {
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(60));
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"),
                                 static_cast<unsigned short>(port)));
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, host);
    if (!body.empty() || method == http::verb::post) {
      req.set(http::field::content_type, type);
      req.body() = body;
      req.prepare_payload();
    }
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    http::read(stream, buffer, parser);
    answer.status = static_cast<int>(parser.get().result_int());
    answer.body = parser.get().body();
    answer.content_type = std::string(parser.get()[http::field::content_type]);
  } catch (const std::exception&) {
    answer.status = 0;
  }
  return answer;
}

// A wine prefix of the tests' own, in which the 64-bit Windows build of
// klangbau-web runs.  Made once per test program; wine's helper processes
// are ended with it.
class WinePrefix {
 public:
  static constexpr const char* LOADER = "/usr/lib/wine/wine64";
  static constexpr const char* SERVER = "/usr/lib/wine/wineserver";

  // Empty when wine or the Windows build is missing: the reason, else "".
  static std::string missing() {
    if (access(LOADER, X_OK) != 0 || access(SERVER, X_OK) != 0) return "wine64 is not installed";
    if (access(program().c_str(), R_OK) != 0)
      return "no 64-bit Windows build of klangbau-web (cmake --preset mingw64; cmake --build build/mingw64)";
    return "";
  }
  static std::string program() {
    return std::string(KLANGBAU_SOURCE_DIR) + "/build/mingw64/tools/web/klangbau-web.exe";
  }

  WinePrefix() { shell(std::string(LOADER) + " wineboot --init"); }
  ~WinePrefix() { shell(std::string(SERVER) + " -k; " + SERVER + " -w"); }

  // The environment of every wine command, as a shell prefix.
  std::string environment() const {
    return "WINEPREFIX='" + dir_.file("prefix") +
           "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' LANG=C.UTF-8 LC_ALL=C.UTF-8 "
           "DISPLAY= WAYLAND_DISPLAY= ";
  }
  const TempDir& dir() const { return dir_; }

  // Wine's helpers outlive the command and keep its descriptors: output
  // goes to files, never to a pipe the test would wait on.
  void shell(const std::string& command) const {
    run_process("/bin/sh", {"-c", environment() + command + " >/dev/null 2>&1"});
  }

 private:
  TempDir dir_;
};

// klangbau-web as a child; the first line of its stdout is the page's
// address.  With a wine prefix, the Windows build runs under wine instead.
class WebServer {
 public:
  explicit WebServer(const std::vector<std::string>& options = {},
                     const std::string& klangbau = KLANGBAU_BINARY, const WinePrefix* wine = nullptr)
      : wine_(wine) {
    if (wine) {
      std::string command = wine->environment() + "exec " + WinePrefix::LOADER + " '" +
                            WinePrefix::program() + "' --no-browser";
      for (const std::string& option : options) command += " '" + option + "'";
      const std::string url_file = wine->dir().file("url.txt");
      std::remove(url_file.c_str());
      server_.start({"/bin/sh", "-c", command + " >'" + url_file + "' 2>/dev/null"}, "/", nullptr);
      eventually([&] {
        std::ifstream file(url_file);
        std::string line;
        if (!std::getline(file, line) || line.empty()) return false;
        if (line.back() == '\r') line.pop_back();
        url_ = line;
        return true;
      }, 60);
    } else {
      std::vector<std::string> argv = {KLANGBAU_WEB_BINARY, "--no-browser", "--klangbau", klangbau};
      argv.insert(argv.end(), options.begin(), options.end());
      server_.start(argv, "/", [this](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (url_.empty()) url_ = line;
        got_url_.notify_all();
      });
      std::unique_lock<std::mutex> lock(mutex_);
      got_url_.wait_for(lock, std::chrono::seconds(30), [this] { return !url_.empty(); });
    }
    size_t token_at = url_.find("/?token=");
    if (url_.rfind("http://", 0) != 0 || token_at == std::string::npos) return;
    host_ = url_.substr(7, token_at - 7);
    size_t token_end = url_.find('&', token_at);
    token_ = url_.substr(token_at + 8, token_end == std::string::npos ? token_end : token_end - token_at - 8);
    port_ = std::stoi(host_.substr(host_.find(':') + 1));
  }

  // A server still running is stopped as at a logout; it must end cleanly
  // (a sanitizer's report ends it with another status).
  ~WebServer() {
    if (wine_) {
      wine_->shell(std::string(WinePrefix::SERVER) + " -k");
      server_.wait();
      return;
    }
    if (!server_.running()) return;
    ::kill(static_cast<pid_t>(server_.pid()), SIGTERM);
    server_.wait();
    EXPECT_EQ(server_.status(), 0) << "klangbau-web did not end cleanly";
  }

  const std::string& url() const { return url_; }
  const std::string& host() const { return host_; }
  const std::string& token() const { return token_; }
  int port() const { return port_; }
  ChildProcess& process() { return server_; }

  // A new tab's id.
  std::string new_tab() { return post("/api/tab", json::object()).value().value("tab", ""); }

  // An API request with the token; GET fields go into the query.
  Answer get(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields = {}) {
    std::string target = path + "?token=" + token_;
    for (const auto& [key, value] : fields) target += "&" + key + "=" + url_encoded(value);
    return request(port_, http::verb::get, target, host_);
  }
  Answer post(const std::string& path, const json& body) {
    return request(port_, http::verb::post, path + "?token=" + token_, host_, body.dump());
  }

 private:
  const WinePrefix* wine_;
  ChildProcess server_;
  std::mutex mutex_;
  std::condition_variable got_url_;
  std::string url_, host_, token_;
  int port_ = 0;
};

// A tab's WebSocket: the values the server pushes, read on a thread of
// its own.
class TabSocket {
 public:
  TabSocket(WebServer& web, const std::string& tab) : socket_(io_) {
    try {
      socket_.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"),
                                                 static_cast<unsigned short>(web.port())));
      socket_.handshake(web.host(), "/ws?token=" + web.token() + "&tab=" + tab);
      open_ = true;
    } catch (const std::exception& error) {
      failure_ = error.what();
      return;
    }
    reader_ = std::thread([this] {
      for (;;) {
        beast::flat_buffer buffer;
        beast::error_code error;
        socket_.read(buffer, error);
        std::lock_guard<std::mutex> lock(mutex_);
        if (error) {
          open_ = false;
          close_code_ = socket_.reason().code;
          arrived_.notify_all();
          return;
        }
        // One value, or an array of those that came together.
        json frame = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        if (frame.is_array())
          for (json& value : frame) messages_.push_back(std::move(value));
        else
          messages_.push_back(std::move(frame));
        arrived_.notify_all();
      }
    });
    // The server attaches the socket to its tab after the handshake's answer
    // has gone out, and says so with "hello": a run started before that
    // comes only in the hello's snapshot, not as its messages.
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return !messages_.empty() || !open_; });
  }
  ~TabSocket() { close(); }

  bool open() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }
  const std::string& failure() const { return failure_; }
  int close_code() {
    std::lock_guard<std::mutex> lock(mutex_);
    return close_code_;
  }

  // Closes as a tab that goes away does.
  void close() {
    if (!reader_.joinable()) return;
    // The reader's read ends at the shutdown; the socket is closed only once
    // the reader is done with it.
    beast::error_code ignored;
    socket_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    reader_.join();
    socket_.next_layer().close(ignored);
  }

  // The first message after `*seen` for which `match` holds, waiting up to
  // `seconds`; null when none came.  *seen moves past it.
  json next(const std::function<bool(const json&)>& match, size_t* seen, int seconds = 60) {
    std::unique_lock<std::mutex> lock(mutex_);
    json found;
    arrived_.wait_for(lock, std::chrono::seconds(seconds), [&] {
      for (; *seen < messages_.size(); ++*seen) {
        if (match(messages_[*seen])) {
          found = messages_[(*seen)++];
          return true;
        }
      }
      return !open_;
    });
    return found;
  }

  std::vector<json> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  net::io_context io_;
  websocket::stream<tcp::socket> socket_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<json> messages_;
  bool open_ = false;
  int close_code_ = 0;
  std::string failure_;
};

// A tab's WebSocket over which a test asks as the page does: each request
// is answered in a message that carries its number, and the values pushed
// meanwhile are kept.  Read on the caller's thread only.
class SocketRequests {
 public:
  SocketRequests(WebServer& web, const std::string& tab) : socket_(io_) {
    socket_.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"),
                                               static_cast<unsigned short>(web.port())));
    // A read gives up after a minute rather than hang the test.
    timeval limit{60, 0};
    setsockopt(socket_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    socket_.handshake(web.host(), "/ws?token=" + web.token() + "&tab=" + tab);
  }

  // Sends `text` as one message; the answer to request `number`, or null.
  json ask(const std::string& text, const json& number) {
    socket_.write(net::buffer(text));
    return next([&](const json& message) {
      return message.value("type", "") == "answer" && message["request"] == number;
    });
  }
  json ask(const json& request) { return ask(request.dump(), request.value("request", json())); }

  // The first message not yet returned for which `match` holds; null when
  // the socket ends or is silent for a minute first.
  json next(const std::function<bool(const json&)>& match) {
    for (;;) {
      for (; seen_ < messages_.size(); ++seen_)
        if (match(messages_[seen_])) return messages_[seen_++];
      beast::flat_buffer buffer;
      beast::error_code error;
      socket_.read(buffer, error);
      if (error) return json();
      json frame = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      for (json& value : frame.is_array() ? frame : json::array({frame}))
        messages_.push_back(std::move(value));
    }
  }

 private:
  net::io_context io_;
  websocket::stream<tcp::socket> socket_;
  std::vector<json> messages_;
  size_t seen_ = 0;
};

// Connections to the page that send the start of a request (`start`) and
// then nothing; they stay open as long as this lives.
class SlowConnections {
 public:
  SlowConnections(int port, const std::string& start, int count) {
    for (int i = 0; i < count; ++i) {
      sockets_.push_back(std::make_unique<tcp::socket>(io_));
      sockets_.back()->connect(
          tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
      net::write(*sockets_.back(), net::buffer(start));
    }
  }

 private:
  net::io_context io_;
  std::vector<std::unique_ptr<tcp::socket>> sockets_;
};

inline std::function<bool(const json&)> of_type(const std::string& type, int run = 0) {
  return [type, run](const json& message) {
    return message.value("type", "") == type && (run == 0 || message.value("run", 0) == run);
  };
}

// The server's tests run against this build and against the 64-bit
// Windows build under wine64 (skipped, saying why, without them).
enum class Where { linux_build, under_wine };

inline std::string where_name(const ::testing::TestParamInfo<Where>& info) {
  return info.param == Where::linux_build ? "Linux" : "Wine";
}

// The fixture of a suite of such tests: one wine prefix for the suite.
class OnBothBuilds : public ::testing::TestWithParam<Where> {
 protected:
  void SetUp() override {
    if (GetParam() != Where::under_wine) return;
    std::string missing = WinePrefix::missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    if (!prefix_) prefix_ = std::make_unique<WinePrefix>();
  }
  static void TearDownTestSuite() { prefix_.reset(); }

  // The wine prefix where the test runs under wine, else nullptr.
  const WinePrefix* wine() const { return GetParam() == Where::under_wine ? prefix_.get() : nullptr; }
  std::unique_ptr<WebServer> start(const std::vector<std::string>& options = {}) const {
    return std::make_unique<WebServer>(options, KLANGBAU_BINARY, wine());
  }

 private:
  static inline std::unique_ptr<WinePrefix> prefix_;
};

}  // namespace web_test
