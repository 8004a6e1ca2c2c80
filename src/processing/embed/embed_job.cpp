#include "processing/embed/embed_job.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "catalog/refresh.h"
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

void refresh(const AppHandle& app, const std::vector<std::string>& paths) {
  auto done = catalog::refresh_catalog_asset_after_metadata_write(app, paths);
  if (!done) LOG_WARN(kLog, "catalog refresh after embed_job failed: {}", done.error().chain());
}

// The catalogue refresh of the recorded files. One photo at a time, it runs once at the end.
// Side by side, writing a file is mostly waiting for the disk while the refresh is mostly
// hashing, so the recorded files are refreshed in batches behind the stamping, each batch in
// parts side by side (one ExifTool read each: half as many as the window holds photos).
// Whatever is left when the last photo is recorded is refreshed then, in parts side by side.
// Every file is refreshed in a batch that starts after its stamping, and a batch starts only
// once the one before has ended, so the last refresh of an asset sees its files as the job
// left them (an earlier one may have caught another of its files before that file's turn).
class Refresher {
 public:
  Refresher(const AppHandle& app, StampWindow& window, size_t width)
      : app_(app),
        window_(window),
        batch_(width > 1 ? 2 * width : 0),
        parts_(std::max<size_t>(1, width / 2)) {
    if (batch_) behind_ = std::thread([this] { refresh_behind(); });
  }
  ~Refresher() { stop(); }

  void add(std::string path) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(path));
    if (batch_ && queue_.size() >= batch_) cv_.notify_one();
  }

  void finish() {
    stop();
    window_.in_parts(queue_, [this](const std::vector<std::string>& part) { refresh(app_, part); });
    queue_.clear();
  }

 private:
  void refresh_behind() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return stopping_ || queue_.size() >= batch_; });
      if (stopping_) return;
      std::vector<std::string> batch(queue_.begin(), queue_.begin() + ptrdiff_t(batch_));
      queue_.erase(queue_.begin(), queue_.begin() + ptrdiff_t(batch_));
      lock.unlock();
      refresh_in_parts(batch);
      lock.lock();
    }
  }
  // Parts of one batch side by side; the next batch waits for them all, so that an asset's
  // later refresh never ends before an earlier one.
  void refresh_in_parts(const std::vector<std::string>& batch) {
    const size_t each = (batch.size() + parts_ - 1) / parts_;
    std::vector<std::thread> others;
    for (size_t from = each; from < batch.size(); from += each)
      others.emplace_back([this, &batch, from, each] {
        refresh(app_, {batch.begin() + ptrdiff_t(from),
                       batch.begin() + ptrdiff_t(std::min(batch.size(), from + each))});
      });
    refresh(app_, {batch.begin(), batch.begin() + ptrdiff_t(std::min(batch.size(), each))});
    for (auto& t : others) t.join();
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_one();
    if (behind_.joinable()) behind_.join();
  }

  const AppHandle& app_;
  StampWindow& window_;
  const size_t batch_, parts_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> queue_;
  bool stopping_ = false;
  std::thread behind_;
};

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
  uint64_t completed = 0;
  width = std::max<size_t>(1, width);
  StampWindow window(stamp, width);
  Refresher written(app, window, width);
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
      written.add(photo.path);
      while (!window.empty()) {
        auto [later, later_stamped] = window.take();
        if (later_stamped) written.add(later.path);
      }
      written.finish();
      return tl::unexpected<Error>(std::move(recorded).error());
    }
    written.add(photo.path);
    app.emit("processing-progress",
             progress(job_id, result.total, completed, photo.path, std::nullopt));
    ++result.embedded;
    fill();
  }
  written.finish();
  return result;
}

}  // namespace quillmar::processing
