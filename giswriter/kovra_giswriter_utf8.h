// Writers whose text is UTF-8 whatever code page they are given, for the
// callers that write text of several scripts, which no one Windows code page
// holds.
#pragma once

#include <memory>

#include "giswriter/kovra_giswriter.h"

namespace kovra {

// As TGISWriter::GetGISObject, but CSV, DBF and shapefiles write their text
// in UTF-8, the .dbf with a .cpg saying 65001. KML, GML, GPX, GeoJSON and
// MIF8 write UTF-8 anyway; MIF and TAB keep their code page, as a table
// labelled UTF-8 is not read as such by every reader.
std::unique_ptr<TGISWriter> GetGISObjectUTF8(TGISFormat Inp);

}  // namespace kovra
