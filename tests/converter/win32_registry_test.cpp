// The window layer's registry accessor against Wine's real registry, under
// a key of its own in the current user's hive.
#include <gtest/gtest.h>

#include "converter/winui/win32_application.h"

namespace {

// Without the leading backslash, as the Windows functions want it; the accessor under test is
// given the form with backslashes at both ends.
const wchar_t* const kTestKey = L"Software\\picconv-registry-test";

class Win32RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what a broken-off run left. The result is ignored because normally there is no such
    // key.
    RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey);
    // A failed ASSERT in SetUp makes gtest skip the test body, so key_ is valid wherever Set uses
    // it.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey);
  }
  // The size is in bytes, not characters, and is stored as given, which lets a test leave out the
  // closing null.
  void Set(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  }

  HKEY key_ = nullptr;
};

TEST_F(Win32RegistryTest, ReadsStringValuesOnly) {
  const wchar_t text[] = L"C:\\Apps\\絵";
  Set(L"sz", REG_SZ, text, sizeof text);
  // Six characters and the null, two bytes each, make 14.
  Set(L"expand", REG_EXPAND_SZ, L"%TEMP%", 14);
  // 6 bytes are just the three letters, so the reader must not count on a null being stored.
  Set(L"unterminated", REG_SZ, L"abc", 6);  // no closing null character
  Set(L"empty", REG_SZ, L"", 2);
  const DWORD number = 7;
  Set(L"dword", REG_DWORD, &number, sizeof number);
  Set(L"binary", REG_BINARY, "ab", 2);

  const auto registry = vcl::CreateWin32Registry();
  ASSERT_TRUE(registry->OpenKeyReadOnly(L"\\Software\\picconv-registry-test\\"));
  EXPECT_EQ(registry->ReadString(L"sz"), std::wstring(text));
  EXPECT_EQ(registry->ReadString(L"expand"), std::wstring(L"%TEMP%"));  // not expanded
  EXPECT_EQ(registry->ReadString(L"unterminated"), std::wstring(L"abc"));
  EXPECT_EQ(registry->ReadString(L"empty"), std::wstring());
  EXPECT_EQ(registry->ReadString(L"dword"), std::nullopt);
  EXPECT_EQ(registry->ReadString(L"binary"), std::nullopt);
  EXPECT_EQ(registry->ReadString(L"missing"), std::nullopt);
  registry->CloseKey();
  // The value still exists, but a closed accessor no longer reads it.
  EXPECT_EQ(registry->ReadString(L"sz"), std::nullopt);
}

TEST_F(Win32RegistryTest, MissingKeyIsNotCreated) {
  const auto registry = vcl::CreateWin32Registry();
  EXPECT_FALSE(registry->OpenKeyReadOnly(L"\\Software\\picconv-registry-test\\absent\\"));
  EXPECT_EQ(registry->ReadString(L"sz"), std::nullopt);
  HKEY absent = nullptr;
  // Asks Windows directly, since the accessor's own answer could not show that opening had created
  // the key.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\picconv-registry-test\\absent", 0, KEY_READ, &absent),
            ERROR_FILE_NOT_FOUND);
}

}  // namespace
