/*
 * Reads feedback reports from the server's JSON and turns each into the RemoteIssue form. The
 * record definitions tie JSON member names to struct fields, and the read_json overloads run them
 * through one shared object check. A reporter takes its own path, because its "kind" member
 * selects which type the remaining members are read into. Report::into_remote then builds title,
 * body, labels and attachments from a report already read, without further input. The definitions
 * have to stand before the readers, since a template specialisation must be declared before its
 * first use.
 */
#include "tracker_records/feedback_records.h"

#include "json/record.h"
#include "util/text.h"

namespace calvorine_core::json {
namespace fb = calvorine_lib::tracker::feedback;
template <>
constexpr auto record<fb::Diagnostics> = record_def(
    "Diagnostics", field("appVersion", &fb::Diagnostics::app_version).or_default(),
    field("os", &fb::Diagnostics::os).or_default(), field("screen", &fb::Diagnostics::screen).or_default(),
    field("email", &fb::Diagnostics::email).or_default());
template <>
constexpr auto record<fb::Image> =
    record_def("Image", field("id", &fb::Image::id), field("contentType", &fb::Image::content_type));
template <>
constexpr auto record<fb::Reporter::Account> =
    record_def("variant Reporter::Account", field("email", &fb::Reporter::Account::email).or_default(),
               field("name", &fb::Reporter::Account::name).or_default());
template <>
constexpr auto record<fb::Reporter::Anonymous> =
    record_def("variant Reporter::Anonymous", field("installId", &fb::Reporter::Anonymous::install_id));
// Members marked or_default may be left out of the answer; the others are required. The reporter
// goes through its own read_json below and not through a plain record.
template <>
constexpr auto record<fb::Report> = record_def(
    "Report", field("id", &fb::Report::id), field("kind", &fb::Report::kind), field("title", &fb::Report::title),
    field("description", &fb::Report::description).or_default(), field("createdAt", &fb::Report::created_at),
    field("status", &fb::Report::status), field("closedAt", &fb::Report::closed_at).or_default(),
    field("reporter", &fb::Report::reporter), field("diagnostics", &fb::Report::diagnostics).or_default(),
    field("images", &fb::Report::images).or_default());
template <>
constexpr auto record<fb::ReportList> = record_def("ReportList", field("reports", &fb::ReportList::reports));
}  // namespace calvorine_core::json

