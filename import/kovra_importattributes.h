// The per-link value files of a network directory, written after the
// geometry import: "attribute.bin" (one UInt16 per link), the limit files
// limit1.bin .. limit9.bin (one byte per link), the external-id index pair
// and the road-name pairs. Each Execute call writes one output, either from
// one column of the listed attribute tables (record i over all tables in list
// order belongs to link i) or from a read event answered link by link.
//
// Every table-driven output is checked before anything is created (tables
// open, field found and valid). Each Execute holds the folder's writer lock
// (an import at work there refuses it) and writes its files into a value
// staging folder of its own, moved in only once complete and together (the
// two files of a pair are never seen one without the other, also after a
// kill; see TValueFilesInstall): a failure, a cancel or a handler that
// raises removes the staging folder and leaves an existing target byte for
// byte as it was. The values are written for the network the folder holds
// when an Execute starts, or for the one given (SetNetworkIdentity), and
// moved in only beside it: values computed from a network opened earlier
// go beside whatever network the folder holds unless that network is named
// (see SetNetworkIdentity). When Directory holds "kovra_config.ini",
// the number of values must equal its link count, since the network reads
// exactly that many, and the attribute and limit files, whose values are
// enciphered, need a key exactly when the network is encrypted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/kovra_filebase.h"
#include "foundation/kovra_types.h"
#include "network/kovra_networkinstall.h"
#include "network/kovra_roadnamefile.h"

namespace kovra {

class TWriterLock;
class TValueFilesInstall;
class TKvStream;
struct TCsvTable;

// Which table reader a table-driven Execute uses.
enum class TFileKind : uint8_t {
  fkCSV,  // comma-separated text, ".csv" or ".mid", one record per line
  fkDBF   // dBASE ".dbf" or MapInfo native ".dat" tables
};
using enum TFileKind;

// Read events: sender, the link number, the value to fill in, and lastrecord
// to set on the call that delivers the last link.
using TAttributeReadEvent = std::function<void(TObject* Sender, int32_t link, uint16_t& attribute, bool& lastrecord)>;
using TLimitReadEvent = std::function<void(TObject* Sender, int32_t link, uint8_t& Limit, bool& lastrecord)>;
using TExternalIDReadIntEvent =
    std::function<void(TObject* Sender, int32_t link, int64_t& externalID, bool& lastrecord)>;
using TExternalIDReadStringEvent =
    std::function<void(TObject* Sender, int32_t link, std::string& externalID, bool& lastrecord)>;
using TRoadNameReadEvent = std::function<void(TObject* Sender, int32_t link, std::string& name, bool& lastrecord)>;

inline constexpr const char* cMsgLimitFileIndex = "Limit file index should be 1..9";
inline constexpr const char* cMsgRoadNameFileIndex = "Roadname file index should be 1..99";
inline constexpr const char* cMsgAttributeRange = "Attribute value out of range";
inline constexpr const char* cMsgLimitRange = "Limit value out of range";
// A value out of range named: the message above, the value and where it is
// ("field LIM1, record 301 of roads.dbf", "roads.mid line 301, column 3").
inline constexpr const char* cMsgValueOutOfRange = "%s: %d (%s)";
inline constexpr const char* cMsgFieldNotFound = "Field %s not found";
inline constexpr const char* cMsgFieldNotValid = "Field %d not valid - should be 0..%d";
inline constexpr const char* cMsgNegativeFieldIndex = "Field %d not valid - should be 0 or more";
inline constexpr const char* cMsgMifMissing = "Corresponding MIF file is missing for MID file ";
inline constexpr const char* cMsgRoadNamePasses = "Number of road names differs between passes (%d, %d)";
inline constexpr const char* cMsgExternalIDNotUnique = "External ID is not unique";
// A repeated id named: the id, then its two links.
inline constexpr const char* cMsgExternalIDRepeated = "External ID is not unique: %s is the id of link %d and of link %d";
// Two ids beyond 32 bits on the same side, clamped to one value.
inline constexpr const char* cMsgExternalIDClamped =
    "External ID is not unique in a 32-bit index, which holds ids from -2147483647 to 2147483647 and stores every "
    "id beyond as the nearer of the two: links %d and %d both get %s (a 64-bit index keeps each id)";
// Text ids alike only once cut to the width.
inline constexpr const char* cMsgExternalIDCut =
    "External ID is not unique once cut to %d characters: \"%s\" is the id of link %d and of link %d";
// The column a .mid is read at, as the .mif beside each declares it.
inline constexpr const char* cMsgMidColumnsDiffer =
    "The columns of %s differ from those of %s: %s. Tables read together need the same columns in the same order; "
    "read such tables separately.";
inline constexpr const char* cMsgMidColumnMissing = "%s declares %d columns: column %d is not one of them";
inline constexpr const char* cMsgExternalIDWidth = "External ID width %d must be 1..254";
inline constexpr const char* cMsgExternalIDEmpty = "External ID of record %d is empty";
inline constexpr const char* cMsgKeyForPlainNetwork = "Network is not encrypted, no key may be given";

// One id of an integer external-id import: the id and its link.
struct TInt64Item {
  int64_t value = 0;
  int32_t index = 0;
};

// True when Count text ids of Width code units make index1.bin pass 2 GB, so
// that index2.bin keeps 64-bit bucket offsets (byte 1 of the header).
constexpr bool ExternalIDLargeOffsets(int64_t Count, int32_t Width) {
  return Width > 0 && Count * Width * 2 + 4 > 2147483647;
}

class TImportAttributes : public TFileBase {
public:
  TImportAttributes();
  ~TImportAttributes() override;
  TImportAttributes(const TImportAttributes&) = delete;
  TImportAttributes& operator=(const TImportAttributes&) = delete;

