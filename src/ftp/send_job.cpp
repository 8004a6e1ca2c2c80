/*
 * Sends a list of photos over one FTP connection and reports the outcome of each. For every path
 * run_send looks up a crop, and send_one either copies the file byte for byte or has it decoded,
 * cropped, resized, marked and encoded to a JPEG in memory before the upload. Failures before the
 * first photo (an empty list, connecting, entering the folder) end the job with an error; later
 * ones are recorded per photo and the loop goes on.
 */
#include "ftp/send_job.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/log.h"
#include "ftp/send_plan.h"
#include "image/image.h"
#include "image/jpeg_carry.h"
#include "image/render_crop.h"
#include "image/stored_pixels.h"
#include "platform/file_reader.h"

namespace quillmar::ftp {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::ftp::send";
// One decoded picture may take at most 512 MiB as 8-bit RGB.
constexpr uint64_t kMaxPhotoPixels = (uint64_t{512} << 20) / 3;

// The photo's pixels as stored, cropped and limited to the long edge.
Result<image::Pixels8> shaped_pixels(const std::string& path,
                                     const std::optional<image::PhotoCrop>& crop,
                                     int64_t max_long_edge) {
  // Opened only to tell a file that cannot be opened from one that cannot be decoded; the reader
  // is gone again before decoding starts.
  if (auto opened = platform::FileReader::open(path); !opened)
    return fail(std::move(opened).error().context("opening " + path));
  auto decoded = image::decode_image_file_as(path, "jpeg", kMaxPhotoPixels);
  if (!decoded) return fail(std::move(decoded).error().context("decoding " + path));
  const bool cropped = crop && !image::is_identity_crop(*crop);
  image::Image stored = image::as_stored(*decoded);
  if (!cropped) {
    // Without a crop the resample runs in the decoder's own pipeline, so the full-size
    // picture is never copied out.
    image::Size limited = limited_size(stored.size(), max_long_edge);
    if (limited != stored.size()) {
      auto sized = image::resize_exact(stored, limited, image::Filter::Lanczos3);
      if (!sized) return fail(std::move(sized).error().context("decoding " + path));
      stored = std::move(*sized);
    }
  }
  // Pixels are produced here, so a truncated file fails here too.
  auto pixels = image::stored_pixels(stored);
  if (!pixels) return fail(std::move(pixels).error().context("decoding " + path));
  image::Pixels8 px = std::move(*pixels);
  if (!cropped) return px;
  // The crop comes before the limit, which therefore applies to the cropped size: with a limit of
  // 4000, a 6000-pixel long edge cropped to 3000 is not reduced at all.
  px = image::render_crop(std::move(px), *crop);
  if (px.width == 0 || px.height == 0) return px;
  image::Size limited = limited_size({px.width, px.height}, max_long_edge);
  if (limited != image::Size{px.width, px.height}) {
    auto sized = image::resize_pixels(px, limited);
    if (!sized) return fail(std::move(sized).error().context("resizing " + path));
    px = std::move(*sized);
  }
  return px;
}

Result<std::string> transform(const std::string& path, const std::optional<image::PhotoCrop>& crop,
                              const SendSettings& s) {
  image::Pixels8 px = QTRY(shaped_pixels(path, crop, s.max_long_edge));
  const image::CarriedLook look =
      image::read_carried_look(path, s.embed_metadata ? image::CarriedMetadata::WithExifIptcAndXmp
                                                      : image::CarriedMetadata::LookOnly);
  // The mark is prepared for the long edge of the finished picture, so this must follow cropping
  // and resizing. An error and an empty value differ: the first is logged, the second means there
  // is nothing to stamp.
  auto mark = prepare_mark(s.watermark, std::max(px.width, px.height));
  if (!mark) {
    // The photo's pixels are untouched until the mark is ready, so they go out unmarked.
    LOG_WARN(kTarget, "watermark composite failed for {}: {}", path, mark.error().chain());
  } else if (*mark && px.width > 0 && px.height > 0) {
    px = to_rgba(std::move(px));
    // The pixels are still in their stored orientation, so the stamp needs the file's orientation
    // to place the mark by the picture as displayed.
    stamp_displayed(px, **mark, s.watermark.position, look.orientation);
  }
  // Clamped before narrowing: 300 becomes 100, where a bare cast to uint8_t would make it 44.
  const auto quality = static_cast<uint8_t>(std::clamp<int64_t>(s.jpeg_quality, 1, 100));
  auto jpeg = image::encode_jpeg_carrying(px, quality, look);
  if (!jpeg) return fail(std::move(jpeg).error().context("re-encoding to JPEG"));
  return std::move(*jpeg);
}

// A failed sidecar is at most logged and never turns its photo, which has already been uploaded
// when this runs, into a failure.
void send_sidecar(FtpConnection& conn, const std::string& path) {
  auto sidecar = find_sidecar(path);
  if (!sidecar) return;
  auto name = remote_name(sidecar->string());
  if (!name) return;
  auto sent = store_file(conn, *name, *sidecar);
  if (sent) return;
  std::error_code ec;
  if (!std::filesystem::exists(*sidecar, ec)) return;  // gone meanwhile: nothing to say
  LOG_WARN(kTarget, "sidecar upload failed for {}: {}", sidecar->string(), sent.error().chain());
}

Result<uint64_t> send_one(FtpConnection& conn, const std::string& path,
                          const std::optional<image::PhotoCrop>& crop, const SendSettings& s) {
  auto name = remote_name(path);
  if (!name) return fail("invalid path: " + path);
  uint64_t bytes = 0;
  if (choose_route(path, crop, s.max_long_edge) == SendRoute::ByteCopy) {
    bytes = QTRY(store_file(conn, *name, path));
  } else {
    // The JPEG is complete before STOR is sent, so a photo that fails to decode leaves nothing on
    // the server.
    std::string jpeg = QTRY(reencode_for_send(path, crop, s));
    bytes = QTRY(
        store_bytes(conn, *name, {reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size()}));
  }
  if (s.embed_metadata) send_sidecar(conn, path);
  return bytes;
}

}  // namespace

