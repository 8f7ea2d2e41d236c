// picconv's batch run (the form against the window layer's test doubles)
// against every kind of bad input in the corpus, and against a picture too
// large to allocate: in a 32-bit process that is the memory message and
// exit status 1, not a crash. CBF_HUGE_PICTURE names the file that asks for
// too much (made by huge_cbf.py).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "converter/Unit1.h"
#include "tests/converter/fake_vcl.h"
#include "testsupport/test_folder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::wstring kNotConverted = L"message: 次のファイルは変換できませんでした！\n";

class PicconvBadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() / "out");
    app_.exeName = (root_.path() / "out" / "picconv.exe").wstring();
    form_ = std::make_unique<TForm1>(app_);
  }
  void TearDown() override { form_.reset(); }
  bool NothingWritten() const { return fs::is_empty(root_.path() / "out"); }

  testsupport::TestFolder root_{"picconv-bad-input"};
  fake::Application app_;
  std::unique_ptr<TForm1> form_;
};

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsDamagedName(const std::string& name) {
  for (const char* damage : {"short-header", "short-stream", "truncated-reference", "too-much-data", "too-little-data",
                             "partial-run-record", "cbf1-width-not", "cbf1-height-not", "size-overflow"})
    if (StartsWith(name, damage)) return true;
  return false;
}

// Each file a batch of its own: a damaged one is named in the closing list,
// a foreign one is passed over without a word; neither leaves a BMP.
TEST_F(PicconvBadInput, DamagedFilesAreListedAndForeignOnesSkipped) {
  const fs::path corpus = fs::path(CBF_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / "cbf";
  int damaged = 0;
  int foreign = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    const std::string name = entry.path().filename().string();
    const bool isDamaged = IsDamagedName(name);
    if (!isDamaged && !StartsWith(name, "not-cbf")) continue;
    app_.events.clear();
    form_->ConvertGivenFiles({entry.path().wstring()});
    const bool listed =
        std::find(app_.events.begin(), app_.events.end(), kNotConverted + entry.path().wstring()) != app_.events.end();
    EXPECT_EQ(listed, isDamaged) << name;
    EXPECT_TRUE(NothingWritten()) << name;
    (isDamaged ? damaged : foreign) += 1;
  }
  EXPECT_GE(damaged, 15);
  EXPECT_GE(foreign, 3);
}

TEST_F(PicconvBadInput, PictureTooLargeToAllocateEndsTheProgram) {
  if (sizeof(void*) > 4) GTEST_SKIP() << "a 64-bit process can obtain the picture's memory";
  const char* huge = std::getenv("CBF_HUGE_PICTURE");
  ASSERT_NE(huge, nullptr);
  try {
    form_->ConvertGivenFiles({fs::path(huge).wstring()});
    FAIL() << "the program went on";
  } catch (const fake::Halted& halted) {
    EXPECT_EQ(halted.status, 1);
  }
  EXPECT_THAT(app_.events, ElementsAre(L"message: メモリ確保できません！\n終了します。"));
  EXPECT_TRUE(NothingWritten());
}

}  // namespace
