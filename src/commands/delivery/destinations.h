#pragma once
// FTP destinations: the configured servers photos are delivered to, with the way photos are
// prepared for each. A destination's password never lives in this table; it is kept in the
// secrets store under "ftp/<id>".

#include <cstdint>
#include <optional>
#include <string>

#include "commands/command.h"
#include "db/pool.h"

namespace quillmar::commands {

struct FtpDestination {
  int64_t id = 0;
  std::string name;
  std::string host;
  int64_t port = 21;
  std::string username;
  std::string remote_path;
  int64_t max_long_edge = 0;
  int64_t jpeg_quality = 85;
  bool embed_metadata = true;
  bool secure = false;
  bool password_present = false;
  std::optional<std::string> last_tested_at;
  bool last_test_ok = false;
  std::optional<std::string> last_test_error;
  int64_t sort_index = 0;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> watermark_image_path;
  std::string watermark_position;
  int64_t watermark_opacity = 80;
  int64_t watermark_scale_pct = 20;
};

// The record as the page receives it, keys in their fixed order.
Json to_json(const FtpDestination& d);

// The editable fields, shared by create and update. The defaults are those of a create.
struct FtpDestinationFields {
  std::string name;
  std::string host;
  int64_t port = 21;
  std::string username;
  std::string remote_path = "/";
  int64_t max_long_edge = 0;
  int64_t jpeg_quality = 85;
  bool embed_metadata = true;
  bool secure = false;
  int64_t sort_index = 0;
  std::optional<std::string> watermark_image_path;
  std::string watermark_position = "bottom-right";
  int64_t watermark_opacity = 80;
  int64_t watermark_scale_pct = 20;
};

struct NewFtpDestination {
  FtpDestinationFields fields;
};

struct UpdateFtpDestination {
  int64_t id = 0;
  FtpDestinationFields fields;
};

// The destination `id`, or none when no row has it. One statement under the writer's lock.
Result<std::optional<FtpDestination>> load_destination(db::DbPool& pool, int64_t id);

// Removes the destination's password from the secrets store, then the credential-store entry
// older installations kept ("ftp_<id>"), whose failures are ignored.
Status clear_stored_password(int64_t id);

// The secrets-store name of a destination's password.
std::string password_secret_name(int64_t id);

Result<Json> cmd_ftp_destinations_list(CommandContext& ctx);
Result<Json> cmd_ftp_destinations_get(CommandContext& ctx);
Result<Json> cmd_ftp_destinations_create(CommandContext& ctx);
Result<Json> cmd_ftp_destinations_update(CommandContext& ctx);
Result<Json> cmd_ftp_destinations_delete(CommandContext& ctx);

}  // namespace quillmar::commands

namespace quillmar {
template <>
struct JsonDecoder<commands::NewFtpDestination> {
  static Result<commands::NewFtpDestination> decode(const Json& v);
};
}  // namespace quillmar

namespace quillmar {
template <>
struct JsonDecoder<commands::UpdateFtpDestination> {
  static Result<commands::UpdateFtpDestination> decode(const Json& v);
};
}  // namespace quillmar
