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
// Errors: operations report by return value; only Halt does not return,
// and TFormWindow::Find throws for a control its form was made without.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vcl {

// The sender of an event.
class TObject {
 public:
  virtual ~TObject() = default;
};

// A static text that sizes itself to its caption, up to the width its
// description gives; a longer caption wraps onto further lines there.
class TLabel : public TObject {
 public:
  virtual void SetCaption(const std::wstring& caption) = 0;
  virtual std::wstring Caption() const = 0;
  // Pixels on the screen that `text` takes on one line in the label's font.
  virtual int TextWidth(const std::wstring& text) const = 0;
  // Pixels on the screen the label may take across: its described width.
  virtual int MaxWidth() const = 0;
};

class TButton : public TObject {
 public:
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
  virtual void SetOnClick(std::function<void()> handler) = 0;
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

// A control's child-window id together with its kind, so that a form finds
// each control by one name from one table, and a kind that does not match
// does not compile.
template <class Control>
struct ControlId {
  int value;
};
using LabelId = ControlId<TLabel>;
using ButtonId = ControlId<TButton>;
using ProgressBarId = ControlId<TProgressBar>;

// Place and size in pixels at 96 dpi; the window layer scales them to the
// screen.
struct Bounds {
  int left, top, width, height;
};

struct ControlDescription {
  ControlKind kind;
  int id;  // child-window id: how the form and tools find the control
  Bounds bounds;
  const wchar_t* caption = L"";
  int fontHeight = 0;  // 0: the form's font; else its height, face of the form's
  bool enabled = true;
  int min = 0, max = 100;  // progress bars
  int tabOrder = -1;       // -1: not a tab stop
};

inline ControlDescription Label(LabelId id, Bounds bounds, const wchar_t* caption, int fontHeight) {
  return {ControlKind::Label, id.value, bounds, caption, fontHeight};
}
inline ControlDescription Button(ButtonId id, Bounds bounds, const wchar_t* caption, bool enabled, int tabOrder) {
  return {ControlKind::Button, id.value, bounds, caption, 0, enabled, 0, 100, tabOrder};
}
inline ControlDescription ProgressBar(ProgressBarId id, Bounds bounds, int min, int max, int tabOrder) {
  return {ControlKind::ProgressBar, id.value, bounds, L"", 0, true, min, max, tabOrder};
}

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

// A form's window with its child controls.
class TFormWindow {
 public:
  virtual ~TFormWindow() = default;
  // The control of this id; std::logic_error when the form's description
  // lacks it.
  TLabel* Find(LabelId id) { return Required(FindLabel(id.value), id.value); }
  TButton* Find(ButtonId id) { return Required(FindButton(id.value), id.value); }
  TProgressBar* Find(ProgressBarId id) { return Required(FindProgressBar(id.value), id.value); }

  // Asked before the window closes; false keeps it open.
  virtual void SetOnCloseQuery(std::function<bool()> handler) = 0;
  // Files dropped onto the window, full paths in the order given.
  virtual void SetOnDropFiles(std::function<void(const std::vector<std::wstring>&)> handler) = 0;

  virtual void Show() = 0;
  // Closes the window as the user's close does (asking OnCloseQuery first).
  virtual void Close() = 0;

 protected:
  // Null for an id the description does not hold with that kind.
  virtual TLabel* FindLabel(int id) = 0;
  virtual TButton* FindButton(int id) = 0;
  virtual TProgressBar* FindProgressBar(int id) = 0;

 private:
  template <class Control>
  static Control* Required(Control* control, int id) {
    if (control == nullptr) throw std::logic_error("the form has no control " + std::to_string(id));
    return control;
  }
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
  // The system's own words, in its language, for one of its error codes
  // (GetLastError's on Windows, errno's elsewhere).
  virtual std::wstring SysErrorMessage(unsigned long code) const = 0;
  // Ends the program at once with this exit status.
  [[noreturn]] void Halt(int status) {
    EndProgram(status);
    std::abort();  // EndProgram does not return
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
