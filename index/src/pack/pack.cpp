/*
 * Turns the files of a pack into a checked Analyzer, and settles which packs serve a repository.
 * Built-in packs come from the compiled-in table and repository packs from disk, but both pass
 * through from_files, which stops at the first problem. Disk packs are handled in two phases,
 * first listed with sizes and times, then read, so that for_repo can compare a signature of the
 * listing with its cache and skip the reading. resolve then merges the two sources, letting a
 * repository pack replace a built-in one of the same name and keeping one owner of tags per
 * language. The repository cache is shared between threads under a mutex, while the built-in packs
 * are loaded once per process.
 */
#include "pack/pack.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <atomic>
#include <mutex>
#include <ctime>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "modules/glob.h"
#include "pack/builtin_table.h"
#include "yaml_text/yaml.h"
#include "tags/tags.h"
#include "text/utf8.h"

namespace calvorine_index::pack {

using language::Language;
namespace fs = std::filesystem;

namespace {

using ErrorKind = PackError::Kind;

PackError invalid(const std::string& pack, std::string message) { return PackError{ErrorKind::Invalid, pack, "", std::move(message)}; }

// An absent file gives none; a present one must be UTF-8.
std::expected<std::optional<std::string_view>, PackError> read_text(const std::string& pack, const Files& files,
                                                                   const std::string& path) {
  // Three outcomes: an error for bad UTF-8, an empty optional for an absent file, or a view. The
  // view borrows from `files`, so the map must outlive it; whatever the Analyzer keeps has to be
  // copied out.
  auto it = files.find(path);
  if (it == files.end()) return std::optional<std::string_view>();
  if (!text::valid_utf8(it->second)) return std::unexpected(PackError{ErrorKind::NotUtf8, pack, path, ""});
  return std::optional<std::string_view>(it->second);
}

std::expected<std::string_view, PackError> read_required(const std::string& pack, const Files& files,
                                                        const std::string& path) {
  auto t = read_text(pack, files, path);
  if (!t) return std::unexpected(t.error());
  // The outer test was for an error; this one is for absence, which read_text reports as success
  // with an empty optional.
  if (!*t) return std::unexpected(PackError{ErrorKind::Missing, pack, path, ""});
  return **t;
}

bool non_empty_mapping(const Value& v) { return v.is_object() && !v.as_object().empty(); }

// The cast matters: isspace is undefined for a negative char, and bytes of a multi-byte UTF-8
// character are negative where char is signed.
std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::expected<void, PackError> require_mapping(const std::string& pack, const std::string& path, const std::string& id,
                                              const Value& value) {
  if (non_empty_mapping(value)) return {};
  return std::unexpected(invalid(pack, path + ": rule " + id + ": `rule` must be a non-empty mapping"));
}

// An end's rule first (named by the manifest), then its key (named by the folder).
std::expected<void, PackError> check_end(const std::string& folder, const std::string& manifest, const std::string& path,
                                        const std::string& id, const EdgeEnd& end) {
  if (auto r = require_mapping(manifest, path, id, end.rule); !r) return r;
  // Only the length and the first character are tested: `$` and `NAME` are refused, `$A` passes.
  if (end.key.size() < 2 || end.key[0] != '$') {
    return std::unexpected(invalid(folder, path + ": rule " + id + ": key " + pack::quoted(end.key) + " is not a metavariable like $NAME"));
  }
  return {};
}

// A refusal names a long glob by its start alone.
std::string glob_start(std::string_view g) {
  // Counted in characters, not bytes, so the cut never splits a UTF-8 sequence. A glob of 80
  // characters is shown whole; one of 81 loses its last and gets the ellipsis outside the quotes.
  constexpr std::size_t kShown = 80;
  if (text::char_count(g) <= kShown) return pack::quoted(g);
  return pack::quoted(text::first_chars(g, kShown)) + "…";
}

// `budget` is shared by every glob of the pack, so that what its facet rules keep compiled stays
// within one bound however many rules share it.
std::expected<void, PackError> check_facet(const std::string& folder, const std::string& manifest,
                                          const std::string& path, const FacetRule& r, std::size_t& budget) {
  const std::string at = path + ": rule " + r.id;
  // These two tests make `framework` present exactly when the facet is framework_glue, so later
  // code can rely on either one implying the other.
  if (r.facet == Facet::FrameworkGlue && !r.framework) return std::unexpected(invalid(folder, at + " is framework_glue but names no `framework`"));
  if (r.facet != Facet::FrameworkGlue && r.framework) return std::unexpected(invalid(folder, at + " names a `framework` but is not framework_glue"));
  // A facet rule has two shapes. Without a language it only labels files, so it needs `files` and
  // may not have a `rule`; with one it must have a `rule` to match in that language.
  if (!r.language) {
    if (r.rule) return std::unexpected(invalid(folder, at + " has a `rule` but no `language`"));
    if (r.files.empty()) return std::unexpected(invalid(folder, at + " has no `rule` to match and no `files` to label"));
  } else {
    if (!r.rule) return std::unexpected(invalid(folder, at + " names a `language` but has no `rule`"));
    if (auto m = require_mapping(manifest, path, r.id, *r.rule); !m) return m;
  }
  for (const auto* list : {&r.files, &r.ignores}) {
    for (const auto& g : *list) {
      // A long glob is named by its start; the bound counts the pack's globs before it too.
      auto compiled = modules::Glob::compile(g, budget);
      if (!compiled) {
        // Any error but kGlobBroken is about size, and there the earlier globs share the blame
        // because they drew on the same budget. A malformed glob is wrong by itself, so the suffix
        // is left off.
        const bool bound = compiled.error() != modules::kGlobBroken;
        return std::unexpected(invalid(folder, at + ": glob " + glob_start(g) + " " + compiled.error() +
                                                   (bound ? ", with the pack's globs before it" : "")));
      }
    }
  }
  return {};
}

std::expected<void, PackError> check_edge(const std::string& folder, const std::string& manifest,
                                         const std::string& path, const EdgeRule& r) {
  if (auto c = check_end(folder, manifest, path, r.id, r.from); !c) return c;
  if (auto c = check_end(folder, manifest, path, r.id, r.to); !c) return c;
  // The seam is optional, but once given all three words must hold more than white space: a `kind`
  // of two spaces is refused like an empty one.
  if (r.seam && (trimmed(r.seam->kind).empty() || trimmed(r.seam->from).empty() || trimmed(r.seam->to).empty())) {
    return std::unexpected(invalid(folder, path + ": rule " + r.id + ": `seam` needs a `kind` and a word for `from` and for `to`"));
  }
  return {};
}

std::expected<void, PackError> check_seam(const std::string& folder, const std::string& manifest,
                                         const std::string& path, const SeamRule& r) {
  // Equal means both ends or neither, and both cases are refused. The choice between the two ends
  // below depends on this test, since it dereferences `to` whenever `from` is absent.
  if (r.from.has_value() == r.to.has_value()) {
    return std::unexpected(invalid(folder, path + ": rule " + r.id +
                                               ": a seam rule has exactly one of `from` and `to`; two ends are an edge rule with a `seam`"));
  }
  if (auto c = check_end(folder, manifest, path, r.id, r.from ? *r.from : *r.to); !c) return c;
  if (trimmed(r.seam).empty() || trimmed(r.label).empty() || trimmed(r.outside).empty()) {
    return std::unexpected(invalid(folder, path + ": rule " + r.id + ": `seam`, `label` and `outside` must each say something"));
  }
  return {};
}

// The prefix test also takes files in deeper folders, such as `rules/a/b.yaml`. Anything else
// under `rules/`, say `rules/notes.md`, is passed over without an error.
bool is_rules_file(const std::string& path) {
  return path.starts_with("rules/") && (path.ends_with(".yaml") || path.ends_with(".yml"));
}

std::string file_name(Language l, std::string_view kind) { return std::string(kind) + "." + std::string(language::name(l)) + ".scm"; }

}  // namespace

// Joins the text shared by all languages with a language's own, shared first. The line break keeps
// the last line of one from running into the first of the other, which would matter if the shared
// text ended in a comment. None is returned only if both are absent; an empty file still counts as
// present.
std::optional<std::string> join(std::optional<std::string_view> shared, std::optional<std::string_view> own_text) {
  if (shared && own_text) return std::string(*shared) + "\n" + std::string(*own_text);
  if (shared) return std::string(*shared);
  if (own_text) return std::string(*own_text);
  return std::nullopt;
}

// The order of the steps carries meaning. The manifest comes first because its languages decide
// which query files are looked up, tags come before the imports and contract queries that depend
// on them, and the manifest's fields are moved out only at the end, after their last use. `name`
// is the folder's name and serves for errors; the finished pack goes by the manifest's.
std::expected<Analyzer, PackError> Analyzer::from_files(const std::string& name, std::optional<std::string> dir,
                                                        const Files& files) {
  Analyzer a;
  auto manifest_text = read_required(name, files, "analyzer.yaml");
  if (!manifest_text) return std::unexpected(manifest_text.error());
  auto manifest = read_manifest(name, *manifest_text);
  if (!manifest) return std::unexpected(manifest.error());
  const std::string mname = manifest->name;

  auto notes = read_required(name, files, "NOTES.md");
  if (!notes) return std::unexpected(notes.error());

  // Views into `files`, in the order tags, imports, contract; the indices 0, 1 and 2 below rely on
  // it.
  std::optional<std::string_view> shared[3];
  const char* shared_names[3] = {"tags.scm", "imports.scm", "contract.scm"};
  for (int i = 0; i < 3; ++i) {
    auto t = read_text(name, files, shared_names[i]);
    if (!t) return std::unexpected(t.error());
    shared[i] = *t;
  }
  // The loop below runs once per language, so without this test a pack with no languages would
  // have its shared queries dropped in silence.
  if (manifest->languages.empty()) {
    if (shared[0] || shared[1] || shared[2]) {
      return std::unexpected(invalid(name, "tags.scm, imports.scm or contract.scm with no `languages` to parse them as"));
    }
  }
  for (Language l : manifest->languages) {
    const std::string lname(language::name(l));
    auto tags_own = read_text(name, files, file_name(l, "tags"));
    if (!tags_own) return std::unexpected(tags_own.error());
    if (auto t = join(shared[0], *tags_own)) a.tags[l] = std::move(*t);
    auto imports_own = read_text(name, files, file_name(l, "imports"));
    if (!imports_own) return std::unexpected(imports_own.error());
    if (auto t = join(shared[1], *imports_own)) {
      // Tests a.tags rather than the language's own file, so a shared tags.scm is enough. That is
      // why the tags of a language are stored before its imports are looked at.
      if (!a.tags.contains(l)) return std::unexpected(invalid(name, "imports for " + lname + " without a tags query to scope"));
      a.imports[l] = std::move(*t);
    }
    auto contract_own = read_text(name, files, file_name(l, "contract"));
    if (!contract_own) return std::unexpected(contract_own.error());
    if (auto t = join(shared[2], *contract_own)) {
      if (!a.tags.contains(l)) {
        return std::unexpected(invalid(name, "a contract query for " + lname + " without a tags query to name its definitions"));
      }
      a.contract[l] = std::move(*t);
    }
  }

  // The queries are compiled to refuse a broken pack now; the index takes the same compiled ones.
  for (const auto& [l, tags_text] : a.tags) {
    std::optional<std::string_view> imports;
    if (auto it = a.imports.find(l); it != a.imports.end()) imports = it->second;
    auto ex = tags::compiled_extractor(l, tags_text, imports);
    if (!ex) return std::unexpected(PackError{ErrorKind::Query, mname, "", ex.error().display()});
  }
  for (const auto& [l, contract_text] : a.contract) {
    auto q = tags::compile(l, "contract.scm", contract_text);
    if (!q) return std::unexpected(PackError{ErrorKind::Query, mname, "", q.error().display()});
  }

  // One budget for the whole pack, drawn down across all its rule files; each call of from_files
  // starts afresh.
  std::size_t glob_budget = modules::kMaxGlobBytes;
  for (const auto& [path, bytes] : files) {
    if (!is_rules_file(path)) continue;
    if (!text::valid_utf8(bytes)) return std::unexpected(PackError{ErrorKind::NotUtf8, mname, path, ""});
    auto docs = yaml::read_stream(bytes);
    if (!docs) return std::unexpected(PackError{ErrorKind::Parse, mname, path, docs.error()});
    // One file may hold several YAML documents, and each is a rule of its own. A rule is kept only
    // after its check passes, but one bad rule refuses the whole pack.
    for (auto& doc : *docs) {
      if (doc.find("facet")) {
        auto r = facet_from_value(mname, path, std::move(doc));
        if (!r) return std::unexpected(r.error());
        if (auto c = check_facet(name, mname, path, *r, glob_budget); !c) return std::unexpected(c.error());
        a.facets.push_back(std::move(*r));
      } else if (doc.find("edge")) {
        auto r = edge_from_value(mname, path, std::move(doc));
        if (!r) return std::unexpected(r.error());
        if (auto c = check_edge(name, mname, path, *r); !c) return std::unexpected(c.error());
        a.edges.push_back(std::move(*r));
      } else if (doc.find("seam")) {
        auto r = seam_from_value(mname, path, std::move(doc));
        if (!r) return std::unexpected(r.error());
        if (auto c = check_seam(name, mname, path, *r); !c) return std::unexpected(c.error());
        a.seams.push_back(std::move(*r));
      } else {
        return std::unexpected(invalid(name, path + ": a rule needs `facet`, `edge` or `seam` to say what it adds"));
      }
    }
  }

  // Ids must be unique across all three kinds of rule, not just within one. The views point into
  // the rules, so they are gathered once the vectors have stopped growing. Sorting puts equal ids
  // side by side: b, a, b becomes a, b, b, and adjacent_find stops at b.
  std::vector<std::string_view> ids;
  for (const auto& r : a.facets) ids.push_back(r.id);
  for (const auto& r : a.edges) ids.push_back(r.id);
  for (const auto& r : a.seams) ids.push_back(r.id);
  std::sort(ids.begin(), ids.end());
  if (auto d = std::adjacent_find(ids.begin(), ids.end()); d != ids.end()) {
    return std::unexpected(invalid(name, "rule id " + std::string(*d) + " is used twice"));
  }

  auto expected_text = read_required(name, files, "fixture/expected.yaml");
  if (!expected_text) return std::unexpected(expected_text.error());
  auto expected = read_expected(mname, *expected_text);
  if (!expected) return std::unexpected(expected.error());
  a.fixture.expected = std::move(*expected);
  for (const auto& [path, bytes] : files) {
    if (!path.starts_with("fixture/") || path == "fixture/expected.yaml") continue;
    if (!text::valid_utf8(bytes)) return std::unexpected(PackError{ErrorKind::NotUtf8, mname, path, ""});
    // 8 is the length of `fixture/`, so `fixture/src/main.rs` is kept as `src/main.rs`. The bytes
    // are copied, as the Analyzer outlives `files`.
    a.fixture.sources.emplace(path.substr(8), bytes);
  }

  a.name = mname;
  a.description = std::move(manifest->description);
  a.languages = std::move(manifest->languages);
  a.frameworks = std::move(manifest->frameworks);
  a.notes = std::string(*notes);
  a.dir = std::move(dir);
  return a;
}

namespace {

// A link back up the tree would walk for ever: the walk stops this deep.
constexpr int kMaxTreeDepth = 32;

// One file a walk found: its key, the path it is read through (a link already resolved) and what
// lstat and stat said of it, which is also what tells an unchanged pack from an edited one.
struct Listed {
  // Relative to the walk's root and separated by `/`. It may have been altered to make it valid
  // UTF-8, so files are opened through `path` instead.
  std::string key;
  std::string path;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  // Setting a file's modification time by hand still moves its ctime, so an edit that restores the
  // old mtime shows up here.
  std::int64_t ctime_ns = 0;
  // With `dev` it identifies the file itself, so one swapped for another of equal size and times
  // is noticed.
  std::uint64_t ino = 0;
  std::uint64_t dev = 0;
};

std::int64_t nanos(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// Compares whole path components, so /work/repo2 is not inside /work/repo although the text begins
// alike. The boundary counts as inside itself. Both paths must be canonical, because a `..` or a
// link in them is not resolved here.
bool inside(const fs::path& p, const fs::path& boundary) {
  auto [b, q] = std::mismatch(boundary.begin(), boundary.end(), p.begin(), p.end());
  return b == boundary.end();
}

// For messages only: the conversion may change bytes, so the result need not name a real file.
std::string shown(const fs::path& p) { return text::lossy_utf8(p.string()); }

// Lists the pack's files without reading them: folders and regular files, and links whose target
// lies inside `boundary`; anything else (a device, a FIFO, a socket, a link out) ends the walk.
std::expected<void, std::string> list_tree(const fs::path& root, const fs::path& dir, const fs::path& boundary,
                                           std::vector<Listed>& out, std::uint64_t& bytes, int depth) {
  // The pack's own folder is depth 0, so folders 32 levels below it are still walked and the next
  // level ends the walk.
  if (depth > kMaxTreeDepth) return std::unexpected(shown(dir) + ": folders nest deeper than " + std::to_string(kMaxTreeDepth));
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec.message());
    const fs::path p = it->path();
    struct stat st {};
    // lstat describes the link itself, which is how links are noticed. For a link, `st` is then
    // overwritten with what stat says of the target, so the tests below judge the target.
    if (::lstat(p.c_str(), &st) != 0) return std::unexpected(shown(p) + ": " + std::strerror(errno));
    fs::path target = p;
    if (S_ISLNK(st.st_mode)) {
      target = fs::canonical(p, ec);
      if (ec) return std::unexpected(shown(p) + ": a link that leads nowhere (" + ec.message() + ")");
      if (!inside(target, boundary)) return std::unexpected(shown(p) + ": a link out of the repository, not read");
      if (::stat(target.c_str(), &st) != 0) return std::unexpected(shown(p) + ": " + std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) {
      // Descends through `p`, not `target`, so that files in a linked folder get keys under the
      // link's place. Such a link can form a loop, which the depth limit ends.
      if (auto r = list_tree(root, p, boundary, out, bytes, depth + 1); !r) return r;
      continue;
    }
    if (!S_ISREG(st.st_mode)) return std::unexpected(shown(p) + ": not a regular file, not read");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kMaxPackFileBytes) {
      return std::unexpected(shown(p) + ": " + std::to_string(size) + " bytes, more than a pack file may hold (" +
                             std::to_string(kMaxPackFileBytes) + ")");
    }
    // `bytes` and `out` are shared by the whole recursion, so both limits hold for the pack and
    // not for each folder. A total equal to the limit still passes.
    bytes += size;
    if (bytes > kMaxPackBytes) return std::unexpected("more than " + std::to_string(kMaxPackBytes) + " bytes of files");
    if (out.size() >= kMaxPackFiles) return std::unexpected("more than " + std::to_string(kMaxPackFiles) + " files");
    // Lexically: a link's key is where it stands, not where it leads.
    std::string key = text::lossy_utf8(p.lexically_relative(root).string());
    // from_files looks for prefixes such as `rules/` and `fixture/`, so keys need one kind of
    // separator.
    std::replace(key.begin(), key.end(), '\\', '/');
    out.push_back(Listed{std::move(key), target.string(), size, nanos(st.st_mtim), nanos(st.st_ctim),
                         static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_dev)});
  }
  // A failed increment can leave the iterator at its end, and then the loop stops before its own
  // test of `ec`. Without this one a half-read folder would pass for a complete one.
  if (ec) return std::unexpected(ec.message());
  return {};
}

