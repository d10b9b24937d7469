// Windows: a removal that takes a file's read-only mark off and is still
// refused (another program holds the file open, not shared for deletion)
// leaves the file as it was, mark included; and one that removes a name of a
// file that keeps another name leaves the mark on the file. Real calls,
// under Wine too.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform.h"

namespace building_index {
namespace {

TEST(WindowsRemoval, RefusedRemovalKeepsTheAttributes) {
  const char* name = "refused-removal.txt";
  const wchar_t* wide = L"refused-removal.txt";
  constexpr DWORD kMarks = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  (void)::SetFileAttributesW(wide, FILE_ATTRIBUTE_NORMAL);
  (void)::DeleteFileW(wide);
  HANDLE made = ::CreateFileW(wide, GENERIC_WRITE, 0, nullptr, CREATE_NEW, kMarks, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  ::CloseHandle(made);
  HANDLE held = ::CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(platform::remove(name)) << "removed although held";
  EXPECT_EQ(::GetFileAttributesW(wide) & kMarks, kMarks);
  ::CloseHandle(held);
  EXPECT_FALSE(platform::remove(name)) << "not removed once let go";
  EXPECT_EQ(::GetFileAttributesW(wide), INVALID_FILE_ATTRIBUTES);
}

// A kept old listing saved under a second name (a hard link), whose first
// name is then removed: the mark belongs to the file that stays.
TEST(WindowsRemoval, RemovedNameLeavesTheMarkOnAFileThatStays) {
  const char* name = "linked-removal.txt";
  const wchar_t* wide = L"linked-removal.txt";
  const wchar_t* other = L"linked-removal.bak";
  constexpr DWORD kMarks = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  for (const wchar_t* each : {wide, other}) {
    (void)::SetFileAttributesW(each, FILE_ATTRIBUTE_NORMAL);
    (void)::DeleteFileW(each);
  }
  HANDLE made = ::CreateFileW(wide, GENERIC_WRITE, 0, nullptr, CREATE_NEW, kMarks, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  ::CloseHandle(made);
  ASSERT_TRUE(::CreateHardLinkW(other, wide, nullptr));
  EXPECT_FALSE(platform::remove(name));
  EXPECT_EQ(::GetFileAttributesW(wide), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(::GetFileAttributesW(other) & kMarks, kMarks);
  (void)::SetFileAttributesW(other, FILE_ATTRIBUTE_NORMAL);
  (void)::DeleteFileW(other);
}

}  // namespace
}  // namespace building_index
