// The MIF reader of the import on arbitrary files. The input is two files
// (fuzz_files.h): the .mif and the .mid. The flag byte: bit 0 degrees given
// (else the unit comes from the header), bit 1 loops allowed, bit 2 z-levels
// from fields 0 and 1 of the .mid, bit 3 a second list entry, the same file
// again, bit 4 the attribute import's check of the .mid's columns 0 and 1
// as its .mif declares them (code page, delimiter, columns). A run either
// reads every object or raises the library's error; a run that raised leaves
// no vertex file, and a finished one leaves vertex files that agree. The
// header reader alone must agree with the run about the file, and find each
// declared column by its name.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_files.h"
#include "fuzz_import.h"
#include "import/kovra_import_mif.h"
#include "import/kovra_importattributes.h"

namespace fs = std::filesystem;
using namespace kovra::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TTwoFiles in = SplitTwoFiles(data, size);
  const fs::path dir = ImportFolder("mif");
  const std::string mif = (dir / "in" / "roads.mif").string();
  WriteFile(mif, in.First);
  WriteFile(dir / "in" / "roads.mid", in.Second);

  try {
    const kovra::TMifHeader h = kovra::ReadMifHeader(mif);
    if (h.Size != int64_t(in.First.size()) || h.DataOffset < 0 || h.DataOffset > h.Size) std::abort();
    // A declared name leads to its first declaration, never past it.
    for (size_t k = 0; k < h.Columns.size(); ++k) {
      const int32_t at = h.ColumnIndex(h.Columns[k]);
      if (at < 0 || size_t(at) > k || !kovra::SameTextAscii(h.Columns[size_t(at)], h.Columns[k])) std::abort();
    }
  } catch (const kovra::Exception&) {
  }

  if (in.Flags & 16) {
    kovra::TImportAttributes attributes;
    attributes.Add((dir / "in" / "roads.mid").string());
    try {
      attributes.CheckColumn(1, "", kovra::fkCSV);
      attributes.CheckExternalID(0, "", kovra::fkCSV, true);
    } catch (const kovra::Exception&) {
    }
  }

  TReadOnlyImport imp;
  imp.Add(mif);
  if (in.Flags & 8) imp.Add(mif);
  if (in.Flags & 1) imp.SetCoordinateUnit(kovra::cuDeg);
  imp.SetAllowLoops((in.Flags & 2) != 0);
  if (in.Flags & 4) {
    imp.SetZFromField(0);
    imp.SetZToField(1);
  }
  RunReadStage(imp, dir / "out");
  return 0;
}
