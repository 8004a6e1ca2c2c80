/*
 * Fills stamp templates in a single pass over the text. Each well-formed brace group is looked up
 * by name and replaced, with dates and file names reshaped on the way. A missing value becomes
 * empty text, so nothing here reports an error.
 */
#include "templates/render.h"

#include <algorithm>
#include <vector>

namespace quillmar::templates {

namespace {

// The colon is let through although no known name has one, so "{a:b}" counts as an unknown token
// and vanishes instead of staying as text.
bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
}

const std::string& or_empty(const std::optional<std::string>& v) {
  static const std::string empty;
  return v ? *v : empty;
}

}  // namespace

std::string shoot_date_mdy(std::string_view stored) {
  // With no time part both finds give npos and the whole text is kept. "2024-05-17T09:30" is cut
  // at index 10, splits into three pieces and becomes "05/17/2024"; the pieces are not checked for
  // being digits.
  std::string_view date = stored.substr(0, std::min(stored.find('T'), stored.find(' ')));
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t dash = date.find('-', start);
    pieces.push_back(date.substr(start, dash == std::string_view::npos ? date.npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // "2024-05" has two pieces and comes back unchanged; the text returned is the full input, time
  // part included.
  if (pieces.size() != 3) return std::string(stored);
  std::string out;
  out.append(pieces[1]).append("/").append(pieces[2]).append("/").append(pieces[0]);
  return out;
}

std::string_view file_name_of(std::string_view path) {
  size_t sep = path.find_last_of("\\/");
  std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  if (name == "." || name == "..") return {};
  return name;
}

std::string_view file_name_without_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string token_value(std::string_view name, const TokenValues& v) {
  if (name == "person_id") return v.person_id;
  if (name == "person_name") return v.person_name;
  if (name == "jersey_number") return or_empty(v.jersey_number);
  if (name == "category") return or_empty(v.category);
  if (name == "grade") return or_empty(v.grade);
  if (name == "team") return or_empty(v.team);
  if (name == "notes") return or_empty(v.notes);
  if (name == "job_id") return v.job_id;
  if (name == "job_name") return v.job_name;
  if (name == "shoot_date") return v.shoot_date ? shoot_date_mdy(*v.shoot_date) : std::string();
  if (name == "shoot_date_iso") return or_empty(v.shoot_date);
  if (name == "organization") return v.organization;
  if (name == "event_id") return or_empty(v.event_id);
  if (name == "secondary_code") return or_empty(v.secondary_code);
  if (name == "filename") return std::string(file_name_of(v.file_path));
  if (name == "filename_no_ext")
    return std::string(file_name_without_extension(file_name_of(v.file_path)));
  return {};  // capture_date (no capture time is read) and every unknown name
}

std::string render_stamp_template(std::string_view text, const TokenValues& values) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '{') {
      out += text[i++];
      continue;
    }
    size_t close = text.find('}', i + 1);
    std::string_view inner;
    if (close != std::string_view::npos) inner = text.substr(i + 1, close - i - 1);
    // An unclosed brace leaves `inner` empty and so fails here like "{}" does. In "{{team}" the
    // first try sees "{team", so one brace is copied and the next pass fills "{team}".
    if (inner.empty() || !std::all_of(inner.begin(), inner.end(), is_token_char)) {
      out += '{';  // not a token: the brace is text and the scan goes on right after it
      ++i;
      continue;
    }
    // The value goes straight to the output and is not scanned again, so braces inside a subject's
    // name stay plain text.
    out += token_value(inner, values);
    i = close + 1;
  }
  return out;
}

}  // namespace quillmar::templates
