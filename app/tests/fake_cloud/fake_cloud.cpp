// A stand-in for the cloud service the cloud API client talks to, for the tests: the sync and
// account endpoints on 127.0.0.1 (a port it picks and prints), everything kept in memory behind
// one mutex, bearer tokens with their expiry checked, and a control endpoint that makes it answer
// a given status, stall, or send garbage or a cut-off page. Connection threads share `Cloud::mu`.
//
// The control plane's self-hosted machines live here too, under "/v1/self-hosted/": the account's
// list, registration with a one-time pairing code, renaming, removal, and the code's redemption
// for the machine's own credential (no bearer; the code is all it takes, once, before it expires).
//
//   calvorine_fake_cloud [--token-ttl-ms N] [--mirror-root DIR]
// prints "fake cloud listening on http://127.0.0.1:PORT" and serves until SIGTERM or SIGINT.
// Control (no token): POST /__control/token {"email", "ttlMs"} mints an access token;
// POST /__control/fault {"mode": "status"|"stall"|"garbage"|"truncated"|"stall_body"|"corrupt"|"cut"|"huge",
// "status", "body", "ms", "path", "count", "skip", "after", "bytes", "chunked"} answers the next requests
// under "path" that way ("corrupt" and "cut" serve the request, then flip a byte of its answer or drop
// its second half; "huge" sends "bytes" of white space, in pieces of undeclared length when "chunked"),
// after letting "skip" of them pass; with "after" true the request is carried out first
// and only its answer is lost, as when a connection drops once the service has committed;
// POST /__control/notification {"userId", "notification"} files a notification;
// POST /__control/blobs {"projectId"} lists the project's blobs with their content uploads;
// GET /__control/last shows the last request that was not a control one;
// POST /__control/pairing {"ttlMs"} sets how long the pairing codes of machines registered from
// then on stay good;
// POST /__control/live drives the live sockets at "/ws" and tells how many cloud terminals were
// joined at "/terminal/{sandbox}" with a ticket from POST /v1/sandboxes/{id}/terminal-tickets
// (live_front.h);
// POST /__control/stalled answers {"stalled"}: how many requests have begun to stall;
// POST /__control/features {"email", "features"} sets what the account may use;
// POST /__control/paging {"order": "clock"|"arrival"} sets the order the events pull pages in: by
// clock stamp (the default), or as the events arrived, a position then being read as the event its
// "afterId" names (or, for one not stored, the first arrival stamped after it);
// POST /__control/cloud-commit {"sandboxId", "path", "content", "message", "state"} commits a file to
// the sandbox's branch in its first repository's mirror, as its agent would, and sets its state.
//
// With --mirror-root DIR the control plane keeps each repository's mirror as the bare repository
// DIR/{project}/{repo}.git, handed out as "{base}/git/{project}/{repo}.git" (a checkout reaches it
// by its own url.insteadOf); it answers sandboxes, their status, and a task's diff and spend. A
// sandbox's agent begins once both the sandbox and its cloud start request's event are there: the
// run's start is written to the project's events as the cloud machine's program writes it, on the
// replica "cloud:{sandbox}", for the next pull to bring back.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <memory>
#include <variant>
#include <vector>

#include "json/codec.h"
#include "json/source.h"
#include "json/value.h"
#include "json/write.h"
#include "circuit/builtin.h"
#include "domain/event.h"
#include "domain/payloads/coordination.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "store/drafts.h"
#include "store/sync.h"
#include "sync/transport_records.h"
#include "git/runner.h"
#include "live_front.h"
#include "net/loopback_server.h"

