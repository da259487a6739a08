// The display reader as a program of its own for the desktop-context tests; the gateway runs
// itself with the same arguments.
#include "components/pc/display_reader.hpp"

int main(int argc, char** argv) {
  if (argc != 3 || argv[1] != ostrel::pc::kReadDisplayFlag) return 2;
  return ostrel::pc::read_display_and_print(argv[2]);
}
