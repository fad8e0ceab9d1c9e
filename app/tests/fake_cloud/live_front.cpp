// The fake cloud's front door and its live sockets, on one I/O thread (see live_front.h).
#include "live_front.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <array>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "json/source.h"
#include "json/write.h"

namespace fake_cloud_live {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using calvorine_core::json::Object;
using calvorine_core::json::Value;

// The result doubles as a flag: `since` holds it once presence is announced, and zero there means
// not announced.
std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string text_of(const Value& v) {
  std::string out;
  calvorine_core::json::write_value(out, v);
  return out;
}

// A non-object, a missing key and a value of another type all give nullopt, so callers cannot tell
// a null field from an absent one.
std::optional<std::string> text_at(const Value& v, std::string_view key) {
  const Value* m = v.is_object() ? v.find(key) : nullptr;
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->as_string();
}

// The parser may hold an integer as unsigned or signed, so both kinds are taken. A string, a
// fraction or a missing key gives `fallback`.
std::int64_t int_at(const Value& v, std::string_view key, std::int64_t fallback) {
  const Value* m = v.is_object() ? v.find(key) : nullptr;
  if (m == nullptr) return fallback;
  if (m->kind() == calvorine_core::json::Kind::U64) return static_cast<std::int64_t>(m->as_u64());
  if (m->kind() == calvorine_core::json::Kind::I64) return m->as_i64();
  return fallback;
}

// What one socket has told about itself in one project. `since` stays 0 while the socket merely
// follows the project, and such a socket is left out of the roster.
struct Presence {
  std::optional<std::string> task_id;
  std::optional<std::string> editing;
  std::int64_t since = 0;
};

struct LiveConn;

// Everything below is touched on the I/O thread only, except `stats` (behind stats_mu).
struct Front {
  asio::io_context io;
  // Keeps io.run() from returning at a moment when no handler is pending; stop() lets it go.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::ssl::context> tls;     // the TLS door's certificate, when it has one
  std::optional<tcp::acceptor> tls_acceptor;
  // Where the TLS door connects for each decrypted connection; set by start_tls() before that door
  // accepts.
  unsigned short front_port = 0;
  std::thread thread;
  unsigned short backend_port = 0;
  Authorize authorize;
  MayWatch may_watch;
  RedeemTicket redeem;
  // Holds a socket from its finished handshake until gone(). Broadcasts and counts walk this set,
  // so a socket outside it gets none of them.
  std::set<std::shared_ptr<LiveConn>> conns;
  // One entry is used up by each /ws upgrade, before its token is looked at. Terminal upgrades do
  // not touch this queue or `stalls`.
  std::deque<int> refusals;          // statuses for the next upgrades
  std::deque<std::int64_t> stalls;   // ms to hold the next upgrades

  std::mutex stats_mu;  // guards the counters and `received`
  std::int64_t upgrades = 0;
  std::int64_t refused = 0;
  std::int64_t open = 0;
  std::int64_t terminals = 0;  // cloud terminal sockets joined
  // A copy of the follower counts per project, rebuilt by recount(), so that control() can report
  // them without visiting the I/O thread.
  std::map<std::string, std::int64_t> subscribers;
  std::deque<Value> received;  // the last client frames, oldest first
};

// Set by start() and then read without a null check by the handlers and by on_io(), so start() has
// to come first.
Front* g_front = nullptr;

// One /ws socket. Every pending read or write holds a shared_ptr to it, so it outlives its removal
// from `conns` until the last handler has run.
struct LiveConn : std::enable_shared_from_this<LiveConn> {
  explicit LiveConn(tcp::socket s) : ws(std::move(s)) {}
  websocket::stream<tcp::socket> ws;
  beast::flat_buffer buf;
  Caller caller;
  std::map<std::string, Presence> projects;  // followed projects and this socket's presence there
  // While `writing` is true the front string is the one being sent. Appending to a deque leaves
  // its other elements in place, so send() may queue more during a write.
  std::deque<std::string> outbox;
  bool writing = false;
  bool closed = false;

