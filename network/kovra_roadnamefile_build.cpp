// Building a road-name pair from a column of text or DBF tables in two passes.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "foundation/kovra_csvfiles.h"
#include "foundation/kovra_dbffiles.h"
#include "network/kovra_networkinstall.h"
#include "network/kovra_roadnamefile.h"
#include "network/kovra_stringtree.h"

namespace kovra {

// The column being read, one value per link, from its start in each pass.
class TRoadNameFile::TInput {
public:
  virtual ~TInput() = default;
  // What progress counts up to.
  virtual double Total() const = 0;
  // Back to the first value (the input is open after construction).
  virtual void Restart() = 0;
  // The next value; false at the end.
  virtual bool Next(std::string& Value) = 0;
  virtual double Position() const = 0;
};

class TRoadNameFile::TCsvInput final : public TInput {
public:
  TCsvInput(const std::vector<TCsvTable>& Tables, int32_t FieldIndex) : fTables(Tables), fFieldIndex(FieldIndex) {
    Restart();
    fTotal = double(fCsv->Size());
  }
  double Total() const override { return fTotal; }
  void Restart() override {
    fCsv.reset();  // the files of one pass are closed before the next opens them
    fCsv = std::make_unique<TCSVFiles>(0);
    fCsv->Add(fTables);
    fCsv->Open();
  }
  bool Next(std::string& Value) override {
    if (fCsv->Eof()) return false;
    fCsv->Read(fFieldIndex, Value);
    return true;
  }
  double Position() const override { return double(fCsv->Position()); }

private:
  const std::vector<TCsvTable>& fTables;
  int32_t fFieldIndex;
  double fTotal = 0;
  std::unique_ptr<TCSVFiles> fCsv;
};

class TRoadNameFile::TDbfInput final : public TInput {
public:
  TDbfInput(const std::vector<std::string>& Files, uint16_t CodePage, int32_t FieldIndex,
            const std::string& FieldName)
      : fDbf(CodePage) {
    fDbf.Add(Files);
    fDbf.Open();
    if (!FieldName.empty()) {
      fField = fDbf.FindField(FieldName);
      if (fField < 0) throw EFieldNameNotFound(cMsgFieldNameNotFound);
    } else {
      // Field -1 or FieldCount would read as empty values, a pair of blank names.
      if (FieldIndex < 0 || FieldIndex >= fDbf.FieldCount()) throw EInvalidFieldIndex(cMsgFieldIndexOutOfBound);
      fField = FieldIndex;
    }
    if (fDbf.FieldInfo(fField).FieldType != gfChar) throw EInvalidFieldType(cMsgInvalidFieldType);
  }
  double Total() const override { return double(fDbf.RecordCount()); }
  void Restart() override { fRecord = 0; }
  bool Next(std::string& Value) override {
    if (fRecord >= fDbf.RecordCount()) return false;
    Value = fDbf.ReadString(fField, ++fRecord);
    return true;
  }
  double Position() const override { return double(fRecord); }

private:
  TDbfFiles fDbf;
  int32_t fField = 0;
  int32_t fRecord = 0;
};


void TRoadNameFile::Import1(const std::vector<std::string>& Files, const std::string& Directory, uint16_t CodePage,
                            int32_t FileNumber, int32_t FieldIndex) {
  std::vector<TCsvTable> tables;
  for (const std::string& f : Files) tables.push_back({f, CodePage, 0});
  Import1(tables, Directory, FileNumber, FieldIndex);
}

void TRoadNameFile::Import1(const std::vector<TCsvTable>& Tables, const std::string& Directory, int32_t FileNumber,
                            int32_t FieldIndex) {
  if (Tables.empty()) throw EFileMissing(cMsgNoInputFiles);
  TCsvInput input(Tables, FieldIndex);
  Build(input, Directory, FileNumber);
}

void TRoadNameFile::Import2(const std::vector<std::string>& Files, const std::string& Directory, uint16_t CodePage,
                            int32_t FileNumber, int32_t FieldIndex, const std::string& FieldName) {
  if (Files.empty()) throw EFileMissing(cMsgNoInputFiles);
  TDbfInput input(Files, CodePage, FieldIndex, FieldName);
  Build(input, Directory, FileNumber);
}

void TRoadNameFile::Build(TInput& Input, const std::string& Directory, int32_t FileNumber) {
  TStringTree tree;
  std::string value;
  std::u16string name;
  // One pass over the input, cancel checked before each value.
  auto pass = [&](auto&& use) {
    while (!Cancelled() && Input.Next(value)) {
      if (value.empty()) value = " ";
      name = ToUtf16(value);
      use(name);
      ProgressExecute(Input.Position());
    }
  };
  try {
    // The pair is moved in together, or not at all, by the folder's only
    // writer (an attribute run that calls this holds the lock already).
    const TWriterLock writer(Directory, RoadNameFileName(FileNumber));
    TValueFilesInstall pair(Directory, nullptr, fNetwork, fReplaced ? fReplaced : cMsgReplacedSinceOpened);
    SetProgressMaxValue(Input.Total());
    ProgressExecuteZero();
    SetProgressStart(0);
    SetProgressStop(40);
    int64_t values = 0;
    pass([&](const std::u16string& n) {
      tree.Add(n);
      ++values;
    });
    if (!Cancelled() && fExpectedCount >= 0 && values != fExpectedCount)
      throw Exception(Format(cMsgRecordCount, values, fExpectedCount));
    if (!Cancelled()) {
      tree.CreateID();
      tree.Write(pair.Create(RoadNameFileName(FileNumber)));
      TKvStream& numbers = pair.Create(RoadNumberFileName(FileNumber));
      SetProgressStart(41);
      SetProgressStop(100);
      Input.Restart();
      pass([&](const std::u16string& n) { tree.WriteKeyID(numbers, n); });
      if (!Cancelled()) pair.Commit();
    }
  } catch (...) {
    // The failure is what the caller hears of, not one of the handler's.
    try {
      ProgressExecuteZero();
    } catch (...) {
    }
    throw;
  }
  ProgressExecuteZero();
}

}  // namespace kovra
