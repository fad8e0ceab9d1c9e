// calvorine-index REPOSITORY [REVISION]: indexes one revision of a repository into its parse cache
// from the command line, printing each progress report and then the run's counts as JSON lines.
#include <cstdio>
#include <string>

#include "facade/index.h"
#include "json/write.h"

namespace {

// Builds the report as one object on a single line, keeping the output at one JSON value per line.
std::string report_json(const calvorine_index::IndexReport& r, const std::string& revision) {
  namespace json = calvorine_core::json;
  std::string out = "{";
  // The last argument is false for the first key only; the later keys pass true because a member
  // precedes them.
  json::write_key(out, "revision", false);
  json::write_string(out, revision);
  // An array rather than a map, so the keys are written in this order each time.
  const std::pair<const char*, std::size_t> counts[] = {
      {"files", r.files}, {"parsed", r.parsed}, {"cached", r.cached}, {"skipped", r.skipped}, {"tooLarge", r.too_large}};
  for (const auto& [key, n] : counts) {
    json::write_key(out, key, true);
    json::write_u64(out, n);
  }
  return out + "}";
}

}  // namespace

int main(int argc, char** argv) {
  // Wrong usage exits with 2 and a failed open or run with 1, so a calling script can tell them
  // apart.
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: calvorine-index REPOSITORY [REVISION]\n");
    return 2;
  }
  const std::string repo = argv[1];
  const std::string revision = argc == 3 ? argv[2] : "HEAD";
  auto index = calvorine_index::Index::open(repo);
  if (!index) {
    std::fprintf(stderr, "%s\n", index.error().display().c_str());
    return 1;
  }
  auto report = index->index_with_progress(revision, calvorine_index::IndexScope::all(),
                                           [](const calvorine_index::Progress& p) {
                                             std::printf("%s\n", p.json().c_str());
                                             // Standard output is usually fully buffered when it
                                             // goes to a pipe; without the flush a reader would
                                             // get the progress in late bursts.
                                             std::fflush(stdout);
                                           });
  if (!report) {
    // Errors go to standard error, so standard output carries nothing but JSON.
    std::fprintf(stderr, "%s\n", report.error().display().c_str());
    return 1;
  }
  std::printf("%s\n", report_json(*report, revision).c_str());
  return 0;
}
