#include "browser_proxy/proxy.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "browser_proxy/ports.h"

namespace calvorine_lib::browser_proxy {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t head_room = 4096;
constexpr std::size_t read_piece = 8192;
constexpr std::size_t head_limit = 65536;
constexpr std::size_t copy_piece = 8192;
// The room asked for each splice pipe. The default 64 KiB pipe made a body cost a readiness wait
// and four system calls per 64 KiB; a larger one moves more per call while still holding back a
// reader that stalls. When the system refuses it, the pipe keeps its own size.
constexpr int pipe_room = 1 << 20;
// How long a browser that keeps its side open after its answer is read before its connection is
// closed. Closing while its bytes are unread would reset the connection, and a reset can take the
// end of the answer with it before the browser has read it.
constexpr std::chrono::seconds kLingerAfterAnswer{10};

// The proxy's runtime: one Asio context on a thread of its own, made on first use and run until
// the process ends (the listeners live that long). As it ends, the thread is stopped and joined,
// so that what it keeps for reuse is let go with it; the context itself is never destroyed, so
// what waits in it stays where it is.
struct ProxyRuntime {
  asio::io_context* context = new asio::io_context(1);
  std::thread thread{[context = context] {
    // A splice into a socket whose peer has gone raises SIGPIPE on the calling thread whatever
    // the process's disposition: here it stays blocked and the EPIPE answer is what counts.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    auto guard = asio::make_work_guard(*context);
    context->run();
  }};
  ~ProxyRuntime() {
    context->stop();
    if (thread.joinable()) thread.join();
  }
};

asio::io_context& proxy_runtime() {
  static ProxyRuntime runtime;
  return *runtime.context;
}

// A proxy's port and listener; the listener is shared with the loop that accepts on it.
struct Listening {
  std::uint16_t port = 0;
  std::shared_ptr<tcp::acceptor> acceptor;
};

// The proxies by target origin. Guarded by proxies_mutex; an entry is added once and goes only
// with close_all().
std::mutex proxies_mutex;
std::optional<std::map<std::string, Listening>> proxies;

std::optional<std::uint16_t> known_port(const std::string& origin) {
  std::lock_guard lock(proxies_mutex);
  if (!proxies) proxies.emplace();
  auto hit = proxies->find(origin);
  if (hit == proxies->end()) return std::nullopt;
  return hit->second.port;
}

struct HeadRead {
  std::string head;
  std::string rest;
};

// Reads until `complete` says the buffer (starting with `start`) holds a whole head; nothing when
// the peer closes first, a read fails, the head is malformed or passes the size limit (these two
// set `refused` when given).
asio::awaitable<std::optional<HeadRead>> read_head(tcp::socket& side, HeadCheck (*complete)(std::string_view),
                                                   std::string start = {}, bool* refused = nullptr) {
  std::string buffer;
  buffer.reserve(head_room);
  buffer.append(start);
  std::vector<char> piece(read_piece);
  while (true) {
    if (!buffer.empty()) {
      HeadCheck check = complete(buffer);
      // A head that ends past the limit is refused too: reads of 8192 bytes would otherwise let
      // one of up to 73,728 bytes through when its end arrives in the read that passes the limit.
      const bool too_long = check.kind == HeadCheck::Kind::complete ? check.length > head_limit : buffer.size() > head_limit;
      if (too_long || check.kind == HeadCheck::Kind::malformed) {
        if (refused) *refused = true;
        co_return std::nullopt;
      }
      if (check.kind == HeadCheck::Kind::complete) co_return HeadRead{buffer.substr(0, check.length), buffer.substr(check.length)};
    }
    auto [ec, n] = co_await side.async_read_some(asio::buffer(piece), tuple_awaitable);
    if (ec || n == 0) co_return std::nullopt;
    buffer.append(piece.data(), n);
  }
}

// Copies from one socket to the other until `from` closes, `limit` bytes have passed or an error;
// `eof` when `from` closed before `limit` bytes came.
asio::awaitable<error_code> copy_between(tcp::socket& from, tcp::socket& to, std::optional<std::uint64_t> limit) {
  std::vector<char> piece(copy_piece);
  std::uint64_t left = limit.value_or(0);
  while (!limit || left > 0) {
    std::size_t want = limit ? static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size())) : piece.size();
    auto [rec, n] = co_await from.async_read_some(asio::buffer(piece.data(), want), tuple_awaitable);
    // An end before a counted length is through says so; without a count it is the end sought.
    if (rec == asio::error::eof) co_return limit ? rec : error_code{};
    if (rec) co_return rec;
    auto [wec, written] = co_await asio::async_write(to, asio::buffer(piece.data(), n), tuple_awaitable);
    if (wec) co_return wec;
    if (limit) left -= n;
  }
  co_return error_code{};
}