namespace {

using calvorine_core::json::Array;
using calvorine_core::json::Object;
using calvorine_core::json::Value;
using calvorine_machine::net::HttpRequest;
using calvorine_machine::net::HttpResponse;
using calvorine_machine::net::StreamStep;

// Wall-clock milliseconds since the epoch, the unit of nearly every time kept here. Sandbox
// launches, and the pairing expiry as it is sent out, are divided by 1000 into seconds.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Gives `n` hex digits, not `n` bytes. The generator has a mutex of its own, so this may be called
// with or without the lock on the state.
std::string random_hex(std::size_t n) {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lock(mu);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(kHex[rng() % 16]);
  return out;
}

// User ids are UUID text, as the service's are.
std::string random_user_id() {
  const std::string h = random_hex(32);
  // Two of the 32 digits are replaced by fixed ones: a 4 opens the third group and an 8 the
  // fourth, where a UUID carries its version and variant. The groups come out 8, 4, 4, 4 and 12
  // long.
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-4" + h.substr(13, 3) + "-8" + h.substr(17, 3) + "-" + h.substr(20, 12);
}

std::string text_of(const Value& v) {
  std::string out;
  calvorine_core::json::write_json(out, v);
  return out;
}

HttpResponse json_answer(int status, const Value& v) {
  HttpResponse r;
  r.status = status;
  r.content_type = "application/json";
  r.body = text_of(v);
  return r;
}

// The account and sync endpoints put the message under "error"; the control plane's answers use
// "reason" and go through refusal() instead.
HttpResponse error_answer(int status, std::string_view message) {
  return json_answer(status, Value::object({{"error", Value(message)}}));
}

HttpResponse no_content() {
  HttpResponse r;
  r.status = 204;
  return r;
}

// ---- Reading request bodies ----

const Value* member(const Value& obj, std::string_view key) { return obj.is_object() ? obj.find(key) : nullptr; }

// A missing key, a null, a value of another type and a parent that is no object all give nothing,
// so callers handle them alike. Where null and missing must differ, callers ask member() instead.
std::optional<std::string> text_at(const Value& obj, std::string_view key) {
  const Value* v = member(obj, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// The parser keeps unsigned and signed integers as separate kinds, so both are taken. A fraction
// such as 1.5 or a number written as text gives nothing.
std::optional<std::int64_t> int_at(const Value& obj, std::string_view key) {
  const Value* v = member(obj, key);
  if (v == nullptr) return std::nullopt;
  if (v->kind() == calvorine_core::json::Kind::U64) return static_cast<std::int64_t>(v->as_u64());
  if (v->kind() == calvorine_core::json::Kind::I64) return v->as_i64();
  return std::nullopt;
}

Value or_null(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }

// ---- The service's state ----

struct User {
  std::string id;
  std::string email;
  // Compared with what the login sends, exactly as given.
  std::string password;
  std::optional<std::string> name;
  std::int64_t created_at = 0;
  std::vector<std::string> features;  // what "/auth/me" says the account may use
};

// Serves for access tokens and refresh tokens alike. A refresh token carries an expiry of 0, which
// is not looked at: it stays good until it is used or its device is removed.
struct Session {
  std::string user_id;
  // Empty for tokens minted through the control endpoint, which belong to no device.
  std::string device_id;
  std::int64_t expires_at = 0;
};

struct Device {
  std::string id;
  std::string user_id;
  std::optional<std::string> label;
  std::string platform;
  std::int64_t created_at = 0;
  // Stays empty until the first request with a token of this device is let through by serve().
  std::optional<std::int64_t> last_used_at;
  // Only reported in the device list; what ends a sign-in is the expiry of its session.
  std::int64_t expires_at = 0;
};

struct Member {
  // Refers to an entry of Cloud::users. Accounts are not removed while the service runs, so
  // looking the user up with at() finds one.
  std::string user_id;
  // Either "owner" or "member". The creator of a project starts as owner, and whoever accepts an
  // invitation joins as member.
  std::string role;
  std::int64_t joined_at = 0;
};

struct Invite {
  // The id is what owners use to withdraw an invitation; the token is what the invited account
  // uses to accept it.
  std::string id;
  std::string token;
  std::string project_id;
  std::string email;
  std::string invited_by;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  // An accepted invitation stays stored but is left out of the listings, so its token is answered
  // as used and not as unknown.
  bool used = false;
};

struct Blob {
  std::string id;
  std::string task_id;
  std::string filename;
  std::string content_type;
  std::string sha256;
  std::int64_t size = 0;
  // Empty between the registration and the first upload. An uploaded file of no bytes is content
  // all the same, which is why this is an optional and not just a string.
  std::optional<std::string> content;
  std::int64_t uploads = 0;  // content PUTs received
};

using ClockKey = std::tuple<std::int64_t, std::int64_t, std::string, std::string>;

struct Project {
  std::string id;
  std::string name;
  std::string key;
  // The number the next new task gets. It only ever rises, through numbers_allocate and
  // seed_number.
  std::int64_t next_number = 1;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::vector<Member> members;
  std::map<ClockKey, Value> events;  // the stored event objects in clock order
  std::set<std::string> event_ids;
  std::vector<ClockKey> arrivals;                 // the same events in the order they arrived
  std::map<std::string, std::size_t> arrived_at;  // event id -> its place in `arrivals`

  // Keeps the four views of the events in step. The place in `arrivals` is read before the key is
  // added there, and the key is moved away only in the last line, after every other use. The
  // caller must have checked that the id is new: a repeated one would lengthen `arrivals` without
  // a matching new entry in `arrived_at`.
  void store_event(ClockKey key, Value e) {
    arrived_at.emplace(std::get<3>(key), arrivals.size());
    arrivals.push_back(key);
    event_ids.insert(std::get<3>(key));
    events.emplace(std::move(key), std::move(e));
  }
  // An entry is never changed once made, so a task keeps the number it was first given.
  std::map<std::string, std::int64_t> numbers;  // task id -> permanent number
  std::map<std::string, Blob> blobs;
  // Ids of every notice handled, including those skipped because the recipient was no member.
  std::set<std::string> notice_ids;

  // The pointer leads into the vector, so it must not be used after a member is added or removed.
  const Member* member_of(const std::string& user) const {
    for (const auto& m : members)
      if (m.user_id == user) return &m;
    return nullptr;
  }
};

// A self-hosted machine of an account: registered with a pairing code, paired once redeemed.
struct Machine {
  std::string id;
  std::string user_id;
  std::string name;
  std::string pairing_code;
  // Milliseconds; machine_json turns it into seconds for the answer.
  std::int64_t pairing_expires_at = 0;
  bool paired = false;
  std::string credential;
  std::int64_t created_at = 0;
};

struct Fault {
  std::string mode;  // status, stall, garbage, truncated, stall_body, corrupt, cut
  int status = 500;
  // Sent as it stands by "status", and by "garbage" in place of the built-in text when it is not
  // empty.
  std::string body;
  std::int64_t ms = 0;
  std::string path;  // applies to requests whose path starts with it
  // How many requests the fault still has to answer. handle() takes one off for each and drops the
  // fault when none is left.
  int count = 1;
  int skip = 0;        // matching requests let through before the fault applies
  bool after = false;  // the request is carried out, then answered with the fault
  std::int64_t bytes = 0;  // huge: the answer's length
  bool chunked = false;    // huge: sent in pieces without a declared length
};

// A sandbox the control plane was asked for: the task it works and where, and the request it
// carries out once the cloud start's own event has reached the project.
struct Sandbox {
  std::string id;
  std::string project_id;
  std::string task_id;
  std::string branch;
  std::vector<std::pair<std::string, std::string>> repos;  // (name, base branch)
  std::string state = "running";
  // In seconds, unlike the other times kept here.
  std::int64_t launched_at = 0;
  std::string request_id;
  std::string asked_by;               // the user whose account provisioned it
  std::optional<std::string> machine;  // the self-hosted machine asked for, by id
  // Set as the first act of start_agent. Both the push of an event and the making of a sandbox can
  // find the matching request, and this keeps the run from being started twice.
  bool agent_started = false;
};

struct Cloud {
  // Not recursive: handle() lets go of it before calling serve() or act_fault(), which take it
  // again, and the functions said to run with the lock held must not lock it themselves.
  std::mutex mu;  // guards every field below
  // Signalled when a stall begins and when the service stops. Stalled requests wait with
  // `stopping` as their condition, so the news of another stall does not let them go early.
  std::condition_variable stop_cv;
  bool stopping = false;
  std::int64_t token_ttl_ms = 3600 * 1000;
  // Pointers and references to entries are passed around freely under the lock. A std::map leaves
  // them good when other entries are added or removed.
  std::map<std::string, User> users;  // by id
  std::map<std::string, Session> sessions;  // by access token
  std::map<std::string, Session> refresh_tokens;
  std::map<std::string, Device> devices;
  std::map<std::string, Project> projects;
  std::map<std::string, Invite> invites;  // by id
  std::map<std::string, std::vector<Value>> notifications;  // by user id
  std::map<std::string, std::map<std::string, Value>> drafts;  // by user id, then draft id
  std::map<std::string, Machine> machines;  // by id, in id order
  std::int64_t pairing_ttl_ms = 10 * 60 * 1000;
  bool arrival_paging = false;  // the events pull pages as events arrived, not by clock stamp
  // Looked through in the order they were added, and the first whose path matches decides about a
  // request, so a wide path added early hides a narrower one added later.
  std::deque<Fault> faults;
  Value last_request;
  std::map<std::string, std::int64_t> hits;  // requests by path, control ones left out
  std::int64_t stalls = 0;  // requests that have begun to stall, each announced on stop_cv
  std::string mirror_root;  // empty: no mirrors kept
  std::map<std::string, Sandbox> sandboxes;  // by id
  std::map<std::string, std::pair<std::string, std::int64_t>> terminal_tickets;  // ticket -> (sandbox, expiry)

  // Compares the address letter by letter, with no folding of case.
  User* user_by_email(const std::string& email) {
    for (auto& [id, u] : users)
      if (u.email == email) return &u;
    return nullptr;
  }

  // A fresh access token (and refresh token) for a device's sign-in.
  Value sign_in(const User& user, const Value& device_info) {
    // Each sign-in makes a new device, even when the same machine signs in again. Without a
    // platform in the request the device is listed as "unknown".
    Device d;
    d.id = "dev-" + random_hex(12);
    d.user_id = user.id;
    d.label = text_at(device_info, "label");
    d.platform = text_at(device_info, "platform").value_or("unknown");
    d.created_at = now_ms();
    d.expires_at = d.created_at + 30LL * 24 * 3600 * 1000;
    devices[d.id] = d;
    return tokens_for(user.id, d.id);
  }

  // Makes a new pair of tokens and leaves earlier access tokens alone; they run on to their own
  // expiry. `expiresIn` is whole seconds rounded down and never below 0, so a lifetime of 1500 ms
  // is told as 1 and one of 400 ms as 0.
  Value tokens_for(const std::string& user_id, const std::string& device_id) {
    std::string token = "at-" + random_hex(32);
    std::string refresh = "rt-" + random_hex(32);
    sessions[token] = Session{user_id, device_id, now_ms() + token_ttl_ms};
    refresh_tokens[refresh] = Session{user_id, device_id, 0};
    return Value::object({{"token", Value(token)},
                          {"userId", Value(user_id)},
                          {"refreshToken", Value(refresh)},
                          {"expiresIn", Value(static_cast<std::int64_t>(std::max<std::int64_t>(0, token_ttl_ms / 1000)))},
                          {"deviceId", Value(device_id)}});
  }

  Value project_json(const Project& p) const {
    return Value::object({{"id", Value(p.id)},
                          {"name", Value(p.name)},
                          {"key", Value(p.key)},
                          {"nextNumber", Value(p.next_number)},
                          {"createdAt", Value(p.created_at)},
                          {"updatedAt", Value(p.updated_at)}});
  }
};

Cloud g_cloud;

// Empty parts are dropped, so doubled and trailing slashes make no difference: "/projects//p1/"
// gives {"projects", "p1"}, and "/" gives an empty list.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    parts.emplace_back(path.substr(i, j - i));
    i = j;
  }
  return parts;
}

// Answers the request the fault asks for, with the state's lock released.
HttpResponse act_fault(const Fault& f) {
  // Both stalls count themselves and then wait. They differ in what the client has by then:
  // nothing at all, or a head and half a page.
  if (f.mode == "stall" || f.mode == "stall_body") {
    // The text stops inside a string value, so the client cannot take what it has for a whole
    // page.
    std::string half = R"({"events":[{"id":"e1","taskId":"t)";
    if (f.mode == "stall_body") {
      // The head and half a page go out at once; the rest never comes.
      HttpResponse r;
      r.status = 200;
      r.content_type = "application/json";
      // The stream function is called again for each piece and may be copied along the way. The
      // flag is shared, so every copy knows whether the first half has gone out.
      auto sent = std::make_shared<bool>(false);
      std::int64_t ms = f.ms;
      r.stream = [sent, half, ms](std::string& out) {
        if (!*sent) {
          *sent = true;
          out = half;
          return StreamStep::More;
        }
        // Reached on the second call, when the first half has been handed over. The lock is free
        // during the wait, so other requests are served meanwhile.
        std::unique_lock lock(g_cloud.mu);
        ++g_cloud.stalls;
        // The count is raised and announced under the lock before the wait starts, so a test that
        // reads it through the control endpoint knows the request is being held.
        g_cloud.stop_cv.notify_all();
        g_cloud.stop_cv.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_cloud.stopping; });
        return StreamStep::End;
      };
      return r;
    }
    std::unique_lock lock(g_cloud.mu);
    ++g_cloud.stalls;
    g_cloud.stop_cv.notify_all();
    // Ends at the time asked for or as soon as the service stops, whichever is first. Without the
    // condition on `stopping`, shutting down could be held up for the whole stall.
    g_cloud.stop_cv.wait_for(lock, std::chrono::milliseconds(f.ms), [] { return g_cloud.stopping; });
    return error_answer(504, "stalled");
  }
  if (f.mode == "garbage") {
    HttpResponse r;
    r.status = 200;
    r.content_type = "application/json";
    // Success status and a JSON content type with a body that is no JSON, so the client can find
    // the trouble only by parsing.
    r.body = f.body.empty() ? std::string("<html>not json \x01\x02") : f.body;
    return r;
  }
  if (f.mode == "huge") {
    // A success answer of "bytes" white space, far longer than any page.
    HttpResponse r;
    r.status = 200;
    r.content_type = "application/json";
    if (!f.chunked) {
      // With the whole body in hand the length can be declared, so a client may turn it down
      // before reading. The streamed form below gives it no such hint.
      r.body.assign(static_cast<std::size_t>(f.bytes), ' ');
      return r;
    }
    auto left = std::make_shared<std::int64_t>(f.bytes);
    r.stream = [left](std::string& out) {
      if (*left <= 0) return StreamStep::End;
      // At most 1 MiB goes out at a time, so the whole answer never lies in memory: 2,500,000
      // bytes are sent as 1,048,576, again 1,048,576 and then 402,848.
      const std::int64_t n = std::min<std::int64_t>(*left, 1 << 20);
      out.assign(static_cast<std::size_t>(n), ' ');
      *left -= n;
      return StreamStep::More;
    };
    return r;
  }
  if (f.mode == "truncated") {
    // A page cut off in the middle of an event: the answer itself ends cleanly.
    HttpResponse r;
    r.status = 200;
    r.content_type = "application/json";
    // Ends in the middle of a key name. As the HTTP answer itself is complete, only the parser can
    // notice that the page is cut.
    r.body = R"({"events":[{"id":"e1","taskId":"t1","seq":1,"hlcWall":5,"hlcCoun)";
    return r;
  }
  HttpResponse r;
  // What is left is "status", and so is any mode not known above: the given status with the given
  // body, untouched.
  r.status = f.status;
  r.content_type = "application/json";
  r.body = f.body;
  return r;
}

// ---- Control ----

// ---- The mirrors, bare repositories under the mirror root (with the lock held) ----

namespace mirror_git = calvorine_machine::git;

// A cloud project id or repository name that stays one plain folder name under the root.
bool plain_name(std::string_view name) {
  // A leading dot rules out "." and ".." as well as hidden folders, and a leading dash a name that
  // git could read as an option. Slashes fail the character check, so the name cannot lead out of
  // its folder.
  if (name.empty() || name.front() == '.' || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
  });
}

std::string mirror_dir(const std::string& project, const std::string& repo) {
  // Only puts the text together; whoever takes a name from a request has to run it through
  // plain_name first.
  return g_cloud.mirror_root + "/" + project + "/" + repo + ".git";
}

bool mirror_has(const std::string& dir, const std::string& ref) {
  // The folder is checked first, so git is not started for a mirror that was never made. The
  // ^{commit} suffix makes the ref count only when it leads to a commit.
  return std::filesystem::exists(dir) &&
         mirror_git::git_with(dir, {"rev-parse", "--verify", "--quiet", ref + "^{commit}"}, {}).has_value();
}

// Commits `content` as `path` on `branch` of the mirror, on top of the branch or else of `base`;
// the new head.
std::expected<std::string, std::string> mirror_commit(const std::string& dir, const std::string& branch,
                                                      const std::string& base, const std::string& path,
                                                      const std::string& content, const std::string& message) {
  // The first commit on a new branch grows from the base, later ones from the branch itself.
  // Always using the base would throw away the agent's earlier commits.
  const std::string parent_ref = mirror_has(dir, "refs/heads/" + branch) ? "refs/heads/" + branch : "refs/heads/" + base;
  auto parent = mirror_git::git_with(dir, {"rev-parse", "--verify", parent_ref + "^{commit}"}, {});
  if (!parent) return std::unexpected(std::string(parent.error().display()));
  mirror_git::GitOptions indexed;
  // A bare repository has no checkout to stage files in, so the new tree is put together in an
  // index file of its own, with a random name beside the repository's data.
  indexed.index_file = dir + "/fake-index-" + random_hex(8);
  auto step = [&](const std::vector<std::string>& args, const mirror_git::GitOptions& options) {
    auto out = mirror_git::git_with(dir, args, options);
    return out ? std::expected<std::string, std::string>(*out)
               : std::unexpected(std::string(out.error().display()));
  };
  // The steps sit in a function of their own so that any of them can return early and the index
  // file is still removed afterwards.
  auto run = [&]() -> std::expected<std::string, std::string> {
    // Loads the parent's whole tree into the index first. Without it the new commit would hold
    // just the one file and seem to delete all the others.
    if (auto r = step({"read-tree", *parent}, indexed); !r) return r;
    mirror_git::GitOptions fed;
    // The content goes in through standard input, so it needs no temporary file and may hold any
    // characters.
    fed.input = content;
    auto blob = step({"hash-object", "-w", "--stdin"}, fed);
    if (!blob) return blob;
    // Puts the stored blob into the index under `path` without a file on disk; 100644 is git's
    // mode for an ordinary, non-executable file.
    if (auto r = step({"update-index", "--add", "--cacheinfo", "100644," + *blob + "," + path}, indexed); !r) return r;
    auto tree = step({"write-tree"}, indexed);
    if (!tree) return tree;
    mirror_git::GitOptions author;
    author.env = {{"GIT_AUTHOR_NAME", "Cloud agent"}, {"GIT_AUTHOR_EMAIL", "agent@cloud.invalid"},
                  {"GIT_COMMITTER_NAME", "Cloud agent"}, {"GIT_COMMITTER_EMAIL", "agent@cloud.invalid"}};
    auto commit = step({"commit-tree", *tree, "-p", *parent, "-m", message}, author);
    if (!commit) return commit;
    // The branch moves last, when the commit and all it refers to exist. If an earlier step fails,
    // the branch still points where it did.
    if (auto r = step({"update-ref", "refs/heads/" + branch, *commit}, {}); !r) return r;
    return commit;
  };
  auto head = run();
  std::error_code ignored;
  std::filesystem::remove(*indexed.index_file, ignored);
  return head;
}

