#include "shell/http_shell.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <utility>

#include "json/codec.h"
#include "json/source.h"
#include "json/write.h"
#include "http_client/control_plane.h"
#include "net/loopback_server.h"
#include "process_groups/start_trace.h"
#include "shell/event_queue.h"
#include "shell/invocation.h"

namespace calvorine_lib::shell {

namespace json = calvorine_core::json;
namespace net = calvorine_machine::net;

namespace {

bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > 64) return false;
  for (char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool display_present() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

double number_of(const json::Value* v, double fallback) {
  if (v == nullptr) return fallback;
  switch (v->kind()) {
    case json::Kind::U64: return static_cast<double>(v->as_u64());
    case json::Kind::I64: return static_cast<double>(v->as_i64());
    case json::Kind::F64: return v->as_f64();
    default: return fallback;
  }
}

bool bool_of(const json::Value* v) { return v != nullptr && v->kind() == json::Kind::Bool && v->as_bool(); }

net::HttpResponse refuse(int status, std::string_view why) { return net::HttpResponse::text(status, why); }

// A refusal the page shows as it shows a command's: the text as a JSON string.
net::HttpResponse page_refusal(int status, const std::string& text) {
  net::HttpResponse res;
  res.status = status;
  res.content_type = "application/json; charset=utf-8";
  res.headers.emplace_back("Cache-Control", "no-store");
  res.headers.emplace_back("X-Calvorine-Outcome", "error");
  json::write_string(res.body, text);
  return res;
}

net::HttpResponse no_content() {
  net::HttpResponse res;
  res.status = 204;
  return res;
}

// The requests that reach the application (commands, events, window and menu reports) need the
// token; the interface's own files do not, since they hold no secret and a page cannot send a
// header with them.
bool needs_token(std::string_view path) { return path.starts_with("/api/") || path.starts_with("/ipc/"); }

std::string_view suffix_after(std::string_view path, std::string_view prefix) { return path.substr(prefix.size()); }

// Every byte but the unreserved ones as %XX, for a header's extended value.
std::string percent_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// The most of a page's queue handed to its connection at once.
constexpr std::size_t kTakeAtOnce = 2 * EventQueue::kMostJoined;
// Each connection's send buffer (the kernel keeps twice this for its own bookkeeping): a few of
// those takes, enough for the interface's files and answers at loopback speed.
constexpr int kSendBuffer = 64 * 1024;
// The most pop-out labels the pages' windows may have vouched for at once.
constexpr std::size_t kMostVouched = 64;

}  // namespace

// One open event stream of a page.
struct Stream {
  std::string label;
  std::mutex mu;
  std::condition_variable cv;
  EventQueue queue;  // guarded by mu
  bool closed = false;

  void push(std::string msg) {
    {
      std::lock_guard lock(mu);
      if (closed) return;
      queue.push_framed(std::move(msg));
    }
    cv.notify_one();
  }
  void push(std::string_view event, const json::Value& payload) {
    {
      std::lock_guard lock(mu);
      if (closed) return;
      queue.push(event, payload);
    }
    cv.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mu);
      closed = true;
    }
    cv.notify_all();
  }
};

// The shell's view of one window: what it was built with and what its page last reported.
struct PageWindow {
  WindowSpec spec;
  std::vector<std::shared_ptr<Stream>> streams;
  bool connected = false;  // a page has opened its event stream at least once
  bool reported = false;
  double scale = 1.0;
  PhysicalPosition position{};
  PhysicalSize size{};
  bool focused = false;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
};

struct HttpShell::Impl {
  net::LoopbackServer server;
  std::atomic<bool> stopped{false};
  assets::DecodedCopies decoded;  // the interface's files decoded once, not per request

  std::mutex mu;  // windows, known_labels, order, monitors, menu, handlers
  std::map<std::string, PageWindow, std::less<>> windows;
  // The labels a page may open its event stream under, each with the window that vouched for it:
  // none for a window this run built, the opener for a pop-out a window of it opened. They outlive
  // a page's reload, when its window is gone for a moment; closing a window forgets its label and
  // those it vouched for.
  std::map<std::string, std::string, std::less<>> known_labels;
  std::vector<std::string> order;
  std::vector<Monitor> monitors;
  Menu menu;
  Handlers handlers;
  // The calls in flight, apart from the window state so that a call never waits on a page.
  std::mutex calls_mu;
  std::set<std::shared_ptr<AnswerSlot>> pending;  // guarded by calls_mu
  bool accepting_calls = true;                    // guarded by calls_mu
  std::int32_t exit_code = 0;

