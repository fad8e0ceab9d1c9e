#include "process_groups/start_trace.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "util/log.h"

namespace calvorine_machine::process {

namespace {

struct Marks {
  std::mutex mutex;  // guards first and seen
  std::map<std::string, double, std::less<>> first;
  std::set<std::string, std::less<>> seen;
};

Marks& marks() {
  static Marks m;
  return m;
}

double now_ms() {
  const auto t = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double, std::milli>(t).count();
}

std::string tenths(double ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", ms);
  return buf;
}

void write_mark(std::string_view key, std::string_view step, double at, double since) {
  std::string line(key);
  line += ' ';
  line += step;
  line += " at ";
  line += tenths(at);
  line += " (+";
  line += tenths(since);
  line += ") [thread ";
  line += std::to_string(static_cast<long>(::syscall(SYS_gettid)));
  // What this process has used of the processors so far: work beside the start shows here.
  rusage used{};
  ::getrusage(RUSAGE_SELF, &used);
  const double cpu = static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1000.0 +
                     static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1000.0;
  line += ", cpu ";
  line += tenths(cpu);
  line += " ms]";
  calvorine_core::util::log_area("start trace", line);
}

// The time since the key's first mark, the key's first mark being now when it has none.
double since_first(Marks& m, std::string_view key, double at) {
  auto it = m.first.find(key);
  if (it == m.first.end()) it = m.first.emplace(std::string(key), at).first;
  return at - it->second;
}

}  // namespace

bool start_trace_on() {
  static const bool on = [] {
    const char* v = std::getenv("CALVORINE_TRACE_START");
    return v != nullptr && *v != '\0' && std::string_view(v) != "0";
  }();
  return on;
}

namespace {

// Writes the mark; with `once`, only the first time this key reaches this step.
void mark(std::string_view key, std::string_view step, bool once) {
  if (!start_trace_on()) return;
  const double at = now_ms();
  auto& m = marks();
  double since = 0;
  {
    std::lock_guard lock(m.mutex);
    if (once) {
      std::string both(key);
      both += '\n';
      both += step;
      if (!m.seen.insert(std::move(both)).second) return;
    }
    since = since_first(m, key, at);
  }
  write_mark(key, step, at, since);
}

}  // namespace

void trace_start(std::string_view key, std::string_view step) { mark(key, step, false); }

void trace_start_once(std::string_view key, std::string_view step) { mark(key, step, true); }

}  // namespace calvorine_machine::process