// One direction's pipe, the kernel's staging room for spliced bytes, made when its first body
// comes; both ends close with it. Used by the one task that copies in that direction.
struct SplicePipe {
  SplicePipe() = default;
  ~SplicePipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  SplicePipe(const SplicePipe&) = delete;
  SplicePipe& operator=(const SplicePipe&) = delete;
  // False when no pipe can be had (out of descriptors): the caller copies instead.
  bool ready() {
    if (read_end >= 0) return true;
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    read_end = ends[0];
    write_end = ends[1];
    (void)::fcntl(write_end, F_SETPIPE_SZ, pipe_room);
    const int size = ::fcntl(write_end, F_GETPIPE_SZ);
    room = size > 0 ? static_cast<std::size_t>(size) : 65536;
    return true;
  }
  int read_end = -1;
  int write_end = -1;
  std::size_t room = 0;  // the pipe's size, once made
};

error_code last_os_error() { return error_code(errno, boost::system::system_category()); }

// Takes back a SIGPIPE the failed splice left pending on this thread, so none piles up.
void drop_pending_sigpipe() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  const timespec zero{0, 0};
  while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
  }
}

// The same as `copy_between`, but the bytes go socket to pipe to socket inside the kernel and
// never through this process; at most one pipe's worth is held, so a stalled reader stalls the
// writer. The pipe is filled while it has room and emptied while it holds bytes, both in one
// pass, and the copy waits only when neither side can move. Falls back to the copy when the pipe
// could not be made.
asio::awaitable<error_code> splice_between(tcp::socket& from, tcp::socket& to, SplicePipe& pipe,
                                           std::optional<std::uint64_t> limit) {
  if (!pipe.ready()) co_return co_await copy_between(from, to, limit);
  error_code ec;
  from.native_non_blocking(true, ec);
  if (!ec) to.native_non_blocking(true, ec);
  if (ec) co_return ec;
  std::uint64_t left = limit.value_or(0);
  std::size_t held = 0;  // bytes in the pipe not yet passed on
  bool drained = false;  // `from` has closed
  while (true) {
    // Closing either socket is how the exchange stops this copy.
    if (!from.is_open() || !to.is_open()) co_return asio::error::operation_aborted;
    const bool more_to_read = !drained && (!limit || left > 0);
    if (!more_to_read && held == 0) co_return drained && limit && left > 0 ? asio::error::eof : error_code{};
    bool read_blocked = !more_to_read || held == pipe.room;
    if (!read_blocked) {
      std::size_t want = pipe.room - held;
      if (limit) want = static_cast<std::size_t>(std::min<std::uint64_t>(left, want));
      ssize_t n = ::splice(from.native_handle(), nullptr, pipe.write_end, nullptr, want,
                           SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (n > 0) {
        held += static_cast<std::size_t>(n);
        if (limit) left -= static_cast<std::uint64_t>(n);
      } else if (n == 0) {
        drained = true;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        read_blocked = true;
      } else if (errno != EINTR) {
        co_return last_os_error();
      }
    }
    bool write_blocked = held == 0;
    if (!write_blocked) {
      ssize_t n = ::splice(pipe.read_end, nullptr, to.native_handle(), nullptr, held, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (n > 0) {
        held -= static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        write_blocked = true;
      } else if (n < 0 && errno != EINTR) {
        error_code failed = last_os_error();
        if (errno == EPIPE) drop_pending_sigpipe();
        co_return failed;
      }
    }
    if (!read_blocked || !write_blocked) continue;
    // Neither side can move: wait for the one that holds the copy up. With bytes held and the
    // reader's side stuck too, the writer's room is what frees both.
    if (held > 0) {
      auto [wec] = co_await to.async_wait(tcp::socket::wait_write, tuple_awaitable);
      if (wec) co_return wec;
    } else {
      auto [wec] = co_await from.async_wait(tcp::socket::wait_read, tuple_awaitable);
      if (wec) co_return wec;
    }
  }
}

// Both ends of every relayed connection are on this machine, where there is no path to probe. A
// paced congestion control (BBR without the fq queue, a common system default) times each send
// by a kernel timer, which held a loopback body to about half of what an unpaced socket moves;
// Reno paces nothing and is the one every process may choose. When it is refused the system's
// own stays: the relay is slower, not wrong.
void unpaced(tcp::socket& socket) {
  static constexpr char reno[] = "reno";
  (void)::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_CONGESTION, reno, sizeof reno - 1);
}

struct Exchange {
  explicit Exchange(tcp::socket accepted) : browser(std::move(accepted)), server(browser.get_executor()) {}
  tcp::socket browser;
  tcp::socket server;
  SplicePipe upward;    // browser to server, the request-side copy's
  SplicePipe downward;  // server to browser, the response side's
  // After a request that asks for another protocol: what the browser sent past it, held back
  // until the server agrees (101), when the connection becomes a tunnel.
  std::string after_upgrade;
  bool tunnel = false;
  // The answer has gone out whole and the server is closed: nothing more is passed on, and what
  // the browser still sends is dropped until it goes.
  bool answered = false;

  // Ends the exchange wherever both sides wait.
  void end() {
    error_code ignored;
    browser.close(ignored);
    server.close(ignored);
  }
};

// The browser's bytes carried to the server unchanged once the connection is a tunnel.
asio::awaitable<void> tunnel_copy(std::shared_ptr<Exchange> exchange) {
  co_await splice_between(exchange->browser, exchange->server, exchange->upward, std::nullopt);
  error_code ignored;
  exchange->server.shutdown(tcp::socket::shutdown_send, ignored);
}

// How passing a body ended: whole, with the browser gone or a write failed, or at a chunked body
// that is malformed (which, like a refused head, goes no further and lets an answer finish).
enum class BodyEnd { passed, ended, malformed };

// Passes one request's body on by its framing, starting with `carried` (bytes already read past
// the head), which is left holding what the browser sent after the body.
asio::awaitable<BodyEnd> pass_body(Exchange& exchange, const RequestFraming& framing, std::string& carried) {
  if (framing.kind == RequestFraming::Kind::none) co_return BodyEnd::passed;
  if (framing.kind == RequestFraming::Kind::length) {
    const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(framing.length, carried.size()));
    if (first > 0) {
      auto [ec, n] = co_await asio::async_write(exchange.server, asio::buffer(carried.data(), first), tuple_awaitable);
      if (ec) co_return BodyEnd::ended;
    }
    carried.erase(0, first);
    const std::uint64_t left = framing.length - first;
    if (left == 0) co_return BodyEnd::passed;
    if (co_await splice_between(exchange.browser, exchange.server, exchange.upward, left)) co_return BodyEnd::ended;
    co_return BodyEnd::passed;
  }
  // Chunked: the bytes pass through here, read for where the body ends.
  ChunkedBody body;
  std::vector<char> piece(read_piece);
  while (true) {
    if (!carried.empty()) {
      const ChunkedBody::Step step = body.feed(carried);
      if (step.malformed) co_return BodyEnd::malformed;
      if (step.used > 0) {
        auto [ec, n] = co_await asio::async_write(exchange.server, asio::buffer(carried.data(), step.used), tuple_awaitable);
        if (ec) co_return BodyEnd::ended;
      }
      carried.erase(0, step.used);
      if (step.done) co_return BodyEnd::passed;
    }
    auto [ec, n] = co_await exchange.browser.async_read_some(asio::buffer(piece), tuple_awaitable);
    if (ec || n == 0) co_return BodyEnd::ended;
    carried.assign(piece.data(), n);
  }
}

