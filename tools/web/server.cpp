#include "server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "page_files.h"
#include "sound_import.h"
#include "tabs.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

struct PageServer::State {
  State(const WebOptions& options, const std::string& token, ServerLimits limits)
      : options(options), token(token), limits(limits), tabs(this->options) {}

  const WebOptions options;
  const std::string token;
  const ServerLimits limits;
  net::io_context io{limits.threads};
  tcp::acceptor acceptor{io};
  std::string host;  // "127.0.0.1:PORT", as the Host header must say
  int port = 0;

  // Ends the runs of gone tabs; on a thread of its own, since ending a run
  // waits for its child.
  std::mutex sweeper_mutex;
  std::condition_variable sweeper_wake;
  bool stopping = false;
  std::thread sweeper;

  Tabs tabs;  // after io: destroyed first, with the WebSockets it holds
};

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX and '+' of a query string; a broken escape stays as it is.
std::string url_decoded(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() + 0 && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::map<std::string, std::string> query_of(std::string_view target) {
  std::map<std::string, std::string> query;
  size_t mark = target.find('?');
  if (mark == std::string_view::npos) return query;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    size_t end = rest.find('&');
    std::string_view pair = rest.substr(0, end);
    size_t equals = pair.find('=');
    query[url_decoded(pair.substr(0, equals))] =
        equals == std::string_view::npos ? "" : url_decoded(pair.substr(equals + 1));
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  return query;
}

std::string content_type(std::string_view path) {
  auto ends = [&](std::string_view tail) {
    return path.size() >= tail.size() && path.substr(path.size() - tail.size()) == tail;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

Response plain(const Request& request, http::status status, const std::string& type,
               std::string body) {
  Response response{status, request.version()};
  response.set(http::field::content_type, type);
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  // The token stands in the page's address: no other site learns it.
  response.set("Referrer-Policy", "no-referrer");
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

Response refused(const Request& request, http::status status, const std::string& why) {
  return plain(request, status, "application/json",
               nlohmann::json({{"error", why}}).dump());
}

// The answer to a whole request that is no WebSocket.
Response answer(PageServer::State& state, const Request& request) {
  if (std::string(request[http::field::host]) != state.host)
    return refused(request, http::status::forbidden, "verboten");
  std::string target_text(request.target());
  std::string_view target = target_text;
  std::string path(target.substr(0, target.find('?')));
  auto query = query_of(target);
  bool token_ok = query["token"] == state.token;
  if (path.rfind("/api/", 0) == 0) {
    if (!token_ok) return refused(request, http::status::forbidden, "verboten");
    std::string method(request.method_string());
    ApiAnswer api = state.tabs.handle(method, path, query, request.body());
    if (api.text.empty() || api.status != 200)
      return plain(request, static_cast<http::status>(api.status), "application/json",
                   api.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return plain(request, http::status::ok, "text/plain; charset=utf-8", std::move(api.text));
  }
  if (request.method() != http::verb::get)
    return refused(request, http::status::method_not_allowed, "nur GET");
  // The page's own files are the same for everyone and need no token; the
  // page itself does, so that only its opener gets its address working.
  if (path == "/favicon.ico") return plain(request, http::status::no_content, "text/plain", "");
  if (path == "/") {
    if (!token_ok) return refused(request, http::status::forbidden, "verboten");
    path = "/index.html";
  }
  std::optional<std::string_view> file = page_file(path);
  if (!file) return refused(request, http::status::not_found, "nicht gefunden");
  Response response = plain(request, http::status::ok, content_type(path), std::string(*file));
  if (path == "/index.html") {
    response.set("Content-Security-Policy",
                 "default-src 'self'; connect-src 'self' ws://" + state.host +
                     "; img-src 'self' data:; style-src 'self' 'unsafe-inline'");
    response.prepare_payload();
  }
  return response;
}

// A request of the page that came over its tab's WebSocket, as
//   {"request": N, "method": "GET" | "POST", "path": "/api/...", "fields": {...}},
// handled as the same request over HTTP for the socket's own tab, whatever
// tab the fields name.  The answer is
//   {"type": "answer", "request": N, "status": S, "body": {...}},
// a plain-text answer's text standing in the body as "text".  An imported
// sound's bytes are no JSON and come over HTTP only.
nlohmann::json socket_answer(Tabs& tabs, const std::string& tab, const std::string& text) {
  using nlohmann::json;
  json message = json::parse(text, nullptr, false);
  json answer = {{"type", "answer"}, {"request", nullptr}};
  if (message.is_object() && message.contains("request")) answer["request"] = message["request"];
  auto text_of = [&](const char* key) {
    return message.is_object() && message.contains(key) && message[key].is_string()
               ? message[key].get<std::string>()
               : std::string();
  };
  std::string method = text_of("method");
  std::string path = text_of("path");
  json fields = message.is_object() && message.contains("fields") ? message["fields"] : json::object();
  if ((method != "GET" && method != "POST") || path.rfind("/api/", 0) != 0 || path == IMPORT_PATH ||
      !fields.is_object()) {
    answer["status"] = 400;
    answer["body"] = {{"error", "keine Anfrage"}};
    return answer;
  }
  std::map<std::string, std::string> query;
  std::string body;
  if (method == "GET") {
    for (auto& [key, value] : fields.items())
      if (!value.is_null()) query[key] = value.is_string() ? value.get<std::string>() : value.dump();
    query["tab"] = tab;
  } else {
    fields["tab"] = tab;
    body = fields.dump();
  }
  ApiAnswer api = tabs.handle(method, path, query, body);
  answer["status"] = api.status;
  answer["body"] = api.text.empty() ? std::move(api.body) : json({{"text", std::move(api.text)}});
  return answer;
}

// One tab's WebSocket: the server pushes its runs' values, and answers the
// page's requests that come over it: a message takes the browser a fraction
// of the time a fetch does, the difference the page's check is waited for.
class WebSocketSession : public Pusher, public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(tcp::socket&& socket, PageServer::State& state, std::string tab)
      : socket_(std::move(socket)), state_(state), tab_(std::move(tab)) {}

  void accept(Request request) {
    socket_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // A request over the socket is held to the size of a request's body.
    socket_.read_message_max(state_.limits.body_bytes);
    // A check's values go out in one frame, not in pieces of 4 KiB.
    socket_.auto_fragment(false);
    socket_.async_accept(request, beast::bind_front_handler(&WebSocketSession::on_accept,
                                                            shared_from_this()));
  }

  void taken_over() override {
    net::post(socket_.get_executor(), [self = shared_from_this()] {
      self->socket_.async_close({static_cast<websocket::close_code>(4001), "anderswo"},
                                [self](beast::error_code) {});
    });
  }

  void push(std::string message) override {
    net::post(socket_.get_executor(), [self = shared_from_this(), message = std::move(message)] {
      self->queue_.push_back(std::move(message));
      if (self->queue_.size() == 1) self->write_next();
    });
  }

  void push_all(std::vector<std::string> messages) override {
    net::post(socket_.get_executor(), [self = shared_from_this(), messages = std::move(messages)]() mutable {
      bool idle = self->queue_.empty();
      for (std::string& message : messages) self->queue_.push_back(std::move(message));
      if (idle && !self->queue_.empty()) self->write_next();
    });
  }

 private:
  void on_accept(beast::error_code error) {
    if (error) return;
    if (!state_.tabs.attach(tab_, shared_from_this())) {
      // An unknown tab (the server was restarted): the page asks for a new
      // one.
      socket_.async_close({websocket::close_code::policy_error, "tab"},
                          [self = shared_from_this()](beast::error_code) {});
      return;
    }
    read_next();
  }

  void read_next() {
    socket_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, size_t) {
      if (error) {
        self->state_.tabs.detach(self->tab_, self.get());
        return;
      }
      std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      // Handled on any of the server's threads: a slow request holds up
      // neither this socket nor the tab's other requests.
      net::post(self->state_.io, [self, text = std::move(text)] {
        self->push(socket_answer(self->state_.tabs, self->tab_, text)
                       .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      });
      self->read_next();
    });
  }

  // Values that came while the last frame was on its way go out together,
  // as one JSON array: a check's hundreds of values take a few frames.
  void write_next() {
    if (queue_.size() > 1) {
      size_t size = 1;
      for (const std::string& message : queue_) size += message.size() + 1;
      std::string batch;
      batch.reserve(size);
      for (const std::string& message : queue_) batch.append(batch.empty() ? "[" : ",").append(message);
      batch += ']';
      queue_.assign(1, std::move(batch));
    }
    socket_.text(true);
    socket_.async_write(net::buffer(queue_.front()),
                        [self = shared_from_this()](beast::error_code error, size_t) {
                          if (error) {
                            self->queue_.clear();
                            return;
                          }
                          self->queue_.pop_front();
                          if (!self->queue_.empty()) self->write_next();
                        });
  }

  websocket::stream<beast::tcp_stream> socket_;
  PageServer::State& state_;
  std::string tab_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;  // on the socket's strand only
};

// One HTTP connection: a header within its time limit, then a body within
// its own, then the answer; again while the browser keeps it alive.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, PageServer::State& state)
      : stream_(std::move(socket)), state_(state) {}

  void start() {
    net::dispatch(stream_.get_executor(),
                  beast::bind_front_handler(&HttpSession::read_header, shared_from_this()));
  }

 private:
  void read_header() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    // The header's Content-Length is checked against the larger limit here
    // and against the request's own in on_header.
    parser_->body_limit(std::max(state_.limits.body_bytes, state_.limits.import_body_bytes));
    stream_.expires_after(std::chrono::seconds(state_.limits.header_seconds));
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&HttpSession::on_header, shared_from_this()));
  }

  void on_header(beast::error_code error, size_t) {
    if (error == http::error::body_limit) return send_too_large();
    if (error) return close();
    size_t limit = body_limit_of(parser_->get());
    if (parser_->content_length().value_or(0) > limit) return send_too_large();
    parser_->body_limit(limit);  // a chunked body is counted against it as it comes
    stream_.expires_after(std::chrono::seconds(state_.limits.body_seconds));
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::on_body, shared_from_this()));
  }

  size_t body_limit_of(const Request& header) const {
    std::string_view target(header.target().data(), header.target().size());
    bool import = header.method() == http::verb::post && target.substr(0, target.find('?')) == IMPORT_PATH;
    return import ? state_.limits.import_body_bytes : state_.limits.body_bytes;
  }

  void on_body(beast::error_code error, size_t) {
    if (error == http::error::body_limit) return send_too_large();
    if (error) return close();
    Request request = parser_->release();
    if (websocket::is_upgrade(request)) return upgrade(std::move(request));
    send(answer(state_, request));
  }

  void upgrade(Request request) {
    auto query = query_of(std::string(request.target()));
    if (std::string(request[http::field::host]) != state_.host || query["token"] != state_.token)
      return send(refused(request, http::status::forbidden, "verboten"));
    stream_.expires_never();  // the WebSocket keeps its own time limits
    std::make_shared<WebSocketSession>(stream_.release_socket(), state_, query["tab"])
        ->accept(std::move(request));
  }

  void send_too_large() {
    Request request;  // only for the answer's version and keep-alive
    request.version(11);
    request.keep_alive(false);
    send(refused(request, http::status::payload_too_large, "zu groß"));
  }

  void send(Response response) {
    auto message = std::make_shared<Response>(std::move(response));
    stream_.expires_after(std::chrono::seconds(state_.limits.body_seconds));
    http::async_write(stream_, *message,
                      [self = shared_from_this(), message](beast::error_code error, size_t) {
                        if (error || message->need_eof()) return self->close();
                        self->read_header();
                      });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  PageServer::State& state_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

void accept_next(PageServer::State& state) {
  state.acceptor.async_accept(net::make_strand(state.io),
                              [&state](beast::error_code error, tcp::socket socket) {
                                if (error == net::error::operation_aborted) return;
                                if (!error) {
                                  // Small answers and pushed values go out at once,
                                  // not after the peer's delayed acknowledgement.
                                  beast::error_code ignored;
                                  socket.set_option(tcp::no_delay(true), ignored);
                                  std::make_shared<HttpSession>(std::move(socket), state)->start();
                                }
                                accept_next(state);
                              });
}

}  // namespace