  PageWindow* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
  }
  void add_window(const WindowSpec& spec) {
    windows[spec.label].spec = spec;
    order.push_back(spec.label);
  }
  // Forgets the label and those it vouched for, in turn; answers the pop-outs forgotten.
  std::vector<std::string> forget_label(std::string_view label) {
    std::vector<std::string> going{std::string(label)};
    std::vector<std::string> forgotten;
    while (!going.empty()) {
      const std::string next = std::move(going.back());
      going.pop_back();
      known_labels.erase(next);
      if (next != label) forgotten.push_back(next);
      for (const auto& [child, opener] : known_labels) {
        if (opener == next) going.push_back(child);
      }
    }
    return forgotten;
  }
  void remove_window(std::string_view label) {
    auto it = windows.find(label);
    if (it == windows.end()) return;
    for (auto& s : it->second.streams) s->close();
    windows.erase(it);
    std::erase(order, std::string(label));
  }
};

HttpShell::HttpShell(Assets assets, HttpShellOptions options)
    : impl_(std::make_unique<Impl>()), assets_(std::move(assets)), options_(std::move(options)) {
  if (!options_.print) options_.print = [](const std::string& line) { std::cerr << line << '\n'; };
}

HttpShell::~HttpShell() { stop(); }

std::string HttpShell::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string HttpShell::launch_url(std::string_view path) {
  std::string url = base_url() + "/launch?code=" + secrets_.new_launch_code() + "&next=";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

std::size_t HttpShell::streams_for(std::string_view label) {
  std::lock_guard lock(impl_->mu);
  const auto* w = impl_->find(label);
  return w ? w->streams.size() : 0;
}

Result<void> HttpShell::start() {
  net::ServerLimits limits;
  limits.max_body = options_.max_body;
  limits.max_connections = options_.max_connections;
  limits.max_anonymous_connections = options_.max_anonymous_connections;
  limits.idle_seconds = options_.idle_seconds;
  // Browsers send every cookie of 127.0.0.1, whichever local program set it.
  limits.max_header_bytes = 64u * 1024u;
  // A page that reads its event stream slowly leaves the output it has not taken in the stream's
  // queue, where a live terminal's backlog is thinned to its tail, rather than megabytes of it in
  // the kernel's buffers, from where all of it would still be read and drawn, late.
  limits.send_buffer_bytes = kSendBuffer;
  auto gate = [this](net::HttpRequest& req) -> std::optional<net::HttpResponse> {
    if (!host_allowed(req.header("Host").value_or(""), port_)) return refuse(403, "host not allowed");
    std::optional<std::string> origin;
    if (auto o = req.header("Origin")) origin = std::string(*o);
    if (!origin_allowed(origin, port_)) return refuse(403, "origin not allowed");
    if (!needs_token(req.path)) return std::nullopt;
    auto token = req.header(kTokenHeader);
    if (!token || !secrets_.token_matches(*token)) return refuse(401, "not authorised");
    // The page's own connection no longer counts among strangers' half-sent ones.
    req.known_caller = true;
    if (req.method == "POST" && !is_json_content_type(req.header("Content-Type").value_or(""))) {
      return refuse(415, "a JSON body is required");
    }
    return std::nullopt;
  };
  auto handler = [this](net::HttpRequest& req) -> net::HttpResponse {
    const std::string_view path = req.path;
    if (req.method == "GET" || req.method == "HEAD") {
      if (path == "/launch") return serve_launch(req);
      if (path == "/api/events") return serve_events(req);
      if (path == "/api/menu") return serve_menu(req);
      if (path.starts_with("/api/download/")) return serve_download(req);
      if (!needs_token(path)) return serve_asset(req);
      return refuse(404, "not found");
    }
    if (req.method != "POST") return refuse(405, "method not allowed");
    if (path.starts_with("/ipc/")) return serve_call(req);
    if (path.starts_with("/api/window/")) return serve_window_report(req);
    if (path.starts_with("/api/window-open/")) return serve_window_open(req);
    if (path.starts_with("/api/menu/")) return serve_menu_choice(req);
    if (path.starts_with("/api/menu-system/")) return serve_menu_system(req);
    return refuse(404, "not found");
  };
  auto started = impl_->server.start("127.0.0.1", options_.preferred_port, true, limits, gate, handler);
  if (!started) return std::unexpected(Error("could not bind a loopback port: " + started.error()));
  port_ = *started;
  return {};
}

namespace {

// A launch address works once. Opened again (a bookmark, the browser's history), it says where a
// working address comes from instead of leaving a bare line with no way on. No script, nothing of
// the session in it.
net::HttpResponse used_launch_page() {
  net::HttpResponse res;
  res.status = 401;
  res.content_type = "text/html; charset=utf-8";
  res.headers.emplace_back("Cache-Control", "no-store");
  res.headers.emplace_back("Referrer-Policy", "no-referrer");
  res.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  res.body =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width\"><title>Calvorine: this address was used already</title>"
      "<style>body{font:16px/1.5 system-ui,sans-serif;max-width:36rem;margin:3rem auto;padding:0 1rem}</style>"
      "</head><body><h1>This launch address was used already or is not valid</h1>"
      "<p>Each address Calvorine prints opens the program once. A tab it opened before keeps working: go back "
      "to that tab.</p>"
      "<p>To open a new one, use the address Calvorine printed when it started, the line that begins "
      "<code>Calvorine window main: http://</code>. If that one was used too, quit Calvorine and start it "
      "again: it prints a new address.</p></body></html>";
  return res;
}

}  // namespace

net::HttpResponse HttpShell::serve_launch(const net::HttpRequest& req) {
  const std::string next(req.param("next").value_or("/index.html"));
  const auto code = req.param("code");
  if (!code || !secrets_.redeem(*code) || !safe_redirect_path(next)) return used_launch_page();
  // The token travels in the fragment, which the browser keeps to itself: it is never sent to
  // any server, and the page moves it into storage of its own origin. No cookie is set, since
  // browsers send cookies to every port of a host.
  net::HttpResponse res;
  res.status = 303;
  res.headers.emplace_back("Location", next + "#token=" + secrets_.token());
  res.headers.emplace_back("Cache-Control", "no-store");
  res.headers.emplace_back("Referrer-Policy", "no-referrer");
  return res;
}

net::HttpResponse HttpShell::serve_events(const net::HttpRequest& req) {
  const std::string label(req.param("label").value_or(""));
  if (!valid_label(label)) return refuse(400, "a window label is required");
  // The stream names its window in its address; a header that names another is a forgery.
  if (auto named = req.header(kWindowHeader); named && *named != label) {
    return refuse(403, "the event stream of `" + label + "` was refused: the page named another window");
  }
  // Opening the stream is the page's listening to events, a shell command of its own.
  if (options_.permit) {
    if (auto why = options_.permit("event", "listen", label)) return refuse(403, *why);
  }
  auto stream = std::make_shared<Stream>();
  stream->label = label;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return refuse(503, "exiting");
    // Only a window this run built or one a window of it opened, never a label a page made up:
    // the stream is what makes a label good for every other request.
    if (!impl_->known_labels.contains(label)) return refuse(403, unknown_window_text("the event stream", label));
    PageWindow* w = impl_->find(label);
    if (w == nullptr) {
      WindowSpec spec;
      spec.label = label;
      impl_->add_window(spec);
      w = impl_->find(label);
    }
    w->connected = true;
    w->streams.push_back(stream);
    json::Object o;
    o.emplace_back("label", json::Value(label));
    o.emplace_back("title", json::Value(w->spec.title));
    o.emplace_back("width", json::Value(w->spec.width));
    o.emplace_back("height", json::Value(w->spec.height));
    o.emplace_back("x", w->spec.x ? json::Value(*w->spec.x) : json::Value());
    o.emplace_back("y", w->spec.y ? json::Value(*w->spec.y) : json::Value());
    o.emplace_back("maximized", json::Value(w->spec.maximized));
    o.emplace_back("fullscreen", json::Value(w->spec.fullscreen));
    stream->push(sse_message("shell://window", json::Value::object(std::move(o))));
  }
  net::HttpResponse res;
  res.content_type = "text/event-stream";
  res.headers.emplace_back("Cache-Control", "no-store");
  const auto heartbeat = options_.heartbeat;
  res.stream = [stream, heartbeat](std::string& out) {
    std::unique_lock lock(stream->mu);
    stream->cv.wait_for(lock, heartbeat, [&] { return !stream->queue.empty() || stream->closed; });
    if (stream->closed) return net::StreamStep::End;
    if (stream->queue.empty()) out = ": ping\n\n";
    // A little at a time: what waits here can still be thinned, what went to the socket cannot.
    else out += stream->queue.take(kTakeAtOnce);
    return net::StreamStep::More;
  };
  // A page that closes is heard at once, not at the next heartbeat's write: its window goes while
  // a quit asked just after still waits to learn of it.
  std::shared_ptr<net::Hangup> hangup = req.hangup;
  const std::uint64_t heard = hangup ? hangup->subscribe([stream] { stream->close(); }) : 0;
  res.on_close = [this, stream, hangup, heard] {
    if (hangup) hangup->unsubscribe(heard);
    stream->close();
    bool destroyed = false;
    {
      std::lock_guard lock(impl_->mu);
      PageWindow* w = impl_->find(stream->label);
      if (w == nullptr) return;
      std::erase(w->streams, stream);
      if (w->streams.empty() && !impl_->stopped) {
        impl_->remove_window(stream->label);
        destroyed = true;
      }
    }
    if (destroyed) {
      const std::string label = stream->label;
      post([this, label] {
        Handlers* h = &impl_->handlers;
        if (h->on_window) h->on_window(WindowEvent{label, WindowEventKind::Destroyed});
      });
    }
  };
  return res;
}

