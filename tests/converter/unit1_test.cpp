// The main window's batch run and single-file conversion, against test
// doubles of the window layer and real files in a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "cbf/cbf_encode.h"
#include "converter/Unit1.h"
#include "tests/converter/fake_vcl.h"
#include "testsupport/encoded_file.h"
#include "testsupport/pictures.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The label's text while no batch runs; ExpectIdle compares against it after a batch has ended.
const std::wstring kIdle = L"変換ボタンを押してファイルを選択してください。";
// Stands alone in the label at the start of a batch and in front of the file's name during a pass,
// so expected captions are this text plus a name.
const std::wstring kConverting = L"変換中．．．";
// The fake application logs a message box in app_.events with "message: " in front and a beep as
// plain "beep", so one list shows both the texts and their order.
const std::wstring kFinishedMessage = L"message: 変換終了しました。";
const std::wstring kStoppedMessage = L"message: 変換中止しました。";

// The open-error box, with the fake's words for the system's error code.
std::wstring OpenErrorMessage(const std::wstring& path, unsigned long systemError) {
  // Takes the code as a parameter because the same box serves a missing input and an output that
  // cannot be replaced, and the codes differ by platform.
  return L"message: ファイルオープンエラー！\n" + path + L"\nsystem error " + std::to_wstring(systemError) +
         L"\n終了します。";
}

#ifdef _WIN32
// Replacing a folder by a file: the system's code (ERROR_ACCESS_DENIED).
constexpr unsigned long kReplaceFolderError = 5;
constexpr unsigned long kMissingFileError = 2;  // ERROR_FILE_NOT_FOUND
const std::wstring kSep = L"\\";
// Outside every ANSI code page Wine may run with (Hangul is in neither 932
// nor 1252).
const std::string kWideName = u8"絵그림";
#else
constexpr unsigned long kReplaceFolderError = EISDIR;
// The fake prints the number itself, so the expected text needs the platform's own code: errno
// values here, Windows error codes above.
constexpr unsigned long kMissingFileError = ENOENT;
const std::wstring kSep = L"/";
// Wide paths convert to file names here only when they are ASCII.
const std::string kWideName = "third";
#endif
// The same name in wide form: window captions are compared as wide strings, folder listings as
// UTF-8.
const std::wstring kWideNameW = fs::u8path(kWideName).wstring();

using Bytes = std::vector<uint8_t>;

// A picture of w x h pixels whose bytes depend on `seed`.
cbf::DibImage MakePicture(uint32_t width, uint32_t height, uint8_t seed) {
  cbf::DibImage image = pictures::BlankPicture(width, height);
  // Rows are padded to a multiple of 4 bytes, so the step from row to row is not width * 3: a
  // width of 3 gives 9 colour bytes in a 12-byte row.
  const size_t stride = cbf::DibStride(width);
  // Here x counts bytes, not pixels. x / 5 repeats a value five times and y * 7 shifts it from row
  // to row: seed 1, x = 12, y = 2 gives 1 + 2 + 14 = 17. Sums above 255 wrap in the cast. Padding
  // bytes keep what BlankPicture put there.
  for (uint32_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width * 3; ++x) image.bits[y * stride + x] = static_cast<uint8_t>(seed + x / 5 + y * 7);
  return image;
}

// Builds the exact file the converter should write, the headers followed by the unchanged bits, so
// a test can compare whole files, row padding included.
Bytes BmpOf(const cbf::DibImage& image) {
  const auto headers = cbf::BmpHeadersBytes(image.info);
  Bytes bmp(headers.size() + image.bitsSize);
  std::copy(headers.begin(), headers.end(), bmp.begin());
  std::copy(image.bits.get(), image.bits.get() + image.bitsSize, bmp.begin() + headers.size());
  return bmp;
}

