/*
 * Writes a value as shell text for a given kind of quoting, and finds which kind stands at an
 * offset by walking the command with a stack of open quotes and expansions. at() drives step() up
 * to the offset and maps the innermost frame to the ShellContext that shell_literal() takes. A
 * "<<" queues its delimiter in pending_, and the next line break read outside quotes starts the
 * queued bodies, which begin_line_in_doc() then checks line by line. The scan keeps its place
 * between calls and cannot go back.
 */
#include "checks/shell_words.h"

#include <algorithm>
#include <iterator>

namespace calvorine_machine::checks {

namespace {

// Serves two tests: a "#" starts a comment only after one of these or at the start of the text,
// and a here-document's delimiter stops at one.
constexpr std::string_view kWordEnds = " \t\n;&|<>()";

// Each set of specials passed in includes the backslash, so that a backslash in the value cannot
// pair with the character after it: for double quotes, a\$b becomes a\\\$b.
std::string escaped(std::string_view value, std::string_view specials) {
  std::string out;
  out.reserve(value.size() + 8);
  for (char c : value) {
    if (specials.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string shell_word(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
      // written and the quoting reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::optional<std::string> shell_literal(std::string_view value, ShellContext where) {
  switch (where) {
    case ShellContext::Bare: return value.empty() ? std::string() : shell_word(value);
    case ShellContext::SingleQuoted: {
      std::string word = shell_word(value);
      // The surrounding quotes already stand in the command line, so only the inside is kept: it's
      // gives it'\''s.
      return word.substr(1, word.size() - 2);
    }
    case ShellContext::DoubleQuoted: return escaped(value, "\\\"$`");
    case ShellContext::DoubleBraced: return escaped(value, "\\\"$`}");
    case ShellContext::Comment: {
      std::string line(value);
      for (char& c : line) {
        // A line break would end the comment and let the rest be read as commands.
        if (c == '\n' || c == '\r') c = ' ';
      }
      return line;
    }
    case ShellContext::HereDoc:
      if (value.find('\n') != std::string_view::npos) return std::nullopt;
      // Quote characters are plain text in a here-document's body, so they are left without a
      // backslash, which would show up in the output.
      return escaped(value, "\\$`");
    case ShellContext::LiteralHereDoc:
      if (value.find('\n') != std::string_view::npos) return std::nullopt;
      return std::string(value);
  }
  return std::nullopt;
}

ShellContext ShellScan::at(std::size_t offset) {
  while (pos_ < offset && pos_ < text_.size()) step();
  // Tested before the frames, which stay as they were when the body began. While in_doc_ is set,
  // pending_ is not empty.
  if (in_doc_) return pending_.front().literal ? ShellContext::LiteralHereDoc : ShellContext::HereDoc;
  if (comment_) return ShellContext::Comment;
  // The word of ${name:-word} is read as the text around the braces is: quotes work in it only
  // outside double quotes.
  auto frame = frames_.rbegin();
  while (*frame == Frame::Brace && std::next(frame) != frames_.rend()) ++frame;
  // Set when at least one brace was skipped: in "${a:-x the stack is Top, Double, Brace, and the
  // walk ends on Double.
  const bool braced = frame != frames_.rbegin();
  switch (*frame) {
    case Frame::Single: return ShellContext::SingleQuoted;
    case Frame::Double: return braced ? ShellContext::DoubleBraced : ShellContext::DoubleQuoted;
    default: return ShellContext::Bare;
  }
}

bool ShellScan::at_word_start() const { return pos_ == 0 || kWordEnds.find(text_[pos_ - 1]) != std::string_view::npos; }

// At the start of a body line: a line that is the delimiter ends that document and the next
// pending one (if any) starts on the following line.
void ShellScan::begin_line_in_doc() {
  while (!pending_.empty()) {
    const std::size_t found = text_.find('\n', pos_);
    const std::size_t end = found == std::string_view::npos ? text_.size() : found;
    std::string_view line = text_.substr(pos_, end - pos_);
    if (pending_.front().strip_tabs) {
      while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
    }
    // The whole line must match, so "EOF " with a trailing space is still body text. After "<<A
    // <<B", the line A drops the first document and the loop tests the following line against B.
    if (line != pending_.front().delimiter) {
      in_doc_ = true;
      // The end is an offset into the whole text, untouched by the tab stripping. For a last line
      // without a line break it is the text's size, which step() never passes, so the document
      // stays open.
      doc_line_end_ = end;
      return;
    }
    pending_.erase(pending_.begin());
    pos_ = found == std::string_view::npos ? text_.size() : end + 1;
  }
  in_doc_ = false;
}

// Just past "<<": the delimiter word, with whether any of it was quoted.
void ShellScan::read_heredoc_word() {
  PendingDoc doc;
  if (pos_ < text_.size() && text_[pos_] == '-') {
    doc.strip_tabs = true;
    ++pos_;
  }
  while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  while (pos_ < text_.size() && kWordEnds.find(text_[pos_]) == std::string_view::npos) {
    const char c = text_[pos_];
    if (c == '\'' || c == '"') {
      doc.literal = true;
      const std::size_t close = text_.find(c, pos_ + 1);
      const std::size_t end = close == std::string_view::npos ? text_.size() : close;
      // Quoted and bare pieces join into one delimiter, and any quoting makes the body literal:
      // E"O"F gives EOF with literal set.
      doc.delimiter += text_.substr(pos_ + 1, end - pos_ - 1);
      pos_ = close == std::string_view::npos ? text_.size() : close + 1;
    } else if (c == '\\') {
      doc.literal = true;
      if (pos_ + 1 < text_.size()) doc.delimiter += text_[pos_ + 1];
      pos_ += 2;
    } else {
      doc.delimiter += c;
      ++pos_;
    }
  }
  // For "<<<" the third "<" ends the word at once, so the delimiter is empty and no document is
  // queued.
  if (!doc.delimiter.empty()) pending_.push_back(std::move(doc));
}

void ShellScan::step() {
  const char c = text_[pos_];
  const char next = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
  if (in_doc_) {
    ++pos_;
    if (pos_ - 1 == doc_line_end_) begin_line_in_doc();
    return;
  }
  if (comment_) {
    ++pos_;
    if (c != '\n') return;
    comment_ = false;
    begin_line_in_doc();
    return;
  }
  const Frame top = frames_.back();
  // Must come before the backslash test, because a backslash inside single quotes is plain text.
  if (top == Frame::Single) {
    if (c == '\'') frames_.pop_back();
    ++pos_;
    return;
  }
  // The escaped character is skipped along with the backslash so that it opens or closes nothing.
  // At the end of the text this leaves pos_ one past it, which the loop in at() allows for.
  if (c == '\\') {
    pos_ += 2;
    return;
  }
  if (top == Frame::Double) {
    if (c == '"') {
      frames_.pop_back();
      ++pos_;
      return;
    }
  } else {
    if (c == '\'' || c == '"') {
      frames_.push_back(c == '\'' ? Frame::Single : Frame::Double);
      ++pos_;
      return;
    }
    if (c == '#' && at_word_start()) {
      comment_ = true;
      ++pos_;
      return;
    }
    // A closer counts only for the frame it belongs to, so a ")" directly inside ${…} pops
    // nothing.
    if ((c == ')' && top == Frame::Paren) || (c == '}' && top == Frame::Brace) || (c == '`' && top == Frame::Backtick)) {
      frames_.pop_back();
      ++pos_;
      return;
    }
    if (c == ')' && top == Frame::Arith && next == ')') {
      frames_.pop_back();
      pos_ += 2;
      return;
    }
    // A plain "(" gets a frame too, so that its ")" does not close an enclosing "$(": in
    // $((1+(2))) the first ")" pops this frame and the last two pop Arith.
    if (c == '(') {
      frames_.push_back(Frame::Paren);
      ++pos_;
      return;
    }
    // In $((…)), << shifts.
    if (c == '<' && next == '<' && std::find(frames_.begin(), frames_.end(), Frame::Arith) == frames_.end()) {
      pos_ += 2;
      read_heredoc_word();
      return;
    }
    if (c == '\n') {
      ++pos_;
      begin_line_in_doc();
      return;
    }
  }
  if (c == '`') {
    frames_.push_back(Frame::Backtick);
  } else if (c == '$' && next == '(' && pos_ + 2 < text_.size() && text_[pos_ + 2] == '(') {
    frames_.push_back(Frame::Arith);
    pos_ += 2;
  } else if (c == '$' && (next == '(' || next == '{')) {
    frames_.push_back(next == '(' ? Frame::Paren : Frame::Brace);
    ++pos_;
  }
  ++pos_;
}

}  // namespace calvorine_machine::checks