// One repository's diff of `branch` against `base`, one entry per file with git's status letter.
Value mirror_diff(const std::string& dir, const std::string& repo, const std::string& branch, const std::string& base) {
  Array files;
  // A branch the agent has not committed to yet, or a base that was never pushed, gives an empty
  // list of files and not an error.
  if (mirror_has(dir, "refs/heads/" + branch) && mirror_has(dir, "refs/heads/" + base)) {
    const std::string from = "refs/heads/" + base;
    const std::string to = "refs/heads/" + branch;
    // With -z the names come unquoted and separated by zero bytes, so a path with spaces or
    // accents survives. The two tips are compared directly, so newer commits on the base show up
    // in the diff too.
    auto names = mirror_git::git_raw(dir, {"diff", "--name-status", "-z", from, to}, {});
    std::vector<std::string> words;
    if (names) {
      std::size_t i = 0;
      while (i < names->size()) {
        // Cuts the output at each zero byte: "A", zero, "a.txt", zero, "M", zero, "b.txt", zero
        // gives the words A, a.txt, M, b.txt. The final zero adds no empty word, because the loop
        // ends at the end of the text.
        const std::size_t j = names->find('\0', i);
        words.push_back(names->substr(i, j == std::string::npos ? std::string::npos : j - i));
        i = j == std::string::npos ? names->size() : j + 1;
      }
    }
    for (std::size_t k = 0; k + 1 < words.size(); k += 2) {
      // Each file's text comes from a diff of its own. The -- keeps a path from being read as a
      // revision or an option, and a failed diff leaves the text empty while the file stays
      // listed.
      auto text = mirror_git::git_raw(dir, {"diff", from, to, "--", words[k + 1]}, {});
      files.push_back(Value::object({{"path", Value(words[k + 1])},
                                     {"status", Value(words[k].substr(0, 1))},
                                     {"diff", Value(text ? *text : std::string())}}));
    }
  }
  return Value::object({{"repo", Value(repo)}, {"base", Value(base)}, {"files", Value(std::move(files))}});
}

// POST /__control/cloud-commit: the sandbox's agent commits to its branch.
HttpResponse cloud_commit(const Value& body) {
  auto it = g_cloud.sandboxes.find(text_at(body, "sandboxId").value_or(""));
  if (it == g_cloud.sandboxes.end()) return error_answer(404, "no such sandbox");
  Sandbox& sb = it->second;
  // A sandbox made without repositories is a valid one, so the list is checked before its first
  // entry is used below.
  if (g_cloud.mirror_root.empty() || sb.repos.empty()) return error_answer(409, "the sandbox has no mirrored repository");
  const auto path = text_at(body, "path");
  if (!path || path->empty()) return error_answer(400, "path is required");
  const auto& [repo, base] = sb.repos.front();
  auto head = mirror_commit(mirror_dir(sb.project_id, repo), sb.branch, base, *path, text_at(body, "content").value_or(""),
                            text_at(body, "message").value_or("Work of the cloud agent"));
  if (!head) return error_answer(500, head.error());
  // The state changes only after the commit succeeded, so a client that sees the new state can
  // also find the work on the branch.
  if (auto state = text_at(body, "state")) sb.state = *state;
  return json_answer(200, Value::object({{"head", Value(*head)}, {"branch", Value(sb.branch)}, {"repo", Value(repo)}}));
}

HttpResponse control(HttpRequest& req, const std::string& what) {
  // An empty body is read as an empty object, so a GET or a bare POST passes and every setting
  // falls back to its default.
  auto body = calvorine_core::json::parse(req.body.empty() ? std::string_view("{}") : std::string_view(req.body));
  if (!body) return error_answer(400, "control body is not JSON");
  if (what == "stalled" && req.method == "POST") {
    // How many requests have begun to stall, so that a test can act on one held in the middle.
    std::lock_guard lock(g_cloud.mu);
    return json_answer(200, Value::object({{"stalled", Value(g_cloud.stalls)}}));
  }
  if (what == "live" && req.method == "POST") {
    // Before the state's lock: the live sockets' thread takes it to check tokens.
    auto answer = fake_cloud_live::control(*body);
    if (!answer) return error_answer(400, answer.error());
    return json_answer(200, *answer);
  }
  // Held for every command from here on, including cloud-commit, whose git commands therefore run
  // with the rest of the service waiting.
  std::lock_guard lock(g_cloud.mu);
  if (what == "token" && req.method == "POST") {
    const std::string email = text_at(*body, "email").value_or("tester@example.com");
    User* user = g_cloud.user_by_email(email);
    // An address not seen before gets an account on the spot, so a test can have a working token
    // without registering first.
    if (user == nullptr) {
      User u{random_user_id(), email, "secret", text_at(*body, "name"), now_ms(), {}};
      user = &(g_cloud.users[u.id] = u);
    }
    // Applies to this token alone. A value of 0 or less makes a token that has already expired,
    // with no need to wait for it.
    const std::int64_t ttl = int_at(*body, "ttlMs").value_or(g_cloud.token_ttl_ms);
    std::string token = "at-" + random_hex(32);
    g_cloud.sessions[token] = Session{user->id, "", now_ms() + ttl};
    return json_answer(200, Value::object({{"token", Value(token)}, {"userId", Value(user->id)}}));
  }
  if (what == "fault" && req.method == "POST") {
    Fault f;
    // An empty request for a fault means: answer the next request, whatever its path, with status
    // 500 and no body.
    f.mode = text_at(*body, "mode").value_or("status");
    f.status = static_cast<int>(int_at(*body, "status").value_or(500));
    f.body = text_at(*body, "body").value_or("");
    f.ms = int_at(*body, "ms").value_or(0);
    f.path = text_at(*body, "path").value_or("/");
    f.count = static_cast<int>(int_at(*body, "count").value_or(1));
    f.skip = static_cast<int>(int_at(*body, "skip").value_or(0));
    const Value* after = member(*body, "after");
    // Counts only when it is a JSON true; a 1 or the text "true" leaves it off.
    f.after = after != nullptr && after->kind() == calvorine_core::json::Kind::Bool && after->as_bool();
    f.bytes = int_at(*body, "bytes").value_or(0);
    const Value* chunked = member(*body, "chunked");
    f.chunked = chunked != nullptr && chunked->kind() == calvorine_core::json::Kind::Bool && chunked->as_bool();
    g_cloud.faults.push_back(f);
    return no_content();
  }
  // GET /__control/hits: how many requests each path has had, so a test can count renewals.
  if (what == "hits" && req.method == "GET") {
    Object counts;
    for (const auto& [path, n] : g_cloud.hits) counts.emplace_back(path, Value(n));
    return json_answer(200, Value::object(std::move(counts)));
  }
  if (what == "notification" && req.method == "POST") {
    const auto user = text_at(*body, "userId");
    const Value* n = member(*body, "notification");
    // The account is not looked up and the notification's own fields are not checked, so a test
    // may file odd ones to see how the client copes.
    if (!user || n == nullptr || !n->is_object()) return error_answer(400, "userId and notification are required");
    g_cloud.notifications[*user].push_back(*n);
    return no_content();
  }
  if (what == "blobs" && req.method == "POST") {
    auto p = g_cloud.projects.find(text_at(*body, "projectId").value_or(""));
    if (p == g_cloud.projects.end()) return error_answer(404, "no such project");
    Array list;
    for (const auto& [id, b] : p->second.blobs)
      list.push_back(Value::object({{"taskId", Value(b.task_id)},
                                    {"filename", Value(b.filename)},
                                    {"hasContent", Value(b.content.has_value())},
                                    {"uploads", Value(b.uploads)}}));
    return json_answer(200, Value::object({{"blobs", Value(std::move(list))}}));
  }
  if (what == "paging" && req.method == "POST") {
    const std::string order = text_at(*body, "order").value_or("");
    if (order != "clock" && order != "arrival") return error_answer(400, "order is clock or arrival");
    // Takes effect with the next pull, since the events are kept in both orders from the moment
    // they are stored.
    g_cloud.arrival_paging = order == "arrival";
    return no_content();
  }
  if (what == "pairing" && req.method == "POST") {
    // Machines registered earlier keep their deadline. With 0 the next code is expired as soon as
    // it is made, and leaving ttlMs out changes nothing.
    g_cloud.pairing_ttl_ms = int_at(*body, "ttlMs").value_or(g_cloud.pairing_ttl_ms);
    return no_content();
  }
  if (what == "last" && req.method == "GET") return json_answer(200, g_cloud.last_request);
  if (what == "cloud-commit" && req.method == "POST") return cloud_commit(*body);
  if (what == "features" && req.method == "POST") {
    User* user = g_cloud.user_by_email(text_at(*body, "email").value_or(""));
    const Value* list = member(*body, "features");
    if (user == nullptr || list == nullptr || !list->is_array()) return error_answer(400, "a known email and a features list are required");
    // The list replaces the old one, so an empty list takes every feature away. Entries that are
    // not text are passed over.
    user->features.clear();
    for (const Value& f : list->as_array())
      if (f.is_string()) user->features.push_back(f.as_string());
    return no_content();
  }
  return error_answer(404, "no such control");
}

// ---- The endpoints, with the lock held ----

Value features_json(const User& user) {
  Array list;
  for (const auto& f : user.features) list.push_back(Value(f));
  return Value(std::move(list));
}

struct Call {
  // The references lead to the request and into the maps of the state, so a Call must not live on
  // after the lock is let go. `body` stays null until parse_body fills it.
  HttpRequest& req;
  const User& user;
  const Session& session;
  Value body;
};

// Gives back the refusal, or nothing when the body was read. Hence the pattern in the endpoints: a
// result means return it, no result means go on with c.body.
std::optional<HttpResponse> parse_body(Call& c) {
  auto body = calvorine_core::json::parse(c.req.body);
  if (!body || !body->is_object()) return error_answer(400, "the body is not a JSON object");
  c.body = std::move(*body);
  return std::nullopt;
}