Bytes CbfOf(const cbf::DibImage& image, cbf::CbfVariant variant) {
  Bytes file;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do not
  // compile in a function that returns one. If encoding fails the test is marked failed, but the
  // caller still gets the bytes.
  EXPECT_EQ(cbftest::EncodeCbfBytes(image, variant, {}, &file), cbf::CbfResult::Ok);
  return file;
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty vector, so a missing output shows up as a
  // failed comparison with the expected bytes.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  // Binary mode keeps Windows from turning each 0x0A byte into two. Opening also empties an
  // existing file, so its old bytes do not survive.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Gives each test a form on a fake application, with real input and output folders of its own. A
// test writes CBF files with AddCbf or AddFile, starts a batch through the dialog, a drop or
// ConvertGivenFiles, and watches it through the onPass, onDialog and onMessage hooks, which run in
// the middle of the form's work. Afterwards it checks app_.events, the controls and the written
// files.
class Form1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name is part of the path, so tests of this fixture running at the same time do
    // not touch each other's files.
    root_ = fs::temp_directory_path() / (std::string("picconv-test-") + test->name());
    // An earlier run that was broken off may have left its folder behind, and an old .bmp in it
    // would be counted as output.
    fs::remove_all(root_);
    fs::create_directories(In());
    fs::create_directories(Out());
    // Makes Out() the program's folder, which is where results go. It is set before the form is
    // built, so the form finds it at whatever moment it asks. No such executable has to exist.
    app_.exeName = (Out() / "picconv.exe").wstring();
    form_ = std::make_unique<TForm1>(app_);
  }
  void TearDown() override {
    // The form goes first, so that it is gone before its folders are deleted.
    form_.reset();
    std::error_code ignored;
    // The overload with an error code does not throw; a folder that cannot be removed should not
    // fail a test that has passed.
    fs::remove_all(root_, ignored);
  }

  // Kept apart from Out(), so that OutputFiles() does not list the inputs.
  fs::path In() const { return root_ / "in"; }
  fs::path Out() const { return root_ / "out"; }

  // Writes a CBF file into the input folder; answers its full path.
  std::wstring AddCbf(const std::string& name, const cbf::DibImage& image, cbf::CbfVariant variant) {
    return AddFile(name, CbfOf(image, variant));
  }
  std::wstring AddFile(const std::string& name, const Bytes& bytes) {
    // Names are given as UTF-8; u8path converts them properly on Windows too, where a plain char
    // path would be read in the ANSI code page.
    const fs::path path = In() / fs::u8path(name);
    WriteFile(path, bytes);
    return path.wstring();
  }

  // Chooses these files in the dialog of a press of "変換".
  void RunDialogBatch(const std::vector<std::wstring>& files) {
    // Without this flag the fake dialog counts as cancelled, whatever dialogFiles holds. It stays
    // set, so later clicks of the start button choose files as well.
    app_.dialogChooses = true;
    app_.dialogFiles = files;
    // The whole batch runs inside this click; when it returns, the closing message has been logged
    // and results can be checked.
    Click(idStartButton);
  }

  void Click(vcl::ButtonId button) { Form().Of(button).Click(); }
  fake::FormWindow& Form() { return *app_.window; }
  fake::Label& MessageLabel() { return Form().Of(idMessageLabel); }
  std::vector<std::string> OutputFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Out())) names.push_back(entry.path().filename().u8string());
    // Directory iteration has no defined order, so the names are sorted to be comparable with a
    // fixed list. Subfolders are listed as well, which the test with a folder named a.bmp relies
    // on.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Leaves the progress bars out: they keep the values of the last batch, which some tests check
  // afterwards.
  void ExpectIdle() {
    EXPECT_TRUE(Form().Of(idStartButton).Enabled());
    EXPECT_FALSE(Form().Of(idStopButton).Enabled());
    EXPECT_EQ(MessageLabel().Caption(), kIdle);
  }

  fs::path root_;
  // Declared before form_, which refers to it: members are destroyed in reverse order, so the form
  // is gone before its application.
  fake::Application app_;
  std::unique_ptr<TForm1> form_;
};

TEST_F(Form1Test, StartsIdleWithOutputFolderOfTheProgram) {
  ExpectIdle();
  EXPECT_EQ(Form().Of(idFileProgressBar).Max(), 100);
  EXPECT_EQ(Form().Of(idArcProgressBar).Position(), 0);
  // The folder ends with a separator, so a file name can be appended directly.
  EXPECT_EQ(form_->GetOutputDir(), Out().wstring() + kSep);
  EXPECT_STREQ(Form1Description.className, L"TForm1");
}

