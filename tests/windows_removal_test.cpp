// Windows: a removal that takes a file's read-only mark off and is still
// refused (another program holds the file open, not shared for deletion)
// leaves the file as it was, mark included. Real calls, under Wine too.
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

}  // namespace
}  // namespace building_index
