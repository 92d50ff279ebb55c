// External-id index files: index1.bin (the id of every link, in link order)
// and index2.bin (the links in 256 buckets, each sorted by id).
//
// The ids are held flat rather than in 256 lists: integers as (id, link)
// pairs, text keys in one arena of W units per link beside a bucket byte per
// link. One sort by (bucket, id) then gives the entries of index2.bin in
// file order, and equal ids meet as neighbours.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "foundation/kovra_functions.h"
#include "foundation/kovra_io.h"
#include "import/kovra_importattributes.h"
#include "import/kovra_importattributes_column.h"
#include "network/kovra_externid.h"
#include "network/kovra_networkinstall.h"

namespace kovra {

namespace {

// Both the bucket count written at the start of index2.bin and the number of entries in its offset
// table.
constexpr int32_t cBuckets = 256;
// The clamp bound is symmetric, so a 32-bit id lies in ±2147483647 and -2147483648 is never
// stored.
constexpr int64_t cMaxInt32Id = 2147483647;

// The bucket is the low byte of the two's-complement value: 257 goes to bucket 1 and -1 to bucket
// 255.
inline uint8_t IntBucket(int64_t v) { return uint8_t(uint64_t(v) & 255u); }

// For example, 3000000000 becomes 2147483647 and -3000000000 becomes -2147483647.
int64_t ClampInt32(int64_t v) { return std::clamp<int64_t>(v, -cMaxInt32Id, cMaxInt32Id); }

// A CSV column whose values are all blank gives W 0 and is refused here, as is a width that would
// collide with the numeric kinds in byte 0.
void CheckWidth(int64_t W) {
  // Byte 0 of the header tells the kind: 0 and 255 are the numeric kinds.
  if (W < 1 || W > 254) throw EInvalidParameter(Format(cMsgExternalIDWidth, W));
}

// The key of a text id: trimmed, cut to W units, trimmed again.
std::u16string_view TextKey(std::u16string_view s, int32_t W) {
  // Trimming again after the cut matters because a cut landing on a space would otherwise keep a
  // trailing blank: "ab cd" with W 3 becomes "ab", not "ab ".
  s = TrimView(s);
  if (s.size() > size_t(W)) s = TrimView(s.substr(0, size_t(W)));
  return s;
}

}  // namespace

// Resets every piece of id state except fWidth. It is also called before each throw and on cancel,
// so the id memory is released on every exit path.
void TImportAttributes::CreateIntBuckets() {
  bucketsI.clear();
  bucketsS.clear();
  fBucketOfLink.clear();
  fBeyond32 = false;
  fCut = false;
}

// fWidth must be set before AddStringID and SortStringIds run, because both slice the arena by it.
void TImportAttributes::CreateStringBuckets(int32_t Width) {
  CreateIntBuckets();
  fWidth = Width;
}

void TImportAttributes::ReserveIds(int64_t Count, int32_t Width) {
  // Growing by copies would touch every id's memory again at each step.
  if (Count <= 0) return;
  // A width of 0 selects the integer store; text ids need one arena slot of Width units and one
  // bucket byte per link.
  if (Width == 0) {
    bucketsI.reserve(size_t(Count));
  } else {
    bucketsS.reserve(size_t(Count) * size_t(Width));
    fBucketOfLink.reserve(size_t(Count));
  }
}

void TImportAttributes::AddStringID(std::u16string_view Text, TKvStream* Index1) {
  // Link k's key occupies units (k-1)*W to k*W-1 of bucketsS, padded with U+0000. SortStringIds
  // finds keys by that position alone.
  const std::u16string_view key = TextKey(Text, fWidth);
  // fCut records that at least one id lost characters, which only changes how a later duplicate is
  // reported.
  if (TrimView(Text).size() > key.size()) fCut = true;
  fBucketOfLink.push_back(uint8_t(HashString(key, 255)));
  const size_t at = bucketsS.size();
  // Resizing pads the slot with U+0000 past the key.
  bucketsS.resize(at + size_t(fWidth), u'\0');
  std::copy(key.begin(), key.end(), bucketsS.begin() + ptrdiff_t(at));
  // All W units are written, padding included, so every index1.bin record after the 4-byte header
  // has the same length.
  if (Index1)
    for (int32_t i = 0; i < fWidth; ++i) Index1->WriteUInt16(uint16_t(bucketsS[at + size_t(i)]));
}

void TImportAttributes::WriteIndex2(TValueFilesInstall& Install, const std::vector<int32_t>& Order,
                                    const std::vector<uint8_t>& Buckets, bool Offsets64) {
  // Bucket starts are known from the counts, so the file is written in order.
  std::vector<int64_t> start(cBuckets + 1, 0);
  // Each bucket's count is stored one slot up, so the prefix sum below turns start[b] into bucket
  // b's offset.
  for (uint8_t b : Buckets) ++start[size_t(b) + 1];
  // The header is an int32 count followed by 256 offsets: 4 + 1024 = 1028 bytes, or 2052 bytes
  // with 64-bit offsets.
  const int64_t first = 4 + int64_t(cBuckets) * (Offsets64 ? 8 : 4);
  start[0] = first;
  // Each link number takes 4 bytes. If bucket 0 holds 3 links, start[0] = 1028 and start[1] =
  // 1040.
  for (int32_t b = 1; b <= cBuckets; ++b) start[size_t(b)] = start[size_t(b) - 1] + 4 * start[size_t(b)];
  TKvStream& out = Install.Create(cIndex2FileName);
  out.WriteInt32(cBuckets);
  for (int32_t b = 0; b < cBuckets; ++b) {
    if (Offsets64)
      out.WriteInt64(start[size_t(b)]);
    else
      out.WriteInt32(int32_t(start[size_t(b)]));
  }
  SetProgressMaxValue(cBuckets);
  size_t k = 0;
  // Order is sorted by bucket, so k carries across buckets and each inner loop consumes exactly
  // one bucket's run. On cancel nothing is committed.
  for (int32_t b = 0; b < cBuckets && !FCancelled; ++b) {
    for (; k < Order.size() && Buckets[k] == b; ++k) out.WriteInt32(Order[k]);
    ProgressExecute(b);
  }
  // Both files are moved in together, or neither.
  if (!FCancelled) Install.Commit();
  ProgressExecuteZero();
}

void TImportAttributes::SortIntIds(bool useint64) {
  // Sorting by (bucket, value) puts ids in ascending order within each bucket and makes equal ids
  // neighbours.
  std::sort(bucketsI.begin(), bucketsI.end(), [](const TInt64Item& a, const TInt64Item& b) {
    const uint8_t ba = IntBucket(a.value), bb = IntBucket(b.value);
    return ba != bb ? ba < bb : a.value < b.value;
  });
  // The first equal pair raises an error, so a file is never written with a repeated id.
  for (size_t i = 1; i < bucketsI.size(); ++i)
    if (bucketsI[i].value == bucketsI[i - 1].value) {
      const int64_t id = bucketsI[i].value;
      // a and b are the two link numbers, smaller first, for the message.
      const int32_t a = std::min(bucketsI[i].index, bucketsI[i - 1].index);
      const int32_t b = std::max(bucketsI[i].index, bucketsI[i - 1].index);
      // Clamped, two ids beyond the limit meet at it without being equal.
      const bool clamped = !useint64 && fBeyond32 && (id == cMaxInt32Id || id == -cMaxInt32Id);
      // The state is cleared before throwing so the caller is not left holding the ids.
      CreateIntBuckets();
      if (clamped)
        throw Exception(Format(cMsgExternalIDClamped, a, b, IntToStr(id)));
      throw Exception(Format(cMsgExternalIDRepeated, IntToStr(id), a, b));
    }
}

void TImportAttributes::WriteIntIndex(TValueFilesInstall& Install, bool useint64) {
  SortIntIds(useint64);
  // order and buckets are parallel arrays in file order, which WriteIndex2 expects.
  std::vector<int32_t> order(bucketsI.size());
  std::vector<uint8_t> buckets(bucketsI.size());
  for (size_t i = 0; i < bucketsI.size(); ++i) {
    order[i] = bucketsI[i].index;
    buckets[i] = IntBucket(bucketsI[i].value);
  }
  // bucketsI is released before writing, so only the two compact arrays remain in memory during
  // output.
  CreateIntBuckets();
  // The integer index always uses 32-bit offsets.
  WriteIndex2(Install, order, buckets, false);
}

std::vector<int32_t> TImportAttributes::SortStringIds() {
  const size_t W = size_t(fWidth);
  const char16_t* keys = bucketsS.data();
  // Link numbers are 1-based, so link k's key starts at unit (k-1)*W.
  const auto key = [&](int32_t link) { return std::u16string_view(keys + size_t(link - 1) * W, W); };
  std::vector<int32_t> order(fBucketOfLink.size());
  std::iota(order.begin(), order.end(), 1);
  // Keys are padded with U+0000, below every unit a trimmed key holds, so the
  // padded forms order as the keys do (a proper prefix first).
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    const uint8_t ba = fBucketOfLink[size_t(a) - 1], bb = fBucketOfLink[size_t(b) - 1];
    if (ba != bb) return ba < bb;
    const int c = key(a).compare(key(b));
    // The link tie-break makes the order deterministic and keeps equal keys in ascending link
    // order.
    return c != 0 ? c < 0 : a < b;
  });
  for (size_t i = 1; i < order.size(); ++i)
    if (key(order[i]) == key(order[i - 1])) {
      std::u16string_view id = key(order[i]);
      // find returns npos when the key fills all W units; min then keeps the whole key.
      id = id.substr(0, std::min(id.size(), id.find(u'\0')));
      const std::string text = FromUtf16(id);
      const int32_t a = order[i - 1], b = order[i];  // ascending: equal keys keep link order
      // A duplicate is blamed on cutting only if some key was cut and this key fills the width.
      // With W 4, "abcde" and "abcdf" both become "abcd".
      const bool cut = fCut && id.size() == W;
      CreateIntBuckets();
      if (cut) throw Exception(Format(cMsgExternalIDCut, fWidth, text, a, b));
      throw Exception(Format(cMsgExternalIDRepeated, "\"" + text + "\"", a, b));
    }
  return order;
}