TEST_F(Form1Test, CancelledDialogChangesNothing) {
  // Starts as the opposite of what is expected, so the check fails if the dialog hook does not run
  // at all.
  bool startEnabledInDialog = true;
  // The start button must already be off while the dialog is open, since a modal dialog still lets
  // messages reach the program.
  app_.onDialog = [&] { startEnabledInDialog = Form().Of(idStartButton).Enabled(); };
  Click(idStartButton);

  ASSERT_EQ(app_.dialogs.size(), 1u);
  const fake::DialogSettings& dialog = app_.dialogs[0];
  EXPECT_EQ(dialog.filter, L"Velmora(*.cbf)|*.CBF|All files (*.*)|*.*");
  EXPECT_EQ(dialog.filterIndex, 1);
  EXPECT_EQ(dialog.initialDir, L"");
  EXPECT_EQ(dialog.options, vcl::ofHideReadOnly | vcl::ofAllowMultiSelect | vcl::ofPathMustExist |
                                vcl::ofFileMustExist | vcl::ofEnableSizing);
  EXPECT_FALSE(startEnabledInDialog);
  ExpectIdle();
  // The label's whole history is one entry, so the converting text did not appear even briefly.
  EXPECT_THAT(MessageLabel().captions, ElementsAre(kIdle));
  EXPECT_THAT(app_.events, IsEmpty());
  // A batch sets this maximum to 0 before its first file; 100 shows that none was begun.
  EXPECT_EQ(Form().Of(idFileProgressBar).Max(), 100);
  EXPECT_THAT(OutputFiles(), IsEmpty());
}

TEST_F(Form1Test, ThreeFilesConvertOneAfterAnother) {
  // CBF1 streams start at offset 24, CBF3 at 28; a 3x1 picture needs row
  // fill; a name outside the ANSI code page is still found and written.
  const cbf::DibImage first = MakePicture(16, 8, 1);
  const cbf::DibImage second = MakePicture(3, 1, 2);
  const cbf::DibImage third = MakePicture(37, 5, 3);
  const std::vector<std::wstring> files = {AddCbf("first.cbf", first, cbf::CbfVariant::Cbf1),
                                           AddCbf("second.CBF", second, cbf::CbfVariant::Cbf3),
                                           AddCbf(kWideName + ".cbf", third, cbf::CbfVariant::Cbf3)};
  // Left by an earlier run that was ended while writing (its process, of
  // an id past Linux's largest and no multiple of 4 as Windows's are, is gone).
  WriteFile(Out() / ".cbfconv-4194305-1.tmp", {'p', 'a', 'r', 't'});
  bool stopEnabledInPass = false;
  app_.onPass = [&](int) { stopEnabledInPass = Form().Of(idStopButton).Enabled(); };
  std::vector<int> barsInMessage;
  app_.onMessage = [&] {
    barsInMessage = {Form().Of(idFileProgressBar).Position(), Form().Of(idFileProgressBar).Max(),
                     Form().Of(idArcProgressBar).Position(), Form().Of(idArcProgressBar).Max()};
  };
  RunDialogBatch(files);

  EXPECT_THAT(app_.passCaptions,
              ElementsAre(kConverting + L"first.cbf", kConverting + L"second.CBF", kConverting + kWideNameW + L".cbf"));
  EXPECT_TRUE(stopEnabledInPass);
  EXPECT_THAT(app_.events, ElementsAre(L"beep", kFinishedMessage));
  EXPECT_THAT(barsInMessage, ElementsAre(1, 1, 3, 3));
  EXPECT_THAT(OutputFiles(), ElementsAre("first.bmp", "second.bmp", kWideName + ".bmp"));
  EXPECT_EQ(ReadFile(Out() / "first.bmp"), BmpOf(first));
  EXPECT_EQ(ReadFile(Out() / "second.bmp"), BmpOf(second));
  EXPECT_EQ(ReadFile(Out() / "second.bmp").size(), 54u + 12u);
  EXPECT_EQ(ReadFile(Out() / fs::u8path(kWideName + ".bmp")), BmpOf(third));
  ExpectIdle();
}