// Reads one listed file: opened without following a link, refused unless it is still a regular
// file within the size it was listed with (plus the cap, should it have grown since).
std::expected<std::string, std::string> read_listed(const Listed& f) {
  // The file may have been replaced since it was listed. O_NOFOLLOW refuses a link now standing at
  // the path's last component, and O_NONBLOCK keeps the open from hanging on a FIFO until a writer
  // appears.
  const int fd = ::open(f.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(f.key + ": cannot be read (" + std::strerror(errno) + ")");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file that is tested is the one that is
  // read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(f.key + ": not a regular file, not read");
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any data came, which is no failure, so it is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(f.key + ": cannot be read (" + std::strerror(errno) + ")");
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    // Tested after each chunk, so a file that keeps growing costs at most one buffer, 65536 bytes,
    // beyond the cap.
    if (bytes.size() > kMaxPackFileBytes) return std::unexpected(f.key + ": grew past " + std::to_string(kMaxPackFileBytes) + " bytes while read");
  }
  return bytes;
}

// The repository a pack folder belongs to when it stands in a pack root, else the folder itself:
// links may lead anywhere inside it and nowhere else.
fs::path boundary_of(const fs::path& dir) {
  // For /work/repo/.calvorine/analyzers/web the boundary is /work/repo, so its packs may link to
  // files elsewhere in the repository. For /tmp/web it is /tmp/web.
  const fs::path parent = dir.parent_path();
  if (parent.filename() == "analyzers" && parent.parent_path().filename() == ".calvorine") return parent.parent_path().parent_path();
  return dir;
}