namespace calvorine_lib::tracker::feedback {

namespace util = calvorine_core::util;

namespace {

// The server describes every record as an object; the array form other records accept is refused.
template <class T>
json::Result<void> read_object(json::Source& src, T& out, std::string_view name) {
  // Peeking consumes nothing, so the record reader still gets the object from its start. The name
  // serves only the error text, as in "struct Image".
  const json::Next next = CV_TRY(src.peek());
  if (next != json::Next::Object) return std::unexpected(json::invalid_type(src, next, "struct " + std::string(name)));
  return json::read_record_object(src, out, json::record<T>);
}

// A line "- label: value" of the diagnostics block, or nothing for a blank value.
void add_line(std::vector<std::string>& lines, std::string_view label, const std::optional<std::string>& value) {
  // Absent and blank values both leave no line, so the block has no empty entries; " 1.4.0 " under
  // "App version" becomes "- App version: 1.4.0".
  if (!value) return;
  std::string trimmed = util::trim(*value);
  if (trimmed.empty()) return;
  lines.push_back("- " + std::string(label) + ": " + trimmed);
}

}  // namespace

json::Result<void> read_json(json::Source& src, Diagnostics& out) { return read_object(src, out, "Diagnostics"); }
json::Result<void> read_json(json::Source& src, Image& out) { return read_object(src, out, "Image"); }
json::Result<void> read_json(json::Source& src, Reporter::Account& out) {
  return read_object(src, out, "variant Reporter::Account");
}
json::Result<void> read_json(json::Source& src, Reporter::Anonymous& out) {
  return read_object(src, out, "variant Reporter::Anonymous");
}
json::Result<void> read_json(json::Source& src, Report& out) { return read_object(src, out, "Report"); }
json::Result<void> read_json(json::Source& src, ReportList& out) { return read_object(src, out, "ReportList"); }

// The tag is found anywhere in the object; an unknown kind is Unknown, whatever else it holds.
json::Result<void> read_json(json::Source& src, Reporter& out) {
  const json::Next next = CV_TRY(src.peek());
  if (next != json::Next::Object) {
    return std::unexpected(json::invalid_type(src, next, "internally tagged enum Reporter"));
  }
  CV_TRY_VOID(src.begin_object());
  std::optional<std::string> kind;
  json::Object rest;
  std::string key;
  while (CV_TRY(src.next_key(key))) {
    if (key != "kind") {
      // The tag may come after the other members, so these are held unread until the kind is known
      // and then replayed to the matching reader.
      rest.emplace_back(std::move(key), CV_TRY(src.hold()));
      continue;
    }
    // Checked before the second value is read, so a repeated tag is refused even when both values
    // agree.
    if (kind) return std::unexpected(json::duplicate_field(src, key));
    const json::Next tag = CV_TRY(src.peek());
    if (tag != json::Next::String) return std::unexpected(json::invalid_type(src, tag, "variant identifier"));
    kind = CV_TRY(src.string());
  }
  if (!kind) return std::unexpected(json::missing_field(src, "kind"));
  // A named local declared ahead of the reader made from it, so it is destroyed after that reader.
  json::Value held(std::move(rest));
  auto body = json::content_source(held);
  if (*kind == "account") {
    Reporter::Account account;
    CV_TRY_VOID(read_json(*body, account));
    // Assigned only once the whole body has been read, so a failure leaves the caller's reporter
    // as it was.
    out.v = std::move(account);
    return {};
  }
  if (*kind == "anonymous") {
    Reporter::Anonymous anonymous;
    CV_TRY_VOID(read_json(*body, anonymous));
    out.v = std::move(anonymous);
    return {};
  }
  // The held members are dropped unread: {"kind":"bot","x":1} is accepted, so a new kind of
  // reporter does not make the whole report list fail.
  out.v = Reporter::Unknown{};
  return {};
}

std::string Reporter::display() const {
  if (const auto* account = std::get_if<Account>(&v)) {
    // The name goes before the email, and a blank one counts as absent: a name of spaces falls
    // through to the email, and with neither the fixed phrase below is used.
    for (const auto* text : {&account->name, &account->email}) {
      if (!*text) continue;
      std::string trimmed = util::trim(**text);
      if (!trimmed.empty()) return trimmed;
    }
    return "a signed-in user";
  }
  if (const auto* anonymous = std::get_if<Anonymous>(&v)) {
    return "Anonymous \u00b7 install " + util::cut_chars(anonymous->install_id, 6);
  }
  return "Unknown";
}

RemoteIssue Report::into_remote(std::string_view base_url) const {
  const std::string who = reporter.display();
  std::vector<std::string> lines;
  // display() never returns blank text, so this line is always there and the block always has at
  // least one entry.
  add_line(lines, "Reporter", who);
  add_line(lines, "Email", diagnostics.email);
  add_line(lines, "App version", diagnostics.app_version);
  add_line(lines, "OS", diagnostics.os);
  add_line(lines, "Screen", diagnostics.screen);
  add_line(lines, "Report", id);

  std::string block = "**Diagnostics**\n\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) block += '\n';
    block += lines[i];
  }

  RemoteIssue issue;
  issue.key = id;
  // The path brings its own leading slash, so base_url is expected without one at its end.
  issue.url = std::string(base_url) + "/admin/feedback#report-" + id;
  issue.title = title;
  const std::string said = description ? util::trim(*description) : std::string();
  // The empty line before the rule matters: in Markdown, "---" directly under a line of text would
  // make that text a heading. A report without a description, or with a blank one, has the block
  // alone as its body.
  issue.body = said.empty() ? block : said + "\n\n---\n\n" + block;
  // Only the exact status "pending" is open; any other value, even one not known here, counts as
  // closed.
  issue.open = status == "pending";
  issue.labels = {kind};
  issue.author = who;
  issue.reporter = who;
  for (std::size_t n = 0; n < images.size(); ++n) {
    const Image& image = images[n];
    // Anything without "jpeg" in its content type is named png, while the type itself is passed on
    // unchanged. A PNG followed by a JPEG gives "screenshot-1.png" and "screenshot-2.jpg".
    const char* extension = image.content_type.find("jpeg") != std::string::npos ? "jpg" : "png";
    issue.attachments.push_back(RemoteAttachment{image.id, "screenshot-" + std::to_string(n + 1) + "." + extension,
                                                 image.content_type});
  }
  issue.created_at = created_at;
  // Closing is the only later change a report carries a time for, so an open report shows its
  // creation time as its last update.
  issue.updated_at = closed_at ? *closed_at : created_at;
  return issue;
}

}  // namespace calvorine_lib::tracker::feedback