TEST_F(Form1Test, LongNameIsShortenedInItsMiddleToFitTheLabel) {
  const std::string name = "event-cg_chapter03_night-harbour_reunion_variantA_highres_0001.cbf";
  const cbf::DibImage picture = MakePicture(8, 8, 6);
  RunDialogBatch({AddCbf(name, picture, cbf::CbfVariant::Cbf3)});

  // The fake label's font: 16 pixels a Japanese character, 8 an ASCII one,
  // in 323 pixels.
  ASSERT_EQ(app_.passCaptions.size(), 1u);
  const std::wstring& status = app_.passCaptions[0];
  // The prefix takes 6 * 16 = 96 pixels and the 16 + 10 kept ASCII characters 26 * 8 = 208. That
  // makes 304 and leaves 19 of the 323 for the ellipsis.
  EXPECT_EQ(status, kConverting + L"event-cg_chapter…s_0001.cbf");
  EXPECT_LE(MessageLabel().TextWidth(status), MessageLabel().MaxWidth());
  // Only the label is shortened; the output keeps the full name, with the last three letters
  // exchanged.
  EXPECT_EQ(ReadFile(Out() / (name.substr(0, name.size() - 3) + "bmp")), BmpOf(picture));
}

TEST_F(Form1Test, StopSeenInTheSecondFilesPassEndsTheBatch) {
  const std::vector<std::wstring> files = {AddCbf("a.cbf", MakePicture(8, 8, 1), cbf::CbfVariant::Cbf3),
                                           AddCbf("b.cbf", MakePicture(8, 8, 2), cbf::CbfVariant::Cbf3),
                                           AddCbf("c.cbf", MakePicture(8, 8, 3), cbf::CbfVariant::Cbf3)};
  app_.onPass = [&](int pass) {
    if (pass == 2) Click(idStopButton);
  };
  std::vector<int> stateInMessage;
  app_.onMessage = [&] {
    stateInMessage = {Form().Of(idArcProgressBar).Position(), Form().Of(idStopButton).Enabled()};
  };
  RunDialogBatch(files);

  EXPECT_EQ(app_.passes, 2);
  EXPECT_THAT(stateInMessage, ElementsAre(1, 1));
  EXPECT_THAT(OutputFiles(), ElementsAre("a.bmp"));
  EXPECT_THAT(app_.events, ElementsAre(L"beep", kStoppedMessage));
  ExpectIdle();
}

TEST_F(Form1Test, StopAlreadySetWhenTheFirstFileIsTestedWritesNothing) {
  const std::wstring file = AddCbf("only.cbf", MakePicture(8, 8, 1), cbf::CbfVariant::Cbf1);
  std::vector<int> fileBarInPass;
  app_.onPass = [&](int) {
    Click(idStopButton);
    fileBarInPass = {Form().Of(idFileProgressBar).Position(), Form().Of(idFileProgressBar).Max()};
  };
  RunDialogBatch({file});

  EXPECT_THAT(app_.passCaptions, ElementsAre(kConverting + L"only.cbf"));
  // The bar stands at 0 of 1 during the pass, so it moves only once the file is done.
  EXPECT_THAT(fileBarInPass, ElementsAre(0, 1));
  // A stopped file does not count as done, unlike a skipped one, which moves the batch bar on.
  EXPECT_EQ(Form().Of(idArcProgressBar).Position(), 0);
  EXPECT_THAT(OutputFiles(), IsEmpty());
  EXPECT_THAT(app_.events, ElementsAre(L"beep", kStoppedMessage));
}