// Links in the boundary itself are resolved here, since `inside` compares it with canonical
// targets. A path that does not exist is an error.
std::expected<fs::path, std::string> canonical_boundary(const fs::path& b) {
  std::error_code ec;
  fs::path c = fs::canonical(b, ec);
  if (ec) return std::unexpected(shown(b) + ": " + ec.message());
  return c;
}

std::expected<std::vector<Listed>, std::string> list_pack(const fs::path& dir, const fs::path& boundary) {
  std::vector<Listed> listed;
  // The total starts at zero for each pack, so one large pack does not use up another's allowance.
  std::uint64_t bytes = 0;
  if (auto r = list_tree(dir, dir, boundary, listed, bytes, 0); !r) return std::unexpected(r.error());
  return listed;
}

std::expected<void, std::string> read_all(const std::vector<Listed>& listed, Files& files) {
  for (const auto& f : listed) {
    auto bytes = read_listed(f);
    if (!bytes) return std::unexpected(bytes.error());
    // Should two files end up with the same key, the later one replaces the earlier. After a
    // failure `files` keeps what was read so far.
    files[f.key] = std::move(*bytes);
  }
  return {};
}

std::string pack_name_of(const fs::path& dir) {
  const std::string last = dir.filename().string();
  return text::valid_utf8(last) ? last : "?";
}

