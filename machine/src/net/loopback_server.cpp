#include "net/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "util/text.h"

namespace calvorine_machine::net {

namespace {

constexpr int kListenBacklog = 1024;
// Descriptors enough for both servers' caps and every ledger, well short of huge hard limits.
constexpr rlim_t kDescriptorTarget = 65536;
// How long a stop lets answers already made reach their callers.
constexpr std::chrono::milliseconds kAnswerGrace{1000};
// The library's own cap stands this far above ours: it counts a connection until its own thread
// has cleaned it up, a moment after telling us it closed, and it closes a newcomer at its cap.
constexpr unsigned kLibraryCapMargin = 16;
// How long the acceptor waits for descriptors when the process has none left.
constexpr int kOutOfDescriptorsPauseMs = 100;
// The acceptor hands the library one connection at a time, and takes the next from the listen
// queue only once the library has started it. Accepting ahead filled the library's own queue with
// a wave of strangers in front of every agent's connection, and the listen queue never pushed back
// on the wave. The wait is bounded in case the library drops a connection without telling us.
constexpr unsigned kHandoverDepth = 1;
constexpr std::chrono::milliseconds kHandoverWait{100};

std::string system_reason(int err) { return std::error_code(err, std::system_category()).message(); }

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (calvorine_core::util::ascii_equal_ignore_case(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::optional<std::string_view> HttpRequest::param(std::string_view name) const {
  for (const auto& [n, v] : query) {
    if (n == name) return std::string_view(v);
  }
  return std::nullopt;
}

HttpResponse HttpResponse::text(int status, std::string_view body) {
  HttpResponse r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::string(body);
  return r;
}

bool is_loopback_v4(std::string_view address) {
  in_addr a{};
  const std::string copy(address);
  if (::inet_pton(AF_INET, copy.c_str(), &a) != 1) return false;
  return (ntohl(a.s_addr) >> 24) == 127;
}

void raise_descriptor_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  const rlim_t want = lim.rlim_max == RLIM_INFINITY ? kDescriptorTarget : std::min(lim.rlim_max, kDescriptorTarget);
  if (lim.rlim_cur >= want) return;
  lim.rlim_cur = want;
  (void)::setrlimit(RLIMIT_NOFILE, &lim);
}

std::uint64_t Hangup::subscribe(std::function<void()> f) {
  std::unique_lock lock(mu_);
  if (fired_) {
    lock.unlock();
    f();
    return 0;
  }
  const std::uint64_t id = next_++;
  callbacks_.emplace_back(id, std::move(f));
  listeners_.fetch_add(1, std::memory_order_relaxed);
  return id;
}

void Hangup::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mu_);
  const auto gone = std::erase_if(callbacks_, [id](const auto& entry) { return entry.first == id; });
  listeners_.fetch_sub(static_cast<int>(gone), std::memory_order_relaxed);
}

void Hangup::fire() {
  std::lock_guard lock(mu_);
  if (fired_) return;
  fired_ = true;
  listeners_.store(0, std::memory_order_relaxed);
  // Run under the lock, so an unsubscribe that returned has no callback left running.
  for (auto& [id, f] : std::exchange(callbacks_, {})) {
    try {
      f();
    } catch (...) {
    }
  }
}

FileBody::~FileBody() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Where one connection stands, for the watch that closes those too slow to send their request.
// Its own lock, not the set's: every request moves its watch on several times, and with many
// agents calling at once one lock over all of them kept their threads waiting on one another.
// Outside the anonymous namespace: `Impl`, which has linkage, keeps a set of them.
struct Watch {
  enum class Phase { Head, Body, Answer };
  Watch(int socket, Clock::time_point accepted) : fd(socket), since(accepted) {}
  const int fd;
  // Made with the watch and never replaced, so it is read without the lock.
  const std::shared_ptr<Hangup> hangup = std::make_shared<Hangup>();
  // Its place in the order of accept, set under the server's watch_mu before the watch is shared.
  std::uint64_t order = 0;
  // Whether a request on it showed a known credential; set once, by the connection's own thread,
  // under the server's watch_mu (read without it by that thread alone).
  std::atomic<bool> known{false};
  // The caller whose share it counts in (empty: none); set once with `known`, under watch_mu.
  std::string caller;
  std::mutex mu;  // guards the fields below
  Phase phase = Phase::Head;
  Clock::time_point since;  // accept or the previous answer's end (Head), the head's end (Body)
  std::uint64_t body_bytes = 0;
  bool cut = false;
};

struct LoopbackServer::Impl {
  MHD_Daemon* daemon = nullptr;
  ServerLimits limits;
  Gate gate;
  Handler handler;
  std::atomic<bool> stopping{false};
  // Requests whose answer is being made or sent; a stop lets them finish first.
  std::atomic<int> answering{0};

