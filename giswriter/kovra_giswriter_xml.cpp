/*
 * Writes a layer as KML, as GML 2 with its XSD schema, or as GPX, all in UTF-8 XML. Each writer
 * builds its header in StartHeader and creates its files there. It then gathers each record in
 * FText: the attributes come from SplitAttributes, followed by one part per WriteSection. The
 * record is written in one piece only when its last part arrives, so AbandonObject can drop a
 * half-built record by clearing FText and taking back its count. KML and GPX convert points to
 * longitude and latitude through TLonLatTransform; GML keeps the writer's coordinates and names
 * their EPSG code. GML and GPX write bound placeholders into the header, and PatchBounds fills
 * them at Close from what ExtendBounds collected.
 */
#include "giswriter/kovra_giswriter_xml.h"

#include <unicode/uchar.h>

#include <charconv>

#include "foundation/kovra_functions.h"
#include "foundation/kovra_textfilewriter.h"
#include "giswriter/kovra_giswriter_shared.h"
#include "platform/kovra_codepage.h"

namespace kovra {

namespace {

constexpr std::string_view cKMLNamespace = "http://www.opengis.net/kml/2.2";
constexpr std::string_view cGMLNamespace = "http://www.opengis.net/gml";
constexpr std::string_view cXSNamespace = "http://www.w3.org/2001/XMLSchema";
constexpr std::string_view cXSINamespace = "http://www.w3.org/2001/XMLSchema-instance";
constexpr std::string_view cGMLFeatureSchema = "http://schemas.opengis.net/gml/2.1.2/feature.xsd";
constexpr std::string_view cGPXNamespace = "http://www.topografix.com/GPX/1/1";
constexpr std::string_view cGPXSchema = "http://www.topografix.com/GPX/1/1/gpx.xsd";
// SetBoundsOffset takes positions in the file, and the mark comes before the header text, so each
// offset is t.size() plus these bytes.
constexpr size_t cBOMBytes = 3;  // EF BB BF in front of the XML files

// --- XML names ---------------------------------------------------------------

// Name characters of XML 1.0 (5th edition), without ':'.
bool IsXML5NameStart(char32_t c) {
  // The 5th edition's NameStartChar ranges. ':' is left out so the name is also an NCName, usable
  // without a prefix.
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// A name character is any start character, plus '-', '.', the digits, U+00B7 and the combining
// ranges.
bool IsXML5NameChar(char32_t c) {
  return IsXML5NameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The 4th edition's classes (Appendix B: Unicode 2.0 letters, digits and
// marks of the BMP below the compatibility area, without compatibility
// decompositions), approximated through the character database.
bool IsXML4Candidate(char32_t c) {
  // Code points from U+F900 upward are refused: that covers the compatibility area and everything
  // outside the BMP.
  if (c >= 0xF900) return false;
  UVersionInfo age;
  u_charAge(UChar32(c), age);
  // u_charAge gives the Unicode version that first assigned c, so a character added in 3.0 or
  // later is refused here.
  if (age[0] > 2 || (age[0] == 2 && age[1] > 0)) return false;
  // Canonical decompositions are allowed and compatibility ones are refused; U+01C4, for example,
  // decomposes as <compat> and so is out.
  const int32_t dt = u_getIntPropertyValue(UChar32(c), UCHAR_DECOMPOSITION_TYPE);
  return dt == U_DT_NONE || dt == U_DT_CANONICAL;
}

bool IsXML4Letter(char32_t c) {
  // ASCII is settled directly and only letters pass; '_' is admitted as a start by IsNameStart.
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  // These are accepted outright: the switch below takes no modifier letters, but the 4th edition
  // counts these few as letters.
  if ((c >= 0x2BB && c <= 0x2C1) || c == 0x559 || c == 0x6E5 || c == 0x6E6) return true;
  if (!IsXML4Candidate(c)) return false;
  // Lu, Ll, Lt, Lo and Nl count as letters. Other modifier letters are admitted only as name
  // characters, by IsXML4NameChar.
  switch (u_charType(UChar32(c))) {
    case U_LOWERCASE_LETTER:
    case U_UPPERCASE_LETTER:
    case U_OTHER_LETTER:
    case U_TITLECASE_LETTER:
    case U_LETTER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool IsXML4NameChar(char32_t c) {
  // ASCII name characters are letters, digits, '_', '-' and '.'; ':' is left out, as in the 5th
  // edition test.
  if (c < 0x80)
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  if (c == 0xB7 || IsXML4Letter(c)) return true;
  if (!IsXML4Candidate(c)) return false;
  // These categories stand in for the 4th edition's CombiningChar, Extender and Digit classes,
  // within the same age and decomposition limits.
  switch (u_charType(UChar32(c))) {
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_NON_SPACING_MARK:
    case U_MODIFIER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
      return true;
    default:
      return false;
  }
}

// Names must hold in both editions: xmllint reads the 5th, expat (GDAL) the 4th.
bool IsNameStart(char32_t c) { return c == '_' || (IsXML5NameStart(c) && IsXML4Letter(c)); }
bool IsNameChar(char32_t c) { return IsXML5NameChar(c) && IsXML4NameChar(c); }

// The tags around one part of a line or region record: KML and GML differ
// only in them.
struct TPartTags {
  std::string_view LineOpen, LineClose;
  // PolygonClose is declared before PolygonOpen, so the braced initialisers below give the close
  // tag third and the open tag fourth.
  std::string_view PolygonClose, PolygonOpen;
  std::string_view OuterOpen, OuterClose, InnerOpen, InnerClose;
  std::string_view RingOpen, RingClose;
};

// Each KML tag ends its own line with CRLF. The values follow the field order of TPartTags.
constexpr TPartTags cKMLPartTags{"<LineString>\r\n",        "</LineString>\r\n",      "</Polygon>\r\n",
                                 "<Polygon>\r\n",           "<outerBoundaryIs>\r\n", "</outerBoundaryIs>\r\n",
                                 "<innerBoundaryIs>\r\n",   "</innerBoundaryIs>\r\n", "<LinearRing>\r\n",
                                 "</LinearRing>\r\n"};
// GML writes no line breaks, and each line string or polygon is wrapped in the member element of
// its multi-geometry.
constexpr TPartTags cGMLPartTags{"<gml:lineStringMember><gml:LineString>",
                                 "</gml:LineString></gml:lineStringMember>",
                                 "</gml:Polygon></gml:polygonMember>",
                                 "<gml:polygonMember><gml:Polygon>",
                                 "<gml:outerBoundaryIs>",
                                 "</gml:outerBoundaryIs>",
                                 "<gml:innerBoundaryIs>",
                                 "</gml:innerBoundaryIs>",
                                 "<gml:LinearRing>",
                                 "</gml:LinearRing>"};

// One part: a line string in a line table; in a region table an outer ring
// (closing the polygon before it, when one is open) or a hole.
template <typename Coordinates>
void AppendPart(std::string& t, const TPartTags& Tags, TObjectTypes Kind, bool StartsPolygon, bool& Previous,
                Coordinates AppendCoordinates) {
  // For any other Kind, such as points, nothing is added and AppendCoordinates never runs.
  if (Kind == otPline) {
    t += Tags.LineOpen;
    AppendCoordinates();
    t += Tags.LineClose;
  } else if (Kind == otRegion) {
    if (StartsPolygon) {
      // Previous records whether a polygon is open; the caller resets it per record. Parts given
      // as outer, hole, outer produce: open, outer, inner, close, open, outer. The last close is
      // left to WriteSection.
      if (Previous) t += Tags.PolygonClose;
      t += Tags.PolygonOpen;
      Previous = true;
    }
    // A part that does not start a polygon is a hole in the open one.
    t += StartsPolygon ? Tags.OuterOpen : Tags.InnerOpen;
    t += Tags.RingOpen;
    AppendCoordinates();
    t += Tags.RingClose;
    t += StartsPolygon ? Tags.OuterClose : Tags.InnerClose;
  }
}

// The KML colour digits: 0x00BBGGRR as six upper-case hex digits BBGGRR.
std::string KMLColor(uint32_t c) {
  std::string s(6, '0');
  // Digits are filled from the right, one nibble at a time, and any bits above the sixth digit are
  // dropped. For example, 0x000000FF gives "0000FF". The caller puts the alpha digits in front.
  for (int i = 5; i >= 0; --i) {
    s[size_t(i)] = cHexDigits[c & 0xF];
    c >>= 4;
  }
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Name, URI and JSON helpers

std::string MakeNCName(std::string_view Name) {
  std::string out;
  out.reserve(Name.size() + 1);
  size_t pos = 0;
  while (pos < Name.size()) {
    const size_t start = pos;
    // NextCodePoint moves pos past one code point. An accepted character's own bytes are copied,
    // so valid UTF-8 is kept as given.
    const char32_t cp = NextCodePoint(Name, pos);
    // An invalid byte decodes as U+FFFD, which no name holds: it becomes '_' too.
    if (IsNameChar(cp) && !(cp == 0xFFFD))
      out.append(Name.substr(start, pos - start));
    else
      out += '_';
  }
  size_t first = 0;
  // The result must begin with a name start, otherwise '_' is put in front. For example, "2nd
  // road" becomes "2nd_road" and then "_2nd_road"; an empty name gives "_".
  if (out.empty() || !IsNameStart(NextCodePoint(out, first))) out.insert(out.begin(), '_');
  return out;
}

// Taken is compared case-sensitively. The first free name of base, base_2, base_3, ... is returned
// and inserted into Taken. If "a_b_2" is already taken, a second "a b" gets "a_b_3".
std::string MakeUniqueNCName(std::string_view Name, std::set<std::string>& Taken) {
  std::string base = MakeNCName(Name);
  if (Taken.insert(base).second) return base;
  for (int64_t k = 2;; ++k) {
    std::string candidate = base + "_" + IntToStr(k);
    if (Taken.insert(candidate).second) return candidate;
  }
}

// RFC 3986's unreserved characters are kept. Every other byte, including each byte of a multi-byte
// UTF-8 character, becomes %XX with upper-case digits: a blank becomes "%20".
std::string PercentEncode(std::string_view S) {
  std::string out;
  out.reserve(S.size());
  for (char ch : S) {
    const unsigned char c = (unsigned char)ch;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += cHexDigits[c >> 4];
      out += cHexDigits[c & 0xF];
    }
  }
  return out;
}

// FloatToStrDot's text is kept when it has no exponent. Otherwise std::to_chars writes the
// shortest fixed-point digits that read back as Value, so 1E-7 becomes "0.0000001".
std::string FloatToStrDecimalDot(double Value) {
  std::string s = FloatToStrDot(Value);  // raises EInvalidOp for NaN and infinities
  if (s.find('E') == std::string::npos) return s;
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// ---------------------------------------------------------------------------
// TGISWriterKML2

TGISWriterKML2::TGISWriterKML2() = default;
TGISWriterKML2::~TGISWriterKML2() = default;

void TGISWriterKML2::StartHeader(int32_t NumFields, TObjectTypes ObjectTypes) {
  TGISWriter::StartHeader(NumFields, ObjectTypes);
  try {
    // The transform is made before any file: an unknown or unconvertible system then raises with
    // nothing created. Fopen is set false so Close has nothing to finish.
    FLonLat = std::make_unique<TLonLatTransform>(*this, FileName + ".kml");
  } catch (...) {
    Fopen = false;  // nothing to finish: no file exists
    throw;
  }
  // The .kml is written in UTF-8 (code page 65001) and recorded among the created files.
  FOutKML = std::make_unique<TTextFileWriter>(FileName + ".kml", 65001, true);
  AddCreatedFile(FileName + ".kml");
  std::string& t = FText;
  t = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";
  t += "<kml xmlns=\"";
  t += cKMLNamespace;
  t += "\">\r\n<Document>\r\n<name>";
  t += EscapeXML(LayerName(FileName));
  t += "</name>\r\n";
  // There is one shared style per kind of table; records keeping the default colour refer to it
  // through styleUrl. Other kinds of table get no style.
  switch (ObjectTypes) {
    case otRegion:
      t += "<Style id=\"region\">\r\n<LineStyle>\r\n<color>ff000000</color>\r\n<width>0</width>\r\n"
           "</LineStyle>\r\n<PolyStyle>\r\n<color>7fffffff</color>\r\n<outline>0</outline>\r\n"
           "</PolyStyle>\r\n</Style>\r\n";
      break;
    case otPline:
      t += "<Style id=\"pline\">\r\n<LineStyle>\r\n<color>ff0000ff</color>\r\n<width>2</width>\r\n"
           "</LineStyle>\r\n</Style>\r\n";
      break;
    case otPoint:
      t += "<Style id=\"point\">\r\n<IconStyle>\r\n<color>ff00ff00</color>\r\n<scale>0.8</scale>\r\n"
           "<Icon>\r\n<href>";
      t += cKMLPointIcon;
      t += "</href>\r\n</Icon>\r\n</IconStyle>\r\n</Style>\r\n";
      break;
    default:
      break;
  }
  FOutKML->write(t);
}

void TGISWriterKML2::BeginPlacemark(const std::string& Attrib) {
  if (!FOutKML) RaiseNoOutput(FileName + ".kml");
  SplitAttributes(Attrib);
  // Placemarks are numbered from 0: the count is read before it is raised, so the first record is
  // named "Record: 0".
  const int32_t n = FWrittenRecords;
  ++FWrittenRecords;
  FText = "<Placemark>\r\n<name>Record: ";
  FText += IntToStr(n);
  FText += "</name>\r\n";
}

void TGISWriterKML2::AppendDescription() {
  // A table without columns gets no description element.
  if (FNumFields <= 0) return;
  std::string& t = FText;
  t += "<description>\r\n<![CDATA[";
  std::string iso;
  for (int32_t i = 1; i <= FNumFields; ++i) {
    // FFieldInfo is numbered from 1 and FSL from 0, so column i's value is FSL[i-1].
    const TFieldInfo& fi = FFieldInfo[size_t(i)];
    const std::string& v = FSL[size_t(i) - 1];
    // Escaped inside the CDATA too: the HTML reader sees entities, and "]]>"
    // can never end the section early.
    t += EscapeXML(fi.Name);
    t += ": ";
    if (IsDateField(fi.FieldType)) {
      // A date or time value not in its compact form leaves the column's label with an empty
      // value.
      if (ISODateValue(fi.FieldType, v, iso)) t += EscapeXML(iso);
    } else if (fi.FieldType == gfLogical) {
      t += IsTrueText(v) ? "True" : "False";
    } else {
      t += EscapeXML(v);
    }
    t += "<br>";
  }
  t += "]]>\r\n</description>\r\n";
}

void TGISWriterKML2::AppendCoordinates(const TFloatPointArrayEx& SegList) {
  FText += "<coordinates>";
  // Apply returns SegList itself when it is already longitude and latitude, otherwise FLonLatPart
  // holding the converted copy; part points to whichever came back.
  const TFloatPointArrayEx* part = &FLonLat->Apply(SegList, FLonLatPart);
  const TFloatPoint* p = part->Pnt.data();
  for (int32_t i = 0; i < part->Count; ++i) {
    AppendFloatDot(FText, p[i].x);
    FText += ',';
    AppendFloatDot(FText, p[i].y);
    FText += ",0.00000 ";
  }
  FText += "</coordinates>\r\n";
}

void TGISWriterKML2::AddPoint(double X, double Y, const std::string& Attrib) {
  // Every point is checked, whatever the table kind; in a table that is not a point table it is
  // then dropped.
  CheckPoint(X, Y);
  if (FObjectTypes != otPoint) return;
  if (!FOutKML) RaiseNoOutput(FileName + ".kml");
  // The point is converted before BeginPlacemark, so a point outside the projection's domain
  // raises before the record is counted.
  FLonLat->Apply(X, Y);
  BeginPlacemark(Attrib);
  AppendDescription();
  FText += "<styleUrl>#point</styleUrl>\r\n<Point>\r\n<coordinates>";
  AppendFloatDot(FText, X);
  FText += ',';
  AppendFloatDot(FText, Y);
  FText += ",0</coordinates>\r\n</Point>\r\n</Placemark>\r\n";
  FOutKML->write(FText);
}

void TGISWriterKML2::StartObject(int32_t NumParts, const std::string& Attrib) {
  BeginPlacemark(Attrib);
  TGISWriter::StartObject(NumParts, Attrib);
  std::string& t = FText;
  if (FObjectTypes == otPline) {
    // A line in the default pen colour refers to the shared style. Another colour gets its own
    // style with alpha FF: a Pen.Color of 0x000000FF gives "FF0000FF".
    if (Pen.Color == DefaultPen.Color) {
      t += "<styleUrl>#pline</styleUrl>\r\n";
    } else {
      t += "<Style>\r\n<LineStyle>\r\n<color>FF";
      t += KMLColor(Pen.Color);
      t += "</color>\r\n<width>2</width>\r\n</LineStyle>\r\n</Style>\r\n";
    }
  } else if (FObjectTypes == otRegion) {
    // A region's fill uses alpha 7F, as the shared region style does.
    if (Brush.fg_color == DefaultBrush.fg_color) {
      t += "<styleUrl>#region</styleUrl>\r\n";
    } else {
      t += "<Style>\r\n<LineStyle>\r\n<color>ff000000</color>\r\n<width>0</width>\r\n</LineStyle>\r\n"
           "<PolyStyle>\r\n<color>7F";
      t += KMLColor(Brush.fg_color);
      t += "</color>\r\n<outline>0</outline>\r\n</PolyStyle>\r\n</Style>\r\n";
    }
  }
  AppendDescription();
  // No polygon is open yet for this record.
  Fprevious = false;
  // A record without parts is written at once, as a Placemark with its description and no
  // geometry.
  if (NumParts <= 0) {
    t += "</Placemark>\r\n";
    FOutKML->write(t);
    return;
  }
  // The Placemark goes out whole after its last part: a part refused on the
  // way leaves no half element in the document.
  if (FObjectTypes == otPline || FObjectTypes == otRegion) t += "<MultiGeometry>\r\n";
}

void TGISWriterKML2::WriteSection(int32_t Index, TFloatPointArrayEx& SegList) {
  TGISWriter::WriteSection(Index, SegList);
  AppendPart(FText, cKMLPartTags, FObjectTypes, StartsPolygon(Index), Fprevious,
             [&] { AppendCoordinates(SegList); });
  // Until FWrittenParts reaches FNumParts the record stays in FText. After the last part, the
  // whole Placemark goes out in a single write.
  if (FWrittenParts != FNumParts) return;
  // A region's last polygon is still open, because AppendPart closes a polygon only when the next
  // outer ring starts.
  if (FObjectTypes == otRegion) FText += "</Polygon>\r\n";
  FText += "</MultiGeometry>\r\n</Placemark>\r\n";
  FOutKML->write(FText);
}

// Nothing of the record has reached the file yet. Clearing FText and taking back BeginPlacemark's
// count makes the next Placemark reuse the number.
void TGISWriterKML2::AbandonObject() {
  FText.clear();
  --FWrittenRecords;
}

void TGISWriterKML2::Close() {
  TGISWriter::Close();
  // Fopen makes the finish happen once. Moving FOutKML out leaves the writer without a file even
  // if the closing write raises.
  if (Fopen) {
    Fopen = false;
    if (auto kml = std::move(FOutKML)) {
      kml->write("</Document>\r\n</kml>\r\n");
      kml->Close();
    }
  }
  // Unfinished records are reported only after the file is closed.
  RaiseUnfinished();
}

// ---------------------------------------------------------------------------
// TGISWriterGML2

TGISWriterGML2::TGISWriterGML2() = default;
TGISWriterGML2::~TGISWriterGML2() = default;

void TGISWriterGML2::StartHeader(int32_t NumFields, TObjectTypes ObjectTypes) {
  TGISWriter::StartHeader(NumFields, ObjectTypes);
  FFileName2 = LayerName(FileName);
  // An srsName of an unknown code would name no system: readers then see
  // none. Without a code the geometries carry no srsName at all.
  const int32_t code = KnownEpsg(*this);
  // The code goes into the XSD comment; FSrsName, with its leading blank, goes into each
  // geometry's opening tag.
  FSrsCode = code > 0 ? IntToStr(code) : std::string();
  FSrsName = code > 0 ? " srsName = 'epsg:" + FSrsCode + "'" : std::string();
  // The collection's own element and type live in the same namespace.
  std::set<std::string> reserved{"Features", "features"};
  FElement = MakeUniqueNCName(FFileName2, reserved);
  // Entry 0 is left empty, so FColumns[i] names column i, as FFieldInfo numbers it.
  FColumns.assign(1, std::string());
  FTaken.clear();
  // The geometry element shares the feature's children.
  if (ObjectTypes != otNone) FTaken.insert("_SHAPE_");
  // The namespace is cGMLNamespaceBase plus the percent-encoded layer name. The schema location is
  // the .xsd's own file name, encoded the same way.
  const std::string ns = std::string(cGMLNamespaceBase) + PercentEncode(FFileName2);
  const std::string xsdName = PercentEncode(FFileName2 + ".xsd");

  std::string& t = FText;
  t = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><Features xmlns=\"";
  t += ns;
  t += "\" xmlns:gml=\"";
  t += cGMLNamespace;
  t += "\" xmlns:xsi=\"";
  t += cXSINamespace;
  t += "\" xsi:schemaLocation=\"";
  t += ns;
  t += ' ';
  t += xsdName;
  t += "\"><gml:boundedBy><gml:Box>";
  // Where the four bound tags stand in the file, for PatchBounds.
  for (int i = 0; i < 2; ++i) {
    t += "<gml:coord>";
    SetBoundsOffset(2 * i, int64_t(cBOMBytes + t.size()));
    t += "<gml:X>";
    t += cBoundsPlaceholder;
    t += "</gml:X>";
    SetBoundsOffset(2 * i + 1, int64_t(cBOMBytes + t.size()));
    t += "<gml:Y>";
    t += cBoundsPlaceholder;
    t += "</gml:Y></gml:coord>";
  }
  t += "</gml:Box></gml:boundedBy>";

  // The schema is built now but written only once both files exist. AddField appends one element
  // per column.
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><schema targetNamespace=\"";
  x += ns;
  x += "\" xmlns:wfs=\"";
  x += ns;
  x += "\" xmlns:gml=\"";
  x += cGMLNamespace;
  x += "\" xmlns=\"";
  x += cXSNamespace;
  x += "\" elementFormDefault=\"qualified\"><import namespace=\"";
  x += cGMLNamespace;
  x += "\" schemaLocation=\"";
  x += cGMLFeatureSchema;
  x += "\"/><element name=\"Features\" type=\"wfs:featuresType\" substitutionGroup=\"gml:_FeatureCollection\"/>"
       "<complexType name=\"featuresType\"><complexContent><extension base=\"gml:AbstractFeatureCollectionType\"/>"
       "</complexContent></complexType><element name=\"";
  x += FElement;
  x += "\" type=\"wfs:";
  x += FElement;
  x += "Type\" substitutionGroup=\"gml:_Feature\"/><complexType name=\"";
  x += FElement;
  x += "Type\"><complexContent><extension base=\"gml:AbstractFeatureType\"><sequence>";

  FOutGML = std::make_unique<TTextFileWriter>(FileName + ".xml", 65001, true);
  AddCreatedFile(FileName + ".xml");
  // The .xml already exists at this point. If the .xsd cannot be made, the .xml writer is released
  // and DropCreatedFiles is called before the error passes on.
  try {
    FOutXSD = std::make_unique<TTextFileWriter>(FileName + ".xsd", 65001, true);
  } catch (...) {
    FOutGML.reset();
    DropCreatedFiles();
    throw;
  }
  AddCreatedFile(FileName + ".xsd");
  // Both headers are written only after both files were created.
  FOutGML->write(t);
  FOutXSD->write(x);
}

void TGISWriterGML2::AddField(const std::string& FieldName, TGISField Field, uint8_t Width, uint8_t decimals) {
  TGISWriter::AddField(FieldName, Field, Width, decimals);
  // After the last declared field the .xsd is closed and released, so any further AddField raises
  // here.
  if (!FOutXSD) RaiseNoOutput(FileName + ".xsd");
  const std::string name = MakeUniqueNCName(FieldName, FTaken);
  FColumns.push_back(name);
  std::string& x = FText;
  x = "<element name=\"";
  x += name;
  x += "\" type=\"";
  // Date and time columns are nillable because BeginFeature writes xsi:nil for values not in their
  // compact form.
  switch (Field) {
    case gfInteger:
    case gfSmallInt: x += "integer\"/>"; break;
    case gfDecimal:
    case gfFloat: x += "double\"/>"; break;
    case gfLogical: x += "boolean\"/>"; break;
    case gfInt64: x += "long\"/>"; break;
    case gfDate: x += "date\" nillable=\"true\"/>"; break;
    case gfTime: x += "time\" nillable=\"true\"/>"; break;
    case gfDateTime: x += "dateTime\" nillable=\"true\"/>"; break;
    default: x += "string\"/>"; break;
  }
  // The last declared field also writes the geometry element, the optional system comment and the
  // closing tags, then closes the schema.
  if (FWrittenFields == FNumFields) {
    switch (FObjectTypes) {
      case otPline: x += "<element name=\"_SHAPE_\" type=\"gml:MultiLineStringPropertyType\"/>"; break;
      case otRegion: x += "<element name=\"_SHAPE_\" type=\"gml:MultiPolygonPropertyType\"/>"; break;
      case otPoint: x += "<element name=\"_SHAPE_\" type=\"gml:PointPropertyType\"/>"; break;
      default: break;
    }
    // GML 2 has no place for a layer's system in a schema; GDAL, given a
    // schema, reads the system from this comment after the geometry element
    // instead of scanning the geometries' srsName.
    if (FObjectTypes != otNone && !FSrsCode.empty()) x += "<!-- srsName=\"EPSG:" + FSrsCode + "\" -->";
    x += "</sequence></extension></complexContent></complexType></schema>";
    FOutXSD->write(x);
    auto xsd = std::move(FOutXSD);
    xsd->Close();
    return;
  }
  FOutXSD->write(x);
}

void TGISWriterGML2::BeginFeature(const std::string& Attrib) {
  if (!FOutGML) RaiseNoOutput(FileName + ".xml");
  SplitAttributes(Attrib);
  ++FWrittenRecords;
  std::string& t = FText;
  t = "<gml:featureMember><";
  t += FElement;
  t += '>';
  // Columns a producer never declared still get names (not in the schema).
  while (FColumns.size() <= size_t(FNumFields))
    FColumns.push_back(MakeUniqueNCName(FFieldInfo[FColumns.size()].Name, FTaken));
  std::string iso;
  for (int32_t i = 1; i <= FNumFields; ++i) {
    const TFieldInfo& fi = FFieldInfo[size_t(i)];
    const std::string& name = FColumns[size_t(i)];
    const std::string& v = FSL[size_t(i) - 1];
    t += '<';
    t += name;
    if (IsDateField(fi.FieldType)) {
      if (!ISODateValue(fi.FieldType, v, iso)) {
        t += " xsi:nil=\"true\"/>";
        continue;
      }
      t += '>';
      t += EscapeXML(iso);
    } else if (fi.FieldType == gfLogical) {
      // Logical columns are written as 1 or 0, the xs:boolean values the schema declares.
      t += IsTrueText(v) ? ">1" : ">0";
    } else {
      t += '>';
      t += EscapeXML(v);
    }
    t += "</";
    t += name;
    t += '>';
  }
}

void TGISWriterGML2::EndFeature() {
  FText += "</";
  FText += FElement;
  FText += "></gml:featureMember>";
}

void TGISWriterGML2::AppendCoordinates(const TFloatPointArrayEx& SegList) {
  FText += "<gml:coordinates>";
  // GML keeps the writer's own coordinates, with no conversion.
  const TFloatPoint* p = SegList.Pnt.data();
  for (int32_t i = 0; i < SegList.Count; ++i) {
    AppendFloatDot(FText, p[i].x);
    FText += ',';
    AppendFloatDot(FText, p[i].y);
    FText += ' ';
  }
  for (int32_t i = 0; i < SegList.Count; ++i) ExtendBounds(p[i].x, p[i].y);
  FText += "</gml:coordinates>";
}

void TGISWriterGML2::AddPoint(double X, double Y, const std::string& Attrib) {
  CheckPoint(X, Y);
  // BeginFeature raises when the file is missing. The bounds grow only after the feature text is
  // complete.
  if (FObjectTypes != otPoint) return;
  BeginFeature(Attrib);
  FText += "<_SHAPE_><gml:Point";
  FText += FSrsName;
  FText += "><gml:coordinates>";
  AppendFloatDot(FText, X);
  FText += ',';
  AppendFloatDot(FText, Y);
  FText += "</gml:coordinates></gml:Point></_SHAPE_>";
  EndFeature();
  ExtendBounds(X, Y);
  FOutGML->write(FText);
}

void TGISWriterGML2::StartObject(int32_t NumParts, const std::string& Attrib) {
  BeginFeature(Attrib);
  TGISWriter::StartObject(NumParts, Attrib);
  std::string& t = FText;
  // A table without object type writes features that carry only their attributes.
  if (FObjectTypes != otNone) t += "<_SHAPE_>";
  Fprevious = false;
  if (NumParts <= 0) {
    // A record without parts keeps an empty _SHAPE_ element in a table with geometry.
    if (FObjectTypes != otNone) t += "</_SHAPE_>";
    EndFeature();
    FOutGML->write(t);
    return;
  }
  // The feature goes out whole after its last part (see KML).
  if (FObjectTypes == otPline)
    t += "<gml:MultiLineString" + FSrsName + ">";
  else if (FObjectTypes == otRegion)
    t += "<gml:MultiPolygon" + FSrsName + ">";
}

void TGISWriterGML2::WriteSection(int32_t Index, TFloatPointArrayEx& SegList) {
  TGISWriter::WriteSection(Index, SegList);
  AppendPart(FText, cGMLPartTags, FObjectTypes, StartsPolygon(Index), Fprevious,
             [&] { AppendCoordinates(SegList); });
  // Once the last part arrives, the open polygon, the multi-geometry, _SHAPE_ and the feature are
  // closed, and the record is written in one go.
  if (FWrittenParts != FNumParts) return;
  if (FObjectTypes == otRegion)
    FText += "</gml:Polygon></gml:polygonMember></gml:MultiPolygon>";
  else if (FObjectTypes == otPline)
    FText += "</gml:MultiLineString>";
  FText += "</_SHAPE_>";
  EndFeature();
  FOutGML->write(FText);
}

void TGISWriterGML2::AbandonObject() {
  FText.clear();
  --FWrittenRecords;
}

void TGISWriterGML2::Close() {
  TGISWriter::Close();
  if (Fopen) FinishFiles();
  RaiseUnfinished();
}

void TGISWriterGML2::FinishFiles() {
  // Fopen is cleared first, so a second Close finishes nothing.
  Fopen = false;
  auto xml = std::move(FOutGML);
  auto xsd = std::move(FOutXSD);  // still open only when columns are missing
  if (xsd) xsd->Close();
  if (!xml) return;
  xml->write("</Features>");
  xml->Close();
  // The placeholders are patched only when the collected minimum X is not above the maximum.
  if (FXMinG <= FXMaxG) PatchBounds(".xml", "<gml:X>", "<gml:Y>", "<gml:X>", "<gml:Y>");
}

// ---------------------------------------------------------------------------
// TGISWriterGPX

TGISWriterGPX::TGISWriterGPX() = default;
TGISWriterGPX::~TGISWriterGPX() = default;

void TGISWriterGPX::StartHeader(int32_t NumFields, TObjectTypes ObjectTypes) {
  TGISWriter::StartHeader(NumFields, ObjectTypes);
  // Polygons are refused before any file exists, and Fopen is set false so Close has nothing to
  // finish.
  if (ObjectTypes == otRegion) {
    Fopen = false;  // nothing to finish: no file exists
    throw Exception("GPX format do not support polygon output");
  }
  try {
    FLonLat = std::make_unique<TLonLatTransform>(*this, FileName + ".gpx");
  } catch (...) {
    Fopen = false;
    throw;
  }
  // FColumns is emptied here so that AppendExtensions names the columns at the first record, after
  // every AddField.
  FColumns.clear();
  FTaken.clear();
  std::string& t = FText;
  t = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<gpx version=\"1.1\" creator=\"kovra4\" xmlns:xsi=\"";
  t += cXSINamespace;
  t += "\" xmlns:kovra4=\"";
  t += cKovra4Namespace;
  t += "\" xmlns=\"";
  t += cGPXNamespace;
  t += "\" xsi:schemaLocation=\"";
  t += cGPXNamespace;
  t += ' ';
  t += cGPXSchema;
  t += "\">\r\n<metadata><bounds";
  // The attribute names are given in offset order 0 to 3, the same order PatchBounds receives its
  // tags in. Each offset points at the name, after the blank.
  static const char* tags[4] = {"minlon=\"", "minlat=\"", "maxlon=\"", "maxlat=\""};
  for (int i = 0; i < 4; ++i) {
    t += ' ';
    SetBoundsOffset(i, int64_t(cBOMBytes + t.size()));
    t += tags[i];
    t += cBoundsPlaceholder;
    t += '"';
  }
  t += "/></metadata>\r\n";
  // Unlike GML, the file is created only once its whole header is built.
  FOutGPX = std::make_unique<TTextFileWriter>(FileName + ".gpx", 65001, true);
  AddCreatedFile(FileName + ".gpx");
  FOutGPX->write(t);
}

void TGISWriterGPX::AppendExtensions() {
  // Names are built again from scratch whenever FColumns does not hold NumFields + 1 entries.
  // Entry 0 stays empty, and each name is unique within this table.
  if (FColumns.size() != size_t(FNumFields) + 1) {
    FColumns.assign(1, std::string());
    FTaken.clear();
    for (int32_t i = 1; i <= FNumFields; ++i) FColumns.push_back(MakeUniqueNCName(FFieldInfo[size_t(i)].Name, FTaken));
  }
  std::string& t = FText;
  t += "  <extensions>\r\n";
  std::string v;
  for (int32_t i = 1; i <= FNumFields; ++i) {
    const TFieldInfo& fi = FFieldInfo[size_t(i)];
    v = FSL[size_t(i) - 1];
    std::string iso;
    // A date value not in its compact form is written as given, not left out as GML does. Logical
    // columns appear as True or False.
    if (IsDateField(fi.FieldType) && ISODateValue(fi.FieldType, v, iso))
      v = iso;
    else if (fi.FieldType == gfLogical)
      v = IsTrueText(v) ? "True" : "False";
    t += "    <kovra4:";
    t += FColumns[size_t(i)];
    t += '>';
    t += EscapeXML(v);
    t += "</kovra4:";
    t += FColumns[size_t(i)];
    t += ">\r\n";
  }
  t += "  </extensions>\r\n";
}

void TGISWriterGPX::AppendLonLat(double X, double Y) {
  FText += " lon=\"";
  // Exponent-free text is used because GPX's lon and lat are decimals. For NaN or infinity this
  // raises.
  FText += FloatToStrDecimalDot(X);
  FText += "\" lat=\"";
  FText += FloatToStrDecimalDot(Y);
  FText += "\">";
}

void TGISWriterGPX::AddPoint(double X, double Y, const std::string& Attrib) {
  CheckPoint(X, Y);
  if (FObjectTypes != otPoint) return;
  if (!FOutGPX) RaiseNoOutput(FileName + ".gpx");
  // The point is converted before the record is counted; the bounds collect longitude and
  // latitude.
  FLonLat->Apply(X, Y);
  FText = "<wpt";
  AppendLonLat(X, Y);
  FText += "\r\n";
  SplitAttributes(Attrib);
  ++FWrittenRecords;
  AppendExtensions();
  FText += "</wpt>\r\n";
  ExtendBounds(X, Y);
  FOutGPX->write(FText);
}

void TGISWriterGPX::StartObject(int32_t NumParts, const std::string& Attrib) {
  // The base call runs for every record, including those GPX leaves out.
  TGISWriter::StartObject(NumParts, Attrib);
  // Routes have one part; other records are left out and not counted.
  if (NumParts != 1) return;
  if (!FOutGPX) RaiseNoOutput(FileName + ".gpx");
  SplitAttributes(Attrib);
  ++FWrittenRecords;
  // Written with its one part (see KML).
  FText = "<rte>\r\n";
  AppendExtensions();
}

void TGISWriterGPX::WriteSection(int32_t Index, TFloatPointArrayEx& SegList) {
  TGISWriter::WriteSection(Index, SegList);
  // A record with several parts was never started as a route, so its parts only pass the base
  // bookkeeping.
  if (FNumParts != 1) return;
  const TFloatPointArrayEx* part = &FLonLat->Apply(SegList, FLonLatPart);
  const TFloatPoint* p = part->Pnt.data();
  for (int32_t i = 0; i < part->Count; ++i) {
    // Each vertex becomes an rtept, and the route goes out in one write with its single part.
    FText += "  <rtept";
    AppendLonLat(p[i].x, p[i].y);
    FText += "\r\n  </rtept>\r\n";
  }
  for (int32_t i = 0; i < part->Count; ++i) ExtendBounds(p[i].x, p[i].y);
  FText += "</rte>\r\n";
  FOutGPX->write(FText);
}

void TGISWriterGPX::AbandonObject() {
  // This repeats StartObject's test, so only a started route gives back its count.
  if (FNumParts != 1) return;  // such records are neither written nor counted
  FText.clear();
  --FWrittenRecords;
}

void TGISWriterGPX::Close() {
  TGISWriter::Close();
  if (Fopen) FinishFile();
  RaiseUnfinished();
}

void TGISWriterGPX::FinishFile() {
  Fopen = false;
  auto gpx = std::move(FOutGPX);
  // Without a file, as after a failed header, there is nothing to close or patch.
  if (!gpx) return;
  gpx->write("</gpx>");
  gpx->Close();
  // The bounds are xsd:decimal: no E-notation.
  if (FXMinG <= FXMaxG) PatchBounds(".gpx", "minlon=\"", "minlat=\"", "maxlon=\"", "maxlat=\"", true);
}

}  // namespace kovra
