// The one list of resource images in gmimg with the pixel size each is drawn at.
// Shared by the generator that draws them and the test that checks them; plain data.
#pragma once

#include <array>
#include <string_view>

namespace gmimg {

struct ResourceFile {
    std::string_view name;
    int width;
    int height;
};

// Each picture is drawn at the size of the widget that shows it; only the banners'
// size is fixed by the picture itself. gmimg.ico holds several sizes; the largest is
// given here.
inline constexpr std::array kResourceFiles{
    // start window
    ResourceFile{"hib0.gif", 394, 410},
    ResourceFile{"hicolse.gif", 32, 32},
    ResourceFile{"ml.png", 90, 90},
    ResourceFile{"hipdf.png", 90, 57},
    ResourceFile{"hicon.png", 20, 20},
    ResourceFile{"gmico.png", 24, 24},
    ResourceFile{"biao0.png", 30, 30},
    ResourceFile{"ad1.gif", 265, 125},
    ResourceFile{"ad2.gif", 265, 125},
    ResourceFile{"ad3.gif", 265, 125},
    // settings summary and settings window
    ResourceFile{"m1.png", 30, 30},
    ResourceFile{"m2.png", 30, 30},
    ResourceFile{"m3.png", 30, 30},
    ResourceFile{"m4.png", 30, 30},
    ResourceFile{"m5.png", 30, 30},
    ResourceFile{"b01.png", 30, 30},
    ResourceFile{"b02.png", 30, 30},
    ResourceFile{"b03.png", 30, 30},
    ResourceFile{"b04.png", 30, 30},
    ResourceFile{"o1.png", 30, 30},
    ResourceFile{"o2.png", 30, 30},
    ResourceFile{"o3.png", 30, 30},
    ResourceFile{"ssc0.png", 20, 20},
    ResourceFile{"ssc1.png", 20, 20},
    ResourceFile{"k.png", 1, 1},
    ResourceFile{"openicon.png", 18, 18},  // icon of the "打开" buttons
    ResourceFile{"set.png", 18, 18},
    // secondary windows
    ResourceFile{"conf_bg.gif", 390, 410},   // window background
    ResourceFile{"conf_nbg.gif", 360, 360},  // inner panel
    ResourceFile{"conf_bt.gif", 78, 25},     // tab face
    ResourceFile{"bbb.png", 30, 30},
    // ok_: the selected faces of the settings window's picture rows
    ResourceFile{"ok_b01.png", 30, 30},
    ResourceFile{"ok_b02.png", 30, 30},
    ResourceFile{"ok_b03.png", 30, 30},
    ResourceFile{"ok_b04.png", 30, 30},
    ResourceFile{"ok_m1.png", 30, 30},
    ResourceFile{"ok_m2.png", 30, 30},
    ResourceFile{"ok_m3.png", 30, 30},
    ResourceFile{"ok_m4.png", 30, 30},
    ResourceFile{"ok_m5.png", 30, 30},
    ResourceFile{"ok_o1.png", 30, 30},
    ResourceFile{"ok_o2.png", 30, 30},
    ResourceFile{"ok_o3.png", 30, 30},
    // tools window
    ResourceFile{"openfile.png", 90, 90},
    ResourceFile{"addimg.png", 90, 60},
    // window icon
    ResourceFile{"gmico.ico", 256, 256},
};

// The sizes of the entries inside gmico.ico, largest first.
inline constexpr std::array kIconSizes{256, 48, 32, 24, 16};

}  // namespace gmimg
