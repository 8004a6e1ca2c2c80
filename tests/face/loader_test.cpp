/*
 * Checks how LocalEngine::load turns a models folder into an engine or an error. A test fills a
 * temporary program folder with links to generated models, drops or spoils one of them, then loads
 * through an AppHandle that points at that folder. Detector, recognizer and runtime library are
 * required, so trouble with one fails the load, while jersey and colour models only cost their
 * feature and a warning. Environment variables, the log sink and the working directory belong to
 * the whole process, so helpers set them before the load and put them back afterwards.
 */
#include "face/local/loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/log.h"
#include "support/models.h"
#include "support/temp_dir.h"

namespace quillmar::face {
namespace {

namespace fs = std::filesystem;
using testing::lay_out_models;
using testing::link_model;
using testing::TempDir;
using testing::write_file;

// Where the real models go, and the test models named only as such.
std::string not_found_in(const fs::path& models) {
  return "model files not found in " + models.string() +
         " — put them in the program's `models/` folder, or in the folder `$QUILLMAR_MODELS_DIR` "
         "names (`scripts/make-test-models <folder>` makes test models only, which recognise "
         "nobody)";
}
// Only the start of the message: the table of cases is built before any case has its temporary
// folder, so the path that follows is not known yet.
constexpr const char* kNotFound = "model files not found in ";

// Sets (or, with nothing, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  // The name is kept as a bare pointer, so it must outlive the object; the callers pass string
  // literals. An empty string is not the same as nothing: it leaves the variable set, but empty.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string before the change below, because setenv and unsetenv may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was absent before is removed again, not left behind empty, so code that only
  // tests for its presence sees the old state.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Warnings logged while it lives.
class WarnLog {
 public:
  // The sink holds a pointer to this object, so the object must stay where it is until the
  // destructor takes the sink away. The lock allows for log calls from other threads.
  WarnLog() {
    log::set_sink([this](log::Level level, std::string_view, std::string_view msg) {
      std::lock_guard lock(mutex_);
      if (level == log::Level::Warn) lines_.emplace_back(msg);
    });
  }
  // Clears the sink and does not bring back an earlier one, so two of these must not overlap.
  ~WarnLog() { log::set_sink(nullptr); }
  // Compares only the start of each line, so an expected text can stop before a temporary path or
  // the runtime's own wording.
  bool has(const std::string& line) {
    std::lock_guard lock(mutex_);
    for (auto& l : lines_)
      if (l.starts_with(line)) return true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A program folder whose models/ the test fills; the engine reads it as <program dir>/models.
struct Program {
  // Must stay the first member: the two below are built from it in declaration order, and it is
  // destroyed last.
  TempDir dir;
  // Only a path at this point. The \"no folder\" case relies on that and never creates it.
  fs::path models = dir / "program" / "models";
  AppHandle app{AppPaths{dir / "data", dir / "cache", dir / "program", dir / "tmp"}};
};

constexpr const char* kGood[] = {"libonnxruntime.so",        "scrfd_10g_bnkps.onnx",
                                 "adaface_ir101_ft_v5.onnx", "jersey_yolo11n.onnx",
                                 "jersey_parseq_v6.onnx",    "color_region_v0.onnx"};

// Names in leave_out must match kGood exactly. The folder is made even when files are left out,
// which keeps a missing file apart from a missing folder.
void lay_out_good_set(const fs::path& models, std::initializer_list<std::string> leave_out = {}) {
  fs::create_directories(models);
  for (const char* f : kGood)
    if (std::find(leave_out.begin(), leave_out.end(), f) == leave_out.end()) link_model(models, f);
}

// The old entry goes first because it may be a link: writing through a link would change the
// generated model that other tests share.
void replace_with(const fs::path& file, const std::string& bytes) {
  fs::remove(file);
  write_file(file, bytes);
}

// A non-empty error decides that the load must fail, and the loop then ignores the remaining
// fields.
struct LayoutCase {
  const char* name;
  std::function<void(const fs::path&)> lay_out;
  // Either the load fails with this text ...
  std::string error;
  // ... or the engine has these fields and this warning was logged.
  std::string version;
  // The number goes with the chosen file name: the table expects 0 for ft_v5, 1 for ft_v4 and 4
  // for webface12m.
  int recognizer_model = 0;
  bool jersey = true;
  bool colour = true;
  std::string warning;
};

using LayOut = std::function<void(const fs::path&)>;
LayoutCase fails(const char* name, LayOut lay_out, std::string error) {
  LayoutCase c;
  c.name = name;
  c.lay_out = std::move(lay_out);
  c.error = std::move(error);
  return c;
}
// The defaults describe a full set. An empty warning means that no particular warning is looked
// for, not that none may be logged.
LayoutCase loads(const char* name, LayOut lay_out, std::string version, int model,
                 bool jersey = true, bool colour = true, std::string warning = "") {
  LayoutCase c;
  c.name = name;
  c.lay_out = std::move(lay_out);
  c.version = std::move(version);
  c.recognizer_model = model;
  c.jersey = jersey;
  c.colour = colour;
  c.warning = std::move(warning);
  return c;
}

TEST(LocalEngineLoad, ModelFolderLayouts) {
  // Must hold for the whole table, since an inherited value would send each load to another
  // folder.
  ScopedEnv no_override("QUILLMAR_MODELS_DIR", std::nullopt);
  // One case captures this by reference, so it has to be declared before the table and live as
  // long.
  std::string truncated =
      testing::read_file(testing::generated_models_dir() / "adaface_ir101_ft_v5.onnx")
          .substr(0, 4000);
  const std::vector<LayoutCase> cases = {
      loads(
          "v5 and v4, v5 wins",
          [](const fs::path& m) {
            // Both names lead to the same generated model, so only the order of preference among
            // file names can make v5 win.
            lay_out_good_set(m);
            link_model(m, "adaface_ir101_ft_v5.onnx", "adaface_ir101_ft_v4.onnx");
          },
          "adaface_ir101_ft_v5", 0),
      loads(
          "v4 only",
          [](const fs::path& m) {
            // The v5 model under the v4 name: version text and number must follow the file's name,
            // not its content.
            lay_out_good_set(m, {"adaface_ir101_ft_v5.onnx"});
            link_model(m, "adaface_ir101_ft_v5.onnx", "adaface_ir101_ft_v4.onnx");
          },
          "adaface_ir101_ft_v4", 1),
      loads(
          "webface only",
          [](const fs::path& m) {
            lay_out_good_set(m, {"adaface_ir101_ft_v5.onnx"});
            link_model(m, "adaface_ir101_ft_v5.onnx", "adaface_ir101_webface12m.onnx");
          },
          "adaface_ir101_webface12m", 4),
      fails(
          "no recognizer",
          [](const fs::path& m) { lay_out_good_set(m, {"adaface_ir101_ft_v5.onnx"}); }, kNotFound),
      fails(
          "no detector", [](const fs::path& m) { lay_out_good_set(m, {"scrfd_10g_bnkps.onnx"}); },
          kNotFound),
      fails(
          "no library", [](const fs::path& m) { lay_out_good_set(m, {"libonnxruntime.so"}); },
          kNotFound),
      fails(
          "no folder", [](const fs::path&) {}, kNotFound),
      loads(
          "half jersey pair",
          [](const fs::path& m) { lay_out_good_set(m, {"jersey_parseq_v6.onnx"}); },
          "adaface_ir101_ft_v5", 0, false, true, "jersey OCR models not found in "),
      loads(
          "corrupt reader",
          [](const fs::path& m) {
            // The reader is present but unreadable as a model. The load still succeeds, yet the
            // jersey detector is given up too, because the two are only useful as a pair.
            lay_out_good_set(m);
            replace_with(m / "jersey_parseq_v6.onnx", "not a model");
          },
          "adaface_ir101_ft_v5", 0, false, true,
          "failed to load jersey_parseq_v6.onnx: session creation failed for jersey_parseq_v6: "),
      loads(
          "corrupt jersey detector",
          [](const fs::path& m) {
            lay_out_good_set(m);
            replace_with(m / "jersey_yolo11n.onnx", "");
          },
          "adaface_ir101_ft_v5", 0, false, true,
          "failed to load jersey_yolo11n.onnx: session creation failed for jersey_yolo11n: "),
      loads(
          "corrupt colour model",
          [](const fs::path& m) {
            // The hex escape ends at the g, which is not a hex digit, so the text after it stays
            // as written.
            lay_out_good_set(m);
            replace_with(m / "color_region_v0.onnx", "\x08\x01garbage");
          },
          "adaface_ir101_ft_v5", 0, true, false,
          "failed to load color_region_v0.onnx: session creation failed for color_region_v0: "),
      loads(
          "no colour model",
          [](const fs::path& m) { lay_out_good_set(m, {"color_region_v0.onnx"}); },
          "adaface_ir101_ft_v5", 0, true, false, "color_region_v0.onnx not found in "),
      fails(
          "empty detector",
          [](const fs::path& m) {
            // The same empty content that only switched off the jersey pair above is fatal here,
            // because there is no engine without a face detector.
            lay_out_good_set(m);
            replace_with(m / "scrfd_10g_bnkps.onnx", "");
          },
          "session creation failed for scrfd: "),
      fails(
          "detector is a folder",
          [](const fs::path& m) {
            // A folder of the right name passes the search for files and fails only when it is
            // read, hence a session error and not the \"not found\" text.
            lay_out_good_set(m, {"scrfd_10g_bnkps.onnx"});
            fs::create_directories(m / "scrfd_10g_bnkps.onnx");
          },
          "session creation failed for scrfd: reading "),
      fails(
          "truncated recognizer",
          [&](const fs::path& m) {
            lay_out_good_set(m);
            replace_with(m / "adaface_ir101_ft_v5.onnx", truncated);
          },
          "session creation failed for adaface_ir101_ft_v5: "),
      fails(
          "library is not ELF",
          [](const fs::path& m) {
            lay_out_good_set(m, {"libonnxruntime.so"});
            write_file(m / "libonnxruntime.so", "#!/bin/sh\n");
          },
          "onnx runtime init failed: cannot load "),
      fails(
          "library without OrtGetApiBase",
          [](const fs::path& m) {
            // A genuine shared library that loads but lacks the entry point, so this gets past the
            // step where the text file above fails. The path is that of x86-64 Debian-style
            // systems.
            lay_out_good_set(m, {"libonnxruntime.so"});
            fs::create_symlink("/lib/x86_64-linux-gnu/libm.so.6", m / "libonnxruntime.so");
          },
          "onnx runtime init failed: "),
      fails(
          "library offering an old API",
          [](const fs::path& m) {
            // This library loads and has the entry point, but reports 1.16.0. ONNX Runtime 1.N
            // offers API versions up to N, so a request for 22 must be refused with a clear
            // message.
            lay_out_good_set(m, {"libonnxruntime.so"});
            fs::create_symlink(QUILLMAR_FAKE_ORT, m / "libonnxruntime.so");
          },
          "onnx runtime init failed: ONNX Runtime 1.16.0 does not offer API version 22"),
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, so no file from an earlier layout can be picked up.
    Program p;
    c.lay_out(p.models);
    // Created anew before each load, so a warning from an earlier case cannot satisfy this one.
    WarnLog warnings;
    auto engine = LocalEngine::load(p.app);
    if (!c.error.empty()) {
      // The ASSERT checks leave the whole test, so the cases after a failed one do not run; the
      // EXPECT checks carry on.
      ASSERT_FALSE(engine) << c.name;
      EXPECT_TRUE(engine.error().display().starts_with(c.error))
          << c.name << ": " << engine.error().display();
      continue;
    }
    ASSERT_TRUE(engine) << c.name << ": " << engine.error().display();
    const LocalEngine& e = **engine;
    EXPECT_EQ(e.model_version(), c.version) << c.name;
    EXPECT_EQ(e.recognizer_model(), c.recognizer_model) << c.name;
    // Ties the version to the file: it is the recognizer's file name without the extension.
    EXPECT_EQ(e.recognizer_path(), p.models / (c.version + ".onnx")) << c.name;
    EXPECT_EQ(e.detector_path(), p.models / "scrfd_10g_bnkps.onnx") << c.name;
    EXPECT_EQ(e.has_jersey_models(), c.jersey) << c.name;
    // Both paths follow the one flag, so with half a pair even the file that exists is not
    // reported.
    EXPECT_EQ(e.jersey_detector_path().has_value(), c.jersey) << c.name;
    EXPECT_EQ(e.jersey_reader_path().has_value(), c.jersey) << c.name;
    EXPECT_EQ(e.color_region() != nullptr, c.colour) << c.name;
    EXPECT_EQ(e.color_region_path().has_value(), c.colour) << c.name;
    if (!c.warning.empty()) {
      EXPECT_TRUE(warnings.has(c.warning)) << c.name;
    }
    // No layout contains the sidecar, so each successful load must also log its absence.
    EXPECT_FALSE(e.ocr_sidecar_path()) << c.name;
    EXPECT_TRUE(
        warnings.has("vision_ocr sidecar binary not found — YOLO fallback will be unavailable"));
  }
}

TEST(LocalEngineLoad, ModelsFolderComesFromTheVariableOrTheProgramFolder) {
  Program p;
  TempDir elsewhere;
  // Holds a full set under `models`, so a lookup relative to the working directory would succeed
  // in the first block. The program folder has no models yet.
  lay_out_good_set(elsewhere / "models");
  {
    // Only the program folder: a models folder in the working directory is never used.
    ScopedEnv unset("QUILLMAR_MODELS_DIR", std::nullopt);
    fs::path cwd = fs::current_path();
    ASSERT_EQ(::chdir(elsewhere.path().c_str()), 0);
    auto engine = LocalEngine::load(p.app);
    // Goes back before the result is checked, so a failed check cannot leave later tests in the
    // temporary folder.
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error().display(), not_found_in(p.models));
  }
  {
    // The variable names the models folder itself, not its parent.
    ScopedEnv set("QUILLMAR_MODELS_DIR", (elsewhere / "models").string());
    auto engine = LocalEngine::load(p.app);
    ASSERT_TRUE(engine) << engine.error().display();
    EXPECT_EQ((*engine)->detector_path(), elsewhere / "models" / "scrfd_10g_bnkps.onnx");
  }
  {
    // With the variable set, the program folder's models are not looked at.
    lay_out_good_set(p.models);
    ScopedEnv set("QUILLMAR_MODELS_DIR", (elsewhere / "missing").string());
    EXPECT_FALSE(LocalEngine::load(p.app));
  }
  // The sidecar is only ever found in the program folder.
  write_file(p.dir / "program" / "binaries" / "vantal-vision-ocr" / "vantal-vision-ocr", "x");
  // The blocks above have restored the variable to whatever the shell had, so it is unset again.
  // The load then finds the set laid out in p.models by the last block.
  ScopedEnv unset("QUILLMAR_MODELS_DIR", std::nullopt);
  auto engine = LocalEngine::load(p.app);
  ASSERT_TRUE(engine) << engine.error().display();
  EXPECT_EQ((*engine)->ocr_sidecar_path(),
            p.dir / "program" / "binaries" / "vantal-vision-ocr" / "vantal-vision-ocr");
}

TEST(LocalEngineLoad, DetectorCpuVariable) {
  Program p;
  lay_out_good_set(p.models);
  ScopedEnv no_override("QUILLMAR_MODELS_DIR", std::nullopt);
  struct Case {
    std::optional<std::string> value;
    bool accelerated;
  };
  // Being set is what counts: an empty value and even \"no\" turn acceleration off. The last value
  // is not valid UTF-8 and is treated like an unset variable.
  for (const Case& c : {Case{std::nullopt, true}, Case{"", false}, Case{"1", false},
                        Case{"no", false}, Case{"\xff\xfe", true}}) {
    ScopedEnv env("VANTAL_DETECTOR_CPU", c.value);
    EXPECT_EQ(detector_acceleration_allowed(), c.accelerated) << c.value.value_or("(unset)");
    auto engine = LocalEngine::load(p.app);
    ASSERT_TRUE(engine) << engine.error().display();
    // The loaded engine must agree with the free function checked above, so the variable is read
    // for each load and not remembered from the first.
    EXPECT_EQ((*engine)->detector_accelerated(), c.accelerated) << c.value.value_or("(unset)");
  }
}

TEST(LocalEngineLoad, ModelVersionFallback) {
  // A null argument yields a fixed name instead of a crash.
  EXPECT_EQ(model_version_or_fallback(nullptr), "adaface_ir101_ft_v2");
}

TEST(LocalEngineDeathTest, JerseyAccessorsStopWithoutTheModels) {
  Program p;
  // The jersey detector's file is there and only the reader is missing, yet both accessors must
  // refuse.
  lay_out_good_set(p.models, {"jersey_parseq_v6.onnx"});
  ScopedEnv no_override("QUILLMAR_MODELS_DIR", std::nullopt);
  auto engine = LocalEngine::load(p.app);
  ASSERT_TRUE(engine);
  const LocalEngine& e = **engine;
  // EXPECT_DEATH runs its statement in a child process, so the engine here survives for the second
  // check. The lambda's return value only satisfies the template; the accessor stops before
  // calling it.
  EXPECT_DEATH(e.with_yolo([](ort::Session&) { return 0; }),
               "with_yolo called without jersey OCR models loaded");
  EXPECT_DEATH(e.with_parseq([](ort::Session&) { return 0; }),
               "with_parseq called without jersey OCR models loaded");
}

}  // namespace
}  // namespace quillmar::face