net::HttpResponse HttpShell::serve_window_report(const net::HttpRequest& req) {
  const std::string label(suffix_after(req.path, "/api/window/"));
  const std::string named(req.header(kWindowHeader).value_or(""));
  if (auto refused = refuse_window("the window report", named)) return *refused;
  // A page reports its own window only; another's place and focus are not its to say.
  if (named != label) return refuse(403, "the window report was refused: the page of `" + named + "` reports only its own window");
  auto parsed = json::parse(req.body);
  if (!parsed || !parsed->is_object()) return refuse(400, "a JSON object is required");
  const json::Value& r = *parsed;
  std::vector<WindowEventKind> events;
  {
    std::lock_guard lock(impl_->mu);
    PageWindow* w = impl_->find(label);
    if (w == nullptr) return refuse(404, "no such window");
    const double scale = number_of(r.find("scaleFactor"), 1.0);
    const PhysicalPosition pos{static_cast<std::int64_t>(number_of(r.find("x"), 0)),
                               static_cast<std::int64_t>(number_of(r.find("y"), 0))};
    const PhysicalSize size{static_cast<std::uint64_t>(std::max(0.0, number_of(r.find("width"), 0))),
                            static_cast<std::uint64_t>(std::max(0.0, number_of(r.find("height"), 0)))};
    const bool focused = bool_of(r.find("focused"));
    const bool first = !w->reported;
    if (first || scale != w->scale) events.push_back(WindowEventKind::ScaleFactorChanged);
    if (first || pos != w->position) events.push_back(WindowEventKind::Moved);
    if (first || size != w->size || bool_of(r.find("maximized")) != w->maximized ||
        bool_of(r.find("fullscreen")) != w->fullscreen || bool_of(r.find("minimized")) != w->minimized) {
      events.push_back(WindowEventKind::Resized);
    }
    if (focused != w->focused || (first && focused)) {
      events.push_back(focused ? WindowEventKind::Focused : WindowEventKind::Unfocused);
    }
    w->reported = true;
    w->scale = scale > 0 ? scale : 1.0;
    w->position = pos;
    w->size = size;
    w->focused = focused;
    w->maximized = bool_of(r.find("maximized"));
    w->minimized = bool_of(r.find("minimized"));
    w->fullscreen = bool_of(r.find("fullscreen"));
    if (focused) {
      for (auto& [other, ow] : impl_->windows) {
        if (other != label) ow.focused = false;
      }
    }
    if (const json::Value* screen = r.find("screen"); screen != nullptr && screen->is_object()) {
      Monitor m{static_cast<std::int64_t>(number_of(screen->find("x"), 0)),
                static_cast<std::int64_t>(number_of(screen->find("y"), 0)),
                static_cast<std::uint64_t>(std::max(0.0, number_of(screen->find("width"), 0))),
                static_cast<std::uint64_t>(std::max(0.0, number_of(screen->find("height"), 0))), w->scale};
      if (m.width > 0 && m.height > 0 && std::find(impl_->monitors.begin(), impl_->monitors.end(), m) == impl_->monitors.end()) {
        impl_->monitors.push_back(m);
      }
    }
  }
  for (auto kind : events) {
    post([this, label, kind] {
      if (impl_->handlers.on_window) impl_->handlers.on_window(WindowEvent{label, kind});
    });
  }
  return no_content();
}

