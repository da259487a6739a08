#pragma once
// Where skills live on disk and how their files are named, read and written.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::skills {

// The skills folder of a home folder: <home>/.ostrel/skills.
std::filesystem::path skills_dir_in(const std::filesystem::path& home);

// The improvement log in a skills folder: "improvement_log.jsonl".
inline constexpr std::string_view kImprovementLogName = "improvement_log.jsonl";

// A name the skill creator accepts: one or more lower-case ASCII letters, digits, '_' or '-'.
bool is_valid_skill_name(std::string_view name);

// Why a skill of this name cannot be kept as "<name>.json": a file name holds at most 255 bytes.
// Nothing when it fits.
std::optional<std::string> name_too_long_for_file(std::string_view name);

// A name that stays a file directly inside a folder: not empty, no '/', '\\' or NUL, and not
// starting with '.' (so neither "." nor ".." nor a hidden file).
bool is_plain_file_name(std::string_view name);

// The whole content of a regular file (links followed) of at most 16 MiB, or nothing when it is
// missing, not a regular file, larger or cannot be read. Never waits on a pipe or device.
std::optional<std::string> read_file_if_present(const std::filesystem::path& file);

}  // namespace ostrel::skills
