// The whole run in the working directory: what the entry point calls.
#pragma once

namespace building_index {

// The scan from "static.ini" into the listings on the disk, with every
// failure turned into a message. Returns the exit status.
int run_scan();

}  // namespace building_index