// The project and the caller's membership, or the refusal.
std::variant<Project*, HttpResponse> project_for(Call& c, const std::string& id) {
  // Tells an unknown project (404) from one the caller does not belong to (403). Behind it,
  // member_of for the caller cannot be null, which members() and project_invites() rely on.
  auto it = g_cloud.projects.find(id);
  if (it == g_cloud.projects.end()) return error_answer(404, "no such project");
  if (it->second.member_of(c.user.id) == nullptr) return error_answer(403, "not a member of this project");
  return &it->second;
}

Value event_for_pull(const Value& stored) {
  // Stored as pushed; the payload travels back as its JSON text.
  Object members = stored.as_object();
  for (auto& [k, v] : members) {
    // A payload of {"a":1} is sent back as the text "{\"a\":1}", and a null payload as the text
    // "null", so the client finds text in either case.
    if (k == "payload") v = v.is_null() ? Value("null") : Value(text_of(v));
  }
  return Value(std::move(members));
}

// ---- The cloud machine's side of a sandbox ----

// Whether `stored` is the event that asked for the sandbox's start.
bool asks_for(const Value& stored, const Sandbox& sb) {
  if (text_at(stored, "eventType").value_or("") != "cloud_start_requested") return false;
  if (text_at(stored, "taskId").value_or("") != sb.task_id) return false;
  const Value* payload = member(stored, "payload");
  // A request id left out on both sides counts as the same empty text, so such a pair matches on
  // the task alone.
  return payload != nullptr && text_at(*payload, "requestId").value_or("") == sb.request_id;
}

// The sandbox's agent begins, as the cloud machine's own program begins a run on the task once it
// has pulled the `request`: one commit of the task put in progress (in planning when it asked for
// a plan first), claimed by that machine and the run started with the standard circuit, stamped
// on the machine's replica after everything the project holds. The run's start is what honours
// the request on every replica that pulls it. (The fake folds no tasks, so it leaves the assignee
// as it is.)
void start_agent(Project& p, Sandbox& sb, const Value& request) {
  namespace domain = calvorine_core::domain;
  // Set before the circuit is looked up, so the sandbox counts as started even if the function
  // returns early for want of one.
  sb.agent_started = true;
  std::string label = "Cloud Machine";
  if (sb.machine) {
    // Takes the name of the self-hosted machine that was asked for. If that machine has been
    // removed since, the general label stays.
    if (auto m = g_cloud.machines.find(*sb.machine); m != g_cloud.machines.end()) label = m->second.name;
  }
  std::optional<calvorine_core::circuit::Circuit> circuit;
  for (auto& c : calvorine_core::circuit::builtin::all())
    if (c.id == "builtin:default") circuit = std::move(c);
  if (!circuit) return;
  // Sequence numbers run per task, so the run continues after the highest one stored for this
  // task: if that is 4, the three new events get 5, 6 and 7.
  std::int64_t seq = 0;
  for (const auto& [key, e] : p.events)
    if (text_at(e, "taskId").value_or("") == sb.task_id) seq = std::max(seq, int_at(e, "seq").value_or(0));
  domain::Hlc clock{now_ms(), 0};
  if (!p.events.empty()) {
    const auto& [wall, counter, replica, id] = p.events.rbegin()->first;
    // The new events must sort after everything stored, even when a pushed event is stamped ahead
    // of this clock. With (5000, 2) as the last stamp and a time of 4000, the run begins at (5000,
    // 3); with a time of 6000 it begins at (6000, 0).
    if (wall >= clock.wall) clock = {wall, static_cast<std::uint32_t>(counter + 1)};
  }
  const std::int64_t at = now_ms();
  const Value* asked = member(request, "payload");
  const Value* plan = asked != nullptr ? member(*asked, "plan") : nullptr;
  // Only a JSON true asks for a plan; a missing or other value starts the work directly.
  const bool plan_first = plan != nullptr && plan->kind() == calvorine_core::json::Kind::Bool && plan->as_bool();
  const std::vector<domain::EventPayload> begun{
      domain::payload::StateChanged{plan_first ? domain::TaskState::Planning : domain::TaskState::InProgress, std::nullopt},
      domain::payload::TaskClaimed{label},
      domain::payload::RunStarted{domain::Event::new_id(), circuit->id, *circuit},
  };
  for (const auto& payload : begun) {
    // The three events share a wall time and differ by the counter, which rises after each one. A
    // pull in clock order therefore gives the state, the claim and the run's start in just that
    // order.
    domain::Event e;
    e.id = domain::Event::new_id();
    e.task_id = sb.task_id;
    e.seq = ++seq;
    e.hlc = clock;
    e.replica_id = "cloud:" + sb.id;
    e.actor = domain::Actor::system();
    e.timestamp = at;
    e.payload = payload;
    e.author_user_id = sb.asked_by;
    ++clock.counter;
    // Put into the same shape a client pushes, so a pull treats these events no differently from
    // those that came over the wire.
    Value wire = to_value(calvorine_core::sync::transport::push_event_from(calvorine_core::store::sync::event_to_push_event(e)));
    p.store_event(ClockKey{e.hlc.wall, e.hlc.counter, e.replica_id, e.id}, std::move(wire));
  }
  // Tells connected clients that the project has something new; the events themselves come with
  // their next pull.
  fake_cloud_live::nudge_events(p.id);
}

// The project's sandboxes whose request `stored` is start their agents.
void start_agents_asked_by(Project& p, const Value& stored) {
  // Goes through the sandboxes and not the events, so start_agent can add events to the project
  // without disturbing this loop.
  for (auto& [id, sb] : g_cloud.sandboxes)
    if (sb.project_id == p.id && !sb.agent_started && asks_for(stored, sb)) start_agent(p, sb, stored);
}

HttpResponse events_push(Call& c, Project& p) {
  if (auto bad = parse_body(c)) return *bad;
  const Value* events = member(c.body, "events");
  if (events == nullptr || !events->is_array()) return error_answer(400, "events must be a list");
  std::int64_t inserted = 0;
  for (const Value& e : events->as_array()) {
    const auto id = text_at(e, "id");
    const auto replica = text_at(e, "replicaId");
    const auto wall = int_at(e, "hlcWall");
    const auto counter = int_at(e, "hlcCounter");
    // The payload, actorId and authorUserId may be null but have to be there; the other keys need
    // a value of the right type.
    if (!id || !replica || !wall || !counter || !text_at(e, "taskId") || !text_at(e, "eventType") ||
        !int_at(e, "seq") || !int_at(e, "timestamp") || !text_at(e, "actorKind") || member(e, "payload") == nullptr ||
        member(e, "actorId") == nullptr || member(e, "authorUserId") == nullptr)
      return error_answer(400, "an event lacks one of its keys");
    // A known id is passed over without being counted or compared, so a client that lost the
    // answer can push the batch again. Three events of which one is known answer "inserted": 2.
    if (p.event_ids.contains(*id)) continue;
    p.store_event(ClockKey{*wall, *counter, *replica, *id}, e);
    ++inserted;
    // Done after the event is stored, so the run's own events are numbered and stamped after the
    // request that asked for them.
    start_agents_asked_by(p, e);
  }
  p.updated_at = now_ms();
  // A push that brought nothing new wakes nobody.
  if (inserted > 0) fake_cloud_live::nudge_events(p.id);
  return json_answer(200, Value::object({{"inserted", Value(inserted)}}));
}

HttpResponse events_pull(Call& c, Project& p) {
  ClockKey after{0, 0, "", ""};
  bool from_start = true;
  // The wall time alone decides whether the client has a position; the other three parts fall back
  // to 0 or empty text and so sort before any real value.
  if (auto w = c.req.param("afterHlcWall")) {
    from_start = false;
    std::get<0>(after) = std::strtoll(std::string(*w).c_str(), nullptr, 10);
    std::get<1>(after) = std::strtoll(std::string(c.req.param("afterHlcCounter").value_or("0")).c_str(), nullptr, 10);
    std::get<2>(after) = std::string(c.req.param("afterReplicaId").value_or(""));
    std::get<3>(after) = std::string(c.req.param("afterId").value_or(""));
  }
  std::int64_t limit = 1000;
  // At least 1, so a zero, negative or unreadable limit still moves the client forward by one
  // event a page.
  if (auto l = c.req.param("limit")) limit = std::max<std::int64_t>(1, std::strtoll(std::string(*l).c_str(), nullptr, 10));
  if (g_cloud.arrival_paging) {
    std::size_t next = 0;
    if (!from_start) {
      // The position is found by the event's id alone, and paging goes on with the next arrival,
      // even if that one carries an earlier stamp.
      if (auto known = p.arrived_at.find(std::get<3>(after)); known != p.arrived_at.end()) {
        next = known->second + 1;
      } else {
        while (next < p.arrivals.size() && !(after < p.arrivals[next])) ++next;
      }
    }
    Array page;
    for (; next < p.arrivals.size() && static_cast<std::int64_t>(page.size()) < limit; ++next)
      page.push_back(event_for_pull(p.events.at(p.arrivals[next])));
    // `next` stands on the first event left out of the page, so being short of the end means there
    // is more.
    return json_answer(200, Value::object({{"events", Value(std::move(page))}, {"hasMore", Value(next < p.arrivals.size())}}));
  }
  // Starts strictly after the position, which need not be a stored event. An event that arrives
  // late with a stamp before the position is not found by this kind of paging.
  auto it = from_start ? p.events.begin() : p.events.upper_bound(after);
  Array page;
  for (; it != p.events.end() && static_cast<std::int64_t>(page.size()) < limit; ++it) page.push_back(event_for_pull(it->second));
  return json_answer(200, Value::object({{"events", Value(std::move(page))}, {"hasMore", Value(it != p.events.end())}}));
}

HttpResponse numbers_allocate(Call& c, Project& p) {
  if (auto bad = parse_body(c)) return *bad;
  const auto task = text_at(c.body, "taskId");
  const Value* pending = member(c.body, "pendingNumber");
  if (!task || pending == nullptr) return error_answer(400, "taskId and pendingNumber are required");
  // emplace leaves an existing entry as it is, so asking again gives the same number. With the
  // next number at 4, task A gets 4, A again gets 4, and B gets 5.
  auto [it, fresh] = p.numbers.emplace(*task, p.next_number);
  if (fresh) ++p.next_number;
  return json_answer(200, Value::object({{"taskId", Value(*task)}, {"permanentNumber", Value(it->second)}}));
}

HttpResponse seed_number(Call& c, Project& p) {
  if (auto bad = parse_body(c)) return *bad;
  const auto seed = int_at(c.body, "seedMaxNumber");
  if (!seed) return error_answer(400, "seedMaxNumber is required");
  // Only ever raises the counter: at 8, a seed of 3 leaves it at 8 and a seed of 10 makes it 11.
  // Lowering it could give two tasks the same number.
  p.next_number = std::max(p.next_number, *seed + 1);
  return json_answer(200, Value::object({{"nextNumber", Value(p.next_number)}}));
}