// Takes the listing as an outcome, so a folder that could not be listed becomes an Io error in the
// same place as one that could not be read.
std::expected<Analyzer, PackError> load_listed(const fs::path& dir, const std::expected<std::vector<Listed>, std::string>& listed) {
  const std::string name = pack_name_of(dir);
  if (!listed) return std::unexpected(PackError{ErrorKind::Io, name, "", listed.error()});
  Files files;
  if (auto r = read_all(*listed, files); !r) return std::unexpected(PackError{ErrorKind::Io, name, "", r.error()});
  return Analyzer::from_files(name, dir.string(), files);
}

// One entry of the pack root: a folder with its listing, or why it is not read.
struct RootEntry {
  fs::path dir;
  std::expected<std::vector<Listed>, std::string> listed;
};

// The pack folders under the repository's pack root, in byte order of their names, each listed;
// a folder reached by a link out of the repository is listed as refused.
std::vector<RootEntry> list_repo(const fs::path& repo_root) {
  std::vector<RootEntry> out;
  const fs::path root = repo_root / ".calvorine" / "analyzers";
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  // A repository with no pack root is the ordinary case and gives no entries, hence no problem to
  // report.
  if (ec) return out;
  if (!inside(real_root, repo_root)) {
    out.push_back(RootEntry{root, std::unexpected(std::string("the pack root is a link out of the repository, not read"))});
    return out;
  }
  fs::directory_iterator it(root, ec);
  if (ec) return out;
  std::vector<std::pair<fs::path, bool>> folders;  // the folder, and whether it leads out
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    const fs::path real = fs::canonical(it->path(), e2);
    // Stray files and links that lead nowhere are skipped here, unlike inside a pack, where a dead
    // link refuses the pack.
    if (e2 || !fs::is_directory(real, e2)) continue;
    folders.emplace_back(it->path(), !inside(real, repo_root));
  }
  // A directory is iterated in no fixed order, and the order counts in resolve: the later of two
  // packs with one name wins, and the first to define a language's tags keeps them.
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.first.native() < b.first.native(); });
  for (const auto& [dir, out_of_repo] : folders) {
    if (out_of_repo) out.push_back(RootEntry{dir, std::unexpected(shown(dir) + ": a link out of the repository, not read")});
    else out.push_back(RootEntry{dir, list_pack(dir, repo_root)});
  }
  return out;
}

