// Test support: writers for the callers' handling of a failing or filling
// output: a CSV writer that raises on its third record, as a full disk
// would, and a shapefile writer that reaches the 2 GB limit early.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/kovra_sysutils.h"
#include "giswriter/kovra_giswriter_dbf.h"
#include "giswriter/kovra_giswriter_text.h"

namespace kovra::testsupport {

class TFailingCSV : public TGISWriterCSV {
protected:
  void StartObject(int32_t NumParts, const std::string& Attrib) override {
    if (++fRecords == 3) throw Exception("disk full");
    TGISWriterCSV::StartObject(NumParts, Attrib);
  }
  // Workers may write records: the count is shared.
  std::atomic<int32_t> fRecords{0};
};

// Its files count as Bias bytes larger: full after a few records without
// writing gigabytes.
class TBiasedSHP : public TGISWriterSHP {
public:
  explicit TBiasedSHP(uint64_t Bias) { FSizeBias = Bias; }
};

}  // namespace kovra::testsupport
