// win32_application.h — the window layer over the Win32 API: the
// application object with its message loop, form windows made of real
// child windows of the standard classes, the open-file dialog (comdlg32),
// the registry accessor (HKEY_CURRENT_USER, read only) and message boxes.
//
// Every text goes through the wide (W) API. Layout and fonts are scaled
// from 96 dpi to the screen's dpi (the program is marked dpi-aware in its
// manifest).
#pragma once

#include <windows.h>

#include <exception>
#include <string>
#include <vector>

#include "converter/winui/vcl.h"

namespace vcl {

class Win32Application : public TApplication {
 public:
  explicit Win32Application(HINSTANCE instance);

  std::unique_ptr<TFormWindow> CreateFormWindow(const FormDescription& description) override;
  std::unique_ptr<TOpenDialog> CreateOpenDialog() override;
  std::unique_ptr<TRegistry> CreateRegistry() override;
  void ProcessMessages() override;
  void ShowMessage(const std::wstring& text) override;
  void MessageBeepExclamation() override;
  std::wstring SysErrorMessage(unsigned long code) const override;
  std::wstring ExeName() const override;

  // Runs the message loop until the main window is gone; the exit status.
  int Run();
  // The files named on the command line, as full paths.
  std::vector<std::wstring> CommandLineFiles() const;
  // The standard box for an exception that reached the application.
  void ShowException(const std::exception& error) const;

  HINSTANCE Instance() const { return instance_; }
  // Pixels at 96 dpi to pixels on this screen.
  int Scale(int pixels) const { return MulDiv(pixels, dpi_, 96); }
  // The first form window made becomes the main window.
  void SetMainWindow(HWND window);

 protected:
  void EndProgram(int status) override;

 private:
  // Hands one message to its window; false for WM_QUIT.
  bool Dispatch(MSG& message);

  HINSTANCE instance_;
  int dpi_ = 96;
  HWND mainWindow_ = nullptr;
  std::wstring title_;
  bool quitPending_ = false;
  int quitStatus_ = 0;
};

// The registry accessor that CreateRegistry hands out.
std::unique_ptr<TRegistry> CreateWin32Registry();

}  // namespace vcl