  // The input tables, in reading order; duplicates allowed. The list stays
  // between Execute calls.
  void Add(const std::string& filename);
  void AddFiles(const std::vector<std::string>& files);
  void Clear();
  const std::vector<std::string>& Files() const { return ffiles; }

  // "attribute.bin" from field fieldindex (0-based) or, for fkDBF, the field
  // named fieldname when that is not empty. Values 0..65535; a NULL DBF value
  // reads as 0. A value out of range raises EOutOfRange
  // cMsgValueOutOfRange, naming the value, its table and record.
  void ExecuteAttribute(int32_t fieldindex, const std::string& fieldname, TFileKind fk);
  // "attribute.bin" from OnReadAttribute; nothing happens without a handler.
  void ExecuteAttributeEvent();
  // limit<LimitFileIndex>.bin, values 0..255, as ExecuteAttribute.
  void ExecuteLimit(int32_t fieldindex, const std::string& fieldname, TFileKind fk);
  void ExecuteLimitEvent();

  // index1.bin and index2.bin: the external id of every link, and the links
  // in 256 hash buckets sorted by id. Integer ids (Int32, clamped to
  // +-2147483647, or Int64 with useint64) or text ids of a width W of 1..254
  // UTF-16 code units. A text id is keyed by its text trimmed, cut to W and
  // trimmed again: its bucket, its order and its uniqueness come from that
  // key, which is also what is stored (padded with U+0000) and what a reader
  // compares. A repeated id raises "External ID is not unique". Both files
  // are installed together, only when complete.
  void ExecuteExternalIDint(int32_t fieldindex, const std::string& fieldname, TFileKind fk, bool useint64);
  void ExecuteExternalIDintEvent(bool useint64);
  // W is the longest trimmed value of a CSV column (one extra pass) or the
  // widest declaration of a DBF field among the tables (each table is read
  // by its own width, so no id is cut).
  void ExecuteExternalIDstring(int32_t fieldindex, const std::string& fieldname, TFileKind fk);
  void ExecuteExternalIDStringEvent(int32_t width);
  // Opens the column of the listed tables as a table-driven Execute would
  // (ExecuteAttribute, ExecuteLimit, ExecuteExternalIDint), reading no value,
  // writing nothing and without Directory, and raises what it would for the
  // tables: one that cannot be opened, tables that differ, a delimiter that
  // cannot be read, a field that is not there. For a caller that must refuse
  // before it writes.
  void CheckColumn(int32_t fieldindex, const std::string& fieldname, TFileKind fk);
  // Reads every value of the column as ExecuteAttribute (Limit false) or
  // ExecuteLimit (Limit true) would, writing nothing and without Directory,
  // and raises what they would for the tables and the values: a value out
  // of range or no integer, named with its table and record. Returns the
  // number of records. For a caller that must refuse before it writes.
  int64_t CheckValues(int32_t fieldindex, const std::string& fieldname, TFileKind fk, bool Limit);
  // Reads an external-id column as ExecuteExternalIDstring (Text) or
  // ExecuteExternalIDint with useint64 would, writing nothing and without
  // Directory, and raises what they would for the tables and the ids: a
  // field that is not there, tables that differ, an empty id, a text width
  // outside 1..254, a repeated id (named, with its links). True when an
  // integer id lies outside -2147483647..2147483647: only a 64-bit index
  // (useint64) keeps it. For a caller that must refuse before it writes.
  bool CheckExternalID(int32_t fieldindex, const std::string& fieldname, TFileKind fk, bool Text);

