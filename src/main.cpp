// building-index: writes the picture indexes of the houses in "static.ini".
#include "run_scan.h"

int main(int argc, char** argv) {
  return building_index::run_scan(argc, argv);
}