  // Every open connection's watch; the watch thread reads them, the connection threads move them on.
  // A watch leaves the set, and is deleted, only under watch_mu; its fields are under its own lock,
  // taken after watch_mu when both are held.
  std::mutex watch_mu;
  std::set<Watch*> watches;  // guarded by watch_mu
  // The watches of connections whose caller is not known yet and that are not cut, oldest first.
  std::map<std::uint64_t, Watch*> strangers;  // guarded by watch_mu
  // The watches of each known caller's connections, oldest first.
  std::map<std::string, std::map<std::uint64_t, Watch*>, std::less<>> callers;  // guarded by watch_mu
  std::uint64_t accepted = 0;                 // guarded by watch_mu
  bool watch_stop = false;                    // guarded by watch_mu
  std::condition_variable watch_cv;
  std::thread watcher;

  // Connections are accepted here, not by the library: a connection the strangers' share or a
  // deadline cut holds its place until the library's thread for it has ended, and the library
  // closes a newcomer at its cap at once, so a wave of strangers cut faster than their threads end
  // had an agent's new connection closed. A newcomer waits in the listen queue for those places.
  int listen_fd = -1;
  int wake_fd = -1;  // an eventfd, written to stop the acceptor
  std::thread acceptor;
  unsigned queued = 0;    // handed to the library and not started yet; guarded by watch_mu
  unsigned cut_open = 0;  // watches cut and not closed yet; guarded by watch_mu
  bool accept_stop = false;  // guarded by watch_mu
  std::condition_variable room_cv;  // a watch started or closed, or the acceptor is to stop
  // The watch thread's scratch, touched by it alone. Kept here rather than on its stack: servers
  // handed to the tool server live until the process ends, and so does their watch thread, whose
  // stack the leak check at exit does not always see.
  std::vector<pollfd> watch_polled;
  std::vector<std::shared_ptr<Hangup>> watch_listened;
  std::vector<std::shared_ptr<Hangup>> watch_gone;