  // Road-name pair RoadNameFileIndex ("roadnameNN.bin", "roadnumberNN.bin")
  // from one text column. fkCSV: every .mid needs its .mif, which gives its
  // code page and delimiter (see UseMifCharset; the first one's Charset also
  // replaces CodepageCSV) and, when fieldname is not empty, the column by
  // exact name without case, which must be the same in every .mif. fkDBF:
  // CodepageDbf and the builder's field checks. Progress and cancel are the
  // builder's, which reports itself as sender; the pair is installed only
  // when complete.
  void ExecuteRoadname(int32_t fieldindex, const std::string& fieldname, TFileKind fk);
  // The same pair from OnReadRoadName, called twice per link (two passes that
  // must give the same names in the same order). An empty name is stored as
  // " ", as the table builders store it.
  void ExecuteRoadnameEvent();

  // The network the values are meant for: the identity of the network the
  // caller opened (TNetwork::Identity) or imported (TBaseImport::Identity).
  // Every Execute then writes only beside it: where the folder holds another
  // network (a re-import, also of the same roads; an import stopped after
  // its commit point, which the Execute finishes first) it raises Exception
  // cMsgNotTheNetworkMeant and leaves the folder's files as they were. Not
  // given, the values are for the network the folder holds when an Execute
  // starts, whatever network that is.
  //
  // So a caller that computes its values from a network it opened (or read
  // its tables for) and does not name that network here writes them beside
  // whatever network the folder holds by then: where another program
  // re-imported the folder since the open, the values of the old network go
  // beside the new one, unseen when the link counts agree (the same roads
  // in another order: every link gets another road's value). Such a caller
  // names the network: SetNetworkIdentity(net.Identity()).
  void SetNetworkIdentity(const TNetworkIdentity& value) { fMeant = value; }
  const std::optional<TNetworkIdentity>& NetworkIdentity() const { return fMeant; }

  // fkCSV tables: a .mid with a .mif beside it is read as that .mif declares
  // (each table its own): split at its Delimiter, its chosen column checked
  // against the first .mif's (same name at the same number), and, with
  // UseMifCharset (the default), in the code page of its Charset line. Other
  // tables, a .mif without Charset, and every table when UseMifCharset is
  // false (a code page the user chose for all), are read in CodepageCSV
  // (text) or the system ANSI code page (numbers).
  uint16_t CodepageCSV() const { return FCodePageCSV; }
  void SetCodepageCSV(uint16_t value) { FCodePageCSV = value; }
  bool UseMifCharset() const { return FUseMifCharset; }
  void SetUseMifCharset(bool value) { FUseMifCharset = value; }
  uint16_t CodepageDbf() const { return FCodePageDbf; }
  void SetCodepageDbf(uint16_t value) { FCodePageDbf = value; }
  int32_t LimitFileIndex() const { return FLimitFileIndex; }
  // 1..9, else raises and keeps the old value.
  void SetLimitFileIndex(int32_t value);
  int32_t RoadNameFileIndex() const { return FRoadNameFileIndex; }
  // 1..99, else raises and keeps the old value.
  void SetRoadNameFileIndex(int32_t value);

  TAttributeReadEvent OnReadAttribute;
  TLimitReadEvent OnReadLimit;
  TExternalIDReadIntEvent OnReadExternalIDInt;
  TExternalIDReadStringEvent OnReadExternalIDString;
  TRoadNameReadEvent OnReadRoadName;

protected:
  class TColumn;
  class TCsvColumn;
  class TDbfColumn;