// After a request head that is refused, or once the answer has gone out: nothing more goes to
// the server, what the browser sends is read and dropped, and an answer still on its way is left
// to finish. Returns once the browser goes or its connection is closed.
asio::awaitable<void> drop_until_browser_goes(Exchange& exchange) {
  std::vector<char> piece(read_piece);
  while (true) {
    auto [ec, n] = co_await exchange.browser.async_read_some(asio::buffer(piece), tuple_awaitable);
    if (ec || n == 0) co_return;
  }
}

// Ends an answered exchange whose browser has not gone `kLingerAfterAnswer` after the answer.
asio::awaitable<void> close_after_linger(std::weak_ptr<Exchange> weak) {
  std::optional<asio::steady_timer> timer;
  if (auto exchange = weak.lock()) timer.emplace(exchange->browser.get_executor(), kLingerAfterAnswer);
  if (!timer) co_return;
  co_await timer->async_wait(tuple_awaitable);
  if (auto exchange = weak.lock()) exchange->end();
}

// The request side of an exchange, from the first request's body on: each body passes by its
// framing, and each further request head the browser sends on the connection is checked with the
// first one's limits and framing rules and rewritten like it. A later head that does not pass, or
// a malformed chunked body, goes no further, and the answer being sent is finished first; the
// browser going ends the whole exchange: a server that never answers then holds nothing.
asio::awaitable<void> request_side(std::shared_ptr<Exchange> exchange, RequestFraming framing, std::string carried,
                                   Target target, std::string proxy_origin) {
  while (true) {
    const BodyEnd body = co_await pass_body(*exchange, framing, carried);
    if (body == BodyEnd::malformed) {
      co_await drop_until_browser_goes(*exchange);
      break;
    }
    if (body == BodyEnd::ended) break;
    if (framing.upgrade && framing.kind == RequestFraming::Kind::none) {
      // The server's answer decides what follows: a tunnel's bytes, or nothing (the response
      // side closes after a refusal). Meanwhile only the browser's going is looked for.
      exchange->after_upgrade = std::move(carried);
      auto [ec] = co_await exchange->browser.async_wait(tcp::socket::wait_read, tuple_awaitable);
      if (ec || exchange->tunnel) co_return;
      char probe;
      const ssize_t n = ::recv(exchange->browser.native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n != 0) co_return;
      break;
    }
    bool refused = false;
    auto next = co_await read_head(exchange->browser, is_complete_request, std::move(carried), &refused);
    if (!next) {
      if (refused) co_await drop_until_browser_goes(*exchange);
      break;
    }
    auto checked = request_framing(next->head);
    auto head = checked ? rewrite_request(next->head, target, proxy_origin) : std::nullopt;
    if (!head || exchange->answered) {
      co_await drop_until_browser_goes(*exchange);
      break;
    }
    if (auto [ec, n] = co_await asio::async_write(exchange->server, asio::buffer(*head), tuple_awaitable); ec) break;
    framing = *checked;
    carried = std::move(next->rest);
  }
  if (exchange->answered && exchange->browser.is_open()) co_await drop_until_browser_goes(*exchange);
  exchange->end();
}

