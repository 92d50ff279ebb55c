/*
 * Holds the network list as rows kept in ascending ID order with one current row, driven by one
 * field table that maps each settings key and edit control to a NetworkRow member. Edits enter
 * through SetFieldValue or SetFieldText, which copy the current row into FBuffer and keep raw
 * texts in FTexts. post() converts every text through Convert, writes the row back and repositions
 * it when its ID changed. SetCurrent, Append, Copy and PutImported post a pending edit first, so a
 * failing conversion stops them before the list changes. Load and Save walk the same table to read
 * and write one INI section per row.
 */
#include "app/core/studio_networklist.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <unordered_map>

#include "app/core/studio_functions.h"
#include "app/core/studio_ranges.h"
#include "app/core/studio_settings.h"
#include "foundation/kovra_functions.h"
#include "network/kovra_networkfile.h"

namespace studio {

using kovra::Format;

namespace {

constexpr const char* cSectionPrefix = "Network_";

// Builds the table in settings-key order; each entry sets exactly one member pointer matching its
// type, or for a speed the road-class index, and Get and Set dispatch on that.
std::vector<TNetworkField> MakeFields() {
  using F = TFieldType;
  std::vector<TNetworkField> f;
  auto integer = [&](const char* name, bool required, int32_t NetworkRow::*m) {
    f.push_back({name, F::ftInteger, required, m, nullptr, nullptr, -1});
  };
  auto boolean = [&](const char* name, bool NetworkRow::*m) {
    f.push_back({name, F::ftBoolean, false, nullptr, m, nullptr, -1});
  };
  auto text = [&](const char* name, bool required, std::string NetworkRow::*m) {
    f.push_back({name, F::ftString, required, nullptr, nullptr, m, -1});
  };
  auto large = [&](const char* name, bool required, int64_t NetworkRow::*m) {
    // The positional initializer passes -1 for SpeedClass before the Large pointer, following the
    // member order of TNetworkField.
    f.push_back({name, F::ftLargeInt, required, nullptr, nullptr, nullptr, -1, m});
  };
  integer("ID", true, &NetworkRow::ID);
  boolean("Attributes", &NetworkRow::Attributes);
  boolean("Coord3cache", &NetworkRow::Coord3cache);
  // Every key the library takes, 2^31 and more too.
  large("Encryption", true, &NetworkRow::Encryption);
  integer("ExternalID", false, &NetworkRow::ExternalID);
  integer("Limit1", false, &NetworkRow::Limit1);
  integer("Limit2", false, &NetworkRow::Limit2);
  integer("Limit3", false, &NetworkRow::Limit3);
  text("Path", true, &NetworkRow::Path);
  integer("Roadname", false, &NetworkRow::Roadname);
  boolean("SpatialIndex", &NetworkRow::SpatialIndex);
  // Speed0 to Speed31 are required floats; each stores its class c, so Get and Set index
  // Row.Speed[c] directly.
  for (int32_t c = 0; c < cSpeedCount; ++c)
    f.push_back({"Speed" + kovra::IntToStr(c), F::ftFloat, true, nullptr, nullptr, nullptr, c});
  text("Turn", false, &NetworkRow::Turn);
  return f;
}

// The value a field takes from an empty text (a non-required field only).
TFieldValue EmptyValue(TFieldType Type) {
  switch (Type) {
    case TFieldType::ftInteger: return int32_t(0);
    case TFieldType::ftBoolean: return false;
    case TFieldType::ftFloat: return 0.0;
    case TFieldType::ftLargeInt: return int64_t(0);
    case TFieldType::ftString: break;
  }
  return std::string();
}

// The typed value of an edit's text; raises the table's message for the field.
TFieldValue Convert(const TNetworkField& f, const std::string& Text, const NumberFormat& Fmt) {
  // Strings are never parsed: an empty required text raises, and any other text, empty included,
  // is kept as typed.
  if (f.Type == TFieldType::ftString) {
    if (Text.empty() && f.Required) throw EDatabaseError(Format(cMsgFieldRequired, f.Name));
    return Text;
  }
  // An empty numeric or Boolean text gives 0 or false for an optional field; ID, Encryption and
  // the speeds are required and raise instead.
  if (Text.empty()) {
    if (f.Required) throw EDatabaseError(Format(cMsgFieldRequired, f.Name));
    return EmptyValue(f.Type);
  }
  switch (f.Type) {
    case TFieldType::ftInteger: {
      int32_t v = 0;
      if (!kovra::TryStrToInt(Text, v)) throw EDatabaseError(Format(cMsgNotAnIntegerForField, Text, f.Name));
      return v;
    }
    case TFieldType::ftBoolean: {
      // A Boolean is typed as an integer: "0" gives false, any other integer such as "2" or "-1"
      // gives true, and non-numeric text raises.
      int32_t v = 0;
      if (!kovra::TryStrToInt(Text, v)) throw EDatabaseError(Format(cMsgNotAnIntegerForField, Text, f.Name));
      return v != 0;
    }
    case TFieldType::ftFloat: {
      double v = 0;
      if (!TryParseFloatRegional(Text, Fmt, v)) throw EDatabaseError(Format(cMsgNotAFloatForField, Text, f.Name));
      // The range is checked only after parsing, so "abc" reports a format error while a parsed
      // value outside SpeedInRange reports the range text cSpeedRange.
      if (!SpeedInRange(v)) throw EDatabaseError(Format(cMsgOutOfRangeForField, Text, f.Name, cSpeedRange));
      return v;
    }
    case TFieldType::ftLargeInt: {
      int64_t v = 0;
      if (!kovra::TryStrToInt64(Text, v)) throw EDatabaseError(Format(cMsgNotAnIntegerForField, Text, f.Name));
      // A key the library refuses would be found only when the network is opened.
      if (!EncryptionKeyInRange(v))
        throw EDatabaseError(Format(cMsgOutOfRangeForField, Text, f.Name, cEncryptionKeyRange));
      return v;
    }
    case TFieldType::ftString: break;
  }
  return Text;
}

}  // namespace

// Only Attributes, SpatialIndex and the speeds differ from a value-initialised NetworkRow; ID
// stays 0 because Append assigns the real one.
NetworkRow DefaultNetworkRow() {
  NetworkRow r;
  r.Attributes = true;
  r.SpatialIndex = true;
  r.Speed.fill(cDefaultSpeed);
  return r;
}

// ---------------------------------------------------------------------------
// Fields

TFieldValue TNetworkField::Get(const NetworkRow& Row) const {
  switch (Type) {
    case TFieldType::ftInteger: return Row.*Integer;
    case TFieldType::ftBoolean: return Row.*Boolean;
    // SpeedClass selects the element of Row.Speed; it is set only for speed entries, so the type
    // tag must match the table entry.
    case TFieldType::ftFloat: return Row.Speed[size_t(SpeedClass)];
    case TFieldType::ftLargeInt: return Row.*Large;
    case TFieldType::ftString: break;
  }
  return Row.*Text;
}

void TNetworkField::Set(NetworkRow& Row, const TFieldValue& Value) const {
  switch (Type) {
    case TFieldType::ftInteger: Row.*Integer = std::get<int32_t>(Value); break;
    case TFieldType::ftBoolean: Row.*Boolean = std::get<bool>(Value); break;
    case TFieldType::ftFloat: Row.Speed[size_t(SpeedClass)] = std::get<double>(Value); break;
    case TFieldType::ftString: Row.*Text = std::get<std::string>(Value); break;
    case TFieldType::ftLargeInt: Row.*Large = std::get<int64_t>(Value); break;
  }
}

const std::vector<TNetworkField>& NetworkFields() {
  // Built once on first use and shared; its indices stay stable, which FTexts and the Load key map
  // rely on.
  static const std::vector<TNetworkField> fields = MakeFields();
  return fields;
}

int32_t FindNetworkField(std::string_view Name) {
  const auto& fields = NetworkFields();
  for (size_t i = 0; i < fields.size(); ++i)
    if (kovra::SameTextAscii(fields[i].Name, Name)) return int32_t(i);
  return -1;
}

const TNetworkField& NetworkField(std::string_view Name) {
  const int32_t i = FindNetworkField(Name);
  if (i < 0) throw EDatabaseError(Format("Field '%s' not found", std::string(Name)));
  return NetworkFields()[size_t(i)];
}

int32_t SpeedField(int32_t Class) { return FindNetworkField("Speed" + kovra::IntToStr(Class)); }

// ---------------------------------------------------------------------------
// The current row and its edit

void TNetworkList::SetCurrent(int32_t Index, const NumberFormat& Fmt) {
  // Selecting the current row again does nothing; otherwise a pending edit is posted first, and if
  // that throws the index does not change and the edit remains.
  if (Index < 0 || Index >= Count() || Index == FCurrent) return;
  post(Fmt);
  FCurrent = Index;
}

NetworkRow TNetworkList::EditValues() const {
  // The buffer already holds the typed values of the pending edit, while raw texts in FTexts are
  // applied only by post().
  if (FEditing) return FBuffer;
  if (const NetworkRow* r = Current()) return *r;
  return NetworkRow();
}

std::optional<std::string> TNetworkList::EditText(int32_t Field) const {
  if (!FEditing) return std::nullopt;
  return FTexts.at(size_t(Field));
}

void TNetworkList::SetFieldValue(int32_t Field, const TFieldValue& Value) {
  if (Empty()) return;
  if (!FEditing) {
    // The first change copies the current row into the buffer and starts one empty text slot per
    // field; later changes reuse both.
    FBuffer = *Current();
    FTexts.assign(NetworkFields().size(), std::nullopt);
    FEditing = true;
  }
  const TNetworkField& f = NetworkFields().at(size_t(Field));
  f.Set(FBuffer, Value);
  // A value set directly drops any earlier typed text for the field, so post() will not overwrite
  // it with a stale conversion.
  FTexts[size_t(Field)].reset();
}

void TNetworkList::SetFieldText(int32_t Field, std::string Text) {
  if (Empty()) return;
  // Setting the field to its own current value enters edit mode without changing the buffer; the
  // text is stored next and converted only by post().
  SetFieldValue(Field, NetworkFields().at(size_t(Field)).Get(EditValues()));
  FTexts[size_t(Field)] = std::move(Text);
}

void TNetworkList::post(const NumberFormat& Fmt) {
  if (!FEditing) return;
  // Every text converts or nothing changes.
  NetworkRow row = FBuffer;
  const auto& fields = NetworkFields();
  // Conversion writes into a copy: if any Convert throws, FBuffer and FTexts stay as they were and
  // the row remains in edit.
  for (size_t i = 0; i < fields.size(); ++i)
    if (FTexts[i]) fields[i].Set(row, Convert(fields[i], *FTexts[i], Fmt));
  // Compared before the stored row is overwritten; editing ID 2 to 9 among IDs 1, 2, 5 gives 1, 9,
  // 5, and Reposition then moves the row to index 2, where it stays current.
  const bool moved = row.ID != FRows[size_t(FCurrent)].ID;
  FRows[size_t(FCurrent)] = std::move(row);
  Cancel();
  if (moved) FCurrent = Reposition(FCurrent);
}

void TNetworkList::Cancel() {
  FEditing = false;
  FTexts.clear();
}

// ---------------------------------------------------------------------------
// Changing the list

int32_t TNetworkList::HighestID() const {
  int32_t highest = 0;
  for (size_t i = 0; i < FRows.size(); ++i)
    if (i == 0 || FRows[i].ID > highest) highest = FRows[i].ID;
  return highest;
}

int32_t TNetworkList::NextID() const {
  const int32_t highest = HighestID();
  // The next would overflow; a lower free number would not be "after" all.
  if (highest == std::numeric_limits<int32_t>::max()) throw EDatabaseError(cMsgNoFreeNetworkID);
  return highest + 1;
}

int32_t TNetworkList::Insert(NetworkRow Row) {
  // upper_bound places the row after every row of equal ID, so duplicates keep their arrival
  // order; inserting ID 3 into IDs 1, 3, 5 gives index 2.
  const auto at = std::upper_bound(FRows.begin(), FRows.end(), Row.ID,
                                   [](int32_t id, const NetworkRow& r) { return id < r.ID; });
  const int32_t index = int32_t(at - FRows.begin());
  FRows.insert(at, std::move(Row));
  // The current index keeps pointing at the same row: with current index 2 and an insert at index
  // 1, it becomes 3.
  if (FCurrent >= index) ++FCurrent;
  // With no current row, as in an empty list, the inserted row becomes current.
  if (FCurrent < 0) FCurrent = index;
  return index;
}

int32_t TNetworkList::Append(NetworkRow Row, const NumberFormat& Fmt) {
  post(Fmt);
  // Any ID the row carries is replaced; the next ID exceeds every stored one, so the row lands at
  // the end of the list.
  Row.ID = NextID();
  FCurrent = Insert(std::move(Row));
  return FCurrent;
}

TNetworkFileNames NetworkFilesIn(const std::string& Folder) {
  TNetworkFileNames names;
  std::error_code ec;
  // The error_code overloads make a missing or unreadable folder give an empty set rather than
  // throw; iteration stops at the first error.
  for (std::filesystem::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (kovra::IsNetworkDirectoryFileName(name)) names.insert(name);
  }
  return names;
}

int32_t TNetworkList::PutImported(NetworkRow Row, const NumberFormat& Fmt, const TNetworkFileNames& Before,
                                  const TNetworkFileNames& After) {
  post(Fmt);
  // The option still opens the same kind of file: the one the user chose it for.
  auto kept = [&](const std::string& File) { return Before.count(File) > 0 && After.count(File) > 0; };
  int32_t first = -1;
  for (size_t i = 0; i < FRows.size(); ++i) {
    NetworkRow& r = FRows[i];
    if (!SamePath(r.Path, Row.Path)) continue;
    // Starts from Row, so Path, Encryption and every option not restored below take the imported
    // values.
    NetworkRow updated = Row;
    updated.ID = r.ID;
    updated.Speed = r.Speed;
    updated.Turn = r.Turn;
    updated.Coord3cache = r.Coord3cache;
    updated.SpatialIndex = r.SpatialIndex;
    if (kept(kovra::cAttributeFileName)) updated.Attributes = r.Attributes;
    if (kept(kovra::cIndex1FileName)) updated.ExternalID = r.ExternalID;
    // A road-name number outside 1 to cMaxRoadNameFile has no file to compare, so the imported
    // value is used.
    if (r.Roadname >= 1 && r.Roadname <= kovra::cMaxRoadNameFile && kept(kovra::RoadNameFileName(r.Roadname)))
      updated.Roadname = r.Roadname;
    int32_t NetworkRow::*const limits[] = {&NetworkRow::Limit1, &NetworkRow::Limit2, &NetworkRow::Limit3};
    for (int32_t k = 1; k <= 3; ++k)
      if (kept(kovra::LimitFileName(k))) updated.*limits[k - 1] = r.*limits[k - 1];
    // Rows are updated in place and keep their IDs, so the ID order needs no repositioning.
    r = std::move(updated);
    if (first < 0) first = int32_t(i);
  }
  // With no row of that folder the import becomes a new row; Append's own post() does nothing, as
  // the edit was already posted.
  if (first < 0) return Append(std::move(Row), Fmt);
  FCurrent = first;
  return first;
}

int32_t TNetworkList::FindFolder(const std::string& Path) const {
  for (size_t i = 0; i < FRows.size(); ++i)
    if (SamePath(FRows[i].Path, Path)) return int32_t(i);
  return -1;
}

int32_t TNetworkList::Add(const std::string& Path, const NumberFormat& Fmt) {
  NetworkRow row = DefaultNetworkRow();
  row.Path = Path;
  return Append(std::move(row), Fmt);
}

int32_t TNetworkList::Copy(const NumberFormat& Fmt) {
  if (Empty()) throw EDatabaseError(cMsgNoNetworkSelected);
  // Posting first makes the copy include the pending edit; Append then gives it the next ID.
  post(Fmt);
  return Append(*Current(), Fmt);
}

void TNetworkList::DeleteCurrent() {
  if (Empty()) return;
  Cancel();
  FRows.erase(FRows.begin() + FCurrent);
  // Deleting the last row makes the new last current; deleting the only row leaves Count() - 1,
  // which is -1.
  if (FCurrent >= Count()) FCurrent = Count() - 1;
}

void TNetworkList::Clear() {
  Cancel();
  FRows.clear();
  FCurrent = -1;
}

int32_t TNetworkList::Reposition(int32_t Index) {
  NetworkRow row = std::move(FRows[size_t(Index)]);
  FRows.erase(FRows.begin() + Index);
  // The current row is cleared before Insert so Insert makes the reinserted row current; any other
  // current row is shifted down here and back up by Insert if it lies after the new place.
  const bool wasCurrent = FCurrent == Index;
  if (FCurrent > Index) --FCurrent;
  if (wasCurrent) FCurrent = -1;
  const int32_t at = Insert(std::move(row));
  if (wasCurrent) FCurrent = at;
  return at;
}

// ---------------------------------------------------------------------------
// The settings file

void TNetworkList::Load(kovra::TCustomIniFile& Ini, const NumberFormat& Fmt, TSettingsReport* Report) {
  Clear();
  // Field of a key by its name as the INI layer matches names: a list of
  // thousands of sections asks 44 times per section.
  static const std::unordered_map<std::string, size_t> byKey = [] {
    std::unordered_map<std::string, size_t> m;
    const auto& fields = NetworkFields();
    for (size_t i = 0; i < fields.size(); ++i) m.emplace(kovra::IniNameFold(fields[i].Name), i);
    return m;
  }();
  // Every section, so that a name written twice by hand loses no row; the
  // save numbers them anew.
  std::vector<kovra::TIniSection> sections;
  // All sections are read at once, other settings included; IsNetworkSection keeps only the
  // network ones.
  Ini.ReadAllSections(sections);
  for (const kovra::TIniSection& s : sections) {
    if (!IsNetworkSection(s.Name)) continue;
    NetworkRow row;  // a missing key: "", 0, false, speed 0
    for (const auto& [key, value] : s.Values) {
      const auto it = byKey.find(kovra::IniNameFold(key));
      // Keys with no field in the table are ignored and leave the row's default.
      if (it == byKey.end()) continue;
      const TNetworkField& f = NetworkFields()[it->second];
      int32_t i = 0;
      int64_t l = 0;
      double d = 0;
      bool read = true, inRange = true;
      // Range text for the report: the speed range, unless the Encryption case below replaces it.
      const char* range = cSpeedRange;
      switch (f.Type) {
        case TFieldType::ftInteger:
          read = kovra::IniTextToInt(value, i);
          // An unreadable integer is stored as 0 and reported below; integers have no range check
          // here.
          f.Set(row, read ? i : 0);
          break;
        case TFieldType::ftBoolean:
          read = kovra::IniTextToInt(value, i);
          f.Set(row, read && i != 0);
          break;
        case TFieldType::ftString: f.Set(row, value); break;
        case TFieldType::ftFloat:
          read = TryParseFloatRegional(value, Fmt, d);
          // The speeds are the list's only numbers with a range.
          inRange = !read || SpeedInRange(d);
          // Unreadable and out-of-range both store 0.0; inRange stays true when parsing failed, so
          // such a value is reported only as a bad value.
          f.Set(row, read && inRange ? d : 0.0);
          break;
        case TFieldType::ftLargeInt:
          read = kovra::TryStrToInt64(value, l);
          inRange = !read || EncryptionKeyInRange(l);
          range = cEncryptionKeyRange;
          f.Set(row, read && inRange ? l : int64_t(0));
          break;
      }
      // An empty value is no typing error: it gives its default silently.
      if (!read && !value.empty() && Report)
        Report->BadValue(s.Name, key, value, f.Type != TFieldType::ftFloat, "0");
      if (!inRange && Report) Report->OutOfRange(s.Name, key, value, range, "0");
    }
    Insert(std::move(row));
  }
  // Insert moves the current index as rows arrive; resetting it makes the row with the lowest ID
  // current.
  FCurrent = Empty() ? -1 : 0;
}

void TNetworkList::Save(kovra::TCustomIniFile& Ini, const NumberFormat& Fmt) const {
  for (size_t j = 0; j < FRows.size(); ++j) {
    // Sections are numbered by position from 1, not by ID: rows with IDs 4 and 7 are written as
    // Network_1 and Network_2.
    const std::string section = cSectionPrefix + kovra::IntToStr(int64_t(j + 1));
    const NetworkRow& row = FRows[j];
    for (const TNetworkField& f : NetworkFields()) {
      const TFieldValue v = f.Get(row);
      switch (f.Type) {
        case TFieldType::ftInteger: Ini.WriteInteger(section, f.Name, std::get<int32_t>(v)); break;
        case TFieldType::ftBoolean: Ini.WriteBool(section, f.Name, std::get<bool>(v)); break;
        case TFieldType::ftString: Ini.WriteString(section, f.Name, std::get<std::string>(v)); break;
        // Speeds go through the regional format so Load reads them back with the same
        // NumberFormat; the key is written as a plain decimal string.
        case TFieldType::ftFloat: Ini.WriteString(section, f.Name, FloatToStrRegional(std::get<double>(v), Fmt)); break;
        case TFieldType::ftLargeInt: Ini.WriteString(section, f.Name, kovra::IntToStr(std::get<int64_t>(v))); break;
      }
    }
  }
}

}  // namespace studio