void TImportAttributes::WriteStringIndex(TValueFilesInstall& Install) {
  const std::vector<int32_t> order = SortStringIds();
  std::vector<uint8_t> buckets(order.size());
  for (size_t i = 0; i < order.size(); ++i) buckets[i] = fBucketOfLink[size_t(order[i]) - 1];
  // Assigning {} releases the capacity as well as the contents, before index2.bin is written.
  fBucketOfLink = {};
  bucketsS = {};
  WriteIndex2(Install, order, buckets, f2_Int64);
}

// ---------------------------------------------------------------------------
// Integer ids

void TImportAttributes::ReadIntIds(TColumn& Column, bool useint64, TKvStream* Index1) {
  // Only a DBF column can report NULL; for a CSV column dbf is null and blank values are handled
  // by the column's own Read.
  auto* dbf = dynamic_cast<TDbfColumn*>(&Column);
  int64_t value = 0;
  Column.Locating([&] {
    while (Column.NextInteger(value)) {
      // k is the 1-based link number of this record.
      const int32_t k = int32_t(bucketsI.size()) + 1;
      // 0 would pass for an id; the record is named instead.
      if (dbf && dbf->LastNull()) throw Exception(Format(cMsgExternalIDEmpty, k));
      // fBeyond32 is set even when useint64 keeps the value whole, so CheckExternalID can report
      // it.
      if (value != ClampInt32(value)) fBeyond32 = true;
      if (!useint64) value = ClampInt32(value);
      bucketsI.push_back({value, k});
      // In check mode there is no index1.bin, and neither progress nor cancellation is looked at.
      if (!Index1) continue;
      if (useint64)
        Index1->WriteInt64(value);
      else
        Index1->WriteInt32(int32_t(value));
      ProgressExecute(Column.Position());
      // After a break bucketsI holds only part of the ids; the caller sees FCancelled and discards
      // them.
      if (FCancelled) break;
    }
  });
}

