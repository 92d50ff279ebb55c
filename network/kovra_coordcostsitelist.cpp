// The site list's range and the generation's text file: written through one
// buffer into a replacement of the target, read in blocks by a tokenizer that
// counts lines for its messages.
#include "network/kovra_coordcostsitelist.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/kovra_io.h"

namespace kovra {

namespace {

// The 23 characters of a real into Dest: sign, d.dddddddddddddd, 'E', the
// exponent's sign and 4 digits. -0 counts as >= 0.
void FormatReal(double Value, char* Dest) {
  CheckFinite(Value);
  Dest[0] = Value < 0 ? '-' : ' ';
  char tmp[32];
  // "d.dddddddddddddde+XX" (2 or 3 exponent digits).
  const char* end = std::to_chars(tmp, tmp + sizeof tmp, std::fabs(Value), std::chars_format::scientific, 14).ptr;
  std::memcpy(Dest + 1, tmp, 16);
  Dest[17] = 'E';
  Dest[18] = tmp[17];
  const char* digits = tmp + 18;
  const ptrdiff_t n = end - digits;
  char* e = Dest + 19;
  for (ptrdiff_t k = 0; k < 4 - n; ++k) *e++ = '0';
  std::memcpy(e, digits, size_t(n));
  // Rounded to 15 digits, the doubles closest to the largest one come out
  // above it, where no reader can take them back: they keep 15 digits
  // rounded toward zero instead.
  if (std::memcmp(Dest + 17, "E+0308", 6) == 0 && std::memcmp(Dest + 1, "1.79769313486231", 16) > 0)
    std::memcpy(Dest + 1, "1.79769313486231", 16);
}

constexpr size_t cRealWidth = 23;
// Text is written and read in blocks of the streams' window.
constexpr size_t cBlock = size_t(cKvDefaultBufferSize);

// Text built line by line and handed to the file in blocks.
class TTextSink {
public:
  explicit TTextSink(TFileReplacement& File) : fFile(File) { fBuf.reserve(cBlock + 256); }
  void Real(double v) {
    const size_t at = fBuf.size();
    fBuf.resize(at + cRealWidth);
    FormatReal(v, fBuf.data() + at);
  }
  void Int(int64_t v) { AppendInt(fBuf, v); }
  void Blank() { fBuf += ' '; }
  void EndLine() {
    fBuf += "\r\n";
    if (fBuf.size() >= cBlock) Flush();
  }
  void Flush() {
    fFile.Write(fBuf.data(), int64_t(fBuf.size()));
    fBuf.clear();
  }

private:
  TFileReplacement& fFile;
  std::string fBuf;
};

// Values separated by blanks, tabs and line breaks, read block by block. A
// token is at most 64 characters; a longer one is no number.
class TTokenReader {
public:
  explicit TTokenReader(const std::string& FileName)
      : fName(FileName), fStream(FileName, fmOpenRead) {
    fBuf.Reset(std::max(cBlock, 2 * cMaxToken));
  }

  // The next token; false at the end of the file. Line() is the token's line.
  bool Next(std::string_view& Token) {
    for (;;) {
      const char* data = Data();
      while (fPos < fLen) {
        const char ch = data[fPos];
        if (ch == ' ' || ch == '\t') {
          fPrevCR = false;
        } else if (ch == '\r') {
          ++fLine;
          fPrevCR = true;
        } else if (ch == '\n') {
          if (!fPrevCR) ++fLine;
          fPrevCR = false;
        } else {
          break;
        }
        ++fPos;
      }
      if (fPos < fLen) break;
      if (!Refill(0)) return false;
    }
    fPrevCR = false;
    size_t end = fPos;
    for (;;) {
      while (end < fLen && !IsSeparator(Data()[end])) ++end;
      if (end - fPos > cMaxToken) Invalid();
      if (end < fLen) break;
      // The token runs to the end of the block: keep it and read on.
      const size_t kept = fLen - fPos;
      std::memmove(Data(), Data() + fPos, kept);
      fPos = 0;
      if (!Refill(kept)) {
        end = fLen;
        break;
      }
      end = kept;
    }
    Token = std::string_view(Data() + fPos, end - fPos);
    fPos = end;
    return true;
  }

  [[noreturn]] void Invalid() const { throw EReadError(Format(cMsgPolyGenerationNumber, fName, fLine)); }
  [[noreturn]] void Truncated() const { throw EReadError(Format(cMsgPolyGenerationEnd, fName, fLine)); }

