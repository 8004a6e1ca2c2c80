// A generated catalogue of a school photographer's picture days: rows only, no files behind
// them (bench::fill_school).
#pragma once

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands/catalog/list.h"
#include "db/sqlite.h"
#include "school_names.h"
#include "seed_util.h"

namespace quillmar::bench {

// The texts and places of a school catalogue that its filters are made of.
struct SchoolTexts {
  std::string school;              // a school's name, about 1 % of photos
  std::string class_label;         // a class's keyword ("Grade 3 - Hughes"), the same every year
  std::string class_folder;        // that class's folder on the last fall day, on the SSD
  std::string staff_folder;        // the staff folder of that day
  std::string staff_word;          // the keyword of every staff photo
  std::string student;             // the student with the most photos ("First Surname")
  std::string surname;             // the commonest surname
  std::string package;             // the commonest package code
  std::string rare_package;        // the rarest package code (two characters)
  std::string retake;              // a retake code
  std::string name_fragment;       // "<First>_<CODE>" of renamed files, a few hundred photos
  std::string camera, old_camera;  // a camera prefix of every year, one of the old years only
  std::string absent_one, absent_two;     // texts no photo holds
  std::string year_folder;                // a year on the SSD
  int64_t ssd = 0, nas = 0, archive = 0;  // volumes: the SSD, the NAS, the oldest archive
  int64_t school_photos = 0, surname_photos = 0;

  // key=value lines, for keeping beside a generated file.
  std::string text() const {
    std::string out;
    for (const auto& [k, v] : strings()) out += fmt::format("{}={}\n", k, *v);
    for (const auto& [k, v] : numbers()) out += fmt::format("{}={}\n", k, *v);
    return out;
  }
  static std::optional<SchoolTexts> parse(const std::string& text) {
    SchoolTexts t;
    std::map<std::string, std::string> kv;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (auto eq = line.find('='); eq != std::string::npos)
        kv[line.substr(0, eq)] = line.substr(eq + 1);
    for (const auto& [k, v] : t.strings()) {
      if (!kv.count(k)) return std::nullopt;
      *v = kv[k];
    }
    for (const auto& [k, v] : t.numbers()) {
      if (!kv.count(k)) return std::nullopt;
      *v = std::stoll(kv[k]);
    }
    return t;
  }

 private:
  std::vector<std::pair<std::string, std::string*>> strings() const {
    auto* self = const_cast<SchoolTexts*>(this);
    return {{"school", &self->school},
            {"class_label", &self->class_label},
            {"class_folder", &self->class_folder},
            {"staff_folder", &self->staff_folder},
            {"staff_word", &self->staff_word},
            {"student", &self->student},
            {"surname", &self->surname},
            {"package", &self->package},
            {"rare_package", &self->rare_package},
            {"retake", &self->retake},
            {"name_fragment", &self->name_fragment},
            {"camera", &self->camera},
            {"old_camera", &self->old_camera},
            {"absent_one", &self->absent_one},
            {"absent_two", &self->absent_two},
            {"year_folder", &self->year_folder}};
  }
  std::vector<std::pair<std::string, int64_t*>> numbers() const {
    auto* self = const_cast<SchoolTexts*>(this);
    return {{"ssd", &self->ssd},
            {"nas", &self->nas},
            {"archive", &self->archive},
            {"school_photos", &self->school_photos},
            {"surname_photos", &self->surname_photos}};
  }
};

// What fill_school made, beyond the texts: counts the shape is checked by.
struct SchoolLayout {
  struct Named {
    std::string text;
    int64_t assets = 0;  // the photos that hold it
  };
  int64_t assets = 0;
  int first_year = 2020, last_year = 2026;
  // The SSD holds the two latest years, the NAS copies of the four latest, the archives the
  // older years (offline): A the two oldest, B the three after them.
  int ssd_from = 2025, nas_from = 2023, archive_b_from = 2022;
  int64_t ssd = 0, nas = 0, archive_a = 0, archive_b = 0;
  std::vector<Named> schools, surnames, packages;
  int64_t class_photos = 0, staff_photos = 0, renamed_photos = 0;
  int least_class_names = 0, most_class_names = 0;
  SchoolTexts texts;
};

// A filter of the page over a school catalogue, as the photographer sets it.
struct SchoolFilter {
  std::string what;
  std::optional<std::string> text = std::nullopt;
  std::optional<int64_t> volume = std::nullopt;
  std::optional<std::string> folder = std::nullopt;  // on `folder_volume`
  int64_t folder_volume = 0;
  int64_t offset = 0;
  int64_t limit = 200;

