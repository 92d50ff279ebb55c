// The "Topology Checks" tab: the checks to run on the open network, with
// their thresholds in metres, beside the run itself. The plan and the run
// are in app/core/studio_topology; the output folder and "Go !" follow the
// open network (studio_page_open.cpp).
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/qt/studio_busy.h"
#include "app/qt/studio_main.h"
#include "app/qt/studio_validators.h"

namespace studio {

namespace {
// Width in pixels of each threshold edit.
constexpr int cNumberWidth = 60;
constexpr const char* cSelectOutputTitle = "Select output folder";
}  // namespace

QWidget* TForm1::BuildTopologyPage() {
  auto* page = new QWidget;
  page->setObjectName("TabTopology");
  auto* row = new QHBoxLayout(page);
  auto* options = new QGridLayout;
  row->addLayout(options);

  int line = 0;
  // Adds a check box at the next free grid row, in column 0, and moves `line` on by one.
  auto box = [&](QCheckBox*& cb, const char* name, const char* text) {
    cb = new QCheckBox(text, page);
    cb->setObjectName(name);
    options->addWidget(cb, line++, 0);
  };
  // Puts the edit at `line - 1`, column 1, which is beside the box added just before it. Each call
  // must therefore follow its own box, so the threshold sits on the same row as its check.
  auto number = [&](QLineEdit*& ed, const char* name, TTopologyStep step) {
    ed = new QLineEdit(page);
    ed->setObjectName(name);
    ed->setFixedWidth(cNumberWidth);
    // Digits and a decimal mark: '.' or the regional one, both convert. No
    // key takes the number past its top; 0 is refused at Go (a "0" may
    // still become "0.5").
    const TThresholdRange& range = ThresholdRange(step);
    ed->setValidator(NewDecimalDigitsValidator(AppState().Regional, ed, range.Max));
    ed->setToolTip(range.Range);
    options->addWidget(ed, line - 1, 1);
  };
  using S = TTopologyStep;
  box(cbExportLinks, "cbExportLinks", "Export Link Layer");
  box(cbExportNodes, "cbExportNodes", "Export Node Layer");
  box(cbExportTurns, "cbExportTurns", "Export Turns");
  box(cbObjectCheck, "cbObjectCheck", "Object Check");
  box(cbShortLinks, "cbShortLinks", cCaptionShortLinks);
  number(edShortLink, "edShortLink", S::tsShortLinks);
  box(cbLoopLinks, "cbLoopLinks", "Loop Links");
  box(cbParallelLinks, "cbParallelLinks", "Parallel Links");
  box(cbNonConnectedN, "cbNonConnectedN", cCaptionNonConnectedNodes);
  number(edNonConnectedN, "edNonConnectedN", S::tsNonConnectedNodes);
  box(cbNonConnectedL, "cbNonConnectedL", cCaptionNonConnectedLinks);
  number(edNonConnectedL, "edNonConnectedL", S::tsNonConnectedLinks);
  box(cbOverpasses, "cbOverpasses", "Overpasses");
  lbNoLoopsOnly = new QLabel("Only for networks without loops:", page);
  lbNoLoopsOnly->setObjectName("lbNoLoopsOnly");
  // The caption spans both columns on a row of its own, so the three boxes below it read as one
  // group.
  options->addWidget(lbNoLoopsOnly, line++, 0, 1, 2);
  box(cbSubnet, "cbSubnet", "Subnet");
  box(cbSubnetEx, "cbSubnetEx", "Subnet - Extended");
  box(cbCulDeSacCurb, "cbCulDeSacCurb", "Cul de sac - check for U-turns");
  // Stretch goes on the empty row after the last check, so the rows pack to the top instead of
  // spreading over the page's height.
  options->setRowStretch(line, 1);

  TopologyRunLayout = new QVBoxLayout;
  row->addLayout(TopologyRunLayout, 1);
  // BuildTopologyRun finds its page through TopologyRunLayout's parent widget. That only works
  // once the layout sits inside `row`, so this call has to come after the addLayout above.
  BuildTopologyRun();
  return page;
}

TTopologyChoice TForm1::TopologyChoice() const {
  TTopologyChoice c;
  using S = TTopologyStep;
  // Pairs each step with its box. A box missing from this table leaves its step as a
  // default-constructed TTopologyChoice holds it.
  const std::pair<S, const QCheckBox*> boxes[] = {
      {S::tsExportLinks, cbExportLinks},     {S::tsExportNodes, cbExportNodes},
      {S::tsExportTurns, cbExportTurns},     {S::tsObjectCheck, cbObjectCheck},
      {S::tsShortLinks, cbShortLinks},       {S::tsLoopLinks, cbLoopLinks},
      {S::tsParallelLinks, cbParallelLinks}, {S::tsNonConnectedNodes, cbNonConnectedN},
      {S::tsNonConnectedLinks, cbNonConnectedL}, {S::tsOverpasses, cbOverpasses},
      {S::tsSubNet, cbSubnet},               {S::tsSubNetEx, cbSubnetEx},
      {S::tsCulDeSacUturn, cbCulDeSacCurb},
  };
  for (const auto& [step, box] : boxes) c[step] = box->isChecked();
  // The thresholds go on as typed text, with either decimal mark; nothing here reads them as
  // numbers.
  c.ShortLinkText = edShortLink->text().toStdString();
  c.NonConnectedNodesText = edNonConnectedN->text().toStdString();
  c.NonConnectedLinksText = edNonConnectedL->text().toStdString();
  c.Format = AppState().OutputFormat;
  return c;
}

void TForm1::sbTopoOutputSelectClick() {
  // The folder dialog opens at whatever the label shows, which may be the "< not set >" text.
  const auto folder = Dialogs().existingFolder(cSelectOutputTitle, lbTopoOutput->text().toStdString());
  // A cancelled dialog gives no value; an empty one is ignored the same way, and the old folder
  // stays.
  if (!folder || folder->empty()) return;
  // The folder always ends in '/': "/data/out" is stored as "/data/out/". The label then shows the
  // value FOpener kept.
  FOpener.SetTopologyOutputFolder(folder->back() == '/' ? *folder : *folder + "/");
  lbTopoOutput->setText(QString::fromStdString(FOpener.State().TopologyOutputFolder));
}

void TForm1::bTopologyGoClick() {
  kovra::TNetwork* net = AppState().CurrentNetwork.get();
  // "Go !" is enabled only while a network is open.
  if (!net) return;
  // Taken only after the null check, so nothing is marked busy when there is no network.
  BusyGuard busy(*this);
  TopologyMemo->clear();
  const TTopologyPlan plan =
      BuildTopologyPlan(TopologyChoice(), lbTopoOutput->text().toStdString(), net->LoopLinks());
  RunTopology(
      plan, *net, AppState().Regional,
      [this](const std::vector<std::string>& List) {
        QString text;
        for (const std::string& line : List) text += QString::fromStdString(line) + '\n';
        text.chop(1);
        TopologyMemo->setPlainText(text);
      },
      ProgressHandler());
}

}  // namespace studio