HttpResponse notices_post(Call& c, Project& p) {
  if (auto bad = parse_body(c)) return *bad;
  const Value* notices = member(c.body, "notices");
  if (notices == nullptr || !notices->is_array()) return error_answer(400, "notices must be a list");
  std::int64_t delivered = 0, skipped = 0, duplicate = 0;
  for (const Value& n : notices->as_array()) {
    const auto id = text_at(n, "id");
    const auto recipient = text_at(n, "recipientUserId");
    const auto kind = text_at(n, "kind");
    const auto title = text_at(n, "title");
    if (!id || !recipient || !kind || !title) return error_answer(400, "a notice lacks one of its keys");
    if (p.notice_ids.contains(*id)) {
      ++duplicate;
      continue;
    }
    // The id is remembered before the membership check, so a notice skipped now counts as a
    // duplicate when sent again, even if the recipient has joined by then.
    p.notice_ids.insert(*id);
    if (p.member_of(*recipient) == nullptr) {
      ++skipped;
      continue;
    }
    const std::int64_t at = now_ms();
    Object fields{{"id", Value("n-" + random_hex(12))}, {"projectId", Value(p.id)}, {"actorUserId", Value(c.user.id)},
                  {"kind", Value(*kind)},           {"title", Value(*title)},    {"createdAt", Value(at)},
                  {"updatedAt", Value(at)}};
    // These keys are optional and are copied as they are, a null included; a missing one stays
    // missing.
    for (const char* key : {"taskId", "taskNumber", "body", "causeEventId"})
      if (const Value* v = member(n, key)) fields.emplace_back(key, *v);
    g_cloud.notifications[*recipient].push_back(Value::object(std::move(fields)));
    ++delivered;
  }
  return json_answer(200, Value::object({{"delivered", Value(delivered)},
                                         {"skipped", Value(skipped)},
                                         {"duplicate", Value(duplicate)}}));
}

HttpResponse notifications_pull(Call& c) {
  auto& mine = g_cloud.notifications[c.user.id];
  using Key = std::pair<std::int64_t, std::string>;
  // Holds pointers into the caller's list, which nothing changes while the lock is held. Sorting
  // them leaves the stored order alone.
  std::vector<std::pair<Key, const Value*>> order;
  // The time of the last change comes first in the order, so a notification marked as read later
  // moves behind the client's position and is pulled again with its mark.
  for (const Value& n : mine) order.push_back({{int_at(n, "updatedAt").value_or(0), text_at(n, "id").value_or("")}, &n});
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::optional<Key> after;
  if (auto at = c.req.param("afterUpdatedAt"))
    after = Key{std::strtoll(std::string(*at).c_str(), nullptr, 10), std::string(c.req.param("afterId").value_or(""))};
  std::int64_t limit = 200;
  if (auto l = c.req.param("limit")) limit = std::max<std::int64_t>(1, std::strtoll(std::string(*l).c_str(), nullptr, 10));
  Array page;
  bool more = false;
  for (const auto& [key, n] : order) {
    if (after && !(*after < key)) continue;
    // Checked before adding, so `more` is set only when another matching entry was really met. A
    // page that exactly uses up the list answers false.
    if (static_cast<std::int64_t>(page.size()) == limit) {
      more = true;
      break;
    }
    page.push_back(*n);
  }
  return json_answer(200, Value::object({{"notifications", Value(std::move(page))}, {"hasMore", Value(more)}}));
}

HttpResponse notifications_read(Call& c) {
  if (auto bad = parse_body(c)) return *bad;
  const Value* ids = member(c.body, "ids");
  if (ids == nullptr || !ids->is_array()) return error_answer(400, "ids must be a list");
  std::set<std::string> wanted;
  for (const Value& v : ids->as_array())
    if (v.is_string()) wanted.insert(v.as_string());
  std::int64_t marked = 0;
  const std::int64_t at = now_ms();
  for (Value& n : g_cloud.notifications[c.user.id]) {
    if (!wanted.contains(text_at(n, "id").value_or(""))) continue;
    n.set("readAt", Value(at));
    // Moves the notification past positions the clients already hold; without this, other devices
    // would not hear that it was read.
    n.set("updatedAt", Value(at));
    ++marked;
  }
  return json_answer(200, Value::object({{"marked", Value(marked)}}));
}

HttpResponse drafts_push(Call& c) {
  if (auto bad = parse_body(c)) return *bad;
  const Value* drafts = member(c.body, "drafts");
  if (drafts == nullptr || !drafts->is_array()) return error_answer(400, "drafts must be a list");
  std::int64_t accepted = 0;
  // A draft is keyed by its id within the caller's own drafts, so two accounts can use the same id
  // without meeting.
  for (const Value& d : drafts->as_array()) {
    const auto id = text_at(d, "id");
    if (!id || !int_at(d, "updatedAt") || !text_at(d, "updatedBy") || !text_at(d, "title"))
      return error_answer(400, "a draft lacks one of its keys");
    // Like the machines, the service keeps whichever version wins, so a close made on one machine
    // is not lost to a later edit pushed from another.
    auto& kept = g_cloud.drafts[c.user.id];
    auto stored = kept.find(*id);
    auto incoming = calvorine_core::json::from_value<calvorine_core::store::drafts::Draft>(d);
    if (!incoming) return error_answer(400, "a draft is not readable: " + incoming.error().display());
    if (stored != kept.end()) {
      auto held = calvorine_core::json::from_value<calvorine_core::store::drafts::Draft>(stored->second);
      // Which version stays is decided by the same rule the program uses for its own store. A
      // draft that loses still counts as accepted, since the client has nothing left to send for
      // it.
      if (held && !calvorine_core::store::drafts::wins(*incoming, *held)) {
        ++accepted;
        continue;
      }
    }
    kept[*id] = d;
    ++accepted;
  }
  return json_answer(200, Value::object({{"accepted", Value(accepted)}}));
}

HttpResponse drafts_pull(Call& c) {
  using Key = std::tuple<std::int64_t, std::string, std::string>;
  // The position also holds the writer, because one draft can be replaced by another writer's
  // version of the same time. A client at (100, d1, a) is still sent (100, d1, b).
  std::vector<std::pair<Key, const Value*>> order;
  for (const auto& [id, d] : g_cloud.drafts[c.user.id])
    order.push_back({{int_at(d, "updatedAt").value_or(0), id, text_at(d, "updatedBy").value_or("")}, &d});
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::optional<Key> after;
  if (auto at = c.req.param("afterUpdatedAt"))
    after = Key{std::strtoll(std::string(*at).c_str(), nullptr, 10), std::string(c.req.param("afterId").value_or("")),
                std::string(c.req.param("afterUpdatedBy").value_or(""))};
  std::int64_t limit = 250;
  if (auto l = c.req.param("limit")) limit = std::max<std::int64_t>(1, std::strtoll(std::string(*l).c_str(), nullptr, 10));
  Array page;
  bool more = false;
  for (const auto& [key, d] : order) {
    if (after && !(*after < key)) continue;
    // The same look-ahead as for notifications: there is more only when an entry beyond the full
    // page exists.
    if (static_cast<std::int64_t>(page.size()) == limit) {
      more = true;
      break;
    }
    page.push_back(*d);
  }
  return json_answer(200, Value::object({{"drafts", Value(std::move(page))}, {"hasMore", Value(more)}}));
}

Value blob_meta(const Blob& b) {
  // `hasContent` tells the client whether it still has to upload the bytes after registering.
  return Value::object({{"id", Value(b.id)},
                        {"hasContent", Value(b.content.has_value())},
                        {"sha256", Value(b.sha256)},
                        {"sizeBytes", Value(b.size)}});
}

HttpResponse blobs(Call& c, Project& p, const std::vector<std::string>& parts) {
  // parts: projects {id} blobs ...
  if (parts.size() == 3 && c.req.method == "POST") {
    if (auto bad = parse_body(c)) return *bad;
    const auto task = text_at(c.body, "taskId");
    const auto filename = text_at(c.body, "filename");
    const auto sha = text_at(c.body, "sha256");
    const auto size = int_at(c.body, "sizeBytes");
    if (!task || !filename || !sha || !size || text_at(c.body, "kind") != "attachment" ||
        !text_at(c.body, "contentType"))
      return error_answer(400, "the blob registration lacks one of its keys");
    // The same task, file name and hash give back the blob that is there, so registering twice
    // makes one blob. The same name with another hash makes a second one.
    for (auto& [id, b] : p.blobs)
      if (b.task_id == *task && b.filename == *filename && b.sha256 == *sha) return json_answer(200, blob_meta(b));
    Blob b{"blob-" + random_hex(12), *task, *filename, *text_at(c.body, "contentType"), *sha, *size, std::nullopt, 0};
    p.blobs[b.id] = b;
    return json_answer(200, blob_meta(b));
  }
  if (parts.size() == 5 && parts[4] == "content") {
    auto it = p.blobs.find(parts[3]);
    if (it == p.blobs.end()) return error_answer(404, "no such blob");
    if (c.req.method == "PUT") {
      // A repeated upload replaces the content and is counted, so a test can tell that it
      // happened.
      it->second.content = c.req.body;
      ++it->second.uploads;
      return no_content();
    }
    if (c.req.method == "GET") {
      // Registered but not uploaded yet: also a 404, though with its own message, so it can be
      // told from an unknown id.
      if (!it->second.content) return error_answer(404, "the blob has no content yet");
      HttpResponse r;
      r.status = 200;
      r.content_type = "application/octet-stream";
      r.body = *it->second.content;
      return r;
    }
  }
  if (parts.size() == 6 && parts[3] == "by-task" && c.req.method == "GET") {
    // Walks the blobs in the order of their ids, which are random. If a task has two blobs of the
    // same file name, either may be the one found.
    for (auto& [id, b] : p.blobs)
      if (b.task_id == parts[4] && b.filename == parts[5]) return json_answer(200, blob_meta(b));
    return error_answer(404, "no blob for that task and file name");
  }
  return error_answer(404, "no such endpoint");
}

HttpResponse members(Call& c, Project& p, const std::vector<std::string>& parts) {
  if (parts.size() == 3 && c.req.method == "GET") {
    Array list;
    for (const auto& m : p.members) {
      const User& u = g_cloud.users.at(m.user_id);
      list.push_back(Value::object({{"userId", Value(m.user_id)},
                                    {"email", Value(u.email)},
                                    {"name", or_null(u.name)},
                                    {"role", Value(m.role)},
                                    {"joinedAt", Value(m.joined_at)}}));
    }
    return json_answer(200, Value(std::move(list)));
  }
  if (parts.size() == 4 && c.req.method == "DELETE") {
    // Cannot be null here, as project_for has already turned away callers who are not members.
    const Member* me = p.member_of(c.user.id);
    // Anyone may take themselves out; taking out somebody else needs an owner.
    if (parts[3] != c.user.id && me->role != "owner") return error_answer(403, "only an owner may remove members");
    auto it = std::find_if(p.members.begin(), p.members.end(), [&](const Member& m) { return m.user_id == parts[3]; });
    if (it == p.members.end()) return error_answer(404, "not a member");
    const auto owners = std::count_if(p.members.begin(), p.members.end(), [](const Member& m) { return m.role == "owner"; });
    // Keeps every project with an owner. Of two owners either one may leave, and the one who stays
    // is then refused.
    if (it->role == "owner" && owners == 1) return error_answer(409, "the last owner cannot leave");
    p.members.erase(it);
    return no_content();
  }
  return error_answer(404, "no such endpoint");
}