TEST_F(Form1Test, NewBatchClearsTheStopOfTheLastOne) {
  const std::wstring file = AddCbf("a.cbf", MakePicture(8, 8, 1), cbf::CbfVariant::Cbf3);
  app_.onPass = [&](int pass) {
    // The fake's pass counter runs on from batch to batch, so the second batch's pass is number 2
    // and is not stopped. Had the old stop remained set, the second batch would also end with the
    // stopped message.
    if (pass == 1) Click(idStopButton);
  };
  RunDialogBatch({file});
  RunDialogBatch({file});
  EXPECT_THAT(app_.events, ElementsAre(L"beep", kStoppedMessage, L"beep", kFinishedMessage));
  EXPECT_THAT(OutputFiles(), ElementsAre("a.bmp"));
}

TEST_F(Form1Test, NonCbfFileIsSkippedWithoutAWord) {
  const std::wstring bitmap = AddFile("picture.bmp", {'B', 'M', 0x36, 0, 0, 0, 0, 0, 0, 0, 0x36});
  RunDialogBatch({bitmap});

  EXPECT_EQ(app_.passes, 0);
  // ConvertFile leaves the label and the file bar as the batch set them.
  EXPECT_THAT(MessageLabel().captions, ElementsAre(kIdle, kConverting, kIdle));
  // A converted file raises this maximum to 1; the 0 shows that the skipped file did not get that
  // far.
  EXPECT_EQ(Form().Of(idFileProgressBar).Max(), 0);
  // A skipped file still counts towards the batch, otherwise the bar would end short of its
  // maximum.
  EXPECT_EQ(Form().Of(idArcProgressBar).Position(), 1);
  EXPECT_THAT(app_.events, ElementsAre(L"beep"));
  EXPECT_THAT(OutputFiles(), IsEmpty());
}

// The closing box tells how the batch ended and which files were damaged;
// there is none only when no file was a CBF picture.
TEST_F(Form1Test, ClosingMessageFollowsTheWholeBatch) {
  const std::wstring good = AddCbf("good.cbf", MakePicture(8, 8, 1), cbf::CbfVariant::Cbf3);
  const std::wstring text = AddFile("notes.txt", {'h', 'i'});
  const std::wstring tiny = AddFile("tiny.cbf", {'C', 'B'});  // too short even for the magic
  const std::wstring damaged = AddFile("cut.cbf", {'C', 'B', 'F', '3', 8, 0, 0, 0});
  // The damaged file's full path, not just its name, is listed below the heading.
  const std::wstring list = L"次のファイルは変換できませんでした！\n" + damaged;
  struct Case {
    std::vector<std::wstring> files;
    int stopInPass;  // 0: no stop
    std::vector<std::wstring> events;
  };
  const std::vector<Case> cases = {
      {{good, good, good}, 0, {L"beep", kFinishedMessage}},
      {{good, text}, 0, {L"beep", kFinishedMessage}},  // a non-CBF last file
      {{text, tiny, good}, 0, {L"beep", kFinishedMessage}},
      {{text, tiny}, 0, {L"beep"}},
      {{good, good, good}, 2, {L"beep", kStoppedMessage}},
      {{good}, 1, {L"beep", kStoppedMessage}},
      {{good, damaged}, 0, {L"beep", kFinishedMessage + L"\n\n" + list}},
      {{damaged, good, good}, 2, {L"beep", kStoppedMessage + L"\n\n" + list}},
      {{damaged, text}, 0, {L"beep", L"message: " + list}},  // nothing converted, but not nothing to tell
  };
  for (const Case& c : cases) {
    app_.events.clear();
    // Starts the numbering of passes again for each case, so that stopInPass counts from the
    // case's own first pass; 0 then matches none.
    app_.passes = 0;
    app_.onPass = [&](int pass) {
      if (pass == c.stopInPass) Click(idStopButton);
    };
    RunDialogBatch(c.files);
    // The loop variable is a reference into the vector, so subtracting the vector's start gives
    // the case's index.
    EXPECT_EQ(app_.events, c.events) << "case " << (&c - cases.data());
    ExpectIdle();
  }
}

