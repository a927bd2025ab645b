/*
 * Builds and runs a dialog whose whole look comes from skin bitmaps. LoadSkin loads the faces from
 * the skin module, enlarged by the window's whole-number DPI scale, then sizes and shapes the
 * window from the mask and creates one child control per row of the button, label and slider
 * tables, each holding pieces cut from the faces at its own rectangle. Every rebuild first runs
 * DestroySkin, which moves the old controls into m_retired rather than freeing them, so a control
 * whose handler started the rebuild outlives it. The owner then addresses controls by table name,
 * and the index notifications turn a control's row back into a name for the virtual name
 * notifications. Painting draws the backdrop or the base face, then the empty face over covered
 * areas, which are kept in unscaled skin pixels.
 */
#include "SkinDialog.h"

#include <cstring>

#include "SkinBitmaps.h"
#include "SkinPages.h"
#include "SkinTables.h"
#include "SliderScale.h"

IMPLEMENT_DYNAMIC(CSkinDialog, CDialog)

namespace {

// Table rectangles are left/top/width/height in skin pixels; at scale 2, {10,20,30,8} becomes
// {20,40,80,56}.
RECT rectOf(const skin::SkinRect& r, int scale) {
  return RECT{r.left * scale, r.top * scale, (r.left + r.width) * scale, (r.top + r.height) * scale};
}

// Same scaling for a rectangle already in left/top/right/bottom form, used for covered areas kept
// in skin pixels.
RECT scaled(const RECT& r, int scale) { return RECT{r.left * scale, r.top * scale, r.right * scale, r.bottom * scale}; }

// Moves a control's window rectangle to the matching place in a lower band of a face, by the
// offset that skin::pageOffset gives for the control's page mask and the skin height.
RECT shiftedDown(RECT r, int dy) {
  ::OffsetRect(&r, 0, dy);
  return r;
}

// Linear search that returns the first control whose m_name equals name; a null name returns null
// without searching.
template <typename Control>
Control* findByName(const std::vector<std::unique_ptr<Control>>& list, const char* name) {
  if (!name) return nullptr;
  for (const auto& control : list)
    if (control->m_name == name) return control.get();
  return nullptr;
}

// Turns a row index back into a control's name; any out-of-range index, negative ones included,
// gives null, and the notification is then dropped.
template <typename Control>
const char* nameAt(const std::vector<std::unique_ptr<Control>>& list, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return nullptr;
  return list[static_cast<std::size_t>(index)]->m_name.c_str();
}

}  // namespace

// Bitmaps come from the program's own module unless SetSkinModule names another before the skin is
// loaded.
CSkinDialog::CSkinDialog(CWnd* parent, UINT templateId)
    : CDialog(templateId, parent), m_hSkinModule(::GetModuleHandleA(nullptr)) {}

CSkinDialog::~CSkinDialog() {
  // DestroySkin moves the live controls into m_retired, and clearing it then frees every one of
  // them, including those PruneRetired would have kept.
  DestroySkin();
  m_retired.clear();
}

BOOL CSkinDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  // Children paint themselves: the dialog's paint leaves their areas alone.
  ModifyStyle(0, WS_CLIPCHILDREN);
  // Loaded after the base dialog is set up, so that m_hWnd exists and the children can be created.
  LoadSkin();
  return TRUE;
}

// m_scale must already be set, because every bitmap is enlarged by it; at scale 1, or when the
// load fails, the loaded bitmap is returned as it is.
CBitmap CSkinDialog::LoadSkinBitmap(UINT id) const {
  CBitmap bitmap;
  bitmap.LoadBitmap(m_hSkinModule, id);  // a missing bitmap stays empty
  if (m_scale == 1 || !bitmap) return bitmap;
  return skin::ScaleBitmap(bitmap, m_scale);
}

void CSkinDialog::PruneRetired() {
  // A retired control whose handler is still on the stack (it rebuilt the skin, perhaps
  // twice, or from a nested message loop) stays until a later rebuild finds it idle.
  std::vector<std::unique_ptr<CWnd>> busy;
  // Idle controls stay behind in the old vector and are freed when it is replaced.
  for (auto& control : m_retired)
    if (control->IsHandlingMessage()) busy.push_back(std::move(control));
  m_retired = std::move(busy);
}

