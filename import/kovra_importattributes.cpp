/*
 * Writes the attribute and limit value files of a network folder, and checks the columns that feed
 * them. A table-driven Execute takes the folder's writer lock, then the network and its link
 * count, and only then opens the column, so that none of these can change while it runs.
 * ReadValues then hands each value to a callback that enciphers it and writes it into a staging
 * file of TValueFilesInstall. That file is committed only when the run was not cancelled and the
 * count matches. The event variants ask a handler for one value per link instead of reading a
 * column.
 */
#include "import/kovra_importattributes.h"

#include <sys/stat.h>

#include "foundation/kovra_configfile.h"
#include "foundation/kovra_encryption.h"
#include "foundation/kovra_functions.h"
#include "foundation/kovra_io.h"
#include "import/kovra_import_mif.h"
#include "import/kovra_importattributes_column.h"
#include "network/kovra_network.h"
#include "network/kovra_networkinstall.h"
#include "platform/kovra_codepage.h"

namespace kovra {

namespace {

// True only for a regular file: a failed stat, or a directory of that name, gives false, so the
// config test is not fooled by a folder.
bool FileExists(const std::string& Name) {
  struct stat st {};
  return ::stat(Name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes one value of a value file through the per-value keystream step.
inline void WriteValue(TKvStream& Out, T32Encryption& Cipher, int32_t Bytes, int64_t Value) {
  // Any Bytes other than 2 writes one byte; the casts keep only the low 16 or 8 bits, so a value
  // must already be within range, as ReadValues makes sure.
  if (Bytes == 2)
    Out.WriteUInt16(Cipher.Encode(uint16_t(Value)));
  else
    Out.WriteByte(Cipher.Encode(uint8_t(Value)));
}

}  // namespace

// The dot must lie after the last '/', so a dot in a folder name does not count; the suffix is
// compared without ASCII case: "roads.Mid" is true, "roads.mid.bak" is false.
bool IsMidFileName(const std::string& Name) {
  const size_t dot = Name.rfind('.');
  return dot != std::string::npos && Name.find('/', dot) == std::string::npos &&
         UpperAscii(std::string_view(Name).substr(dot)) == ".MID";
}

// ---------------------------------------------------------------------------
// The table column

TImportAttributes::TDbfColumn::TDbfColumn(const std::vector<std::string>& Files, uint16_t CodePage,
                                          int32_t FieldIndex, const std::string& FieldName)
    : fDbf(CodePage) {
  fDbf.Add(Files);
  fDbf.Open();
  // A non-empty name replaces the index given, and the range test below then holds for both ways
  // of choosing the field.
  if (!FieldName.empty()) {
    FieldIndex = fDbf.FindField(FieldName);
    if (FieldIndex < 0) throw EFieldNameNotFound(Format(cMsgFieldNotFound, FieldName));
  }
  // With 5 fields, index 5 raises "Field 5 not valid - should be 0..4".
  if (FieldIndex < 0 || FieldIndex >= fDbf.FieldCount())
    throw EInvalidFieldIndex(Format(cMsgFieldNotValid, FieldIndex, fDbf.FieldCount() - 1));
  fField = FieldIndex;
}

// Returns false once fRecord has reached RecordCount; otherwise it advances fRecord first and
// reads that record, with surrounding spaces trimmed.
bool TImportAttributes::TDbfColumn::NextText(std::string& Value) {
  if (fRecord >= fDbf.RecordCount()) return false;
  ++fRecord;
  Value = std::string(TrimView(fDbf.ReadString(fField, fRecord)));
  return true;
}

// ---------------------------------------------------------------------------
// TImportAttributes

TImportAttributes::TImportAttributes() : FCodePageCSV(GetSystemAnsiCodePage()) {}

TImportAttributes::~TImportAttributes() = default;

void TImportAttributes::Add(const std::string& filename) { ffiles.push_back(filename); }

void TImportAttributes::AddFiles(const std::vector<std::string>& files) {
  ffiles.insert(ffiles.end(), files.begin(), files.end());
}

void TImportAttributes::Clear() { ffiles.clear(); }

void TImportAttributes::SetLimitFileIndex(int32_t value) {
  if (value < 1 || value > 9) throw Exception(cMsgLimitFileIndex);
  FLimitFileIndex = value;
}

void TImportAttributes::SetRoadNameFileIndex(int32_t value) {
  if (value < 1 || value > 99) throw Exception(cMsgRoadNameFileIndex);
  FRoadNameFileIndex = value;
}

std::unique_ptr<TImportAttributes::TColumn> TImportAttributes::OpenColumn(int32_t fieldindex,
                                                                          const std::string& fieldname,
                                                                          TFileKind fk,
                                                                          uint16_t CsvCodePage) {
  // An empty list is refused for both kinds before any table is opened.
  if (ffiles.empty()) throw EFileMissing("Cannot find input file to import.");
  if (fk == fkCSV) {
    // A negative index would read outside the line's fields.
    if (fieldindex < 0) throw EInvalidFieldIndex(Format(cMsgNegativeFieldIndex, fieldindex));
    // The column is a number here: a name is for the road names.
    return std::make_unique<TCsvColumn>(CsvTables(fieldindex, "", CsvCodePage, false), fieldindex);
  }
  // The DBF column takes the whole list and FCodePageDbf; a name, when given, is looked up there.
  return std::make_unique<TDbfColumn>(ffiles, FCodePageDbf, fieldindex, fieldname);
}

void TImportAttributes::CheckColumn(int32_t fieldindex, const std::string& fieldname, TFileKind fk) {
  // The column is opened and dropped at once: only the errors of opening surface, and no value is
  // read.
  OpenColumn(fieldindex, fieldname, fk, FCodePageCSV);
}

// The callback never stops, so every record is read and range-checked; Limit picks 255 rather than
// 65535 as the maximum.
int64_t TImportAttributes::CheckValues(int32_t fieldindex, const std::string& fieldname, TFileKind fk, bool Limit) {
  const std::unique_ptr<TColumn> column = OpenColumn(fieldindex, fieldname, fk);
  return ReadValues(*column, Limit ? 255 : 65535, Limit ? cMsgLimitRange : cMsgAttributeRange,
                    [](int64_t) { return true; });
}

int64_t TImportAttributes::ReadValues(TColumn& Column, int64_t Max, const char* RangeMessage,
                                      const std::function<bool(int64_t Value)>& Each) {
  // The value that makes Each return false is still counted: a cancel on the 10th value returns
  // 10.
  int64_t count = 0;
  int64_t value = 0;
  Column.Locating([&] {
    while (Column.NextInteger(value)) {
      // Among thousands of records, the message alone would not say which.
      if (value < 0 || value > Max)
        throw EOutOfRange(Format(cMsgValueOutOfRange, RangeMessage, value, Column.Where()));
      // Counted only after the range test, so an out-of-range value raises before it adds to the
      // count.
      ++count;
      if (!Each(value)) break;
    }
  });
  return count;
}

std::vector<TCsvTable> TImportAttributes::CsvTables(int32_t& fieldindex, const std::string& fieldname,
                                                    uint16_t CodePage, bool MifRequired) const {
  std::vector<TCsvTable> tables;
  // The first .mif read, and the name of the chosen column there.
  std::string firstMif, column;
  for (const std::string& f : ffiles) {
    // With FUseMifCharset false, every table is read in FCodePageCSV and the CodePage argument is
    // not used.
    TCsvTable t{f, FUseMifCharset ? CodePage : FCodePageCSV, 0};
    // A .mid without a .mif beside it is read like any other text table, unless MifRequired
    // refuses it.
    const std::string mif = IsMidFileName(f) ? FindSibling(f, "mif") : std::string();
    if (mif.empty() && MifRequired && IsMidFileName(f)) throw Exception(cMsgMifMissing + f);
    if (!mif.empty()) {
      const TMifHeader h = ReadMifHeader(mif);
      t.Delimiter = MidDelimiter(h, mif);
      if (FUseMifCharset && h.HasCharset) t.CodePage = h.CodePage();
      const int32_t count = int32_t(h.Columns.size());
      int32_t at = fieldindex;
      if (fieldname.empty() && at < 0) throw EInvalidFieldIndex(Format(cMsgNegativeFieldIndex, at));
      if (!fieldname.empty()) {
        // The whole name: a prefix would pick NAMEX for NAME when declared first.
        at = h.ColumnIndex(fieldname);
        if (at < 0) throw Exception("Field " + UpperAscii(fieldname) + " not found in " + mif);
      }
      // The first .mif fixes the column number and its name. For example, if it declares NAME as
      // column 2, a later .mif that has NAME at 3 raises.
      if (firstMif.empty()) {
        // A column the .mif does not declare would read as empty or 0 on every line.
        if (at >= count) throw EInvalidFieldIndex(Format(cMsgMidColumnMissing, mif, count, at));
        firstMif = mif;
        fieldindex = at;
        column = h.Columns[size_t(at)];
      } else if (at != fieldindex || at >= count || !SameTextAscii(h.Columns[size_t(at)], column)) {
        // Read at the first's number, another column would give every link of
        // this table the values of that one.
        const std::string there =
            !fieldname.empty() ? Format("%s is column %d there, column %d in the first", column, at, fieldindex)
            : at < count       ? Format("column %d is %s there, %s in the first", at, h.Columns[size_t(at)], column)
                               : Format("column %d (%s in the first) is not declared there", at, column);
        throw Exception(Format(cMsgMidColumnsDiffer, mif, firstMif, there));
      }
    }
    tables.push_back(t);
  }
  return tables;
}

// The order of steps matters: finish an interrupted move, then read the identity. Otherwise the
// values would be checked against the network being replaced.
TNetworkIdentity TImportAttributes::TakeNetwork() const {
  // The files go beside the network an interrupted import leaves sealed.
  FinishInterruptedInstall(Directory());
  // Inside a value staging folder the set's own writer minds the network.
  if (TValueFilesInstall::IsStagingFolder(Directory())) return {};
  TNetworkIdentity now = kovra::NetworkIdentity(Directory());
  if (fMeant && now != *fMeant) throw Exception(Format(cMsgNotTheNetworkMeant, Directory()));
  return now;
}

int32_t TImportAttributes::ExpectedLinkCount() const {
  // The files go beside the network an interrupted import leaves sealed.
  FinishInterruptedInstall(Directory());
  // Without the settings file there is no count to check, and -1 turns the record-count test off.
  if (!FileExists(Directory() + cConfigFileName)) return -1;
  return ReadConfig(Directory()).LinkCount;
}

int32_t TImportAttributes::ValueFileLinkCount() const {
  FinishInterruptedInstall(Directory());
  if (!FileExists(Directory() + cConfigFileName)) return -1;
  const TConfig config = ReadConfig(Directory());
  // The key must be present exactly when the network is encrypted; both mismatches raise before
  // anything is written.
  if (config.Encrypted && fEncryptionKey == 0) throw EEncryptedData(cMsgSupplyKey);
  if (!config.Encrypted && fEncryptionKey != 0) throw EEncryptedData(cMsgKeyForPlainNetwork);
  // Another key than the network's would write a value file that the network,
  // opened with its own key, reads scrambled: try the key on the network's
  // files first, which refuses a wrong one as opening does.
  if (config.Encrypted) {
    // Opening and closing the network with the key raises for a key the network refuses, before a
    // value file is written under that key.
    TNetwork trial;
    trial.SetDirectory(Directory());
    trial.SetEncryptionKey(fEncryptionKey);
    trial.Open(false, false, false, 0);
    trial.Close();
  }
  return config.LinkCount;
}

std::unique_ptr<TWriterLock> TImportAttributes::LockFolder(const std::string& Target) const {
  return std::make_unique<TWriterLock>(Directory(), Target);
}

void TImportAttributes::CheckRecordCount(int64_t Count, int32_t Expected) {
  // For example, 1000 records against 999 links raises; an Expected of -1 never does.
  if (Expected >= 0 && Count != Expected) throw Exception(Format(cMsgRecordCount, Count, Expected));
}

void TImportAttributes::ExecuteValues(int32_t fieldindex, const std::string& fieldname, TFileKind fk,
                                      const std::string& Target, int32_t Bytes, int64_t Max,
                                      const char* RangeMessage) {
  // Reset here, so that a cancel left from an earlier run does not stop this one at its first
  // value.
  FCancelled = false;
  CheckDirectory();
  // Held until the end of the function, across the network check, the link count and the commit.
  const auto lock = LockFolder(Target);
  const TNetworkIdentity network = TakeNetwork();
  const int32_t expected = ValueFileLinkCount();
  std::unique_ptr<TColumn> column = OpenColumn(fieldindex, fieldname, fk);
  // Tables tell their record count up front: refuse before writing anything.
  if (column->Records() >= 0) CheckRecordCount(column->Records(), expected);
  SetProgressMaxValue(column->Total());

  {
    // A cancel leaves the block without Commit: the staged file goes.
    TValueFilesInstall out(Directory(), nullptr, &network, ReplacedMessage());
    TKvStream& stream = out.Create(Target);
    T32Encryption cipher(fEncryptionKey);
    // The keystream starts afresh for each file, so value k is always enciphered by the same step
    // of that stream.
    cipher.Restart();
    const int64_t count = ReadValues(*column, Max, RangeMessage, [&](int64_t value) {
      WriteValue(stream, cipher, Bytes, value);
      ProgressExecute(column->Position());
      return !FCancelled;
    });
    // A cancel skips both the count test and Commit, so the target stays as it was.
    if (!FCancelled) {
      CheckRecordCount(count, expected);
      out.Commit();
    }
  }
  // Reached after a cancel too, but not when a check or the handler raises.
  ProgressExecuteZero();
}

void TImportAttributes::ExecuteAttribute(int32_t fieldindex, const std::string& fieldname, TFileKind fk) {
  // Two bytes per link, 0..65535.
  ExecuteValues(fieldindex, fieldname, fk, cAttributeFileName, 2, 65535, cMsgAttributeRange);
}

void TImportAttributes::ExecuteLimit(int32_t fieldindex, const std::string& fieldname, TFileKind fk) {
  // One byte per link into the file of the current limit index, 0..255.
  ExecuteValues(fieldindex, fieldname, fk, kovra::LimitFileName(FLimitFileIndex), 1, 255, cMsgLimitRange);
}

void TImportAttributes::ExecuteAttributeEvent() {
  if (!OnReadAttribute) return;
  CheckDirectory();
  const auto lock = LockFolder(cAttributeFileName);
  const TNetworkIdentity network = TakeNetwork();
  const int32_t expected = ValueFileLinkCount();
  T32Encryption cipher(fEncryptionKey);
  cipher.Restart();
  TValueFilesInstall out(Directory(), nullptr, &network, ReplacedMessage());
  TKvStream& stream = out.Create(cAttributeFileName);
  bool lastrecord = false;
  int64_t count = 0;
  // The handler is called for link 1, 2, and so on, and the value of the call that sets lastrecord
  // is written too. A network of N links therefore needs lastrecord on the Nth call, and the loop
  // ends only when it is set.
  for (int32_t link = 1; !lastrecord; ++link) {
    // Reset on each call, so a handler that does not fill it in writes 0 for that link.
    uint16_t value = 0;
    OnReadAttribute(this, link, value, lastrecord);
    stream.WriteUInt16(cipher.Encode(value));
    ++count;
  }
  CheckRecordCount(count, expected);
  out.Commit();
}

void TImportAttributes::ExecuteLimitEvent() {
  if (!OnReadLimit) return;
  CheckDirectory();
  const auto lock = LockFolder(kovra::LimitFileName(FLimitFileIndex));
  const TNetworkIdentity network = TakeNetwork();
  const int32_t expected = ValueFileLinkCount();
  T32Encryption cipher(fEncryptionKey);
  cipher.Restart();
  TValueFilesInstall out(Directory(), nullptr, &network, ReplacedMessage());
  TKvStream& stream = out.Create(kovra::LimitFileName(FLimitFileIndex));
  bool lastrecord = false;
  int64_t count = 0;
  // As for attributes, but one byte per link, whose values the uint8_t type keeps within 0..255.
  for (int32_t link = 1; !lastrecord; ++link) {
    uint8_t value = 0;
    OnReadLimit(this, link, value, lastrecord);
    stream.WriteByte(cipher.Encode(value));
    ++count;
  }
  CheckRecordCount(count, expected);
  out.Commit();
}

}  // namespace kovra