asio::awaitable<error_code> connect_to(tcp::socket& server, const std::string& authority) {
  std::string host = authority;
  std::string port = "80";
  if (auto colon = authority.rfind(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  tcp::resolver resolver(server.get_executor());
  auto [rec, results] = co_await resolver.async_resolve(host, port, tuple_awaitable);
  if (rec) co_return rec;
  if (results.empty()) co_return asio::error::host_not_found;
  auto [cec, endpoint] = co_await asio::async_connect(server, results, tuple_awaitable);
  co_return cec;
}

std::string error_text(const error_code& ec) {
  if (ec == asio::error::host_not_found) return "could not resolve to any address";
  return ec.message();
}

asio::awaitable<void> relay(tcp::socket accepted, Target target, std::string proxy_origin) {
  auto exchange = std::make_shared<Exchange>(std::move(accepted));
  unpaced(exchange->browser);
  auto request = co_await read_head(exchange->browser, is_complete_request);
  if (!request) co_return;
  // A head whose body two readers could frame differently is never passed on.
  auto framing = request_framing(request->head);
  if (!framing) co_return;
  auto head = rewrite_request(request->head, target, proxy_origin);
  if (!head) co_return;
  const bool request_was_head = request->head.starts_with("HEAD ");

  if (error_code ec = co_await connect_to(exchange->server, target.authority)) {
    std::string message = "Nothing is answering at " + target.origin + " (" + error_text(ec) + ").";
    std::string answer = "HTTP/1.1 502 Bad Gateway\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: " +
                         std::to_string(message.size()) + "\r\nconnection: close\r\n\r\n" + message;
    co_await asio::async_write(exchange->browser, asio::buffer(answer), tuple_awaitable);
    co_return;
  }
  unpaced(exchange->server);
  if (auto [ec, n] = co_await asio::async_write(exchange->server, asio::buffer(*head), tuple_awaitable); ec)
    co_return;

  asio::co_spawn(exchange->browser.get_executor(),
                 request_side(exchange, *framing, std::move(request->rest), target, proxy_origin), asio::detached);

  std::string carried;
  while (true) {
    auto response = co_await read_head(exchange->server, is_complete_response, std::move(carried));
    if (!response) break;
    RewrittenResponse rewritten = rewrite_response(response->head, target, proxy_origin, request_was_head);
    if (auto [ec, n] = co_await asio::async_write(exchange->browser, asio::buffer(rewritten.head), tuple_awaitable); ec)
      break;
    // An interim answer is passed on and the final one follows, possibly already in `rest`.
    if (rewritten.status >= 100 && rewritten.status <= 199 && rewritten.status != 101) {
      carried = std::move(response->rest);
      continue;
    }
    if (rewritten.status == 101 && framing->upgrade && framing->kind == RequestFraming::Kind::none &&
        exchange->server.is_open()) {
      // The server took the upgrade: from here the browser's bytes are the new protocol's.
      exchange->tunnel = true;
      if (!exchange->after_upgrade.empty()) {
        auto [ec, n] = co_await asio::async_write(exchange->server, asio::buffer(exchange->after_upgrade), tuple_awaitable);
        if (ec) break;
      }
      asio::co_spawn(exchange->browser.get_executor(), tunnel_copy(exchange), asio::detached);
    }
    std::string first = std::move(response->rest);
    if (rewritten.body_length && first.size() > *rewritten.body_length) first.resize(*rewritten.body_length);
    if (auto [ec, n] = co_await asio::async_write(exchange->browser, asio::buffer(first), tuple_awaitable); ec) break;
    std::optional<std::uint64_t> still;
    if (rewritten.body_length) still = *rewritten.body_length - first.size();
    co_await splice_between(exchange->server, exchange->browser, exchange->downward, still);
    break;
  }
  error_code ignored;
  exchange->browser.shutdown(tcp::socket::shutdown_send, ignored);
  if (!exchange->tunnel && exchange->browser.is_open()) {
    // The browser's side stays open until the browser goes, so that bytes it still sends are
    // read rather than answered with a reset; the request side drops them and closes it.
    exchange->answered = true;
    exchange->server.close(ignored);
    asio::co_spawn(exchange->browser.get_executor(), close_after_linger(exchange), asio::detached);
    co_return;
  }
  // Closing both ends the request side wherever it waits.
  exchange->end();
}

asio::awaitable<void> serve(std::shared_ptr<tcp::acceptor> acceptor, Target target, std::string proxy_origin) {
  while (true) {
    auto [ec, socket] = co_await acceptor->async_accept(tuple_awaitable);
    // Closed by close_all(): the port is free again and nothing is left to accept.
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
    if (ec) continue;
    asio::co_spawn(acceptor->get_executor(), relay(std::move(socket), target, proxy_origin), asio::detached);
  }
}

// A listener on the first free port of the frame range: the page's content policy lets its frame
// load those origins only.
std::expected<tcp::acceptor, std::string> listen_in_frame_range() {
  for (std::uint32_t port = kFirstFramePort; port < std::uint32_t{kFirstFramePort} + kFramePortCount; ++port) {
    error_code ec;
    tcp::acceptor acceptor(proxy_runtime());
    tcp::endpoint where(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port));
    acceptor.open(where.protocol(), ec);
    // A proxy of an earlier run may leave connections waiting out their close on its port.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(where, ec);
    if (ec == asio::error::address_in_use) continue;
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec == asio::error::address_in_use) continue;
    if (ec) return std::unexpected("frame proxy: " + ec.message());
    return acceptor;
  }
  return std::unexpected("frame proxy: every port from " + std::to_string(kFirstFramePort) + " to " +
                         std::to_string(kFirstFramePort + kFramePortCount - 1) + " on 127.0.0.1 is taken");
}

}  // namespace

