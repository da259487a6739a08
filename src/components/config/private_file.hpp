#pragma once
// Files only the user may read (settings, stored tokens), replaced atomically: a reader or a
// crash sees either the old or the new content, never a mix.
#include <filesystem>
#include <string_view>

namespace ostrel::config {

// Creates each missing folder of `dir` with mode 0700; existing folders are left as they are.
// Throws std::system_error.
void make_private_folders(const std::filesystem::path& dir);

// Replaces `file` with `text`: temporary file in the same folder (mode 0600), fsync, rename,
// fsync of the folder. A missing parent folder is created with mode 0700. A symbolic link is
// followed, so a linked file stays linked. Throws std::system_error.
void write_private_file(std::filesystem::path file, std::string_view text);

}  // namespace ostrel::config