// What the listing says of every file: an edit, a new file or a removed one changes it.
std::string signature(const std::vector<RootEntry>& entries) {
  std::string sig;
  for (const auto& e : entries) {
    // A path cannot contain a zero byte, so it marks where one ends and the next begins. The `!`
    // below sets a refused entry apart, and its error text is part of the signature, so a changed
    // reason is noticed too.
    sig += e.dir.native();
    sig += '\0';
    if (!e.listed) {
      sig += "!" + e.listed.error();
      sig += '\0';
      continue;
    }
    for (const auto& f : *e.listed) {
      sig += f.key + '\0' + f.path + '\0';
      for (std::uint64_t n : {f.size, static_cast<std::uint64_t>(f.mtime_ns), static_cast<std::uint64_t>(f.ctime_ns), f.ino, f.dev}) {
        sig += std::to_string(n);
        sig += ',';
      }
    }
    sig += '\x01';
  }
  return sig;
}

// Files changed this recently may change again within the clock's grain without a visible
// difference, so packs holding them are read again on the next call.
constexpr std::int64_t kSettledNanos = 2'000'000'000;

bool settled(const std::vector<RootEntry>& entries) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // With the clock at 10 s the limit is 8 s, so a file modified at 9 s leaves the packs unsettled;
  // at 12 s the limit is 10 s and it passes. A modification time in the future counts as unsettled
  // as well.
  const std::int64_t limit = nanos(now) - kSettledNanos;
  for (const auto& e : entries) {
    if (!e.listed) continue;
    for (const auto& f : *e.listed) {
      if (f.mtime_ns > limit) return false;
    }
  }
  return true;
}