HttpResponse project_invites(Call& c, Project& p, const std::vector<std::string>& parts) {
  // Asked before looking at the method, so a plain member may not even list the open invitations.
  const bool owner = p.member_of(c.user.id)->role == "owner";
  if (!owner) return error_answer(403, "only an owner may manage invitations");
  if (parts.size() == 3 && c.req.method == "POST") {
    if (auto bad = parse_body(c)) return *bad;
    const auto email = text_at(c.body, "email");
    if (!email || email->find('@') == std::string::npos) return error_answer(400, "not an e-mail address");
    // Only an account that already belongs to the project is refused. An address without an
    // account can be invited and registered afterwards.
    if (User* u = g_cloud.user_by_email(*email); u != nullptr && p.member_of(u->id) != nullptr)
      return error_answer(409, "already a member");
    // Good for seven days. The token is separate from the id, so the owner's list below can name
    // an invitation without giving away what accepts it.
    Invite inv{"inv-" + random_hex(12), random_hex(64), p.id, *email, c.user.id, now_ms(), now_ms() + 7LL * 24 * 3600 * 1000, false};
    g_cloud.invites[inv.id] = inv;
    return json_answer(200, Value::object({{"id", Value(inv.id)},
                                           {"email", Value(inv.email)},
                                           {"createdAt", Value(inv.created_at)},
                                           {"expiresAt", Value(inv.expires_at)},
                                           {"token", Value(inv.token)}}));
  }
  if (parts.size() == 3 && c.req.method == "GET") {
    Array list;
    for (const auto& [id, inv] : g_cloud.invites) {
      // Used ones are hidden, while those past their date stay in the list until they are
      // withdrawn.
      if (inv.project_id != p.id || inv.used) continue;
      const User& by = g_cloud.users.at(inv.invited_by);
      list.push_back(Value::object({{"id", Value(inv.id)},
                                    {"email", Value(inv.email)},
                                    {"invitedByEmail", Value(by.email)},
                                    {"invitedByName", or_null(by.name)},
                                    {"createdAt", Value(inv.created_at)},
                                    {"expiresAt", Value(inv.expires_at)}}));
    }
    return json_answer(200, Value(std::move(list)));
  }
  if (parts.size() == 4 && c.req.method == "DELETE") {
    auto it = g_cloud.invites.find(parts[3]);
    // An invitation of another project gets the same answer as one that does not exist.
    if (it == g_cloud.invites.end() || it->second.project_id != p.id) return error_answer(404, "no such invitation");
    g_cloud.invites.erase(it);
    return no_content();
  }
  return error_answer(404, "no such endpoint");
}

// ---- The control plane's self-hosted machines, with the lock held ----

// The control plane words its refusals as "reason".
HttpResponse refusal(int status, std::string_view reason) {
  return json_answer(status, Value::object({{"reason", Value(reason)}}));
}

Value machine_json(const Machine& m) {
  // Once a code is used or past its time, its expiry is sent as null. `pairing` stays true for an
  // expired code, so a client can tell "never paired" from "paired".
  const bool code_good = !m.paired && m.pairing_expires_at > now_ms();
  return Value::object({{"id", Value(m.id)},
                        {"name", Value(m.name)},
                        {"online", Value(false)},
                        {"pairing", Value(!m.paired)},
                        {"pairingExpiresAt", code_good ? Value(m.pairing_expires_at / 1000) : Value()},
                        {"lastSeenAt", Value()},
                        {"concurrency", Value()},
                        {"running", Value(std::int64_t{0})}});
}

std::string own_base(const HttpRequest& req) {
  const auto host = req.header("Host");
  // Built from the Host header, so the addresses handed out lead back through the port the caller
  // used. This server itself listens on a different port from the one printed.
  return "http://" + std::string(host ? *host : std::string_view("127.0.0.1"));
}

HttpResponse self_hosted_machines(Call& c, const std::vector<std::string>& parts) {
  const std::string& m = c.req.method;
  if (parts.size() == 3 && m == "GET") {
    Array list;
    for (const auto& [id, machine] : g_cloud.machines)
      if (machine.user_id == c.user.id) list.push_back(machine_json(machine));
    return json_answer(200, Value(std::move(list)));
  }
  if (parts.size() == 3 && m == "POST") {
    if (auto bad = parse_body(c)) return *bad;
    const auto name = text_at(c.body, "name");
    if (!name || name->empty()) return refusal(400, "Give the machine a name.");
    Machine machine;
    machine.id = random_user_id();
    machine.user_id = c.user.id;
    machine.name = *name;
    machine.pairing_code = "PAIR-" + random_hex(10);
    machine.created_at = now_ms();
    // The deadline is fixed when the machine is registered; a later change through the control
    // endpoint does not move it.
    machine.pairing_expires_at = machine.created_at + g_cloud.pairing_ttl_ms;
    // Stored first and then read back through the reference, so the answer describes the entry
    // that is kept.
    const Machine& stored = g_cloud.machines[machine.id] = machine;
    return json_answer(
        200, Value::object({{"machine", machine_json(stored)},
                            {"pairingCode", Value(stored.pairing_code)},
                            {"command", Value("calvorine-self-hosted pair " + own_base(c.req) + " " + stored.pairing_code)}}));
  }
  if (parts.size() != 4) return refusal(404, "no such endpoint");
  auto it = g_cloud.machines.find(parts[3]);
  // Another account's machine is answered just like an unknown one.
  if (it == g_cloud.machines.end() || it->second.user_id != c.user.id) return refusal(404, "No machine of yours has that id.");
  if (m == "PATCH") {
    if (auto bad = parse_body(c)) return *bad;
    const auto name = text_at(c.body, "name");
    if (!name || name->empty()) return refusal(400, "Give the machine a name.");
    it->second.name = *name;
    return json_answer(200, machine_json(it->second));
  }
  if (m == "DELETE") {
    // Copied before the erase, because the iterator and the key behind it are gone afterwards.
    const std::string id = it->first;
    g_cloud.machines.erase(it);
    return json_answer(200, Value::object({{"id", Value(id)}, {"removed", Value(true)}}));
  }
  return refusal(405, "no such method");
}

// The pairing code redeemed for the machine's own credential: once, before it expires.
HttpResponse redeem_pairing_code(HttpRequest& req) {
  auto body = calvorine_core::json::parse(req.body);
  const auto code = body ? text_at(*body, "code") : std::nullopt;
  if (!code) return refusal(400, "The pairing needs a code.");
  auto it = std::find_if(g_cloud.machines.begin(), g_cloud.machines.end(),
                         [&](const auto& e) { return e.second.pairing_code == *code; });
  if (it == g_cloud.machines.end()) return refusal(404, "That pairing code is not known.");
  Machine& machine = it->second;
  // Looked at before the deadline, so a code that was used is reported as used (409) even when its
  // time has run out since.
  if (machine.paired) return refusal(409, "That pairing code was already used.");
  if (machine.pairing_expires_at <= now_ms()) return refusal(410, "That pairing code has expired.");
  // From here on the code is refused, and the credential goes out in this one answer; the machine
  // list does not show it.
  machine.paired = true;
  machine.credential = "mc-" + random_hex(32);
  return json_answer(200, Value::object({{"controlPlaneUrl", Value(own_base(req))},
                                         {"machineId", Value(machine.id)},
                                         {"name", Value(machine.name)},
                                         {"credential", Value(machine.credential)}}));
}

// The control plane's side of a cloud project: mirror tokens and seeding, sandboxes, a task's
// diff and spend. Each sandbox is metered at the same made-up figures.
constexpr std::int64_t kSandboxMicros = 125'000;
// A task with three sandboxes is therefore reported with 540 seconds, 9 model requests and 375,000
// micros, however long they ran.
constexpr std::int64_t kSandboxSeconds = 180;
constexpr std::int64_t kSandboxRequests = 3;

HttpResponse control_plane_project(Call& c, Project& p, const std::vector<std::string>& parts) {
  const std::string& m = c.req.method;
  if (parts.size() == 6 && parts[3] == "repos" && m == "POST" && (parts[5] == "tokens" || parts[5] == "seed")) {
    if (g_cloud.mirror_root.empty()) return refusal(503, "this control plane keeps no mirrors");
    const std::string& repo = parts[4];
    // Both names become parts of a folder path, so they are checked before mirror_dir puts that
    // path together.
    if (!plain_name(p.id) || !plain_name(repo)) return refusal(400, "not a repository name");
    if (auto bad = parse_body(c)) return *bad;
    // The fake reads no remote: seeding always needs a push from the machine.
    if (parts[5] == "seed") return json_answer(422, Value::object({{"needsPush", Value(true)},
                                                                    {"reason", Value("the control plane reads no remote here")}}));
    const std::string dir = mirror_dir(p.id, repo);
    // The access "seed" may create the mirror. Any other access, "read" when none is given, needs
    // one that is already there, or the client is told that nothing has been mirrored.
    if (text_at(c.body, "access").value_or("read") == "seed") {
      const std::string branch = text_at(c.body, "defaultBranch").value_or("main");
      if (branch.empty() || branch.front() == '-') return refusal(400, "not a branch name");
      // Asking to seed again keeps the existing repository with its commits and merely hands out
      // another token.
      if (!std::filesystem::exists(dir)) {
        std::error_code made;
        std::filesystem::create_directories(dir, made);
        if (made) return refusal(500, "could not make the mirror: " + made.message());
        // The first branch is named explicitly, so HEAD of the new mirror does not depend on how
        // git is configured on this machine.
        auto init = mirror_git::git_with(dir, {"init", "--quiet", "--bare", "--initial-branch=" + branch}, {});
        if (!init) return refusal(500, std::string(init.error().display()));
      }
    } else if (!std::filesystem::exists(dir)) {
      return refusal(404, "nothing has been mirrored for this repository yet");
    }
    return json_answer(200, Value::object({{"url", Value(own_base(c.req) + "/git/" + p.id + "/" + repo + ".git")},
                                           {"token", Value("gt-" + random_hex(32))}}));
  }
  if (parts.size() == 4 && parts[3] == "sandboxes" && m == "POST") {
    if (auto bad = parse_body(c)) return *bad;
    Sandbox sb;
    sb.id = "sb-" + random_hex(12);
    sb.project_id = p.id;
    sb.task_id = text_at(c.body, "taskId").value_or("");
    sb.branch = text_at(c.body, "branch").value_or("");
    if (sb.task_id.empty() || sb.branch.empty()) return refusal(400, "taskId and branch are required");
    if (const Value* repos = member(c.body, "repos"); repos != nullptr && repos->is_array()) {
      for (const Value& r : repos->as_array())
        sb.repos.emplace_back(text_at(r, "name").value_or(""), text_at(r, "baseBranch").value_or("main"));
    }
    sb.launched_at = now_ms() / 1000;
    sb.request_id = text_at(c.body, "requestId").value_or("");
    sb.asked_by = c.user.id;
    sb.machine = text_at(c.body, "machine");
    // Taken before the sandbox is moved into the map, since the answer at the end still needs it.
    const std::string id = sb.id;
    Sandbox& made = g_cloud.sandboxes[id] = std::move(sb);
    // The request may have reached the project before its delivery did.
    for (const auto& [key, e] : p.events) {
      // The first matching event is enough. Leaving the loop there also matters because
      // start_agent adds events to the very map being walked.
      if (!asks_for(e, made)) continue;
      start_agent(p, made, e);
      break;
    }
    return json_answer(200, Value::object({{"id", Value(id)}}));
  }
  if (parts.size() == 6 && parts[3] == "tasks" && m == "GET" && (parts[5] == "diff" || parts[5] == "spend")) {
    const Sandbox* latest = nullptr;
    std::int64_t spent = 0;
    Array sessions;
    for (const auto& [id, sb] : g_cloud.sandboxes) {
      if (sb.project_id != p.id || sb.task_id != parts[4]) continue;
      // With launches counted in whole seconds, two sandboxes can tie; the one met later in the
      // order of ids is then taken.
      if (latest == nullptr || sb.launched_at >= latest->launched_at) latest = &sb;
      spent += kSandboxMicros;
      sessions.push_back(Value::object(
          {{"id", Value(sb.id)}, {"launchedAt", Value(sb.launched_at)}, {"spentMicros", Value(kSandboxMicros)}}));
    }
    if (parts[5] == "spend") {
      // Counted before the list is moved into the answer, after which its size could no longer be
      // relied on.
      const auto n = static_cast<std::int64_t>(sessions.size());
      return json_answer(200, Value::object({{"sessions", Value(std::move(sessions))},
                                             {"sandboxSeconds", Value(n * kSandboxSeconds)},
                                             {"modelRequests", Value(n * kSandboxRequests)},
                                             {"spentMicros", Value(spent)}}));
    }
    Array repos;
    // The diff shows the work of the latest sandbox only, while the spend above adds up all of
    // them. A task without a sandbox gives an empty list.
    if (latest != nullptr && !g_cloud.mirror_root.empty()) {
      for (const auto& [repo, base] : latest->repos)
        if (plain_name(repo)) repos.push_back(mirror_diff(mirror_dir(p.id, repo), repo, latest->branch, base));
    }
    return json_answer(200, Value(std::move(repos)));
  }
  return refusal(404, "no such endpoint");
}

