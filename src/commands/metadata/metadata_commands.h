#pragma once
// The page's metadata commands: read chosen tags of many photos, write tag values (and bring
// the photo index and the catalogue up to date), load all tags of an XMP file, export values as
// a new XMP file, and set or shift the capture date and time.

#include "commands/command.h"
#include "core/json_decode.h"
#include "exif/exiftool_write.h"

namespace quillmar::commands {

inline constexpr const char* kXmpStubName = "harrowick-xmp-stub.xmp";
// An empty XMP packet: ExifTool builds an exported file from it plus the given values.
const std::string& xmp_stub_text();

// The assignment operator of a date change: "=" for "set", "-=" or "+=" for "shift"
// (only "subtract" exactly subtracts); any other mode is "invalid mode: {}".
Result<std::string> datetime_operator(const std::string& mode, const std::string& direction);

Result<Json> cmd_metadata_read_for_photos(CommandContext& ctx);
Result<Json> cmd_metadata_apply(CommandContext& ctx);
Result<Json> cmd_metadata_load_xmp_file(CommandContext& ctx);
Result<Json> cmd_metadata_export_xmp(CommandContext& ctx);
Result<Json> cmd_metadata_adjust_datetime(CommandContext& ctx);

}  // namespace quillmar::commands

namespace quillmar {
template <>
struct JsonDecoder<exif::ApplyFieldInput> {
  static Result<exif::ApplyFieldInput> decode(const Json& v);
};
}  // namespace quillmar
