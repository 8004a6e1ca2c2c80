// Generated catalogues for the catalogue benches and tests: rows only, made in one
// transaction, no files behind them. The school photographer's and the oldest tenth's are in
// their own headers.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "db/transaction.h"
#include "oldest_seed.h"
#include "school_seed.h"
#include "seed_util.h"

namespace quillmar::bench {

// The shapes that make one route of a filtered page cheap and another dear, for a catalogue that
// holds them beside the plain one's.
struct CatalogShapes {
  // When on: keywords "team, player 7" on every 50th asset (spread evenly) and "relay" on a run
  // of 2 % of consecutive assets (one stretch: together in the file, spread in page order, as
  // capture times are random); files named "DSC_..." but for the last tenth in page order, named
  // "IMG_00..." (the far end); volume 1 holding every other asset (half) and volume 5 ("OLD")
  // also holding the 1,000 oldest.
  bool on = false;
};

// Fills the catalogue in one transaction: asset i lies in "<year>/<year>-<month>-<day>/" on
// volume i % 3, every tenth asset also on a backup volume, every fifth has people. With
// `shapes` the catalogue also holds those shapes (and volumes as they say).
inline Status fill_catalog(db::Connection& conn, int assets, CatalogShapes shapes = {}) {
  auto tx = QTRY(db::Transaction::begin(conn));
  for (int v = 0; v < (shapes.on ? 5 : 4); ++v)
    QTRY_VOID(conn.exec_params(
        "INSERT INTO cat_volumes (volume_uuid, label, mount_path) VALUES (?1, ?2, ?3)",
        fmt::format("uuid-{}", v), v == 4 ? std::string("OLD") : fmt::format("CARD {}", v),
        v == 0 ? std::optional<std::string>("/") : std::nullopt));
  std::mt19937 rng(42);
  for (int i = 1; i <= assets; ++i) {
    int year = 2018 + i % 7, month = 1 + (i / 7) % 12, day = 1 + (i / 84) % 28;
    std::string folder = fmt::format("{}/{}-{:02}-{:02}", year, year, month, day);
    std::string name = shapes.on ? fmt::format("DSC_{:07}", i) : fmt::format("IMG_{:05}", i);
    std::optional<int64_t> capture;
    if (i % 50 != 0) capture = 1500000000 + static_cast<int64_t>(rng() % 200000000);
    std::optional<std::string> people;
    if (i % 5 == 0) people = fmt::format(R"(["Player {}","Coach {}"])", i % 300, i % 40);
    std::optional<std::string> keywords;
    if (shapes.on && i % 50 == 24) keywords = R"(["team, player 7"])";
    if (shapes.on && i >= assets / 5 * 2 && i < assets / 5 * 2 + assets / 50)
      keywords = R"(["relay"])";
    QTRY_VOID(conn.exec_params(
        "INSERT INTO cat_assets (content_hash, capture_at, width, height, people, keywords) "
        "VALUES (?1, ?2, 6000, 4000, ?3, ?4)",
        fmt::format("{:064x}", i), capture, people, keywords));
    int64_t id = conn.last_insert_rowid();
    int volume = shapes.on ? (i % 2 == 0 ? 1 : 2 + (i / 2) % 2) : 1 + i % 3;
    QTRY_VOID(conn.exec_params(
        "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
        "VALUES "
        "(?1, ?2, ?3, ?4, ?5, 'original')",
        id, volume, folder + "/" + name + ".CR2", name + ".CR2", 25000000 + i % 1000));
    if (i % 10 == 0)
      QTRY_VOID(
          conn.exec_params("INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, "
                           "filename, bytes, role) VALUES "
                           "(?1, 4, ?2, ?3, ?4, 'original')",
                           id, "backup/" + folder + "/" + name + ".CR2", name + ".CR2", 25000000));
    if (i % 5 == 1)
      QTRY_VOID(
          conn.exec_params("INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, "
                           "filename, bytes, role) VALUES "
                           "(?1, ?2, ?3, ?4, ?5, 'jpeg')",
                           id, volume, folder + "/" + name + ".JPG", name + ".JPG", 8000000));
    for (const char* kind : {"thumb", "preview"})
      QTRY_VOID(conn.exec_params(
          "INSERT INTO cat_derivatives (asset_id, kind, file_path, bytes, gen_dim, gen_quality) "
          "VALUES "
          "(?1, ?2, ?3, ?4, ?5, 80)",
          id, kind,
          fmt::format("/data/catalog-derivatives/{:02x}/{:064x}-{}.jpg", i % 256, i, kind[0]),
          kind[0] == 't' ? 40000 : 400000, kind[0] == 't' ? 512 : 2048));
  }
  if (shapes.on) {
    QTRY_VOID(conn.exec_params(
        "UPDATE cat_file_instances SET filename = 'IMG_00' || substr(filename, 5), rel_path = "
        "substr(rel_path, 1, length(rel_path) - length(filename)) || 'IMG_00' || "
        "substr(filename, 5) WHERE asset_id IN (SELECT id FROM cat_assets ORDER BY capture_at IS "
        "NULL, capture_at DESC, id DESC LIMIT -1 OFFSET ?1)",
        assets - assets / 10));
    QTRY_VOID(conn.exec(
        "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
        "SELECT id, 5, 'old/' || id || '.TIF', id || '.TIF', 9000000, 'original' FROM (SELECT id "
        "FROM cat_assets WHERE capture_at IS NOT NULL ORDER BY capture_at, id LIMIT 1000)"));
  }
  QTRY_VOID(tx.commit());
  return conn.exec("ANALYZE");
}

// What fill_shoots made: the volumes, the years, and each name with the assets and shoots the
// generator gave it (a LIKE on the name may also meet a longer name that holds it).
struct ShootLayout {
  struct Named {
    std::string text;
    int64_t assets = 0;
    int64_t shoots = 0;
  };
  struct Team : Named {
    std::string nickname, age;  // the text is "<nickname> <age> <side>"
  };
  int64_t assets = 0;
  int64_t shoots = 0;
  int first_year = 0, last_year = 0;
  // The internal drive ("/" mounted) holds every year but the two oldest, whose originals lie
  // on the archive drive and whose copies on the backup drive; the cards still hold the latest
  // shoots.
  int64_t internal_volume = 0, archive_volume = 0, backup_volume = 0, card_volumes[2] = {0, 0};
  std::vector<int> backup_years;
  std::vector<Named> clubs, age_groups, players, prefixes;
  std::vector<Team> teams;
  // A name wildcard whose only run of three characters or more is the most common prefix, and
  // the assets it matches.
  std::string rare_name_wildcard;
  int64_t rare_name_assets = 0;
};

// The texts of a catalogue of shoots that make its shapes: a team about 5 % of assets hold
// (clustered by shoot), a club about 30 % hold (spread over the years), a player about 1 % hold,
// a wildcard across words (the team's nickname, age group and a kind of photo), the rare name
// wildcard and an age group of two characters about 1 % hold.
struct ShootTexts {
  std::string team, club, player, words, rare_name, two_characters;
};

inline ShootTexts shoot_texts(const ShootLayout& l) {
  ShootTexts t;
  const auto& team = nearest_share(l.teams, l.assets, 0.05);
  t.team = team.text;
  t.club = nearest_share(l.clubs, l.assets, 0.30).text;
  t.player = nearest_share(l.players, l.assets, 0.01).text;
  t.words = team.nickname + "%" + team.age + "%action";
  t.rare_name = l.rare_name_wildcard;
  std::vector<ShootLayout::Named> short_ages;
  for (const auto& a : l.age_groups)
    if (a.text.size() == 2) short_ages.push_back(a);
  t.two_characters = nearest_share(short_ages, l.assets, 0.01).text;
  return t;
}

namespace shoots_detail {

using Rng = SeedRng;

// Names chosen so that none is found inside another: no first name ends another, no surname
// begins another, no place is part of another.
inline constexpr const char* kPlaces[] = {
    "Ashcombe",  "Brackley",   "Calderbrook", "Dunmore",     "Elmsworth",  "Fernhill",
    "Glenridge", "Hollowbeck", "Ivybridge",   "Jarrowfield", "Kingsmere",  "Lydford",
    "Marchwood", "Northam",    "Oakhurst",    "Penrith",     "Quarrydale", "Redgate",
    "Stowbury",  "Thornaby",   "Upperton",    "Westcliff",   "Yarmley",    "Zennor",
    "Bramhope",  "Coldstream", "Dovercourt",  "Evesby",      "Farleigh",   "Garston"};
inline constexpr const char* kClubKinds[] = {"Rovers",  "Athletic", "Wanderers", "Juniors",
                                             "Rangers", "United",   "Town",      "Albion"};
inline constexpr const char* kNicknames[] = {
    "Kestrels", "Otters",   "Badgers",  "Foxes",    "Herons",  "Falcons", "Wolves",  "Stags",
    "Ravens",   "Comets",   "Panthers", "Lynx",     "Bisons",  "Vipers",  "Orcas",   "Pumas",
    "Magpies",  "Mustangs", "Swifts",   "Cobras",   "Jaguars", "Owls",    "Beavers", "Dragons",
    "Pelicans", "Wildcats", "Hornets",  "Gryphons", "Rams",    "Ospreys"};
inline constexpr const char* kFirstNames[] = {
    "Oliver",  "Amelia", "Harry",   "Isla",   "Jack",   "Freya",    "George",  "Poppy",
    "Noah",    "Ivy",    "Charlie", "Rosie",  "Jacob",  "Florence", "Alfie",   "Willow",
    "Freddie", "Daisy",  "Oscar",   "Phoebe", "Theo",   "Matilda",  "Arthur",  "Evie",
    "Thomas",  "Sienna", "Henry",   "Harper", "Joshua", "Imogen",   "William", "Esme",
    "James",   "Ruby",   "Samuel",  "Grace",  "Reuben", "Mia",      "Finley",  "Maisie"};
inline constexpr const char* kSurnames[] = {
    "Okafor",     "Brennan",  "Whitlock",  "Pemberton", "Achebe",    "Lindqvist", "Moreau",
    "Castellano", "Nakamura", "Fairbairn", "Hughes",    "Kowalski",  "Thorne",    "Delacroix",
    "Ashdown",    "Mbeki",    "Rowntree",  "Ferreira",  "Gallagher", "Holt",      "Iqbal",
    "Jarvis",     "Kerrigan", "Lockwood",  "Marsh",     "Novak",     "Patel",     "Quinn",
    "Rahman",     "Sandoval", "Tanaka",    "Underwood", "Varga",     "Walsh",     "Yildiz",
    "Zielinski",  "Abbott",   "Baxter",    "Carver",    "Dunleavy"};
// Age groups, with how often a club's team of that age is photographed beside its others.
struct AgeGroup {
  const char* name;
  const char* sides[2];
  double weight;
};
inline constexpr AgeGroup kAgeGroups[] = {
    {"U7", {"Girls", "Boys"}, 0.15}, {"U8", {"Girls", "Boys"}, 0.35},
    {"U9", {"Girls", "Boys"}, 0.6},  {"U10", {"Girls", "Boys"}, 1},
    {"U11", {"Girls", "Boys"}, 1},   {"U12", {"Girls", "Boys"}, 1},
    {"U13", {"Girls", "Boys"}, 1},   {"U14", {"Girls", "Boys"}, 1},
    {"U15", {"Girls", "Boys"}, 1},   {"U16", {"Girls", "Boys"}, 1},
    {"U18", {"Girls", "Boys"}, 1},   {"Open", {"Women", "Men"}, 1},
    {"Vets", {"Women", "Men"}, 0.5}};
// Camera bodies: the prefix of their wrapping counter, the raw extension and how often each is a
// shoot's main body (a second body takes a quarter of the frames in some shoots).
struct Camera {
  const char* prefix;
  const char* raw;
  double share;
};
inline constexpr Camera kCameras[] = {
    {"DSC_", ".NEF", 0.40}, {"IMG_", ".CR3", 0.26}, {"_DSF", ".RAF", 0.20}, {"OM1_", ".ORF", 0.14}};
inline constexpr const char* kKinds[] = {"team", "individual", "action", "candid", "award"};

struct Shoot {
  int club = 0, team = 0;  // team indexes ShootLayout::teams
  int day = 0;             // days from 1 January of the first year
  int photos = 0;
  bool picture_day = false;  // team and individual photos, else a match
  int camera = 0, second = -1;
  bool pairs = false, raw_only = false;  // raw+JPEG pairs; else raw or JPEG alone
  int64_t import_key = 0;
};

}  // namespace shoots_detail

// Fills an empty catalogue the way a group photographer's grows: shoots of 100-800 photos (about
// 3,000 at 1,000,000 assets), each on one day within a few hours and never overlapping another,
// over eight years; clubs, their teams and rosters drawn with skewed frequencies; keywords
// ["<club>", "<team>", "<age group>", "<kind>"] and people as the players in each photo; names from
// wrapping camera counters, raw+JPEG pairs as two instances of one asset, in folders
// "<year>/<date> <club> <team>/". Assets are inserted in the order the shoots were imported
// (by date, a few late), so ids mostly follow capture time. Deterministic for a seed.
inline Result<ShootLayout> fill_shoots(db::Connection& conn, int64_t assets, uint64_t seed = 2018) {
  using namespace shoots_detail;
  using namespace std::chrono;
  Rng rng{seed};
  ShootLayout out;
  out.assets = assets;
  constexpr int kYears = 8;
  out.first_year = 2018;
  out.last_year = out.first_year + kYears - 1;
  out.backup_years = {out.first_year, out.first_year + 1};

  // Clubs, and each club's teams in the order of how often they are photographed.
  constexpr int kClubs = 30, kTeamsPerClub = 24;
  std::vector<std::vector<int>> club_teams(kClubs);
  std::vector<Weighted> team_draw;
  std::vector<int> team_age;
  for (int c = 0; c < kClubs; ++c) {
    out.clubs.push_back({fmt::format("{} {}", kPlaces[c], kClubKinds[rng.below(8)])});
    std::vector<std::pair<int, int>> all;  // (age group, side)
    for (int a = 0; a < int(std::size(kAgeGroups)); ++a)
      for (int side = 0; side < 2; ++side) all.emplace_back(a, side);
    for (size_t i = all.size() - 1; i > 0; --i)
      std::swap(all[i], all[size_t(rng.below(int(i + 1)))]);
    all.resize(kTeamsPerClub);
    std::vector<double> weights;
    for (int k = 0; k < kTeamsPerClub; ++k) {
      auto [a, side] = all[size_t(k)];
      ShootLayout::Team t;
      t.nickname = kNicknames[c];
      t.age = kAgeGroups[a].name;
      t.text = fmt::format("{} {} {}", t.nickname, t.age, kAgeGroups[a].sides[side]);
      club_teams[size_t(c)].push_back(int(out.teams.size()));
      team_age.push_back(a);
      out.teams.push_back(std::move(t));
      weights.push_back(kAgeGroups[a].weight / std::pow(k + 1, 0.7));
    }
    team_draw.emplace_back(weights);
  }
  for (const auto& a : kAgeGroups) out.age_groups.push_back({a.name});
  for (const auto& cam : kCameras) out.prefixes.push_back({cam.prefix});
  const Weighted club_draw = Weighted::zipf(kClubs, 1.15);
  std::vector<double> camera_shares;
  for (const auto& cam : kCameras) camera_shares.push_back(cam.share);
  const Weighted camera_draw(camera_shares);
  std::vector<double> year_weights;
  for (int y = 0; y < kYears; ++y) year_weights.push_back(0.8 + 0.4 * y / (kYears - 1));
  const Weighted year_draw(year_weights);
  const sys_days day_zero = year(out.first_year) / January / 1;

  // The shoots, until they hold the assets asked for.
  std::vector<Shoot> shoots;
  for (int64_t planned = 0; planned < assets;) {
    Shoot s;
    const double u = rng.unit();
    s.photos = int(std::min<int64_t>(100 + int(700 * u * u), assets - planned));
    planned += s.photos;
    s.club = club_draw.draw(rng);
    s.team = club_teams[size_t(s.club)][size_t(team_draw[size_t(s.club)].draw(rng))];
    // Weekends four times as often as weekdays, summer half as often.
    for (;;) {
      const int y = out.first_year + year_draw.draw(rng);
      const sys_days first = year(y) / January / 1, next = year(y + 1) / January / 1;
      const sys_days d = first + days(rng.below(int((next - first).count())));
      const unsigned wd = weekday(d).c_encoding();
      const unsigned m = unsigned(year_month_day(d).month());
      double keep = (wd == 0 || wd == 6) ? 1.0 : 0.25;
      if (m == 7 || m == 8) keep *= 0.5;
      if (!rng.chance(keep)) continue;
      s.day = int((d - day_zero).count());
      break;
    }
    s.picture_day = rng.chance(0.35);
    s.camera = camera_draw.draw(rng);
    if (rng.chance(0.4))
      s.second =
          (s.camera + 1 + rng.below(int(std::size(kCameras)) - 1)) % int(std::size(kCameras));
    s.pairs = rng.chance(0.45);
    s.raw_only = rng.chance(0.6);
    shoots.push_back(s);
  }
  out.shoots = int64_t(shoots.size());
  // The shoots of one day follow one another from the morning on.
  std::stable_sort(shoots.begin(), shoots.end(),
                   [](const Shoot& a, const Shoot& b) { return a.day < b.day; });
  // Each camera's counter and card folder go on in capture order, whatever the import order.
  struct Counter {
    int next = 0, folder = 100;
  };
  std::vector<Counter> counters;
  for (size_t c = 0; c < std::size(kCameras); ++c) counters.push_back({1 + rng.below(9999), 100});
  struct Frame {
    int64_t at;
    int camera, number, folder;
  };
  std::vector<std::vector<Frame>> frames(shoots.size());
  int64_t day_end = 0;
  for (size_t i = 0; i < shoots.size(); ++i) {
    auto& s = shoots[i];
    const int64_t midnight =
        int64_t(sys_seconds(day_zero + days(s.day)).time_since_epoch().count());
    const int64_t morning = midnight + 8 * 3600 + rng.below(5 * 3600);
    int64_t at =
        (i > 0 && shoots[i - 1].day == s.day) ? std::max(morning, day_end + 1200) : morning;
    // Bursts share a second; otherwise a shot follows the last after a random pause, so the
    // shoot takes one to four hours.
    const double pause = double(3600 + rng.below(3 * 3600)) / s.photos - 0.7;
    for (int p = 0; p < s.photos; ++p) {
      if (p > 0 && !rng.chance(0.3))
        at += 1 + int64_t(-std::log(1 - rng.unit()) * std::max(pause, 0.0) / 0.7);
      const int cam = s.second >= 0 && rng.chance(0.25) ? s.second : s.camera;
      auto& c = counters[size_t(cam)];
      frames[i].push_back({at, cam, c.next, c.folder});
      c.next += rng.chance(0.05) ? 2 + rng.below(4) : 1;  // frames deleted in the camera
      if (c.next > 9999) {
        c.next -= 9999;
        c.folder = c.folder == 999 ? 100 : c.folder + 1;
      }
    }
    day_end = at;
    // Most are imported in date order; a few cards come in late.
    s.import_key = int64_t(i) * 16 + (rng.chance(0.03) ? 16 * (1 + rng.below(200)) : 0);
  }
  std::vector<size_t> import_order(shoots.size());
  for (size_t i = 0; i < shoots.size(); ++i) import_order[i] = i;
  std::stable_sort(import_order.begin(), import_order.end(),
                   [&](size_t a, size_t b) { return shoots[a].import_key < shoots[b].import_key; });

  // Rosters of each team and year, filled from names of skewed frequencies.
  const Weighted first_draw = Weighted::zipf(int(std::size(kFirstNames)), 0.9);
  const Weighted last_draw = Weighted::zipf(int(std::size(kSurnames)), 0.9);
  std::map<std::pair<int, int>, std::vector<int>> rosters;  // (team, year) -> player indexes
  std::map<std::string, int> player_index;
  auto roster_of = [&](int team, int y) -> const std::vector<int>& {
    auto& r = rosters[{team, y}];
    if (!r.empty()) return r;
    const int size = 10 + rng.below(7);
    while (int(r.size()) < size) {
      std::string name =
          fmt::format("{} {}", kFirstNames[first_draw.draw(rng)], kSurnames[last_draw.draw(rng)]);
      auto [at, added] = player_index.try_emplace(name, int(out.players.size()));
      if (added) out.players.push_back({name});
      if (std::find(r.begin(), r.end(), at->second) == r.end()) r.push_back(at->second);
    }
    return r;
  };

  // The cards still hold the latest shoots (about the last 1 %).
  int64_t later = 0;
  std::vector<bool> on_card(shoots.size());
  for (size_t i = shoots.size(); i-- > 0;) {
    on_card[i] = later < std::max<int64_t>(assets / 100, 1);
    later += shoots[i].photos;
  }

  auto fill = QTRY(BulkFill::begin(conn));
  const std::string drives[][2] = {
      {"Studio SSD", "/"},
      {"Archive 4TB", ""},
      {fmt::format("Backup {}-{}", out.first_year, out.first_year + 1), ""},
      {"CARD A", ""},
      {"CARD B", ""}};
  for (const auto& d : drives) {
    QTRY_VOID(conn.exec_params(
        "INSERT INTO cat_volumes (volume_uuid, label, mount_path) VALUES (?1, ?2, ?3)",
        fmt::format("shoots-{}", d[0]), d[0],
        d[1].empty() ? std::nullopt : std::optional<std::string>(d[1])));
    const int64_t id = conn.last_insert_rowid();
    if (d[0] == drives[0][0]) out.internal_volume = id;
    if (d[0] == drives[1][0]) out.archive_volume = id;
    if (d[0] == drives[2][0]) out.backup_volume = id;
    if (d[0] == drives[3][0]) out.card_volumes[0] = id;
    if (d[0] == drives[4][0]) out.card_volumes[1] = id;
  }
  auto insert_asset = QTRY(conn.prepare(
      "INSERT INTO cat_assets (id, content_hash, capture_at, width, height, people, keywords) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  auto insert_file = QTRY(conn.prepare(
      "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  auto insert_derivative = QTRY(conn.prepare(
      "INSERT INTO cat_derivatives (asset_id, kind, file_path, bytes, gen_dim, gen_quality) VALUES "
      "(?1, ?2, ?3, ?4, ?5, 80)"));

  int64_t id = 0;
  std::vector<int> seen_player(std::size(kFirstNames) * std::size(kSurnames), -1);
  for (size_t order : import_order) {
    const auto& s = shoots[order];
    const auto& team = out.teams[size_t(s.team)];
    const auto& club = out.clubs[size_t(s.club)];
    const auto ymd = year_month_day(day_zero + days(s.day));
    const int y = int(ymd.year());
    const std::string folder = fmt::format("{}/{}-{:02}-{:02} {} {}/", y, y, unsigned(ymd.month()),
                                           unsigned(ymd.day()), club.text, team.text);
    const auto& roster = roster_of(s.team, y);
    const Weighted star = Weighted::zipf(int(roster.size()), 1.0);
    const bool old = y < out.first_year + 2;
    out.clubs[size_t(s.club)].shoots++;
    out.teams[size_t(s.team)].shoots++;
    for (int p = 0; p < s.photos; ++p) {
      ++id;
      const Frame& frame = frames[order][size_t(p)];
      int kind;
      std::vector<int> people;
      if (s.picture_day) {
        const int team_shots = std::max(2, s.photos / 12);
        if (p < team_shots) {
          kind = 0;
          people = roster;
        } else {
          kind = 1;
          people.push_back(roster[size_t((p - team_shots) * int(roster.size()) /
                                         std::max(1, s.photos - team_shots))]);
        }
      } else if (p >= s.photos - std::max(3, s.photos / 15)) {
        kind = 4;
        people.push_back(roster[size_t(star.draw(rng))]);
      } else {
        kind = rng.chance(0.8) ? 2 : 3;
        const int n = kind == 2 ? 1 + rng.below(3) : rng.below(3);
        for (int k = 0; k < n; ++k) {
          const int who = roster[size_t(star.draw(rng))];
          if (std::find(people.begin(), people.end(), who) == people.end()) people.push_back(who);
        }
      }
      std::string people_json;
      for (int who : people) {
        people_json += (people_json.empty() ? "[\"" : ",\"") + out.players[size_t(who)].text + "\"";
        out.players[size_t(who)].assets++;
        if (seen_player[size_t(who)] != int(order)) {
          seen_player[size_t(who)] = int(order);
          out.players[size_t(who)].shoots++;
        }
      }
      if (!people_json.empty()) people_json += "]";
      const std::string keywords =
          fmt::format(R"(["{}","{}","{}","{}"])", club.text, team.text, team.age, kKinds[kind]);
      out.clubs[size_t(s.club)].assets++;
      out.teams[size_t(s.team)].assets++;
      out.age_groups[size_t(team_age[size_t(s.team)])].assets++;
      const bool portrait = kind == 1;
      QTRY_VOID(insert_asset
                    .bind_all(id, fmt::format("{:016x}{:048x}", seed, id), frame.at,
                              portrait ? 4000 : 6000, portrait ? 6000 : 4000,
                              people_json.empty() ? std::nullopt
                                                  : std::optional<std::string>(people_json),
                              keywords)
                    .run());
      insert_asset.reset();

      const int cam = frame.camera;
      out.prefixes[size_t(cam)].assets++;
      const std::string stem = fmt::format("{}{:04}", kCameras[cam].prefix, frame.number);
      struct File {
        std::string name;
        const char* role;
        int64_t bytes;
      };
      std::vector<File> files;
      if (s.pairs) {
        files.push_back({stem + kCameras[cam].raw, "raw", 24000000 + frame.number * 97});
        files.push_back({stem + ".JPG", "jpeg", 9000000 + frame.number * 31});
      } else if (s.raw_only) {
        files.push_back({stem + kCameras[cam].raw, "original", 24000000 + frame.number * 97});
      } else {
        files.push_back({stem + ".JPG", "original", 9000000 + frame.number * 31});
      }
      for (const auto& f : files) {
        auto put = [&](int64_t volume, const std::string& path) -> Status {
          auto done = insert_file.bind_all(id, volume, path, f.name, f.bytes, f.role).run();
          insert_file.reset();
          return done;
        };
        QTRY_VOID(put(old ? out.archive_volume : out.internal_volume, folder + f.name));
        if (old) QTRY_VOID(put(out.backup_volume, folder + f.name));
        if (on_card[order])
          QTRY_VOID(
              put(out.card_volumes[cam % 2],
                  fmt::format("DCIM/{}{}/{}", frame.folder, cam % 2 ? "CANON" : "NIKON", f.name)));
      }
      for (const char* k : {"thumb", "preview"}) {
        QTRY_VOID(
            insert_derivative
                .bind_all(id, k,
                          fmt::format("/data/catalog-derivatives/{:02x}/{:016x}{:048x}-{}.jpg",
                                      id % 256, seed, id, k[0]),
                          k[0] == 't' ? 40000 : 400000, k[0] == 't' ? 512 : 2048)
                .run());
        insert_derivative.reset();
      }
    }
  }
  QTRY_VOID(fill.finish());

  // The rare name wildcard: the common prefix, then a 7, any one character and 77 (one frame
  // number in a thousand).
  const auto& common = *std::max_element(
      out.prefixes.begin(), out.prefixes.end(),
      [](const ShootLayout::Named& a, const ShootLayout::Named& b) { return a.assets < b.assets; });
  out.rare_name_wildcard = std::string(common.text.substr(0, 3)) + "%7_77";
  out.rare_name_assets = QTRY(conn.query_one(
      "SELECT count(DISTINCT asset_id) FROM cat_file_instances WHERE filename LIKE ?1",
      [](db::Statement& st) { return st.int64(0); }, "%" + out.rare_name_wildcard + "%"));
  QTRY_VOID(conn.exec("ANALYZE"));
  return out;
}

}  // namespace quillmar::bench