  // The column of the listed tables, opened and checked (field name and
  // index) before any output exists. Raises EFileMissing for an empty list.
  // CsvCodePage: that of text tables (0 for integers, where it cannot matter).
  std::unique_ptr<TColumn> OpenColumn(int32_t fieldindex, const std::string& fieldname, TFileKind fk,
                                      uint16_t CsvCodePage = 0);
  // The listed text tables as they are read (see UseMifCharset), CodePage
  // for those that declare none. fieldindex: the column, given, or found by
  // fieldname (not empty) in the .mif of each .mid. MifRequired: a .mid
  // without its .mif is refused. Raises before anything is read.
  std::vector<TCsvTable> CsvTables(int32_t& fieldindex, const std::string& fieldname, uint16_t CodePage,
                                   bool MifRequired) const;
  // The link count of Directory's settings file, or -1 when there is none.
  // Both first finish the move of an interrupted import (FinishInterruptedInstall).
  int32_t ExpectedLinkCount() const;
  // The network an Execute writes for, taken once it holds the folder's
  // writer lock and before it reads anything (after finishing an
  // interrupted move): the folder's now, which must be the one meant when
  // SetNetworkIdentity gave it (else Exception cMsgNotTheNetworkMeant).
  // Empty inside a value staging folder.
  TNetworkIdentity TakeNetwork() const;
  // The message of a set refused beside another network than TakeNetwork's.
  const char* ReplacedMessage() const { return fMeant ? cMsgNotTheNetworkMeant : cMsgReplacedWhileWritten; }
  // The same for the enciphered value files (attribute and limits), whose
  // values a wrong key would scramble unseen: EEncryptedData "Network is
  // encrypted, supply a key" without a key for an encrypted network, and
  // cMsgKeyForPlainNetwork with a key for a plain one.
  int32_t ValueFileLinkCount() const;
  // Raises the record-count error unless Expected is -1 or equals Count.
  static void CheckRecordCount(int64_t Count, int32_t Expected);
  // Reads the values of Column, each within 0..Max (else EOutOfRange
  // cMsgValueOutOfRange with RangeMessage), handing each to Each, which
  // returns false to stop. Returns the number read.
  static int64_t ReadValues(TColumn& Column, int64_t Max, const char* RangeMessage,
                            const std::function<bool(int64_t Value)>& Each);
  // The table-driven frame of the one-value-per-link files: Bytes 2 or 1
  // per value, values 0..Max, into the file Target of Directory.
  void ExecuteValues(int32_t fieldindex, const std::string& fieldname, TFileKind fk, const std::string& Target,
                     int32_t Bytes, int64_t Max, const char* RangeMessage);
  // The folder's writer lock, held by an Execute from before it reads the
  // link count to its end: EFCreateError naming Target while an import (or
  // another attribute run) writes there. None inside a value staging
  // folder, whose writer holds the lock.
  std::unique_ptr<TWriterLock> LockFolder(const std::string& Target) const;

  // The ids of one external-id run, flat: integer ids with their links, or
  // text keys of fWidth units each (link k at (k-1)*fWidth) with their buckets.
  void CreateIntBuckets();
  void CreateStringBuckets(int32_t Width);
  // Room for Count ids when known (Width 0: integer ids).
  void ReserveIds(int64_t Count, int32_t Width);
  // Index1: where the key is written too (null: only kept).
  void AddStringID(std::u16string_view Text, TKvStream* Index1);
  // The integer ids of Column into bucketsI (clamped unless useint64), each
  // written to Index1 with a progress report and cancel test when Index1 is
  // given. Notes fBeyond32.
  void ReadIntIds(TColumn& Column, bool useint64, TKvStream* Index1);
  // The width W of a text id column and its record count: a CSV column's
  // longest trimmed value (a pass of its own, reported when Report, after
  // which Column is opened again; false when cancelled), a DBF field's
  // widest declaration.
  bool TextIdWidth(std::unique_ptr<TColumn>& Column, int32_t fieldindex, const std::string& fieldname,
                   TFileKind fk, bool Report, int32_t& W, int64_t& Count);
  // Sort by bucket and id, and refuse a repeated id, naming it and its links.
  void SortIntIds(bool useint64);
  std::vector<int32_t> SortStringIds();
  // Sorts by bucket and id, refuses a repeated id, then writes index2.bin
  // and installs both files (Install holds the pending index1.bin). A
  // cancel while writing drops both.
  void WriteIntIndex(TValueFilesInstall& Install, bool useint64);
  void WriteStringIndex(TValueFilesInstall& Install);
  // The entries of index2.bin for Order (links by bucket and id), Buckets[i]
  // the bucket of Order[i].
  void WriteIndex2(TValueFilesInstall& Install, const std::vector<int32_t>& Order, const std::vector<uint8_t>& Buckets,
                   bool Offsets64);

  std::vector<TInt64Item> bucketsI;
  std::vector<char16_t> bucketsS;  // the text keys, fWidth units each
  std::vector<uint8_t> fBucketOfLink;
  int32_t fWidth = 0;
  bool f2_Int64 = false;
  bool fBeyond32 = false;  // an integer id of the run lies beyond 32 bits
  bool fCut = false;       // a text id of the run was cut to fWidth

  std::vector<std::string> ffiles;
  int32_t FLimitFileIndex = 1;
  int32_t FRoadNameFileIndex = 1;
  uint16_t FCodePageCSV = 1252;
  uint16_t FCodePageDbf = 0;
  bool FUseMifCharset = true;
  std::optional<TNetworkIdentity> fMeant;
};

}  // namespace kovra
