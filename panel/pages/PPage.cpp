/*
 * CSkinPageHost forwards each skin call, by element name, to the matching skin method of the
 * dialog it wraps. CPPage's runtime class is registered here with CObject as its base.
 */
#include "PPage.h"

#include "SkinDialog.h"

IMPLEMENT_DYNAMIC(CPPage, CObject)

void CSkinPageHost::ShowButton(const char* name, int show) { m_dialog.ShowSkinButton(name, show); }
void CSkinPageHost::EnableButton(const char* name, int enable) { m_dialog.EnableSkinButton(name, enable); }
void CSkinPageHost::SetButtonCheck(const char* name, int checked) { m_dialog.SetSkinButtonCheck(name, checked); }
int CSkinPageHost::ButtonCheck(const char* name) { return m_dialog.GetSkinButtonCheck(name); }
void CSkinPageHost::ShowLabel(const char* name, int show) { m_dialog.ShowSkinLabel(name, show); }
void CSkinPageHost::SetLabelText(const char* name, const char* text) { m_dialog.SetSkinLabelText(name, text); }
void CSkinPageHost::SetLabelColour(const char* name, uint32_t colour) { m_dialog.SetSkinLabelColour(name, colour); }
void CSkinPageHost::SetLabelTooltip(const char* name, const char* text) { m_dialog.SetSkinLabelTooltip(name, text); }
void CSkinPageHost::SetSliderPos(const char* name, int value) { m_dialog.SetSkinSliderPos(name, value); }
// The skin dialog itself is the window, so pages' messages and child dialogs go to it.
CWnd* CSkinPageHost::Window() { return &m_dialog; }