// Idle controls from earlier rebuilds are freed first; then every current window is destroyed and
// its object retired, so all three lists end empty and the bitmaps are released. m_covered and
// m_backdropId are left alone, so covered areas and the chosen backdrop survive a rebuild.
void CSkinDialog::DestroySkin() {
  PruneRetired();
  auto retire = [this](auto& list) {
    for (auto& control : list) {
      control->DestroyWindow();
      m_retired.push_back(std::move(control));
    }
    list.clear();
  };
  retire(m_buttons);
  retire(m_sliders);
  retire(m_labels);
  for (CBitmap& face : m_faces) face.DeleteObject();
  m_empty.DeleteObject();
  m_backdrop.DeleteObject();
}

void CSkinDialog::LoadSkin() {
  DestroySkin();
  // Without a window only the teardown happens.
  if (!m_hWnd) return;

  // On a high-DPI screen the whole skin grows by a whole number, pixels repeated, so that it
  // stays crisp; every rectangle grows with it, and so does hit testing.
  m_scale = skin::SkinScaleForWindow(m_hWnd);
  m_faces[kFaceBase] = LoadSkinBitmap(IDB_SKIN_BASE);
  // The mask is loaded enlarged, so its size is the skin's size in screen pixels: a 299x640 mask
  // at scale 2 makes a 598x1280 window.
  CBitmap mask = LoadSkinBitmap(IDB_SKIN_MASK);
  const SIZE maskSize = mask.GetSize();
  if (maskSize.cx > 0 && maskSize.cy > 0) {
    SetWindowPos(HWND_TOP, 0, 0, maskSize.cx, maskSize.cy, SWP_NOMOVE | SWP_NOOWNERZORDER);
    m_skinWidth = maskSize.cx;
    m_skinHeight = maskSize.cy;
  } else {
    // No mask: the window keeps its size and stays rectangular.
    RECT client;
    GetClientRect(&client);
    m_skinWidth = client.right - client.left;
    m_skinHeight = client.bottom - client.top;
  }
  m_faces[kFaceHover] = LoadSkinBitmap(IDB_SKIN_HOVER);
  m_faces[kFacePressed] = LoadSkinBitmap(IDB_SKIN_PRESSED);
  m_faces[kFaceDisabled] = LoadSkinBitmap(IDB_SKIN_DISABLED);
  m_faces[kFaceNormal] = LoadSkinBitmap(IDB_SKIN_NORMAL);
  m_empty = LoadSkinBitmap(IDB_SKIN_EMPTY);
  // The backdrop is reloaded because DestroySkin deleted its bitmap but kept its id.
  if (m_backdropId) m_backdrop = LoadSkinBitmap(m_backdropId);

  // A missing mask reaches ApplyWindowRegion as null and is reported there; the mask bitmap is
  // freed when it goes out of scope.
  ApplyWindowRegion(mask);

  // A single client DC serves every cut; a row whose Create fails is skipped and leaves no control
  // behind.
  CClientDC dc(m_hWnd);
  CreateButtons(dc);
  CreateLabels(dc);
  CreateSliders(dc);
  Invalidate();
}

// Each button gets five pieces, one per face, all cut at the same source rectangle, so changing
// its look only changes which piece is drawn.
void CSkinDialog::CreateButtons(HDC dc) {
  for (std::size_t row = 0; row < skin::kSkinButtonCount; ++row) {
    const skin::SkinButtonDef& def = skin::kSkinButtons[row];
    auto button = std::make_unique<CSkinButton>();
    const RECT rect = rectOf(def.rect, m_scale);
    if (!button->Create("", WS_VISIBLE, rect, this, 0)) continue;
    button->m_pageMask = def.pageMask;
    // Buttons of later pages take their pixels from a lower band of the faces, while the window
    // rectangle itself stays unshifted.
    const RECT source = shiftedDown(rect, skin::pageOffset(def.pageMask, m_skinHeight));
    using skin::ButtonLook;
    button->Bitmap(ButtonLook::Base) = skin::CutBitmap(dc, m_faces[kFaceBase], source);
    button->Bitmap(ButtonLook::Hover) = skin::CutBitmap(dc, m_faces[kFaceHover], source);
    button->Bitmap(ButtonLook::Pressed) = skin::CutBitmap(dc, m_faces[kFacePressed], source);
    button->Bitmap(ButtonLook::Disabled) = skin::CutBitmap(dc, m_faces[kFaceDisabled], source);
    button->Bitmap(ButtonLook::Normal) = skin::CutBitmap(dc, m_faces[kFaceNormal], source);
    // The table row, which the index notifications later resolve back to this control's name.
    button->m_index = static_cast<int>(row);
    button->m_name = def.name;
    button->SetTooltipText(def.caption);
    button->m_checkMode = def.checkMode != 0;
    m_buttons.push_back(std::move(button));
  }
}

