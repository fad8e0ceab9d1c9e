#include "agent/trail.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "json/write.h"
#include "util/text.h"

namespace calvorine_machine::agent::trail {

using calvorine_core::json::Value;
using calvorine_core::domain::TrailDef;
using calvorine_core::domain::TrailFile;
using JKind = calvorine_core::json::Kind;

namespace {

constexpr std::size_t kMaxNamed = 200;

const Value* get(const Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

std::optional<std::string_view> text(const Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string_view(v->as_string());
}

std::optional<std::string_view> nonempty_text(const Value* v) {
  auto t = text(v);
  if (!t || t->empty()) return std::nullopt;
  return t;
}

// A JSON count: a non-negative integer, as any number kind that holds one exactly.
std::optional<std::uint64_t> count(const Value* v) {
  if (v == nullptr) return std::nullopt;
  switch (v->kind()) {
    case JKind::U64:
      return v->as_u64();
    case JKind::F64: {
      double d = v->as_f64();
      if (d >= 0 && d < 1.8e19 && static_cast<double>(static_cast<std::uint64_t>(d)) == d)
        return static_cast<std::uint64_t>(d);
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::uint32_t clamp32(std::uint64_t v) { return v > kEndOfFile ? kEndOfFile : static_cast<std::uint32_t>(v); }

LineRange span(std::uint64_t first, std::uint64_t count_) {
  std::uint64_t last = first + count_ - 1;
  return LineRange{clamp32(first), clamp32(last)};
}

std::vector<Touch> read_tool(const Value& input, const Value& response) {
  const Value* file = get(response, "file");
  std::optional<std::string_view> path = nonempty_text(get(input, "file_path"));
  if (!path && file != nullptr) path = nonempty_text(get(*file, "filePath"));
  if (!path) return {};
  Lines lines = Whole{};
  if (file != nullptr) {
    auto start = count(get(*file, "startLine"));
    auto n = count(get(*file, "numLines"));
    auto total = count(get(*file, "totalLines"));
    bool whole_from_top = start && *start <= 1 && total && n && *total <= *n;
    if (start && n && *n != 0 && !whole_from_top) lines = span(*start == 0 ? 1 : *start, *n);
  } else {
    auto offset = count(get(input, "offset"));
    auto limit = count(get(input, "limit"));
    if (offset || limit) {
      std::uint64_t first = offset ? std::max<std::uint64_t>(*offset, 1) : 1;
      std::uint64_t n = limit ? std::max<std::uint64_t>(*limit, 1) : 2000;
      lines = span(first, n);
    }
  }
  return {Touch{std::string(*path), std::nullopt, std::nullopt, lines, trail::Kind::Read}};
}

std::vector<Touch> edit_tool(const Value& input, const Value& response) {
  std::optional<std::string_view> path = nonempty_text(get(input, "file_path"));
  if (!path) path = nonempty_text(get(response, "filePath"));
  if (!path) return {};
  const std::string p(*path);
  if (auto type = text(get(response, "type")); type && *type == "create")
    return {Touch{p, std::nullopt, std::nullopt, Whole{}, trail::Kind::Edited}};
  if (const Value* patch = get(response, "structuredPatch"); patch != nullptr && patch->is_array()) {
    std::vector<Range> ranges;
    for (const Value& hunk : patch->as_array()) {
      auto more = changed_lines(hunk);
      ranges.insert(ranges.end(), more.begin(), more.end());
    }
    if (!ranges.empty()) {
      std::vector<Touch> out;
      for (auto [first, last] : merge(std::move(ranges)))
        out.push_back(Touch{p, std::nullopt, std::nullopt, LineRange{first, last}, trail::Kind::Edited});
      return out;
    }
  }
  return {Touch{p, std::nullopt, std::nullopt, Unknown{}, trail::Kind::Edited}};
}

bool has_extension(std::string_view path) {
  auto slash = path.find_last_of('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.size() > 1 && last.find('.', 1) != std::string_view::npos;
}

// Leading ASCII digits of `s` followed by ":" or "-", read as a line number.
std::optional<std::uint32_t> line_number(std::string_view s) {
  std::size_t i = 0;
  std::uint64_t n = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    n = n * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (n > kEndOfFile) return std::nullopt;
    ++i;
  }
  if (i == 0 || i >= s.size() || (s[i] != ':' && s[i] != '-')) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

}  // namespace

std::string_view to_string(trail::Kind kind) {
  switch (kind) {
    case trail::Kind::Named: return "named";
    case trail::Kind::Read: return "read";
    case trail::Kind::Edited: return "edited";
  }
  return "read";
}

std::vector<Range> merge(std::vector<Range> ranges) {
  std::sort(ranges.begin(), ranges.end());
  std::vector<Range> out;
  for (const Range& r : ranges) {
    if (!out.empty() && (out.back().second == kEndOfFile || r.first <= out.back().second + 1)) {
      out.back().second = std::max(out.back().second, r.second);
      continue;
    }
    out.push_back(r);
  }
  return out;
}

std::vector<Range> changed_lines(const Value& hunk) {
  std::uint64_t current = 1;
  if (auto start = count(get(hunk, "newStart")); start && *start > 0) current = *start;
  std::vector<Range> out;
  auto mark = [&](std::uint64_t n) {
    auto line = clamp32(n);
    if (!out.empty() && static_cast<std::uint64_t>(out.back().second) + 1 >= line) {
      out.back().second = std::max(out.back().second, line);
      return;
    }
    out.emplace_back(line, line);
  };
  const Value* lines = get(hunk, "lines");
  if (lines == nullptr || !lines->is_array()) return out;
  for (const Value& l : lines->as_array()) {
    if (!l.is_string() || l.as_string().empty()) {
      ++current;
      continue;
    }
    switch (l.as_string().front()) {
      case '+':
        mark(current);
        ++current;
        break;
      case '-':
        mark(current);
        break;
      case '\\':
        break;
      default:
        ++current;
    }
  }
  return out;
}

std::string text_of(const Value& response) {
  auto of_array = [](const Value& arr) {
    std::string out;
    bool first = true;
    for (const Value& e : arr.as_array()) {
      auto t = text(get(e, "text"));
      if (!t) continue;
      if (!first) out += '\n';
      first = false;
      out += *t;
    }
    return out;
  };
  switch (response.kind()) {
    case JKind::String:
      return response.as_string();
    case JKind::Array:
      return of_array(response);
    case JKind::Object: {
      if (auto t = nonempty_text(response.find("stdout"))) return std::string(*t);
      if (auto t = nonempty_text(response.find("output"))) return std::string(*t);
      const Value* content = response.find("content");
      if (content != nullptr && content->is_string()) return content->as_string();
      if (content != nullptr && content->is_array()) return of_array(*content);
      return {};
    }
    default:
      return {};
  }
}

bool looks_like_path(std::string_view word) {
  if (word.empty() || word.front() == '-') return false;
  if (word.find('/') == std::string_view::npos && word.find('.') == std::string_view::npos) return false;
  for (std::size_t i = 0; i < word.size();) {
    // ASCII needs no decoding: of it only tab to carriage return and the space are white.
    const auto byte = static_cast<unsigned char>(word[i]);
    if (byte < 0x80) {
      if (byte == ' ' || (byte >= '\t' && byte <= '\r')) return false;
      ++i;
      continue;
    }
    if (calvorine_core::util::is_white_space(calvorine_core::util::next_code_point(word, i))) return false;
  }
  return true;
}

std::vector<Touch> named_paths(const Value* value) {
  std::vector<Touch> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const Value& v : value->as_array()) {
    if (!v.is_string()) continue;
    if (out.size() >= kMaxNamed) break;
    out.push_back(Touch{v.as_string(), std::nullopt, std::nullopt, Whole{}, trail::Kind::Named});
  }
  return out;
}

std::vector<Touch> grep_output(std::string_view output, std::optional<std::string_view> hint) {
  struct Hash {
    using is_transparent = void;
    // Paths are short: an inline FNV-1a beats a call per line into the library's hash.
    std::size_t operator()(std::string_view s) const {
      std::uint64_t h = 14695981039346656037ULL;
      for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
      return static_cast<std::size_t>(h);
    }
  };
  struct Lines {
    std::vector<Range> ranges;
    bool is_path = false;  // named before a colon and seen to look like a path
  };
  std::unordered_map<std::string, Lines, Hash, std::equal_to<>> lines_of;
  std::vector<std::string> named;
  // Search output comes file by file, so the file of the last line is looked at first.
  Lines* last = nullptr;
  std::string_view last_path;
  auto add_line = [&](std::string_view path, std::uint32_t n) {
    if (last == nullptr || path != last_path) {
      auto it = lines_of.find(path);
      if (it == lines_of.end()) it = lines_of.emplace(std::string(path), Lines{}).first;
      last = &it->second;
      last_path = it->first;
    }
    last->ranges.emplace_back(n, n);
  };
  // A line "path:number…": a file seen before needs no second look at its name and one lookup.
  auto add_path_line = [&](std::string_view before, std::uint32_t n) {
    if (last == nullptr || before != last_path) {
      auto it = lines_of.find(before);
      if (it == lines_of.end() || !it->second.is_path) {
        if (!looks_like_path(before)) return false;
        if (it == lines_of.end()) it = lines_of.emplace(std::string(before), Lines{}).first;
        it->second.is_path = true;
      }
      last = &it->second;
      last_path = it->first;
    } else if (!last->is_path) {
      if (!looks_like_path(before)) return false;
      last->is_path = true;
    }
    last->ranges.emplace_back(n, n);
    return true;
  };
  std::size_t start = 0;
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    std::string_view line = output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? output.size() + 1 : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line == "--") continue;
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      if (auto n = line_number(line.substr(colon + 1)); n && add_path_line(line.substr(0, colon), *n)) continue;
    }
    if (hint) {
      if (auto n = line_number(line)) {
        add_line(*hint, *n);
        continue;
      }
    }
    if (looks_like_path(line)) {
      if (named.size() < kMaxNamed) named.emplace_back(line);
      continue;
    }
    if (colon != std::string_view::npos) {
      std::string_view before = line.substr(0, colon);
      if (looks_like_path(before) && named.size() < kMaxNamed &&
          std::find(named.begin(), named.end(), before) == named.end())
        named.emplace_back(before);
    }
  }
  // Files in path order, as a sorted map would give them.
  std::vector<std::pair<const std::string, Lines>*> files;
  files.reserve(lines_of.size());
  for (auto& file : lines_of) files.push_back(&file);
  std::sort(files.begin(), files.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  std::vector<Touch> out;
  for (auto* file : files) {
    auto& [path, lines] = *file;
    std::erase(named, path);
    for (auto [first, last] : merge(std::move(lines.ranges)))
      out.push_back(Touch{path, std::nullopt, std::nullopt, LineRange{first, last}, trail::Kind::Read});
  }
  for (auto& n : named) out.push_back(Touch{std::move(n), std::nullopt, std::nullopt, Whole{}, trail::Kind::Named});
  return out;
}

std::vector<Touch> touches(std::string_view tool, const Value& input, const Value& response) {
  if (tool == "Read") return read_tool(input, response);
  if (tool == "Edit" || tool == "Write" || tool == "MultiEdit") return edit_tool(input, response);
  if (tool == "NotebookEdit") {
    auto path = nonempty_text(get(input, "notebook_path"));
    if (!path) return {};
    return {Touch{std::string(*path), std::nullopt, std::nullopt, Unknown{}, trail::Kind::Edited}};
  }
  if (tool == "Glob") return named_paths(get(response, "filenames"));
  if (tool == "Grep") {
    auto mode = text(get(input, "output_mode"));
    if (!mode || *mode != "content") return named_paths(get(response, "filenames"));
    std::optional<std::string_view> hint = nonempty_text(get(input, "path"));
    if (hint && !has_extension(*hint)) hint.reset();
    auto content = text(get(response, "content"));
    return grep_output(content ? *content : std::string_view(), hint);
  }
  if (tool == "Bash" || tool == "shell" || tool == "local_shell" || tool == "exec_command") return shell(input, response);
  if (tool == "apply_patch") return apply_patch(input);
  if (tool.starts_with("mcp__")) {
    std::string_view last = tool.substr(tool.rfind("__") + 2);
    if (last == "impact" || last == "references" || last == "repo_map" || last == "find_symbol")
      return index_answer(response);
  }
  return {};
}

void write_json(std::string& out, const Step& s) {
  namespace json = calvorine_core::json;
  out += '{';
  json::write_key(out, "seq", false);
  json::write_u64(out, s.seq);
  json::write_key(out, "at", true);
  json::write_i64(out, s.at);
  json::write_key(out, "kind", true);
  json::write_string(out, to_string(s.kind));
  json::write_key(out, "repo", true);
  json::write_string(out, s.repo);
  json::write_key(out, "path", true);
  json::write_string(out, s.path);
  json::write_key(out, "lines", true);
  if (s.lines) {
    out += '[';
    json::write_u64(out, s.lines->first);
    out += ',';
    json::write_u64(out, s.lines->second);
    out += ']';
  } else {
    out += "null";
  }
  json::write_key(out, "defs", true);
  out += '[';
  for (std::size_t i = 0; i < s.defs.size(); ++i) {
    if (i > 0) out += ',';
    json::write_string(out, s.defs[i]);
  }
  out += "]}";
}

void write_json(std::string& out, const std::vector<Step>& steps) {
  out += '[';
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) out += ',';
    write_json(out, steps[i]);
  }
  out += ']';
}

Trails& Trails::global() {
  static Trails trails;
  return trails;
}

std::vector<Step> Trails::record(const std::string& task, std::vector<Step> steps) {
  if (steps.empty()) return steps;
  std::lock_guard lock(mutex_);
  auto& trail = trails_[task];
  std::uint64_t last = trail.empty() ? 0 : trail.back().seq;
  for (Step& s : steps) s.seq = ++last;
  trail.insert(trail.end(), steps.begin(), steps.end());
  return steps;
}

std::vector<Step> Trails::steps(const std::string& task) const {
  std::lock_guard lock(mutex_);
  auto it = trails_.find(task);
  return it == trails_.end() ? std::vector<Step>{} : it->second;
}

std::vector<Step> Trails::take(const std::string& task) {
  std::lock_guard lock(mutex_);
  auto it = trails_.find(task);
  if (it == trails_.end()) return {};
  std::vector<Step> out = std::move(it->second);
  trails_.erase(it);
  return out;
}

void Trails::restore(const std::string& task, std::vector<Step> taken) {
  if (taken.empty()) return;
  std::lock_guard lock(mutex_);
  auto& trail = trails_[task];
  taken.insert(taken.end(), std::make_move_iterator(trail.begin()), std::make_move_iterator(trail.end()));
  std::uint64_t seq = 0;
  for (Step& s : taken) s.seq = ++seq;
  trail = std::move(taken);
}

std::vector<TrailFile> kept(const std::vector<Step>& steps) {
  std::map<std::pair<std::string, std::string>, TrailFile> files;
  std::size_t defs = 0;
  auto earliest = [](std::optional<std::int64_t>& slot, std::int64_t at) {
    if (!slot || at < *slot) slot = at;
  };
  for (const Step& s : steps) {
    auto key = std::make_pair(s.repo, s.path);
    auto it = files.find(key);
    if (it == files.end()) {
      if (files.size() >= kMaxFiles) continue;
      TrailFile f;
      f.repo = s.repo;
      f.path = s.path;
      it = files.emplace(std::move(key), std::move(f)).first;
    }
    TrailFile& file = it->second;
    if (s.kind == trail::Kind::Named && s.defs.empty()) earliest(file.named, s.at);
    if (s.kind == trail::Kind::Read && !s.lines) earliest(file.read, s.at);
    if (s.kind == trail::Kind::Edited) earliest(file.edited, s.at);
    for (const std::string& name : s.defs) {
      auto d = std::find_if(file.defs.begin(), file.defs.end(), [&](const TrailDef& x) { return x.name == name; });
      if (d == file.defs.end()) {
        if (defs >= kMaxDefs) continue;
        file.defs.push_back(TrailDef{name, std::nullopt, std::nullopt, std::nullopt});
        ++defs;
        d = file.defs.end() - 1;
      }
      earliest(s.kind == trail::Kind::Named ? d->named : s.kind == trail::Kind::Read ? d->read : d->edited, s.at);
    }
  }
  std::vector<TrailFile> out;
  out.reserve(files.size());
  for (auto& [key, file] : files) out.push_back(std::move(file));
  return out;
}

}  // namespace calvorine_machine::agent::trail
