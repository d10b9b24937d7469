// building-index: writes the picture indexes of the houses in "static.ini".
#include "building_scan.h"

int main() {
  return building_index::run_scan();
}
