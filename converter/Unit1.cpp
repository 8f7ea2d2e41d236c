// The main window's batch run and the conversion of one file.
#include "converter/Unit1.h"

#include <algorithm>
#include <filesystem>

#include "converter/status_line.h"
#include "platform/files.h"
#include "platform/input_file.h"
#include "platform/output_name.h"

namespace {

const wchar_t* const kIdle = L"変換ボタンを押してファイルを選択してください。";
const wchar_t* const kConverting = L"変換中．．．";
const wchar_t* const kFinished = L"変換終了しました。";
const wchar_t* const kStopped = L"変換中止しました。";
const wchar_t* const kOpenError = L"ファイルオープンエラー！\n";
const wchar_t* const kOutOfMemory = L"メモリ確保できません！\n終了します。";
const wchar_t* const kExiting = L"\n終了します。";
const wchar_t* const kNotConverted = L"次のファイルは変換できませんでした！";
const wchar_t* const kFilter = L"Velmora(*.cbf)|*.CBF|All files (*.*)|*.*";
const wchar_t* const kInstallKey = L"\\Software\\Kestrune\\Sorvik\\";
const wchar_t* const kInstallValue = L"INSTALLPATH";
const wchar_t* const kResourceFolder = L"\\Resource\\";

// A message box has room for only so many lines; the rest are counted.
constexpr size_t kMaxListedFiles = 20;

constexpr std::wstring_view kPathSeparators = platform::PathSeparators<wchar_t>();

std::wstring FileNamePart(const std::wstring& path) {
  return std::wstring(platform::FileNamePart<wchar_t>(path, kPathSeparators));
}

// The folder of `path` with its trailing separator.
std::wstring FolderWithSeparator(const std::wstring& path) {
  const size_t cut = path.find_last_of(kPathSeparators);
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

// Clears the form's "handler running" mark however the handler ends.
class HandlerScope {
 public:
  explicit HandlerScope(bool& inHandler) : inHandler_(inHandler) { inHandler_ = true; }
  ~HandlerScope() { inHandler_ = false; }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

 private:
  bool& inHandler_;
};

}  // namespace

TForm1::TForm1(vcl::TApplication& application)
    : TForm(application, Form1Description),
      MessageLabel(Window->Find(idMessageLabel)),
      StartButton(Window->Find(idStartButton)),
      StopButton(Window->Find(idStopButton)),
      fileProgressBar(Window->Find(idFileProgressBar)),
      arcProgressBar(Window->Find(idArcProgressBar)),
      OutputDir(FolderWithSeparator(Application.ExeName())) {
  StartButton->SetOnClick([this] { StartButtonClick(StartButton); });
  StopButton->SetOnClick([this] { StopButtonClick(StopButton); });
  Window->SetOnCloseQuery([this] { return FormCloseQuery(); });
  Window->SetOnDropFiles([this](const std::vector<std::wstring>& files) { ConvertGivenFiles(files); });
}

void TForm1::StartButtonClick(vcl::TObject* /*Sender*/) {
  RunExclusively([this] {
    std::unique_ptr<vcl::TOpenDialog> dialog = Application.CreateOpenDialog();
    dialog->Filter = kFilter;
    dialog->Options |= vcl::ofAllowMultiSelect | vcl::ofPathMustExist | vcl::ofFileMustExist;
    std::wstring folder;
    if (GetInstallDir(folder)) dialog->InitialDir = folder;
    if (dialog->Execute() && !CloseRequested) ConvertFiles(dialog->Files);
  });
}

void TForm1::StopButtonClick(vcl::TObject* /*Sender*/) { StopFlag = true; }

void TForm1::ConvertGivenFiles(const std::vector<std::wstring>& files) {
  if (files.empty() || InHandler) return;
  RunExclusively([&] { ConvertFiles(files); });
}

void TForm1::RunExclusively(const std::function<void()>& body) {
  // Disabled first, so that no second batch starts in the event passes. An
  // exception leaves it disabled, but the window can still be closed.
  StartButton->SetEnabled(false);
  {
    HandlerScope scope(InHandler);
    body();
  }
  StartButton->SetEnabled(true);
  if (CloseRequested) Close();
}

void TForm1::ConvertFiles(const std::vector<std::wstring>& files) {
  // What an earlier picconv that was ended while writing left behind.
  platform::RemoveStaleTemporaries(std::filesystem::path(OutputDir));
  MessageLabel->SetCaption(kConverting);
  StopFlag = false;
  NotConverted.clear();
  StopButton->SetEnabled(true);
  arcProgressBar->SetMax(static_cast<int>(files.size()));
  arcProgressBar->SetPosition(0);
  size_t converted = 0;
  for (const std::wstring& file : files) {
    fileProgressBar->SetMax(0);
    fileProgressBar->SetPosition(0);
    CurrentFile = file;
    const ConvertResult result = ConvertFile();
    if (result == crConverted) ++converted;
    if (result == crDamaged) NotConverted.push_back(CurrentFile);
    if (StopFlag) break;
    arcProgressBar->SetPosition(arcProgressBar->Position() + 1);
  }
  // A window closed during the batch just goes away once the batch stopped.
  if (!CloseRequested) {
    Application.MessageBeepExclamation();
    const std::wstring text = EndOfBatchText(StopFlag, converted);
    if (!text.empty()) Application.ShowMessage(text);
  }
  StopButton->SetEnabled(false);
  MessageLabel->SetCaption(kIdle);
}

std::wstring TForm1::EndOfBatchText(bool stopped, size_t converted) const {
  std::wstring text = stopped ? kStopped : converted > 0 ? kFinished : L"";
  if (NotConverted.empty()) return text;
  if (!text.empty()) text += L"\n\n";
  text += kNotConverted;
  const size_t listed = std::min(NotConverted.size(), kMaxListedFiles);
  for (size_t i = 0; i < listed; ++i) text += L"\n" + NotConverted[i];
  if (NotConverted.size() > listed) text += L"\nほか" + std::to_wstring(NotConverted.size() - listed) + L"ファイル";
  return text;
}

bool TForm1::FormCloseQuery() {
  if (!InHandler) return true;
  // Stop between files, as the stop button does; the handler closes the
  // window once it has finished.
  CloseRequested = true;
  StopFlag = true;
  return false;
}

void TForm1::ShowConverting() {
  MessageLabel->SetCaption(FittedStatus(kConverting, FileNamePart(CurrentFile), MessageLabel->MaxWidth(),
                                        [this](const std::wstring& text) { return MessageLabel->TextWidth(text); }));
}

ConvertResult TForm1::ConvertFile() {
  platform::InputFile file;
  const platform::ReadStatus open = file.Open(std::filesystem::path(CurrentFile));
  // A folder, a device or a pipe holds no picture.
  if (open == platform::ReadStatus::NotRegularFile) return crDamaged;
  if (open != platform::ReadStatus::Ok) FailOpen(CurrentFile, file.SystemError());
  size_t length = 0;
  if (file.ReadUpTo(&FileBlock, 0, cbf::kProbeSize, &length) != platform::ReadStatus::Ok) return crDamaged;
  cbf::CbfPicture picture;
  const cbf::CbfResult probe = cbf::ProbeCbf(FileBlock.data(), length, &picture);
  if (probe == cbf::CbfResult::NotCbf) return crNotCbf;

  ShowConverting();
  fileProgressBar->SetMax(1);
  Application.ProcessMessages();
  if (StopFlag) return crStopped;
  if (probe != cbf::CbfResult::Ok) return crDamaged;

  // fileBytes comes from the header: no more than the file holds is asked
  // for, and a file shorter than that is refused as cut off by the decode.
  const platform::ReadStatus read = file.ReadUpTo(&FileBlock, length, picture.fileBytes, &length);
  if (read == platform::ReadStatus::OutOfMemory) {
    file.Close();
    FailMemory();
  }
  if (read != platform::ReadStatus::Ok) return crDamaged;
  file.Close();

  if (WriteBitmap(FileBlock.data(), length, picture) != cbf::CbfResult::Ok) return crDamaged;
  fileProgressBar->SetPosition(fileProgressBar->Position() + 1);
  return crConverted;
}

cbf::CbfResult TForm1::WriteBitmap(const uint8_t* file, size_t fileLength, const cbf::CbfPicture& picture) {
  const std::wstring outputPath = OutputPathFor(CurrentFile);
  if (!DibBlock.Reserve(picture.bitsSize)) FailMemory();
  // The block holds the picture, so only the work buffer can be wanting.
  const cbf::CbfResult result = cbf::DecodeCbfInto(picture, file, fileLength, DibBlock.data(), DibBlock.capacity());
  if (result == cbf::CbfResult::OutOfMemory) FailMemory();
  if (result != cbf::CbfResult::Ok) return result;

  const auto fileHeader = cbf::BmpFileHeaderBytes(picture.info);
  const auto infoHeader = cbf::InfoHeaderBytes(picture.info);
  std::string error;
  unsigned long systemError = 0;
  // Written to a temporary file and renamed, so that a failed write leaves
  // neither a partial BMP nor a damaged older one behind.
  if (!platform::WriteFileAtomically(std::filesystem::path(outputPath),
                                     {{fileHeader.data(), fileHeader.size()},
                                      {infoHeader.data(), infoHeader.size()},
                                      {DibBlock.data(), picture.bitsSize}},
                                     &error, &systemError))
    FailOpen(outputPath, systemError);
  return cbf::CbfResult::Ok;
}

bool TForm1::GetInstallDir(std::wstring& folder) {
  std::unique_ptr<vcl::TRegistry> registry = Application.CreateRegistry();
  registry->OpenKeyReadOnly(kInstallKey);
  const std::optional<std::wstring> installPath = registry->ReadString(kInstallValue);
  if (installPath) folder = *installPath + kResourceFolder;
  registry->CloseKey();
  return installPath.has_value();
}

std::wstring TForm1::OutputPathFor(const std::wstring& input) const {
  return OutputDir + platform::ConvertedFileName<wchar_t>(input, kPathSeparators, L".bmp");
}

void TForm1::FailOpen(const std::wstring& path, unsigned long systemError) {
  // The system's own words for the failure on a line of their own: a full
  // disk, a missing folder and a locked file are told apart.
  const std::wstring reason = systemError == 0 ? L"" : L"\n" + Application.SysErrorMessage(systemError);
  Application.ShowMessage(kOpenError + path + reason + kExiting);
  Application.Halt(1);
}

void TForm1::FailMemory() {
  Application.ShowMessage(kOutOfMemory);
  Application.Halt(1);
}
