/*
 * Checks skill names and plain file names, and reads skill files for the skill creator, which
 * keeps each skill as "<name>.json" in the skills folder. A read goes through
 * base::read_regular_file, capped at base::kDocumentCap, and is then refused unless only the owner
 * can write the file.
 */
#include "components/skills/skill_files.hpp"

#include "components/files/file_names.hpp"
#include "components/files/private_folder.hpp"
#include "base/safe_read.hpp"

#include <spdlog/spdlog.h>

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
  // The explicit length 3 puts the NUL in the set; the two-character literal alone would end
  // before it.
  return !name.empty() && name.front() != '.' && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<std::string> name_too_long_for_file(std::string_view name) {
  constexpr std::size_t kFileNameBytes = files::kMaxFileNameBytes;
  constexpr std::string_view kExtension = ".json";
  // With a 255-byte file name limit, a 250-byte name plus the 5 bytes of ".json" makes 255 and
  // fits; a 251-byte name makes 256 and gets the message.
  if (name.size() + kExtension.size() <= kFileNameBytes) return std::nullopt;
  return "Skill name '" + std::string(name) + "' is too long: with \"" + std::string(kExtension) +
         "\" its file name would have " + std::to_string(name.size() + kExtension.size()) +
         " bytes, more than the " + std::to_string(kFileNameBytes) + " a file name can have";
}

std::optional<std::string> read_file_if_present(const fs::path& file) {
  base::FileRead read = base::read_regular_file(file, {.max_bytes = base::kDocumentCap});
  // A file that is missing, not regular, over the cap or unreadable all answer nothing alike, so a
  // caller cannot tell which it was.
  if (!read.ok()) return std::nullopt;
  // A skill steers the agent: one that someone else could have written is not taken.
  if (!files::only_owner_can_write(read.facts)) {
    spdlog::warn("skill file {} is not loaded: it belongs to another user or others may write it", file.string());
    return std::nullopt;
  }
  return std::move(read.bytes);
}

}  // namespace ostrel::skills
