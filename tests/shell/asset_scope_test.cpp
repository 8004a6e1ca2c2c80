// Which files the page may load through the asset scheme.

#include "shell/asset_scope.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

using namespace quillmar;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;
namespace fs = std::filesystem;

// Being under a root is not enough: the database, the secrets and the web view's storage lie
// inside data and are still refused. Paths are judged by where they really lead, after dots and
// links are followed.
TEST(AssetScope, InsideOutsideDotsAndLinks) {
  TempDir tmp;
  fs::path data = tmp / "data", cache = tmp / "cache", elsewhere = tmp / "elsewhere";
  write_file(data / "catalog-derivatives" / "ab" / "thumb.jpg", "jpeg");
  write_file(data / "thumbnails" / "s1.jpg", "jpeg");
  write_file(cache / "browse-thumbs" / "t.jpg", "jpeg");
  write_file(data / "harrowick-local.db", "db");
  write_file(data / "secrets.dat", "secrets");
  write_file(data / "webview" / "localstorage" / "x.sqlite3", "web view storage");
  write_file(elsewhere / "private.jpg", "outside");
  // "data-evil" begins with the same characters as "data", so comparing paths as plain strings
  // would let it through.
  fs::create_directories(tmp / "data-evil" / "x");
  write_file(tmp / "data-evil" / "x" / "a.jpg", "sibling with a common prefix");
  fs::create_symlink(elsewhere / "private.jpg", data / "thumbnails" / "link-out.jpg");
  // Here a whole folder inside the cache leads outside, so the final file is no link itself and
  // checking only the last path component would miss it.
  fs::create_directory_symlink(elsewhere, cache / "browse-previews");
  fs::create_symlink(data / "thumbnails" / "s1.jpg", elsewhere / "link-in.jpg");

  shell::AssetScope scope({data, cache});
  struct Case {
    fs::path path;
    bool served;
  } cases[] = {
      {data / "catalog-derivatives" / "ab" / "thumb.jpg", true},
      {data / "thumbnails" / "s1.jpg", true},
      {cache / "browse-thumbs" / "t.jpg", true},
      {data / "thumbnails" / ".." / "thumbnails" / "s1.jpg", true},
      {elsewhere / "link-in.jpg",
       true},  // a link from outside to a file inside is judged by its target
      {data / "harrowick-local.db", false},
      {data / "secrets.dat", false},
      {data / "webview" / "localstorage" / "x.sqlite3", false},
      {elsewhere / "private.jpg", false},
      {data / "thumbnails" / ".." / ".." / "elsewhere" / "private.jpg", false},
      {data / "thumbnails" / "link-out.jpg", false},
      {cache / "browse-previews" / "private.jpg", false},
      {tmp / "data-evil" / "x" / "a.jpg", false},
      {data / "thumbnails" / "missing.jpg", false},
      {data / "thumbnails", false},
      {"thumbnails/s1.jpg", false},
      {"/etc/passwd", false},
  };
  for (const auto& c : cases) {
    auto got = scope.resolve(c.path);
    EXPECT_EQ(got.has_value(), c.served) << c.path << (got ? "" : ": " + got.error().outermost());
  }
}

// An empty or missing root must match nothing. The file asked for does exist, so the refusal comes
// from the roots.
TEST(AssetScope, UnresolvedRootsServeNothing) {
  TempDir tmp;
  write_file(tmp / "a" / "b.jpg", "x");
  shell::AssetScope scope({fs::path(), tmp / "missing"});
  EXPECT_FALSE(scope.resolve(tmp / "a" / "b.jpg"));
}

// The first slash belongs to the URL and is dropped before decoding: "/%2Fhome" and "//home" both
// give "/home". What remains must be absolute, so "/relative.jpg" is refused, as are a zero byte
// and a cut or invalid escape.
TEST(AssetUrls, RoundTrip) {
  struct Case {
    const char* url_path;
    const char* file;  // null: refused
  } cases[] = {
      {"/%2Fhome%2Fu%2Fa%20b.jpg", "/home/u/a b.jpg"},
      {"//home/u/x.jpg", "/home/u/x.jpg"},
      {"/%2Ftmp%2F%C3%A9t%C3%A9.jpg", "/tmp/\xC3\xA9t\xC3\xA9.jpg"},
      {"/relative.jpg", nullptr},
      {"/%2Ftmp%2Fa%00.jpg", nullptr},
      {"/%2Ftmp%2Fa%2", nullptr},
      {"/%zz", nullptr},
  };
  for (const auto& c : cases) {
    auto got = shell::asset_path_from_url_path(c.url_path);
    if (c.file) {
      ASSERT_TRUE(got) << c.url_path << ": " << got.error().chain();
      EXPECT_EQ(got->string(), c.file);
    } else {
      EXPECT_FALSE(got) << c.url_path;
    }
  }
  // '#' and '?' would end the path part of a URL, so they must be escaped along with spaces and
  // slashes; the quote and parentheses may stay.
  fs::path p = "/home/u/It's a (test) #1?.jpg";
  std::string url = shell::asset_url_for(p);
  EXPECT_EQ(url, "asset://localhost/%2Fhome%2Fu%2FIt's%20a%20(test)%20%231%3F.jpg");
  // Removing scheme and host leaves the leading URL slash in place, which is the form the decoder
  // expects.
  auto back = shell::asset_path_from_url_path(url.substr(std::string("asset://localhost").size()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
}
