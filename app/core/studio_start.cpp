#include "app/core/studio_start.h"

#include "app/core/studio_common.h"
#include "giswriter/kovra_giswriter.h"
#include "routing/kovra_alphashape.h"
#include "search/kovra_spatialsearch.h"

namespace studio {

void LoadLibraries() {
  // Loads the library once; every later question gets the same answer.
  kovra::TGISWriter::MITAB_supported();
  kovra::RegisterSpatialSearch();
  // The network would load the alpha-shape library only at its first
  // construction; a present but broken library stops the start here instead,
  // with its message.
  kovra::RegisterAlphaShapeLoader();
  kovra::LoadAlphaShapeLibrary();
}

void InitAppState() {
  TAppState& s = AppState();
  const std::string base = CommonAppDataFolder();
  s.DataFolder = base.empty() ? std::string() : base + cProgramName + "/";
  s.ProgramFolder = ExeFolder();
}

}  // namespace studio
