// Test support: an in-memory writer that reports a full file from its
// Limit-th record on, as a DBF, SHP or TAB file past the 2 GB limit does,
// for the callers' stop at a full file.
#pragma once

#include <cstdint>
#include <string>

#include "giswriter/kovra_giswriter_array.h"

namespace kovra::testsupport {

struct TFillingWriter : TGISWriterArray {
  int32_t Limit = 0;
  // Set to the records written when the writer is closed (borrowed; may be null).
  int32_t* ClosedWith = nullptr;

  void AddObject(int32_t NumParts, bool multiPolygon, const std::string& Attrib) override {
    TGISWriterArray::AddObject(NumParts, multiPolygon, Attrib);
    if (WrittenRecords() >= Limit) fFileIsFull = true;
  }
  void Close() override {
    TGISWriterArray::Close();
    if (ClosedWith) *ClosedWith = WrittenRecords();
  }
};

}  // namespace kovra::testsupport
