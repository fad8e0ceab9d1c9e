// Writing a value into a user-written command line so that /bin/sh reads it as plain text: the
// quoting that stands at a point of the line, and the value written for it. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvorine_machine::checks {

// `word` in single quotes, each single quote in it written as '\''.
std::string shell_word(std::string_view word);

// What a point of a command line stands in as the shell reads it.
enum class ShellContext : std::uint8_t {
  Bare,            // outside any quotes (also inside $(…), `…` and ${…} there)
  SingleQuoted,    // inside '…'
  DoubleQuoted,    // inside "…"
  DoubleBraced,    // in the word of ${name:-word} inside "…", where } also needs escaping
  Comment,         // after a # that starts a word, to the end of the line
  HereDoc,         // in the body of a here-document whose delimiter is unquoted: $ ` \ still act
  LiteralHereDoc,  // in the body of a here-document whose delimiter is quoted: nothing acts
};

// Reads a command line forward once; `at` must be asked for points in increasing order.
class ShellScan {
 public:
  explicit ShellScan(std::string_view command) : text_(command) {}
  ShellContext at(std::size_t offset);

 private:
  enum class Frame : std::uint8_t { Top, Paren, Arith, Backtick, Brace, Single, Double };
  struct PendingDoc {
    std::string delimiter;
    bool literal = false;
    bool strip_tabs = false;
  };
  void step();
  void begin_line_in_doc();
  void read_heredoc_word();
  bool at_word_start() const;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<Frame> frames_{Frame::Top};
  bool comment_ = false;
  std::vector<PendingDoc> pending_;  // here-documents whose bodies start at the next line
  bool in_doc_ = false;              // the front of pending_ is being read
  std::size_t doc_line_end_ = 0;     // the end of the body line being read
};

// `value` written so that the shell reads exactly its text at a point of `where`, never as code: a
// bare point takes one single-quoted word (nothing for an empty value), a quoted point the value
// escaped for those quotes, a comment the value on one line. None where nothing keeps it plain: a
// line break in a here-document's body could end the document and run what follows.
std::optional<std::string> shell_literal(std::string_view value, ShellContext where);

}  // namespace calvorine_machine::checks
