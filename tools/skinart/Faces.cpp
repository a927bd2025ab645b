/*
 * Draws every picture of the control panel's skin. drawFaces paints three starting canvases: the
 * full background with captions and insets, the bare frame, and the no-device window. The four
 * control faces each begin as the background. Every skin button is then painted onto each of them
 * in one ButtonPaint look, and slider tracks go onto the normal and disabled faces only. The card
 * boxes are fixed here, while button, label and slider rectangles come from the skin tables, and
 * captions are shrunk by fitted when they run too wide. drawThumb paints one slider thumb per
 * ThumbLook.
 */
#include "Faces.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "SkinGeometry.h"
#include "SkinMask.h"
#include "SkinTables.h"

namespace skinart {

namespace {

// Palette: a light panel so that the labels' red and blue text reads well.
const Colour kOutline = rgb(0x5E6B7C);
// The body is a vertical gradient from kBodyTop to kBodyBottom. The title bar has its own pair.
const Colour kBodyTop = rgb(0xE4E9EF);
const Colour kBodyBottom = rgb(0xD2D9E2);
const Colour kHeaderTop = rgb(0x2A4466);
const Colour kHeaderBottom = rgb(0x1B2D46);
const Colour kCard = rgb(0xFBFCFD);  // flat: slider thumbs sit on it
const Colour kCardBorder = rgb(0xC9D1DC);
const Colour kShadow = rgb(0x44526A);
const Colour kHeading = rgb(0x3D4E66);
const Colour kCaption = rgb(0x6A7990);
const Colour kRule = rgb(0xDCE2EA);
const Colour kInset = rgb(0xEEF2F6);
const Colour kInsetBorder = rgb(0xC5CEDA);

// The layout around the element rectangles (which come from the skin's tables).
const Box kHeaderBar{0, 0, kMaskWidth, 33};
// The cards sit 3 px in and stack downward. The footer text at y 619 lies below the remote card.
const Box kFormatsCard{3, 36, 296, 333};
const Box kAsioCard{3, 338, 296, 549};
const Box kRemoteCard{3, 553, 296, 613};
// The x position of the one-pixel rule between the playback column (headings at 12) and the record
// column (at 158).
constexpr float kColumnDivider = 151.0f;

// On the title bar the Hide button is a ring: its fill, ring and glyph strengths per look.
struct HidePaint {
  // fill, ring and glyph are alpha strengths for the inner disc, the outer ring and the bar glyph.
  // accentFill fills with paint.fillBottom instead of white.
  float fill, ring, glyph;
  bool accentFill;
};

// The button is drawn as a border, then a fillTop-to-fillBottom gradient, then text in the caption
// colour. led colours a rate button's light. ledGlow adds a shadow glow and a light halo.
struct ButtonPaint {
  Colour fillTop, fillBottom, border, text, led;
  bool ledGlow;
  HidePaint hide;
};

const ButtonPaint kNormalPaint{rgb(0xFFFFFF), rgb(0xE8ECF1), rgb(0xAAB5C3), rgb(0x2C3849), rgb(0xBAC3CE), false,
                               {0.10f, 0.45f, 0.95f, false}};
const ButtonPaint kHoverPaint{rgb(0xF4F9FF), rgb(0xDCEAFD), rgb(0x3B7DDD), rgb(0x1452B5), rgb(0x8DB3EA), false,
                              {0.28f, 0.75f, 0.95f, false}};
// The pressed look is the only one with ledGlow set. Its Hide ring has accent fill at full
// strength and no outer ring.
const ButtonPaint kPressedPaint{rgb(0x4D90F2), rgb(0x2962CC), rgb(0x1C4A9E), rgb(0xFFFFFF), rgb(0x7DFFB0), true,
                                {1.0f, 0.0f, 0.95f, true}};
const ButtonPaint kDisabledPaint{rgb(0xF1F3F6), rgb(0xECEFF3), rgb(0xD5DBE3), rgb(0xB0B8C4), rgb(0xDDE1E7), false,
                                 {0.04f, 0.18f, 0.30f, false}};

// Converts left/top/width/height to edges; for example, left 10 and width 20 give right 30.
Box boxOf(const skin::SkinRect& r) {
  return Box{static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.left + r.width),
             static_cast<float>(r.top + r.height)};
}

// A rate button's name starts with BTN_ and ends in K.
bool isRateButton(const char* name) {
  const std::size_t n = std::strlen(name);
  return std::strncmp(name, "BTN_", 4) == 0 && n > 0 && name[n - 1] == 'K';
}

// Shrinks or condenses a caption until it fits the width.
TextStyle fitted(TextRenderer& text, const std::string& caption, TextStyle style, float width) {
  if (text.measure(caption, style) <= width) return style;
  style.font = style.font == Font::Bold ? Font::CondensedBold : Font::Condensed;
  while (text.measure(caption, style) > width && style.pixelSize > 6.0f) style.pixelSize -= 0.25f;
  return style;
}

void drawCard(Canvas& c, const Box& box) {
  // The shadow is drawn first, one pixel lower. Then the border colour fills the whole box, and
  // the card colour fills one pixel inside it with a radius one smaller, leaving a one-pixel
  // border.
  c.shadowRoundRect(box.shifted(0, 1), 7, 3, kShadow, 0.10f);
  c.fillRoundRect(box, 7, kCardBorder);
  c.fillRoundRect(box.inset(1), 6, kCard);
}

void drawInset(Canvas& c, const skin::SkinRect& r) {
  const Box box = boxOf(r);
  c.fillRoundRect(box, 4, kInsetBorder);
  c.fillRoundRect(box.inset(1), 3, kInset);
  // A faint one-pixel strip across the top of the inset's interior.
  c.fillRoundRect(Box{box.left + 2, box.top + 1, box.right - 2, box.top + 2}, 0, rgb(0xDDE3EA), 0.8f);
}

// Searches kSkinLabels for an exact name match. A missing label throws, and main reports that as
// an error exit.
const skin::SkinRect& labelRect(const char* name) {
  for (const skin::SkinLabelDef& l : skin::kSkinLabels)
    if (std::strcmp(l.name, name) == 0) return l.rect;
  throw std::logic_error(std::string("no label ") + name);
}

// Under each column, where the volume, mute and gang controls stay hidden: what the buttons
// set, in the card's own quiet style.
void drawFormatNotes(Canvas& c, TextRenderer& text, float left) {
  // The note box is 132 px wide at fixed y 282 to 326. Its left edge comes from the column, at 12
  // or 157.
  const Box note{left, 282, left + 132, 326};
  c.fillRoundRect(note, 5, kInsetBorder, 0.6f);
  c.fillRoundRect(note.inset(1), 4, kInset);
  const TextStyle small{Font::Regular, 8.0f, kCaption};
  text.drawLeft(c, "The format Windows uses for", Box{note.left + 8, note.top + 6, note.right - 4, note.top + 20}, small);
  text.drawLeft(c, "this device's shared mode", Box{note.left + 8, note.top + 21, note.right - 4, note.top + 35}, small);
  // The bit-depth column's empty lower part carries a legend of the rate buttons' light.
  const float x = left + 76, y = 176;
  c.fillCircle(x + 4, y + 5, 2.4f, rgb(0x7DFFB0));
  text.drawLeft(c, "in use", Box{x + 10, y - 2, x + 64, y + 12}, small);
}

// The window's frame: outline, title bar, the three cards and the footer, with no captions.
void drawFrame(Canvas& c, TextRenderer& text) {
  // Outline colour everywhere, the body one pixel inside the window's shape.
  const Box window{0, 0, kMaskWidth, kMaskHeight};
  // The whole face is filled with the outline colour first. The body is then drawn one pixel
  // inside the mask-sized window, so anything outside it keeps the outline colour.
  c.fillRoundRect(Box{0, 0, kFaceWidth, kFaceHeight}, 0, kOutline);
  c.fillRoundRectGradient(window.inset(1), kCornerRadius - 1, kBodyTop, kBodyBottom);

  // Title bar, square at its bottom edge.
  c.fillRoundRectGradient(Box{1, 1, kMaskWidth - 1.0f, kHeaderBar.bottom + 12}, kCornerRadius - 1, kHeaderTop,
                          mix(kHeaderTop, kHeaderBottom, 1.4f));
  // The gradient runs 12 px past the bar. This body-coloured strip covers its rounded lower
  // corners, and the dark line below marks the bar's last row.
  c.fillRoundRect(Box{1, kHeaderBar.bottom, kMaskWidth - 1.0f, kHeaderBar.bottom + 13}, 0, kBodyTop);
  c.fillRoundRect(Box{1, kHeaderBar.bottom - 1, kMaskWidth - 1.0f, kHeaderBar.bottom}, 0, rgb(0x0F1B2C));
  c.fillRoundRect(Box{12, 2, kMaskWidth - 12.0f, 3}, 0, rgb(0xFFFFFF), 0.10f);
  const TextStyle brand{Font::Bold, 13.0f, rgb(0xFFFFFF)};
  const TextStyle product{Font::Regular, 12.0f, rgb(0xA8C3EA)};
  text.draw(c, "Tessaline", 13, 21, brand);
  // The product name starts 5 px after the measured width of the brand text.
  text.draw(c, "USB Audio", 13 + text.measure("Tessaline", brand) + 5, 21, product);

  drawCard(c, kFormatsCard);
  drawCard(c, kAsioCard);
  drawCard(c, kRemoteCard);

  // How the window goes and how the program ends: it lives in the tray.
  const TextStyle footer{Font::Regular, 8.0f, rgb(0x7D8BA0)};
  text.drawLeft(c, "Hide keeps it in the tray; Exit is in the tray menu", Box{12, 619, 240, 633}, footer);
}

void drawBackground(Canvas& c, TextRenderer& text) {
  drawFrame(c, text);

  // Formats: playback and record columns.
  c.fillRoundRect(Box{kColumnDivider, 44, kColumnDivider + 1, 326}, 0, kRule);
  const TextStyle heading{Font::Bold, 8.5f, kHeading, 0.9f};
  text.draw(c, "PLAYBACK", 12, 48, heading);
  text.draw(c, "RECORD", 158, 48, heading);
  // The dots sit 6 px after each measured heading: blue for playback, red for record.
  c.fillCircle(12 + text.measure("PLAYBACK", heading) + 6, 45, 2.2f, rgb(0x3B7DDD));
  c.fillCircle(158 + text.measure("RECORD", heading) + 6, 45, 2.2f, rgb(0xE0443E));

  // ASIO driver.
  text.draw(c, "ASIO DRIVER", 14, 358, heading);
  c.fillRoundRect(Box{12, 366, 287, 367}, 0, kRule);
  const TextStyle caption{Font::Regular, 8.5f, kCaption};
  text.draw(c, "Buffer and width apply when the driver next starts", 14, 381,
            TextStyle{Font::Regular, 8.0f, rgb(0x8C99AB)});
  text.draw(c, "Device", 27, 401, caption);
  text.draw(c, "State", 189, 401, caption);
  // The insets lie under the skin's label rectangles, so the labels' text lands on them.
  drawInset(c, labelRect("TXT_ASIODEVICE"));
  drawInset(c, labelRect("TXT_ASIOSTATE"));
  text.drawLeft(c, "Sample width", Box{14, 435, 118, 451}, caption);
  // The 3 ms button is never shown: the row's caption takes its place.
  text.drawLeft(c, "Buffer length", Box{14, 459, 178, 473}, caption);
  drawInset(c, labelRect("TXT_ASIOPCM"));
  drawInset(c, labelRect("TXT_ASIOSTATUS"));
  // The dropout counter sits in the heading row, at its right end.
  drawInset(c, labelRect("TXT_ASIO_DROPOUTS"));

  // Remote control.
  text.drawLeft(c, "Local IP", Box{14, 559, 92, 575}, caption);
  text.drawLeft(c, "Remote IP", Box{14, 591, 92, 607}, caption);
  drawInset(c, labelRect("TXT_LOCAL_IP"));
  drawInset(c, labelRect("TXT_REMOTE_IP"));
  c.fillRoundRect(Box{12, 582, 287, 583}, 0, kRule);

  drawFormatNotes(c, text, 12);
  drawFormatNotes(c, text, 157);
}

// Without a device the cards say so, plainly, and carry nothing that waits for one.
void drawNoDevice(Canvas& c, TextRenderer& text) {
  // The same frame keeps the card positions of the other faces. Only the messages and the ASIO
  // heading are drawn on it.
  drawFrame(c, text);
  const TextStyle message{Font::Bold, 11.0f, kHeading};
  const TextStyle hint{Font::Regular, 8.5f, kCaption};
  text.drawCentred(c, "No Tessaline USB 2 connected", Box{kFormatsCard.left, 160, kFormatsCard.right, 182}, message);
  text.drawCentred(c, "Connect it; the panel finds it by itself", Box{kFormatsCard.left, 184, kFormatsCard.right, 200},
                   hint);
  const TextStyle heading{Font::Bold, 8.5f, kHeading, 0.9f};
  text.draw(c, "ASIO DRIVER", 14, 358, heading);
  c.fillRoundRect(Box{12, 366, 287, 367}, 0, kRule);
  text.drawCentred(c, "No Tessaline USB 2 connected", Box{kAsioCard.left, 430, kAsioCard.right, 452}, message);
}

void drawHideButton(Canvas& c, const Box& box, const ButtonPaint& paint) {
  // A white disc of radius 9.5 at ring strength is covered by a header-coloured disc of 8.5,
  // leaving a one-pixel ring. The fill disc and a 9-by-2 bar glyph below centre go on top.
  const float cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
  const Colour white = rgb(0xFFFFFF);
  const HidePaint& look = paint.hide;
  c.fillCircle(cx, cy, 9.5f, white, look.ring);
  c.fillCircle(cx, cy, 8.5f, kHeaderTop);
  c.fillCircle(cx, cy, 8.5f, look.accentFill ? paint.fillBottom : white, look.fill);
  c.fillRoundRect(Box{cx - 4.5f, cy + 1.0f, cx + 4.5f, cy + 3.0f}, 1, white, look.glyph);
}

void drawButton(Canvas& c, TextRenderer& text, const skin::SkinButtonDef& def, const ButtonPaint& paint) {
  Box box = boxOf(def.rect);
  if (std::strcmp(def.name, "BTN_HIDE") == 0) {
    drawHideButton(c, box, paint);
    return;
  }
  // The four high rates have wider rectangles; drawn from the same left edge as the others,
  // the column reads as one.
  if (isRateButton(def.name) && def.rect.width > 63) box.left += static_cast<float>(def.rect.width - 63);
  // The server button's checked look is a state (running), not a call to act.
  const bool serverState = std::strcmp(def.name, "BTN_RMCT_START_SVR") == 0 && paint.ledGlow;
  const ButtonPaint& look = serverState ? kNormalPaint : paint;
  const float h = box.height();
  // Heights up to 16 get a pill shape (14 gives radius 7), up to 25 get radius 5, and taller
  // buttons get 9.
  const float radius = h <= 16 ? h / 2 : (h <= 25 ? 5.0f : 9.0f);
  // The glow is drawn before the border so it lies beneath the button.
  if (look.ledGlow) c.shadowRoundRect(box, radius, 2.5f, look.fillBottom, 0.25f);
  c.fillRoundRect(box, radius, look.border);
  c.fillRoundRectGradient(box.inset(1), radius - 1, look.fillTop, look.fillBottom);
  if (serverState) {
    const float ledX = box.left + 9, ledY = (box.top + box.bottom) / 2;
    c.fillCircle(ledX, ledY, 4.0f, rgb(0x2FBF71), 0.30f);
    c.fillCircle(ledX, ledY, 2.6f, rgb(0x2FBF71));
    text.drawCentred(c, "Server running", Box{box.left + 14, box.top + 2, box.right - 2, box.bottom - 2},
                     TextStyle{Font::Regular, 8.5f, rgb(0x1E6B43)});
    return;
  }

  Box textBox = box.inset(2);
  // The light sits 7.5 px in and only glows when pressed. The caption box starts 12 px in to clear
  // it.
  if (isRateButton(def.name)) {
    const float ledX = box.left + 7.5f, ledY = (box.top + box.bottom) / 2;
    if (paint.ledGlow) c.fillCircle(ledX, ledY, 4.0f, paint.led, 0.35f);
    c.fillCircle(ledX, ledY, 2.4f, paint.led);
    textBox.left = box.left + 12;
  }
  TextStyle style{Font::Regular, h <= 16 ? 8.5f : 10.5f, paint.text};
  if (h > 16) style.font = Font::Bold;
  std::string caption = def.caption;
  const std::size_t khz = caption.find("KHz");
  // Only the first "KHz" is rewritten.
  if (khz != std::string::npos) caption.replace(khz, 3, "kHz");
  // Letters are upper-cased by ASCII shift and split at the first space into lines above and below
  // the middle. Any further words stay on the second line. These tiles skip fitted.
  if (h >= 40) {
    // Square tiles carry their caption in capitals, one word per line.
    style = TextStyle{Font::Bold, 8.0f, paint.text, 0.4f};
    std::string upper = caption;
    for (char& ch : upper) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
    const std::size_t space = upper.find(' ');
    if (space == std::string::npos) {
      text.drawCentred(c, upper, textBox, style);
    } else {
      const float mid = (box.top + box.bottom) / 2;
      text.drawCentred(c, upper.substr(0, space), Box{textBox.left, mid - 11, textBox.right, mid - 1}, style);
      text.drawCentred(c, upper.substr(space + 1), Box{textBox.left, mid + 1, textBox.right, mid + 11}, style);
    }
    return;
  }
  text.drawCentred(c, caption, textBox, fitted(text, caption, style, textBox.width()));
}

void drawSliderTrack(Canvas& c, const skin::SkinRect& r, bool enabled) {
  const Box box = boxOf(r);
  // The groove is centred on the thumb's height from the rect's top, not on the rect's middle.
  const float mid = box.top + kThumbHeight / 2.0f;
  const Box groove{box.left + 4, mid - 2, box.right - 4, mid + 2};
  c.fillRoundRect(groove, 2, enabled ? rgb(0xB9C3CF) : rgb(0xE0E4EA));
  c.fillRoundRect(groove.inset(1), 1, enabled ? rgb(0xD3DAE3) : rgb(0xECEFF3));
  // Eleven ticks span the groove minus 2 px at each end; a groove 104 px wide puts them every 10
  // px.
  for (int i = 0; i <= 10; ++i) {
    const float x = groove.left + 2 + (groove.width() - 4) * i / 10.0f;
    c.fillRoundRect(Box{x - 0.5f, box.bottom - 3, x + 0.5f, box.bottom - 1}, 0,
                    enabled ? rgb(0xB9C3CF) : rgb(0xE3E7EC));
  }
}

}  // namespace

