// JSON text already written in the order a reader expects, answered as it is (the JSON layer's
// values keep their members sorted). A plain value; any thread.
#pragma once

#include <string>

namespace calvorine_lib::tracker {

struct JsonText {
  std::string text;
};
inline void write_json(std::string& out, const JsonText& v) { out += v.text; }

}  // namespace calvorine_lib::tracker
