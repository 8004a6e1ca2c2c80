// The names a school photographer's generated catalogue is made of. None holds the letter q,
// so a one-character text of it matches nothing.
#pragma once

#include <string>
#include <vector>

namespace quillmar::bench::school_detail {

// Places whose first three letters differ, so that each school's code is its own.
inline constexpr const char* kPlaces[] = {
    "Ashcombe",   "Brackley",  "Calderbrook", "Dunmore",    "Elmsworth",  "Fernhill",  "Glenridge",
    "Hollowbeck", "Ivybridge", "Jarrowfield", "Kingsmere",  "Lydford",    "Marchwood", "Northam",
    "Oakhurst",   "Penrith",   "Redgate",     "Stowbury",   "Thornaby",   "Upperton",  "Westcliff",
    "Yarmley",    "Zennor",    "Bramhope",    "Coldstream", "Dovercourt", "Evesby",    "Farleigh",
    "Garston",    "Harwood",   "Ingleby",     "Kelvedon",   "Langmoor",   "Millbrook", "Newhaven",
    "Ormskirk",   "Pickering", "Rushden",     "Sandbach",   "Tilbury"};
inline constexpr const char* kKinds[] = {"Elementary", "Middle School", "High School"};

inline constexpr const char* kFirstNames[] = {
    "Olivia", "Liam",   "Emma",    "Noah",    "Ava",     "Elijah",  "Sophia", "Mateo",  "Isabella",
    "Lucas",  "Mia",    "Levi",    "Amelia",  "Ezra",    "Harper",  "Asher",  "Evelyn", "James",
    "Luna",   "Leo",    "Camila",  "Jack",    "Gianna",  "Luca",    "Ella",   "Henry",  "Aria",
    "Hudson", "Nora",   "Ethan",   "Hazel",   "Owen",    "Layla",   "Wyatt",  "Chloe",  "Julian",
    "Riley",  "Mason",  "Zoey",    "Aiden",   "Lily",    "Grayson", "Aurora", "Caleb",  "Violet",
    "Isaac",  "Nova",   "Gabriel", "Emilia",  "Carter",  "Stella",  "Daniel", "Ivy",    "Theo",
    "Willow", "Samuel", "Naomi",   "Miles",   "Elena",   "Kai",     "Maya",   "Rowan",  "Ruby",
    "Jaden",  "Sadie",  "Omar",    "Leilani", "Ibrahim", "Anika",   "Diego",  "Priya",  "Tarik",
    "Yuki",   "Kenji",  "Amara",   "Kofi",    "Zara",    "Arjun",   "Freya",  "Bodhi"};

// The commonest surnames; a long tail made of two parts each follows them.
inline constexpr const char* kSurnames[] = {
    "Nguyen",   "Garcia",    "Okafor",    "Patel",      "Kowalski", "Brennan",  "Haddad",
    "Moreau",   "Castillo",  "Nakamura",  "Fairbairn",  "Hughes",   "Whitlock", "Delacroix",
    "Mbeki",    "Ferreira",  "Gallagher", "Jarvis",     "Kerrigan", "Lockwood", "Novak",
    "Rahman",   "Sandoval",  "Tanaka",    "Underwood",  "Varga",    "Yildiz",   "Abbott",
    "Baxter",   "Dunleavy",  "Esposito",  "Petrov",     "Oyelaran", "Lindgren", "Mahmoud",
    "Sorensen", "Takahashi", "Wozniak",   "Achterberg", "Bianchi"};
inline constexpr const char* kSurnameHeads[] = {
    "Ash",  "Bar", "Cal", "Dun",  "El",   "Far",   "Gil",  "Har", "Ing", "Jen",
    "Kel",  "Lin", "Mor", "Nor",  "Ot",   "Pem",   "Rad",  "Sel", "Tor", "Ul",
    "Ver",  "Wal", "Yor", "Brad", "Chil", "Dal",   "Fen",  "Gar", "Hol", "Kin",
    "Lang", "Mar", "Pen", "Ram",  "Stan", "Thorn", "Whit", "Ald", "Bel", "Crom"};
inline constexpr const char* kSurnameTails[] = {"bury", "den",  "field", "ford", "ham",
                                                "ley",  "more", "ridge", "son",  "ton",
                                                "well", "wick", "win",   "ston", "by"};

// The surnames, commonest first: the list above, then the made ones not already in it.
inline std::vector<std::string> all_surnames() {
  std::vector<std::string> out(std::begin(kSurnames), std::end(kSurnames));
  for (const char* tail : kSurnameTails)
    for (const char* head : kSurnameHeads) {
      std::string name = std::string(head) + tail;
      bool known = false;
      for (const auto& n : out) known = known || n == name;
      if (!known) out.push_back(std::move(name));
    }
  return out;
}

// Package codes, with how often a package of each is ordered.
struct Package {
  const char* code;
  double weight;
};
inline constexpr Package kPackages[] = {{"A1", 0.30},  {"B1", 0.22}, {"A2", 0.14}, {"B2", 0.10},
                                        {"D1", 0.08},  {"D2", 0.06}, {"E3", 0.05}, {"G4", 0.03},
                                        {"H5", 0.015}, {"K7", 0.005}};
// Retake codes: the student was absent on the day, or the photo is taken again.
inline constexpr const char* kRetakeCodes[] = {"R1", "R2"};

// The photographer's camera bodies over the years: the prefix of each one's wrapping counter
// (a second body of one make set to a prefix of its own) and its raw extension.
struct Body {
  const char* prefix;
  const char* raw;
  int from, to;  // the years it is in the kit
};
inline constexpr Body kBodies[] = {{"DSC_", ".NEF", 2020, 2026},
                                   {"IMG_", ".CR2", 2020, 2023},
                                   {"ST2_", ".NEF", 2020, 2021},
                                   {"_DSC", ".ARW", 2022, 2026},
                                   {"DSCF", ".RAF", 2024, 2026}};

}  // namespace quillmar::bench::school_detail