  // The page this filter asks for.
  commands::CatalogFilter catalog_filter() const {
    commands::CatalogFilter c;
    c.text = text;
    c.volume_id = volume;
    if (folder) {
      c.folder_volume_id = folder_volume;
      c.folder = folder;
    }
    c.limit = limit;
    c.offset = offset;
    return c;
  }
};

// The filters the school catalogue is measured and checked with: those a photographer uses, and
// those that make one route cheap and another dear.
inline std::vector<SchoolFilter> school_filters(const SchoolTexts& t, int64_t assets) {
  return {
      {.what = "school", .text = t.school},
      {.what = "school, deep", .text = t.school, .offset = t.school_photos * 3 / 4},
      {.what = "class", .text = t.class_label},
      {.what = "class folder", .folder = t.class_folder, .folder_volume = t.ssd},
      {.what = "staff folder", .folder = t.staff_folder, .folder_volume = t.ssd},
      {.what = "staff word", .text = t.staff_word},
      {.what = "student", .text = t.student},
      {.what = "surname", .text = t.surname},
      {.what = "surname, deep", .text = t.surname, .offset = assets / 200},
      {.what = "package", .text = t.package},
      {.what = "rare 2 characters", .text = t.rare_package},
      {.what = "retake code", .text = t.retake},
      {.what = "absent 1 character", .text = t.absent_one},
      {.what = "absent 2 characters", .text = t.absent_two},
      {.what = "absent words", .text = "Picture Day"},
      {.what = "name fragment", .text = t.name_fragment},
      {.what = "camera prefix", .text = t.camera},
      {.what = "old camera prefix", .text = t.old_camera},
      {.what = "year folder", .folder = t.year_folder, .folder_volume = t.ssd},
      {.what = "year folder, deep",
       .folder = t.year_folder,
       .folder_volume = t.ssd,
       .offset = assets / 20},
      {.what = "NAS", .volume = t.nas},
      {.what = "NAS, deep", .volume = t.nas, .offset = assets / 5},
      {.what = "NAS + surname", .text = t.surname, .volume = t.nas},
      {.what = "archive + school", .text = t.school, .volume = t.archive},
      {.what = "SSD + rare package", .text = t.rare_package, .volume = t.ssd},
      {.what = "year folder + retake",
       .text = t.retake,
       .folder = t.year_folder,
       .folder_volume = t.ssd},
  };
}

// More filters whose answers are checked (not timed): wildcards, texts to be trimmed, a volume's
// root, volumes and offsets out of range, short and long pages, and other pairs.
inline std::vector<SchoolFilter> school_more_filters(const SchoolTexts& t, int64_t assets) {
  const std::string code = t.name_fragment.substr(t.name_fragment.find('_') + 1);
  const std::string school_folder = t.class_folder.substr(0, t.class_folder.find('/', 5));
  std::string lower = t.school;
  for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return {
      {.what = "every file", .text = "%"},
      {.what = "any character", .text = "_"},
      {.what = "surname, blanks around", .text = "  " + t.surname + " \t"},
      {.what = "blanks alone", .text = "   "},
      {.what = "surname's renamed files", .text = t.surname + "_%_" + code + "_"},
      {.what = "school, lower case", .text = lower},
      {.what = "NAS root", .folder = "", .folder_volume = t.nas},
      {.what = "year on the NAS", .folder = t.year_folder, .folder_volume = t.nas},
      {.what = "school's year folder", .folder = school_folder, .folder_volume = t.ssd},
      {.what = "staff folders of a year",
       .folder = t.year_folder + "/%/Staff",
       .folder_volume = t.ssd},
      {.what = "no such volume", .volume = 999},
      {.what = "NAS past its end", .volume = t.nas, .offset = assets},
      {.what = "negative offset", .text = t.surname, .offset = -5},
      {.what = "page of one", .text = t.school, .limit = 1},
      {.what = "page of none asked", .text = t.staff_word, .limit = 0},
      {.what = "long page", .text = t.surname, .volume = t.nas, .limit = 5000},
      {.what = "class photos", .text = "Class Photo"},
      {.what = "retakes on the archive", .text = "Retake", .volume = t.archive},
      {.what = "spring", .text = "Spring"},
      {.what = "fall, deep", .text = "Fall", .offset = assets / 10},
      {.what = "most names", .text = "jpg"},
      {.what = "raw files", .text = ".NEF"},
      {.what = "student in a year",
       .text = t.student,
       .folder = t.year_folder,
       .folder_volume = t.ssd},
      {.what = "camera on the NAS, deep", .text = t.camera, .volume = t.nas, .offset = assets / 50},
      {.what = "rare package in a year",
       .text = t.rare_package,
       .folder = t.year_folder,
       .folder_volume = t.ssd},
  };
}

namespace school_detail {

using namespace std::chrono;

struct School {
  std::string name, code;
  int kind = 0, sections = 1;  // classes per grade
  bool spring = false;
  int first_grade = 0, grades = 0;
};
struct Person {
  int first = 0, surname = 0;
};
struct Class {
  std::string label;
  std::vector<int> students;
};
// One photographed thing of a day: a student's or staff member's sitting, or a group photo of a
// class (or of the staff, `cls` -1).
struct Item {
  int person = -1;  // -1: a group photo
  int cls = -1;     // the class in the day's roster, -1 the staff
  int code = -1;    // the retake code's index
};
struct Day {
  int school = 0;
  int kind = 0;  // 0 fall, 1 retakes, 2 spring
  int roster_year = 0;
  sys_days date;
  std::vector<Item> items;
  int64_t photos = 0;  // as simulated
  int session = 0;     // the import it came in with
};
// One photo of a day as simulated, before the camera counters are known.
struct Shot {
  std::optional<int64_t> at;
  int body = 0, step = 1;  // the counter moves on by `step` before this frame
  int item = 0, n = 1;     // the item it shows, the frame's number in its sitting
  int package = -1;
  bool raw = false;
};

inline const char* season(int kind) {
  return kind == 0 ? "Fall" : kind == 1 ? "Retake" : "Spring";
}
inline sys_days weekday_on_or_after(sys_days d) {
  while (weekday(d).c_encoding() == 0 || weekday(d).c_encoding() == 6) d += days(1);
  return d;
}

// Everything the photographer photographed: schools, their rosters year by year, and days.
struct World {
  std::vector<School> schools;
  std::vector<Person> people;
  std::vector<std::string> firsts, surnames;
  // rosters[school][school year - first_year + 1]: the classes; staff likewise.
  std::vector<std::vector<std::vector<Class>>> rosters;
  std::vector<std::vector<std::vector<int>>> staff;
  std::vector<Day> days;