Faces drawFaces(TextRenderer& text) {
  // Each starting canvas is filled with the outline colour before drawing.
  Canvas base(kFaceWidth, kFaceHeight, kOutline);
  drawBackground(base, text);
  Canvas empty(kFaceWidth, kFaceHeight, kOutline);
  drawFrame(empty, text);
  Canvas noDevice(kFaceWidth, kFaceHeight, kOutline);
  drawNoDevice(noDevice, text);
  // The initializer order follows Faces' fields: base, normal, hover, pressed, disabled, empty,
  // noDevice. base gets no controls, so its button areas stay blank.
  Faces faces{base, base, base, base, base, empty, noDevice};
  for (const skin::SkinButtonDef& def : skin::kSkinButtons) {
    drawButton(faces.normal, text, def, kNormalPaint);
    drawButton(faces.hover, text, def, kHoverPaint);
    drawButton(faces.pressed, text, def, kPressedPaint);
    drawButton(faces.disabled, text, def, kDisabledPaint);
  }
  // Hover and pressed faces get no slider tracks.
  for (const skin::SkinSliderDef& def : skin::kSkinSliders) {
    drawSliderTrack(faces.normal, def.rect, true);
    drawSliderTrack(faces.disabled, def.rect, false);
  }
  return faces;
}