  void move_watch(MHD_Connection* connection, Watch::Phase phase, std::uint64_t more_body = 0) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info == nullptr || info->socket_context == nullptr) return;
    // The connection's own thread is the only one that ends it, so the watch outlives this call.
    auto* w = static_cast<Watch*>(info->socket_context);
    std::lock_guard lock(w->mu);
    if (w->phase != phase) {
      w->phase = phase;
      w->since = Clock::now();
      w->body_bytes = 0;
    }
    w->body_bytes += more_body;
  }

  // Closes the oldest connections of `share` (not one being answered, nor `newcomer`) until it holds
  // no more than `most`. The caller holds watch_mu.
  void trim(std::map<std::uint64_t, Watch*>& share, std::size_t most, const Watch* newcomer) {
    for (auto it = share.begin(); share.size() > most && it != share.end();) {
      Watch* w = it->second;
      if (w == newcomer) {
        ++it;
        continue;
      }
      std::lock_guard own(w->mu);
      if (w->phase == Watch::Phase::Answer) {
        ++it;
        continue;
      }
      w->cut = true;
      ++cut_open;
      (void)::shutdown(w->fd, SHUT_RDWR);
      it = share.erase(it);
    }
  }

  // A new connection enters the strangers' share; when that makes one too many, the oldest still
  // sending a request is closed. The caller holds watch_mu.
  void admit(Watch* newcomer) {
    newcomer->order = ++accepted;
    strangers.emplace(newcomer->order, newcomer);
    if (limits.max_anonymous_connections == 0) return;
    trim(strangers, limits.max_anonymous_connections, newcomer);
  }

  // Once per connection: its caller showed a credential the gate knows, and the connection moves
  // from the strangers' share to that caller's.
  void vouch(MHD_Connection* connection, const std::string& caller) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info == nullptr || info->socket_context == nullptr) return;
    auto* w = static_cast<Watch*>(info->socket_context);
    if (w->known.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(watch_mu);
    w->known.store(true, std::memory_order_relaxed);
    strangers.erase(w->order);
    const unsigned most = limits.max_connections_per_caller;
    if (most == 0 || caller.empty()) return;
    w->caller = caller;
    auto& mine = callers[caller];
    mine.emplace(w->order, w);
    trim(mine, most, w);
  }

  // The connection leaves every share. The caller holds watch_mu.
  void forget(Watch* w) {
    strangers.erase(w->order);
    if (w->caller.empty()) return;
    const auto mine = callers.find(w->caller);
    if (mine == callers.end()) return;
    mine->second.erase(w->order);
    if (mine->second.empty()) callers.erase(mine);
  }

  std::shared_ptr<Hangup> hangup_of(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info == nullptr || info->socket_context == nullptr) return std::make_shared<Hangup>();
    return static_cast<Watch*>(info->socket_context)->hangup;
  }

  bool too_slow(const Watch& w, Clock::time_point now) const {
    const auto elapsed = now - w.since;
    if (w.phase == Watch::Phase::Head) return elapsed > limits.head_deadline;
    if (w.phase != Watch::Phase::Body || limits.min_body_bytes_per_second == 0) return false;
    if (elapsed <= limits.head_deadline) return false;
    const double paced = std::chrono::duration<double>(elapsed - limits.head_deadline).count();
    return static_cast<double>(w.body_bytes) < paced * static_cast<double>(limits.min_body_bytes_per_second);
  }

  // Shuts the sockets of connections past their time; their own threads then see the peer gone and
  // close them. Shut, not closed: the descriptor stays the connection's until the library closes it,
  // after it has told us the connection is closed. Answers someone waits on are looked at too: a
  // caller that hung up fires its connection's hang-up.
  void watch() {
    const auto tick = std::clamp<Clock::duration>(limits.head_deadline / 20, std::chrono::milliseconds(5),
                                                  std::chrono::milliseconds(250));
    auto& polled = watch_polled;
    auto& listened = watch_listened;
    auto& gone = watch_gone;
    std::unique_lock lock(watch_mu);
    while (!watch_stop) {
      watch_cv.wait_for(lock, tick, [this] { return watch_stop; });
      const auto now = Clock::now();
      polled.clear();
      listened.clear();
      for (Watch* w : watches) {
        std::lock_guard own(w->mu);
        if (w->phase == Watch::Phase::Answer && w->hangup->watched()) {
          polled.push_back(pollfd{w->fd, POLLRDHUP, 0});
          listened.push_back(w->hangup);
        }
        if (w->cut || !too_slow(*w, now)) continue;
        w->cut = true;
        ++cut_open;
        (void)::shutdown(w->fd, SHUT_RDWR);
        forget(w);
      }
      if (polled.empty()) continue;
      // Only a waiting answer's sockets, and without waiting: their descriptors are still the
      // connections' while the lock keeps them in the set.
      if (::poll(polled.data(), polled.size(), 0) > 0) {
        for (std::size_t i = 0; i < polled.size(); ++i) {
          if ((polled[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) gone.push_back(listened[i]);
        }
      }
      if (gone.empty()) continue;
      lock.unlock();
      for (const auto& h : gone) h->fire();
      gone.clear();
      lock.lock();
    }
  }

  // Whether the acceptor is to stop: waits up to `ms` for the wake.
  bool woken(int ms) const {
    pollfd wake{wake_fd, POLLIN, 0};
    return ::poll(&wake, 1, ms) > 0;
  }

  // Accepts each connection and hands it to the library, one at a time. At the cap a newcomer is closed, as the
  // library would, unless some of the places are held by connections already cut or not yet
  // started (whose start may cut older strangers): then it waits until those are gone or started
  // (up to a head deadline), so that strangers' waves cannot close a known caller's connection.
  void accept_loop() {
    for (;;) {
      {
        std::unique_lock lock(watch_mu);
        const bool started =
            room_cv.wait_for(lock, kHandoverWait, [this] { return accept_stop || queued < kHandoverDepth; });
        if (accept_stop) return;
        // The library closed what it was handed without starting it (at its own cap): those no
        // longer hold places.
        if (!started) queued = 0;
      }
      pollfd polled[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (::poll(polled, 2, -1) < 0 && errno != EINTR) return;
      if ((polled[1].revents & POLLIN) != 0) return;
      if ((polled[0].revents & POLLIN) == 0) continue;
      sockaddr_storage peer{};
      socklen_t peer_len = sizeof peer;
      const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        const bool out_of_room = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
        if (out_of_room && woken(kOutOfDescriptorsPauseMs)) return;
        continue;
      }
      {
        std::unique_lock lock(watch_mu);
        const auto held = [this] { return queued + static_cast<unsigned>(watches.size()); };
        room_cv.wait_for(lock, limits.head_deadline, [&] {
          return accept_stop || held() < limits.max_connections || (cut_open == 0 && queued == 0);
        });
        if (accept_stop) {
          ::close(fd);
          return;
        }
        if (held() >= limits.max_connections) {
          ::close(fd);
          continue;
        }
        ++queued;
      }
      // The library closes the socket itself when it cannot take it.
      if (MHD_add_connection(daemon, fd, reinterpret_cast<const sockaddr*>(&peer), peer_len) != MHD_YES) {
        std::lock_guard lock(watch_mu);
        --queued;
      }
    }
  }
};

namespace {

using Impl = LoopbackServer::Impl;

// What one request carries between the library's calls of the access handler.
struct Exchange {
  Impl* impl = nullptr;
  HttpRequest request;
  bool refused_body = false;
  bool answering = false;

  void begin_answer() {
    if (answering) return;
    answering = true;
    ++impl->answering;
  }
  ~Exchange() {
    if (answering) --impl->answering;
  }
};

// A streamed body's producer and what it produced but could not hand over yet.
struct StreamState {
  Impl* impl = nullptr;
  std::function<StreamStep(std::string&)> next;
  std::function<void()> on_close;
  std::string pending;
  std::size_t offset = 0;
  bool ended = false;
};

MHD_Result collect(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* out = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
  out->emplace_back(key ? key : "", value ? value : "");
  return MHD_YES;
}

ssize_t read_stream(void* cls, std::uint64_t, char* buf, std::size_t max) {
  auto* s = static_cast<StreamState*>(cls);
  while (s->offset >= s->pending.size()) {
    if (s->ended || s->impl->stopping.load()) return MHD_CONTENT_READER_END_OF_STREAM;
    s->pending.clear();
    s->offset = 0;
    StreamStep step = StreamStep::End;
    try {
      step = s->next(s->pending);
    } catch (...) {
      step = StreamStep::End;
    }
    if (step == StreamStep::End) s->ended = true;
    if (s->pending.empty() && s->ended) return MHD_CONTENT_READER_END_OF_STREAM;
  }
  const std::size_t n = std::min(max, s->pending.size() - s->offset);
  std::memcpy(buf, s->pending.data() + s->offset, n);
  s->offset += n;
  return static_cast<ssize_t>(n);
}

void free_stream(void* cls) {
  auto* s = static_cast<StreamState*>(cls);
  if (s->on_close) {
    try {
      s->on_close();
    } catch (...) {
    }
  }
  delete s;
}

MHD_Result send(MHD_Connection* connection, Impl* impl, HttpResponse&& out) {
  MHD_Response* response = nullptr;
  if (out.stream) {
    auto* state = new StreamState{impl, std::move(out.stream), std::move(out.on_close), {}, 0, false};
    response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 32 * 1024, &read_stream, state, &free_stream);
    if (response == nullptr) {
      free_stream(state);
      return MHD_NO;
    }
  } else if (out.file) {
    // The library closes its own copy of the descriptor when the answer is done with it.
    const int fd = ::fcntl(out.file->fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return MHD_NO;
    response = MHD_create_response_from_fd64(out.file->size(), fd);
    if (response == nullptr) {
      ::close(fd);
      return MHD_NO;
    }
  } else {
    response = MHD_create_response_from_buffer(out.body.size(), out.body.data(), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
  }
  if (!out.content_type.empty()) MHD_add_response_header(response, "Content-Type", out.content_type.c_str());
  for (const auto& [name, value] : out.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(out.status), response);
  MHD_destroy_response(response);
  return queued;
}

std::optional<std::uint64_t> declared_length(const HttpRequest& r) {
  auto v = r.header("Content-Length");
  if (!v) return std::nullopt;
  std::uint64_t n = 0;
  const auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || p != v->data() + v->size()) return std::nullopt;
  return n;
}

// Refusals every endpoint shares, decided from the headers before the body is read.
std::optional<HttpResponse> common_refusal(const HttpRequest& r) {
  // Nothing of ours sends encoded bodies; inflating one would escape the body limit.
  auto enc = r.header("Content-Encoding");
  if (enc && !enc->empty() && !calvorine_core::util::ascii_equal_ignore_case(*enc, "identity")) {
    return HttpResponse::text(415, "encoded request bodies are not accepted");
  }
  return std::nullopt;
}

std::optional<HttpResponse> too_large(const HttpRequest& r) {
  if (auto n = declared_length(r); !n || *n <= r.max_body) return std::nullopt;
  HttpResponse res = HttpResponse::text(413, "the request body is too large");
  res.headers.emplace_back("Connection", "close");
  return res;
}

HttpResponse handler_failed() { return HttpResponse::text(500, "the request could not be answered"); }

MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                      const char* upload_data, std::size_t* upload_data_size, void** con_cls) {
  auto* impl = static_cast<Impl*>(cls);
  auto* ex = static_cast<Exchange*>(*con_cls);
  if (ex == nullptr) {
    auto owned = std::make_unique<Exchange>();
    owned->request.method = method ? method : "";
    owned->request.path = url ? url : "";
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &collect, &owned->request.headers);
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collect, &owned->request.query);
    owned->impl = impl;
    owned->request.max_body = impl->limits.max_body;
    owned->request.hangup = impl->hangup_of(connection);
    ex = owned.release();
    *con_cls = ex;
    impl->move_watch(connection, Watch::Phase::Body);
    std::optional<HttpResponse> early = common_refusal(ex->request);
    if (!early && impl->gate) {
      try {
        early = impl->gate(ex->request);
      } catch (...) {
        early = handler_failed();
      }
    }
    if (ex->request.known_caller) impl->vouch(connection, ex->request.caller);
    if (!early) early = too_large(ex->request);
    if (early) {
      // The body, if any, is never read: the connection closes after this answer.
      ex->refused_body = true;
      ex->begin_answer();
      impl->move_watch(connection, Watch::Phase::Answer);
      return send(connection, impl, std::move(*early));
    }
    return MHD_YES;
  }
  if (ex->refused_body) {
    *upload_data_size = 0;
    return MHD_YES;
  }
  if (*upload_data_size != 0) {
    if (ex->request.body.size() + *upload_data_size > ex->request.max_body) {
      // A chunked body that outgrows the limit: drop the connection rather than read on.
      return MHD_NO;
    }
    ex->request.body.append(upload_data, *upload_data_size);
    impl->move_watch(connection, Watch::Phase::Body, *upload_data_size);
    *upload_data_size = 0;
    return MHD_YES;
  }
  ex->begin_answer();
  // However long the handler works, the request is in: no deadline applies to the answer.
  impl->move_watch(connection, Watch::Phase::Answer);
  HttpResponse out;
  try {
    out = impl->handler(ex->request);
  } catch (...) {
    out = handler_failed();
  }
  return send(connection, impl, std::move(out));
}

