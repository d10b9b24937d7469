// building-index: writes the picture indexes of the houses in "static.ini".
#include "run_scan.h"

#ifdef _WIN32
// The C runtime's wide arguments (-municode), in which a name outside the
// ANSI code page is itself.
int wmain(int argc, wchar_t** argv) {
  return building_index::run_scan(argc, argv);
}
#else
int main(int argc, char** argv) {
  return building_index::run_scan(argc, argv);
}
#endif