net::HttpResponse HttpShell::serve_window_open(const net::HttpRequest& req) {
  const std::string child(suffix_after(req.path, "/api/window-open/"));
  const std::string opener(req.header(kWindowHeader).value_or(""));
  const std::string what = "opening the window `" + child.substr(0, 64) + "`";
  if (auto refused = refuse_window(what, opener)) return *refused;
  if (!valid_label(child)) return page_refusal(400, what + " was refused: that is not a window label");
  // A label that may not listen to events would give a window that cannot work.
  if (options_.permit) {
    if (auto why = options_.permit("event", "listen", child)) return page_refusal(403, *why);
  }
  std::lock_guard lock(impl_->mu);
  if (impl_->stopped) return refuse(503, "exiting");
  // The opener may have closed meanwhile; what it vouched for would outlive it.
  if (impl_->find(opener) == nullptr) return page_refusal(403, unknown_window_text(what, opener));
  // A label already known keeps the window that vouched for it first.
  if (impl_->known_labels.contains(child)) return no_content();
  // Pages cannot make the shell keep labels without end.
  const auto vouched = std::count_if(impl_->known_labels.begin(), impl_->known_labels.end(),
                                     [](const auto& known) { return !known.second.empty(); });
  if (static_cast<std::size_t>(vouched) >= kMostVouched) {
    return page_refusal(429, what + " was refused: " + std::to_string(kMostVouched) +
                                 " windows opened from pages are open already");
  }
  impl_->known_labels.emplace(child, opener);
  return no_content();
}

