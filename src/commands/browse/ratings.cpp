#include "commands/browse/ratings.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>

#include "core/log.h"
#include "core/text.h"
#include "db/pool.h"
#include "exif/exiftool_path.h"
#include "exif/exiftool_read.h"
#include "exif/exiftool_write.h"

namespace quillmar::commands {

namespace {

constexpr const char* kLogTarget = "quillmar_desktop_lib::commands::processing";
constexpr size_t kReadChunk = 200;
constexpr const char* kRatingTag = "XMP-xmp:Rating";
constexpr const char* kClassTag = "XMP-photomechanic:ColorClass";
// The class is read back by its family-0 name, as a number: ExifTool files it under a group-1
// name of its own choosing and prints a description beside the digit ("2 (Winner alt)").
constexpr const char* kClassReadTag = "XMP:ColorClass#";
constexpr std::string_view kClassTagName = ":ColorClass";
constexpr const char* kLabelTag = "XMP-xmp:Label";

// Holds the paths of one set command from its transaction until its files are written, so two
// commands on one path write their files in the order they committed and the file ends with
// the value the database holds. All of a command's paths are taken at once, so two commands
// never wait on each other in a circle.
class RatingPathLocks {
 public:
  explicit RatingPathLocks(const std::vector<std::string>& paths)
      : paths_(paths.begin(), paths.end()) {
    std::unique_lock lock(mutex());
    cv().wait(lock, [&] {
      for (const auto& p : paths_)
        if (held().count(p)) return false;
      return true;
    });
    held().insert(paths_.begin(), paths_.end());
  }
  ~RatingPathLocks() {
    {
      std::lock_guard lock(mutex());
      for (const auto& p : paths_) held().erase(p);
    }
    cv().notify_all();
  }
  RatingPathLocks(const RatingPathLocks&) = delete;
  RatingPathLocks& operator=(const RatingPathLocks&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& cv() {
    static std::condition_variable c;
    return c;
  }
  static std::set<std::string>& held() {
    static std::set<std::string> h;
    return h;
  }
  std::set<std::string> paths_;
};

void sync_xmp(const AppHandle& app, const std::vector<std::string>& paths,
              std::vector<exif::ApplyFieldInput> fields, const char* skipped_warning) {
  auto exiftool = exif::resolve_exiftool_path(app);
  if (!exiftool) {
    LOG_WARN(kLogTarget, "{}{}", skipped_warning, exiftool.error().outermost());
    return;
  }
  if (paths.empty()) return;
  // The same values for every file: one ExifTool command over the batch. Per-file failures
  // are not reported: the import brings the database back in line.
  (void)exif::exiftool_write_tags_together(*exiftool, paths, fields);
}

std::optional<std::string> tag(const exif::FileTags& file, const char* name) {
  auto it = file.tags.find(name);
  if (it == file.tags.end()) return std::nullopt;
  return it->second;
}

// The colour class under whichever XMP group ExifTool reported it.
std::optional<std::string> color_class_tag(const exif::FileTags& file) {
  for (const auto& [name, value] : file.tags)
    if (name.starts_with("XMP") && name.ends_with(kClassTagName)) return value;
  return std::nullopt;
}

// The paths of a set command that may be stored and written: a path the gate refuses (cut at
// a NUL byte, or relative, which would write a file in the working folder) is that path's own
// failure, logged, and neither stored nor written; the others go on.
std::vector<std::string> settable_paths(const std::vector<ListedAbsolutePagePath>& paths) {
  for (const auto& p : paths)
    if (!p.gated()) LOG_WARN(kLogTarget, "ratings: skipped: {}", p.gated().error().outermost());
  return passed_texts(paths);
}

Json ratings_json(const std::vector<store::PhotoRating>& rows) {
  Json out = Json::array();
  for (const auto& r : rows) out.push_back(store::photo_rating_json(r));
  return out;
}

}  // namespace

int32_t rating_from_xmp(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string_view t = trim_white_space(*text);
  if (!t.empty() && t.front() == '+' && t.size() > 1 && t[1] != '-' && t[1] != '+')
    t.remove_prefix(1);
  float value = 0;
  auto [end, ec] =
      std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return 0;
  if (std::isnan(value)) return 0;
  const float rounded = std::round(value);
  int64_t whole = rounded >= float(INT32_MAX)   ? INT32_MAX
                  : rounded <= float(INT32_MIN) ? INT32_MIN
                                                : static_cast<int64_t>(rounded);
  return static_cast<int32_t>(std::clamp<int64_t>(whole, 0, 9));
}

std::optional<std::string> label_from_xmp(const std::optional<std::string>& color_class,
                                          const std::optional<std::string>& label_word) {
  if (color_class) {
    std::string_view t = trim_white_space(*color_class);
    std::string_view digits = t;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
      digits.remove_prefix(1);
    int64_t n = 0;
    bool whole =
        !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (whole) {
      auto [end, ec] = std::from_chars(t.data() + (t.front() == '+'), t.data() + t.size(), n);
      whole = ec == std::errc() && end == t.data() + t.size();
    }
    if (whole) {
      if (auto word = quillmar::store::color_of_class(n)) return word;
    }
  }
  if (!label_word) return std::nullopt;
  std::string word(trim_white_space(*label_word));
  for (auto& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (quillmar::store::color_form(word)) return word;
  return std::nullopt;
}

Result<Json> cmd_ratings_get_batch(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto paths = QTRY(ctx.arg<std::vector<std::string>>("paths"));
  std::vector<store::PhotoRating> rows;
  {
    auto writer = pool->writer();
    rows = QTRY(store::load_photo_ratings(*writer, paths));
  }
  return ratings_json(rows);
}

Result<Json> cmd_ratings_set_rating_batch(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto paths = settable_paths(QTRY(ctx.arg<std::vector<ListedAbsolutePagePath>>("paths")));
  auto rating = QTRY(ctx.arg<int32_t>("rating"));
  RatingPathLocks held(paths);
  {
    auto writer = pool->writer();
    QTRY_VOID(quillmar::store::store_rating(*writer, paths, rating));
  }
  sync_xmp(ctx.app(), paths, {{kRatingTag, rating >= 1 ? std::to_string(rating) : "", false}},
           "rating XMP sync skipped (no exiftool): ");
  return nullptr;
}

Result<Json> cmd_ratings_set_color_batch(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto paths = settable_paths(QTRY(ctx.arg<std::vector<ListedAbsolutePagePath>>("paths")));
  auto label = QTRY(ctx.opt_arg<std::string>("colorLabel"));
  RatingPathLocks held(paths);
  {
    auto writer = pool->writer();
    QTRY_VOID(quillmar::store::store_color(*writer, paths, label));
  }
  auto form = label ? quillmar::store::color_form(*label) : std::nullopt;
  sync_xmp(ctx.app(), paths,
           {{kClassTag, form ? std::to_string(form->class_digit) : "", false},
            {kLabelTag, form ? std::string(form->label_word) : "", false}},
           "color XMP sync skipped (no exiftool): ");
  return nullptr;
}

Result<Json> cmd_ratings_import_from_xmp(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto paths = path_texts(QTRY(ctx.arg<std::vector<PagePath>>("paths")));
  if (paths.empty()) return Json::array();
  auto exiftool = exif::resolve_exiftool_path(ctx.app());
  if (!exiftool) return fail(exiftool.error().outermost());
  std::vector<store::PhotoRating> imported;
  // Stock ExifTool knows all three tags (the class in its own group): no configuration to load.
  exif::ExiftoolRunOptions read_options;
  read_options.own_tags = false;
  for (size_t start = 0; start < paths.size(); start += kReadChunk) {
    std::vector<std::string> chunk(paths.begin() + start,
                                   paths.begin() + std::min(paths.size(), start + kReadChunk));
    auto read = exif::exiftool_read_json(*exiftool, chunk, {kRatingTag, kClassReadTag, kLabelTag},
                                         read_options);
    if (!read) {
      LOG_WARN(kLogTarget, "XMP rating read failed: {}", read.error().outermost());
      continue;
    }
    for (const auto& file : *read)
      imported.push_back({file.file_path, rating_from_xmp(tag(file, kRatingTag)),
                          label_from_xmp(color_class_tag(file), tag(file, kLabelTag))});
  }
  {
    auto writer = pool->writer();
    QTRY_VOID(store::store_imported(*writer, imported));
  }
  std::vector<store::PhotoRating> rows;
  {
    auto writer = pool->writer();
    rows = QTRY(store::load_photo_ratings(*writer, paths));
  }
  return ratings_json(rows);
}

}  // namespace quillmar::commands
