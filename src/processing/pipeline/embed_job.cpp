#include "processing/pipeline/embed_job.h"

#include <algorithm>
#include <deque>
#include <future>
#include <memory>
#include <optional>

#include "commands/catalog/refresh.h"
#include "core/log.h"
#include "core/runtime.h"
#include "processing/detect/job_photo_status.h"

namespace quillmar::processing {

namespace {

constexpr std::string_view kLog = "quillmar_desktop_lib::processing::pipeline";

constexpr std::string_view kSelectPhotos =
    "SELECT DISTINCT jp.id FROM job_photos jp JOIN photo_subjects ps ON ps.photo_id = jp.id "
    "WHERE jp.job_id = ?1 ORDER BY jp.file_path";

using Stamped = Result<templates::StampResult>;

// A photo whose stamping has been started, waiting for its turn to be recorded.
struct Started {
  int64_t id = 0;
  std::string path;
  std::future<Stamped> stamped;
};

// The photos being stamped: on `width` threads of their own, or (width 1) on the calling
// thread as each is started.
class StampWindow {
 public:
  StampWindow(const PhotoStamper& stamp, size_t width) : stamp_(stamp), width_(width) {
    if (width_ > 1) workers_.emplace(width_, width_, false);
  }

  bool full() const { return window_.size() >= width_; }
  bool empty() const { return window_.empty(); }

  void start(int64_t id, std::string path) {
    auto task = std::make_shared<std::packaged_task<Stamped()>>([this, id] { return stamp_(id); });
    window_.push_back({id, std::move(path), task->get_future()});
    if (workers_)
      workers_->post([task] { (*task)(); });
    else
      (*task)();
  }

  // The oldest started photo, once its stamping is done.
  std::pair<Started, Stamped> take() {
    Started front = std::move(window_.front());
    window_.pop_front();
    Stamped stamped = front.stamped.get();
    return {std::move(front), std::move(stamped)};
  }

  // Runs `fn` over `items` in up to `width` contiguous parts side by side.
  template <class T, class F>
  void in_parts(const std::vector<T>& items, F&& fn) {
    const size_t parts = std::min(width_, items.size());
    if (parts <= 1 || !workers_) {
      if (!items.empty()) fn(items);
      return;
    }
    const size_t each = (items.size() + parts - 1) / parts;
    std::vector<std::future<void>> done;
    for (size_t from = 0; from < items.size(); from += each) {
      auto part = std::make_shared<std::vector<T>>(
          items.begin() + from, items.begin() + std::min(items.size(), from + each));
      auto task = std::make_shared<std::packaged_task<void()>>([part, &fn] { fn(*part); });
      done.push_back(task->get_future());
      workers_->post([task] { (*task)(); });
    }
    for (auto& d : done) d.get();
  }

 private:
  const PhotoStamper& stamp_;
  size_t width_;
  std::deque<Started> window_;
  std::optional<ThreadPool> workers_;
};

std::string read_path(db::DbPool& pool, int64_t id) {
  auto w = pool.writer();
  auto read = w->query_optional(
      "SELECT file_path FROM job_photos WHERE id = ?1",
      [](db::Statement& st) { return st.text(0); }, id);
  return read && *read ? **read : std::string();
}

// The refresh reads its files' metadata in one ExifTool run and hashes them one by one, so a
// long list is handed over in parts, one per stamping thread.
void refresh(StampWindow& window, const AppHandle& app, const std::vector<std::string>& paths) {
  window.in_parts(paths, [&app](const std::vector<std::string>& part) {
    auto done = catalog::refresh_catalog_asset_after_metadata_write(app, part);
    if (!done) LOG_WARN(kLog, "catalog refresh after embed_job failed: {}", done.error().chain());
  });
}

Json progress(int64_t job_id, uint64_t total, uint64_t completed, const std::string& path,
              const std::optional<std::string>& error) {
  Json p = Json::object();
  p["job_id"] = job_id;
  p["total"] = total;
  p["completed"] = completed;
  p["current_path"] = path;
  p["current_status"] = error ? "error" : "embedded";
  p["error_message"] = error ? Json(*error) : Json(nullptr);
  return p;
}

}  // namespace

Json to_json(const EmbedJobResult& r) {
  Json j = Json::object();
  j["total"] = r.total;
  j["embedded"] = r.embedded;
  j["errored"] = r.errored;
  j["skipped"] = r.skipped;
  return j;
}

Result<EmbedJobResult> run_embed_job(db::DbPool& pool, const AppHandle& app, int64_t job_id,
                                     const PhotoStamper& stamp, size_t width) {
  std::vector<int64_t> ids;
  {
    auto w = pool.writer();
    ids = QTRY(w->query_all(
        kSelectPhotos, [](db::Statement& st) { return st.int64(0); }, job_id));
  }
  EmbedJobResult result;
  result.total = ids.size();
  std::vector<std::string> written;
  uint64_t completed = 0;
  StampWindow window(stamp, std::max<size_t>(1, width));
  size_t next = 0;
  auto fill = [&] {
    for (; next < ids.size() && !window.full(); ++next)
      window.start(ids[next], read_path(pool, ids[next]));
  };
  fill();
  while (!window.empty()) {
    auto [photo, stamped] = window.take();
    ++completed;
    if (!stamped) {
      std::string message = stamped.error().outermost();
      {
        auto w = pool.writer();
        (void)set_job_photo_status(*w, photo.id, "error", message, std::nullopt);
      }
      app.emit("processing-progress",
               progress(job_id, result.total, completed, photo.path, message));
      ++result.errored;
      fill();
      continue;
    }
    std::string values = templates::stamp_result_json(*stamped).dump();
    Status recorded;
    {
      auto w = pool.writer();
      recorded = set_job_photo_status(*w, photo.id, "embedded", std::nullopt, values);
    }
    if (!recorded) {
      // The files already written must not keep stale hashes and people in the catalogue,
      // and neither must those whose stamping was still running.
      written.push_back(photo.path);
      while (!window.empty()) {
        auto [later, later_stamped] = window.take();
        if (later_stamped) written.push_back(later.path);
      }
      refresh(window, app, written);
      return tl::unexpected<Error>(std::move(recorded).error());
    }
    written.push_back(photo.path);
    app.emit("processing-progress",
             progress(job_id, result.total, completed, photo.path, std::nullopt));
    ++result.embedded;
    fill();
  }
  refresh(window, app, written);
  return result;
}

}  // namespace quillmar::processing
