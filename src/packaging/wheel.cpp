/*
 * Parses compatibility tags and wheel file names by splitting on separators. parse_wheel_filename
 * checks the extension and part count, validates and canonicalises the project name, parses the
 * version and an optional build part, then rebuilds the last three parts into a tag and expands it
 * with parse_tag.
 */
#include "packaging/wheel.hpp"

#include <vector>

#include "packaging/text.hpp"

namespace ostrel::packaging {
namespace {

// Empty fields are kept: n separators always give n + 1 fields, so "a--b" gives "a", "", "b" and
// "" gives one empty field.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != sep) continue;
    out.push_back(s.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

}  // namespace

Result<std::set<TagText>> parse_tag(std::string_view tag) {
  const auto fields = split(tag, '-');
  // Exactly three fields, so "py3-none" and "a-b-c-d" both fail; empty fields still pass.
  if (fields.size() != 3) return Error{"Invalid tag: '" + std::string(tag) + "'"};
  std::set<TagText> out;
  // Every combination of the dot-separated alternatives is produced: "py2.py3-none-any" gives
  // "py2-none-any" and "py3-none-any"; the set drops duplicates.
  for (std::string_view interpreter : split(fields[0], '.'))
    for (std::string_view abi : split(fields[1], '.'))
      for (std::string_view platform : split(fields[2], '.'))
        out.insert(text::lower(interpreter) + "-" + text::lower(abi) + "-" + text::lower(platform));
  return out;
}

std::string canonicalize_name(std::string_view name) {
  std::string out;
  bool in_run = false;
  for (char c : name) {
    // Only the first separator of a run emits "-", so "a._-b" becomes "a-b".
    if (c == '-' || c == '_' || c == '.') {
      if (!in_run) out += '-';
      in_run = true;
    } else {
      out += c;
      in_run = false;
    }
  }
  // Lower-cased as a whole after the runs are joined: a final sigma depends on what follows it.
  return text::unicode_lower(out);
}

Result<WheelName> parse_wheel_filename(std::string_view filename) {
  const std::string shown(filename);
  if (!filename.ends_with(".whl")) return Error{"Invalid wheel filename (extension must be '.whl'): " + shown};
  const std::string_view stem = filename.substr(0, filename.size() - 4);
  const auto parts = split(stem, '-');
  // Five parts without a build, six with one; a dash inside the name or version changes the count
  // and fails here.
  if (parts.size() != 5 && parts.size() != 6) return Error{"Invalid wheel filename (wrong number of parts): " + shown};

  const std::string_view name = parts[0];
  // Word characters of any script, digits, "." and "_", never "__". As the reference tools match
  // the name, one line feed may end it.
  const std::string_view checked = name.ends_with('\n') ? name.substr(0, name.size() - 1) : name;
  // The "__" test looks at the name with any line feed, the character test without it.
  if (name.find("__") != std::string_view::npos || !text::is_word_or_dot_text(checked))
    return Error{"Invalid project name: " + shown};

  auto version = parse_version(parts[1]);
  if (!version) return Error{version.error()};

  WheelName wheel{canonicalize_name(name), std::move(version).value(), std::nullopt, {}};
  if (parts.size() == 6) {
    const std::string_view build = parts[2];
    // The leading digits form the number and at least one is required: "007abc" gives number "7"
    // and rest "abc", while "abc" fails.
    std::size_t d = 0;
    while (d < build.size() && text::is_digit(build[d])) ++d;
    if (d == 0) return Error{"Invalid build number: " + std::string(build) + " in '" + shown + "'"};
    // The text after the number ends at a line break, as the reference tools read it.
    std::string_view rest = build.substr(d);
    rest = rest.substr(0, rest.find('\n'));
    wheel.build = WheelName::Build{text::trim_zeros(build.substr(0, d)), std::string(rest)};
  }
  // The tag is always the last three parts, so the same indices serve names with and without a
  // build.
  const std::size_t n = parts.size();
  const std::string tag = std::string(parts[n - 3]) + "-" + std::string(parts[n - 2]) + "-" + std::string(parts[n - 1]);
  auto tags = parse_tag(tag);
  if (!tags) return Error{tags.error()};
  wheel.tags = std::move(tags).value();
  return wheel;
}

}  // namespace ostrel::packaging
