// The form description of the main window: places, sizes and settings of
// its controls, in pixels at 96 dpi.
#include "converter/Unit1.h"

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
        // The label's width is the most it takes: up to 8 pixels before the
        // client area's right edge.
        vcl::Label(idMessageLabel, {26, 19, 357 - 26 - 8, 16}, L"変換ボタンを押してファイルを選択してください。", -16),
        vcl::Button(idStartButton, {64, 123, 71, 33}, L"変換", /*enabled=*/true, /*tabOrder=*/0),
        vcl::Button(idStopButton, {198, 123, 72, 33}, L"中止", /*enabled=*/false, /*tabOrder=*/1),
        vcl::ProgressBar(idFileProgressBar, {38, 56, 289, 17}, 0, 100, /*tabOrder=*/2),
        vcl::ProgressBar(idArcProgressBar, {38, 88, 289, 17}, 0, 100, /*tabOrder=*/3),
    },
};