  void send(std::string text) {
    if (closed) return;
    outbox.push_back(std::move(text));
    pump();
  }
  // A websocket stream allows one write at a time, so each finished write starts the next. Of 1000
  // frames sent in a row, the first goes out at once and 999 wait here in order.
  void pump() {
    if (writing || outbox.empty() || closed) return;
    writing = true;
    auto self = shared_from_this();
    ws.text(true);
    ws.async_write(asio::buffer(outbox.front()), [self](beast::error_code ec, std::size_t) {
      self->writing = false;
      // The string is dropped only now because asio::buffer merely points at it; popping it
      // earlier would free the bytes during the write.
      if (!self->outbox.empty()) self->outbox.pop_front();
      if (ec) return self->gone();
      self->pump();
    });
  }
  void gone();
  void read();
  void on_frame(const std::string& text);
};

// Keeps each client frame for the "state" answer, from live and terminal sockets alike. Parsing is
// done before the lock is taken, to hold it briefly.
void count_received(const std::string& text) {
  auto v = calvorine_core::json::parse(text);
  std::lock_guard lock(g_front->stats_mu);
  // A frame that is not JSON is kept as a plain string. With 200 held, the next one pushes out the
  // oldest.
  g_front->received.push_back(v ? *v : Value(text));
  while (g_front->received.size() > 200) g_front->received.pop_front();
}

// Builds the presence frame from the sockets themselves, not from users: a user present on two
// sockets is listed twice, each with its own `since`.
Value roster_of(const std::string& project) {
  calvorine_core::json::Array members;
  for (const auto& c : g_front->conns) {
    auto it = c->projects.find(project);
    if (it == c->projects.end() || !it->second.since) continue;
    Object m{{"userId", Value(c->caller.user_id)}, {"since", Value(it->second.since)}};
    if (!c->caller.device_id.empty()) m.emplace_back("deviceId", Value(c->caller.device_id));
    if (it->second.task_id) m.emplace_back("taskId", Value(*it->second.task_id));
    if (it->second.editing) m.emplace_back("editing", Value(*it->second.editing));
    members.push_back(Value::object(std::move(m)));
  }
  return Value::object({{"type", Value("presence")}, {"projectId", Value(project)}, {"members", Value(std::move(members))}});
}

// The text is made once and queued on every follower. A write's completion handler never runs
// inside the call that starts it, so no failed send can change `conns` during this loop.
void broadcast_roster(const std::string& project) {
  const std::string text = text_of(roster_of(project));
  for (const auto& c : g_front->conns)
    if (c->projects.contains(project)) c->send(text);
}

// Counts afresh from `conns` rather than adjusting by one, so no path can leave the numbers
// adrift. Call it after any change to `conns` or to a socket's `projects`; only the final swap
// needs the lock.
void recount() {
  std::map<std::string, std::int64_t> subs;
  for (const auto& c : g_front->conns)
    for (const auto& [p, _] : c->projects) ++subs[p];
  std::lock_guard lock(g_front->stats_mu);
  g_front->subscribers = std::move(subs);
  g_front->open = static_cast<std::int64_t>(g_front->conns.size());
}

// The single way out for a live socket. A failed read, a failed write and the "drop" mode can all
// lead here for the same socket, so later calls return at once.
void LiveConn::gone() {
  if (closed) return;
  closed = true;
  // Taken before the erase, since the set's reference may be the one keeping this object alive.
  auto self = shared_from_this();
  g_front->conns.erase(self);
  beast::error_code ignored;
  // Closes the TCP socket with no websocket close frame, so the client sees an abrupt loss. The
  // pending read then fails and calls gone() again, which does nothing.
  ws.next_layer().close(ignored);
  // Comes after the erase, so the rosters sent to the remaining followers no longer list this
  // socket.
  for (const auto& [p, _] : projects) broadcast_roster(p);
  recount();
}

void LiveConn::read() {
  auto self = shared_from_this();
  ws.async_read(buf, [self](beast::error_code ec, std::size_t) {
    if (ec) return self->gone();
    const std::string text = beast::buffers_to_string(self->buf.data());
    // async_read appends to the buffer, so without this the next message would arrive glued to the
    // old one.
    self->buf.consume(self->buf.size());
    self->on_frame(text);
    self->read();
  });
}

void LiveConn::on_frame(const std::string& text) {
  // Recorded before any check, so "state" also shows frames that are then ignored as malformed or
  // incomplete.
  count_received(text);
  auto v = calvorine_core::json::parse(text);
  if (!v || !v->is_object()) return;
  const auto type = text_at(*v, "type");
  const auto project = text_at(*v, "projectId");
  if (!type || !project) return;
  if (*type == "subscribe") {
    if (!g_front->may_watch(caller.user_id, *project)) {
      send(text_of(Value::object({{"type", Value("error")}, {"message", Value("not a member of this project")},
                                  {"code", Value("forbidden")}})));
      return;
    }
    // A repeated subscribe keeps the presence already announced but is still answered with the
    // roster. Other followers are told nothing, as a new follower is not in the roster until it
    // sends "presence".
    projects.try_emplace(*project);
    send(text_of(roster_of(*project)));
  } else if (*type == "unsubscribe") {
    // The socket has already left `projects` here, so the new roster goes to the others and not to
    // the one that unsubscribed.
    if (projects.erase(*project) > 0) broadcast_roster(*project);
  } else if (*type == "presence") {
    auto it = projects.find(*project);
    if (it == projects.end()) return;
    // Each presence frame replaces both fields, and an absent one is cleared. A frame with only
    // taskId "t1" followed by one with only editing "title" leaves no task, while `since` keeps
    // the time of the first.
    it->second.task_id = text_at(*v, "taskId");
    it->second.editing = text_at(*v, "editing");
    if (!it->second.since) it->second.since = wall_ms();
    broadcast_roster(*project);
  }
  recount();
}

// Answers one /ws upgrade whose head serve() has already read into `buf`. The order is a queued
// refusal, then authorization, then a queued stall, then the websocket handshake.
void accept_live(tcp::socket sock, std::shared_ptr<beast::flat_buffer> buf) {
  auto req = std::make_shared<http::request<http::empty_body>>();
  auto stream = std::make_shared<tcp::socket>(std::move(sock));
  http::async_read(*stream, *buf, *req, [stream, buf, req](beast::error_code ec, std::size_t) {
    if (ec) return;
    auto answer_refusal = [stream](int status) {
      // 11 is Beast's number for HTTP/1.1. The handler below captures `res` because the write only
      // refers to it.
      auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
      res->set(http::field::content_type, "application/json");
      res->body() = R"({"error":"upgrade refused"})";
      res->prepare_payload();
      res->keep_alive(false);
      http::async_write(*stream, *res, [stream, res](beast::error_code, std::size_t) {
        beast::error_code ignored;
        stream->shutdown(tcp::socket::shutdown_both, ignored);
      });
    };
    // Checked ahead of authorize(), so a queued status is given even to a caller with a good
    // token.
    if (!g_front->refusals.empty()) {
      const int status = g_front->refusals.front();
      g_front->refusals.pop_front();
      {
        std::lock_guard lock(g_front->stats_mu);
        ++g_front->refused;
      }
      return answer_refusal(status);
    }
    auto who = g_front->authorize(std::string((*req)[http::field::authorization]));
    // authorize() gives either a Caller or the HTTP status to refuse with.
    if (const int* status = std::get_if<int>(&who)) {
      {
        std::lock_guard lock(g_front->stats_mu);
        ++g_front->refused;
      }
      return answer_refusal(*status);
    }
    // Run once at most, now or from the timer, because it moves the socket out of `stream`. The
    // caller is copied in, since `who` is gone by the time a stalled upgrade resumes.
    auto finish = [stream, req, caller = std::get<Caller>(who)] {
      auto conn = std::make_shared<LiveConn>(std::move(*stream));
      conn->caller = caller;
      conn->ws.async_accept(*req, [conn](beast::error_code aec) {
        if (aec) return;
        // The socket joins the set only after the handshake, so a failed one is never counted as
        // open. "ready" is queued in this same handler, which makes it the first frame the client
        // gets.
        g_front->conns.insert(conn);
        {
          std::lock_guard lock(g_front->stats_mu);
          ++g_front->upgrades;
        }
        recount();
        Object ready{{"type", Value("ready")}, {"userId", Value(conn->caller.user_id)},
                     {"serverTime", Value(wall_ms())}};
        if (!conn->caller.device_id.empty()) ready.emplace_back("deviceId", Value(conn->caller.device_id));
        conn->send(text_of(Value::object(std::move(ready))));
        conn->read();
      });
    };
    if (!g_front->stalls.empty()) {
      // Waits on a timer instead of sleeping, so other connections keep moving on the same thread.
      // The handler holds the timer itself; were it destroyed, the wait would be cancelled and
      // finish() would run early.
      auto timer = std::make_shared<asio::steady_timer>(g_front->io, std::chrono::milliseconds(g_front->stalls.front()));
      g_front->stalls.pop_front();
      timer->async_wait([timer, finish](beast::error_code) { finish(); });
      return;
    }
    finish();
  });
}

// A cloud terminal: the prompt once joined, then every typed key echoed, Enter giving a new prompt.
struct TerminalConn : std::enable_shared_from_this<TerminalConn> {
  // Terminal sockets are not in `conns`, so nudges and "drop" pass them by. Only the pending
  // handlers keep one alive: when its read fails and no write is left, it is freed.
  explicit TerminalConn(tcp::socket s) : ws(std::move(s)) {}
  websocket::stream<tcp::socket> ws;
  beast::flat_buffer buf;
  std::string prompt;
  std::deque<std::string> outbox;
  bool writing = false;

