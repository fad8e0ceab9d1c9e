// Sources over an in-memory value and over held content. Their errors carry no position.
#include <vector>

#include "json/source.h"

namespace calvorine_core::json {

namespace {

// Rebuilds held content as a JSON value: every object sorted, the last of equal keys kept.
Value to_sorted(Value&& v) {
  // A value that is neither array nor object passes through as it is; arrays are rebuilt slot by
  // slot and keep their order.
  if (v.is_array()) {
    for (Value& e : v.as_array()) e = to_sorted(std::move(e));
    return std::move(v);
  }
  if (!v.is_object()) return std::move(v);
  Object members = std::move(v.as_object());
  // Nested values are rebuilt first, then Value::object drops the earlier duplicates: members b:1,
  // a:2, b:3 come out as a:2, b:3.
  for (auto& m : members) m.second = to_sorted(std::move(m.second));
  return Value::object(std::move(members));
}

// Walks a tree with a cursor, cur_, and a stack of open containers, frames_. Opening a container
// pushes the current node; asking for the next element or key points cur_ at the next child, which
// the value readers then act on. The tree is borrowed: it must outlive the source, and a container
// being walked must not be resized.
class TreeSource final : public Source {
 public:
  TreeSource(Value* root, Setting setting, bool movable) : cur_(root), setting_(setting), movable_(movable) {}

  Setting setting() const override { return setting_; }

  Result<Next> peek() override {
    switch (cur_->kind()) {
      case Kind::Null: return Next::Null;
      case Kind::Bool: return Next::Bool;
      case Kind::U64:
      case Kind::I64:
      case Kind::F64: return Next::Number;
      case Kind::String: return Next::String;
      case Kind::Array: return Next::Array;
      case Kind::Object: return Next::Object;
    }
    return Next::Null;
  }

  Result<void> null() override { return {}; }
  Result<bool> boolean() override { return cur_->as_bool(); }

  Result<Number> number() override {
    Number n;
    n.kind = cur_->kind();
    // Any kind but U64 and I64 is read as a double, and std::get throws if the node is not a
    // number.
    if (n.kind == Kind::U64) n.u = cur_->as_u64();
    else if (n.kind == Kind::I64) n.i = cur_->as_i64();
    else n.f = cur_->as_f64();
    return n;
  }

  Result<std::string> string() override {
    if (movable_) return std::move(cur_->as_string());
    return cur_->as_string();
  }

  Result<void> begin_array() override {
    frames_.push_back({cur_, 0});
    return {};
  }

  Result<bool> next_element() override {
    Frame& f = frames_.back();
    Array& a = f.node->as_array();
    // The end is reported once per array, since the frame goes with it; a further call would act
    // on the enclosing frame.
    if (f.index == a.size()) {
      frames_.pop_back();
      return false;
    }
    cur_ = &a[f.index++];
    return true;
  }

  Result<void> begin_object() override {
    frames_.push_back({cur_, 0});
    return {};
  }

  Result<bool> next_key(std::string& key) override {
    auto* member = next_member();
    if (member == nullptr) return false;
    if (movable_) key = std::move(member->first);
    else key = member->first;
    return true;
  }

  // The key stays where it is: only values are moved out of held content.
  Result<bool> next_key_view(std::string&, std::string_view& key) override {
    auto* member = next_member();
    if (member == nullptr) return false;
    // The view points into the tree itself, so the scratch string goes unused.
    key = member->first;
    return true;
  }

  // Nothing has to be consumed: the next child is found from the frame's index, not from cur_.
  Result<void> skip() override { return {}; }

  Result<Value> take_value() override {
    if (!movable_) return *cur_;
    // Sorting happens here and not in hold, which hands content on with its input order and
    // duplicates.
    return to_sorted(std::move(*cur_));
  }

  Result<Value> hold() override {
    if (!movable_) return *cur_;
    return std::move(*cur_);
  }

  Error error(std::string message) const override { return Error(std::move(message)); }
  void locate(Error&) const override {}

  Error too_many(std::size_t expected) const override {
    // The array must still be open, as its frame gives the length. This is the full length, not
    // the count read so far.
    const std::size_t len = frames_.back().node->as_array().size();
    if (setting_ == Setting::Value)
      return Error("invalid length " + std::to_string(len) + ", expected fewer elements in array");
    return Error("invalid length " + std::to_string(len) + ", expected " + std::to_string(expected) +
                 (expected == 1 ? " element in sequence" : " elements in sequence"));
  }

  Error expected_value() const override { return Error("expected value"); }

 private:
  struct Frame {
    Value* node;
    std::size_t index;
  };
  // The open object's next member, its value made current; none (and the object closed) at its end.
  Object::value_type* next_member() {
    Frame& f = frames_.back();
    Object& o = f.node->as_object();
    if (f.index == o.size()) {
      frames_.pop_back();
      return nullptr;
    }
    auto& member = o[f.index++];
    cur_ = &member.second;
    return &member;
  }
  Value* cur_;
  Setting setting_;
  bool movable_;
  std::vector<Frame> frames_;
};

}  // namespace

std::unique_ptr<Source> value_source(const Value& v) {
  // Never written through: the source copies out of a value it cannot move from.
  return std::make_unique<TreeSource>(const_cast<Value*>(&v), Setting::Value, false);
}

// Strings, and keys read through next_key, are moved out of `held`, so it can be walked for its
// contents only once.
std::unique_ptr<Source> content_source(Value& held) {
  return std::make_unique<TreeSource>(&held, Setting::Content, true);
}

}  // namespace calvorine_core::json
