// One server's live socket on its own thread and I/O context: connect under a time limit,
// subscribe and announce, listen with keep-alive pings, reconnect after a jittered back-off.
// Beast and Asio stay inside this file: their headers are heavy.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include "live_socket/live_socket.h"

namespace calvorine_lib::live_socket {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What one attempt needs from the URL. `host` is for the name lookup and the certificate check,
// while `host_header` keeps the authority as written, brackets and port included.
struct SocketTarget {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string host_header;
  std::string path;
};

std::optional<SocketTarget> parse_socket_url(const std::string& url, std::string& why) {
  SocketTarget t;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    t.tls = true;
    rest = std::string_view(url).substr(6);
  } else if (url.starts_with("ws://")) {
    rest = std::string_view(url).substr(5);
  } else {
    why = "the URL scheme is not ws or wss";
    return std::nullopt;
  }
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  t.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  t.host_header = std::string(authority);
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      why = "the URL's host is not valid";
      return std::nullopt;
    }
    // In "[ab]:81" the closing bracket is at 3, so the host is the 2 characters from 1 and the
    // port starts at 5. The colons inside an IPv6 host are thus never taken for the port's.
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || authority.find('@') != std::string_view::npos) {
    why = "the URL's host is not valid";
    return std::nullopt;
  }
  t.host = std::string(host);
  t.port = port.empty() ? (t.tls ? "443" : "80") : std::string(port);
  return t;
}

// Why the server's certificate was not trusted, when that is what ended a TLS handshake.
std::optional<std::string> refused_certificate(SSL* ssl) {
  const long verdict = SSL_get_verify_result(ssl);
  if (verdict == X509_V_OK) return std::nullopt;
  return std::string(X509_verify_cert_error_string(verdict));
}

// A line break in the token would end the header and begin another, so control characters other
// than tab are refused. The unsigned type matters: as signed char, bytes from 0x80 up would be
// negative and fail the first test.
bool valid_header_value(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// The open stream of either kind behind one face, so that the task is written once.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual void read(beast::flat_buffer& buf, std::function<void(beast::error_code, bool text)> done) = 0;
  // The stream does not copy `text`; the caller keeps it alive until `done` runs.
  virtual void write(const std::string& text, std::function<void(beast::error_code)> done) = 0;
  virtual void ping(std::function<void(beast::error_code)> done) = 0;
  virtual void close(std::function<void(beast::error_code)> done) = 0;
  virtual void cut() = 0;  // closes the TCP socket, ending every pending operation
  virtual void on_control(std::function<void()> f) = 0;
};

template <class Ws>
class StreamOf final : public Stream {
 public:
  explicit StreamOf(std::unique_ptr<Ws> ws) : ws_(std::move(ws)) {}
  void read(beast::flat_buffer& buf, std::function<void(beast::error_code, bool)> done) override {
    // The handler uses this object, so the caller's `done` has to hold a reference to the stream,
    // as read_next does by capturing it.
    ws_->async_read(buf, [this, done = std::move(done)](beast::error_code ec, std::size_t) { done(ec, ws_->got_text()); });
  }
  void write(const std::string& text, std::function<void(beast::error_code)> done) override {
    ws_->text(true);
    ws_->async_write(asio::buffer(text), [done = std::move(done)](beast::error_code ec, std::size_t) { done(ec); });
  }
  void ping(std::function<void(beast::error_code)> done) override { ws_->async_ping({}, std::move(done)); }
  void close(std::function<void(beast::error_code)> done) override {
    ws_->async_close(websocket::close_code::normal, std::move(done));
  }
  void cut() override {
    beast::error_code ignored;
    beast::get_lowest_layer(*ws_).socket().close(ignored);
  }
  void on_control(std::function<void()> f) override {
    // Beast calls this for ping, pong and close frames, and only while a read is under way, so
    // pongs are noticed because read_next always starts the next read.
    ws_->control_callback([f = std::move(f)](websocket::frame_type, beast::string_view) { f(); });
  }

