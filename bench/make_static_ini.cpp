// make_static_ini dense|sparse|beyond_ascii BYTES SEED: writes a made-up "static.ini" of
// about BYTES bytes to standard output, the same bytes for the same seed.
//
// dense:  about half the sections are houses, so the listings come to about
//         two thirds of the input's size;
// sparse: building sections are rare among long runs of keys and comments,
//         so a run is nearly all scanning;
// beyond_ascii: dense, with every section's name holding characters beyond
//         ASCII, in UTF-8, so that every gallery entry is escaped.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class Random {  // xorshift64*: fast, and the same everywhere
 public:
  explicit Random(std::uint64_t seed) : state_(seed * 2654435761u + 0x9E3779B97F4A7C15ull) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 2685821657736338717ull;
  }
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }

 private:
  std::uint64_t state_;
};

const char* const kWords[] = {"mill",  "barn",   "oak",   "river",  "stone", "hill",  "ferry",
                              "smith", "weaver", "baker", "chapel", "well",  "cross", "field"};
const char* const kWordsBeyondAscii[] = {"café",   "hôtel", "église",  "mühle",    "brücke",
                                         "straße", "ærø",   "forêt",   "мельница", "кузница",
                                         "水車",   "橋",    "🏠 house", "naïve"};
const char* const kKeys[] = {"floors", "roof",     "width",   "depth", "owner",  "built",
                             "colour", "chimneys", "windows", "door",  "garden", "fence"};
const char* const kOthers[] = {"Bridge", "Tower", "Wall", "Gate", "Road"};

template <std::size_t N>
const char* pick(Random& random, const char* const (&list)[N]) {
  return list[random.below(N)];
}

void section(std::string& out, Random& random, const char* kind, std::uint64_t serial,
             bool beyond_ascii) {
  out += "[buildings.";
  out += kind;
  out += '$';
  out += beyond_ascii ? pick(random, kWordsBeyondAscii) : pick(random, kWords);
  out += '_';
  out += std::to_string(serial);
  out += "]\r\n";
}

void keys(std::string& out, Random& random, int count) {
  for (int i = 0; i < count; ++i) {
    out += pick(random, kKeys);
    out += '=';
    out += pick(random, kWords);
    out += std::to_string(random.below(1000));
    out += "\r\n";
  }
}

void comment(std::string& out, Random& random) {
  out += "; ";
  for (int i = 0, words = 3 + static_cast<int>(random.below(8)); i < words; ++i) {
    out += pick(random, kWords);
    out += ' ';
  }
  out += "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  const bool beyond_ascii = argc == 4 && std::strcmp(argv[1], "beyond_ascii") == 0;
  const bool dense = argc == 4 && (std::strcmp(argv[1], "dense") == 0 || beyond_ascii);
  if (argc != 4 || (!dense && std::strcmp(argv[1], "sparse") != 0)) {
    std::fprintf(stderr, "usage: %s dense|sparse|beyond_ascii BYTES SEED\n", argv[0]);
    return 2;
  }
  const std::uint64_t target = std::strtoull(argv[2], nullptr, 10);
  Random random(std::strtoull(argv[3], nullptr, 10));

  std::string chunk;
  std::uint64_t written = 0;
  std::uint64_t serial = 0;
  while (written < target) {
    chunk.clear();
    while (chunk.size() < (1u << 20)) {
      std::uint64_t roll = random.below(1000);
      if (dense) {
        section(chunk, random,
                roll < 500   ? "House"
                : roll < 700 ? "Plate"
                             : pick(random, kOthers),
                serial++, beyond_ascii);
        keys(chunk, random, 5 + static_cast<int>(random.below(7)));
      } else {
        const char* kind = roll < 2 ? "House" : roll < 3 ? "Plate" : roll < 50 ? "Road" : nullptr;
        if (kind != nullptr) {
          section(chunk, random, kind, serial++, false);
        } else {
          chunk += "[district_" + std::to_string(serial++) + "]\r\n";
        }
        keys(chunk, random, 10 + static_cast<int>(random.below(20)));
        if (random.below(4) == 0) {
          comment(chunk, random);
        }
      }
    }
    std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), target - written));
    if (std::fwrite(chunk.data(), 1, take, stdout) != take) {
      std::perror("make_static_ini");
      return 1;
    }
    written += take;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
