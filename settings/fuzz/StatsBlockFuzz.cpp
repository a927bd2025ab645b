// The stream statistics block as another process may leave it: any bytes, any size. The
// reader and the page's wording run over it; they must stay inside the size given and read
// nothing from a block without the magic and version 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "AsioPageText.h"
#include "StatsBlock.h"

using namespace tess;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size heap copy, 8-aligned, so reading one byte past it is caught.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  const StatsBlockView view(copy.get(), size);
  StreamStats s;
  const bool read = view.read(s);
  const bool stamped = size >= kStatsBlockSize && std::memcmp(data, "STAT", 4) == 0 && data[4] == 1 && data[5] == 0 &&
                       data[6] == 0 && data[7] == 0;
  if (read != stamped && !(stamped && (data[56] & 1))) std::abort();
  AsioPageView page;
  page.running = page.ownerAlive = true;
  const AsioDropoutsView d = readAsioDropouts(page, view);
  if (d.shown && (!read || d.text.empty() || d.tooltip.empty())) std::abort();
  (void)asioStatsLine(s);
  return 0;
}