 private:
  std::unique_ptr<Ws> ws_;
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace

// A state machine run by one I/O thread. The public methods only post work to that thread, so the
// phase, timers and streams need no lock; what crosses threads is the command queue under `mu_`
// and the two atomics. The path is attempt, connected, then lost or down or refused, then wait and
// attempt again, until finish. Handlers may run after their connection is gone, so each checks its
// attempt number, wait number or stream before acting.
class LiveSocket::Impl {
 public:
  Impl(std::string server_url, std::string socket_url, TokenProvider token, std::shared_ptr<NudgeSink> sink,
       std::shared_ptr<SocketCells> cells, Timings timings)
      : server_url_(std::move(server_url)),
        socket_url_(std::move(socket_url)),
        token_(std::move(token)),
        sink_(std::move(sink)),
        cells_(std::move(cells)),
        timings_(timings),
        work_(asio::make_work_guard(io_)),
        tls_(asio::ssl::context::tls_client),
        wait_timer_(io_),
        keep_alive_(io_),
        deadline_(io_),
        close_limit_(io_) {
    // Trusts the system's certificate authorities. This checks the chain only; the host name is
    // checked separately for each connection.
    tls_.set_default_verify_paths();
    tls_.set_verify_mode(asio::ssl::verify_peer);
  }

  void begin() {
    // Posted before the thread starts, so the first attempt comes ahead of any command, token
    // change or stop.
    asio::post(io_, [this] { attempt(); });
    thread_ = std::thread([this] { run_guarded(); });
  }

  // Kinds are 's' to subscribe, 'u' to unsubscribe and 'p' for presence. Commands given while
  // there is no live connection are dropped at the next connect, which announces every project in
  // the cells anyway.
  void command(char kind, const std::string& cloud_project_id) {
    {
      std::lock_guard lock(mu_);
      commands_.emplace_back(kind, cloud_project_id);
    }
    asio::post(io_, [this] { take_commands(); });
  }

  void token_changed() {
    // Raised before the post, so a wait() that runs in between already sees the new version.
    token_version_.fetch_add(1);
    asio::post(io_, [this] { on_token_change(); });
  }

  // Blocks until the I/O thread has ended, so it must not be called on that thread, for example
  // from the sink. Repeated calls find nothing left to join.
  void stop() {
    if (stop_requested_.exchange(true)) {
      if (thread_.joinable()) thread_.join();
      return;
    }
    asio::post(io_, [this] { on_stop(); });
    if (thread_.joinable()) thread_.join();
  }

 private:
  enum class Phase { Waiting, Connecting, Live, Closing, Done };

  void run_guarded() {
    try {
      io_.run();
    } catch (const std::exception& e) {
      died(e.what());
    } catch (...) {
      died(std::nullopt);
    }
  }

  // Reached when a handler throws out of the I/O loop. The thread then ends without another
  // attempt, and the channel shows the failure to the rest of the application.
  void died(const std::optional<std::string>& what) {
    const std::string text = panic_message(what);
    std::fprintf(stderr, "nudge socket task died and is not coming back: %s\n", text.c_str());
    cells_->set_channel(PresenceChannel::failed(text));
  }

  // Stopping the context makes run() return without waiting for handlers still queued, which lets
  // stop() join the thread.
  void finish() {
    phase_ = Phase::Done;
    beast::error_code ignored;
    wait_timer_.cancel();
    keep_alive_.cancel();
    deadline_.cancel();
    close_limit_.cancel();
    if (stream_) stream_->cut();
    if (cut_pending_) cut_pending_();
    if (resolver_) resolver_->cancel();
    work_.reset();
    io_.stop();
  }

  // ---- Connecting ----

