#pragma once
// Random bytes from the operating system's generator, for tokens and secrets.
#include <span>

namespace ostrel::platform {

// Fills `out` completely; throws std::system_error when the system cannot give random bytes.
void fill_random(std::span<unsigned char> out);

}  // namespace ostrel::platform
