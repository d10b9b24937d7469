// The disk side of a run: the input file, and the four listings written under
// temporary names and put in place together.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "building_scan.h"
#include "listing_files.h"

namespace building_index {

class FileSource final : public ByteSource {
 public:
  FileSource() = default;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override { close(); }

  bool open(const char* name);
  std::ptrdiff_t read(char* into, std::size_t capacity) override;
  int error() const override { return error_; }
  void close();

 private:
  std::FILE* file_ = nullptr;
  int error_ = 0;
};

class FileSink final : public ByteSink {
 public:
  FileSink() = default;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  ~FileSink() override { finish(); }

  bool create(const std::filesystem::path& name);
  bool write(std::string_view bytes) override;
  bool finish() override;
  int error() const override { return error_; }

 private:
  bool fail();
  std::FILE* file_ = nullptr;
  int error_ = 0;
};

// What went wrong with which file, for the one message a failed run prints.
struct FileFailure {
  std::string action;  // "cannot create", "cannot write", ...
  std::string file;
  std::error_code reason;
};

// The four listings, written under temporary names beside the real ones so
// that a failed run leaves the previous files exactly as they were.
class OutputFiles {
 public:
  OutputFiles();
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;
  ~OutputFiles() { discard(); }

  // Creates the four temporary files, in the listings' creation order.
  bool create();
  ByteSink* const (&sinks() const)[kListingCount] { return sinks_; }

  // Moves the completed files over the real names, all four or none.
  bool replace_originals();
  // Removes whatever temporary files are left.
  void discard();

  const FileFailure& failure() const { return failure_; }
  // An old listing that stayed behind under its temporary name after a
  // successful replacement, if any.
  const std::optional<FileFailure>& leftover() const { return leftover_; }

 private:
  void set_failure(std::string action, Listing which, std::error_code reason);
  void restore_originals(int count);
  FileSink files_[kListingCount];
  ByteSink* sinks_[kListingCount];
  std::filesystem::path final_[kListingCount];
  std::filesystem::path temporary_[kListingCount];
  std::filesystem::path backup_[kListingCount];
  bool temporary_exists_[kListingCount] = {};
  bool backed_up_[kListingCount] = {};
  FileFailure failure_;
  std::optional<FileFailure> leftover_;
};

// errno as an error_code, with a generic reason when the library left it 0.
std::error_code errno_code(int error);

}  // namespace building_index
