// Confirm cost: processing_confirm_face on a 24 MP JPEG (the decision, the kit colour sample and
// the ExifTool stamping with its catalogue refresh) against `vips avg` on the same file plus the
// fastest direct use of ExifTool writing the same tags: one "-execute" block on a kept process
// (kept_exiftool.h), started before the runs as ours is by the first confirm. The two sides
// alternate which runs first. Prints the shares of the decode, the sample, the stamping's write
// and its catalogue refresh, and how long the decision held the writer.
//
//   bench_confirm [runs=5] [width=6000] [height=4000]

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "bench_util.h"
#include "catalog/refresh.h"
#include "commands/review/review_decisions.h"
#include "exif/exiftool_path.h"
#include "face/local/pipeline.h"
#include "image/image.h"
#include "kept_exiftool.h"
#include "processing/detect/confirm_color_sample.h"
#include "processing/detect/review_decisions.h"
#include "processing/embed/embed_on_confirm.h"
#include "templates/stamping.h"

using namespace quillmar;
using namespace quillmar::commands;
using namespace quillmar::bench;
namespace fs = std::filesystem;

namespace {

// Ends the process on the first failed step, so the fixture code and the timed lambdas can check a
// result inline without passing an error back to main.
void must(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "bench_confirm: %s failed\n", what);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // At least one run, because the medians below index into the sorted times and an empty vector
  // has no middle element.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int width = argc > 2 ? std::atoi(argv[2]) : 6000;
  const int height = argc > 3 ? std::atoi(argv[3]) : 4000;
  // Declared before the app and the kept ExifTool, so it is destroyed after both of them, as they
  // work on files inside it.
  ScratchDir scratch;
  const fs::path dir = scratch.path();
  fs::create_directories(dir / "ours");
  // The photo sits directly in the folder that becomes the volume's mount path, so the catalogue's
  // relative path is just the file name.
  const fs::path photo = dir / "ours" / "IMG_0001.jpg";
  const fs::path anchor_photo = dir / "anchor.jpg";
  // The bracketed suffix is a libvips save option, here JPEG quality 90.
  auto made = platform::run_process("vips", {"gaussnoise", photo.string() + "[Q=90]",
                                             std::to_string(width), std::to_string(height)});
  must(made && made->success(), "vips gaussnoise");
  // The anchor writes its tags into a copy taken before any stamping, so neither side rewrites the
  // file the other one stamps.
  fs::copy_file(photo, anchor_photo);
  auto exiftool = exif::resolve_exiftool_path_in({});
  must(bool(exiftool), "finding exiftool");

  BenchApp app(dir);
  {
    // The block gives the writer back before the timed runs, which take it from the same pool.
    auto w = app.pool->writer();
    // Parents come before the rows that refer to them. The names and the stamp value here are
    // repeated by hand in tag_args, so change both together or the two sides write different tags.
    must(bool(w->exec(
             "INSERT INTO organizations (id, name) VALUES (1, 'Lindenhall');"
             "INSERT INTO categories (id, organization_id, name) VALUES (7, 1, 'Varsity');"
             "INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'LU', 'Fall', "
             "1);"
             "INSERT INTO subjects (id, external_id, display_name, organization_id, "
             "team_or_group, category_id) VALUES (1, 'LU-1', 'Robin Hale', 1, 'Hawks', 7);"
             "INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, 1, "
             "'LU-26-1');")),
         "fixture rows");
    must(bool(w->exec_params(
             "INSERT INTO cat_volumes (id, volume_uuid, label, mount_path) VALUES (1, 'bench', "
             "'bench', ?1)",
             (dir / "ours").string())),
         "volume row");
    must(bool(w->exec_params("INSERT INTO job_photos (id, job_id, file_path) VALUES (9, 1, ?1)",
                             photo.string())),
         "job photo row");
    // Detection 42 starts as an automatic match to subject 1, which leaves a decision to confirm.
    // The box is in fractions of the photo: at 6000x4000 the face starts at (2700, 800) and
    // measures 600x480. The catalogue row's hash and size of 1 byte do not describe the real file,
    // so the first refresh has something to correct.
    must(bool(w->exec(
             "INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, "
             "embedding, matched_subject_id, match_source) VALUES (42, 9, 0.45, 0.2, 0.1, 0.12, "
             "x'00', 1, 'auto');"
             "INSERT INTO cat_assets (id, content_hash) VALUES (1, 'stale');"
             "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes) "
             "VALUES (1, 1, 'IMG_0001.jpg', 'IMG_0001.jpg', 1);")),
         "detection rows");
  }

  // The tags the stamping writes for this subject under the built-in set.
  const std::vector<std::string> tag_args = {"-overwrite_original",
                                             "-codedcharacterset=utf8",
                                             "-charset",
                                             "filename=utf8",
                                             "-sep",
                                             "; ",
                                             "-EXIF:UserComment=LU-26-1",
                                             "-IPTC:Keywords=Robin Hale, Hawks, Lindenhall",
                                             "-XMP-iptcExt:PersonInImage=Robin Hale",
                                             anchor_photo.string()};

