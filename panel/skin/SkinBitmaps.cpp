/*
 * Helpers that cut rectangles out of skin face bitmaps, blit whole bitmaps or same-place parts of
 * them onto a device context, enlarge a bitmap by a whole-number factor by repeating pixels, and
 * choose that factor from a window's DPI. Each function checks its handles and sizes first, then
 * returns an empty CBitmap or draws nothing when any step fails. Drawing goes through a temporary
 * memory DC with the source held selected by a CSelectObject, which is released when the scope
 * ends. The factor that SkinScaleForWindow returns is the one ScaleBitmap takes.
 */
#include "SkinBitmaps.h"

#include <cstdint>
#include <vector>

namespace skin {

// Two memory DCs are needed because a bitmap can be selected into only one DC at a time: the face
// goes into source and the new piece into target. For rect {10,20,40,30} the piece is 30x10 and
// holds the face's pixels starting at (10,20). A zero or negative size returns empty before any
// GDI object is made.
CBitmap CutBitmap(HDC dc, HBITMAP face, const RECT& rect) {
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  if (!dc || !face || width <= 0 || height <= 0) return CBitmap();
  CBitmap piece(::CreateCompatibleBitmap(dc, width, height));
  if (!piece) return CBitmap();
  CMemoryDC source(dc), target(dc);
  if (!source || !target) return CBitmap();
  // Both selections must succeed before the copy; if either fails, or the copy itself fails, the
  // local piece is dropped and an empty bitmap is returned instead.
  CSelectObject sourceSelected(source, face), targetSelected(target, piece);
  if (!sourceSelected.Selected() || !targetSelected.Selected() ||
      !::BitBlt(target, 0, 0, width, height, source, rect.left, rect.top, SRCCOPY)) {
    return CBitmap();
  }
  return piece;
}

// Width and height come from the bitmap itself, so the whole bitmap lands with its top-left corner
// at (x, y).
void DrawBitmap(HDC dc, HBITMAP bitmap, int x, int y) {
  if (!dc || !bitmap) return;
  BITMAP bm{};
  if (!::GetObjectA(bitmap, sizeof bm, &bm)) return;
  CMemoryDC source(dc);
  CSelectObject selected(source, bitmap);
  if (selected.Selected()) ::BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, source, 0, 0, SRCCOPY);
}

}  // namespace skin

namespace skin {

// Source and destination use the same coordinates, so the bitmap must be laid out in the DC's own
// coordinates, as full-size faces are. An empty or inverted rectangle draws nothing.
void DrawBitmapPart(HDC dc, HBITMAP bitmap, const RECT& part) {
  if (!dc || !bitmap || part.right <= part.left || part.bottom <= part.top) return;
  CMemoryDC source(dc);
  CSelectObject selected(source, bitmap);
  if (selected.Selected())
    ::BitBlt(dc, part.left, part.top, part.right - part.left, part.bottom - part.top, source, part.left, part.top,
             SRCCOPY);
}

}  // namespace skin

namespace skin {

CBitmap ScaleBitmap(HBITMAP bitmap, int scale) {
  BITMAP bm{};
  if (!bitmap || scale < 1 || !::GetObjectA(bitmap, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0)
    return CBitmap();
  const long long bigWidth = static_cast<long long>(bm.bmWidth) * scale;
  const long long bigHeight = static_cast<long long>(bm.bmHeight) * scale;
  // Each side is capped at 16384, and the 64-bit product keeps the check itself from overflowing:
  // 299 * 60 = 17940 is refused.
  if (bigWidth > 16384 || bigHeight > 16384) return CBitmap();
  const int width = bm.bmWidth, height = bm.bmHeight;
  const int outWidth = static_cast<int>(bigWidth), outHeight = static_cast<int>(bigHeight);

  // Read as 32-bit top-down rows, repeat, and write into a section of the source's depth.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height asks for top-down rows, so row 0 of pixels is the bitmap's top row.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  HDC screen = ::GetDC(nullptr);
  if (!screen) return CBitmap();
  // The call must fill every row, or the whole result is refused.
  const int read = ::GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
  if (read != height) {
    ::ReleaseDC(nullptr, screen);
    return CBitmap();
  }
  std::vector<uint32_t> big(static_cast<size_t>(outWidth) * static_cast<size_t>(outHeight));
  // Nearest-neighbour: output pixel (x, y) takes source pixel (x / scale, y / scale), so with
  // scale 2 output columns 0 and 1 both read source column 0.
  for (int y = 0; y < outHeight; ++y) {
    const uint32_t* from = &pixels[static_cast<size_t>(y / scale) * static_cast<size_t>(width)];
    uint32_t* to = &big[static_cast<size_t>(y) * static_cast<size_t>(outWidth)];
    for (int x = 0; x < outWidth; ++x) to[x] = from[x / scale];
  }
  BITMAPINFO outInfo = info;
  outInfo.bmiHeader.biWidth = outWidth;
  outInfo.bmiHeader.biHeight = -outHeight;
  // A 24-bit source gets a 24-bit section, and every other depth gets 32 bits.
  outInfo.bmiHeader.biBitCount = bm.bmBitsPixel == 24 ? 24 : 32;
  void* bits = nullptr;
  CBitmap result(::CreateDIBSection(screen, &outInfo, DIB_RGB_COLORS, &bits, nullptr, 0));
  // info now describes the enlarged 32-bit buffer, which SetDIBits converts to the section's own
  // depth.
  info.bmiHeader.biWidth = outWidth;
  info.bmiHeader.biHeight = -outHeight;
  const bool written = result && ::SetDIBits(screen, result, 0, static_cast<UINT>(outHeight), big.data(), &info,
                                             DIB_RGB_COLORS) == outHeight;
  ::ReleaseDC(nullptr, screen);
  return written ? std::move(result) : CBitmap();
}

// GetDpiForWindow is looked up at run time rather than linked, so the program also loads where
// user32 lacks it. With no export, no window or a zero answer, the screen's vertical logical DPI
// is used instead.
int SkinScaleForWindow(HWND window) {
  UINT dpi = 0;
  // Windows 10 1607 and later know each window's DPI; earlier systems have one for the session.
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  if (HMODULE user = ::GetModuleHandleA("user32.dll")) {
    const auto getDpiForWindow =
        reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(::GetProcAddress(user, "GetDpiForWindow")));
    if (getDpiForWindow && window) dpi = getDpiForWindow(window);
  }
  if (dpi == 0) {
    if (HDC screen = ::GetDC(nullptr)) {
      dpi = static_cast<UINT>(::GetDeviceCaps(screen, LOGPIXELSY));
      ::ReleaseDC(nullptr, screen);
    }
  }
  // Integer division rounds down: 144 DPI gives 1, 192 gives 2 and 288 gives 3, and anything below
  // 96 is raised to 1.
  const int scale = static_cast<int>(dpi / 96);
  return scale < 1 ? 1 : scale;
}

}  // namespace skin
