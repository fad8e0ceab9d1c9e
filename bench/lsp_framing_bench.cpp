// Reading language-server messages: large framed messages (1 MiB diagnostics lists, as a server
// sends for a big file) read and parsed through the framing, against a bare read of the same bytes
// from the same kind of descriptor. Report the ratio of the two rates from one run.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "editor/lsp/framing.h"
#include "json/value.h"
#include "json/write.h"

namespace {

namespace json = calvorine_core::json;
namespace lsp = calvorine_machine::editor::lsp;

constexpr int kMessages = 64;

// One diagnostics notification of about 1 MiB.
std::string large_body() {
  json::Array diagnostics;
  for (int i = 0; diagnostics.size() < 5200; ++i) {
    diagnostics.push_back(json::Value::object({
        {"range", json::Value::object({{"start", json::Value::object({{"line", i}, {"character", 4}})},
                                       {"end", json::Value::object({{"line", i}, {"character", 19}})}})},
        {"severity", 1},
        {"code", 2322},
        {"source", "typescript"},
        {"message", "Type 'string' is not assignable to type 'number'. (probe " + std::to_string(i) + ")"},
    }));
  }
  return json::to_string(json::Value::object({
      {"jsonrpc", "2.0"},
      {"method", "textDocument/publishDiagnostics"},
      {"params", json::Value::object({{"uri", "file:///work/src/big.ts"}, {"diagnostics", std::move(diagnostics)}})},
  }));
}

// The framed stream in a file, made once; every run reads it from the start.
const std::string& stream_file() {
  static const std::string path = [] {
    const std::string p = (calvorine_bench::scratch_root() / "lsp-stream").string();
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) calvorine_bench::die("could not make " + p);
    const std::string body = large_body();
    const std::string one = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (int i = 0; i < kMessages; ++i) {
      if (::write(fd, one.data(), one.size()) != static_cast<ssize_t>(one.size())) calvorine_bench::die("could not write " + p);
    }
    ::close(fd);
    return p;
  }();
  return path;
}

std::int64_t file_bytes() {
  const int fd = ::open(stream_file().c_str(), O_RDONLY | O_CLOEXEC);
  const off_t size = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return size;
}

void BM_FramedParse(benchmark::State& state) {
  for (auto _ : state) {
    lsp::BufReader reader(::open(stream_file().c_str(), O_RDONLY | O_CLOEXEC));
    int n = 0;
    for (;;) {
      auto got = lsp::read_message(reader);
      if (!got || !*got) break;
      benchmark::DoNotOptimize(**got);
      ++n;
    }
    if (n != kMessages) state.SkipWithError("a message was lost");
  }
  state.SetBytesProcessed(state.iterations() * file_bytes());
}
BENCHMARK(BM_FramedParse)->Unit(benchmark::kMillisecond);

void BM_BareRead(benchmark::State& state) {
  std::string buf(8192, '\0');
  for (auto _ : state) {
    const int fd = ::open(stream_file().c_str(), O_RDONLY | O_CLOEXEC);
    std::int64_t total = 0;
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += n;
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * file_bytes());
}
BENCHMARK(BM_BareRead)->Unit(benchmark::kMillisecond);

}  // namespace