TEST_F(Form1Test, DamagedFilesAreSkippedAndListedBelowTheClosingMessage) {
  const Bytes good = CbfOf(MakePicture(16, 8, 4), cbf::CbfVariant::Cbf3);
  Bytes truncated = good;
  truncated.resize(truncated.size() - 1);  // shorter than packedSize
  Bytes partialRuns = good;
  partialRuns[24] ^= 1;  // runSize no longer a multiple of 4
  // A 1x1 CBF3 header that claims almost 4 GiB of stream: found short
  // before any buffer of that size is asked for.
  const std::wstring claims =
      AddFile("claims.cbf", {'C', 'B', 'F', '3', 1,    0,    0,    0,    1, 0, 0, 0, 0, 0, 0, 0,
                             0,   0,   0,   0,   0xF0, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0, 1, 2, 3, 4});
  const std::wstring shortHeader = AddFile("header.cbf", {'C', 'B', 'F', '1', 8, 0, 0, 0});
  const std::vector<std::wstring> files = {AddFile("cut.cbf", truncated), AddFile("good.cbf", good),
                                           AddFile("runs.cbf", partialRuns), shortHeader, claims};
  RunDialogBatch(files);

  EXPECT_THAT(OutputFiles(), ElementsAre("good.bmp"));
  EXPECT_EQ(Form().Of(idArcProgressBar).Position(), 5);
  EXPECT_THAT(app_.events, ElementsAre(L"beep", kFinishedMessage + L"\n\n次のファイルは変換できませんでした！\n" +
                                                    files[0] + L"\n" + files[2] + L"\n" + files[3] + L"\n" + files[4]));
  ExpectIdle();
}

// A folder, and on Linux a FIFO that no writer opens, hold no picture:
// listed as not converted, at once, and the batch goes on.
TEST_F(Form1Test, WhatIsNotARegularFileIsListedWithoutWaitingForIt) {
  std::vector<std::wstring> files = {(In() / "folder.cbf").wstring()};
  fs::create_directories(files[0]);
#ifndef _WIN32
  files.push_back((In() / "x.cbf").wstring());
  ASSERT_EQ(mkfifo(fs::path(files[1]).c_str(), 0600), 0);
#endif
  files.push_back(AddCbf("good.cbf", MakePicture(8, 8, 2), cbf::CbfVariant::Cbf3));
  RunDialogBatch(files);
  EXPECT_THAT(OutputFiles(), ElementsAre("good.bmp"));
  std::wstring listed;
  for (size_t i = 0; i + 1 < files.size(); ++i) listed += L"\n" + files[i];
  EXPECT_THAT(app_.events,
              ElementsAre(L"beep", kFinishedMessage + L"\n\n次のファイルは変換できませんでした！" + listed));
}

TEST_F(Form1Test, LongListOfDamagedFilesIsCut) {
  const std::wstring damaged = AddFile("cut.cbf", {'C', 'B', 'F', '3', 1, 0, 0, 0});
  // The same path 25 times: repeats are tried and listed one by one, not merged.
  RunDialogBatch(std::vector<std::wstring>(25, damaged));
  ASSERT_EQ(app_.events.size(), 2u);
  const std::wstring& list = app_.events[1];
  // One break after the heading, 19 between the 20 listed paths and one before the closing line,
  // which counts the remaining 5.
  EXPECT_EQ(std::count(list.begin(), list.end(), L'\n'), 21);
  EXPECT_THAT(list, ::testing::StartsWith(L"message: 次のファイルは変換できませんでした！\n"));
  EXPECT_THAT(list, ::testing::EndsWith(L"\nほか5ファイル"));
}

TEST_F(Form1Test, InputThatCannotBeOpenedEndsTheProgram) {
  const std::wstring good = AddCbf("a.cbf", MakePicture(8, 8, 1), cbf::CbfVariant::Cbf3);
  const std::wstring missing = (In() / "gone.cbf").wstring();
  const std::wstring after = AddCbf("b.cbf", MakePicture(8, 8, 2), cbf::CbfVariant::Cbf3);
  try {
    form_->ConvertGivenFiles({good, missing, after});
    // Reached only if the call returns. The fake throws Halted where the real program would end,
    // so control must arrive in the handler below.
    FAIL() << "the program went on";
  } catch (const fake::Halted& halted) {
    EXPECT_EQ(halted.status, 1);
  }
  // The error box is the only event: no beep and no closing message follow when the program ends
  // this way.
  EXPECT_THAT(app_.events, ElementsAre(OpenErrorMessage(missing, kMissingFileError)));
  // What was converted before the error stays; b.cbf, after the missing file, is not tried.
  EXPECT_THAT(OutputFiles(), ElementsAre("a.bmp"));
}