// Labels take only the base face under their unshifted rectangle, as the background for their
// text.
void CSkinDialog::CreateLabels(HDC dc) {
  for (std::size_t row = 0; row < skin::kSkinLabelCount; ++row) {
    const skin::SkinLabelDef& def = skin::kSkinLabels[row];
    auto label = std::make_unique<CSkinLabel>();
    const RECT rect = rectOf(def.rect, m_scale);
    if (!label->Create(def.text, WS_VISIBLE, rect, this, 0)) continue;
    label->m_pageMask = def.pageMask;
    label->SetBackground(skin::CutBitmap(dc, m_faces[kFaceBase], rect));
    label->m_index = static_cast<int>(row);
    label->m_name = def.name;
    label->SetText(def.text);
    label->SetTextColour(def.colour);

    LOGFONTA lf{};
    // The LOGFONTA is value-initialised and only LF_FACESIZE - 1 bytes are copied, so the face
    // name stays terminated even when the table's is longer.
    std::strncpy(lf.lfFaceName, def.fontFace, LF_FACESIZE - 1);
    lf.lfCharSet = DEFAULT_CHARSET;
    // Multiplying keeps the sign, so a negative table height stays a character height: -12 at
    // scale 2 becomes -24.
    lf.lfHeight = def.fontHeight * m_scale;
    lf.lfWeight = def.bold ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = def.upright ? FALSE : TRUE;
    lf.lfQuality = ANTIALIASED_QUALITY;
    label->SetLabelFont(::CreateFontIndirectA(&lf));
    // Layout is recomputed once text and font are both set, because it measures in the label's own
    // font.
    label->RecomputeLayout();
    m_labels.push_back(std::move(label));
  }
}

// Sliders take their track from the normal and disabled faces at the page-shifted rectangle, and
// load their three thumbs as separate bitmaps by the ids in the table, enlarged like the faces.
void CSkinDialog::CreateSliders(HDC dc) {
  for (std::size_t row = 0; row < skin::kSkinSliderCount; ++row) {
    const skin::SkinSliderDef& def = skin::kSkinSliders[row];
    auto slider = std::make_unique<CSkinSlider>();
    const RECT rect = rectOf(def.rect, m_scale);
    if (!slider->Create(WS_VISIBLE, rect, this, 0)) continue;
    slider->m_pageMask = def.pageMask;
    const RECT source = shiftedDown(rect, skin::pageOffset(def.pageMask, m_skinHeight));
    slider->m_background = skin::CutBitmap(dc, m_faces[kFaceNormal], source);
    slider->m_backgroundDisabled = skin::CutBitmap(dc, m_faces[kFaceDisabled], source);
    slider->m_thumbs[CBitmapSlider::kThumbNormal] = LoadSkinBitmap(static_cast<UINT>(def.thumbNormal));
    slider->m_thumbs[CBitmapSlider::kThumbHeld] = LoadSkinBitmap(static_cast<UINT>(def.thumbHeld));
    slider->m_thumbs[CBitmapSlider::kThumbDisabled] = LoadSkinBitmap(static_cast<UINT>(def.thumbDisabled));
    // Drops the border and the tab stop, and SWP_FRAMECHANGED makes the frame change take effect.
    slider->ModifyStyle(WS_BORDER | WS_TABSTOP, 0, SWP_FRAMECHANGED);
    slider->m_dragging = false;
    slider->m_index = static_cast<int>(row);
    slider->m_name = def.name;
    // The table value is set as a raw trackbar position, without the value conversion that
    // SetSkinSliderPos applies.
    slider->SetPos(def.initialPosition);
    if (!def.horizontal) slider->ModifyStyle(0, TBS_VERT);
    m_sliders.push_back(std::move(slider));
  }
}

// Region ------------------------------------------------------------------------------------

void CSkinDialog::ApplyWindowRegion(HBITMAP mask) {
  // A null mask or a failed conversion shows kWrongRegion; a region the window refuses shows
  // kWrongWindowRegion and is deleted here, because only a successful SetWindowRgn takes it over.
  if (!m_hWnd) return;
  HRGN region = mask ? BitmapToRegion(mask) : nullptr;
  if (!region) {
    ::MessageBoxA(m_hWnd, kWrongRegion, kMessageCaption, MB_OK);
  } else if (!::SetWindowRgn(m_hWnd, region, TRUE)) {
    ::MessageBoxA(m_hWnd, kWrongWindowRegion, kMessageCaption, MB_OK);
    ::DeleteObject(region);
  }
  // On success the window owns the region.
  Invalidate();
}