  void send(std::string text) {
    outbox.push_back(std::move(text));
    pump();
  }
  void pump() {
    if (writing || outbox.empty()) return;
    writing = true;
    auto self = shared_from_this();
    ws.text(true);
    // Same rule as for live sockets: one write at a time, with the front string kept until it is
    // done.
    ws.async_write(asio::buffer(outbox.front()), [self](beast::error_code ec, std::size_t) {
      self->writing = false;
      self->outbox.pop_front();
      if (!ec) self->pump();
    });
  }
  void read() {
    auto self = shared_from_this();
    ws.async_read(buf, [self](beast::error_code ec, std::size_t) {
      if (ec) return;
      const std::string text = beast::buffers_to_string(self->buf.data());
      self->buf.consume(self->buf.size());
      count_received(text);
      auto frame = calvorine_core::json::parse(text);
      const auto data = frame ? text_at(*frame, "data") : std::nullopt;
      // Other frame types, or input without string data, are recorded but get no answer.
      if (frame && text_at(*frame, "type") == "input" && data) {
        std::string echo;
        // With the prompt "$ ", the input "ls\r" comes back in one frame as "ls\r\n$ ". Nothing is
        // run.
        for (char c : *data) echo += c == '\r' ? "\r\n" + self->prompt : std::string(1, c);
        self->send(std::move(echo));
      }
      self->read();
    });
  }
};

// The ticket of a terminal upgrade's target: "/terminal/{sandbox}?ticket=..." read plainly (the
// fake's sandbox ids and tickets are letters, digits and "-").
std::optional<std::pair<std::string, std::string>> terminal_target(std::string_view target) {
  // "/terminal/box-1?ticket=abc" gives "box-1" and "abc". A target without a query gives nullopt,
  // but an empty id or ticket is passed on for `redeem` to judge.
  if (!target.starts_with("/terminal/")) return std::nullopt;
  target.remove_prefix(10);
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  const std::string sandbox(target.substr(0, q));
  std::string_view query = target.substr(q + 1);
  // The first "ticket=" pair wins, wherever it stands. In "cols=80&ticket=abc" the first round
  // finds "&" at 7 and cuts 8 characters, leaving "ticket=abc" for the second.
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (pair.starts_with("ticket=")) return std::pair{sandbox, std::string(pair.substr(7))};
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Like accept_live(), but admission rests on the ticket in the target alone; the Authorization
// header is not read.
void accept_terminal(tcp::socket sock, std::shared_ptr<beast::flat_buffer> buf) {
  auto req = std::make_shared<http::request<http::empty_body>>();
  auto stream = std::make_shared<tcp::socket>(std::move(sock));
  http::async_read(*stream, *buf, *req, [stream, buf, req](beast::error_code ec, std::size_t) {
    if (ec) return;
    const auto asked = terminal_target(std::string_view(req->target().data(), req->target().size()));
    // Until serve_terminals() has set `redeem`, every ticket gets the 401 below.
    const auto prompt = asked && g_front->redeem ? g_front->redeem(asked->first, asked->second) : std::nullopt;
    if (!prompt) {
      auto res = std::make_shared<http::response<http::string_body>>(http::status::unauthorized, 11);
      res->set(http::field::content_type, "application/json");
      res->body() = R"({"reason":"that terminal ticket is not good"})";
      res->prepare_payload();
      res->keep_alive(false);
      http::async_write(*stream, *res, [stream, res](beast::error_code, std::size_t) {
        beast::error_code ignored;
        stream->shutdown(tcp::socket::shutdown_both, ignored);
      });
      return;
    }
    auto conn = std::make_shared<TerminalConn>(std::move(*stream));
    conn->prompt = *prompt;
    conn->ws.async_accept(*req, [conn](beast::error_code aec) {
      if (aec) return;
      {
        std::lock_guard lock(g_front->stats_mu);
        ++g_front->terminals;
      }
      conn->send("Connected to " + conn->prompt + "\r\n" + conn->prompt);
      conn->read();
    });
  });
}

// Passes bytes one way, from `from` to `to`, until either side ends; then `owner` ends both.
template <class Owner, class From, class To>
void relay(std::shared_ptr<Owner> owner, From& from, To& to, std::array<char, 16384>& chunk) {
  // The next read starts only after the whole chunk is written, so `chunk` is never overwritten
  // while in use and a slow receiver holds back the sender. The references point into the owner,
  // which the captured shared_ptr keeps alive.
  from.async_read_some(asio::buffer(chunk), [owner, &from, &to, &chunk](beast::error_code ec, std::size_t n) {
    // The end of one direction counts as an error too, so it closes both.
    if (ec) return owner->end();
    asio::async_write(to, asio::buffer(chunk.data(), n), [owner, &from, &to, &chunk](beast::error_code wec, std::size_t) {
      if (wec) return owner->end();
      relay(owner, from, to, chunk);
    });
  });
}

// Both ways of one plain connection, ended together.
struct Pipe : std::enable_shared_from_this<Pipe> {
  explicit Pipe(tcp::socket c) : client(std::move(c)), backend(g_front->io) {}
  tcp::socket client;
  tcp::socket backend;
  // One buffer per direction, because both relays are in progress at the same time.
  std::array<char, 16384> up{};
  std::array<char, 16384> down{};
  // May run twice, once per direction. Closing the sockets makes the other relay's pending
  // operation fail, which releases the last references to the pipe.
  void end() {
    beast::error_code ignored;
    client.close(ignored);
    backend.close(ignored);
  }
  template <class From, class To>
  void pass(From& from, To& to, std::array<char, 16384>& chunk) {
    relay(shared_from_this(), from, to, chunk);
  }
};

// The TLS door: one accepted connection decrypted and passed on to the front door, so that what
// lies behind it sees plain bytes. A client that refuses the certificate ends the handshake here.
struct TlsPipe : std::enable_shared_from_this<TlsPipe> {
  TlsPipe(tcp::socket c, asio::ssl::context& ctx) : client(std::move(c), ctx), front(g_front->io) {}
  asio::ssl::stream<tcp::socket> client;
  tcp::socket front;
  std::array<char, 16384> up{};
  std::array<char, 16384> down{};
  void end() {
    beast::error_code ignored;
    // Closes the TCP socket below the TLS stream directly, with no TLS shutdown exchange that
    // would have to be waited for.
    client.next_layer().close(ignored);
    front.close(ignored);
  }
  template <class From, class To>
  void pass(From& from, To& to, std::array<char, 16384>& chunk) {
    relay(shared_from_this(), from, to, chunk);
  }
};

void accept_next_tls() {
  g_front->tls_acceptor->async_accept([](beast::error_code ec, tcp::socket sock) {
    if (ec) return;
    auto pipe = std::make_shared<TlsPipe>(std::move(sock), *g_front->tls);
    pipe->client.async_handshake(asio::ssl::stream_base::server, [pipe](beast::error_code hec) {
      if (hec) return pipe->end();
      // Goes to the front door rather than the backend, so websocket upgrades over TLS take the
      // same route through serve() as plain ones.
      const tcp::endpoint door(asio::ip::make_address("127.0.0.1"), g_front->front_port);
      pipe->front.async_connect(door, [pipe](beast::error_code cec) {
        if (cec) return pipe->end();
        // The TLS stream is read by one relay and written by the other. That needs handlers that
        // never run at the same time, which the single I/O thread provides.
        pipe->pass(pipe->client, pipe->front, pipe->up);
        pipe->pass(pipe->front, pipe->client, pipe->down);
      });
    });
    // Accepts again without waiting for the handshake above, so a slow client does not hold up the
    // next. An accept error ends the loop.
    accept_next_tls();
  });
}

// `head` has already been taken off the socket, so it must reach the backend before relaying
// starts. After that the bytes are not examined: later requests on the same connection go to the
// backend whatever their path.
void pass_to_backend(tcp::socket sock, std::shared_ptr<std::string> head) {
  auto pipe = std::make_shared<Pipe>(std::move(sock));
  const tcp::endpoint backend(asio::ip::make_address("127.0.0.1"), g_front->backend_port);
  pipe->backend.async_connect(backend, [pipe, head](beast::error_code ec) {
    if (ec) return pipe->end();
    asio::async_write(pipe->backend, asio::buffer(*head), [pipe, head](beast::error_code wec, std::size_t) {
      if (wec) return pipe->end();
      pipe->pass(pipe->client, pipe->backend, pipe->up);
      pipe->pass(pipe->backend, pipe->client, pipe->down);
    });
  });
}

// The path is looked for in the request line only, the header in the whole head. The leading
// "\r\n" makes the header name match only at the start of a line.
bool is_upgrade_to_terminal(std::string_view head) {
  std::string lower(head.substr(0, head.find("\r\n")));
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string rest(head);
  for (char& c : rest)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.starts_with("get /terminal/") && rest.find("\r\nupgrade: websocket") != std::string::npos;
}

bool is_upgrade_to_ws(std::string_view head) {
  std::string lower(head);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::size_t line_end = lower.find("\r\n");
  const std::string_view first = std::string_view(lower).substr(0, line_end);
  // The space or "?" after "/ws" keeps a longer path such as "/wsx" out, which then goes to the
  // backend.
  if (!first.starts_with("get /ws ") && !first.starts_with("get /ws?")) return false;
  return lower.find("\r\nupgrade: websocket") != std::string::npos;
}

// Reads the request head and picks the route: terminal, live socket or backend. The read may take
// in bytes past the blank line, so `head` is always handed on whole.
void serve(tcp::socket sock) {
  auto stream = std::make_shared<tcp::socket>(std::move(sock));
  auto head = std::make_shared<std::string>();
  asio::async_read_until(*stream, asio::dynamic_buffer(*head), "\r\n\r\n",
                         [stream, head](beast::error_code ec, std::size_t) {
                           // A client that leaves without sending anything is dropped. One that
                           // ends partway through its head still goes to the backend with what it
                           // sent.
                           if (ec && head->empty()) return;
                           if (!ec && is_upgrade_to_terminal(*head)) {
                             auto buf = std::make_shared<beast::flat_buffer>();
                             // Beast parses from this buffer before reading the socket, so the
                             // request can be read again although its bytes have already been
                             // consumed.
                             auto space = buf->prepare(head->size());
                             std::memcpy(space.data(), head->data(), head->size());
                             buf->commit(head->size());
                             return accept_terminal(std::move(*stream), buf);
                           }
                           if (!ec && is_upgrade_to_ws(*head)) {
                             auto buf = std::make_shared<beast::flat_buffer>();
                             auto space = buf->prepare(head->size());
                             std::memcpy(space.data(), head->data(), head->size());
                             buf->commit(head->size());
                             return accept_live(std::move(*stream), buf);
                           }
                           pass_to_backend(std::move(*stream), head);
                         });
}

void accept_next() {
  g_front->acceptor->async_accept([](beast::error_code ec, tcp::socket sock) {
    if (ec) return;
    serve(std::move(sock));
    accept_next();
  });
}

// Runs `f` on the I/O thread and waits for it.
template <class F>
auto on_io(F f) -> decltype(f()) {
  // Lives on the caller's stack and is captured by reference, which holds because get() below
  // blocks until it is set. Never call this from the I/O thread, which would then wait for itself,
  // nor when that thread is not running.
  std::promise<decltype(f())> done;
  auto fut = done.get_future();
  asio::post(g_front->io, [&] {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      done.set_value();
    } else {
      done.set_value(f());
    }
  });
  return fut.get();
}

}  // namespace