  std::string name(int person) const {
    const auto& p = people[size_t(person)];
    return firsts[size_t(p.first)] + " " + surnames[size_t(p.surname)];
  }
};

inline std::string grade_name(int g) {
  return g == 0 ? "Kindergarten" : fmt::format("Grade {}", g);
}

inline World make_world(uint64_t seed, int first_year, int last_year) {
  World w;
  SeedRng rng{seed};
  w.firsts.assign(std::begin(kFirstNames), std::end(kFirstNames));
  w.surnames = all_surnames();
  const Weighted first_draw = Weighted::zipf(int(w.firsts.size()), 0.7);
  const Weighted surname_draw = Weighted::zipf(int(w.surnames.size()), 0.76);
  const int school_years = last_year - first_year + 2;  // the one before the first too

  for (int s = 0; s < 120; ++s) {
    School sc;
    sc.kind = s % 4 == 3 ? 2 : s % 4 == 2 ? 1 : 0;
    const char* place = kPlaces[(s * 7 + s / 40) % 40];
    sc.name = fmt::format("{} {}", place, kKinds[sc.kind]);
    sc.code = std::string(place, 3) + "EMH"[sc.kind];
    for (auto& c : sc.code) c = char(std::toupper(static_cast<unsigned char>(c)));
    sc.sections = 2 + int(3 * rng.unit() * rng.unit());
    if (sc.kind > 0) sc.sections += 1;
    sc.spring = rng.chance(0.4);
    sc.first_grade = sc.kind == 0 ? 0 : sc.kind == 1 ? 6 : 9;
    sc.grades = sc.kind == 0 ? 6 : sc.kind == 1 ? 3 : 4;
    w.schools.push_back(sc);
  }
  // Two places of one kind would share a name; the places cycle so that the 40 x 3 are distinct.
  for (size_t a = 0; a < w.schools.size(); ++a)
    for (size_t b = a + 1; b < w.schools.size(); ++b)
      if (w.schools[a].name == w.schools[b].name) w.schools[b].name += " East";

  // Students' surnames are skewed, siblings share theirs; the staff come from further afield, so
  // that a common surname is not also every class's teacher.
  auto new_person = [&](const std::vector<int>* family_pool, std::set<std::string>& taken) {
    for (int tries = 0;; ++tries) {
      Person p;
      p.first = first_draw.draw(rng);
      if (!family_pool)
        p.surname = rng.below(int(w.surnames.size()));
      else if (!family_pool->empty() && rng.chance(0.12))
        p.surname =
            w.people[size_t((*family_pool)[size_t(rng.below(int(family_pool->size())))])].surname;
      else
        p.surname = surname_draw.draw(rng);
      std::string full = w.firsts[size_t(p.first)] + " " + w.surnames[size_t(p.surname)];
      if (!taken.insert(full).second && tries < 50) continue;
      w.people.push_back(p);
      return int(w.people.size()) - 1;
    }
  };

  w.rosters.resize(w.schools.size());
  w.staff.resize(w.schools.size());
  for (size_t s = 0; s < w.schools.size(); ++s) {
    const School& sc = w.schools[s];
    std::set<std::string> taken;  // full names at this school, kept unique
    std::vector<int> everyone;    // the school's students, for siblings
    std::vector<int> teachers(size_t(sc.grades * sc.sections), -1);
    std::vector<int> office;
    std::vector<std::vector<int>> grade(size_t(sc.grades));
    for (int y = 0; y < school_years; ++y) {
      // Staff: teachers and office stay from year to year, a few leave.
      for (auto& t : teachers)
        if (t < 0 || rng.chance(0.1)) t = new_person(nullptr, taken);
      while (int(office.size()) < 3 + sc.grades * sc.sections / 3)
        office.push_back(new_person(nullptr, taken));
      for (auto& o : office)
        if (rng.chance(0.1)) o = new_person(nullptr, taken);
      // Students move up a grade; some leave, new ones fill the classes.
      if (y > 0) {
        for (int g = sc.grades - 1; g > 0; --g) grade[size_t(g)] = grade[size_t(g - 1)];
        grade[0].clear();
      }
      for (int g = 0; g < sc.grades; ++g) {
        auto& kids = grade[size_t(g)];
        std::vector<int> stay;
        for (int k : kids)
          if (!rng.chance(0.07)) stay.push_back(k);
        kids = std::move(stay);
        const int want = sc.sections * (20 + rng.below(11));
        while (int(kids.size()) > want) kids.erase(kids.begin() + rng.below(int(kids.size())));
        while (int(kids.size()) < want) {
          kids.push_back(new_person(&everyone, taken));
          everyone.push_back(kids.back());
        }
      }
      std::vector<Class> classes;
      for (int g = 0; g < sc.grades; ++g) {
        auto kids = grade[size_t(g)];
        rng.shuffle(kids);
        for (int c = 0; c < sc.sections; ++c) {
          Class cl;
          const int teacher = teachers[size_t(g * sc.sections + c)];
          cl.label = fmt::format("{} - {}", grade_name(sc.first_grade + g),
                                 w.surnames[size_t(w.people[size_t(teacher)].surname)]);
          for (size_t k = size_t(c); k < kids.size(); k += size_t(sc.sections))
            cl.students.push_back(kids[k]);
          classes.push_back(std::move(cl));
        }
      }
      // Two teachers of one grade and surname would share a folder; the second is told apart.
      for (size_t a = 0; a < classes.size(); ++a)
        for (size_t b = a + 1; b < classes.size(); ++b)
          if (classes[a].label == classes[b].label) classes[b].label += " II";
      w.rosters[s].push_back(std::move(classes));
      std::vector<int> all_staff = teachers;
      all_staff.insert(all_staff.end(), office.begin(), office.end());
      w.staff[s].push_back(std::move(all_staff));
    }

    // The days: a fall picture day every year, retakes weeks later for the absent and those who
    // ask, and at some schools a spring day (of the school year begun the fall before).
    for (int year = first_year; year <= last_year; ++year) {
      const int ry = year - first_year + 1;
      if (sc.spring) {
        Day d;
        d.school = int(s);
        d.kind = 2;
        d.roster_year = ry - 1;
        d.date = weekday_on_or_after(sys_days(std::chrono::year(year) / March / 2) +
                                     days(rng.below(70)));
        const auto& classes = w.rosters[s][size_t(ry - 1)];
        for (size_t c = 0; c < classes.size(); ++c)
          for (int k : classes[c].students)
            if (rng.chance(0.92)) d.items.push_back({k, int(c), -1});
        w.days.push_back(std::move(d));
      }
      Day fall;
      fall.school = int(s);
      fall.kind = 0;
      fall.roster_year = ry;
      fall.date = weekday_on_or_after(sys_days(std::chrono::year(year) / September / 8) +
                                      days(rng.below(45)));
      Day retakes = fall;
      retakes.kind = 1;
      retakes.date = weekday_on_or_after(fall.date + days(21 + rng.below(21)));
      const auto& classes = w.rosters[s][size_t(ry)];
      for (size_t c = 0; c < classes.size(); ++c) {
        for (int k : classes[c].students) {
          if (!rng.chance(0.93)) {
            if (rng.chance(0.8)) retakes.items.push_back({k, int(c), 0});
            continue;
          }
          fall.items.push_back({k, int(c), -1});
          if (rng.chance(0.05)) retakes.items.push_back({k, int(c), 1});
        }
        fall.items.push_back({-1, int(c), -1});
      }
      for (int k : w.staff[s][size_t(ry)])
        if (rng.chance(0.9)) fall.items.push_back({k, -1, -1});
      fall.items.push_back({-1, -1, -1});
      w.days.push_back(std::move(fall));
      w.days.push_back(std::move(retakes));
    }
  }
  return w;
}

// The bodies in the kit in `year`, three of them.
inline std::vector<int> kit(int year) {
  std::vector<int> out;
  for (int b = 0; b < int(std::size(kBodies)); ++b)
    if (kBodies[b].from <= year && year <= kBodies[b].to) out.push_back(b);
  return out;
}

// The photos of one day in capture order. The day's own generator makes them the same each
// time, whatever was simulated before.
inline std::vector<Shot> simulate(const World& w, const Day& d, uint64_t seed) {
  SeedRng rng{seed};
  const School& sc = w.schools[size_t(d.school)];
  const int year = int(year_month_day(d.date).year());
  const auto bodies = kit(year);
  const int stations = sc.sections <= 2 ? 2 : 3;
  const int turn = rng.below(3);
  const auto n_stations = static_cast<size_t>(stations);
  std::vector<int> body(n_stations);
  std::vector<bool> raw(n_stations), no_clock(n_stations);
  std::vector<int64_t> clock(n_stations);
  const int64_t morning = int64_t(sys_seconds(d.date).time_since_epoch().count()) + 7 * 3600 +
                          45 * 60 + rng.below(45 * 60);
  for (int s = 0; s < stations; ++s) {
    body[size_t(s)] = bodies[size_t((s + turn) % int(bodies.size()))];
    raw[size_t(s)] = rng.chance(0.25);
    no_clock[size_t(s)] = rng.chance(1.0 / 300);
    clock[size_t(s)] = morning;
  }
  const Weighted package_draw = [] {
    std::vector<double> w;
    for (const auto& p : kPackages) w.push_back(p.weight);
    return Weighted(w);
  }();
  std::vector<Shot> out;
  auto frame = [&](int s, int item, int n, int package) {
    Shot shot;
    if (!no_clock[size_t(s)]) shot.at = clock[size_t(s)];
    shot.body = body[size_t(s)];
    shot.step = rng.chance(0.04) ? 2 + rng.below(3) : 1;  // frames deleted in the camera
    shot.item = item;
    shot.n = n;
    shot.package = package;
    shot.raw = raw[size_t(s)];
    out.push_back(shot);
  };
  int next_station = 0;
  for (size_t i = 0; i < d.items.size(); ++i) {
    const Item& it = d.items[i];
    if (it.person < 0) {
      // A group photo on the first station once the others are done, then a pause.
      int64_t t = *std::max_element(clock.begin(), clock.end()) + 60 + rng.below(120);
      clock[0] = t;
      for (int n = 1; n <= 3; ++n) {
        frame(0, int(i), n, -1);
        clock[0] += 2 + rng.below(3);
      }
      for (auto& c : clock) c = clock[0] + 120;
      next_station = 0;
      continue;
    }
    const int s = next_station;
    next_station = (next_station + 1) % stations;
    const bool staff = it.cls < 0;
    int frames;
    if (staff) {
      frames = 2;
    } else if (d.kind == 0) {
      const double u = rng.unit();
      frames = u < 0.3 ? 2 : u < 0.8 ? 3 : 4;
    } else {
      frames = rng.chance(0.6) ? 2 : 3;
    }
    const int package =
        !staff && rng.chance(d.kind == 1 ? 0.4 : 0.55) ? package_draw.draw(rng) : -1;
    clock[size_t(s)] += 20 + rng.below(26);
    for (int n = 1; n <= frames; ++n) {
      if (n > 1) clock[size_t(s)] += 2 + rng.below(5);
      frame(s, int(i), n, package);
    }
  }
  return out;
}

inline uint64_t day_seed(uint64_t seed, size_t day) {
  return seed * 0x100000001b3ULL + day * 7919 + 1;
}

}  // namespace school_detail

// Fills an empty catalogue as a school photographer's grows (`assets` photos exactly, for
// 1,000,000 in about a minute): 120 schools' picture days over 2020-2026 (a fall day each year,
// retakes three to six weeks later, a spring day at two schools in five), in folders
// "<year>/<school>/<date> Picture Day/<class>/" and ".../Staff/". Students keep their names from
// year to year and move up a grade; surnames are skewed (the commonest in about 6 % of photos)
// with a long tail, and siblings share them. People hold the student (or all 20-30 of a class
// photo); keywords the school, the class, the season, a package code when one was ordered and a
// retake code. Portraits are renamed "<Surname>_<First>_<CODE>_<n>.jpg"; group photos, and the
// raw files beside renamed JPEGs, keep their cameras' names. The SSD holds the two latest years,
// the NAS copies of the four latest, two offline archives the older ones. Ids follow the imports:
// the SSD's first year, then the NAS, then the archives (each in folder order), then the last
// year's days as they came, cards in random order; so they are not in capture order. The assets
// asked for are a random choice of the photos the schools' days give (as if rejects were
// deleted); for fewer, fewer schools. Deterministic for a seed.
inline Result<SchoolLayout> fill_school(db::Connection& conn, int64_t assets, uint64_t seed = 120) {
  using namespace school_detail;
  SchoolLayout out;
  out.assets = assets;
  const World w = make_world(seed, out.first_year, out.last_year);

  // Which schools: the first ones whose days give at least the photos asked for.
  std::vector<int64_t> school_photos(w.schools.size());
  std::vector<Day> days = w.days;
  for (size_t i = 0; i < days.size(); ++i) {
    days[i].photos = int64_t(simulate(w, days[i], day_seed(seed, i)).size());
    school_photos[size_t(days[i].school)] += days[i].photos;
  }
  size_t schools = 0;
  int64_t natural = 0;
  while (schools < w.schools.size() && natural < assets) natural += school_photos[schools++];
  if (natural < assets)
    return fail(fmt::format("a school catalogue holds at most {} photos", natural));
  std::vector<size_t> chosen;  // indexes into days
  for (size_t i = 0; i < days.size(); ++i)
    if (size_t(days[i].school) < schools) chosen.push_back(i);

  // The cameras' counters run on in capture order.
  std::sort(chosen.begin(), chosen.end(), [&](size_t a, size_t b) {
    return std::tie(days[a].date, days[a].school, days[a].kind) <
           std::tie(days[b].date, days[b].school, days[b].kind);
  });
  std::vector<std::array<int, std::size(kBodies)>> counters(days.size());
  {
    SeedRng rng{seed ^ 0xc0ffee};
    std::array<int, std::size(kBodies)> c;
    for (auto& n : c) n = 1 + rng.below(9999);
    for (size_t i : chosen) {
      counters[i] = c;
      for (const Shot& s : simulate(w, days[i], day_seed(seed, i)))
        c[size_t(s.body)] = (c[size_t(s.body)] + s.step - 1) % 9999 + 1;
    }
  }

  // The imports, and the volumes each year lies on.
  auto year_of = [&](const Day& d) { return int(year_month_day(d.date).year()); };
  for (size_t i : chosen) {
    const int y = year_of(days[i]);
    days[i].session = y == out.last_year        ? 4
                      : y >= out.ssd_from       ? 0
                      : y >= out.nas_from       ? 1
                      : y >= out.archive_b_from ? 2
                                                : 3;
  }
  auto folder_of = [&](const Day& d) {
    const year_month_day ymd(d.date);
    return fmt::format("{}/{}/{}-{:02}-{:02} Picture Day/", int(ymd.year()),
                       w.schools[size_t(d.school)].name, int(ymd.year()), unsigned(ymd.month()),
                       unsigned(ymd.day()));
  };
  std::sort(chosen.begin(), chosen.end(), [&](size_t a, size_t b) {
    const Day &x = days[a], &y = days[b];
    if (x.session != y.session) return x.session < y.session;
    if (x.session == 4) return std::tie(x.date, x.school) < std::tie(y.date, y.school);
    return folder_of(x) < folder_of(y);
  });

  auto fill = QTRY(BulkFill::begin(conn));
  struct Drive {
    std::string label, mount;
    int64_t* id;
  };
  const Drive drives[] = {{"Studio SSD", "/", &out.ssd},
                          {"Studio NAS", "/mnt/studio-nas", &out.nas},
                          {fmt::format("Archive {}-{}", out.first_year, out.archive_b_from - 1),
                           "/media/photo/ARCHIVE A", &out.archive_a},
                          {fmt::format("Archive {}-{}", out.archive_b_from, out.nas_from + 1),
                           "/media/photo/ARCHIVE B", &out.archive_b}};
  for (const auto& d : drives) {
    QTRY_VOID(conn.exec_params(
        "INSERT INTO cat_volumes (volume_uuid, label, mount_path) VALUES (?1, ?2, ?3)",
        "school-" + d.label, d.label, d.mount));
    *d.id = conn.last_insert_rowid();
  }
  auto ins = QTRY(RowInserts::prepare(conn));

  for (size_t s = 0; s < schools; ++s) out.schools.push_back({w.schools[s].name});
  for (const auto& n : w.surnames) out.surnames.push_back({n});
  for (const auto& p : kPackages) out.packages.push_back({p.code});
  std::vector<int64_t> person_photos(w.people.size());
  std::map<std::pair<int, int>, int64_t> fragments;  // (first name, school) -> renamed photos
  // The photos kept: each with the chance of those still wanted among those still to come.
  SeedRng keep_rng{seed ^ 0x5eed};
  int64_t wanted = assets, to_come = natural;
  int64_t id = 0;
  std::vector<int64_t> surnames_seen(w.surnames.size(), 0);
  for (size_t di : chosen) {
    const Day& d = days[di];
    const School& sc = w.schools[size_t(d.school)];
    const int y = year_of(d);
    const auto& classes = w.rosters[size_t(d.school)][size_t(d.roster_year)];
    std::vector<Shot> shots = simulate(w, d, day_seed(seed, di));
    // Names from the counters, then the scan's order: by card for the day's own import, then by
    // folder and name.
    struct Photo {
      size_t shot;
      int card;
      std::string folder, name;
    };
    std::vector<Photo> photos;
    auto counter = counters[di];
    SeedRng card_rng{day_seed(seed, di) ^ 0xca4d};
    std::array<int, std::size(kBodies)> card_of;
    for (auto& c : card_of) c = card_rng.below(1000);
    std::vector<int> numbers;
    for (size_t k = 0; k < shots.size(); ++k) {
      const Shot& s = shots[k];
      int& c = counter[size_t(s.body)];
      c = (c + s.step - 1) % 9999 + 1;
      numbers.push_back(c);
      const Item& it = d.items[size_t(s.item)];
      std::string name;
      if (it.person >= 0) {
        const Person& p = w.people[size_t(it.person)];
        name = fmt::format("{}_{}_{}_{}.jpg", w.surnames[size_t(p.surname)],
                           w.firsts[size_t(p.first)], sc.code, s.n);
      } else {
        name = fmt::format("{}{:04}.JPG", kBodies[s.body].prefix, c);
      }
      if (s.raw) name = fmt::format("{}{:04}{}", kBodies[s.body].prefix, c, kBodies[s.body].raw);
      photos.push_back(
          {k, d.session == 4 ? card_of[size_t(s.body)] : 0,
           folder_of(d) + (it.cls < 0 ? std::string("Staff") : classes[size_t(it.cls)].label) + "/",
           std::move(name)});
    }
    std::sort(photos.begin(), photos.end(), [](const Photo& a, const Photo& b) {
      return std::tie(a.card, a.folder, a.name) < std::tie(b.card, b.folder, b.name);
    });

    for (const Photo& ph : photos) {
      const bool keep = int64_t(keep_rng.unit() * double(to_come)) < wanted;
      --to_come;
      if (!keep) continue;
      --wanted;
      const Shot& s = shots[ph.shot];
      const Item& it = d.items[size_t(s.item)];
      const int number = numbers[ph.shot];
      ++id;
      // People and keywords.
      std::vector<int> people;
      if (it.person >= 0)
        people.push_back(it.person);
      else
        people = it.cls >= 0 ? classes[size_t(it.cls)].students
                             : w.staff[size_t(d.school)][size_t(d.roster_year)];
      std::string people_json;
      for (int who : people) {
        people_json += (people_json.empty() ? "[\"" : ",\"") + w.name(who) + "\"";
        person_photos[size_t(who)]++;
        const int sn = w.people[size_t(who)].surname;
        if (surnames_seen[size_t(sn)] != id) {
          surnames_seen[size_t(sn)] = id;
          out.surnames[size_t(sn)].assets++;
        }
      }
      people_json += "]";
      std::string keywords = fmt::format(
          R"(["{}","{}","{}")", sc.name,
          it.cls < 0 ? std::string("Staff") : classes[size_t(it.cls)].label, season(d.kind));
      if (it.person < 0) keywords += it.cls < 0 ? R"(,"Group Photo")" : R"(,"Class Photo")";
      if (s.package >= 0) {
        keywords += fmt::format(R"(,"{}")", kPackages[s.package].code);
        out.packages[size_t(s.package)].assets++;
      }
      if (it.code >= 0) keywords += fmt::format(R"(,"{}")", kRetakeCodes[it.code]);
      keywords += "]";
      out.schools[size_t(d.school)].assets++;
      if (it.person < 0 && it.cls >= 0) {
        out.class_photos++;
        const int n = int(people.size());
        out.least_class_names = out.least_class_names ? std::min(out.least_class_names, n) : n;
        out.most_class_names = std::max(out.most_class_names, n);
      }
      if (it.cls < 0) out.staff_photos++;

      const bool portrait = it.person >= 0;
      const std::string hash = fmt::format("{:016x}{:048x}", seed, id);
      QTRY_VOID(ins.asset
                    .bind_all(id, hash, s.at, portrait ? 4000 : 6000, portrait ? 6000 : 4000,
                              people_json, keywords)
                    .run());
      ins.asset.reset();

      // The files: a raw with its JPEG (renamed when it is a portrait), or a JPEG alone.
      struct File {
        std::string name;
        const char* role;
        int64_t bytes;
      };
      std::vector<File> files;
      std::string jpeg =
          portrait ? fmt::format("{}_{}_{}_{}.jpg",
                                 w.surnames[size_t(w.people[size_t(it.person)].surname)],
                                 w.firsts[size_t(w.people[size_t(it.person)].first)], sc.code, s.n)
                   : fmt::format("{}{:04}.JPG", kBodies[s.body].prefix, number);
      if (portrait) {
        out.renamed_photos++;
        fragments[{w.people[size_t(it.person)].first, d.school}]++;
      }
      if (s.raw) {
        files.push_back({ph.name, "raw", 26000000 + number * 97});
        files.push_back({jpeg, "jpeg", 7000000 + number * 31});
      } else {
        files.push_back({jpeg, "original", 7000000 + number * 31});
      }
      std::vector<int64_t> volumes;
      if (y >= out.ssd_from) volumes.push_back(out.ssd);
      if (y >= out.nas_from) volumes.push_back(out.nas);
      if (y >= out.archive_b_from && y < out.ssd_from) volumes.push_back(out.archive_b);
      if (y < out.archive_b_from) volumes.push_back(out.archive_a);
      for (int64_t v : volumes)
        for (const auto& f : files)
          QTRY_VOID(ins.add_file(id, v, ph.folder + f.name, f.name, f.bytes, f.role));
      QTRY_VOID(ins.add_derivatives(id, hash));
    }
  }
  QTRY_VOID(fill.finish());
  QTRY_VOID(conn.exec("ANALYZE"));

  // The filters' texts.
  SchoolTexts& t = out.texts;
  const auto& school = nearest_share(out.schools, assets, 0.01);
  t.school = school.text;
  t.school_photos = school.assets;
  const size_t school_index = size_t(&school - out.schools.data());
  const Day* last_fall = nullptr;
  for (const auto& d : days)
    if (size_t(d.school) == school_index && d.kind == 0 && year_of(d) == out.last_year)
      last_fall = &d;
  if (last_fall) {
    const auto& classes = w.rosters[school_index][size_t(last_fall->roster_year)];
    t.class_label = classes[classes.size() / 2].label;
    t.class_folder = folder_of(*last_fall) + t.class_label;
    t.staff_folder = folder_of(*last_fall) + "Staff";
  }
  t.staff_word = "Staff";
  const auto most = std::max_element(person_photos.begin(), person_photos.end());
  t.student = w.name(int(most - person_photos.begin()));
  t.surname = out.surnames[0].text;
  t.surname_photos = out.surnames[0].assets;
  auto by_photos = [](const SchoolLayout::Named& a, const SchoolLayout::Named& b) {
    return a.assets < b.assets;
  };
  t.package = std::max_element(out.packages.begin(), out.packages.end(), by_photos)->text;
  t.rare_package = std::min_element(out.packages.begin(), out.packages.end(), by_photos)->text;
  t.retake = kRetakeCodes[1];
  {
    std::vector<SchoolLayout::Named> named;
    for (const auto& [key, n] : fragments)
      named.push_back(
          {fmt::format("{}_{}", w.firsts[size_t(key.first)], w.schools[size_t(key.second)].code),
           n});
    if (!named.empty()) t.name_fragment = nearest_share(named, assets, 0.0003).text;
  }
  t.camera = kBodies[0].prefix;
  t.old_camera = kBodies[1].prefix;
  t.absent_one = "q";
  t.absent_two = "qz";
  t.year_folder = std::to_string(out.last_year - 1);
  t.ssd = out.ssd;
  t.nas = out.nas;
  t.archive = out.archive_a;
  return out;
}

}  // namespace quillmar::bench