TEST_F(Form1Test, OutputThatCannotBeWrittenEndsTheProgramLeavingNoFile) {
  const std::wstring file = AddCbf("a.cbf", MakePicture(8, 8, 1), cbf::CbfVariant::Cbf3);
  fs::create_directory(Out() / "a.bmp");  // the output name is taken by a folder
  EXPECT_THROW(form_->ConvertGivenFiles({file}), fake::Halted);
  EXPECT_THAT(app_.events, ElementsAre(OpenErrorMessage((Out() / "a.bmp").wstring(), kReplaceFolderError)));
  // The one entry is the folder itself, so no partly written file under another name is left
  // beside it.
  EXPECT_THAT(OutputFiles(), ElementsAre("a.bmp"));
  EXPECT_TRUE(fs::is_directory(Out() / "a.bmp"));
}

TEST_F(Form1Test, ExistingBmpIsReplaced) {
  const cbf::DibImage picture = MakePicture(8, 8, 9);
  // Longer than the new file of 54 + 8 * 24 = 246 bytes, so writing over the old one without
  // shortening it would leave a tail of 0xEE.
  WriteFile(Out() / "a.bmp", Bytes(5000, 0xEE));
  form_->ConvertGivenFiles({AddCbf("a.cbf", picture, cbf::CbfVariant::Cbf1)});
  EXPECT_EQ(ReadFile(Out() / "a.bmp"), BmpOf(picture));
}

