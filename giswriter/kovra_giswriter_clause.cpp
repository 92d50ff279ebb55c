// The text of CoordSys clauses: their words and numbers, parts, datum
// number, unit and Bounds.

#include <algorithm>
#include <charconv>
#include <cmath>

#include "giswriter/kovra_giswriter_srs.h"
#include "giswriter/kovra_giswriter_tab.h"

namespace kovra::srs {

// Succeeds only when from_chars consumes the whole string, so "2.5x" and a padded " 2" both fail.
bool NumberOf(const std::string& S, double& Value) {
  const char* end = S.data() + S.size();
  const auto r = std::from_chars(S.data(), end, Value);
  return r.ec == std::errc() && r.ptr == end;
}

// Uppercases the clause, cuts it at the first BOUNDS, splits on commas, spaces and tabs without
// keeping empty tokens, and drops a leading COORDSYS. For example, "CoordSys Earth Projection 1,
// 104 Bounds (0,0) (1,1)" gives EARTH, PROJECTION, 1, 104.
std::vector<std::string> ClauseTokens(const std::string& CoordSys) {
  std::string t = UpperAscii(CoordSys);
  const size_t b = t.find("BOUNDS");
  if (b != std::string::npos) t.erase(b);
  std::vector<std::string> tokens;
  std::string cur;
  for (char ch : t) {
    if (ch == ',' || ch == ' ' || ch == '\t') {
      if (!cur.empty()) tokens.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += ch;
    }
  }
  if (!cur.empty()) tokens.push_back(std::move(cur));
  if (!tokens.empty() && tokens.front() == "COORDSYS") tokens.erase(tokens.begin());
  return tokens;
}

bool SameClause(const std::string& A, const std::string& B) {
  // Both clauses pass through ThreeShiftForm first, so a 9999 clause whose rotations, scale and
  // meridian are all zero matches its 999 form.
  const std::vector<std::string> a = ClauseTokens(ThreeShiftForm(A)), b = ClauseTokens(ThreeShiftForm(B));
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    double x = 0, y = 0;
    // Numbers compare by value: 2 and 2.0 are one parameter.
    if (!NumberOf(a[i], x) || !NumberOf(b[i], y)) return false;
    // The tolerance is relative, with a floor of 1. For x = 0.5 the allowed difference is 1e-10;
    // for x = 500000 it is 5e-5.
    if (std::fabs(x - y) > 1e-10 * std::max(1.0, std::fabs(x))) return false;
  }
  return true;
}

// Splits on every comma without trimming. "a,,b" gives "a", "", "b", and text with no comma gives
// one part.
std::vector<std::string> ClauseParts(const std::string& Clause) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t comma; (comma = Clause.find(',', from)) != std::string::npos; from = comma + 1)
    parts.push_back(Clause.substr(from, comma - from));
  parts.push_back(Clause.substr(from));
  return parts;
}

std::string ThreeShiftForm(const std::string& Clause) {
  // "CoordSys Earth Projection p, 9999, ellipsoid, dx, dy, dz, rx, ry, rz, scale, meridian, ..."
  const std::vector<std::string> parts = ClauseParts(Clause);
  // parts[1] is the datum number. Indexes 6 to 10 are rx, ry, rz, scale and meridian, and each
  // must parse as exactly zero.
  if (parts.size() < 11 || TrimView(parts[1]) != "9999") return Clause;
  for (size_t i = 6; i <= 10; ++i) {
    double v = 1;
    if (!NumberOf(std::string(TrimView(parts[i])), v) || v != 0) return Clause;
  }
  // Keeps the ellipsoid and dx, dy, dz (parts 2 to 5) and everything after index 10. For example,
  // "... 1, 9999, 28, -87, -98, -121, 0, 0, 0, 0, 0" becomes "... 1, 999, 28, -87, -98, -121".
  std::string r = parts[0] + ", 999";
  for (size_t i = 2; i < parts.size(); ++i)
    if (i < 6 || i > 10) r += "," + parts[i];
  return r;
}

// Returns the index of the first BOUNDS in any letter case, or npos.
size_t BoundsAt(const std::string& CoordSys) { return UpperAscii(CoordSys).find("BOUNDS"); }