void TImportAttributes::ExecuteExternalIDint(int32_t fieldindex, const std::string& fieldname, TFileKind fk,
                                             bool useint64) {
  FCancelled = false;
  CheckDirectory();
  const auto lock = LockFolder(cIndex1FileName);
  const TNetworkIdentity network = TakeNetwork();
  const int32_t expected = ExpectedLinkCount();
  std::unique_ptr<TColumn> column = OpenColumn(fieldindex, fieldname, fk);
  if (column->Records() >= 0) CheckRecordCount(column->Records(), expected);
  CreateIntBuckets();
  // A CSV column reports -1, so the expected link count sizes the reservation instead.
  ReserveIds(column->Records() >= 0 ? column->Records() : expected, 0);
  SetProgressMaxValue(column->Total());
  TValueFilesInstall install(Directory(), nullptr, &network, ReplacedMessage());
  TKvStream& out = install.Create(cIndex1FileName);
  // The header -1 marks 64-bit ids and 0 marks 32-bit ids; their low bytes are 255 and 0, the
  // numeric kinds CheckWidth leaves free.
  out.WriteInt32(useint64 ? -1 : 0);
  ReadIntIds(*column, useint64, &out);
  ProgressExecuteZero();
  // On cancel the install is never committed and the collected ids are freed.
  if (FCancelled) {
    CreateIntBuckets();
    return;
  }
  CheckRecordCount(int64_t(bucketsI.size()), expected);
  WriteIntIndex(install, useint64);
}

