// Unit1.h — picconv's main window: the form TForm1, its batch run over the
// chosen files and the conversion of one CBF file into a BMP file.
//
// TForm1 works only through the window layer (winui/vcl.h), so the same code
// runs in the real window and against test doubles.
//
// Errors: a file that is not CBF is skipped; a damaged CBF file is skipped
// and named in the box at the end of the batch; an input or output file that
// cannot be opened or written, and memory that cannot be obtained, end the
// program with exit status 1 after a modal message (TApplication::Halt).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cbf/cbf.h"
#include "converter/winui/vcl.h"
#include "platform/big_buffer.h"

// What converting one file gave.
enum ConvertResult : int {
  crConverted = 0,  // the BMP was written
  crStopped = 1,    // the user stopped before the picture was decoded
  crNotCbf = -1,    // not a CBF file: nothing written, nothing shown
  crDamaged = 2,    // a damaged CBF file: nothing written
};

// The form's controls: child-window ids, by which the form, its description
// and the tools that drive the window find them.
inline constexpr vcl::LabelId idMessageLabel{1001};
inline constexpr vcl::ButtonId idStartButton{1002};
inline constexpr vcl::ButtonId idStopButton{1003};
inline constexpr vcl::ProgressBarId idFileProgressBar{1004};
inline constexpr vcl::ProgressBarId idArcProgressBar{1005};

// The form description: every control's place, size and settings.
extern const vcl::FormDescription Form1Description;

class TForm1 : public vcl::TForm {
 public:
  explicit TForm1(vcl::TApplication& application);

  // The controls, owned by the form's window.
  vcl::TLabel* MessageLabel;
  vcl::TButton* StartButton;
  vcl::TButton* StopButton;
  vcl::TProgressBar* fileProgressBar;
  vcl::TProgressBar* arcProgressBar;

  void StartButtonClick(vcl::TObject* Sender);
  void StopButtonClick(vcl::TObject* Sender);
  // Files from the command line or dropped onto the window: a batch as if
  // they had been chosen in the dialog. Ignored while a batch runs.
  void ConvertGivenFiles(const std::vector<std::wstring>& files);

  ConvertResult ConvertFile();
  // Decodes the picture from the first `fileLength` bytes of its file and
  // writes the BMP; Ok, or the damage found.
  cbf::CbfResult WriteBitmap(const uint8_t* file, size_t fileLength, const cbf::CbfPicture& picture);
  bool GetInstallDir(std::wstring& folder);

  // Where the BMP of `input` goes: OutputDir + its name with ".bmp".
  std::wstring OutputPathFor(const std::wstring& input) const;
  const std::wstring& GetOutputDir() const { return OutputDir; }

 private:
  // Runs a dialog or a batch: StartButton disabled meanwhile, the window
  // closed afterwards when the user closed it meanwhile.
  void RunExclusively(const std::function<void()>& body);
  void ConvertFiles(const std::vector<std::wstring>& files);
  // The closing box's text: how the batch ended, then the files not
  // converted; empty when there is nothing to tell.
  std::wstring EndOfBatchText(bool stopped, size_t converted) const;
  bool FormCloseQuery();
  void ShowConverting();
  [[noreturn]] void FailOpen(const std::wstring& path, unsigned long systemError);
  [[noreturn]] void FailMemory();

  std::wstring OutputDir;
  std::wstring CurrentFile;
  bool StopFlag = false;

  bool InHandler = false;       // a dialog or a batch is running
  bool CloseRequested = false;  // the window was closed meanwhile
  std::vector<std::wstring> NotConverted;
  // Kept from file to file and grown when a larger picture comes: the bytes
  // of the file being converted and its DIB's rows. A fresh block of
  // megabytes per picture costs its first touch every time.
  platform::BigBuffer FileBlock;
  platform::BigBuffer DibBlock;
};
