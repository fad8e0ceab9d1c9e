/*
 * Lets the trail's mapper read the program's own code index. The function returned by index_opener
 * opens a repository's index and wraps it in an adapter, which parses the text it is given and
 * copies the symbols found into the trail's own type.
 */
#include "tool_server/trail_index.h"

#include <utility>

#include "facade/index.h"

namespace calvorine_machine::mcp::trail_worker {

namespace trail = calvorine_machine::agent::trail;

namespace {

class RepoIndex final : public trail::SourceIndex {
 public:
  explicit RepoIndex(calvorine_index::Index index) : index_(std::move(index)) {}

  std::optional<std::vector<trail::Symbol>> extract_source(std::string_view path, std::string_view text) override {
    auto extracted = index_.extract_source(std::string(path), text);
    // nullopt means the extraction failed; a file without symbols gives an empty vector instead.
    if (!extracted) return std::nullopt;
    std::vector<trail::Symbol> out;
    out.reserve(extracted->symbols.size());
    for (const auto& s : extracted->symbols) {
      // The values are matched by position: definition flag, name, first and last line of the
      // whole span, then the line where the name starts. Any role but Definition gives false.
      out.push_back(trail::Symbol{s.role == calvorine_index::tags::Role::Definition, s.name,
                                  static_cast<std::uint32_t>(s.span.start_line),
                                  static_cast<std::uint32_t>(s.span.end_line),
                                  static_cast<std::uint32_t>(s.name_span.start_line)});
    }
    return out;
  }

 private:
  calvorine_index::Index index_;
};

}  // namespace

trail::IndexOpener index_opener() {
  return [](const std::filesystem::path& repo_dir) -> std::unique_ptr<trail::SourceIndex> {
    auto opened = calvorine_index::Index::open(repo_dir.string());
    if (!opened) return nullptr;
    return std::make_unique<RepoIndex>(std::move(*opened));
  };
}

}  // namespace calvorine_machine::mcp::trail_worker