TEST_F(Form1Test, OutputNameIsTheInputNameWithBmpInTheProgramsFolder) {
  const std::wstring out = Out().wstring() + kSep;
  struct Case {
    std::wstring input;
    std::wstring output;
  };
  // Only the last extension is exchanged, a name without one gets .bmp added, and a dot in a
  // folder's name is not taken for the start of an extension.
  const std::vector<Case> cases = {
      {kSep + L"data" + kSep + L"title.cbf", out + L"title.bmp"},
      {L"photo.old.cbf", out + L"photo.old.bmp"},
      {L"noext", out + L"noext.bmp"},
      {L"dir.d" + kSep + L"noext", out + L"noext.bmp"},
      {L"名前.cbf", out + L"名前.bmp"},
#ifdef _WIN32
      {L"C:\\apps\\Resource\\title.cbf", out + L"title.bmp"},
      {L"C:title.cbf", out + L"title.bmp"},
      {L"C:/apps/title.cbf", out + L"title.bmp"},
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(form_->OutputPathFor(c.input), c.output);
}

#ifdef _WIN32
TEST(Form1OutputDir, IsTheFolderOfTheExecutable) {
  fake::Application app;
  // The path is only taken apart as text, so neither the drive nor the file needs to exist.
  app.exeName = L"D:\\tools\\picconv.exe";
  TForm1 form(app);
  EXPECT_EQ(form.GetOutputDir(), L"D:\\tools\\");
  EXPECT_EQ(form.OutputPathFor(L"C:\\apps\\Resource\\title.cbf"), L"D:\\tools\\title.bmp");
}
#endif

TEST_F(Form1Test, DialogStartsInTheResourceFolderOfTheRecordedInstallFolder) {
  const std::wstring key = L"\\Software\\Kestrune\\Sorvik\\";
  struct Case {
    fake::RegistryKeys registry;
    std::wstring initialDir;
  };
  const std::vector<Case> cases = {
      {{{key, {{L"INSTALLPATH", L"C:\\Apps\\Title"}}}}, L"C:\\Apps\\Title\\Resource\\"},
      {{{key, {{L"INSTALLPATH", L"C:\\Apps\\Title\\"}}}}, L"C:\\Apps\\Title\\\\Resource\\"},
      {{{key, {{L"INSTALLPATH", L""}}}}, L"\\Resource\\"},
      {{{key, {{L"INSTALLPATH", std::nullopt}}}}, L""},  // not a string value
      {{{key, {{L"OTHER", L"C:\\x"}}}}, L""},
      {{{L"\\Software\\Kestrune\\", {{L"INSTALLPATH", L"C:\\x"}}}}, L""},
      {{}, L""},
  };
  for (const Case& c : cases) {
    // Changed under a living form: the folder is looked up at each click, not once when the form
    // is built.
    app_.registry = c.registry;
    app_.dialogs.clear();
    // dialogChooses is unset here, so every dialog is cancelled and no batch gets in the way.
    Click(idStartButton);
    ASSERT_EQ(app_.dialogs.size(), 1u);
    EXPECT_EQ(app_.dialogs[0].initialDir, c.initialDir);
  }
}

TEST_F(Form1Test, GivenAndDroppedFilesRunAsABatch) {
  const cbf::DibImage picture = MakePicture(8, 8, 5);
  const std::wstring a = AddCbf("a.cbf", picture, cbf::CbfVariant::Cbf3);
  const std::wstring b = AddCbf("b.cbf", picture, cbf::CbfVariant::Cbf1);
  form_->ConvertGivenFiles({a});
  EXPECT_THAT(app_.events, ElementsAre(L"beep", kFinishedMessage));

  app_.events.clear();
  bool startEnabledInPass = true;
  app_.onPass = [&](int) {
    startEnabledInPass = Form().Of(idStartButton).Enabled();
    // This drop arrives from inside the running batch. If it were accepted or put off until later,
    // the pass count below would exceed 3.
    app_.window->Drop({b});  // a drop during a batch is not a second batch
  };
  app_.window->Drop({a, b});
  EXPECT_FALSE(startEnabledInPass);
  // One pass for the file given first and two for the dropped pair, the counter not being reset in
  // between.
  EXPECT_EQ(app_.passes, 3);
  EXPECT_THAT(app_.events, ElementsAre(L"beep", kFinishedMessage));
  EXPECT_EQ(Form().Of(idArcProgressBar).Position(), 2);
  EXPECT_THAT(OutputFiles(), ElementsAre("a.bmp", "b.bmp"));
  EXPECT_TRUE(app_.dialogs.empty());
  ExpectIdle();
}

TEST_F(Form1Test, ClosingDuringABatchStopsItAndThenCloses) {
  const std::vector<std::wstring> files = {AddCbf("a.cbf", MakePicture(8, 8, 1), cbf::CbfVariant::Cbf3),
                                           AddCbf("b.cbf", MakePicture(8, 8, 2), cbf::CbfVariant::Cbf3)};
  app_.onPass = [&](int) {
    app_.window->Close();
    // Checked inside the pass: Close has returned, but the window must outlive the batch that is
    // still using it.
    EXPECT_FALSE(app_.window->closed);
  };
  RunDialogBatch(files);
  EXPECT_EQ(app_.passes, 1);
  EXPECT_THAT(OutputFiles(), IsEmpty());
  // A batch ended by closing gives neither a beep nor a stopped message, unlike one ended with the
  // Stop button.
  EXPECT_THAT(app_.events, IsEmpty());
  EXPECT_TRUE(app_.window->closed);
}

TEST_F(Form1Test, ClosingWhileTheDialogIsOpenStartsNoBatch) {
  const std::wstring file = AddCbf("a.cbf", MakePicture(8, 8, 1), cbf::CbfVariant::Cbf3);
  app_.onDialog = [&] { app_.window->Close(); };
  // The dialog still returns a chosen file after the window was closed, so the form itself has to
  // drop the choice.
  RunDialogBatch({file});
  EXPECT_EQ(app_.passes, 0);
  EXPECT_THAT(OutputFiles(), IsEmpty());
  EXPECT_TRUE(app_.window->closed);
}

TEST_F(Form1Test, ClosingWhenIdleClosesAtOnce) {
  app_.window->Close();
  EXPECT_TRUE(app_.window->closed);
}

}  // namespace