Canvas drawThumb(ThumbLook look) {
  // The thumb's background is kCard, so its corners match the card it sits on.
  Canvas thumb(kThumbWidth, kThumbHeight, kCard);
  const Box box{0, 0, kThumbWidth, kThumbHeight};
  Colour top = rgb(0xFFFFFF), bottom = rgb(0xD3DAE3), border = rgb(0x74839A), grip = rgb(0x8F9CAE);
  // Held and Disabled replace all four colours, while Normal keeps the defaults.
  if (look == ThumbLook::Held) top = rgb(0x5C9CF5), bottom = rgb(0x2A62CB), border = rgb(0x1C4A9E), grip = rgb(0xCFE0FF);
  if (look == ThumbLook::Disabled) top = rgb(0xF3F5F8), bottom = rgb(0xEBEEF2), border = rgb(0xCBD2DB), grip = rgb(0xD5DBE3);
  thumb.fillRoundRect(box, 2.5f, border);
  thumb.fillRoundRectGradient(box.inset(1), 1.5f, top, bottom);
  // Three one-pixel grip lines at y 6, 8 and 10, running from x 2 to 6.
  for (float y : {6.0f, 8.0f, 10.0f}) thumb.fillRoundRect(Box{2, y, 6, y + 1}, 0, grip);
  return thumb;
}

}  // namespace skinart
