// vcl.h — the window layer picconv's form is written against: an
// application object, a form window with its labels, buttons and progress
// bars, an open-file dialog, a registry accessor and modal messages.
//
// Only interfaces and plain data live here, free of <windows.h>, so that the
// form's logic also runs against test doubles. The real implementation over
// the Win32 API is in win32_application.h. Texts and paths are wide strings.
//
// Ownership: the application creates form windows, dialogs and registry
// accessors and hands them over as unique_ptr; a form window owns its
// controls, which stay valid as long as it lives.
// Errors: operations report by return value; only Halt does not return.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vcl {

// The sender of an event.
class TObject {
 public:
  virtual ~TObject() = default;
};

// A static text that sizes itself to its caption.
class TLabel : public TObject {
 public:
  virtual void SetCaption(const std::wstring& caption) = 0;
  virtual std::wstring Caption() const = 0;
};

class TButton : public TObject {
 public:
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
};

class TProgressBar : public TObject {
 public:
  virtual void SetMax(int max) = 0;
  virtual int Max() const = 0;
  virtual void SetPosition(int position) = 0;
  virtual int Position() const = 0;
};

// --- Form descriptions: what a form and its controls look like ------------

enum class ControlKind { Label, Button, ProgressBar };

// Sizes are pixels at 96 dpi; the window layer scales them to the screen.
struct ControlDescription {
  ControlKind kind;
  const wchar_t* name;
  int id;  // child-window id, so that tools can find the control
  int left, top, width, height;
  const wchar_t* caption = L"";
  int fontHeight = 0;  // 0: the form's font; else its height, face of the form's
  bool enabled = true;
  int min = 0, max = 100;  // progress bars
  int tabOrder = -1;       // -1: not a tab stop
};

struct FormDescription {
  const wchar_t* className;  // the registered window class
  const wchar_t* caption;
  int clientWidth, clientHeight;
  bool minimizeBox;
  const wchar_t* fontFace;
  int fontHeight;
  int fontCharset;
  std::vector<ControlDescription> controls;
};

// A form's window with its child controls. The Find functions answer null
// for a name the description does not hold with that kind.
class TFormWindow {
 public:
  virtual ~TFormWindow() = default;
  virtual TLabel* FindLabel(const std::wstring& name) = 0;
  virtual TButton* FindButton(const std::wstring& name) = 0;
  virtual TProgressBar* FindProgressBar(const std::wstring& name) = 0;

  virtual void SetOnClick(const std::wstring& buttonName, std::function<void()> handler) = 0;
  // Asked before the window closes; false keeps it open.
  virtual void SetOnCloseQuery(std::function<bool()> handler) = 0;
  // Files dropped onto the window, full paths in the order given.
  virtual void SetOnDropFiles(std::function<void(const std::vector<std::wstring>&)> handler) = 0;

  virtual void Show() = 0;
  // Closes the window as the user's close does (asking OnCloseQuery first).
  virtual void Close() = 0;
};

// --- Open-file dialog --------------------------------------------------------

enum OpenOption : unsigned {
  ofHideReadOnly = 1u << 0,
  ofAllowMultiSelect = 1u << 1,
  ofPathMustExist = 1u << 2,
  ofFileMustExist = 1u << 3,
  ofEnableSizing = 1u << 4,
};

class TOpenDialog {
 public:
  virtual ~TOpenDialog() = default;
  // True when the user chose files; they are then in Files, full paths in
  // the order the dialog lists them. False when cancelled.
  virtual bool Execute() = 0;

  // "Description|pattern|Description|pattern..."
  std::wstring Filter;
  int FilterIndex = 1;  // 1-based
  std::wstring InitialDir;
  unsigned Options = ofHideReadOnly | ofEnableSizing;
  std::vector<std::wstring> Files;
};

// --- Registry ----------------------------------------------------------------

// Reads values under HKEY_CURRENT_USER. Never writes.
class TRegistry {
 public:
  virtual ~TRegistry() = default;
  // Opens `key` for reading (a leading "\" takes it from the root, as every
  // key is). False when the key does not exist or cannot be opened; nothing
  // is ever created.
  virtual bool OpenKeyReadOnly(const std::wstring& key) = 0;
  // The value as a string; nullopt when no key is open, the value is
  // missing, or it is not a string value.
  virtual std::optional<std::wstring> ReadString(const std::wstring& name) = 0;
  virtual void CloseKey() = 0;
};

// --- Application ---------------------------------------------------------------

class TApplication {
 public:
  virtual ~TApplication() = default;
  virtual std::unique_ptr<TFormWindow> CreateFormWindow(const FormDescription& description) = 0;
  virtual std::unique_ptr<TOpenDialog> CreateOpenDialog() = 0;
  virtual std::unique_ptr<TRegistry> CreateRegistry() = 0;

  // One pass over the events waiting for the program's windows.
  virtual void ProcessMessages() = 0;
  // A modal message with an OK button, the application title as caption.
  virtual void ShowMessage(const std::wstring& text) = 0;
  // The system's exclamation sound.
  virtual void MessageBeepExclamation() = 0;
  // Ends the program at once with this exit status.
  [[noreturn]] void Halt(int status) {
    EndProgram(status);
    std::abort();  // not reached: EndProgram does not return
  }
  // Full path of the program's executable file.
  virtual std::wstring ExeName() const = 0;

 protected:
  // Must not return.
  virtual void EndProgram(int status) = 0;
};

// The base of every form: creates its window from the description.
class TForm : public TObject {
 public:
  TForm(TApplication& application, const FormDescription& description)
      : Application(application), Window(application.CreateFormWindow(description)) {}

  void Show() { Window->Show(); }
  void Close() { Window->Close(); }

 protected:
  TApplication& Application;
  std::unique_ptr<TFormWindow> Window;
};

}  // namespace vcl