// GET /v1/sandboxes/{id}: its state, for the caller's own sandboxes.
HttpResponse sandbox_status(Call& c, const std::vector<std::string>& parts) {
  auto it = g_cloud.sandboxes.find(parts[2]);
  if (it == g_cloud.sandboxes.end()) return refusal(404, "no such sandbox");
  auto p = g_cloud.projects.find(it->second.project_id);
  // Membership of the sandbox's project is what counts, not who asked for the sandbox. Outsiders
  // get the same answer as for an unknown id.
  if (p == g_cloud.projects.end() || p->second.member_of(c.user.id) == nullptr) return refusal(404, "no such sandbox");
  if (parts.size() == 4 && parts[3] == "terminal-tickets" && c.req.method == "POST") {
    // A ticket good once, for a minute, for a socket on this service's own door.
    const std::string ticket = "tt-" + random_hex(32);
    // The 60,000 ms agree with the `expiresIn` of 60 seconds in the answer. The sandbox is stored
    // too, as the ticket opens no other terminal.
    g_cloud.terminal_tickets[ticket] = {it->second.id, now_ms() + 60'000};
    std::string socket = own_base(c.req);
    socket.replace(0, 4, "ws");
    return json_answer(200, Value::object({{"url", Value(socket + "/terminal/" + it->second.id)},
                                           {"ticket", Value(ticket)},
                                           {"expiresIn", Value(std::int64_t{60})}}));
  }
  if (parts.size() == 3 && c.req.method == "GET") {
    return json_answer(200, Value::object({{"id", Value(it->second.id)},
                                           {"state", Value(it->second.state)},
                                           {"reason", Value()},
                                           {"selfHosted", Value(false)}}));
  }
  return refusal(404, "no such endpoint");
}

HttpResponse authed(Call& c, const std::vector<std::string>& parts) {
  // Each branch checks the number of parts before it indexes them, and what matches nowhere falls
  // through to the 404 at the end.
  const std::string& m = c.req.method;
  if (parts.size() >= 3 && parts[0] == "v1" && parts[1] == "self-hosted" && parts[2] == "machines")
    return self_hosted_machines(c, parts);
  if (parts.size() >= 4 && parts[0] == "v1" && parts[1] == "projects") {
    auto found = project_for(c, parts[2]);
    // The refusal is handed on as it is, so the project routes under "v1" word these two errors
    // like the sync endpoints, under "error".
    if (auto* refused = std::get_if<HttpResponse>(&found)) return *refused;
    return control_plane_project(c, *std::get<Project*>(found), parts);
  }
  if (parts.size() >= 3 && parts[0] == "v1" && parts[1] == "sandboxes") return sandbox_status(c, parts);
  if (parts.size() == 2 && parts[0] == "auth" && parts[1] == "me" && m == "GET") {
    return json_answer(200, Value::object({{"id", Value(c.user.id)},
                                           {"email", Value(c.user.email)},
                                           {"name", or_null(c.user.name)},
                                           {"createdAt", Value(c.user.created_at)},
                                           {"features", features_json(c.user)}}));
  }
  if (parts.size() == 2 && parts[0] == "auth" && parts[1] == "devices" && m == "GET") {
    Array list;
    for (const auto& [id, d] : g_cloud.devices) {
      if (d.user_id != c.user.id) continue;
      list.push_back(Value::object({{"id", Value(d.id)},
                                    {"label", or_null(d.label)},
                                    {"platform", Value(d.platform)},
                                    {"createdAt", Value(d.created_at)},
                                    {"lastUsedAt", d.last_used_at ? Value(*d.last_used_at) : Value()},
                                    {"expiresAt", Value(d.expires_at)},
                                    {"current", Value(d.id == c.session.device_id)}}));
    }
    return json_answer(200, Value(std::move(list)));
  }
  if (parts.size() == 3 && parts[0] == "auth" && parts[1] == "devices" && m == "DELETE") {
    auto it = g_cloud.devices.find(parts[2]);
    if (it == g_cloud.devices.end() || it->second.user_id != c.user.id) return error_answer(404, "no such device");
    // Removing a device signs it out at once: its access tokens and refresh tokens go too,
    // including the one used for this request if the caller removes their own device.
    std::erase_if(g_cloud.sessions, [&](const auto& s) { return s.second.device_id == parts[2]; });
    std::erase_if(g_cloud.refresh_tokens, [&](const auto& s) { return s.second.device_id == parts[2]; });
    g_cloud.devices.erase(it);
    return no_content();
  }
  if (parts.size() == 1 && parts[0] == "projects") {
    if (m == "GET") {
      Array list;
      for (const auto& [id, p] : g_cloud.projects)
        if (p.member_of(c.user.id) != nullptr) list.push_back(g_cloud.project_json(p));
      return json_answer(200, Value(std::move(list)));
    }
    if (m == "POST") {
      if (auto bad = parse_body(c)) return *bad;
      const auto name = text_at(c.body, "name");
      const auto key = text_at(c.body, "key");
      if (!name || !key) return error_answer(400, "name and key are required");
      Project p;
      p.id = "proj-" + random_hex(12);
      p.name = *name;
      p.key = *key;
      // Without a seed the first task gets 1. A project that already used numbers up to 41 sends
      // 41 and goes on with 42.
      p.next_number = int_at(c.body, "seedMaxNumber").value_or(0) + 1;
      p.created_at = p.updated_at = now_ms();
      p.members.push_back(Member{c.user.id, "owner", p.created_at});
      // std::move is only a cast and the contents leave `p` in the assignment itself, when the key
      // has already been read from p.id.
      auto& stored = g_cloud.projects[p.id] = std::move(p);
      return json_answer(200, g_cloud.project_json(stored));
    }
  }
  if (parts.size() == 1 && parts[0] == "notifications" && m == "GET") return notifications_pull(c);
  if (parts.size() == 2 && parts[0] == "notifications" && parts[1] == "read" && m == "POST") return notifications_read(c);
  if (parts.size() == 1 && parts[0] == "drafts") {
    if (m == "POST") return drafts_push(c);
    if (m == "GET") return drafts_pull(c);
  }
  if (parts.size() == 1 && parts[0] == "invites" && m == "GET") {
    Array list;
    for (const auto& [id, inv] : g_cloud.invites) {
      // Matched by the address of the account, so an invitation sent before the person registered
      // appears as soon as they have.
      if (inv.email != c.user.email || inv.used) continue;
      const Project& p = g_cloud.projects.at(inv.project_id);
      const User& by = g_cloud.users.at(inv.invited_by);
      list.push_back(Value::object({{"id", Value(inv.id)},
                                    {"token", Value(inv.token)},
                                    {"projectId", Value(p.id)},
                                    {"projectName", Value(p.name)},
                                    {"projectKey", Value(p.key)},
                                    {"email", Value(inv.email)},
                                    {"invitedByEmail", Value(by.email)},
                                    {"invitedByName", or_null(by.name)},
                                    {"createdAt", Value(inv.created_at)},
                                    {"expiresAt", Value(inv.expires_at)}}));
    }
    return json_answer(200, Value(std::move(list)));
  }
  if (parts.size() == 3 && parts[0] == "invites" && parts[2] == "accept" && m == "POST") {
    // Nothing in the body is used, but it must still be a JSON object, so an empty body is
    // refused.
    if (auto bad = parse_body(c)) return *bad;
    auto it = std::find_if(g_cloud.invites.begin(), g_cloud.invites.end(),
                           [&](const auto& e) { return e.second.token == parts[1]; });
    if (it == g_cloud.invites.end()) return error_answer(404, "no invitation has that token");
    Invite& inv = it->second;
    // Checked before the address, so a spent or lapsed invitation gives 410 to whoever asks.
    if (inv.used || inv.expires_at < now_ms()) return error_answer(410, "the invitation was used or has lapsed");
    if (inv.email != c.user.email) return error_answer(403, "the invitation was sent to another address");
    Project& p = g_cloud.projects.at(inv.project_id);
    inv.used = true;
    // Someone who joined by another way keeps the role they have; the invitation is used up all
    // the same.
    if (p.member_of(c.user.id) == nullptr) p.members.push_back(Member{c.user.id, "member", now_ms()});
    return json_answer(200, g_cloud.project_json(p));
  }
  if (parts.size() >= 3 && parts[0] == "projects") {
    auto found = project_for(c, parts[1]);
    if (auto* refusal = std::get_if<HttpResponse>(&found)) return *refusal;
    Project& p = *std::get<Project*>(found);
    const std::string& area = parts[2];
    if (area == "events" && parts.size() == 4 && parts[3] == "push" && m == "POST") return events_push(c, p);
    if (area == "events" && parts.size() == 4 && parts[3] == "pull" && m == "GET") return events_pull(c, p);
    if (area == "numbers" && parts.size() == 4 && parts[3] == "allocate" && m == "POST") return numbers_allocate(c, p);
    if (area == "seed-number" && parts.size() == 3 && m == "POST") return seed_number(c, p);
    if (area == "notifications" && parts.size() == 3 && m == "POST") return notices_post(c, p);
    if (area == "blobs") return blobs(c, p, parts);
    if (area == "members") return members(c, p, parts);
    if (area == "invites") return project_invites(c, p, parts);
  }
  return error_answer(404, "no such endpoint");
}

HttpResponse sign_in_endpoints(HttpRequest& req, const std::string& what) {
  auto parsed = calvorine_core::json::parse(req.body);
  // These three endpoints run before there is a Call, so they read the body themselves and do not
  // use parse_body.
  if (!parsed || !parsed->is_object()) return error_answer(400, "the body is not a JSON object");
  const Value& body = *parsed;
  // Static, so that the reference below refers to something that outlives this statement when no
  // device was sent.
  static const Value kNoDevice = Value::object({});
  const Value* device = member(body, "device");
  const Value& device_info = device != nullptr ? *device : kNoDevice;
  if (what == "register") {
    const auto email = text_at(body, "email");
    const auto password = text_at(body, "password");
    // `name` has to be present but may be null, for an account without a name.
    if (!email || !password || email->find('@') == std::string::npos || password->size() < 4 ||
        member(body, "name") == nullptr)
      return error_answer(400, "an e-mail address and a password of at least 4 characters are needed");
    if (g_cloud.user_by_email(*email) != nullptr) return error_answer(409, "an account with that address exists");
    User u{random_user_id(), *email, *password, text_at(body, "name"), now_ms(), {}};
    g_cloud.users[u.id] = u;
    return json_answer(200, g_cloud.sign_in(u, device_info));
  }
  if (what == "login") {
    const auto email = text_at(body, "email");
    const auto password = text_at(body, "password");
    User* u = email ? g_cloud.user_by_email(*email) : nullptr;
    // The same answer for an unknown address and a wrong password, so the client cannot tell them
    // apart.
    if (u == nullptr || !password || u->password != *password) return error_answer(401, "wrong e-mail address or password");
    return json_answer(200, g_cloud.sign_in(*u, device_info));
  }
  const auto refresh = text_at(body, "refreshToken");
  auto it = refresh ? g_cloud.refresh_tokens.find(*refresh) : g_cloud.refresh_tokens.end();
  if (it == g_cloud.refresh_tokens.end()) return error_answer(401, "the refresh token is not valid");
  // Copied before the erase, which would leave the iterator useless. Each refresh token works
  // once: the answer carries its successor, for the same device.
  Session s = it->second;
  g_cloud.refresh_tokens.erase(it);
  return json_answer(200, g_cloud.tokens_for(s.user_id, s.device_id));
}

HttpResponse serve(HttpRequest& req, const std::vector<std::string>& parts);

HttpResponse handle(HttpRequest& req) {
  const std::vector<std::string> parts = split_path(req.path);
  // Control requests leave before anything is recorded, so they use up no faults and do not show
  // in the last request or the counts.
  if (!parts.empty() && parts[0] == "__control" && parts.size() == 2) return control(req, parts[1]);
  std::optional<Fault> fault;
  {
    // The lock covers the recording and the choice of a fault, and is let go at the end of this
    // block, because everything called below takes it again.
    std::lock_guard lock(g_cloud.mu);
    Array query;
    // Kept as a list of pairs and not as an object, so repeated names and their order stay visible
    // to the test.
    for (const auto& [k, v] : req.query) query.push_back(Value(Array{Value(k), Value(v)}));
    Object seen{{"method", Value(req.method)}, {"path", Value(req.path)}, {"query", Value(std::move(query))},
                {"body", Value(req.body)}};
    for (const char* name : {"Authorization", "Content-Type"}) {
      if (auto h = req.header(name)) seen.emplace_back(name, Value(*h));
    }
    g_cloud.last_request = Value::object(std::move(seen));
    ++g_cloud.hits[req.path];
    for (auto it = g_cloud.faults.begin(); it != g_cloud.faults.end(); ++it) {
      if (!req.path.starts_with(it->path)) continue;
      // A fault with skips left uses this request up and ends the search, so later faults do not
      // get it either. With a skip of 2 and a count of 1, the third matching request is the one
      // that fails.
      if (it->skip > 0) {
        --it->skip;
        break;
      }
      // Copied, because the entry may be erased in the next line while the fault is still to be
      // carried out.
      fault = *it;
      if (--it->count <= 0) g_cloud.faults.erase(it);
      break;
    }
  }
  if (fault && (fault->mode == "corrupt" || fault->mode == "cut")) {
    // The request is served; what it answers is damaged on the way, as a bad link would.
    HttpResponse r = serve(req, parts);
    // Refusals and empty answers pass undamaged, though the fault has been used up by them.
    if (r.status / 100 == 2 && !r.body.empty()) {
      // Flips bits of the middle byte and keeps the length, so only a check of the content can
      // notice. "cut" keeps the first half: of 10 bytes, the first 5.
      if (fault->mode == "corrupt") r.body[r.body.size() / 2] = static_cast<char>(r.body[r.body.size() / 2] ^ 0x5a);
      else r.body.resize(r.body.size() / 2);
    }
    return r;
  }
  if (fault && !fault->after) return act_fault(*fault);
  if (fault) {
    (void)serve(req, parts);
    // What serve() answered is dropped, but its changes to the state stay, so the client has to
    // cope with a request that worked and seemed to fail.
    return act_fault(*fault);
  }
  return serve(req, parts);
}

HttpResponse serve(HttpRequest& req, const std::vector<std::string>& parts) {
  // Held for the whole request, so each endpoint sees and changes the state in one piece.
  std::lock_guard lock(g_cloud.mu);
  if (parts.size() == 2 && parts[0] == "auth" && req.method == "POST" &&
      (parts[1] == "register" || parts[1] == "login" || parts[1] == "refresh"))
    return sign_in_endpoints(req, parts[1]);
  if (parts.size() == 3 && parts[0] == "v1" && parts[1] == "self-hosted" && parts[2] == "pair" && req.method == "POST")
    return redeem_pairing_code(req);
  const auto auth = req.header("Authorization");
  // The endpoints above need no token, as they are the ones that hand tokens and credentials out.
  if (!auth || !auth->starts_with("Bearer ")) return error_answer(401, "missing bearer token");
  auto session = g_cloud.sessions.find(std::string(auth->substr(7)));
  if (session == g_cloud.sessions.end()) return error_answer(401, "unknown token");
  // A token is refused from the very millisecond of its expiry, which is why a lifetime of 0 fails
  // on first use.
  if (session->second.expires_at <= now_ms()) return error_answer(401, "token expired");
  auto user = g_cloud.users.find(session->second.user_id);
  if (user == g_cloud.users.end()) return error_answer(401, "unknown user");
  // A token without a device simply finds nothing here and is still accepted.
  if (auto d = g_cloud.devices.find(session->second.device_id); d != g_cloud.devices.end()) d->second.last_used_at = now_ms();
  Call call{req, user->second, session->second, Value()};
  return authed(call, parts);
}

}  // namespace