net::HttpResponse HttpShell::serve_menu(const net::HttpRequest& req) {
  if (auto refused = refuse_window("the menu", req.header(kWindowHeader).value_or(""))) return *refused;
  net::HttpResponse res;
  res.content_type = "application/json";
  std::lock_guard lock(impl_->mu);
  json::write_value(res.body, menu_to_value(impl_->menu));
  return res;
}

net::HttpResponse HttpShell::serve_menu_choice(const net::HttpRequest& req) {
  const std::string id(suffix_after(req.path, "/api/menu/"));
  if (auto refused = refuse_window(id, req.header(kWindowHeader).value_or(""))) return *refused;
  std::optional<MenuNode> node;
  {
    std::lock_guard lock(impl_->mu);
    if (const MenuNode* n = find_menu_node(impl_->menu, id)) node = *n;
  }
  if (!node || node->is_submenu()) return refuse(404, "no such menu item");
  post([this, id] {
    if (impl_->handlers.on_menu) impl_->handlers.on_menu(id);
  });
  return no_content();
}

net::HttpResponse HttpShell::serve_menu_system(const net::HttpRequest& req) {
  // The system items the shell carries out itself; the others are the page's business.
  const std::string_view role = suffix_after(req.path, "/api/menu-system/");
  const std::string label(req.header(kWindowHeader).value_or(""));
  const bool quit = role == "quit";
  if (quit || role == "close_window") {
    if (auto refused = refuse_window(role, label, quit ? "process" : "window", quit ? "exit" : "close")) return *refused;
  } else if (auto refused = refuse_window(role, label)) {
    return *refused;
  }
  if (role == "quit") {
    request_exit(std::nullopt);
  } else if (role == "close_window") {
    post([this] {
      for (const auto& label : window_labels()) {
        if (is_focused(label).value_or(false)) {
          (void)close(label);
          break;
        }
      }
    });
  }
  return no_content();
}