std::expected<std::uint16_t, std::string> proxy_for(const Target& target) {
  if (auto port = known_port(target.origin)) return *port;
  auto listening = listen_in_frame_range();
  if (!listening) return std::unexpected(listening.error());
  auto acceptor = std::make_shared<tcp::acceptor>(std::move(*listening));
  error_code ec;
  tcp::endpoint bound = acceptor->local_endpoint(ec);
  if (ec) return std::unexpected("frame proxy: " + ec.message());
  const auto port = bound.port();
  {
    std::lock_guard lock(proxies_mutex);
    if (!proxies) proxies.emplace();
    auto hit = proxies->find(target.origin);
    // Another call got there first: its listener serves this origin, this one is closed.
    if (hit != proxies->end()) return hit->second.port;
    proxies->emplace(target.origin, Listening{port, acceptor});
  }
  asio::co_spawn(proxy_runtime(), serve(std::move(acceptor), target, "http://127.0.0.1:" + std::to_string(port)),
                 asio::detached);
  return port;
}

void close_all() {
  std::map<std::string, Listening> closing;
  {
    std::lock_guard lock(proxies_mutex);
    if (proxies) closing.swap(*proxies);
  }
  if (closing.empty()) return;
  // Closed on the proxy's thread, where the accepts wait; the ports are free once this returns.
  std::promise<void> closed;
  asio::post(proxy_runtime(), [&] {
    for (auto& [origin, listening] : closing) {
      error_code ignored;
      listening.acceptor->close(ignored);
    }
    closed.set_value();
  });
  closed.get_future().wait();
}

std::expected<std::string, std::string> frame_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  std::string text(url);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return text;
  auto target = Target::of(url);
  if (!target) return text;
  auto port = proxy_for(*target);
  if (!port) return std::unexpected(port.error());
  curl_url_set(parsed.get(), CURLUPART_HOST, "127.0.0.1", 0);
  curl_url_set(parsed.get(), CURLUPART_PORT, std::to_string(*port).c_str(), 0);
  char* serialised = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &serialised, 0) != CURLUE_OK || serialised == nullptr) return text;
  std::string out(serialised);
  curl_free(serialised);
  return out;
}

}  // namespace calvorine_lib::browser_proxy
