// Cutting and drawing skin bitmaps: controls keep their own pieces of the faces.
#pragma once

#include <windows.h>

#include "Gdi.h"

namespace skin {

// A bitmap of rect's size, compatible with dc, holding the face's pixels at rect 1:1.
// Empty when the face is empty or the copy fails.
CBitmap CutBitmap(HDC dc, HBITMAP face, const RECT& rect);

// Copies the whole bitmap 1:1 to (x, y) of dc; nothing for an empty bitmap.
void DrawBitmap(HDC dc, HBITMAP bitmap, int x, int y);

// Copies the part of the bitmap at `part` to the same place of dc.
void DrawBitmapPart(HDC dc, HBITMAP bitmap, const RECT& part);

// The bitmap enlarged `scale` times by repeating each pixel (no smoothing: the artwork stays
// crisp), at the source's own bit depth. Empty when the bitmap is empty or a step fails;
// scale 1 gives a copy.
CBitmap ScaleBitmap(HBITMAP bitmap, int scale);

// The skin's whole-number scale for a window: its DPI over 96, at least 1. A process that
// does not declare DPI awareness always sees 96 here.
int SkinScaleForWindow(HWND window);

}  // namespace skin