net::HttpResponse HttpShell::serve_call(net::HttpRequest& req) {
  const std::string name(suffix_after(req.path, "/ipc/"));
  std::string command = name;
  net::HttpResponse res;
  res.headers.emplace_back("Cache-Control", "no-store");
  res.content_type = "application/json; charset=utf-8";
  calvorine_core::domain::CommandArgs args;
  if (!req.body.empty()) {
    auto parsed = json::parse(req.body);
    if (!parsed) {
      res.status = 400;
      res.headers.emplace_back("X-Calvorine-Outcome", "error");
      json::write_string(res.body, "the arguments are not valid JSON: " + parsed.error().display());
      return res;
    }
    args.value = std::move(parsed).value();
  } else {
    args.value = json::Value(json::Object{});
  }
  std::string window(req.header(kWindowHeader).value_or(""));
  std::optional<std::pair<std::string, std::string>> stands_for;
  if (options_.counterpart) stands_for = options_.counterpart(name);
  if (auto refused = stands_for ? refuse_window(name, window, stands_for->first, stands_for->second)
                                : refuse_window(name, window)) {
    return *refused;
  }
  // The start's trace names the task from the request on.
  std::string traced;
  if (calvorine_machine::process::start_trace_on() && name == "start_task") {
    if (const auto* id = args.value.find("taskId"); id != nullptr && id->is_string()) traced = id->as_string();
    calvorine_machine::process::trace_start(traced, "request read");
  }
  auto slot = std::make_shared<AnswerSlot>();
  {
    std::lock_guard lock(impl_->calls_mu);
    if (!impl_->accepting_calls) {
      slot.reset();
    } else {
      impl_->pending.insert(slot);
    }
  }
  if (!slot) return refuse(503, "the application is exiting");
  // The invocation is built here, off the loop; the loop only runs the dispatcher. The task
  // holds two pointers, so posting it allocates nothing more.
  struct Call {
    Invocation inv;
    std::shared_ptr<AnswerSlot> slot;  // outlives the invocation, which the dispatcher takes
  };
  auto call = std::make_unique<Call>(Call{Invocation(std::move(command), std::move(args), std::move(window), slot), slot});
  call->inv.keep_args_text(std::move(req.body));
  loop_.post([this, call = std::move(call), traced = std::move(traced)]() mutable {
    if (!traced.empty()) calvorine_machine::process::trace_start(traced, "dispatched on the main loop");
    bool handled = false;
    if (impl_->handlers.dispatch) handled = impl_->handlers.dispatch(std::move(call->inv));
    { Invocation left = std::move(call->inv); }  // releases the slot unless the dispatcher took the call
    call->slot->dispatched(handled);
  });
  auto outcome = slot->wait();
  {
    std::lock_guard lock(impl_->calls_mu);
    impl_->pending.erase(slot);
  }
  if (outcome.answer) {
    res.status = outcome.answer->ok ? 200 : 422;
    res.headers.emplace_back("X-Calvorine-Outcome", outcome.answer->ok ? "ok" : "error");
    res.body = std::move(outcome.answer->json);
  } else if (!outcome.handled) {
    res.status = 404;
    res.headers.emplace_back("X-Calvorine-Outcome", "error");
    json::write_string(res.body, not_found_text(name));
  } else {
    res.status = 500;
    res.headers.emplace_back("X-Calvorine-Outcome", "error");
    json::write_string(res.body, "command " + name + " ended without an answer");
  }
  return res;
}

std::optional<net::HttpResponse> HttpShell::refuse_window(std::string_view what, std::string_view label,
                                                          std::string_view module, std::string_view command) {
  bool known = false;
  if (valid_label(label)) {
    std::lock_guard lock(impl_->mu);
    // A window between two streams of its page (a reload, a connection dropped on a busy
    // machine) is still this run's until it is closed.
    known = impl_->find(label) != nullptr || impl_->known_labels.contains(label);
  }
  if (!known) return page_refusal(403, unknown_window_text(what, label));
  if (!module.empty() && options_.permit) {
    if (auto why = options_.permit(module, command, label)) return page_refusal(403, *why);
  }
  return std::nullopt;
}

std::string unknown_window_text(std::string_view what, std::string_view label) {
  if (label.empty()) return std::string(what) + " was refused: the page did not name its window";
  // A forged label is quoted, never more of it than a label can hold.
  return std::string(what) + " was refused: no window of this run has the label `" + std::string(label.substr(0, 64)) + "`";
}

net::HttpResponse HttpShell::serve_download(const net::HttpRequest& req) {
  const std::string_view kind = suffix_after(req.path, "/api/download/");
  if (auto refused = refuse_window("download " + std::string(kind.substr(0, 64)), req.header(kWindowHeader).value_or(""))) {
    return *refused;
  }
  std::function<std::expected<Download, std::string>(std::string_view, const DownloadQuery&)> open;
  {
    std::lock_guard lock(impl_->mu);
    open = impl_->handlers.download;
  }
  net::HttpResponse res;
  res.headers.emplace_back("Cache-Control", "no-store");
  auto opened = open ? open(kind, req.query)
                     : std::expected<Download, std::string>(std::unexpected(std::string("not found")));
  if (!opened || !opened->file) {
    res.status = 422;
    res.content_type = "application/json; charset=utf-8";
    res.headers.emplace_back("X-Calvorine-Outcome", "error");
    json::write_string(res.body, opened ? std::string("the file could not be opened") : opened.error());
    return res;
  }
  res.content_type = opened->content_type.empty() ? "application/octet-stream" : opened->content_type;
  // The page saves what it fetched; nothing served here is shown as a page of this origin.
  res.headers.emplace_back("Content-Disposition", "attachment; filename*=UTF-8''" + percent_encoded(opened->filename));
  res.headers.emplace_back("X-Content-Type-Options", "nosniff");
  res.headers.emplace_back("X-Calvorine-Outcome", "ok");
  res.file = std::move(opened->file);
  return res;
}