void on_completed(void* cls, MHD_Connection* connection, void** con_cls, MHD_RequestTerminationCode) {
  delete static_cast<Exchange*>(*con_cls);
  *con_cls = nullptr;
  // A kept-alive connection's next head has its own deadline, from now.
  static_cast<Impl*>(cls)->move_watch(connection, Watch::Phase::Head);
}

void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                   MHD_ConnectionNotificationCode code) {
  auto* impl = static_cast<Impl*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info == nullptr) return;
    auto* w = new Watch(info->connect_fd, Clock::now());
    {
      std::lock_guard lock(impl->watch_mu);
      if (impl->queued > 0) --impl->queued;
      impl->watches.insert(w);
      impl->admit(w);
      *socket_context = w;
    }
    impl->room_cv.notify_all();
    return;
  }
  auto* w = static_cast<Watch*>(*socket_context);
  if (w == nullptr) return;
  {
    std::lock_guard lock(impl->watch_mu);
    impl->watches.erase(w);
    impl->forget(w);
    std::lock_guard own(w->mu);
    if (w->cut) --impl->cut_open;
  }
  impl->room_cv.notify_all();
  delete w;
  *socket_context = nullptr;
}

std::expected<int, int> bind_listener(const std::string& address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  auto fail = [fd](int err) {
    ::close(fd);
    return std::unexpected(err);
  };
  // SO_REUSEADDR only lets a restart reuse a port whose old connections linger in TIME_WAIT;
  // without SO_REUSEPORT no second socket can listen on the port while this one does.
  const int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) return fail(EINVAL);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return fail(errno);
  if (::listen(fd, kListenBacklog) != 0) return fail(errno);
  return fd;
}