// The packs of recently opened repositories (`repo_cache_mutex` guards them), newest first.
struct CachedRepo {
  std::string repo;
  // The signature the packs were loaded under; an entry serves only while a new listing gives the
  // same one.
  std::string signature;
  Analyzers analyzers;
};
constexpr std::size_t kCachedRepos = 32;
std::mutex repo_cache_mutex;
std::vector<CachedRepo> repo_cache;
// Counts loads that the cache could not answer. It is atomic because it is raised outside the
// mutex.
std::atomic<std::size_t> repo_reads{0};

}  // namespace

// `root` sets the boundary for links and is what keys are relative to, while `dir` is where the
// walk starts. With `dir` a subfolder `a` of `root`, a file `b` in it gets the key `a/b`.
std::expected<void, std::string> read_tree(const std::string& root, const std::string& dir, Files& files) {
  auto boundary = canonical_boundary(boundary_of(root));
  if (!boundary) return std::unexpected(boundary.error());
  std::vector<Listed> listed;
  std::uint64_t bytes = 0;
  if (auto r = list_tree(root, dir, *boundary, listed, bytes, 0); !r) return r;
  return read_all(listed, files);
}

std::expected<Analyzer, PackError> Analyzer::load_dir(const std::string& dir) {
  auto boundary = canonical_boundary(boundary_of(dir));
  if (!boundary) return std::unexpected(PackError{ErrorKind::Io, pack_name_of(dir), "", boundary.error()});
  return load_listed(dir, list_pack(dir, *boundary));
}

