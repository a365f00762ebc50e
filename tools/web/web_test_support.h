// Shared by the page's tests: the demo project, a little JSON and URL
// handling, and klangbau-web run as a child whose first line is its URL.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "child_process.h"
#include "testing/demo_project.h"
#include "testing/testing.h"
#include "web_text.h"

// The text of a JSON string field, with the escapes the server writes.
inline std::string json_text(const std::string& body, const std::string& key) {
  size_t at = body.find("\"" + key + "\":\"");
  if (at == std::string::npos) return "";
  std::string text;
  for (size_t i = at + key.size() + 4; i < body.size() && body[i] != '"'; ++i) {
    if (body[i] != '\\') {
      text += body[i];
    } else if (body[++i] == 'u') {
      text += static_cast<char>(std::stoi(body.substr(i + 1, 4), nullptr, 16));
      i += 4;
    } else {
      text += body[i];
    }
  }
  return text;
}

inline long json_number(const std::string& body, const std::string& key) {
  size_t at = body.find("\"" + key + "\":");
  if (at == std::string::npos) return -999;
  return std::stol(body.substr(at + key.size() + 3));
}

// The numbers of a JSON array of numbers.
inline std::vector<int> json_numbers(const std::string& body, const std::string& key) {
  std::vector<int> numbers;
  size_t at = body.find("\"" + key + "\":[");
  if (at == std::string::npos) return numbers;
  std::string list = body.substr(at + key.size() + 4, body.find(']', at) - at - key.size() - 4);
  std::stringstream stream(list);
  for (std::string item; std::getline(stream, item, ',');)
    if (!item.empty()) numbers.push_back(std::stoi(item));
  return numbers;
}

// Processes whose command line names `text` (the test's own folder).
inline int processes_naming(const std::string& text) {
  int count = 0;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

// klangbau-web as a child; the first line of its stdout is the page's URL.
class WebServer {
 public:
  explicit WebServer(const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {KLANGBAU_WEB_BINARY, "--no-browser", "--klangbau",
                                     KLANGBAU_BINARY, "--klangbau-image", KLANGBAU_IMAGE_BINARY,
                                     "--virtual-receiver", VIRTUAL_RECEIVER_BINARY};
    argv.insert(argv.end(), options.begin(), options.end());
    server_.start(argv, "/");
    for (int i = 0; i < 500 && server_.out().find('\n') == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string url = server_.out().substr(0, server_.out().find('\n'));
    size_t token_at = url.find("/?token=");
    host_ = url.substr(7, token_at - 7);  // after "http://"
    token_ = url.substr(token_at + 8);
    port_ = std::stoi(host_.substr(host_.find(':') + 1));
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(120, 0);
  }

  const std::string& host() const { return host_; }
  const std::string& token() const { return token_; }
  int port() const { return port_; }
  ChildProcess& process() { return server_; }

  // A request with the token; `params` is a query string without it.
  httplib::Result get(const std::string& path, const std::string& params = "") {
    return client_->Get(path + "?token=" + token_ + (params.empty() ? "" : "&" + params));
  }
  httplib::Result post(const std::string& path, const std::string& params = "") {
    return client_->Post(path + "?token=" + token_ + (params.empty() ? "" : "&" + params), "",
                         "text/plain");
  }
  httplib::Result raw_get(const std::string& target, const httplib::Headers& headers) {
    return client_->Get(target, headers);
  }

 private:
  ChildProcess server_;
  std::string host_, token_;
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
};