  void attempt() {
    if (phase_ == Phase::Done) return;
    if (stop_requested_) return finish();
    // Read before the token is fetched: a change that lands during the fetch leaves the versions
    // different, and wait() then retries at once instead of sitting out the back-off.
    seen_token_version_ = token_version_.load();
    phase_ = Phase::Connecting;
    const std::uint64_t attempt_id = ++attempt_id_;
    std::string why;
    auto target = parse_socket_url(socket_url_, why);
    if (!target) return down(why);
    const std::string authorization = "Bearer " + token_();
    if (!valid_header_value(authorization)) return down("the token is not a valid header value");
    timed_out_ = false;
    // One deadline covers the lookup, the TCP connect, the TLS handshake and the upgrade together.
    deadline_.expires_after(timings_.handshake_limit);
    deadline_.async_wait([this, attempt_id](beast::error_code ec) {
      if (ec || attempt_id != attempt_id_ || phase_ != Phase::Connecting) return;
      // Cancelling only makes the pending step fail; its handler then goes through failed_connect,
      // where this flag replaces the cancellation error with the time-out message.
      timed_out_ = true;
      if (resolver_) resolver_->cancel();
      if (cut_pending_) cut_pending_();
    });
    resolver_ = std::make_unique<tcp::resolver>(io_);
    auto decorate = [authorization](websocket::request_type& req) {
      req.set(http::field::authorization, authorization);
    };
    resolver_->async_resolve(target->host, target->port, [this, attempt_id, t = *target, decorate](
                                                              beast::error_code ec, tcp::resolver::results_type found) {
      if (attempt_id != attempt_id_ || phase_ != Phase::Connecting) return;
      if (ec) return failed_connect(ec);
      if (t.tls) {
        auto ws = std::make_unique<TlsWs>(io_, tls_);
        connect_stream(std::move(ws), t, found, decorate, attempt_id);
      } else {
        auto ws = std::make_unique<PlainWs>(io_);
        connect_stream(std::move(ws), t, found, decorate, attempt_id);
      }
    });
  }

