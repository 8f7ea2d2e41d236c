// The form description of the main window: places, sizes and settings of
// its controls, in pixels at 96 dpi.
#include "Unit1.h"

namespace {
constexpr int kShiftJisCharset = 128;
}

const vcl::FormDescription Form1Description = {
    /*className=*/L"TForm1",
    /*caption=*/L"「Velmora」変換プログラム",
    /*clientWidth=*/357,
    /*clientHeight=*/163,
    /*minimizeBox=*/true,
    /*fontFace=*/L"ＭＳ Ｐゴシック",
    /*fontHeight=*/-12,
    /*fontCharset=*/kShiftJisCharset,
    {
        {vcl::ControlKind::Label, L"MessageLabel", idMessageLabel, 26, 19, 317, 16,
         L"変換ボタンを押してファイルを選択してください。", -16},
        {vcl::ControlKind::Button, L"StartButton", idStartButton, 64, 123, 71, 33, L"変換", 0, true, 0, 100, 0},
        {vcl::ControlKind::Button, L"StopButton", idStopButton, 198, 123, 72, 33, L"中止", 0, false, 0, 100, 1},
        {vcl::ControlKind::ProgressBar, L"fileProgressBar", idFileProgressBar, 38, 56, 289, 17, L"", 0, true, 0, 100, 2},
        {vcl::ControlKind::ProgressBar, L"arcProgressBar", idArcProgressBar, 38, 88, 289, 17, L"", 0, true, 0, 100, 3},
    },
};