PageServer::PageServer(const WebOptions& options, const std::string& token, ServerLimits limits)
    : state_(std::make_unique<State>(options, token, limits)) {}

PageServer::~PageServer() {
  stop();
  state_->tabs.end_all_runs();
}

bool PageServer::listen(std::string* error_text) {
  beast::error_code error;
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"),
                         static_cast<unsigned short>(state_->options.port));
  state_->acceptor.open(endpoint.protocol(), error);
  if (!error) state_->acceptor.bind(endpoint, error);
  if (!error) state_->acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) {
    *error_text = "Port " + std::to_string(state_->options.port) +
                  " auf 127.0.0.1 ist nicht frei: " + error.message();
    return false;
  }
  state_->port = state_->acceptor.local_endpoint().port();
  state_->host = "127.0.0.1:" + std::to_string(state_->port);
  return true;
}

int PageServer::port() const { return state_->port; }

std::string PageServer::url() const {
  return "http://" + state_->host + "/?token=" + state_->token;
}

void PageServer::run() {
  State& state = *state_;
  accept_next(state);
  state.sweeper = std::thread([&state] {
    std::unique_lock<std::mutex> lock(state.sweeper_mutex);
    while (!state.sweeper_wake.wait_for(lock, std::chrono::milliseconds(250),
                                        [&state] { return state.stopping; })) {
      lock.unlock();
      state.tabs.sweep();
      lock.lock();
    }
  });
  std::vector<std::thread> others;
  for (int i = 1; i < state.limits.threads; ++i) others.emplace_back([&state] { state.io.run(); });
  state.io.run();
  for (std::thread& other : others) other.join();
  {
    std::lock_guard<std::mutex> lock(state.sweeper_mutex);
    state.stopping = true;
  }
  state.sweeper_wake.notify_all();
  state.sweeper.join();
  state.tabs.end_all_runs();  // no child outlives the server
}

void PageServer::stop() { state_->io.stop(); }