  KeptExiftool kept(*exiftool);
  std::vector<double> ours_ms, anchor_ms;
  auto run_ours = [&] {
    auto t0 = Clock::now();
    app.call(commands::cmd_processing_confirm_face, "processing_confirm_face",
             {{"detectionId", 42}});
    ours_ms.push_back(millis(Clock::now() - t0));
  };
  // Starts a new vips process each time but reuses the running ExifTool. The results are checked
  // only after the clock has stopped.
  auto run_anchor = [&] {
    auto t1 = Clock::now();
    auto avg = platform::run_process("vips", {"avg", photo.string()});
    bool tags = kept.run(tag_args);
    anchor_ms.push_back(millis(Clock::now() - t1));
    must(avg && avg->success() && tags, "the anchor");
  };
  // With 5 runs ours goes first in runs 0, 2 and 4 and the anchor in 1 and 3, so neither side
  // always finds the file already read by the other.
  for (int i = 0; i < runs; ++i) {
    if (i % 2 == 0) {
      run_ours();
      run_anchor();
    } else {
      run_anchor();
      run_ours();
    }
  }
  // The median is element size / 2 of the sorted times: index 2 of 5, or the upper of the two
  // middle values for an even count. With several runs, one slow first confirm does not decide the
  // result.
  std::sort(ours_ms.begin(), ours_ms.end());
  std::sort(anchor_ms.begin(), anchor_ms.end());
  const double ours = ours_ms[ours_ms.size() / 2], anchor = anchor_ms[anchor_ms.size() / 2];

  // The decode as the sample makes it: the whole photo on its stored grid, the chest kept.
  const double decode = median_ms(runs, [&] {
    auto img = image::decode_image_file(photo);
    must(bool(img), "decode");
    const image::Image stored = image::as_stored(*img);
    // The same box as in row 42; keep the two in step, or this decodes a different area than the
    // sample does.
    auto area =
        face::chest_area_below_face(stored.width(), stored.height(), 0.45f, 0.2f, 0.1f, 0.12f);
    must(area && bool(image::to_rgb8_area_as_stored(stored, *area)), "decode");
  });
  // The parts are timed after the loop above, on a detection that has already been confirmed. This
  // one includes its own decode, which is why the report subtracts the decode time.
  const double sample =
      median_ms(runs, [&] { processing::sample_confirmed_face_color(*app.pool, *app.app, 42); });
  const double stamp =
      median_ms(runs, [&] { processing::embed_on_confirm(*app.pool, *app.app, 42); });
  // Takes the job photo's id, 9, not the detection's.
  const double write = median_ms(
      runs, [&] { must(bool(templates::stamp_photo_metadata(*app.pool, *exiftool, 9)), "stamp"); });
  const double refresh = median_ms(runs, [&] {
    must(bool(catalog::refresh_catalog_asset_after_metadata_write(*app.app, {photo.string()})),
         "refresh");
  });
  // The writer is taken and given back inside each run, so the time covers the decision and no
  // sampling or stamping.
  const double held = median_ms(runs, [&] {
    auto w = app.pool->writer();
    must(bool(processing::confirm_detection(*w, 42)), "confirm_detection");
  });
  // Stays -1 in the report if the count cannot be read, which sets a failed query apart from no
  // samples stored.
  int64_t samples = 0;
  {
    auto w = app.pool->writer();
    samples = w->query_one("SELECT COUNT(*) FROM category_color_samples", [](db::Statement& s) {
                 return s.int64(0);
               }).value_or(-1);
  }

  std::printf("bench_confirm runs=%d size=%dx%d (colour samples stored: %lld)\n", runs, width,
              height, static_cast<long long>(samples));
  // Each share is relative to the median confirm. With a confirm of 400 ms, a decode of 100 and a
  // sample of 140, it prints 25% for the decode and 40 ms, 10%, beyond it. The parts are measured
  // separately, so the shares need not add up to 100.
  std::printf(
      "  decode %.1f ms (%.0f%%), sample beyond the decode %.1f ms (%.0f%%), "
      "stamping %.1f ms (%.0f%%) of the confirm\n",
      decode, 100.0 * decode / ours, sample - decode, 100.0 * (sample - decode) / ours, stamp,
      100.0 * stamp / ours);
  std::printf("  the stamping: its ExifTool write %.1f ms, the catalogue refresh %.1f ms\n", write,
              refresh);
  std::printf("  writer held by the decision %.2f ms (target < 5 ms) %s\n", held,
              held < 5.0 ? "ok" : "MISSED");
  print_ratio("confirm vs vips avg + kept exiftool", ours, anchor, "anchor", 1.2);
  return 0;
}
