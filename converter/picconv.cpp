// picconv: the program entry. Creates the main window, converts the files
// named on the command line (what dropping files onto the program's icon
// gives), then runs the message loop until the window is closed.
#include <exception>

#include "converter/Unit1.h"
#include "converter/winui/win32_application.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  vcl::Win32Application application(instance);
  try {
    TForm1 Form1(application);
    Form1.Show();
    Form1.ConvertGivenFiles(application.CommandLineFiles());
    return application.Run();
  } catch (const std::exception& error) {
    application.ShowException(error);
    return 0;
  }
}
