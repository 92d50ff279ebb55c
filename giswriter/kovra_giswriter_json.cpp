/*
 * Writes features as a GeoJSON FeatureCollection, either to a UTF-8 file or, when no file name is
 * given, to an in-memory string that Close stores in GeoJSON. TFlexWriter is the sink for both
 * cases. StartHeader writes the collection's opening and an optional crs member. BeginFeature
 * builds each feature's properties in FText, and AddPoint or StartObject plus WriteSection then
 * add the geometry and pass the finished feature text to the sink. AbandonObject drops a
 * half-built feature and takes back its count. Close writes the closing brackets.
 */
#include "giswriter/kovra_giswriter_json.h"

#include "foundation/kovra_functions.h"
#include "foundation/kovra_textfilewriter.h"
#include "giswriter/kovra_giswriter_shared.h"
#include "platform/kovra_codepage.h"

namespace kovra {

namespace {

// Only moves i forward past a run of ASCII digits and stops at the first non-digit or the end, so
// callers compare i before and after to learn whether any digit was there.
void AppendDigits(std::string_view s, size_t& i) {
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
}

void AppendHex4(std::string& out, uint32_t u) {
  out += "\\u";
  out += cHexDigits[(u >> 12) & 0xF];
  out += cHexDigits[(u >> 8) & 0xF];
  out += cHexDigits[(u >> 4) & 0xF];
  out += cHexDigits[u & 0xF];
}

void AppendEscapeJSON(std::string& out, std::string_view S) {
  size_t pos = 0;
  while (pos < S.size()) {
    const unsigned char b = (unsigned char)S[pos];
    if (b >= 32 && b <= 126 && b != '"' && b != '/' && b != '\\') {
      out += char(b);
      ++pos;
      continue;
    }
    const char32_t cp = NextCodePoint(S, pos);
    switch (cp) {
      case 8: out += "\\b"; break;
      case 9: out += "\\t"; break;
      case 10: out += "\\n"; break;
      case 12: out += "\\f"; break;
      case 13: out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '/': out += "\\/"; break;
      case '\\': out += "\\\\"; break;
      default:
        // Code points beyond U+FFFF become a UTF-16 surrogate pair; for U+1F600, u is 0xF600, the
        // high half is 0xD800 + 0x3D = 0xD83D and the low half is 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
          const uint32_t u = uint32_t(cp) - 0x10000;
          AppendHex4(out, 0xD800 + (u >> 10));
          AppendHex4(out, 0xDC00 + (u & 0x3FF));
        } else {
          AppendHex4(out, uint32_t(cp));
        }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// JSON texts

std::string EscapeJSON(std::string_view S) {
  std::string out;
  // The escaped text is never shorter than S, because every byte yields at least one output
  // character.
  out.reserve(S.size());
  AppendEscapeJSON(out, S);
  return out;
}

// Follows the JSON number grammar: an optional minus, then a single 0 or a digit run not starting
// with 0, an optional fraction with at least one digit, and an optional exponent with an optional
// sign and at least one digit, with nothing after it; "-0.5e+3" passes, while "+1", "01", "1.",
// ".5" and "" fail.
bool IsJSONNumber(std::string_view S) {
  size_t i = 0;
  if (i < S.size() && S[i] == '-') ++i;
  if (i >= S.size()) return false;
  if (S[i] == '0') {
    ++i;
  } else if (S[i] >= '1' && S[i] <= '9') {
    AppendDigits(S, i);
  } else {
    return false;
  }
  if (i < S.size() && S[i] == '.') {
    // d marks where the fraction digits begin; if no digit follows the dot, i is still d and "1."
    // is refused.
    const size_t d = ++i;
    AppendDigits(S, i);
    if (i == d) return false;
  }
  if (i < S.size() && (S[i] == 'e' || S[i] == 'E')) {
    ++i;
    if (i < S.size() && (S[i] == '+' || S[i] == '-')) ++i;
    const size_t d = i;
    AppendDigits(S, i);
    if (i == d) return false;
  }
  return i == S.size();
}

// ---------------------------------------------------------------------------
// TFlexWriter

TFlexWriter::TFlexWriter(const std::string& filename) : fFileStyle(!filename.empty()) {
  if (fFileStyle)
    f = std::make_unique<TTextFileWriter>(filename, 65001, false);
  else
    SB.reserve(1 << 16);
}

TFlexWriter::~TFlexWriter() = default;

void TFlexWriter::append(std::string_view s) {
  if (fFileStyle) {
    // Close moves f out, so any write after Close lands here and throws.
    if (!f) throw EWriteError("Stream write error");
    f->write(s);
  } else {
    SB.append(s);  // std::string grows geometrically
  }
}

void TFlexWriter::clear() {
  // File output has already been written, so only in-memory text can be dropped.
  if (!fFileStyle) SB.clear();
}

std::string TFlexWriter::TakeString() {
  std::string out = std::move(SB);
  // The content of a moved-from string is unspecified; clearing it leaves SB empty for any later
  // appends.
  SB.clear();
  return out;
}

void TFlexWriter::Close() {
  // Moving f out first makes a second Close do nothing and makes a later append throw.
  auto file = std::move(f);
  if (file) file->Close();
}

// ---------------------------------------------------------------------------
// TGISWriterGeoJSON

TGISWriterGeoJSON::TGISWriterGeoJSON() = default;
TGISWriterGeoJSON::~TGISWriterGeoJSON() = default;

void TGISWriterGeoJSON::StartHeader(int32_t NumFields, TObjectTypes ObjectTypes) {
  TGISWriter::StartHeader(NumFields, ObjectTypes);
  // GeoJSON names a system by its EPSG code only, and its readers take a
  // collection without one for longitude and latitude in WGS 84. Coordinates
  // of another system on the earth whose code is unknown would be read
  // wrongly: refused before any file exists.
  const int32_t code = epsg == cEpsgWGS84 ? cEpsgWGS84 : KnownEpsg(*this);
  if (code <= 0 && OnTheEarth(*this)) {
    Fopen = false;  // nothing to finish: no file exists
    throw Exception("Cannot write " + (FileName.empty() ? std::string("GeoJSON") : FileName + ".geojson") +
                    ": GeoJSON names a coordinate system only by its EPSG code, and none is known for " +
                    SRSName(*this) +
                    "; its readers would take the coordinates for longitude and latitude (WGS 84). "
                    "Write a format that carries the system (MIF, TAB or shapefile)");
  }
  // Emptying FKeys forces BeginFeature to rebuild the escaped field names for this header's
  // fields.
  FKeys.clear();
  s = std::make_unique<TFlexWriter>(FileName.empty() ? std::string() : FileName + ".geojson");
  // Only a named file is recorded as created, because in-memory output creates none.
  if (!FileName.empty()) AddCreatedFile(FileName + ".geojson");
  std::string& t = FText;
  t = "{\"type\":\"FeatureCollection\",";
  // A plane not placed on the earth (or a system not given at all) has no
  // code to name: the member is left out.
  if (code != cEpsgWGS84 && code > 0) {
    // For code 3857, for example, this writes
    // "crs":{"type":"name","properties":{"name":"EPSG:3857"}},.
    t += "\"crs\":{\"type\":\"name\",\"properties\":{\"name\":\"EPSG:";
    t += IntToStr(code);
    t += "\"}},";
  }
  t += "\"features\":[";
  s->append(t);
}

void TGISWriterGeoJSON::BeginFeature(const std::string& Attrib) {
  // Without a sink, because the header was never started or Close has already run, no feature can
  // be written.
  if (!s) RaiseNoOutput(FileName.empty() ? std::string("GeoJSON") : FileName + ".geojson");
  SplitAttributes(Attrib);
  // FKeys follows FFieldInfo's 1-based numbering, with an empty placeholder in slot 0, so a
  // complete set has FNumFields + 1 entries; any other size means the first feature or a changed
  // field count, and the set is rebuilt.
  if (FKeys.size() != size_t(FNumFields) + 1) {
    FKeys.assign(1, std::string());
    for (int32_t i = 1; i <= FNumFields; ++i) FKeys.push_back(EscapeJSON(FFieldInfo[size_t(i)].Name));
  }
  std::string& t = FText;
  t.clear();
  // FWrittenRecords counts features begun, so every feature after the first is preceded by a
  // comma; AbandonObject takes the count back, so a dropped first feature leaves no leading comma.
  if (FWrittenRecords > 0) t += ',';
  ++FWrittenRecords;
  t += "{\"type\":\"Feature\",\"properties\":{";
  for (int32_t i = 1; i <= FNumFields; ++i) {
    const TFieldInfo& fi = FFieldInfo[size_t(i)];
    // FSL is read as holding field i's value at 0-based position i - 1, so after SplitAttributes
    // it needs at least FNumFields entries.
    const std::string& v = FSL[size_t(i) - 1];
    if (i > 1) t += ',';
    t += '"';
    t += FKeys[size_t(i)];
    t += "\":";
    switch (fi.FieldType) {
      case gfInteger:
      case gfSmallInt:
      case gfDecimal:
      case gfFloat:
      case gfInt64:
        // A text that is no JSON number would break the whole document.
        t += IsJSONNumber(v) ? std::string_view(v) : std::string_view("null");
        break;
      case gfDate:
        t += '"';
        AppendEscapeJSON(t, FormatISODate(v));
        t += '"';
        break;
      case gfTime:
        t += '"';
        AppendEscapeJSON(t, FormatISOTime(v));
        t += '"';
        break;
      case gfDateTime:
        t += '"';
        AppendEscapeJSON(t, FormatISODateTime(v));
        t += '"';
        break;
      case gfLogical:
        // Logical values go out as the JSON strings "true" and "false", not as JSON booleans.
        t += IsTrueText(v) ? "\"true\"" : "\"false\"";
        break;
      default:
        t += '"';
        AppendEscapeJSON(t, v);
        t += '"';
        break;
    }
  }
  // The feature is left open after "geometry": the geometry and the two closing braces are added
  // by the caller.
  t += "},\"geometry\":";
}

// Writes the first Count points as [[x,y],...]; a Count of 0 gives [].
void TGISWriterGeoJSON::AppendPositions(const TFloatPointArrayEx& SegList) {
  std::string& t = FText;
  t += '[';
  const TFloatPoint* p = SegList.Pnt.data();
  for (int32_t i = 0; i < SegList.Count; ++i) {
    if (i > 0) t += ',';
    t += '[';
    AppendFloatDot(t, p[i].x);
    t += ',';
    AppendFloatDot(t, p[i].y);
    t += ']';
  }
  t += ']';
}

void TGISWriterGeoJSON::AddPoint(double X, double Y, const std::string& Attrib) {
  // CheckPoint runs before BeginFeature, so if it throws, no feature has been counted or built.
  CheckPoint(X, Y);
  BeginFeature(Attrib);
  FText += "{\"type\":\"Point\",\"coordinates\":[";
  AppendFloatDot(FText, X);
  FText += ',';
  AppendFloatDot(FText, Y);
  FText += "]}}";
  s->append(FText);
}

void TGISWriterGeoJSON::StartObject(int32_t NumParts, const std::string& Attrib) {
  BeginFeature(Attrib);
  TGISWriter::StartObject(NumParts, Attrib);
  std::string& t = FText;
  // A record with no parts, or a layer that is neither polyline nor region, gets "geometry":null
  // and is sent to the sink at once.
  if (NumParts <= 0 || (FObjectTypes != otPline && FObjectTypes != otRegion)) {
    t += "null}";
    s->append(t);
    return;
  }
  // The feature goes out whole after its last part: a part refused on the
  // way leaves no half feature in the collection.
  t += "{\"type\":\"";
  // A single polyline part is a LineString and several make a MultiLineString; a region's type
  // follows FmultiPolygon, not its part count.
  if (FObjectTypes == otPline)
    t += NumParts == 1 ? "LineString" : "MultiLineString";
  else
    t += FmultiPolygon ? "MultiPolygon" : "Polygon";
  t += "\",\"coordinates\":";
}

void TGISWriterGeoJSON::WriteSection(int32_t Index, TFloatPointArrayEx& SegList) {
  // first and last come from FPartIndex as it stands before the base WriteSection call.
  const bool first = FPartIndex == 0;
  const bool last = FPartIndex == FNumParts - 1;
  const bool starts = FObjectTypes == otRegion && StartsPolygon(Index);
  if (starts && !first && !FmultiPolygon)
    throw Exception("Region record with several polygons must be declared multiPolygon");
  TGISWriter::WriteSection(Index, SegList);
  std::string& t = FText;
  if (FObjectTypes == otPline) {
    if (FNumParts > 1) t += first ? "[" : ",";
    AppendPositions(SegList);
    if (last) t += FNumParts > 1 ? "]}}" : "}}";
  } else if (FObjectTypes == otRegion) {
    // One rule for any number of parts: a declared multi-polygon of one part
    // still nests as [[ring]] under its type.
    if (FmultiPolygon && first) t += '[';
    if (starts && !first) t += ']';
    if (!first) t += ',';
    if (starts) t += '[';
    AppendPositions(SegList);
    if (FmultiPolygon && last) t += ']';
    if (last) t += "]}}";
  }
  // Only the last part passes the whole feature to the sink.
  if (last) s->append(t);
}

void TGISWriterGeoJSON::AbandonObject() {
  // The unsent feature text is discarded and its count is taken back, so the next feature's comma
  // stays correct.
  FText.clear();
  --FWrittenRecords;
}

void TGISWriterGeoJSON::Close() {
  TGISWriter::Close();
  // s is moved out, so a second Close skips the tail; in file mode SB was never filled, so
  // TakeString leaves GeoJSON empty.
  if (auto sink = std::move(s)) {
    Fopen = false;
    sink->append("]}");
    GeoJSON = sink->TakeString();
    sink->Close();
  }
  // Runs after the sink is closed, so the collection is already complete and closed whatever it
  // does.
  RaiseUnfinished();
}

}  // namespace kovra
