/*
 * The ASIO page reads the driver's status block through m_mapping and the dropout statistics
 * through m_stats. Init hides the status labels and fills the page only when the block is valid.
 * Refresh copies state, device, width, buffer and stream into the skin. PendingCommand is polled
 * to decide whether the page must be shown or refreshed. Clicks write width and buffer into the
 * block, and the destructor saves them to the per-user settings before closing both mappings.
 */
#include "PPageASIO.h"

#include "AsioPageText.h"
#include "PanelMessages.h"
#include "PanelTables.h"
#include "Settings.h"

IMPLEMENT_DYNAMIC(CPPageASIO, CPPage)

namespace {
// The four mode labels, always hidden or shown together.
const char* const kModeLabels[] = {"TXT_ASIOPCM", "TXT_ASIODSD", "TXT_ASIODSD128", "TXT_ASIODSD256"};
// Any mode outside the three DSD values shows the PCM label.
const char* modeLabel(tess::AsioMode mode) {
  switch (mode) {
    case tess::AsioMode::Dsd64: return "TXT_ASIODSD";
    case tess::AsioMode::Dsd128: return "TXT_ASIODSD128";
    case tess::AsioMode::Dsd256: return "TXT_ASIODSD256";
    default: return "TXT_ASIOPCM";
  }
}
}  // namespace

CPPageASIO::~CPPageASIO() {
  // Saving comes first, because it reads the settings through the mapping that close then drops.
  SaveSettings();
  m_mapping.close();
  m_stats.close();
}

int CPPageASIO::Init() {
  Host().ShowLabel("TXT_ASIOSTATUS", 0);
  Host().ShowLabel("TXT_ASIO_DROPOUTS", 0);
  for (const char* name : kModeLabels) Host().ShowLabel(name, 0);
  // Opens the driver's block, or creates it with the settings from the registry.
  if (m_mapping.attach(tess::BlockSide::ControlPanel) && m_mapping.view().valid()) Refresh();
  return 1;
}

void CPPageASIO::Refresh() {
  tess::StatusBlockView block = m_mapping.view();
  if (!block.valid()) return;
  const tess::AsioPageView page = tess::readAsioPageView(block);
  // Kept for PendingCommand, which compares it with the block's live owner state.
  m_ownerShownAlive = page.ownerAlive;
  Host().SetLabelText("TXT_ASIOSTATE", page.stateWord);
  Host().SetLabelText("TXT_ASIODEVICE", page.deviceCaption);

  tess::BlockSettings settings;
  block.readSettings(settings);
  for (int i = 0; i < panel::kAsioWidthCount; ++i)
    Host().ShowButton(panel::kAsioWidthButtons[i], (settings.supportedWidths & panel::kAsioWidthMaskBits[i]) != 0);
  if (panel::asioCheckedWidthButton(settings.bitsPerSample, settings.supportedWidths) < 0) {
    // A width the driver cannot use is corrected to 16 bits.
    settings.bitsPerSample = 16;
    // The corrected width is written back with the stored buffer size unchanged.
    block.setPanelSettings(settings.bufferSize, settings.bitsPerSample);
  }
  // A stored value whose button is hidden shows at the nearest shown button; what is stored
  // changes only with a click.
  const int widthIndex = panel::asioCheckedWidthButton(settings.bitsPerSample, settings.supportedWidths);
  for (int i = 0; i < panel::kAsioWidthCount; ++i) Host().SetButtonCheck(panel::kAsioWidthButtons[i], i == widthIndex);

  const int bufferIndex = panel::asioCheckedBufferButton(settings.bufferSize, panel::kAsioShownBufferButtons);
  for (int i = 0; i < panel::kAsioBufferButtonCount; ++i)
    Host().SetButtonCheck(panel::kAsioBufferButtons[i], i == bufferIndex);

  if (page.running) {
    Host().SetLabelText("TXT_ASIOSTATUS", page.streamLine.c_str());
    Host().ShowLabel("TXT_ASIOSTATUS", 1);
    const char* shown = modeLabel(page.mode);
    for (const char* name : kModeLabels) Host().ShowLabel(name, name == shown);
  } else {
    Host().ShowLabel("TXT_ASIOSTATUS", 0);
    for (const char* name : kModeLabels) Host().ShowLabel(name, 0);
  }
  RefreshDropouts();
}

void CPPageASIO::RefreshDropouts() {
  tess::StatusBlockView block = m_mapping.view();
  // Created by whoever comes first; a panel started before any driver makes it.
  if (!m_stats.memory()) m_stats.attach();
  const tess::AsioDropoutsView dropouts = tess::readAsioDropouts(tess::readAsioPageView(block), m_stats.view());
  if (!dropouts.shown) {
    Host().ShowLabel("TXT_ASIO_DROPOUTS", 0);
    return;
  }
  Host().SetLabelText("TXT_ASIO_DROPOUTS", dropouts.text.c_str());
  Host().SetLabelColour("TXT_ASIO_DROPOUTS", dropouts.noticeable ? kDropoutsNoticeable : kDropoutsCalm);
  Host().SetLabelTooltip("TXT_ASIO_DROPOUTS", dropouts.tooltip.c_str());
  Host().ShowLabel("TXT_ASIO_DROPOUTS", 1);
}

UINT CPPageASIO::PendingCommand() {
  tess::StatusBlockView block = m_mapping.view();
  // An owner that died announces nothing: its end is seen by its token.
  const bool ownerDied = m_ownerShownAlive && !block.ownerAlive();
  // takeChanged and takeShowPanel consume their flags. Example: shown alive, owner now gone, no
  // change flag gives ID_CPL_REFRESH_ASIO; a change flag with the show flag gives
  // ID_CPL_SHOW_ASIO.
  if (!block.takeChanged()) return ownerDied ? ID_CPL_REFRESH_ASIO : 0;
  return block.takeShowPanel() ? ID_CPL_SHOW_ASIO : ID_CPL_REFRESH_ASIO;
}

void CPPageASIO::StoreWidth() {
  tess::StatusBlockView block = m_mapping.view();
  tess::BlockSettings settings;
  if (!block.readSettings(settings)) return;
  // Each checked button writes its width, so if more than one is checked the last one's width
  // stays.
  for (int i = 0; i < panel::kAsioWidthCount; ++i)
    if (Host().ButtonCheck(panel::kAsioWidthButtons[i]))
      block.setPanelSettings(settings.bufferSize, panel::kAsioWidths[i]);
}

void CPPageASIO::StoreBufferSize(int index) {
  tess::StatusBlockView block = m_mapping.view();
  tess::BlockSettings settings;
  // An index outside the buffer table or unreadable settings writes nothing.
  if (index < 0 || index >= panel::kAsioBufferCount || !block.readSettings(settings)) return;
  // Stored as ten times the table entry; an entry of 5 writes 50, and the width is kept.
  block.setPanelSettings(panel::kAsioBufferMs[index] * 10, settings.bitsPerSample);
}

void CPPageASIO::RequestReset() { m_mapping.view().requestReset(); }

void CPPageASIO::SaveSettings() {
  tess::StatusBlockView block = m_mapping.view();
  tess::BlockSettings settings;
  // Nothing reaches the registry unless the block reports its settings as loaded.
  if (!block.settingsLoaded() || !block.readSettings(settings)) return;
  tess::savePanelSettings(settings.bufferSize, settings.bitsPerSample);
}
