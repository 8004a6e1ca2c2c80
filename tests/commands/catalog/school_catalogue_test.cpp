// The school photographer's catalogue holds the shapes the search bench and the route tests rely
// on: the surnames' skew, class photos of many names, staff folders, renamed portraits beside
// camera names, NAS copies of the recent years only, offline archives, and ids out of capture
// order; and each of the bench's filters answers as the plain statement does.

#include "commands/catalog/school_catalogue.h"

#include <gtest/gtest.h>

namespace quillmar::catalog {

using namespace quillmar::commands;
namespace {

class SchoolCatalogueTest : public testing::SchoolCatalogue {};

TEST_F(SchoolCatalogueTest, HoldsTheShapesOfAPhotographersPictureDays) {
  const auto& l = fill_school();
  const auto& t = texts();
  ASSERT_EQ(count("SELECT count(*) FROM cat_assets"), l.assets);
  // The writers' triggers are all there again after the fill.
  expect_writer_triggers_whole();
  auto photos_with = [&](const std::string& where) {
    return 100.0 * double(count("SELECT count(*) FROM cat_assets a WHERE " + where)) /
           double(l.assets);
  };

  // The commonest surname is in about 6 % of photos, and a long tail follows it.
  EXPECT_GE(photos_with("people LIKE '%" + t.surname + "%'"), 4.0);
  EXPECT_LE(photos_with("people LIKE '%" + t.surname + "%'"), 9.0);
  int tail = 0;
  for (const auto& s : l.surnames) tail += s.assets > 0 && s.assets * 1000 < l.assets;
  EXPECT_GE(tail, 100);

  // Class photos carry their class's 20-30 names; portraits one.
  const std::string class_photo = "keywords LIKE '%\"Class Photo\"%'";
  EXPECT_GT(count("SELECT count(*) FROM cat_assets WHERE " + class_photo), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cat_assets WHERE " + class_photo +
                  " AND json_array_length(people) NOT BETWEEN 20 AND 30"),
            0);
  EXPECT_EQ(l.least_class_names >= 20 && l.most_class_names <= 30, true);

  // The staff folder holds the staff photos, which alone carry the staff keyword.
  EXPECT_GT(count("SELECT count(*) FROM cat_file_instances WHERE rel_path LIKE '%/Staff/%'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cat_assets a WHERE (keywords LIKE '%\"Staff\"%') != "
                  "EXISTS (SELECT 1 FROM cat_file_instances i WHERE i.asset_id = a.id AND "
                  "rel_path LIKE '%/Staff/%')"),
            0);
  EXPECT_GT(count("SELECT count(*) FROM cat_file_instances WHERE volume_id = " +
                  std::to_string(t.ssd) + " AND rel_path LIKE '" + t.staff_folder + "/%'"),
            0);
  // Folders are "<year>/<school>/<date> Picture Day/<class>/".
  EXPECT_EQ(count("SELECT count(*) FROM cat_file_instances WHERE rel_path NOT GLOB "
                  "'20[0-9][0-9]/*/20[0-9][0-9]-[01][0-9]-[0-3][0-9] Picture Day/*/*'"),
            0);

  // Portraits are renamed "<Surname>_<First>_<CODE>_<n>.jpg"; camera names stand beside them.
  EXPECT_GT(count("SELECT count(*) FROM cat_file_instances WHERE filename GLOB "
                  "'[A-Z]*_[A-Z]*_[A-Z][A-Z][A-Z][EMH]_[1-4].jpg'"),
            0);
  EXPECT_GT(
      count("SELECT count(*) FROM cat_file_instances WHERE filename LIKE '" + t.camera + "%'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cat_file_instances WHERE role = 'jpeg' AND asset_id NOT "
                  "IN (SELECT asset_id FROM cat_file_instances WHERE role = 'raw')"),
            0);

  // The NAS holds copies of the recent years only, each beside another instance.
  const std::string on_nas = "FROM cat_file_instances WHERE volume_id = " + std::to_string(t.nas);
  EXPECT_GT(count("SELECT count(*) " + on_nas), 0);
  EXPECT_EQ(count("SELECT count(*) " + on_nas + " AND CAST(substr(rel_path, 1, 4) AS INTEGER) < " +
                  std::to_string(l.nas_from)),
            0);
  EXPECT_EQ(count("SELECT count(*) " + on_nas +
                  " AND asset_id NOT IN (SELECT asset_id FROM cat_file_instances WHERE volume_id "
                  "!= " +
                  std::to_string(t.nas) + ")"),
            0);
  // The archives are offline, and hold the photos of the oldest years alone.
  {
    CatalogFilter f;
    f.volume_id = t.archive;
    f.limit = 5;
    auto r = pool().reader();
    auto rows = catalog_list_rows(*r, f);
    ASSERT_TRUE(rows) << rows.error().chain();
    ASSERT_FALSE(rows->empty());
    for (const auto& row : *rows) EXPECT_FALSE(row["online"].get<bool>());
  }

  // Ids follow the imports, not capture: many an asset was taken before the one before it, and
  // the oldest year came in after the SSD's first.
  EXPECT_GT(count("SELECT count(*) FROM cat_assets a JOIN cat_assets b ON b.id = a.id + 1 WHERE "
                  "b.capture_at < a.capture_at"),
            l.assets / 20);
  EXPECT_GT(count("SELECT min(id) FROM cat_assets WHERE capture_at < strftime('%s', '" +
                  std::to_string(l.first_year + 1) + "-01-01')"),
            count("SELECT min(id) FROM cat_assets WHERE capture_at >= strftime('%s', '" +
                  std::to_string(l.ssd_from) + "-01-01')"));

  // The absent texts are absent, the rare package rare.
  for (const auto& absent : {t.absent_one, t.absent_two})
    EXPECT_EQ(photos_with("people LIKE '%" + absent + "%' OR keywords LIKE '%" + absent +
                          "%' OR EXISTS (SELECT 1 FROM cat_file_instances i WHERE i.asset_id = "
                          "a.id AND i.filename LIKE '%" +
                          absent + "%')"),
              0.0)
        << absent;
  EXPECT_GT(photos_with("keywords LIKE '%\"" + t.rare_package + "\"%'"), 0.0);
  EXPECT_LT(photos_with("keywords LIKE '%\"" + t.rare_package + "\"%'"), 1.0);
}

TEST_F(SchoolCatalogueTest, EachOfTheBenchsFiltersAnswersAsThePlainStatement) {
  fill_school();
  auto r = pool().reader();
  for (const auto& [what, f] : filters()) {
    auto plain = catalog_list_rows(*r, f, QueryForm::Plain);
    ASSERT_TRUE(plain) << what << ": " << plain.error().chain();
    for (auto route :
         {TextRoute::Chosen, TextRoute::PageWalk, TextRoute::Candidates, TextRoute::Places}) {
      auto ours = catalog_list_rows(*r, f, QueryForm::Indexed, route);
      ASSERT_TRUE(ours) << what << ": " << ours.error().chain();
      EXPECT_EQ(ours->dump(), plain->dump()) << what << " by route " << int(route);
    }
  }
}

}  // namespace
}  // namespace quillmar::catalog