// Reads every pack on each call, bypassing the cache and leaving the counter alone. A repository
// path that cannot be resolved gives an empty list, not an error.
std::vector<std::expected<Analyzer, PackError>> load_repo(const std::string& repo) {
  std::vector<std::expected<Analyzer, PackError>> out;
  auto boundary = canonical_boundary(repo);
  if (!boundary) return out;
  for (const auto& e : list_repo(*boundary)) out.push_back(load_listed(e.dir, e.listed));
  return out;
}

std::size_t repo_pack_reads() { return repo_reads.load(); }

Analyzers Analyzers::resolve(std::vector<Analyzer> builtin, std::vector<std::expected<Analyzer, PackError>> repository) {
  Analyzers out;
  out.packs = std::move(builtin);
  for (auto& outcome : repository) {
    if (!outcome) {
      out.problems.push_back(outcome.error().display());
      continue;
    }
    // Compares manifest names, not folder names, and also drops an earlier repository pack of that
    // name. It must run before the move below, which empties `outcome`.
    std::erase_if(out.packs, [&](const Analyzer& p) { return p.name == outcome->name; });
    out.packs.push_back(std::move(*outcome));
  }
  std::map<Language, std::string> owner;
  std::set<std::string> ignored;
  for (const auto& p : out.packs) {
    for (const auto& [l, _] : p.tags) {
      // emplace leaves an existing owner in place, so the first pack in the list keeps the
      // language. Built-in packs stand before repository ones; to take over a built-in pack's
      // language, a repository pack has to take its name.
      auto [it, fresh] = owner.emplace(l, p.name);
      if (fresh) continue;
      out.problems.push_back("packs " + it->second + " and " + p.name + " both define " + std::string(language::name(l)) +
                             " tags; " + p.name + " is ignored");
      ignored.insert(p.name);
    }
  }
  // Removed only now because the loop above is still walking `out.packs`. A pack that clashes over
  // one language is dropped whole, with its rules and its other languages.
  std::erase_if(out.packs, [&](const Analyzer& p) { return ignored.contains(p.name); });
  return out;
}

