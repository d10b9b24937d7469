// Preloaded into a run of the tool by bench/run.sh to tell how much of its
// time flushing takes: the calls that wait for the disk return at once.
// Never used outside the benchmark.
#include <sys/types.h>

extern "C" {
int fsync(int /*fd*/) {
  return 0;
}
int fdatasync(int /*fd*/) {
  return 0;
}
int sync_file_range(int /*fd*/, off64_t /*offset*/, off64_t /*count*/, unsigned /*flags*/) {
  return 0;
}
}