std::expected<unsigned short, std::string> start(unsigned short backend_port, Authorize authorize, MayWatch may_watch) {
  g_front = new Front();
  g_front->backend_port = backend_port;
  g_front->authorize = std::move(authorize);
  g_front->may_watch = std::move(may_watch);
  beast::error_code ec;
  g_front->acceptor.emplace(g_front->io);
  // Port 0 lets the system choose a free port; the one it chose is read back below and returned.
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  g_front->acceptor->open(at.protocol(), ec);
  if (!ec) g_front->acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) g_front->acceptor->bind(at, ec);
  if (!ec) g_front->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec.message());
  const unsigned short port = g_front->acceptor->local_endpoint().port();
  // The guard and the first accept are both in place before the thread starts, so run() has work
  // from the beginning and nothing here races with a handler.
  g_front->work.emplace(asio::make_work_guard(g_front->io));
  accept_next();
  g_front->thread = std::thread([] { g_front->io.run(); });
  return port;
}

std::expected<unsigned short, std::string> start_tls(unsigned short front_port, const std::string& cert_chain_file,
                                                     const std::string& key_file) {
  if (g_front == nullptr) return std::unexpected("the front door is not open");
  // Sets up the door on the I/O thread, where its handlers use it. Capturing by reference is fine
  // since on_io() waits.
  return on_io([&]() -> std::expected<unsigned short, std::string> {
    beast::error_code ec;
    g_front->tls.emplace(asio::ssl::context::tls_server);
    g_front->tls->use_certificate_chain_file(cert_chain_file, ec);
    if (!ec) g_front->tls->use_private_key_file(key_file, asio::ssl::context::pem, ec);
    if (ec) return std::unexpected("the certificate would not load: " + ec.message());
    g_front->front_port = front_port;
    g_front->tls_acceptor.emplace(g_front->io);
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    g_front->tls_acceptor->open(at.protocol(), ec);
    if (!ec) g_front->tls_acceptor->bind(at, ec);
    if (!ec) g_front->tls_acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(ec.message());
    accept_next_tls();
    return g_front->tls_acceptor->local_endpoint().port();
  });
}