std::vector<std::expected<Analyzer, PackError>> try_builtin_packs() {
  const auto table = builtin_table();
  // One slot per pack, sized beforehand, so each thread writes its own without a lock and the
  // results stay in table order. The slots are optional because they are empty until their thread
  // is done.
  std::vector<std::optional<std::expected<Analyzer, PackError>>> made(table.size());
  {
    // Each pack on a thread of its own: compiling their queries is most of the first open.
    std::vector<std::jthread> loading;
    for (std::size_t i = 0; i < table.size(); ++i) {
      // `i` is captured by value since the loop goes on changing it. The references stay valid
      // because the jthreads join when `loading` is destroyed at the end of the block, and only
      // after that is `made` read.
      loading.emplace_back([&table, &made, i] {
        Files files;
        for (const auto& f : table[i].files) files.emplace(std::string(f.path), std::string(f.bytes));
        made[i] = Analyzer::from_files(std::string(table[i].name), std::nullopt, files);
      });
    }
  }
  std::vector<std::expected<Analyzer, PackError>> out;
  for (auto& m : made) out.push_back(std::move(*m));
  return out;
}

std::vector<std::string> builtin_names() {
  std::vector<std::string> out;
  for (const auto& entry : builtin_table()) out.emplace_back(entry.name);
  return out;
}

// The first caller loads the packs while concurrent callers wait, as C++ guarantees for a local
// static. Each call returns a copy, which resolve is free to move from and cut down.
std::vector<Analyzer> builtin_packs() {
  // The table never changes while the program runs, so one load serves every index opened.
  static const std::vector<Analyzer> loaded = [] {
    std::vector<Analyzer> out;
    for (auto& p : try_builtin_packs()) {
      if (!p) {
        // A broken built-in pack is a defect of the program itself: nothing can be indexed right.
        std::fprintf(stderr, "%s%s\n", std::string(kBrokenBuiltin).c_str(), p.error().display().c_str());
        std::abort();
      }
      out.push_back(std::move(*p));
    }
    return out;
  }();
  return loaded;
}

// Goes through resolve even with no repository packs, so the rule of one owner per language holds
// here too.
Analyzers Analyzers::builtin() { return resolve(builtin_packs(), {}); }

Analyzers Analyzers::for_repo(const std::string& repo) {
  auto boundary = canonical_boundary(repo);
  if (!boundary) return builtin();
  // Listing is a few stat calls; reading and checking the packs (their queries compiled) is what
  // an unchanged folder is spared.
  auto entries = list_repo(*boundary);
  // Taken before any file is read. If a file changes between listing and reading, the next listing
  // gives another signature and the packs are loaded again.
  std::string sig = signature(entries);
  {
    std::lock_guard lock(repo_cache_mutex);
    for (const auto& c : repo_cache) {
      // The analyzers are copied out while the lock is held. A hit does not move its entry
      // forward, so the cache is ordered by when packs were loaded, not by when they were last
      // used.
      if (c.repo == boundary->native() && c.signature == sig) return c.analyzers;
    }
  }
  ++repo_reads;
  std::vector<std::expected<Analyzer, PackError>> loaded;
  // Runs without the lock, so a slow load does not hold up other repositories. Two threads may
  // load the same one at once; each gets its own result.
  for (const auto& e : entries) loaded.push_back(load_listed(e.dir, e.listed));
  Analyzers out = resolve(builtin_packs(), std::move(loaded));
  if (!settled(entries)) return out;
  std::lock_guard lock(repo_cache_mutex);
  // Leaves at most one entry per repository, whether the old one is out of date or was just put in
  // by another thread.
  std::erase_if(repo_cache, [&](const CachedRepo& c) { return c.repo == boundary->native(); });
  repo_cache.insert(repo_cache.begin(), CachedRepo{boundary->native(), std::move(sig), out});
  // New entries go in at the front, so the resize drops the oldest.
  if (repo_cache.size() > kCachedRepos) repo_cache.resize(kCachedRepos);
  return out;
}

}  // namespace calvorine_index::pack
