// The backend-neutral remote records the tracker backends answer (RemoteIssue and its parts, and the
// drafts and labels handed to them), and the report records a feedback-reports server describes its
// reports in, with their reading and their turning into a RemoteIssue. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/codec.h"
#include "task_values/workflow.h"
#include "tracker_records/fields.h"

namespace calvorine_lib::tracker {

using fields::RemoteFields;

// One comment of a remote issue.
struct RemoteComment {
  std::string id;
  std::string url;
  std::string body;
  std::string author;  // may be empty
  std::optional<std::int64_t> created_at;
  bool operator==(const RemoteComment&) const = default;
};

// An attachment its backend can fetch: `id` goes back to the backend, `name` is the file name an
// imported copy is stored under.
struct RemoteAttachment {
  std::string id;
  std::string name;
  std::string content_type;
  bool operator==(const RemoteAttachment&) const = default;
};

// One issue as every backend reports it. Times are milliseconds since the epoch.
struct RemoteIssue {
  std::string key;
  std::string url;
  std::string title;
  std::string body;
  bool open = false;
  std::vector<std::string> labels;
  std::vector<std::string> assignees;
  std::string author;                   // may be empty
  std::optional<std::string> reporter;  // who sent it, when that person has no account on the tracker
  std::vector<RemoteComment> comments;
  std::vector<RemoteAttachment> attachments;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;
  RemoteFields fields;  // both absent unless the backend read the issue's fields
  bool operator==(const RemoteIssue&) const = default;
};

// A new issue to open.
struct IssueDraft {
  std::string title;
  std::string body;
  std::vector<std::string> labels;
  std::vector<std::string> assignees;
  std::optional<std::string> due_date;  // "YYYY-MM-DD"
  calvorine_core::domain::Priority priority = calvorine_core::domain::Priority::None;
  bool operator==(const IssueDraft&) const = default;
};

// A label to create on a tracker; no colour lets the tracker choose.
struct NewLabel {
  std::string name;
  std::optional<std::string> color;
  bool operator==(const NewLabel&) const = default;
};

}  // namespace calvorine_lib::tracker

namespace calvorine_lib::tracker::feedback {

namespace json = calvorine_core::json;

// Four optional texts the app sent with a report.
struct Diagnostics {
  std::optional<std::string> app_version;
  std::optional<std::string> os;
  std::optional<std::string> screen;
  std::optional<std::string> email;
  bool operator==(const Diagnostics&) const = default;
};

// One picture of a report.
struct Image {
  std::string id;
  std::string content_type;
  bool operator==(const Image&) const = default;
};

// Who sent a report: tagged by "kind"; any kind other than "account" and "anonymous" is Unknown.
struct Reporter {
  struct Account {
    std::optional<std::string> email;
    std::optional<std::string> name;
    bool operator==(const Account&) const = default;
  };
  struct Anonymous {
    std::string install_id;
    bool operator==(const Anonymous&) const = default;
  };
  struct Unknown {
    bool operator==(const Unknown&) const = default;
  };
  std::variant<Account, Anonymous, Unknown> v;

  // The trimmed name, else the trimmed email, else "a signed-in user"; "Anonymous · install " and
  // the first six characters of the install id; "Unknown".
  std::string display() const;
  bool operator==(const Reporter&) const = default;
};

struct Report {
  std::string id;
  std::string kind;
  std::string title;
  std::optional<std::string> description;
  std::int64_t created_at = 0;
  std::string status;  // "pending" is open, anything else closed
  std::optional<std::int64_t> closed_at;
  Reporter reporter;
  Diagnostics diagnostics;
  std::vector<Image> images;

  // The report as a remote issue on the server at `base_url` (scheme and host, no trailing "/").
  RemoteIssue into_remote(std::string_view base_url) const;
  bool operator==(const Report&) const = default;
};

struct ReportList {
  std::vector<Report> reports;
  bool operator==(const ReportList&) const = default;
};

// Readers only: the app never writes these records. Each reads a JSON object (unknown keys skipped,
// a repeated key or a missing required one refused); any other JSON value is refused.
json::Result<void> read_json(json::Source& src, Diagnostics& out);
json::Result<void> read_json(json::Source& src, Image& out);
json::Result<void> read_json(json::Source& src, Reporter::Account& out);
json::Result<void> read_json(json::Source& src, Reporter::Anonymous& out);
json::Result<void> read_json(json::Source& src, Reporter& out);
json::Result<void> read_json(json::Source& src, Report& out);
json::Result<void> read_json(json::Source& src, ReportList& out);

}  // namespace calvorine_lib::tracker::feedback