// Painting and moving -----------------------------------------------------------------------

void CSkinDialog::OnPaint() {
  // Only the invalid part of the background; the window clips its visible children, which
  // paint themselves, so a tooltip hiding repaints just what it covered.
  CPaintDC dc(m_hWnd);
  // A DC that could not be begun paints nothing.
  if (!dc) return;
  const RECT& r = dc.Paint().rcPaint;
  // A loaded m_backdrop replaces the base face for the whole background.
  const HBITMAP backdrop = m_backdrop ? m_backdrop.Get() : m_faces[kFaceBase].Get();
  skin::DrawBitmapPart(dc, backdrop, r);
  if (m_backdrop || !m_empty) return;  // a whole face of its own has nothing to cover
  for (const RECT& covered : m_covered) {
    // Covered areas are kept in skin pixels, scaled here and clipped to the paint rectangle, so
    // only the invalid part of each is redrawn from the empty face.
    const RECT area = scaled(covered, m_scale);
    RECT part;
    if (::IntersectRect(&part, &area, &r)) skin::DrawBitmapPart(dc, m_empty, part);
  }
}

// The same id again does nothing. The id is kept even when its bitmap fails to load, so OnPaint
// falls back to the base face while SkinBackdrop still returns the id, and a later LoadSkin loads
// it again.
void CSkinDialog::SetSkinBackdrop(UINT bitmapId) {
  if (bitmapId == m_backdropId) return;
  m_backdropId = bitmapId;
  m_backdrop = bitmapId ? LoadSkinBitmap(bitmapId) : CBitmap();
  if (m_hWnd) Invalidate();
}

// Areas match by exact rectangle equality, so the list holds no duplicates. Covering an area that
// is already covered, or uncovering one that is not listed, changes nothing and invalidates
// nothing; otherwise only that area is invalidated, scaled to screen pixels and without erasing.
void CSkinDialog::CoverSkinArea(const RECT& area, bool covered) {
  for (auto it = m_covered.begin(); it != m_covered.end(); ++it) {
    if (::EqualRect(&*it, &area)) {
      if (covered) return;
      m_covered.erase(it);
      const RECT shown = scaled(area, m_scale);
      if (m_hWnd) ::InvalidateRect(m_hWnd, &shown, FALSE);
      return;
    }
  }
  if (!covered) return;
  m_covered.push_back(area);
  const RECT shown = scaled(area, m_scale);
  if (m_hWnd) ::InvalidateRect(m_hWnd, &shown, FALSE);
}

// Exact match only: a rectangle lying inside a covered one does not count as covered.
bool CSkinDialog::SkinAreaCovered(const RECT& area) const {
  for (const RECT& r : m_covered)
    if (::EqualRect(&r, &area)) return true;
  return false;
}

BOOL CSkinDialog::OnEraseBkgnd(HDC) { return TRUE; }  // the paint covers the background

// The press point is in client coordinates, while WM_NCLBUTTONDOWN takes screen ones; the message
// is posted, so this handler returns before the system acts on the caption press.
void CSkinDialog::OnLButtonDown(UINT flags, POINT point) {
  // Any background point drags the window, as its caption would.
  POINT screen = point;
  ::ClientToScreen(m_hWnd, &screen);
  PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(screen.x, screen.y));
  CDialog::OnLButtonDown(flags, point);
}

void CSkinDialog::OnMouseMove(UINT flags, POINT point) {
  CDialog::OnMouseMove(flags, point);
  // Background moves report an empty name and client coordinates.
  OnSkinMouseOver("", point.x, point.y);
}

// By name -----------------------------------------------------------------------------------

CSkinButton* CSkinDialog::FindSkinButton(const char* name) { return findByName(m_buttons, name); }
CSkinLabel* CSkinDialog::FindSkinLabel(const char* name) { return findByName(m_labels, name); }
CSkinSlider* CSkinDialog::FindSkinSlider(const char* name) { return findByName(m_sliders, name); }

// m_shown records the request, so any non-zero show counts as shown.
void CSkinDialog::ShowSkinButton(const char* name, int show) {
  if (CSkinButton* b = FindSkinButton(name)) {
    b->ShowWindow(show ? SW_SHOW : SW_HIDE);
    b->m_shown = show != 0;
  }
}

