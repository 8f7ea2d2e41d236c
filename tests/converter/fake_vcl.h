// Test doubles of the window layer: controls that remember what was set,
// an application whose event passes, dialog, registry and messages are
// scripted by the test, and whose Halt throws Halted.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "converter/Unit1.h"
#include "converter/winui/vcl.h"

namespace fake {

// Thrown where the real program would end.
struct Halted {
  int status;
};

// Measures text as a fixed-width Japanese font does: 8 pixels for a
// character up to U+00FF, 16 for any other.
class Label : public vcl::TLabel {
 public:
  void SetCaption(const std::wstring& caption) override { captions.push_back(caption); }
  std::wstring Caption() const override { return captions.back(); }
  int TextWidth(const std::wstring& text) const override {
    int width = 0;
    for (wchar_t c : text) width += c <= 0xFF ? 8 : 16;
    return width;
  }
  int MaxWidth() const override { return maxWidth; }
  std::vector<std::wstring> captions;  // every caption set, the first from the form description
  int maxWidth = 0;
};

class Button : public vcl::TButton {
 public:
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  bool Enabled() const override { return enabled_; }
  void SetOnClick(std::function<void()> handler) override { onClick = std::move(handler); }
  bool enabled_ = true;
  std::function<void()> onClick;
  // A click reaches a disabled button no more than on the screen.
  void Click() {
    if (enabled_ && onClick) onClick();
  }
};

// Keeps the position inside the range, as a progress bar does.
class ProgressBar : public vcl::TProgressBar {
 public:
  void SetMax(int max) override {
    max_ = max;
    position_ = std::clamp(position_, min_, std::max(min_, max_));
  }
  int Max() const override { return max_; }
  void SetPosition(int position) override { position_ = std::clamp(position, min_, std::max(min_, max_)); }
  int Position() const override { return position_; }
  int min_ = 0, max_ = 100, position_ = 0;
};

class FormWindow : public vcl::TFormWindow {
 public:
  explicit FormWindow(const vcl::FormDescription& description) : description(description) {
    for (const vcl::ControlDescription& control : description.controls) {
      switch (control.kind) {
        case vcl::ControlKind::Label:
          labels[control.id].captions.push_back(control.caption);
          labels[control.id].maxWidth = control.bounds.width;
          break;
        case vcl::ControlKind::Button: buttons[control.id].enabled_ = control.enabled; break;
        case vcl::ControlKind::ProgressBar:
          bars[control.id].min_ = control.min;
          bars[control.id].max_ = control.max;
          break;
      }
    }
  }
  void SetOnCloseQuery(std::function<bool()> handler) override { onCloseQuery = std::move(handler); }
  void SetOnDropFiles(std::function<void(const std::vector<std::wstring>&)> handler) override {
    onDropFiles = std::move(handler);
  }
  void Show() override { shown = true; }
  void Close() override {
    if (!onCloseQuery || onCloseQuery()) closed = true;
  }
  void Drop(const std::vector<std::wstring>& files) { onDropFiles(files); }

  // The controls as the test sees them.
  Label& Of(vcl::LabelId id) { return labels.at(id.value); }
  Button& Of(vcl::ButtonId id) { return buttons.at(id.value); }
  ProgressBar& Of(vcl::ProgressBarId id) { return bars.at(id.value); }

  vcl::FormDescription description;
  std::map<int, Label> labels;
  std::map<int, Button> buttons;
  std::map<int, ProgressBar> bars;
  std::function<bool()> onCloseQuery;
  std::function<void(const std::vector<std::wstring>&)> onDropFiles;
  bool shown = false;
  bool closed = false;

 protected:
  vcl::TLabel* FindLabel(int id) override { return Find(labels, id); }
  vcl::TButton* FindButton(int id) override { return Find(buttons, id); }
  vcl::TProgressBar* FindProgressBar(int id) override { return Find(bars, id); }

 private:
  template <class Control>
  static Control* Find(std::map<int, Control>& controls, int id) {
    const auto found = controls.find(id);
    return found == controls.end() ? nullptr : &found->second;
  }
};

// What the dialog was set up with when it was shown.
struct DialogSettings {
  std::wstring filter;
  int filterIndex;
  std::wstring initialDir;
  unsigned options;
};

class Application;

class OpenDialog : public vcl::TOpenDialog {
 public:
  explicit OpenDialog(Application& application) : application_(application) {}
  bool Execute() override;

 private:
  Application& application_;
};

// Registry contents: key -> value name -> the string, or nullopt for a
// value that is not a string.
using RegistryKeys = std::map<std::wstring, std::map<std::wstring, std::optional<std::wstring>>>;

class Registry : public vcl::TRegistry {
 public:
  explicit Registry(const RegistryKeys& keys) : keys_(keys) {}
  bool OpenKeyReadOnly(const std::wstring& key) override {
    const auto found = keys_.find(key);
    open_ = found == keys_.end() ? nullptr : &found->second;
    return open_ != nullptr;
  }
  std::optional<std::wstring> ReadString(const std::wstring& name) override {
    if (open_ == nullptr) return std::nullopt;
    const auto found = open_->find(name);
    return found == open_->end() ? std::nullopt : found->second;
  }
  void CloseKey() override { open_ = nullptr; }

 private:
  const RegistryKeys& keys_;
  const std::map<std::wstring, std::optional<std::wstring>>* open_ = nullptr;
};

class Application : public vcl::TApplication {
 public:
  std::unique_ptr<vcl::TFormWindow> CreateFormWindow(const vcl::FormDescription& description) override {
    auto made = std::make_unique<FormWindow>(description);
    window = made.get();
    return made;
  }
  std::unique_ptr<vcl::TOpenDialog> CreateOpenDialog() override { return std::make_unique<OpenDialog>(*this); }
  std::unique_ptr<vcl::TRegistry> CreateRegistry() override { return std::make_unique<Registry>(registry); }
  void ProcessMessages() override {
    ++passes;
    passCaptions.push_back(window->Of(idMessageLabel).Caption());
    if (onPass) onPass(passes);
  }
  void ShowMessage(const std::wstring& text) override {
    events.push_back(L"message: " + text);
    if (onMessage) onMessage();
  }
  void MessageBeepExclamation() override { events.push_back(L"beep"); }
  std::wstring SysErrorMessage(unsigned long code) const override { return L"system error " + std::to_wstring(code); }
  std::wstring ExeName() const override { return exeName; }

  // Set up by the test.
  std::wstring exeName;
  RegistryKeys registry;
  bool dialogChooses = false;  // false: the user cancels
  std::vector<std::wstring> dialogFiles;
  std::function<void(int pass)> onPass;  // called in each event pass, counted from 1
  std::function<void()> onDialog;        // called while the dialog is open
  std::function<void()> onMessage;       // called while a message is shown

  // Seen by the test.
  FormWindow* window = nullptr;
  int passes = 0;
  std::vector<std::wstring> passCaptions;  // the label's text in each event pass
  std::vector<DialogSettings> dialogs;
  std::vector<std::wstring> events;  // beeps and messages, in order

 protected:
  void EndProgram(int status) override { throw Halted{status}; }
};

inline bool OpenDialog::Execute() {
  application_.dialogs.push_back({Filter, FilterIndex, InitialDir, Options});
  if (application_.onDialog) application_.onDialog();
  if (!application_.dialogChooses) return false;
  Files = application_.dialogFiles;
  return true;
}

}  // namespace fake