std::uint16_t bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

}  // namespace

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {}

LoopbackServer::~LoopbackServer() { stop(); }

std::expected<BoundSocket, std::string> BoundSocket::bind(const std::string& address, std::uint16_t port) {
  if (!is_loopback_v4(address)) return std::unexpected("not a loopback address: " + address);
  auto fd = bind_listener(address, port);
  if (!fd) return std::unexpected(system_reason(fd.error()));
  return BoundSocket(*fd, address, bound_port(*fd));
}

BoundSocket::BoundSocket(BoundSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), address_(std::move(other.address_)), port_(other.port_) {}

BoundSocket& BoundSocket::operator=(BoundSocket&& other) noexcept {
  if (this == &other) return *this;
  if (fd_ >= 0) ::close(fd_);
  fd_ = std::exchange(other.fd_, -1);
  address_ = std::move(other.address_);
  port_ = other.port_;
  return *this;
}

BoundSocket::~BoundSocket() {
  if (fd_ >= 0) ::close(fd_);
}

int BoundSocket::release() { return std::exchange(fd_, -1); }

std::expected<std::uint16_t, std::string> LoopbackServer::start(const std::string& address, std::uint16_t port,
                                                                bool any_port_fallback, ServerLimits limits, Gate gate,
                                                                Handler handler) {
  auto bound = BoundSocket::bind(address, port);
  if (!bound && port != 0 && any_port_fallback) bound = BoundSocket::bind(address, 0);
  if (!bound) return std::unexpected(bound.error());
  return start(std::move(*bound), limits, std::move(gate), std::move(handler));
}

