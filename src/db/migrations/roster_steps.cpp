// Steps 12-21: rosters, roster templates, code sets and folder bindings.

#include <array>

#include "db/migrations/steps.h"

namespace quillmar::db::migrations {

namespace {

// Holds the SQL of steps 12 to 21, which build the roster schema, replace parts of it twice and
// then extend it, and returns them as one ordered span. Later steps drop or rebuild what earlier
// ones made, so the tables in force are found by reading to the end. The two tables here last only
// until step 14. Players go with their source on delete. SQLite cannot change a CHECK in place, so
// a further kind would mean rebuilding the table.
constexpr std::string_view kStep12 = R"SQL(
CREATE TABLE roster_sources (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    kind TEXT NOT NULL CHECK (kind IN ('lorvette', 'csv')),
    name TEXT NOT NULL,
    params TEXT NOT NULL DEFAULT '{}',
    enabled INTEGER NOT NULL DEFAULT 1,
    auto_update INTEGER NOT NULL DEFAULT 0,
    last_fetched_at TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE roster_source_players (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source_id INTEGER NOT NULL REFERENCES roster_sources(id) ON DELETE CASCADE,
    jersey TEXT,
    name TEXT NOT NULL,
    position TEXT,
    team TEXT,
    conf TEXT,
    league TEXT
);

CREATE INDEX idx_roster_source_players_source ON roster_source_players(source_id);
CREATE INDEX idx_roster_source_players_team ON roster_source_players(source_id, team);
)SQL";

// Binds a folder to several sources by a list kept as text, for example [3,7]. No foreign key can
// look inside that text, so deleting source 7 would leave its id in the list. Step 14 replaces
// this table with one that names a single roster by key.
constexpr std::string_view kStep13 = R"SQL(
CREATE TABLE folder_roster_bindings (
    folder_path TEXT PRIMARY KEY,
    source_ids TEXT NOT NULL DEFAULT '[]',
    cascade INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
)SQL";

// Replaces the source tables with templates and rosters, and copies nothing over: rows from steps
// 12 and 13 are gone afterwards. Drops run from the referring table to the one referred to, and
// folder_roster_bindings must go before a table of that name can be created again. Rows, team
// settings and folder bindings die with their roster, while a roster outlives its template. A
// shortcode such as h12 may occur in many rosters but once in each. Rows name their team as plain
// text, so renaming a team means changing both roster_rows and roster_team_settings.
constexpr std::string_view kStep14 = R"SQL(
DROP TABLE IF EXISTS folder_roster_bindings;
DROP TABLE IF EXISTS roster_source_players;
DROP TABLE IF EXISTS roster_sources;

CREATE TABLE roster_templates (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    description TEXT,
    columns_json TEXT NOT NULL DEFAULT '{}',
    shortcode_pattern TEXT NOT NULL DEFAULT '{team_prefix}{jersey}',
    default_params TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_roster_templates_name ON roster_templates(name);

CREATE TABLE rosters (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    template_id INTEGER REFERENCES roster_templates(id) ON DELETE SET NULL,
    league TEXT,
    teams_json TEXT NOT NULL DEFAULT '[]',
    source_kind TEXT NOT NULL DEFAULT 'ostvik'
        CHECK (source_kind IN ('ostvik', 'detached_ostvik', 'tsv', 'xlsx', 'blank')),
    source_file TEXT,
    auto_update INTEGER NOT NULL DEFAULT 0,
    last_fetched_at TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_rosters_template ON rosters(template_id);

CREATE TABLE roster_team_settings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    roster_id INTEGER NOT NULL REFERENCES rosters(id) ON DELETE CASCADE,
    team_name TEXT NOT NULL,
    prefix TEXT NOT NULL DEFAULT '',
    suffix TEXT NOT NULL DEFAULT '',
    sort_index INTEGER NOT NULL DEFAULT 0,
    UNIQUE (roster_id, team_name)
);

CREATE INDEX idx_roster_team_settings_roster ON roster_team_settings(roster_id);

CREATE TABLE roster_rows (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    roster_id INTEGER NOT NULL REFERENCES rosters(id) ON DELETE CASCADE,
    shortcode TEXT NOT NULL,
    first_name TEXT,
    last_name TEXT,
    full_name TEXT NOT NULL,
    jersey TEXT,
    position TEXT,
    team TEXT,
    conf TEXT,
    league TEXT,
    prefix TEXT NOT NULL DEFAULT '',
    suffix TEXT NOT NULL DEFAULT '',
    custom_json TEXT,
    sort_index INTEGER NOT NULL DEFAULT 0,
    UNIQUE (roster_id, shortcode)
);

CREATE INDEX idx_roster_rows_roster ON roster_rows(roster_id);
CREATE INDEX idx_roster_rows_team ON roster_rows(roster_id, team);

CREATE TABLE folder_roster_bindings (
    folder_path TEXT PRIMARY KEY,
    roster_id INTEGER NOT NULL REFERENCES rosters(id) ON DELETE CASCADE,
    cascade INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_folder_roster_bindings_roster ON folder_roster_bindings(roster_id);
)SQL";

// The NOCASE collation carries over to the UNIQUE rule, so HC and hc count as the same code and
// the second insert fails. The folding covers ASCII letters only. Step 17 drops this table in
// favour of code sets.
constexpr std::string_view kStep15 = R"SQL(
CREATE TABLE roster_custom_codes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    code TEXT NOT NULL UNIQUE COLLATE NOCASE,
    value TEXT NOT NULL,
    description TEXT,
    category TEXT,
    source TEXT NOT NULL DEFAULT 'local' CHECK (source IN ('local', 'ostvik_standard', 'import')),
    sort_index INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_roster_custom_codes_category ON roster_custom_codes(category);
CREATE INDEX idx_roster_custom_codes_source ON roster_custom_codes(source);
)SQL";

// Lets templates and codes be combined freely, each pair once, with sort_index giving a template
// its own order. Deleting either side removes the link. It refers to roster_custom_codes and is
// dropped along with it in step 17.
constexpr std::string_view kStep16 = R"SQL(
CREATE TABLE template_code_assignments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    template_id INTEGER NOT NULL REFERENCES roster_templates(id) ON DELETE CASCADE,
    code_id INTEGER NOT NULL REFERENCES roster_custom_codes(id) ON DELETE CASCADE,
    sort_index INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (template_id, code_id)
);

CREATE INDEX idx_template_code_assignments_template ON template_code_assignments(template_id);
CREATE INDEX idx_template_code_assignments_code ON template_code_assignments(code_id);
)SQL";

