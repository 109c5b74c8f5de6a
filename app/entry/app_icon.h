#pragma once
// The application icon: one of the eight images the pages carry as "/brand/1.png" … "/brand/8.png",
// chosen by the `app_icon` setting (the tray's `chosen_icon_number`). The native side takes the
// same embedded files, so windows, tray and pages show one picture.

#include <optional>
#include <string>

#include "app/assets/asset_store.h"

namespace vyk::app {

// The PNG bytes of icon `number`, or none when the pages carry no such image.
std::optional<std::string> icon_png(const assets::AssetStore& store, int number);

}  // namespace vyk::app