std::expected<std::uint16_t, std::string> LoopbackServer::start(BoundSocket socket, ServerLimits limits, Gate gate,
                                                                Handler handler) {
  if (impl_->daemon != nullptr) return std::unexpected(std::string("the server is running already"));
  impl_->limits = limits;
  impl_->gate = std::move(gate);
  impl_->handler = std::move(handler);
  impl_->stopping = false;
  const std::uint16_t port = socket.port();
  std::string address = socket.address();
  const int fd = socket.release();
  // Accepted connections take the listening socket's buffer sizes.
  if (limits.send_buffer_bytes > 0 &&
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &limits.send_buffer_bytes, sizeof limits.send_buffer_bytes) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(std::string("the HTTP server could not size its send buffer: ") + std::strerror(err));
  }
  // Polled by the acceptor, which must never block in accept.
  const int fd_flags = ::fcntl(fd, F_GETFL);
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd_flags < 0 || ::fcntl(fd, F_SETFL, fd_flags | O_NONBLOCK) != 0 || wake < 0) {
    const int err = errno;
    ::close(fd);
    if (wake >= 0) ::close(wake);
    return std::unexpected(std::string("the HTTP server could not start: ") + std::strerror(err));
  }
  // A thread per connection: a call that waits minutes for a person holds only its own, and the
  // connection cap bounds the threads. The acceptor hands the library each connection.
  const unsigned flags =
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_NO_LISTEN_SOCKET;
  impl_->daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &on_request, impl_.get(),
                                   MHD_OPTION_CONNECTION_LIMIT, limits.max_connections + kLibraryCapMargin,
                                   MHD_OPTION_CONNECTION_TIMEOUT, limits.idle_seconds,
                                   MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.max_header_bytes,
                                   MHD_OPTION_NOTIFY_COMPLETED, &on_completed, impl_.get(),
                                   MHD_OPTION_NOTIFY_CONNECTION, &on_connection, impl_.get(),
                                   MHD_OPTION_END);
  if (impl_->daemon == nullptr) {
    ::close(fd);
    ::close(wake);
    return std::unexpected(std::string("the HTTP server could not start"));
  }
  {
    std::lock_guard lock(impl_->watch_mu);
    impl_->watch_stop = false;
    impl_->accept_stop = false;
  }
  impl_->listen_fd = fd;
  impl_->wake_fd = wake;
  impl_->watcher = std::thread([impl = impl_.get()] { impl->watch(); });
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
  address_ = std::move(address);
  port_ = port;
  return port_;
}

