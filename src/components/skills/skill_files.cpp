#include "components/skills/skill_files.hpp"

#include "http/safe_read.hpp"

namespace ostrel::skills {

namespace fs = std::filesystem;

fs::path skills_dir_in(const fs::path& home) { return home / ".ostrel" / "skills"; }

bool is_valid_skill_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<std::string> read_file_if_present(const fs::path& file) {
  http::FileRead read = http::read_regular_file(file, {.max_bytes = http::kDocumentCap});
  if (!read.ok()) return std::nullopt;
  return std::move(read.bytes);
}

}  // namespace ostrel::skills
