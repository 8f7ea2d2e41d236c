// The main window's batch run and the conversion of one file.
#include "Unit1.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <new>

#include "files.h"
#include "output_name.h"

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
      MessageLabel(Window->FindLabel(L"MessageLabel")),
      StartButton(Window->FindButton(L"StartButton")),
      StopButton(Window->FindButton(L"StopButton")),
      fileProgressBar(Window->FindProgressBar(L"fileProgressBar")),
      arcProgressBar(Window->FindProgressBar(L"arcProgressBar")),
      OutputDir(FolderWithSeparator(Application.ExeName())) {
  Window->SetOnClick(L"StartButton", [this] { StartButtonClick(StartButton); });
  Window->SetOnClick(L"StopButton", [this] { StopButtonClick(StopButton); });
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
  MessageLabel->SetCaption(kConverting);
  StopFlag = false;
  NotConverted.clear();
  StopButton->SetEnabled(true);
  arcProgressBar->SetMax(static_cast<int>(files.size()));
  arcProgressBar->SetPosition(0);
  ConvertResult result = crNotCbf;
  for (const std::wstring& file : files) {
    fileProgressBar->SetMax(0);
    fileProgressBar->SetPosition(0);
    CurrentFile = file;
    result = ConvertFile();
    if (result == crDamaged) NotConverted.push_back(CurrentFile);
    if (StopFlag) break;
    arcProgressBar->SetPosition(arcProgressBar->Position() + 1);
  }
  // A window closed during the batch just goes away once the batch stopped.
  if (!CloseRequested) {
    Application.MessageBeepExclamation();
    if (result == crConverted) Application.ShowMessage(kFinished);
    if (result == crStopped) Application.ShowMessage(kStopped);
    if (!NotConverted.empty() && !CloseRequested) ReportNotConverted();
  }
  StopButton->SetEnabled(false);
  MessageLabel->SetCaption(kIdle);
}

void TForm1::ReportNotConverted() const {
  std::wstring text = kNotConverted;
  const size_t listed = std::min(NotConverted.size(), kMaxListedFiles);
  for (size_t i = 0; i < listed; ++i) text += L"\n" + NotConverted[i];
  if (NotConverted.size() > listed) text += L"\nほか" + std::to_wstring(NotConverted.size() - listed) + L"ファイル";
  Application.ShowMessage(text);
}

bool TForm1::FormCloseQuery() {
  if (!InHandler) return true;
  // Stop between files, as the stop button does; the handler closes the
  // window once it has finished.
  CloseRequested = true;
  StopFlag = true;
  return false;
}

ConvertResult TForm1::ConvertFile() {
  std::ifstream file(std::filesystem::path(CurrentFile), std::ios::binary);
  if (!file) FailOpen(CurrentFile);
  // A CBF1 header is 24 bytes, so 28 bytes may hold the start of its stream.
  uint8_t head[cbf::kCbf3HeaderSize] = {};
  file.read(reinterpret_cast<char*>(head), sizeof head);
  const size_t headLength = static_cast<size_t>(file.gcount());
  if (!cbf::IsCbf(head, headLength)) return crNotCbf;

  MessageLabel->SetCaption(kConverting + FileNamePart(CurrentFile));
  fileProgressBar->SetMax(1);
  Application.ProcessMessages();
  if (StopFlag) return crStopped;

  cbf::CbfHeader header;
  cbf::CbfVariant variant;
  cbf::CbfResult result = cbf::ReadCbfHeader(head, headLength, &header, &variant);
  if (result == cbf::CbfResult::Ok) result = cbf::CheckCbfHeader(header);
  if (result != cbf::CbfResult::Ok) return crDamaged;

  // packedSize comes from the file: check it against what the file holds
  // before obtaining a buffer of that size.
  const uint64_t streamStart = cbf::HeaderSize(variant);
  file.clear();
  file.seekg(0, std::ios::end);
  const std::streamoff fileSize = file.tellg();
  if (fileSize < 0 || static_cast<uint64_t>(fileSize) < streamStart + header.packedSize) return crDamaged;
  file.seekg(static_cast<std::streamoff>(streamStart));

  // A stream longer than one read can take is as good as one that does not fit.
  std::unique_ptr<uint8_t[]> stream;
  if (header.packedSize <= static_cast<uint64_t>(std::numeric_limits<std::streamsize>::max()))
    stream.reset(new (std::nothrow) uint8_t[header.packedSize == 0 ? 1 : header.packedSize]);
  if (!stream) {
    file.close();
    FailMemory();
  }
  file.read(reinterpret_cast<char*>(stream.get()), header.packedSize);
  if (static_cast<uint64_t>(file.gcount()) != header.packedSize) return crDamaged;  // the file shrank meanwhile
  file.close();

  result = WriteBitmap(stream.get(), header.packedSize, header);
  if (result != cbf::CbfResult::Ok) return crDamaged;
  fileProgressBar->SetPosition(fileProgressBar->Position() + 1);
  return crConverted;
}

cbf::CbfResult TForm1::WriteBitmap(const uint8_t* stream, size_t streamLength, const cbf::CbfHeader& header) {
  const std::wstring outputPath = OutputPathFor(CurrentFile);
  cbf::DibImage image;
  const cbf::CbfResult result = cbf::DecodeCbf(header, stream, streamLength, &image);
  if (result == cbf::CbfResult::OutOfMemory) FailMemory();
  if (result != cbf::CbfResult::Ok) return result;

  const auto fileHeader = cbf::BmpFileHeaderBytes(image.info);
  const auto infoHeader = cbf::InfoHeaderBytes(image.info);
  std::string error;
  // Written to a temporary file and renamed, so that a failed write leaves
  // neither a partial BMP nor a damaged older one behind.
  if (!platform::WriteFileAtomically(std::filesystem::path(outputPath),
                                  {{fileHeader.data(), fileHeader.size()},
                                   {infoHeader.data(), infoHeader.size()},
                                   {image.bits.get(), image.bitsSize}},
                                  &error))
    FailOpen(outputPath);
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

void TForm1::FailOpen(const std::wstring& path) {
  Application.ShowMessage(kOpenError + path + kExiting);
  Application.Halt(1);
}

void TForm1::FailMemory() {
  Application.ShowMessage(kOutOfMemory);
  Application.Halt(1);
}