bool DataExtent(const TFloatRect* R, const std::string& CoordSys, TFloatRect& Out) {
  // The rectangle is taken only if it is finite, ordered, and has width or height. A flat line
  // counts, a single point does not.
  if (R && std::isfinite(R->xmin) && std::isfinite(R->ymin) && std::isfinite(R->xmax) && std::isfinite(R->ymax) &&
      R->xmin <= R->xmax && R->ymin <= R->ymax && (R->xmin < R->xmax || R->ymin < R->ymax)) {
    Out = *R;
    return true;
  }
  // Otherwise the clause's own Bounds are used. If they fail to parse, no extent is known.
  const size_t b = BoundsAt(CoordSys);
  if (b == std::string::npos) return false;
  try {
    TGISWriterMITAB::ParseMIFBounds(CoordSys.substr(b), Out.xmin, Out.ymin, Out.xmax, Out.ymax);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

int32_t DatumNumber(const std::string& CoordSys) {
  const std::vector<std::string> t = ClauseTokens(CoordSys);
  int64_t v = 0;
  // Tokens are EARTH, PROJECTION, type, datum. The result is 0 unless the datum token is a decimal
  // from 1 to INT32_MAX.
  if (t.size() < 4 || t[0] != "EARTH" || t[1] != "PROJECTION" || !TryDecimalInt(t[3], 1, INT32_MAX, v)) return 0;
  return int32_t(v);
}

std::string ClauseUnit(const std::string& Clause) {
  // Takes the first double-quoted text and lowercases it. With no closing quote the unit is
  // "degree".
  const size_t open = Clause.find('"'), close = open == std::string::npos ? open : Clause.find('"', open + 1);
  if (close == std::string::npos) return "degree";
  std::string unit = Clause.substr(open + 1, close - open - 1);
  for (char& c : unit) c = char(std::tolower(static_cast<unsigned char>(c)));
  return unit;
}

std::string WithOuterBounds(const std::string& CoordSys, const TFloatRect& R) {
  const size_t b = BoundsAt(CoordSys);
  if (b == std::string::npos) return CoordSys;
  TFloatRect o{};
  try {
    TGISWriterMITAB::ParseMIFBounds(CoordSys.substr(b), o.xmin, o.ymin, o.xmax, o.ymax);
  } catch (const Exception&) {
    return CoordSys;  // the writer that needs them says what is wrong
  }
  // Keeps the parsed Bounds so that an unchanged result returns the original text untouched.
  const TFloatRect given = o;
  if (std::isfinite(R.xmin) && std::isfinite(R.ymin) && std::isfinite(R.xmax) && std::isfinite(R.ymax) &&
      R.xmin <= R.xmax && R.ymin <= R.ymax && (R.xmin < R.xmax || R.ymin < R.ymax)) {
    // The new bounds are the union of the clause's Bounds and R, and R is used only if it is
    // valid.
    o = {std::min(o.xmin, R.xmin), std::min(o.ymin, R.ymin), std::max(o.xmax, R.xmax), std::max(o.ymax, R.ymax)};
  }
  // A zero width is widened by half the height on each side, or by 1 if the height is also zero.
  // For example, x 5..5 with y 0..10 becomes x 0..10.
  if (!(o.xmin < o.xmax)) {
    const double d = o.ymin < o.ymax ? (o.ymax - o.ymin) / 2 : 1;
    o.xmin -= d;
    o.xmax += d;
  }
  if (!(o.ymin < o.ymax)) {
    // The height is widened by half the new width. A point at (5,5) thus ends up spanning 4..6 on
    // both axes.
    const double d = (o.xmax - o.xmin) / 2;
    o.ymin -= d;
    o.ymax += d;
  }
  if (o.xmin == given.xmin && o.ymin == given.ymin && o.xmax == given.xmax && o.ymax == given.ymax) return CoordSys;
  // Everything from BOUNDS onward is replaced. Trailing spaces are trimmed so that exactly one
  // space precedes the new bounds.
  std::string head = CoordSys.substr(0, b);
  while (!head.empty() && head.back() == ' ') head.pop_back();
  return head + " " + OuterBoundsToStr(o.xmin, o.ymin, o.xmax, o.ymax);
}

}  // namespace kovra::srs

namespace kovra {

bool IsNonEarthCoordSys(const std::string& CoordSys) {
  // Only the first token after any COORDSYS decides, and the check ignores letter case.
  const std::vector<std::string> t = srs::ClauseTokens(CoordSys);
  return !t.empty() && t.front() == "NONEARTH";
}

}  // namespace kovra