// Drops single codes, without copying them, and groups codes into named sets. The link table goes
// first because it refers to the codes. The code column plus col_b to col_f makes six, which is
// the upper limit of column_count; a set of two columns has room for code and col_b. Nothing
// checks that the filled columns agree with column_count. Set names ignore case, but codes within
// a set do not: HC and hc can both be in one set.
constexpr std::string_view kStep17 = R"SQL(
DROP TABLE IF EXISTS template_code_assignments;
DROP TABLE IF EXISTS roster_custom_codes;

CREATE TABLE roster_code_sets (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE COLLATE NOCASE,
    column_count INTEGER NOT NULL DEFAULT 2 CHECK (column_count BETWEEN 2 AND 6),
    description TEXT,
    source TEXT NOT NULL DEFAULT 'local' CHECK (source IN ('local', 'ostvik_standard', 'import')),
    source_file TEXT,
    sort_index INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_roster_code_sets_source ON roster_code_sets(source);

CREATE TABLE roster_code_set_rows (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    set_id INTEGER NOT NULL REFERENCES roster_code_sets(id) ON DELETE CASCADE,
    code TEXT NOT NULL,
    col_b TEXT,
    col_c TEXT,
    col_d TEXT,
    col_e TEXT,
    col_f TEXT,
    sort_index INTEGER NOT NULL DEFAULT 0,
    UNIQUE (set_id, code)
);

CREATE INDEX idx_roster_code_set_rows_set ON roster_code_set_rows(set_id);

CREATE TABLE template_code_set_assignments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    template_id INTEGER NOT NULL REFERENCES roster_templates(id) ON DELETE CASCADE,
    set_id INTEGER NOT NULL REFERENCES roster_code_sets(id) ON DELETE CASCADE,
    sort_index INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (template_id, set_id)
);

CREATE INDEX idx_template_code_set_assignments_template
    ON template_code_set_assignments(template_id);
CREATE INDEX idx_template_code_set_assignments_set ON template_code_set_assignments(set_id);
)SQL";

