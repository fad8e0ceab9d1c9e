// Files carried by a task: the safe stored name, the content type, Base64 for the interface, the
// byte store under the data directory, and the attach, detach and read commands and the opening of
// a file the page downloads. File work runs
// outside the application state's lock; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "state/common.h"
#include "domain/notes.h"

namespace calvorine_machine::net {
class FileBody;
}

namespace calvorine_lib::commands {

using calvorine_core::domain::Attachment;

// Standard alphabet, "=" padding.
std::string base64_encode(std::string_view bytes);
// Canonical padding required; the refusal is the decoder's reason.
std::expected<std::string, std::string> base64_decode(std::string_view text);

// The last "/" or "\\" segment, trimmed, leading dots dropped, forbidden and control characters and
// the hidden ones (util::hidden_char_at) as "_", trimmed again, "file" when empty, at most 120
// bytes on a character boundary.
std::string safe_filename(std::string_view name);
// The MIME type of the name's extension (ASCII case ignored); "application/octet-stream" otherwise.
std::string mime_from_extension(std::string_view name);

// The folder of the task's attachment files (ids checked before they touch a path).
CmdResult<std::filesystem::path> attachments_dir(std::string_view project_id, std::string_view task_id);
// At start, before anything attaches or syncs: removes each file in the project's task attachment
// folders that no `file_attached` event of its task names (a part the last run was cut off
// writing, bytes whose record never came); answers how many went.
CmdResult<std::size_t> sweep_unrecorded_attachments(AppState& state, std::string_view project_id);

// Stores the bytes under the safe name, or the first of its numbered forms (_2 … _999) that no
// file in the task's folder has; never replaces an existing file.
CmdResult<Attachment> stage_bytes(std::string_view project_id, std::string_view task_id, std::string_view filename,
                               std::string_view bytes, std::int64_t at);

// Copies the file at `source` into the task's folder as stage_bytes stores bytes, in chunks; a file
// larger than `limit` bytes is refused before any of it is read.
CmdResult<Attachment> stage_file(std::string_view project_id, std::string_view task_id,
                                 const std::filesystem::path& source, std::int64_t at, std::uint64_t limit);
// The largest attachment, from the registry's settings.
CmdResult<std::uint64_t> attachment_limit(AppState& state);

// Refused above attachment_limit, as are reading back and attaching bytes.
CmdResult<Task> attach_file(AppState& state, std::string project_id, std::string task_id, std::string source_path);
CmdResult<Task> attach_file_bytes(AppState& state, std::string project_id, std::string task_id, std::string filename,
                               std::string contents);
// The removal is recorded first; the stored bytes go after.
CmdResult<Task> detach_file(AppState& state, std::string project_id, std::string task_id, std::string attachment_id);
// The largest file read_attachment answers: its Base64 text, held whole, is a third larger than
// the file and lives in the answer too, so larger files go to the streamed download instead.
inline constexpr std::uint64_t kReadableInlineBytes = 8ull * 1024 * 1024;
// Refused above kReadableInlineBytes (with the download named) before any of the file is read.
CmdResult<std::string> read_attachment(AppState& state, std::string project_id, std::string task_id,
                                    std::string attachment_id);

// An attachment's file opened for sending by address, with its record. Refused as read_attachment
// is; none of the file is read here, so what a caller holds does not grow with the file.
struct OpenedAttachment {
  Attachment attachment;
  std::shared_ptr<const calvorine_machine::net::FileBody> file;
};
CmdResult<OpenedAttachment> open_attachment(AppState& state, const std::string& project_id, const std::string& task_id,
                                            const std::string& attachment_id);

}  // namespace calvorine_lib::commands
