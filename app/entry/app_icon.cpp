/*
 * Reads an icon by number from the asset store: 3 gives "/brand/3.png".
 */
#include "app/entry/app_icon.h"

namespace vyk::app {

std::optional<std::string> icon_png(const assets::AssetStore& store, int number) {
  return store.read("/brand/" + std::to_string(number) + ".png");
}

}  // namespace vyk::app
