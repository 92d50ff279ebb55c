// The program's settings file as the main window reads it: the window's
// sections and the network list. Any file gives settings and a list in ID
// order; the list saved and read again is the same list (texts with a line
// break aside), and a save drops no row.
//
// Input: flags (bit 0: decimal comma), then the file.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/core/studio_networklist.h"
#include "app/core/studio_settings.h"
#include "fuzz_support.h"

using namespace kovra::fuzz;
using namespace studio;

namespace {

// A text that an INI value keeps as it is: no line break.
bool KeptByIni(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput in(data, size);
  const uint8_t flags = in.Byte();
  const NumberFormat fmt = (flags & 1) ? NumberFormat{",", "."} : NumberFormat{".", ","};
  const std::string file = WriteFuzzFile("orvellastudio.ini", in.Rest());

  // What a run leaves beside the file (a backup, a file set aside) goes
  // before the next one.
  RemoveFuzzFile("orvellastudio.ini.bak");
  RemoveFuzzFile("orvellastudio.ini.damaged");

  TWindowSettings settings;
  TNetworkList list;
  const TSettingsLoad load =
      ReadSettingsFile(file, fmt, settings, [&](kovra::TCustomIniFile& ini, TSettingsReport& r) { list.Load(ini, fmt, &r); });
  if (!load.Writable) return 0;
  // A file not taken as settings is set aside whole, never read in part.
  if (!std::filesystem::exists(file) && list.Count() > 0) Finding("a file set aside gave rows");
  for (int32_t i = 1; i < list.Count(); ++i)
    if (list.Row(i - 1).ID > list.Row(i).ID) Finding("rows out of ID order");
  if (list.Count() > 0 && list.CurrentIndex() != 0) Finding("the first row is not current after a load");

  // The save must not fail on anything a load gave, and must lose nothing.
  try {
    SaveSettingsFile(file, settings, fmt, [&](kovra::TCustomIniFile& ini) { list.Save(ini, fmt); });
  } catch (const kovra::Exception&) {
    Finding("a loaded list could not be saved");
  }
  TWindowSettings again;
  TNetworkList back;
  if (LoadSettingsFile(file, fmt, again, [&](kovra::TCustomIniFile& ini) { back.Load(ini, fmt); }))
    Finding("a saved file does not read");
  if (back.Count() != list.Count()) Finding("a row was lost by save and load");
  for (int32_t i = 0; i < list.Count(); ++i) {
    NetworkRow a = list.Row(i), b = back.Row(i);
    if (!KeptByIni(a.Path) || !KeptByIni(a.Turn)) continue;
    if (!(a == b)) Finding("a row changed by save and load");
  }
  return 0;
}
