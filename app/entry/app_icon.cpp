#include "app/entry/app_icon.h"

namespace vyk::app {

int chosen_icon_number(std::optional<std::uint32_t> app_icon_setting) {
  if (app_icon_setting && *app_icon_setting >= 1 && *app_icon_setting <= 8) {
    return static_cast<int>(*app_icon_setting);
  }
  return 1;
}

std::optional<std::string> icon_png(const assets::AssetStore& store, int number) {
  return store.read("/brand/" + std::to_string(number) + ".png");
}

}  // namespace vyk::app
