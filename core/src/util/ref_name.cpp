/*
 * Refuses a name at the first rule it breaks, going from tests of its length and ends to a scan of
 * each byte.
 */
#include "util/ref_name.h"

namespace calvorine_core::util {

bool valid_ref_name(std::string_view name) {
  if (name.empty() || name.size() > 200) return false;
  const char first = name.front();
  if (first == '.' || first == '-' || first == '/') return false;
  if (name.ends_with('.') || name.ends_with('/') || name.ends_with(".lock")) return false;
  for (std::string_view bad : {"..", "//", "/.", "@{"}) {
    if (name.find(bad) != std::string_view::npos) return false;
  }
  if (name == "@") return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Without the cast, a signed char would make UTF-8 bytes negative, below 32, and refuse
    // non-ASCII names.
    if (u < 32 || u == 127) return false;
    if (std::string_view(" ~^:?*[\\").find(c) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace calvorine_core::util