void LoopbackServer::stop() {
  if (impl_->daemon == nullptr) return;
  impl_->stopping = true;
  // No new connections; answers already being made may still go out, briefly. Connections that
  // are idle or still sending their request are simply closed.
  {
    std::lock_guard lock(impl_->watch_mu);
    impl_->accept_stop = true;
  }
  impl_->room_cv.notify_all();
  const std::uint64_t one = 1;
  // One write to a fresh eventfd cannot find it full.
  [[maybe_unused]] const ssize_t woke = ::write(impl_->wake_fd, &one, sizeof one);
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  ::close(impl_->listen_fd);
  ::close(impl_->wake_fd);
  impl_->listen_fd = impl_->wake_fd = -1;
  const auto deadline = std::chrono::steady_clock::now() + kAnswerGrace;
  while (impl_->answering.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  MHD_stop_daemon(impl_->daemon);
  impl_->daemon = nullptr;
  {
    std::lock_guard lock(impl_->watch_mu);
    impl_->watch_stop = true;
  }
  impl_->watch_cv.notify_all();
  if (impl_->watcher.joinable()) impl_->watcher.join();
}

unsigned LoopbackServer::open_connections() const {
  if (impl_->daemon == nullptr) return 0;
  const MHD_DaemonInfo* info = MHD_get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
  return info ? info->num_connections : 0;
}

}  // namespace calvorine_machine::net
