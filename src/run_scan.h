// The whole run in the working directory: what the entry point calls.
#pragma once

#include "platform.h"

namespace building_index {

// The scan from "static.ini" into the listings on the disk, with every
// failure turned into a message. The command line may ask for the help or
// the version, or name static.ini or its folder, where the run then takes
// place. Returns the exit status.
int run_scan(int argc, const platform::ArgumentChar* const* argv);

}  // namespace building_index