void stop() {
  if (g_front == nullptr) return;
  g_front->work.reset();
  // Makes run() return without working off the pending handlers. Work posted afterwards is not
  // run, so an on_io() call after this would never return.
  g_front->io.stop();
  // There is no thread to join if start() failed early or stop() has already run. It must be
  // called from another thread, since a thread cannot join itself.
  if (g_front->thread.joinable()) g_front->thread.join();
}

void serve_terminals(RedeemTicket redeem) {
  // Set on the I/O thread because accept_terminal() reads it there; it is in force by the time
  // this returns.
  on_io([&] { g_front->redeem = std::move(redeem); });
}

void nudge_events(const std::string& project_id) {
  if (g_front == nullptr) return;
  // Posts without waiting, so the id is copied into the handler: the caller may have returned
  // before it runs.
  asio::post(g_front->io, [project_id] {
    const std::string text = text_of(
        Value::object({{"type", Value("nudge")}, {"subject", Value("events")}, {"projectId", Value(project_id)}}));
    for (const auto& c : g_front->conns)
      if (c->projects.contains(project_id)) c->send(text);
  });
}

std::expected<Value, std::string> control(const Value& body) {
  const std::string mode = text_at(body, "mode").value_or("");
  if (mode == "state") {
    // The one mode that stays on the calling thread; everything it reads is behind this lock.
    std::lock_guard lock(g_front->stats_mu);
    Object subs;
    for (const auto& [p, n] : g_front->subscribers) subs.emplace_back(p, Value(n));
    calvorine_core::json::Array received(g_front->received.begin(), g_front->received.end());
    return Value::object({{"upgrades", Value(g_front->upgrades)},
                          {"refused", Value(g_front->refused)},
                          {"open", Value(g_front->open)},
                          {"terminals", Value(g_front->terminals)},
                          {"subscribers", Value::object(std::move(subs))},
                          {"received", Value(std::move(received))}});
  }
  if (mode == "refuse") {
    const int status = static_cast<int>(int_at(body, "status", 401));
    const std::int64_t count = int_at(body, "count", 1);
    on_io([&] {
      // Adds to what is already queued: status 503 with count 2, then a call with the defaults,
      // refuses the next three upgrades with 503, 503 and 401. A count of zero or less adds
      // nothing.
      for (std::int64_t i = 0; i < count; ++i) g_front->refusals.push_back(status);
    });
    return Value();
  }
  if (mode == "stall_upgrade") {
    const std::int64_t ms = int_at(body, "ms", 30'000);
    const std::int64_t count = int_at(body, "count", 1);
    on_io([&] {
      for (std::int64_t i = 0; i < count; ++i) g_front->stalls.push_back(ms);
    });
    return Value();
  }
  if (mode == "drop") {
    on_io([] {
      // A copy, because gone() erases from the real set while this loop runs.
      auto conns = g_front->conns;
      for (const auto& c : conns) c->gone();
    });
    return Value();
  }
  if (mode == "flood" || mode == "nudge" || mode == "send") {
    const std::string project = text_at(body, "projectId").value_or("");
    const std::string subject = text_at(body, "subject").value_or("events");
    const std::int64_t count = mode == "flood" ? int_at(body, "count", 1000) : 1;
    std::string text;
    if (mode == "send") {
      auto t = text_at(body, "text");
      if (!t) return std::unexpected("send needs a text");
      // Sent exactly as given, so it need not be JSON.
      text = *t;
    } else {
      Object m{{"type", Value("nudge")}, {"subject", Value(subject)}};
      if (!project.empty()) m.emplace_back("projectId", Value(project));
      text = text_of(Value::object(std::move(m)));
    }
    on_io([&] {
      for (const auto& c : g_front->conns) {
        // Nudges about "events" go only to followers of the project; any other subject, and
        // "send", reach every open live socket.
        if (subject == "events" && mode != "send" && !c->projects.contains(project)) continue;
        // The count is per socket: a flood of 1000 with three followers queues 3000 frames.
        // on_io() returns once they are queued, not once they are sent.
        for (std::int64_t i = 0; i < count; ++i) c->send(text);
      }
    });
    return Value();
  }
  return std::unexpected("no such live mode");
}

}  // namespace fake_cloud_live