  std::string_view Required() {
    std::string_view t;
    if (!Next(t)) Truncated();
    return t;
  }
  double Real() {
    std::string_view t = Required();
    if (t.size() > 1 && t[0] == '+' && t[1] != '-') t.remove_prefix(1);
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v)) Invalid();
    return v;
  }
  float Single() {
    const double v = Real();
    const float f = float(v);
    if (!std::isfinite(f)) Invalid();
    return f;
  }
  int32_t Int() {
    std::string_view t = Required();
    if (t.size() > 1 && t[0] == '+' && t[1] != '-') t.remove_prefix(1);
    int32_t v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) Invalid();
    return v;
  }
  // A count: an integer >= 0, at most Max.
  int32_t Count(int32_t Max) {
    const int32_t v = Int();
    if (v < 0 || v > Max) Invalid();
    return v;
  }

private:
  static constexpr size_t cMaxToken = 64;
  char* Data() const { return reinterpret_cast<char*>(fBuf.data()); }
  static bool IsSeparator(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

  // Reads the next block behind the Kept bytes at the front; false at the
  // end of the file.
  bool Refill(size_t Kept) {
    if (Kept == 0) fPos = 0;
    const int32_t got = fStream.Read(Data() + Kept, int32_t(fBuf.size() - Kept));
    if (got <= 0 && fStream.LastError() != 0) RaiseReadError(fStream);
    fLen = Kept + size_t(std::max(got, 0));
    return got > 0;
  }

  const std::string& fName;
  TKvFileStream fStream;
  TByteWindow fBuf;
  size_t fPos = 0, fLen = 0;
  int32_t fLine = 1;
  bool fPrevCR = false;
};

}  // namespace

void TCoordCostSiteList::Assign(std::vector<TCoordCostSite>&& Items) {
  if (Items.size() > size_t(std::numeric_limits<int32_t>::max())) throw std::bad_alloc();
  FList = std::move(Items);
  FCapacity = FCount = int32_t(FList.size());
  FSelectionSorted = 0;
  FSorted = true;
  for (int32_t i = 1; i < FCount && FSorted; ++i)
    if (Less(FList[size_t(i)], FList[size_t(i) - 1])) FSorted = false;
  if (FSorted) FSelectionSorted = FCount;
}

double TCoordCostSiteList::xmin() const {
  if (FCount == 0) throw Exception(cMsgCoordCostSiteListEmpty);
  double v = FList[0].P.x;
  for (int32_t i = 1; i < FCount; ++i) v = std::min(v, FList[size_t(i)].P.x);
  return v;
}

double TCoordCostSiteList::xmax() const {
  if (FCount == 0) throw Exception(cMsgCoordCostSiteListEmpty);
  double v = FList[0].P.x;
  for (int32_t i = 1; i < FCount; ++i) v = std::max(v, FList[size_t(i)].P.x);
  return v;
}

void TPolyGeneration::Export2Txt(const std::string& filename) const {
  TFileReplacement file(filename);
  TTextSink out(file);
  out.Int(int64_t(StartPoints.size()));
  out.EndLine();
  for (const TFloatPoint& p : StartPoints) {
    out.Real(p.x);
    out.Blank();
    out.Real(p.y);
    out.EndLine();
  }
  const int32_t n = CoordCostSiteList.Count();
  out.Int(n);
  out.EndLine();
  for (int32_t i = 0; i < n; ++i) {
    const TCoordCostSite& s = CoordCostSiteList.GetItem(i);
    out.Real(double(s.Cost));
    out.Blank();
    out.Int(s.Site);
    out.Blank();
    out.Real(s.P.x);
    out.Blank();
    out.Real(s.P.y);
    out.EndLine();
  }
  out.Flush();
  file.Commit();
}

void TPolyGeneration::ImportFromText(const std::string& filename) {
  TTokenReader in(filename);
  // Nothing is sized by a count of the file: the arrays grow as values come.
  TFloatPointArray points;
  const int32_t nPoints = in.Count(std::numeric_limits<int32_t>::max());
  for (int32_t i = 0; i < nPoints; ++i) {
    TFloatPoint p;
    p.x = in.Real();
    p.y = in.Real();
    points.push_back(p);
  }
  const int32_t nSites = in.Count(std::numeric_limits<int32_t>::max() - CoordCostSiteList.Count());
  std::vector<TCoordCostSite> sites;
  for (int32_t i = 0; i < nSites; ++i) {
    TCoordCostSite s;
    s.infotype = cSitePoint;
    s.Cost = in.Single();
    s.Site = in.Int();
    s.P.x = in.Real();
    s.P.y = in.Real();
    sites.push_back(s);
  }
  // Commit: room first (the only step that can fail), then the values.
  CoordCostSiteList.SetCapacity(std::max(CoordCostSiteList.Capacity(), CoordCostSiteList.Count() + nSites));
  StartPoints.swap(points);
  for (const TCoordCostSite& s : sites) CoordCostSiteList.Add(s);
}

}  // namespace kovra