void TImportAttributes::ExecuteExternalIDintEvent(bool useint64) {
  if (!OnReadExternalIDInt) return;
  CheckDirectory();
  const auto lock = LockFolder(cIndex1FileName);
  const TNetworkIdentity network = TakeNetwork();
  const int32_t expected = ExpectedLinkCount();
  CreateIntBuckets();
  ReserveIds(expected, 0);
  TValueFilesInstall install(Directory(), nullptr, &network, ReplacedMessage());
  TKvStream& out = install.Create(cIndex1FileName);
  out.WriteInt32(useint64 ? -1 : 0);
  bool lastrecord = false;
  // The handler is called for links 1, 2, and so on; the value it gives on the call that sets
  // lastrecord is still stored, so at least one link is always written.
  for (int32_t link = 1; !lastrecord; ++link) {
    int64_t value = 0;
    OnReadExternalIDInt(this, link, value, lastrecord);
    if (value != ClampInt32(value)) fBeyond32 = true;
    if (useint64) {
      out.WriteInt64(value);
    } else {
      value = ClampInt32(value);
      out.WriteInt32(int32_t(value));
    }
    bucketsI.push_back({value, link});
  }
  CheckRecordCount(int64_t(bucketsI.size()), expected);
  WriteIntIndex(install, useint64);
}

// ---------------------------------------------------------------------------
// Text ids

bool TImportAttributes::TextIdWidth(std::unique_ptr<TColumn>& Column, int32_t fieldindex,
                                    const std::string& fieldname, TFileKind fk, bool Report, int32_t& W,
                                    int64_t& Count) {
  W = 0;
  Count = 0;
  if (fk != fkCSV) {
    // The cast holds because every non-CSV kind opens a TDbfColumn. The width is the widest
    // declared field, not the longest value.
    W = static_cast<TDbfColumn&>(*Column).MaxWidth();
    Count = Column->Records();
    return true;
  }
  // The width is the longest trimmed value: one pass before anything is created.
  std::string text;
  while (Column->NextText(text)) {
    // Width is counted in UTF-16 units after trimming, the same units TextKey cuts by.
    W = std::max<int32_t>(W, int32_t(TrimView(std::u16string_view(ToUtf16(text))).size()));
    ++Count;
    if (!Report) continue;
    ProgressExecute(Column->Position());
    if (FCancelled) return false;
  }
  // A CSV column cannot rewind, so it is opened again for the second pass.
  Column = OpenColumn(fieldindex, fieldname, fk, FCodePageCSV);
  return true;
}

