#include "static_model/pattern.h"

// Oniguruma's header and <regex.h> both define struct re_registers, so this file includes neither
// <regex.h> nor anything that pulls it in.
#include <oniguruma.h>

#include <mutex>

#include "util/utf8.h"

namespace calvorine_core::static_model {

namespace {

void initialize_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

std::string onig_message(int code, OnigErrorInfo* info) {
  OnigUChar buf[ONIG_MAX_ERROR_MESSAGE_LEN];
  const int n = info ? onig_error_code_to_str(buf, code, info) : onig_error_code_to_str(buf, code);
  return std::string(reinterpret_cast<const char*>(buf), n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

struct Pattern::Impl {
  regex_t* reg = nullptr;
  mutable std::mutex mu;  // guards searches on reg
  ~Impl() {
    if (reg) onig_free(reg);
  }
};

Pattern::Pattern(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

std::expected<Pattern, std::string> Pattern::compile(std::string_view pattern) {
  initialize_once();
  auto impl = std::make_unique<Impl>();
  OnigErrorInfo info{};
  const auto* begin = reinterpret_cast<const OnigUChar*>(pattern.data());
  const int rc = onig_new(&impl->reg, begin, begin + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                          ONIG_SYNTAX_RUBY, &info);
  if (rc != ONIG_NORMAL) {
    impl->reg = nullptr;
    return std::unexpected(onig_message(rc, &info));
  }
  return Pattern(std::move(impl));
}

std::vector<std::pair<std::size_t, std::size_t>> Pattern::matches(std::string_view text) const {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const auto* str = reinterpret_cast<const OnigUChar*>(text.data());
  const auto* end = str + text.size();
  std::lock_guard lock(impl_->mu);
  OnigRegion* region = onig_region_new();
  std::size_t at = 0;
  while (at <= text.size()) {
    const int pos = onig_search(impl_->reg, str, end, str + at, end, region, ONIG_OPTION_NONE);
    if (pos < 0) break;
    const auto b = static_cast<std::size_t>(region->beg[0]);
    const auto e = static_cast<std::size_t>(region->end[0]);
    if (e > b) {
      out.emplace_back(b, e);
      at = e;
      continue;
    }
    // An empty match yields nothing; step over one whole character.
    if (b >= text.size()) break;
    const std::size_t len = util::utf8_sequence_at(text, b);
    at = b + (len == 0 ? 1 : len);
  }
  onig_region_free(region, 1);
  return out;
}

}  // namespace calvorine_core::static_model
