// Form windows: a top-level window of the description's class with one
// real child window per control (Static, Button, msctls_progress32).
#include "converter/winui/win32_application.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace vcl {

namespace {

// The buffer has one extra character because GetWindowTextW writes a terminator. Its return value
// leaves that terminator out, so the final resize trims the text to the characters really copied,
// or to nothing when the call returns 0.
std::wstring WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

HFONT MakeFont(const Win32Application& application, const FormDescription& form, int height) {
  return CreateFontW(-application.Scale(-height), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                     static_cast<BYTE>(form.fontCharset), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, form.fontFace);
}

HFONT FontOf(HWND window) { return reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)); }

// A device context of the window with the window's font selected.
class WindowDc {
 public:
  // A fresh device context has the system font selected, not the one the control received through
  // WM_SETFONT, so text measured without this selection would get the wrong size. The initialisers
  // run in the order the members are declared: dc_ must stay before old_, which uses it.
  explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)), old_(SelectObject(dc_, FontOf(window))) {}
  ~WindowDc() {
    // The previous font goes back before the context is released, so that the control's font is
    // not left selected in it.
    SelectObject(dc_, old_);
    ReleaseDC(window_, dc_);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
  HGDIOBJ old_;
};

class Win32Label : public TLabel {
 public:
  Win32Label(HWND window, int maxWidth) : window_(window), maxWidth_(maxWidth) {}
  // The control is resized after each caption change, since its size is derived from the text it
  // currently holds.
  void SetCaption(const std::wstring& caption) override {
    SetWindowTextW(window_, caption.c_str());
    FitToText();
  }
  std::wstring Caption() const override { return WindowText(window_); }
  int TextWidth(const std::wstring& text) const override {
    const WindowDc dc(window_);
    SIZE size = {0, 0};
    GetTextExtentPoint32W(dc.get(), text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
  }
  int MaxWidth() const override { return maxWidth_; }

  // A label is as large as its text, as wide as its longest line but no
  // wider than its room; the static control wraps a longer text there.
  void FitToText() {
    const std::wstring text = Caption();
    const WindowDc dc(window_);
    // The right edge is the wrapping width given to DrawTextW, which then narrows it to the
    // longest line or widens it for a single word that does not fit.
    RECT bounds = {0, 0, maxWidth_, 0};
    if (text.empty()) {
      TEXTMETRICW metrics;
      GetTextMetricsW(dc.get(), &metrics);
      // An empty label has no width but keeps the height of one line.
      bounds = {0, 0, 0, metrics.tmHeight};
    } else {
      // DT_NOPREFIX matches the SS_NOPREFIX style of the control, so an ampersand is measured as
      // the visible character it is drawn as.
      DrawTextW(dc.get(), text.c_str(), static_cast<int>(text.size()), &bounds,
                DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    }
    // With a room of 200, a text 120 wide gives a control 120 wide, while an unbreakable word of
    // 260 is held to 200.
    SetWindowPos(window_, nullptr, 0, 0, std::min<int>(bounds.right, maxWidth_), bounds.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

 private:
  HWND window_;
  int maxWidth_;
};

class Win32Button : public TButton {
 public:
  explicit Win32Button(HWND window) : window_(window) {}
  void SetEnabled(bool enabled) override { EnableWindow(window_, enabled ? TRUE : FALSE); }
  bool Enabled() const override { return IsWindowEnabled(window_) != FALSE; }
  void SetOnClick(std::function<void()> handler) override { onClick = std::move(handler); }

  // Run by the form's Handle when the button is clicked; it is empty until SetOnClick is called.
  std::function<void()> onClick;

 private:
  HWND window_;
};

class Win32ProgressBar : public TProgressBar {
 public:
  explicit Win32ProgressBar(HWND window) : window_(window) {}
  // PBM_SETRANGE32 replaces both limits at once, so the current minimum is read first (TRUE asks
  // for the low limit) and passed back unchanged.
  void SetMax(int max) override {
    const int min = static_cast<int>(SendMessageW(window_, PBM_GETRANGE, TRUE, 0));
    SendMessageW(window_, PBM_SETRANGE32, static_cast<WPARAM>(min), static_cast<LPARAM>(max));
  }
  int Max() const override { return static_cast<int>(SendMessageW(window_, PBM_GETRANGE, FALSE, 0)); }
  void SetPosition(int position) override { SendMessageW(window_, PBM_SETPOS, static_cast<WPARAM>(position), 0); }
  int Position() const override { return static_cast<int>(SendMessageW(window_, PBM_GETPOS, 0, 0)); }

 private:
  HWND window_;
};

class Win32FormWindow : public TFormWindow {
 public:
  Win32FormWindow(Win32Application& application, const FormDescription& description);
  ~Win32FormWindow() override;

  void SetOnCloseQuery(std::function<bool()> handler) override { onCloseQuery_ = std::move(handler); }
  void SetOnDropFiles(std::function<void(const std::vector<std::wstring>&)> handler) override {
    onDropFiles_ = std::move(handler);
  }
  void Show() override {
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
  }
  // Posted, so that a handler may close the form it runs in.
  void Close() override { PostMessageW(window_, WM_CLOSE, 0, 0); }

 protected:
  TLabel* FindLabel(int id) override { return Find(labels_, id); }
  TButton* FindButton(int id) override { return Find(buttons_, id); }
  TProgressBar* FindProgressBar(int id) override { return Find(progressBars_, id); }

 private:
  template <class Control>
  static Control* Find(std::map<int, std::unique_ptr<Control>>& controls, int id) {
    // An id that has no control of this kind gives null, so an id belonging to a button is not
    // found among the labels.
    const auto found = controls.find(id);
    return found == controls.end() ? nullptr : found->second.get();
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void RegisterClassOnce(const FormDescription& description) const;
  void CreateControl(const FormDescription& form, const ControlDescription& control);
  void DropFiles(HDROP drop);
  // Runs an event handler; an exception ends the handler, not the program.
  template <class Handler>
  void RunHandler(const Handler& handler);

  // Kept by reference, so the application must outlive the form.
  Win32Application& application_;
  HWND window_ = nullptr;
  HFONT formFont_ = nullptr;
  // Fonts made for controls with a height of their own. The other controls share formFont_, and
  // the destructor deletes both kinds.
  std::vector<HFONT> ownFonts_;
  std::map<int, std::unique_ptr<Win32Label>> labels_;
  std::map<int, std::unique_ptr<Win32Button>> buttons_;
  std::map<int, std::unique_ptr<Win32ProgressBar>> progressBars_;
  // Borrowed pointers into buttons_, keyed by window because WM_COMMAND identifies the clicked
  // button by its handle.
  std::map<HWND, Win32Button*> buttonsByWindow_;
  std::function<bool()> onCloseQuery_;
  std::function<void(const std::vector<std::wstring>&)> onDropFiles_;
};

// Without a sizing border or a maximize box the user cannot resize the form. WS_VISIBLE is left
// out too, so the window stays hidden until Show.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;

Win32FormWindow::Win32FormWindow(Win32Application& application, const FormDescription& description)
    : application_(application) {
  RegisterClassOnce(description);
  const DWORD style = kFormStyle | (description.minimizeBox ? WS_MINIMIZEBOX : 0);
  const DWORD exStyle = WS_EX_CONTROLPARENT;
  // The description gives the client area, but CreateWindowExW wants the outer size.
  // AdjustWindowRectEx moves the edges outwards, so left and top usually turn negative: edges of
  // -3 and 403 make a width of 406.
  RECT frame = {0, 0, application.Scale(description.clientWidth), application.Scale(description.clientHeight)};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // Centred on the desktop.
  const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  // The last argument hands this object to WindowProc, which picks it up in WM_NCCREATE. window_
  // is still null while this call runs, so messages sent during creation get the default handling.
  window_ = CreateWindowExW(exStyle, description.className, description.caption, style, left, top, width, height,
                            nullptr, nullptr, application.Instance(), this);
  if (window_ == nullptr) throw std::runtime_error("cannot create the main window");
  application.SetMainWindow(window_);
  formFont_ = MakeFont(application, description, description.fontHeight);
  SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(formFont_), FALSE);

  // Child windows are created in tab order, labels (no tab stop) first.
  std::vector<ControlDescription> ordered = description.controls;
  // The sort works on a copy, leaving the description as it was, and controls with equal tabOrder
  // keep their order in it. Creation order matters because it sets the sibling order that keyboard
  // navigation follows.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const ControlDescription& a, const ControlDescription& b) { return a.tabOrder < b.tabOrder; });
  for (const ControlDescription& control : ordered) CreateControl(description, control);
  DragAcceptFiles(window_, TRUE);
}

Win32FormWindow::~Win32FormWindow() {
  // After a normal close the window is already gone. Otherwise the link to this object is cut
  // first, so that the messages sent by DestroyWindow go to DefWindowProcW: Handle does not run on
  // a form being destroyed, and no quit message is posted.
  if (IsWindow(window_)) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  // Fonts are deleted only after the windows that draw with them.
  DeleteObject(formFont_);
  for (HFONT font : ownFonts_) DeleteObject(font);
}

void Win32FormWindow::RegisterClassOnce(const FormDescription& description) const {
  WNDCLASSEXW known = {};
  known.cbSize = sizeof known;
  // A class can be registered only once per module, so a later form with the same className reuses
  // the existing registration.
  if (GetClassInfoExW(application_.Instance(), description.className, &known)) return;
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = application_.Instance();
  windowClass.hIcon = LoadIconW(application_.Instance(), L"MAINICON");
  windowClass.hIconSm = static_cast<HICON>(LoadImageW(application_.Instance(), L"MAINICON", IMAGE_ICON,
                                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // Windows expects a system colour index plus one here, which keeps index 0 distinct from a null
  // brush.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = description.className;
  RegisterClassExW(&windowClass);
}

void Win32FormWindow::CreateControl(const FormDescription& form, const ControlDescription& control) {
  const wchar_t* windowClass = L"Static";
  DWORD style = WS_CHILD | WS_VISIBLE;
  switch (control.kind) {
    case ControlKind::Label: style |= SS_LEFT | SS_NOPREFIX; break;
    case ControlKind::Button:
      windowClass = L"Button";
      style |= BS_PUSHBUTTON | WS_TABSTOP;
      break;
    case ControlKind::ProgressBar: windowClass = PROGRESS_CLASSW; break;
  }
  if (!control.enabled) style |= WS_DISABLED;
  const Win32Application& app = application_;
  const Bounds& bounds = control.bounds;
  HWND child = CreateWindowExW(0, windowClass, control.caption, style, app.Scale(bounds.left), app.Scale(bounds.top),
                               app.Scale(bounds.width), app.Scale(bounds.height), window_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)), app.Instance(), nullptr);
  if (child == nullptr) throw std::runtime_error("cannot create a control");
  HFONT font = formFont_;
  if (control.fontHeight != 0) {
    font = MakeFont(application_, form, control.fontHeight);
    ownFonts_.push_back(font);
  }
  SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

  switch (control.kind) {
    case ControlKind::Label: {
      auto label = std::make_unique<Win32Label>(child, app.Scale(bounds.width));
      label->FitToText();
      labels_[control.id] = std::move(label);
      break;
    }
    case ControlKind::Button: {
      auto button = std::make_unique<Win32Button>(child);
      buttonsByWindow_[child] = button.get();
      buttons_[control.id] = std::move(button);
      break;
    }
    case ControlKind::ProgressBar:
      SendMessageW(child, PBM_SETRANGE32, static_cast<WPARAM>(control.min), static_cast<LPARAM>(control.max));
      progressBars_[control.id] = std::make_unique<Win32ProgressBar>(child);
      break;
  }
}

template <class Handler>
void Win32FormWindow::RunHandler(const Handler& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    application_.ShowException(error);
  }
}

void Win32FormWindow::DropFiles(HDROP drop) {
  std::vector<std::wstring> files;
  // The index 0xFFFFFFFF asks for the number of files instead of a name.
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // With a null buffer the call returns the name's length without its terminator, hence the
    // extra character below.
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring file(static_cast<size_t>(length) + 1, L'\0');
    file.resize(DragQueryFileW(drop, i, file.data(), length + 1));
    files.push_back(std::move(file));
  }
  // The names are copied by now, so the drop handle is released before the handler runs and does
  // not leak if the handler throws.
  DragFinish(drop);
  if (onDropFiles_ && !files.empty()) onDropFiles_(files);
}

LRESULT CALLBACK Win32FormWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32FormWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Covers messages that arrive before WM_NCCREATE, those sent while the constructor is still
  // inside CreateWindowExW, and those sent after the destructor has cleared the pointer.
  if (self == nullptr || self->window_ != window) return DefWindowProcW(window, message, wParam, lParam);
  return self->Handle(message, wParam, lParam);
}

LRESULT Win32FormWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {
        const auto found = buttonsByWindow_.find(reinterpret_cast<HWND>(lParam));
        if (found != buttonsByWindow_.end() && found->second->onClick) RunHandler(found->second->onClick);
        return 0;
      }
      break;
    case WM_DROPFILES: RunHandler([&] { DropFiles(reinterpret_cast<HDROP>(wParam)); }); return 0;
    case WM_CLOSE: {
      bool canClose = true;
      if (onCloseQuery_) RunHandler([&] { canClose = onCloseQuery_(); });
      if (canClose) DestroyWindow(window_);
      return 0;
    }
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace

std::unique_ptr<TFormWindow> CreateWin32FormWindow(Win32Application& application, const FormDescription& description) {
  return std::make_unique<Win32FormWindow>(application, description);
}

}  // namespace vcl