net::HttpResponse HttpShell::serve_asset(const net::HttpRequest& req) {
  std::optional<assets::Served> served;
  if (assets_.table) served = assets::serve(*assets_.table, req.path, &impl_->decoded);
  if (!served) return refuse(404, "not found");
  net::HttpResponse res;
  res.headers.emplace_back("Cache-Control", "no-store");
  // Pages can call every command: only the program's own scripts and styles may run in them,
  // and no address of ours travels to another site as a referrer.
  if (served->is_html) {
    // Fixed for the program's run, as the control plane it talks to is.
    static const std::string policy = assets::content_security_policy(calvorine_lib::net::mirror::control_plane_url());
    res.headers.emplace_back("Content-Security-Policy", policy);
    res.headers.emplace_back("Referrer-Policy", "no-referrer");
  }
  res.content_type = std::string(served->content_type);
  res.body = std::move(served->body);
  return res;
}

void HttpShell::stop() {
  if (impl_->stopped.exchange(true)) return;
  std::set<std::shared_ptr<AnswerSlot>> pending;
  std::vector<std::shared_ptr<Stream>> streams;
  {
    std::lock_guard lock(impl_->calls_mu);
    impl_->accepting_calls = false;
    pending = impl_->pending;
  }
  {
    std::lock_guard lock(impl_->mu);
    for (auto& [label, w] : impl_->windows) {
      for (auto& s : w.streams) streams.push_back(s);
    }
  }
  std::string exiting;
  json::write_string(exiting, "the application is exiting");
  for (auto& slot : pending) slot->deliver(Answer{false, exiting});
  for (auto& s : streams) s->close();
  // Every call is answered and every stream closed, so no connection thread is left waiting.
  impl_->server.stop();
  children_.stop_all();
}

int HttpShell::run(Handlers handlers) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->handlers = std::move(handlers);
  }
  Handlers& h = impl_->handlers;
  if (h.menu_builder) {
    auto menu = h.menu_builder(default_menu());
    if (!menu) {
      std::cerr << "error while building the application: " << menu.error().message() << '\n';
      stop();
      return 1;
    }
    set_menu(std::move(menu).value());
  } else {
    set_menu(default_menu());
  }
  loop_.post([&h] {
    if (h.setup) h.setup();
    RunEvent ready{RunEvent::Kind::Ready};
    if (h.on_run_event) h.on_run_event(ready);
  });
  loop_.run();
  RunEvent exit_event{RunEvent::Kind::Exit};
  if (h.on_run_event) h.on_run_event(exit_event);
  stop();
  // Tasks posted while shutting down (window events of closing pages) are dropped.
  return impl_->exit_code;
}

void HttpShell::post(std::function<void()> task) { loop_.post(std::move(task)); }

void HttpShell::request_exit(std::optional<std::int32_t> code) {
  post([this, code] {
    RunEvent ev{RunEvent::Kind::ExitRequested, code};
    if (impl_->handlers.on_run_event) impl_->handlers.on_run_event(ev);
    if (ev.cancelled) return;
    impl_->exit_code = code.value_or(0);
    loop_.quit();
  });
}

Result<std::vector<Monitor>> HttpShell::monitors() {
  std::lock_guard lock(impl_->mu);
  if (impl_->monitors.empty()) return std::unexpected(Error("no page has reported its screen yet"));
  return impl_->monitors;
}

std::vector<std::string> HttpShell::window_labels() {
  std::lock_guard lock(impl_->mu);
  return impl_->order;
}

bool HttpShell::has_window(std::string_view label) {
  std::lock_guard lock(impl_->mu);
  return impl_->find(label) != nullptr;
}

namespace {
Error no_window(std::string_view label) { return Error("no window has the label `" + std::string(label) + "`"); }
Error no_report(std::string_view label) {
  return Error("the page of window `" + std::string(label) + "` has not reported its geometry yet");
}
}  // namespace

#define CV_WINDOW_QUERY(name, type, expr)                                  \
  Result<type> HttpShell::name(std::string_view label) {                   \
    std::lock_guard lock(impl_->mu);                                       \
    const PageWindow* w = impl_->find(label);                              \
    if (w == nullptr) return std::unexpected(no_window(label));            \
    if (!w->reported) return std::unexpected(no_report(label));            \
    return expr;                                                           \
  }