// The path is the primary key, so a folder has at most one default template and a new choice must
// replace the row. The default is separate from folder_roster_bindings, so a folder can have one
// without a roster. Deleting the template removes the default.
constexpr std::string_view kStep18 = R"SQL(
CREATE TABLE folder_template_defaults (
    folder_path TEXT PRIMARY KEY,
    template_id INTEGER NOT NULL REFERENCES roster_templates(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_folder_template_defaults_template ON folder_template_defaults(template_id);
)SQL";

// Foreign keys are off while migrating, so the rows that point at the old templates are
// cleared by hand before the table goes.
constexpr std::string_view kStep19 = R"SQL(
UPDATE rosters SET template_id = NULL WHERE template_id IS NOT NULL;
DELETE FROM folder_template_defaults;
DELETE FROM template_code_set_assignments;
DROP TABLE roster_templates;

CREATE TABLE roster_templates (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    description TEXT,
    league TEXT,
    team_count INTEGER NOT NULL DEFAULT 2 CHECK (team_count BETWEEN 1 AND 4),
    column_count INTEGER NOT NULL DEFAULT 2 CHECK (column_count BETWEEN 2 AND 6),
    columns_config_json TEXT NOT NULL DEFAULT '{}',
    shortcode_structure TEXT NOT NULL DEFAULT 'prefix'
        CHECK (shortcode_structure IN ('none', 'prefix', 'suffix')),
    shortcode_codes_json TEXT NOT NULL DEFAULT '["h","a","",""]',
    coach_code TEXT NOT NULL DEFAULT 'hc',
    staff_code TEXT NOT NULL DEFAULT 'ac',
    mlb_coach_position_based INTEGER NOT NULL DEFAULT 1,
    mlb_coach_number_based INTEGER NOT NULL DEFAULT 0,
    default_teams_json TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_roster_templates_name ON roster_templates(name);
)SQL";

// Gives a roster code sets of its own, in the same shape as template_code_set_assignments. They do
// not depend on the template: if that is deleted, the roster's template_id turns NULL and these
// rows stay. Deleting a set removes it from rosters and templates alike.
constexpr std::string_view kStep20 = R"SQL(
CREATE TABLE roster_code_set_assignments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    roster_id INTEGER NOT NULL REFERENCES rosters(id) ON DELETE CASCADE,
    set_id INTEGER NOT NULL REFERENCES roster_code_sets(id) ON DELETE CASCADE,
    sort_index INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (roster_id, set_id)
);

CREATE INDEX idx_roster_code_set_assignments_roster ON roster_code_set_assignments(roster_id);
CREATE INDEX idx_roster_code_set_assignments_set ON roster_code_set_assignments(set_id);
)SQL";

// Repeats eight template columns from step 19 on the roster, with the same defaults, so that a
// roster can hold its own layout. The CHECK rules are not repeated: a template refuses a
// column_count of 7, but a roster accepts it, so writers must keep to 2 to 6 and to the known
// shortcode_structure values. Existing rosters get the plain defaults and nothing from a template.
constexpr std::string_view kStep21 = R"SQL(
ALTER TABLE rosters ADD COLUMN column_count INTEGER NOT NULL DEFAULT 2;
ALTER TABLE rosters ADD COLUMN columns_config_json TEXT NOT NULL DEFAULT '{}';
ALTER TABLE rosters ADD COLUMN shortcode_structure TEXT NOT NULL DEFAULT 'prefix';
ALTER TABLE rosters ADD COLUMN shortcode_codes_json TEXT NOT NULL DEFAULT '["h","a","",""]';
ALTER TABLE rosters ADD COLUMN coach_code TEXT NOT NULL DEFAULT 'hc';
ALTER TABLE rosters ADD COLUMN staff_code TEXT NOT NULL DEFAULT 'ac';
ALTER TABLE rosters ADD COLUMN mlb_coach_position_based INTEGER NOT NULL DEFAULT 1;
ALTER TABLE rosters ADD COLUMN mlb_coach_number_based INTEGER NOT NULL DEFAULT 0;
)SQL";

// Index 0 is step 12. The order cannot be changed: with 13 after 14, its CREATE would meet a table
// of the same name and fail, and step 19 clears tables that only exist once 17 and 18 have run.
constexpr std::array kSteps = {kStep12, kStep13, kStep14, kStep15, kStep16,
                               kStep17, kStep18, kStep19, kStep20, kStep21};

}  // namespace

// Returns a view of static constant data, so nothing is copied and the span does not expire. The
// kSteps name is local to this source file through the unnamed namespace.
std::span<const std::string_view> roster_steps() {
  return kSteps;
}

}  // namespace quillmar::db::migrations