void TImportAttributes::ExecuteExternalIDstring(int32_t fieldindex, const std::string& fieldname, TFileKind fk) {
  FCancelled = false;
  CheckDirectory();
  const auto lock = LockFolder(cIndex1FileName);
  const TNetworkIdentity network = TakeNetwork();
  const int32_t expected = ExpectedLinkCount();
  std::unique_ptr<TColumn> column = OpenColumn(fieldindex, fieldname, fk, FCodePageCSV);
  // The first pass of a CSV column counts as much progress as the second.
  const double done = fk == fkCSV ? column->Total() : 0;
  SetProgressMaxValue(done + column->Total());
  int32_t W = 0;
  int64_t count = 0;
  // A false result means the first pass was cancelled, so nothing has been created yet.
  if (!TextIdWidth(column, fieldindex, fieldname, fk, true, W, count)) {
    ProgressExecuteZero();
    return;
  }
  CheckWidth(W);
  CheckRecordCount(count, expected);
  // The offset size must be known here because it is written into the index1.bin header below.
  f2_Int64 = ExternalIDLargeOffsets(count, W);
  CreateStringBuckets(W);
  ReserveIds(count, W);
  TValueFilesInstall install(Directory(), nullptr, &network, ReplacedMessage());
  TKvStream& out = install.Create(cIndex1FileName);
  // W sits in the low byte and 256 is added for 64-bit offsets: W 20 with large offsets gives 276.
  out.WriteInt32(W + 256 * int32_t(f2_Int64));
  std::string text;
  while (column->NextText(text)) {
    AddStringID(ToUtf16(text), &out);
    ProgressExecute(done + column->Position());
    if (FCancelled) break;
  }
  ProgressExecuteZero();
  if (FCancelled) {
    CreateIntBuckets();
    return;
  }
  // A CSV file changed between the passes.
  CheckRecordCount(int64_t(fBucketOfLink.size()), int32_t(count));
  WriteStringIndex(install);
}

bool TImportAttributes::CheckExternalID(int32_t fieldindex, const std::string& fieldname, TFileKind fk, bool Text) {
  // This is a dry run that writes no files. It raises on a repeated id and returns whether any
  // integer id lies beyond 32 bits.
  std::unique_ptr<TColumn> column = OpenColumn(fieldindex, fieldname, fk, Text ? FCodePageCSV : 0);
  if (!Text) {
    CreateIntBuckets();
    ReserveIds(column->Records(), 0);
    ReadIntIds(*column, true, nullptr);
    const bool beyond = fBeyond32;
    // With useint64 true no value is clamped, so a duplicate is always reported as repeated.
    SortIntIds(true);
    CreateIntBuckets();
    return beyond;
  }
  int32_t W = 0;
  int64_t count = 0;
  // With Report false the first pass never stops early, so the result is not checked.
  TextIdWidth(column, fieldindex, fieldname, fk, false, W, count);
  CheckWidth(W);
  CreateStringBuckets(W);
  ReserveIds(count, W);
  std::string text;
  while (column->NextText(text)) AddStringID(ToUtf16(text), nullptr);
  // The order is discarded; only the duplicate check is wanted.
  SortStringIds();
  CreateIntBuckets();
  return false;
}

void TImportAttributes::ExecuteExternalIDStringEvent(int32_t width) {
  if (!OnReadExternalIDString) return;
  CheckDirectory();
  const auto lock = LockFolder(cIndex1FileName);
  // The caller's width is checked before the lock is used for anything else or any file is
  // created.
  CheckWidth(width);
  const TNetworkIdentity network = TakeNetwork();
  const int32_t expected = ExpectedLinkCount();
  CreateStringBuckets(width);
  ReserveIds(expected, width);
  TValueFilesInstall install(Directory(), nullptr, &network, ReplacedMessage());
  TKvStream& out = install.Create(cIndex1FileName);
  out.WriteInt32(width);
  std::string text;
  bool lastrecord = false;
  for (int32_t link = 1; !lastrecord; ++link) {
    text.clear();
    OnReadExternalIDString(this, link, text, lastrecord);
    AddStringID(ToUtf16(text), &out);
  }
  CheckRecordCount(int64_t(fBucketOfLink.size()), expected);
  f2_Int64 = false;
  WriteStringIndex(install);
}

}  // namespace kovra
