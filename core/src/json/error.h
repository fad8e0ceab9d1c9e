// The error of the JSON layer: a message and, for faults met while text is read, a position.
// Plain value; safe to copy between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace calvorine_core::json {

struct Position {
  std::uint32_t line = 1;    // counted from 1
  std::uint32_t column = 0;  // bytes read on that line
  bool operator==(const Position&) const = default;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Position pos) : message_(std::move(message)), pos_(pos) {}

  const std::string& message() const { return message_; }
  const std::optional<Position>& position() const { return pos_; }
  void set_position(Position p) { pos_ = p; }

  // The message, followed by " at line {} column {}" when the error has a position.
  std::string display() const;

 private:
  std::string message_;
  std::optional<Position> pos_;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace calvorine_core::json

// Propagates the error of a Result-returning expression; yields its value otherwise.
// (A GNU statement expression: both g++ and clang take it.)
#define CV_TRY(expr)                                                   \
  ({                                                                   \
    auto&& cv_try_result_ = (expr);                                    \
    if (!cv_try_result_) return std::unexpected(std::move(cv_try_result_).error()); \
    std::move(cv_try_result_).value();                                 \
  })

#define CV_TRY_VOID(expr)                                              \
  do {                                                                 \
    auto&& cv_try_result_ = (expr);                                    \
    if (!cv_try_result_) return std::unexpected(std::move(cv_try_result_).error()); \
  } while (0)