void CSkinDialog::EnableSkinButton(const char* name, int enable) {
  if (CSkinButton* b = FindSkinButton(name)) b->EnableWindow(enable != 0);
}

// Any non-zero value checks, so 5 reads back as 1. The button is invalidated only when the state
// changes, but RedrawWindow always paints any pending invalid area before this returns.
void CSkinDialog::SetSkinButtonCheck(const char* name, int checked) {
  CSkinButton* b = FindSkinButton(name);
  if (!b) return;
  if ((checked != 0) != b->m_checked) {
    b->m_checked = checked != 0;
    b->Invalidate();
  }
  b->RedrawWindow(RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

int CSkinDialog::GetSkinButtonCheck(const char* name) {
  CSkinButton* b = FindSkinButton(name);
  return b && b->m_checked ? 1 : 0;
}

void CSkinDialog::ShowSkinLabel(const char* name, int show) {
  if (CSkinLabel* l = FindSkinLabel(name)) l->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

void CSkinDialog::SetSkinLabelText(const char* name, const char* text) {
  if (CSkinLabel* l = FindSkinLabel(name)) l->SetText(text);
}

// An unchanged colour returns early, so repeated calls cause no repaint.
void CSkinDialog::SetSkinLabelColour(const char* name, uint32_t colour) {
  CSkinLabel* l = FindSkinLabel(name);
  if (!l || l->TextColour() == colour) return;
  l->SetTextColour(colour);
  if (l->m_hWnd) l->Invalidate(FALSE);
}

void CSkinDialog::SetSkinLabelTooltip(const char* name, const char* text) {
  if (CSkinLabel* l = FindSkinLabel(name)) l->SetTooltipText(text);
}

void CSkinDialog::ShowSkinSlider(const char* name, int show) {
  if (CSkinSlider* s = FindSkinSlider(name)) {
    s->ShowWindow(show ? SW_SHOW : SW_HIDE);
    s->m_shown = show != 0;
  }
}

// The 0..100 value is converted to a trackbar position: 30 becomes 70.
void CSkinDialog::SetSkinSliderPos(const char* name, int value) {
  if (CSkinSlider* s = FindSkinSlider(name)) {
    s->SetPos(skin::sliderPositionFromValue(value));
    s->Invalidate();
  }
}

// An unknown name reads as 0, the same as a real value of 0.
int CSkinDialog::GetSkinSliderPos(const char* name) {
  CSkinSlider* s = FindSkinSlider(name);
  return s ? skin::sliderValueFromPosition(s->GetPos()) : 0;
}

// Shows exactly the elements that onFirstPage accepts for their mask and hides the rest,
// overriding earlier Show calls; labels have no m_shown to update.
void CSkinDialog::ResetSkinPages() {
  m_currentPage = 0;
  for (auto& b : m_buttons) {
    const bool show = skin::onFirstPage(b->m_pageMask);
    b->ShowWindow(show ? SW_SHOW : SW_HIDE);
    b->m_shown = show;
  }
  for (auto& l : m_labels) l->ShowWindow(skin::onFirstPage(l->m_pageMask) ? SW_SHOW : SW_HIDE);
  for (auto& s : m_sliders) {
    const bool show = skin::onFirstPage(s->m_pageMask);
    s->ShowWindow(show ? SW_SHOW : SW_HIDE);
    s->m_shown = show;
  }
}

// Notifications -----------------------------------------------------------------------------

void CSkinDialog::OnSkinButtonClicked(const char*) {}

void CSkinDialog::OnSkinButtonUp(int index) {
  // A row with no control in the list is dropped rather than reported.
  if (const char* name = nameAt(m_buttons, index)) OnSkinButtonClicked(name);
}

void CSkinDialog::OnSkinSliderChanged(const char*, int, int) {}

// The raw trackbar position becomes the 0..100 value before the owner sees it; code passes through
// unchanged.
void CSkinDialog::OnSkinSliderEvent(int index, int code, int position) {
  if (const char* name = nameAt(m_sliders, index)) {
    OnSkinSliderChanged(name, code, skin::sliderValueFromPosition(position));
  }
}

void CSkinDialog::OnSkinLabelClicked(const char*) {}

void CSkinDialog::OnSkinLabelUp(int index) {
  if (const char* name = nameAt(m_labels, index)) OnSkinLabelClicked(name);
}

void CSkinDialog::OnSkinMouseOver(const char*, int, int) {}
