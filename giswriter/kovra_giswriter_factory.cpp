// The writer factory: the one place that knows every writer class, and where
// the TAB formats fall back to MIF/MID while their library is not loaded.
#include "foundation/kovra_textfilewriter.h"
#include "giswriter/efal.h"
#include "giswriter/kovra_giswriter.h"
#include "giswriter/kovra_giswriter_array.h"
#include "giswriter/kovra_giswriter_dbf.h"
#include "giswriter/kovra_giswriter_json.h"
#include "giswriter/kovra_giswriter_tab.h"
#include "giswriter/kovra_giswriter_text.h"
#include "giswriter/kovra_giswriter_utf8.h"
#include "giswriter/kovra_giswriter_xml.h"
#include "giswriter/mfal.h"
#include "giswriter/mitab.h"
#include "platform/kovra_codepage.h"
#include "platform/kovra_sysutils.h"

namespace kovra {

namespace {

// Wraps any writer class so that it writes UTF-8 only: the constructor sets both the codepage and
// the encoding to UTF-8, and AcceptsCodepage says no to every codepage it is asked about.
template <typename TWriter>
class TUTF8Writer : public TWriter {
public:
  TUTF8Writer() {
    this->FCodepage = cCodePageUTF8;
    this->FEncoding = std::make_unique<TWriterEncoding>(cCodePageUTF8);
  }

protected:
  bool AcceptsCodepage(uint16_t) const override { return false; }
};

// The shapefile writer writes its .cpg itself; a lone .dbf gets one here, as
// one of the layer's files (a dropped layer takes it along).
class TUTF8DBF : public TUTF8Writer<TGISWriterDBF> {
public:
  // The base writer's header comes first. The .cpg is then registered as one of the layer's files
  // before it is written. It holds only the UTF-8 codepage number as digits, so writing it in
  // codepage 1252 does not change its content.
  void StartHeader(int32_t NumFields, TObjectTypes ObjectTypes) override {
    TUTF8Writer<TGISWriterDBF>::StartHeader(NumFields, ObjectTypes);
    AddCreatedFile(FileName + ".cpg");
    TTextFileWriter cpg(FileName + ".cpg", 1252, false);
    cpg.write(IntToStr(cCodePageUTF8));
    cpg.Close();
  }
};

}  // namespace

// The MapInfo library formats (MITAB, MFAL, EFAL, EFALx) break out of the switch when their
// library is not loaded. Any unlisted format takes the default case. Both end at the MIF writer:
// for example, gfEFALx without EFAL loaded gives a TGISWriterMIF.
std::unique_ptr<TGISWriter> TGISWriter::GetGISObject(TGISFormat Inp) {
  switch (Inp) {
    case gfDBF: return std::make_unique<TGISWriterDBF>();
    case gfSHP: return std::make_unique<TGISWriterSHP>();
    case gfCSV: return std::make_unique<TGISWriterCSV>();
    case gfArray: return std::make_unique<TGISWriterArray>();
    case gfGML2: return std::make_unique<TGISWriterGML2>();
    case gfKML2: return std::make_unique<TGISWriterKML2>();
    case gfGeoJSON: return std::make_unique<TGISWriterGeoJSON>();
    case gfMIF8: return std::make_unique<TGISWriterMIF8>();
    case gfGPX: return std::make_unique<TGISWriterGPX>();
    case gfMITAB:
      if (MITAB_supported()) return std::make_unique<TGISWriterMITAB>();
      break;
    case gfMFAL:
      if (MFAL_supported()) return std::make_unique<TGISWriterMFAL>();
      break;
    case gfEFAL:
      if (EFAL_supported()) return std::make_unique<TGISWriterEFAL>();
      break;
    case gfEFALx:
      if (EFAL_supported()) return std::make_unique<TGISWriterEFALx>();
      break;
    default:
      break;
  }
  return std::make_unique<TGISWriterMIF>();
}

// Only CSV, DBF and SHP have UTF-8 forms. Every other format comes from GetGISObject unchanged,
// with the plain writer's codepage handling.
std::unique_ptr<TGISWriter> GetGISObjectUTF8(TGISFormat Inp) {
  switch (Inp) {
    case gfCSV: return std::make_unique<TUTF8Writer<TGISWriterCSV>>();
    case gfDBF: return std::make_unique<TUTF8DBF>();
    case gfSHP: return std::make_unique<TUTF8Writer<TGISWriterSHP>>();
    default: return TGISWriter::GetGISObject(Inp);
  }
}

// Each check asks at call time whether the library is loaded. A format requested after EFAL_Load
// can therefore get an EFAL writer where an earlier request fell back to MIF.
bool TGISWriter::MITAB_supported() { return MITABLoaded(); }
bool TGISWriter::MFAL_supported() { return MFALLoaded(); }
bool TGISWriter::EFAL_supported() { return EFALLoaded(); }
void TGISWriter::EFAL_Load(const std::string& libpath) { LoadEFAL(libpath); }

}  // namespace kovra