CV_WINDOW_QUERY(is_focused, bool, w->focused)
CV_WINDOW_QUERY(is_maximized, bool, w->maximized)
CV_WINDOW_QUERY(is_minimized, bool, w->minimized)
CV_WINDOW_QUERY(is_fullscreen, bool, w->fullscreen)
CV_WINDOW_QUERY(scale_factor, double, w->scale)
CV_WINDOW_QUERY(outer_position, PhysicalPosition, w->position)
CV_WINDOW_QUERY(inner_size, PhysicalSize, w->size)
#undef CV_WINDOW_QUERY

Result<void> HttpShell::build_window(const WindowSpec& spec) {
  if (!valid_label(spec.label)) return std::unexpected(Error("not a valid window label: `" + spec.label + "`"));
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return std::unexpected(Error("the shell has stopped"));
    if (impl_->find(spec.label) != nullptr) {
      return std::unexpected(Error("a window with the label `" + spec.label + "` already exists"));
    }
    impl_->add_window(spec);
    impl_->known_labels.insert_or_assign(spec.label, std::string());
  }
  std::string path = "/" + spec.page;
  path += (spec.page.find('?') == std::string::npos) ? "?label=" : "&label=";
  path += spec.label;
  const std::string url = launch_url(path);
  options_.print("Calvorine window " + spec.label + ": " + url);
  if (options_.open_browser && display_present()) {
    if (auto opened = open(url); !opened) {
      options_.print("could not open the window in a browser: " + opened.error().message());
    }
  }
  return {};
}

Result<void> HttpShell::focus(std::string_view label) {
  if (!has_window(label)) return std::unexpected(no_window(label));
  (void)emit_to(label, "shell://focus", json::Value());
  return {};
}

Result<void> HttpShell::close(std::string_view label) {
  bool existed = false;
  std::vector<std::string> closed;
  {
    std::lock_guard lock(impl_->mu);
    std::vector<std::string> going = impl_->forget_label(label);
    going.insert(going.begin(), std::string(label));
    // The pop-outs it vouched for go with it: a page still listening would otherwise keep a
    // window no open window stands for.
    for (const std::string& each : going) {
      PageWindow* w = impl_->find(each);
      if (w == nullptr) continue;
      if (each == label) existed = true;
      for (auto& s : w->streams) s->push(sse_message("shell://close", json::Value()));
      impl_->remove_window(each);
      closed.push_back(each);
    }
  }
  if (!existed) return std::unexpected(no_window(label));
  post([this, closed] {
    if (!impl_->handlers.on_window) return;
    for (const std::string& each : closed) impl_->handlers.on_window(WindowEvent{each, WindowEventKind::Destroyed});
  });
  return {};
}

Menu HttpShell::default_menu() { return standard_menu("Calvorine"); }

void HttpShell::set_menu(Menu menu) {
  std::lock_guard lock(impl_->mu);
  impl_->menu = std::move(menu);
}

Result<void> HttpShell::emit_to(std::string_view label, std::string_view event, const json::Value& payload) {
  const std::string msg = sse_message(event, payload);
  std::lock_guard lock(impl_->mu);
  PageWindow* w = impl_->find(label);
  if (w == nullptr || w->streams.empty()) return std::unexpected(Error("no open page shows window `" + std::string(label) + "`"));
  for (auto& s : w->streams) s->push(msg);
  return {};
}

void HttpShell::emit_all(std::string_view event, const json::Value& payload) {
  // Each stream frames its own copy: output that waits on a slow page is joined there.
  std::lock_guard lock(impl_->mu);
  for (auto& [label, w] : impl_->windows) {
    for (auto& s : w.streams) s->push(event, payload);
  }
}

void HttpShell::emit_all_text(std::string_view event, std::string_view payload) {
  const std::string msg = sse_message_text(event, payload);
  std::lock_guard lock(impl_->mu);
  for (auto& [label, w] : impl_->windows) {
    for (auto& s : w.streams) s->push(msg);
  }
}

Result<void> HttpShell::notify(std::string_view title, std::string_view body) {
  // "--" ends the options, so a title that starts with '-' is shown as it is.
  auto pid = children_.spawn({"notify-send", "--", std::string(title), std::string(body)});
  if (!pid) return std::unexpected(Error(pid.error()));
  return {};
}

Result<void> HttpShell::open(std::string_view target) {
  if (target.empty()) return std::unexpected(Error("nothing to open"));
  // xdg-open knows no "--"; an argument that looks like an option is refused instead.
  if (target.front() == '-') return std::unexpected(Error("refusing to open an argument that starts with '-'"));
  auto pid = children_.spawn({"xdg-open", std::string(target)});
  if (!pid) return std::unexpected(Error(pid.error()));
  return {};
}

}  // namespace calvorine_lib::shell
