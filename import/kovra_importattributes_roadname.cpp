// Road-name pairs from a table column (through the network's builders) or
// from the read event.
#include "foundation/kovra_functions.h"
#include "foundation/kovra_io.h"
#include "import/kovra_import_mif.h"
#include "import/kovra_importattributes.h"
#include "import/kovra_importattributes_column.h"
#include "network/kovra_networkinstall.h"
#include "network/kovra_stringtree.h"

namespace kovra {

void TImportAttributes::ExecuteRoadname(int32_t fieldindex, const std::string& fieldname, TFileKind fk) {
  FCancelled = false;
  CheckDirectory();
  if (ffiles.empty()) throw EFileMissing(cMsgNoInputFiles);
  const auto lock = LockFolder(RoadNameFileName(FRoadNameFileIndex));
  const TNetworkIdentity network = TakeNetwork();
  TRoadNameFile builder;
  builder.SetOnProgress(OnProgress());
  builder.SetNetwork(&network, ReplacedMessage());
  builder.SetExpectedCount(ExpectedLinkCount());
  if (fk == fkDBF) {
    builder.Import2(ffiles, Directory(), FCodePageDbf, FRoadNameFileIndex, fieldindex, fieldname);
    return;
  }
  // Each .mid is read as its .mif declares; the first's Charset is kept in
  // CodepageCSV, as a caller of one table may look it up.
  const bool mid = IsMidFileName(ffiles.front());
  // A name is looked up in the .mif of a .mid; a negative number would read
  // outside the line's fields.
  const std::string name = mid ? fieldname : std::string();
  if (name.empty() && fieldindex < 0) throw EInvalidFieldIndex(Format(cMsgNegativeFieldIndex, fieldindex));
  const std::vector<TCsvTable> tables = CsvTables(fieldindex, name, FCodePageCSV, true);
  // The first's Charset, or CodepageCSV as it was when it declares none.
  if (mid) FCodePageCSV = tables.front().CodePage;
  builder.Import1(tables, Directory(), FRoadNameFileIndex, fieldindex);
}

void TImportAttributes::ExecuteRoadnameEvent() {
  if (!OnReadRoadName) return;
  CheckDirectory();
  const auto lock = LockFolder(RoadNameFileName(FRoadNameFileIndex));
  const TNetworkIdentity network = TakeNetwork();
  const int32_t expected = ExpectedLinkCount();
  TStringTree tree;
  std::string name;
  std::u16string unit16;
  // One pass over the handler; Use gets each name as stored.
  auto pass = [&](auto&& Use) {
    int64_t count = 0;
    bool lastrecord = false;
    for (int32_t link = 1; !lastrecord; ++link) {
      name.clear();
      OnReadRoadName(this, link, name, lastrecord);
      // A blank, not an empty record: names all empty would give records of
      // width 0, which no reader can divide a file by.
      if (name.empty()) name = " ";
      unit16 = ToUtf16(name);
      Use(unit16);
      ++count;
    }
    return count;
  };
  const int64_t first = pass([&](const std::u16string& n) { tree.Add(n); });
  CheckRecordCount(first, expected);
  tree.CreateID();
  // The pair is moved in together, or not at all.
  TValueFilesInstall pair(Directory(), nullptr, &network, ReplacedMessage());
  tree.Write(pair.Create(RoadNameFileName(FRoadNameFileIndex)));
  TKvStream& out = pair.Create(RoadNumberFileName(FRoadNameFileIndex));
  const int64_t second = pass([&](const std::u16string& n) { tree.WriteKeyID(out, n); });
  if (second != first) throw Exception(Format(cMsgRoadNamePasses, first, second));
  pair.Commit();
}

}  // namespace kovra