Result<std::string> reencode_for_send(const std::string& path,
                                      const std::optional<image::PhotoCrop>& crop,
                                      const SendSettings& settings) {
  return with_context(transform(path, crop, settings), "transforming " + path);
}

Result<SendResult> run_send(const SendSettings& s, const CropMap& crops,
                            const std::vector<std::string>& paths) {
  if (paths.empty()) return fail("no files selected");
  FtpConnection conn =
      QTRY(connect_and_login(s.host, s.port, s.username, s.password, s.secure, s.client_options));
  QTRY_VOID(change_to_remote_dir(conn, s.remote_path));

  SendResult result;
  // A lost connection does not end the loop: each remaining photo fails in turn, so outcomes holds
  // one entry per path, in the order given.
  for (const std::string& path : paths) {
    auto found = crops.find(path);
    std::optional<image::PhotoCrop> crop;
    if (found != crops.end()) crop = found->second;
    auto sent = send_one(conn, path, crop, s);
    if (sent) {
      result.outcomes.push_back({path, *sent, true, std::nullopt});
      ++result.success_count;
      result.total_bytes += *sent;
    } else {
      LOG_INFO(kTarget, "sending {} failed: {}", path, sent.error().chain());
      result.outcomes.push_back({path, 0, false, sent.error().chain()});
      ++result.failure_count;
    }
  }
  close_connection(std::move(conn));
  // paths is not empty here, so no failures means at least one success; one failure among three
  // photos gives "partial".
  result.status = result.failure_count == 0  ? "success"
                  : result.success_count > 0 ? "partial"
                                             : "failed";
  return result;
}

}  // namespace quillmar::ftp
