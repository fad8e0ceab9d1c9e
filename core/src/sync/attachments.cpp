// The attachments step of a sync cycle: each attachment file of the ledger's tasks goes up when the
// service lacks it and comes down when this machine lacks it, one request at a time.
#include <optional>
#include <string>

#include "store/events_tasks.h"
#include "sync/engine.h"
#include "util/log.h"
#include "util/sha256.h"

namespace calvorine_core::sync::engine {

namespace {

using store::blobs::BlobMetadata;

// The service's blob for the task and name; a failed lookup counts as none.
std::optional<transport::BlobMeta> look_up_blob(const transport::SyncTransport& client, const Ctx& ctx,
                                                const std::string& task_id, const std::string& filename) {
  auto found = client.find_blob_by_task_filename(ctx.cloud_project_id, task_id, filename);
  if (!found) return std::nullopt;
  return std::move(*found);
}

void upload_attachment(const transport::SyncTransport& client, const Ctx& ctx, BlobCache& cache,
                       const std::string& task_id, const domain::Attachment& a, const BlobMetadata& local) {
  const auto key = std::make_pair(task_id, a.filename);
  const auto found = look_up_blob(client, ctx, task_id, a.filename);
  if (found && found->has_content) {
    cache[key] = local;
    return;
  }
  auto bytes = ctx.blobs->read(ctx.project_id, task_id, a.filename);
  if (!bytes) return;
  // A file that is not what its task recorded (cut short, changed on disk) is not spread to the
  // other machines.
  if (auto whole = store::blobs::verify(a.filename, *bytes, a.size, std::nullopt); !whole) {
    util::log_line("not uploading attachment " + a.filename + ": " + whole.error().display());
    return;
  }
  const std::string digest = util::sha256_hex(*bytes);
  std::string blob_id;
  if (found) {
    blob_id = found->id;
  } else {
    transport::BlobRegistration reg;
    reg.content_type = a.content_type;
    reg.filename = a.filename;
    reg.sha256 = digest;
    reg.size_bytes = static_cast<std::int64_t>(a.size);
    reg.task_id = task_id;
    auto created = client.create_blob(ctx.cloud_project_id, reg);
    if (!created) {
      util::log_line("failed to register blob for " + a.filename + ": " + created.error().display());
      return;
    }
    blob_id = created->id;
  }
  if (auto sent = client.upload_blob_content(ctx.cloud_project_id, blob_id, *bytes); !sent) {
    util::log_line("failed to upload attachment " + a.filename + ": " + sent.error().display());
    return;
  }
  cache[key] = local;
}

void download_attachment(const transport::SyncTransport& client, const Ctx& ctx, const std::string& task_id,
                         const domain::Attachment& a) {
  // A record larger than any file the store keeps is never fetched.
  if (a.size > store::blobs::kMaxBlobBytes) return;
  const auto found = look_up_blob(client, ctx, task_id, a.filename);
  if (!found || !found->has_content) return;
  // A service that holds another size than the task recorded would only send bytes to refuse.
  if (found->size_bytes && *found->size_bytes != static_cast<std::int64_t>(a.size)) {
    util::log_line("refused attachment " + a.filename + ": the service holds " + std::to_string(*found->size_bytes) +
                   " bytes, its record says " + std::to_string(a.size));
    return;
  }
  auto bytes = client.download_blob_content(ctx.cloud_project_id, found->id);
  if (!bytes) {
    util::log_line("failed to download attachment " + a.filename + ": " + bytes.error().display());
    return;
  }
  // A download cut short or damaged on the way is never kept: the file stays absent and the next
  // pass fetches it again.
  if (auto whole = store::blobs::verify(a.filename, *bytes, a.size, found->sha256); !whole) {
    util::log_line("refused downloaded attachment " + a.filename + ": " + whole.error().display());
    return;
  }
  if (auto written = ctx.blobs->write(ctx.project_id, task_id, a.filename, *bytes); !written)
    util::log_line("failed to write downloaded attachment " + a.filename + ": " + written.error().display());
}

}  // namespace

void sync_attachments(const transport::SyncTransport& client, const Ctx& ctx, BlobCache& cache) {
  if (!ctx.blobs) return;
  auto conn = ctx.ledger();
  if (!conn) return;
  auto tasks = store::events::list_attachments(*conn);
  if (!tasks) return;
  for (const auto& [task_id, attachments] : *tasks) {
    for (const domain::Attachment& a : attachments) {
      const auto key = std::make_pair(task_id, a.filename);
      auto local = ctx.blobs->metadata(ctx.project_id, task_id, a.filename);
      // A name or id the store refuses as a path is never fetched: it could not be kept.
      if (!local) continue;
      if (*local) {
        auto cached = cache.find(key);
        if (cached != cache.end() && cached->second == **local) continue;
        upload_attachment(client, ctx, cache, task_id, a, **local);
        continue;
      }
      cache.erase(key);
      download_attachment(client, ctx, task_id, a);
    }
  }
}

}  // namespace calvorine_core::sync::engine
