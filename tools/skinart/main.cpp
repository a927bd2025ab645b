// skinart OUTPUT_DIR [FONT_DIR]: draws the control panel's skin into BMP files and its icon
// into an ICO file, which the resource compiler embeds. The drawing code is the source of the artwork.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Bmp.h"
#include "Faces.h"
#include "Icon.h"
#include "SkinMask.h"
#include "TextRenderer.h"

int main(int argc, char** argv) {
  // A usage error returns 2. Write failures and exceptions return 1.
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: skinart OUTPUT_DIR [FONT_DIR]\n");
    return 2;
  }
  const std::string out = argv[1];
  // Without a second argument, fonts come from this fixed directory.
  const std::string fontDir = argc == 3 ? argv[2] : "/usr/share/fonts/truetype/dejavu";
  try {
    using namespace skinart;
    TextRenderer text(fontDir);
    const Faces faces = drawFaces(text);
    // Each entry pairs an output file with its canvas and BMP bit depth: 32 for the faces, 24 for
    // the mask and thumbs.
    struct Picture {
      const char* file;
      const Canvas* canvas;
      int bits;
    };
    const Canvas mask = drawRegionMask();
    const Canvas thumbs[] = {drawThumb(ThumbLook::Normal), drawThumb(ThumbLook::Held), drawThumb(ThumbLook::Disabled)};
    const std::vector<Picture> pictures = {
        {"face_normal.bmp", &faces.normal, 32},     {"face_hover.bmp", &faces.hover, 32},
        {"face_pressed.bmp", &faces.pressed, 32},   {"face_disabled.bmp", &faces.disabled, 32},
        {"face_base.bmp", &faces.base, 32},         {"region_mask.bmp", &mask, 24},
        {"thumb_normal.bmp", &thumbs[0], 24},       {"thumb_held.bmp", &thumbs[1], 24},
        {"thumb_disabled.bmp", &thumbs[2], 24},     {"face_empty.bmp", &faces.empty, 32},
        {"face_no_device.bmp", &faces.noDevice, 32},
    };
    std::string iconError;
    // The icon is written first, and a failure stops before any BMP is written.
    if (!writeFile(out + "/panel_icon.ico", encodeIco({drawPanelIcon(16), drawPanelIcon(32), drawPanelIcon(48)}),
                   iconError)) {
      std::fprintf(stderr, "skinart: %s\n", iconError.c_str());
      return 1;
    }
    // The first failed write ends the run. Files written before it are left in place.
    for (const Picture& p : pictures) {
      std::string error;
      if (!writeFile(out + "/" + p.file, encodeBmp(*p.canvas, p.bits), error)) {
        std::fprintf(stderr, "skinart: %s\n", error.c_str());
        return 1;
      }
    }
  } catch (const std::exception& e) {
    // Thrown errors, such as labelRect's missing-label error, are reported here with exit code 1.
    std::fprintf(stderr, "skinart: %s\n", e.what());
    return 1;
  }
  return 0;
}
