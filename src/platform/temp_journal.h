#pragma once
// The temporary files this program makes outside its own folders (staged archives and copies,
// exports written before they replace their target) and how a later run finds the ones a kill
// left behind.
//
// Every such file is named ".quillmar-<owner>-<n>.part" (".quillmar-<owner>-<n>.part.<ext>"
// where the writer picks its format by extension), <owner> being 16 hex digits drawn once per
// process. Each process keeps one journal file, "<owner>.journal" in the journal folder, and
// holds an exclusive lock on it for as long as it lives; before it makes its first temporary
// file in a folder it appends that folder to its journal and syncs it. A journal whose lock
// can be taken belongs to a process that has ended: the files in its folders that carry its
// owner tag are what it left, and nothing else is. So nothing a running process (this one or
// a second instance) may still write or place is ever taken, and a file of the pattern that no
// ended process's journal accounts for stays.
//
// One entry per folder rather than per file: a transfer of a thousand photos into one folder
// syncs the journal once, not a thousand times, so copies cost what they cost before. An entry
// is never cleared while its owner lives (its folder may get another temporary file at any
// time); the start-up sweep drops a dead owner's journal once its folders are clean, so the
// journal folder holds a small file per running program and little else. One file per process
// means writers never share a file: threads of one process take a mutex, processes never
// meet. A line cut short by a crash was never synced, so no file was made after it; it is
// skipped. A journal that is not ours, or larger than any real one, gives a warning.
//
// A journal is the line "quillmar temporary files 1", then one line per folder: its absolute
// path with "%" written "%25" and a line break "%0A". A writer's line is the path alone; it
// was written no later than the journal file was last modified. A folder that is missing at a
// sweep (a drive that is not plugged in) keeps its line, then written "<seconds> <path>": the
// time, in seconds since 1970 (UTC), the folder was last known to be there. Once it is back
// the sweep takes its files; when it has been missing for 30 days after that time, the line is
// given up, so journals of a drive that never returns do not pile up.
//
// Only regular files are taken on a journal's word: a journal, or a file under a temporary
// name, that is a FIFO, a device, a link or a folder is never opened in a way that waits,
// never read and never removed; it is left where it is with a warning.

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <vector>

namespace quillmar::platform {

// The folder the journals live in (created when first needed). Until it is set nothing is
// journaled and the sweeps below remove nothing.
void use_temp_journal(const std::filesystem::path& folder);

// A fresh name for a temporary file in `folder` (the current folder when empty), journaled
// durably before it is answered. `extension` (no dot) is added after ".part". A journal that
// cannot be written gives one warning; the name is answered all the same.
std::filesystem::path temp_path_in(const std::filesystem::path& folder,
                                   std::string_view extension = {});

// A temporary file created exclusively in `folder` under a fresh name of `temp_path_in`, whose
// path goes into `temp`: its open descriptor, or -1 with errno set. A name someone else has
// taken is passed over for the next.
int create_temp_file(const std::filesystem::path& folder, mode_t mode, std::filesystem::path& temp);

// True for a name `temp_path_in` gives.
bool is_temp_name(std::string_view name);

// The start-up sweep: for every journal whose process has ended, removes that process's
// temporary files from the folders it lists (regular files only, links not followed), then
// drops the journal, or keeps the folders it could not look into and those that are missing
// (for 30 days). Answers the removed paths.
std::vector<std::filesystem::path> sweep_journaled_temps();

// Removes from `folder` the temporary files of ended processes whose journals list it.
// Answers the removed paths.
std::vector<std::filesystem::path> sweep_dead_temps(const std::filesystem::path& folder);

}  // namespace quillmar::platform