  template <class Ws, class Decorate>
  void connect_stream(std::unique_ptr<Ws> owned, const SocketTarget& t, const tcp::resolver::results_type& found,
                      Decorate decorate, std::uint64_t attempt_id) {
    Ws* ws = owned.get();
    auto stream = std::make_shared<StreamOf<Ws>>(std::move(owned));
    // Set once a socket exists, so that the deadline or finish() can end the connect at whichever
    // step it has reached.
    cut_pending_ = [stream] { stream->cut(); };
    ws->set_option(websocket::stream_base::decorator(decorate));
    // Beast's own time-outs and pings are switched off: deadline_ limits the handshake, and tick()
    // sends the pings and watches for silence.
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = websocket::stream_base::none();
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws->set_option(limits);
    auto upgrade = [this, ws, stream, t, attempt_id]() {
      auto response = std::make_shared<websocket::response_type>();
      ws->async_handshake(*response, t.host_header, t.path,
                          [this, stream, response, attempt_id](beast::error_code ec) {
                            if (attempt_id != attempt_id_ || phase_ != Phase::Connecting) return;
                            // The server answered over HTTP but declined the upgrade, with 401 for
                            // instance. That is a refusal with a status and a longer pause, not an
                            // unreachable server.
                            if (ec == websocket::error::upgrade_declined && !timed_out_)
                              return refused(static_cast<std::uint16_t>(response->result_int()));
                            if (ec) return failed_connect(ec);
                            connected(stream);
                          });
    };
    beast::get_lowest_layer(*ws).async_connect(
        found, [this, ws, t, upgrade, attempt_id](beast::error_code ec, const tcp::endpoint&) {
          if (attempt_id != attempt_id_ || phase_ != Phase::Connecting) return;
          if (ec) return failed_connect(ec);
          if constexpr (std::is_same_v<Ws, TlsWs>) {
            auto& tls = ws->next_layer();
            // Names the host in the TLS greeting, so that a server with several certificates can
            // pick the right one; it must be set before the handshake.
            if (!SSL_set_tlsext_host_name(tls.native_handle(), t.host.c_str())) {
              return failed_connect(beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
            }
            // Without this, a certificate from a known authority would be accepted whatever host
            // it was issued for.
            tls.set_verify_callback(asio::ssl::host_name_verification(t.host));
            tls.async_handshake(asio::ssl::stream_base::client, [this, ws, upgrade, attempt_id](beast::error_code hec) {
              if (attempt_id != attempt_id_ || phase_ != Phase::Connecting) return;
              if (hec) return failed_connect(hec, refused_certificate(ws->next_layer().native_handle()));
              upgrade();
            });
          } else {
            upgrade();
          }
        });
  }

  // `detail` says more of the fault than the client's text (why a certificate was refused).
  void failed_connect(const beast::error_code& ec, const std::optional<std::string>& detail = std::nullopt) {
    if (timed_out_) return down("the handshake timed out");
    down(detail ? ec.message() + ": " + *detail : ec.message());
  }

  void end_attempt() {
    deadline_.cancel();
    cut_pending_ = nullptr;
    resolver_.reset();
  }

  // The pause is set to the refused back-off rather than doubled, since the server is up and
  // likely to answer the same until the token changes.
  void refused(std::uint16_t status) {
    end_attempt();
    std::fprintf(stderr, "nudge socket refused by %s (%u); falling back to the sync poll\n", socket_url_.c_str(),
                 static_cast<unsigned>(status));
    cells_->set_channel(PresenceChannel::refused(status));
    backoff_ = timings_.refused_backoff;
    wait();
  }

  void down(const std::string& message) {
    end_attempt();
    cells_->set_channel(PresenceChannel::unreachable(message));
    // Logs only while the back-off is at its first value, so a long outage does not fill the log
    // with one line per attempt.
    if (backoff_ == timings_.first_backoff)
      std::fprintf(stderr, "nudge socket to %s is down (%s); the sync poll covers it\n", socket_url_.c_str(),
                   message.c_str());
    // Doubled before the wait: with a first back-off of 1 s and a high enough maximum, the
    // failures in a row wait 2 s, 4 s, 8 s and so on, plus jitter.
    backoff_ = std::min(backoff_ * 2, timings_.max_backoff);
    wait();
  }

  // ---- Waiting ----

  void wait() {
    if (stop_requested_) return finish();
    phase_ = Phase::Waiting;
    if (seen_token_version_ != token_version_.load()) {
      backoff_ = timings_.first_backoff;
      // Leaves Waiting at once, so a token change handled before the posted attempt does not start
      // a second one. Posting also keeps attempt, down and wait from calling one another ever
      // deeper.
      phase_ = Phase::Connecting;
      asio::post(io_, [this] { attempt(); });
      return;
    }
    const auto wall = std::chrono::system_clock::now().time_since_epoch();
    const long long nanos = wall.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count() % 1'000'000'000LL;
    // The jitter is below a quarter of the back-off and taken from the clock's sub-second part:
    // for 2000 ms the span is 500, and 123456789 ns leaves 289, so the wait is 2289 ms. The lower
    // bound of 1 avoids a division by zero when the back-off is under 4 ms.
    const long long span = std::max<long long>(1, backoff_.count() / 4);
    const milliseconds jitter(nanos % span);
    wait_timer_.expires_after(backoff_ + jitter);
    const std::uint64_t wait_id = ++wait_id_;
    wait_timer_.async_wait([this, wait_id](beast::error_code ec) {
      if (ec || wait_id != wait_id_ || phase_ != Phase::Waiting) return;
      attempt();
    });
  }

  void on_token_change() {
    if (phase_ == Phase::Waiting) {
      backoff_ = timings_.first_backoff;
      // Cancelling cannot recall a timer handler that is already queued; the new number makes that
      // handler do nothing.
      ++wait_id_;
      wait_timer_.cancel();
      attempt();
    } else if (phase_ == Phase::Live) {
      // Marks this version as handled, so the reconnect after the close waits the normal first
      // back-off. While connecting there is nothing to do here, because wait() compares the
      // versions if the attempt fails.
      seen_token_version_ = token_version_.load();
      close_then([this] { lost(); });
    }
  }

  void on_stop() {
    if (phase_ == Phase::Live) return close_then([this] { finish(); });
    if (phase_ == Phase::Closing) {
      // A close begun for a token change is under way; only what follows it is swapped, so the
      // thread finishes instead of reconnecting.
      after_close_ = [this] { finish(); };
      return;
    }
    finish();
  }

  // ---- Live ----

  void connected(std::shared_ptr<Stream> stream) {
    end_attempt();
    backoff_ = timings_.first_backoff;
    stream_ = std::move(stream);
    outbox_.clear();
    writing_ = false;
    {
      std::lock_guard lock(mu_);
      // Cleared before the projects are copied: a command that arrives between the two steps stays
      // queued and is sent after the snapshot. In the other order it could be lost.
      commands_.clear();
    }
    std::vector<std::string> ids;
    {
      std::lock_guard lock(cells_->projects_mu);
      for (const auto& [cloud, local] : cells_->projects) ids.push_back(cloud);
    }
    phase_ = Phase::Live;
    for (const auto& id : ids) {
      queue_text(subscribe_text(id));
      queue_text(presence_text(*cells_, id));
    }
    // Counts the opening frames before the first ping joins the queue. Three projects give 6, and
    // the channel turns live when the sixth has been written; with no projects it is live at once.
    subscribing_ = outbox_.size();
    if (subscribing_ == 0) cells_->set_channel(PresenceChannel::live());
    last_frame_ = Clock::now();
    const auto conn = stream_;
    stream_->on_control([this] { last_frame_ = Clock::now(); });
    read_next(conn);
    tick(conn);
    pump();
  }

  void read_next(const std::shared_ptr<Stream>& conn) {
    conn->read(read_buf_, [this, conn](beast::error_code ec, bool text) {
      // A handler of a replaced stream must not touch the shared buffer or start another read.
      if (conn != stream_ || phase_ == Phase::Done) return;
      if (ec) {
        // While closing, the end of the stream is expected and close_then decides what comes next.
        if (phase_ == Phase::Live) lost();
        return;
      }
      // Any frame proves that the server is alive, a binary one too, although its content is
      // thrown away.
      last_frame_ = Clock::now();
      if (text) {
        const std::string frame = beast::buffers_to_string(read_buf_.data());
        read_buf_.consume(read_buf_.size());
        on_message(*cells_, server_url_, *sink_, frame);
      } else {
        read_buf_.consume(read_buf_.size());
      }
      read_next(conn);
    });
  }

  // Runs once on connecting and then every keep-alive period. The silence limit has to be longer
  // than that period, or a healthy quiet connection would be dropped before its pong counts.
  void tick(const std::shared_ptr<Stream>& conn) {
    if (conn != stream_ || phase_ != Phase::Live) return;
    if (Clock::now() - last_frame_ > timings_.silence_limit) return lost();
    outbox_.push_back(Out{Out::Ping, {}});
    pump();
    keep_alive_.expires_after(timings_.keep_alive);
    keep_alive_.async_wait([this, conn](beast::error_code ec) {
      if (ec) return;
      tick(conn);
    });
  }

  void take_commands() {
    // Commands stay queued here rather than being taken, because no frame may go out before the
    // connection's opening ones.
    if (phase_ != Phase::Live) return;
    std::deque<std::pair<char, std::string>> taken;
    {
      std::lock_guard lock(mu_);
      taken.swap(commands_);
    }
    for (const auto& [kind, id] : taken) {
      if (kind == 's') queue_text(subscribe_text(id));
      if (kind == 'u') queue_text(unsubscribe_text(id));
      if (kind == 'p') queue_text(presence_text(*cells_, id));
    }
    pump();
  }

  struct Out {
    enum Kind { Text, Ping } kind;
    std::string text;
  };

  void queue_text(std::string text) { outbox_.push_back(Out{Out::Text, std::move(text)}); }

  // Writes one frame at a time: the stream takes no second write while one is under way.
  void pump() {
    // Called freely after anything is queued; it does nothing while a write is under way, since
    // that write's handler calls it again.
    if (writing_ || outbox_.empty() || phase_ != Phase::Live) return;
    writing_ = true;
    const auto conn = stream_;
    Out next = std::move(outbox_.front());
    outbox_.pop_front();
    auto done = [this, conn](beast::error_code ec) {
      if (conn != stream_) return;
      writing_ = false;
      if (phase_ != Phase::Live) {
        // A close was asked for during this write and had to wait its turn; it starts now, whether
        // or not the write succeeded.
        if (phase_ == Phase::Closing && start_close_) {
          auto go = std::move(start_close_);
          start_close_ = nullptr;
          go();
        }
        return;
      }
      if (ec) return lost();
      if (subscribing_ > 0 && --subscribing_ == 0) cells_->set_channel(PresenceChannel::live());
      pump();
    };
    if (next.kind == Out::Ping) conn->ping(std::move(done));
    else {
      // Owned by the write's handler, because the stream reads the text until the write completes.
      auto text = std::make_shared<std::string>(std::move(next.text));
      conn->write(*text, [text, done = std::move(done)](beast::error_code ec) { done(ec); });
    }
  }

  // Sends a close frame after any write under way, waits at most a second for it, then `then`.
  void close_then(std::function<void()> then) {
    phase_ = Phase::Closing;
    keep_alive_.cancel();
    outbox_.clear();
    after_close_ = std::move(then);
    const auto conn = stream_;
    // Reached from both the close handler and the time limit. Whichever comes first takes
    // `after_close_`, and the other finds it empty and does nothing.
    auto settle = [this, conn] {
      if (conn != stream_ || !after_close_) return;
      close_limit_.cancel();
      auto next = std::move(after_close_);
      after_close_ = nullptr;
      next();
    };
    start_close_ = [conn, settle] { conn->close([settle](beast::error_code) { settle(); }); };
    close_limit_.expires_after(milliseconds(1000));
    close_limit_.async_wait([settle](beast::error_code ec) {
      if (!ec) settle();
    });
    if (!writing_) {
      auto go = std::move(start_close_);
      start_close_ = nullptr;
      go();
    }
  }

  // Drops the connection without a close frame and clears everything that belonged to it, so that
  // the next one starts empty. The back-off is left as it was, normally the first value set by
  // connected().
  void lost() {
    if (phase_ == Phase::Done) return;
    keep_alive_.cancel();
    close_limit_.cancel();
    if (stream_) stream_->cut();
    // The handlers of the old stream still run once with their error; they find it replaced.
    graveyard_ = std::move(stream_);
    outbox_.clear();
    writing_ = false;
    start_close_ = nullptr;
    after_close_ = nullptr;
    subscribing_ = 0;
    // Bytes left from the old stream must not be read as the start of the next connection's first
    // message.
    read_buf_.consume(read_buf_.size());
    cells_->set_channel(PresenceChannel::connecting());
    wait();
  }

  const std::string server_url_;
  const std::string socket_url_;
  // Called on the I/O thread for each attempt, so the provider must be usable from there.
  const TokenProvider token_;
  const std::shared_ptr<NudgeSink> sink_;
  const std::shared_ptr<SocketCells> cells_;
  const Timings timings_;

  // Declared ahead of the timers, resolver and streams, which refer to it and are therefore
  // destroyed first.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::ssl::context tls_;
  std::thread thread_;

  std::mutex mu_;  // guards commands_
  std::deque<std::pair<char, std::string>> commands_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<std::uint64_t> token_version_{0};

  // Everything below belongs to the I/O thread.
  Phase phase_ = Phase::Connecting;  // the first attempt is already posted
  // Set from `timings_`, which must stay declared above it.
  milliseconds backoff_{timings_.first_backoff};
  std::uint64_t seen_token_version_ = 0;
  std::uint64_t attempt_id_ = 0;
  std::uint64_t wait_id_ = 0;
  bool timed_out_ = false;
  std::function<void()> cut_pending_;
  std::unique_ptr<tcp::resolver> resolver_;
  asio::steady_timer wait_timer_;
  asio::steady_timer keep_alive_;
  asio::steady_timer deadline_;
  asio::steady_timer close_limit_;
  std::shared_ptr<Stream> stream_;
  std::shared_ptr<Stream> graveyard_;
  beast::flat_buffer read_buf_;
  std::deque<Out> outbox_;
  bool writing_ = false;
  // Opening frames not yet written; zero once the channel has been reported live.
  std::size_t subscribing_ = 0;
  // The close itself, held back until the write under way ends; `after_close_` is what runs once
  // the close has settled.
  std::function<void()> start_close_;
  std::function<void()> after_close_;
  Clock::time_point last_frame_;
};

// The handlers capture the Impl's address, so it is on the heap before begin() and only its
// pointer moves into the LiveSocket.
std::unique_ptr<LiveSocket> LiveSocket::start(std::string server_url, std::string socket_url, TokenProvider token,
                                              std::shared_ptr<NudgeSink> sink, std::shared_ptr<SocketCells> cells,
                                              Timings timings) {
  auto impl = std::make_unique<Impl>(std::move(server_url), std::move(socket_url), std::move(token), std::move(sink),
                                     std::move(cells), timings);
  impl->begin();
  return std::unique_ptr<LiveSocket>(new LiveSocket(std::move(impl)));
}

LiveSocket::LiveSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Joins the I/O thread before the Impl goes, since that thread's handlers use its members.
LiveSocket::~LiveSocket() { stop(); }
void LiveSocket::subscribe(const std::string& id) { impl_->command('s', id); }
void LiveSocket::unsubscribe(const std::string& id) { impl_->command('u', id); }
void LiveSocket::presence(const std::string& id) { impl_->command('p', id); }
void LiveSocket::token_changed() { impl_->token_changed(); }
void LiveSocket::stop() { impl_->stop(); }

}  // namespace calvorine_lib::live_socket