int main(int argc, char** argv) {
  // With --tls-cert CHAIN.pem and --tls-key KEY.pem the same service and its live sockets are also
  // served on a TLS door, printed next as "fake cloud listening for TLS on https://127.0.0.1:PORT".
  std::string tls_cert, tls_key;
  // Stops one short of the end, so argv[i + 1] exists. Unknown words are ignored, and a flag
  // without a value has no effect.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--token-ttl-ms") g_cloud.token_ttl_ms = std::strtoll(argv[i + 1], nullptr, 10);
    if (std::string_view(argv[i]) == "--tls-cert") tls_cert = argv[i + 1];
    if (std::string_view(argv[i]) == "--tls-key") tls_key = argv[i + 1];
    if (std::string_view(argv[i]) == "--mirror-root") g_cloud.mirror_root = argv[i + 1];
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Blocked before any thread is started, as new threads take over this mask. The signals then
  // stay pending for the sigwait below and do not end the process.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  calvorine_machine::net::LoopbackServer server;
  calvorine_machine::net::ServerLimits limits;
  // 64 MiB, the largest request body accepted.
  limits.max_body = 64u * 1024u * 1024u;
  auto port = server.start("127.0.0.1", 0, true, limits, [](HttpRequest&) { return std::optional<HttpResponse>(); },
                           [](HttpRequest& req) { return handle(req); });
  if (!port) {
    std::fprintf(stderr, "fake cloud: could not listen: %s\n", port.error().c_str());
    return 1;
  }
  // The front is the door clients use: it is given the port of the server above and has a port of
  // its own, which is the one printed.
  auto front = fake_cloud_live::start(
      *port,
      [](const std::string& authorization) -> std::variant<int, fake_cloud_live::Caller> {
        // Called from the live sockets' side and takes the lock itself, so it must not be reached
        // by a thread that already holds it.
        std::lock_guard lock(g_cloud.mu);
        if (!authorization.starts_with("Bearer ")) return 401;
        auto session = g_cloud.sessions.find(authorization.substr(7));
        if (session == g_cloud.sessions.end() || session->second.expires_at <= now_ms()) return 401;
        return fake_cloud_live::Caller{session->second.user_id, session->second.device_id};
      },
      [](const std::string& user, const std::string& project) {
        std::lock_guard lock(g_cloud.mu);
        auto it = g_cloud.projects.find(project);
        return it != g_cloud.projects.end() && it->second.member_of(user) != nullptr;
      });
  if (!front) {
    std::fprintf(stderr, "fake cloud: could not listen: %s\n", front.error().c_str());
    return 1;
  }
  fake_cloud_live::serve_terminals([](const std::string& sandbox, const std::string& ticket) -> std::optional<std::string> {
    std::lock_guard lock(g_cloud.mu);
    auto it = g_cloud.terminal_tickets.find(ticket);
    if (it == g_cloud.terminal_tickets.end()) return std::nullopt;
    const auto [for_sandbox, expires_at] = it->second;
    // Spent before it is checked, so a ticket shown at the wrong sandbox or too late is gone as
    // well.
    g_cloud.terminal_tickets.erase(it);
    if (for_sandbox != sandbox || expires_at <= now_ms()) return std::nullopt;
    return "sandbox:" + sandbox + "$ ";
  });
  std::printf("fake cloud listening on http://127.0.0.1:%u\n", static_cast<unsigned>(*front));
  if (!tls_cert.empty() && !tls_key.empty()) {
    auto tls = fake_cloud_live::start_tls(*front, tls_cert, tls_key);
    if (!tls) {
      std::fprintf(stderr, "fake cloud: could not serve TLS: %s\n", tls.error().c_str());
      return 1;
    }
    std::printf("fake cloud listening for TLS on https://127.0.0.1:%u\n", static_cast<unsigned>(*tls));
  }
  // Output to a pipe is held back until the buffer fills, so without this a test waiting to read
  // the port would wait in vain.
  std::fflush(stdout);
  int sig = 0;
  // The main thread rests here while the other threads do the serving.
  sigwait(&stop_signals, &sig);
  {
    // Set under the lock, so a request about to stall either sees the flag or is already waiting
    // when the signal comes. Otherwise it could miss the signal and sleep out its full time.
    std::lock_guard lock(g_cloud.mu);
    g_cloud.stopping = true;
  }
  // Lets stalled requests go before the servers are stopped, so stopping does not have to wait for
  // them.
  g_cloud.stop_cv.notify_all();
  fake_cloud_live::stop();
  server.stop();
  return 0;
}
