#pragma once
// What interrupted writes leave behind. A write killed between creating its temporary file and
// renaming it (kill -9, a power cut) leaves ".<name>.tmp-XXXXXX" beside the file; such a file may
// hold keys or settings that were since changed or deleted, so the gateway removes them at start.
#include <filesystem>
#include <vector>

namespace ostrel::files {

// Removes from `folder`, and from its subfolders down to `depth` levels, the regular files whose
// names are those of write_atomically's temporary files (is_temporary_name). Links are neither
// followed nor removed, and no other name is touched. A folder that is missing or cannot be
// listed is passed over; a file that cannot be removed is reported in the log. Returns the files
// removed. Call it only at start, before anything of this process writes in those folders.
std::vector<std::filesystem::path> remove_leftover_temporaries(const std::filesystem::path& folder, int depth = 0);

}  // namespace ostrel::files
