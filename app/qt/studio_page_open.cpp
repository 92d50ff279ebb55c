// Opening and closing the current row's network ("Open", "Close" beside the
// options panel) and the controls that follow: the list, the Import tab's
// "Go !", the Topology Checks run. The work and the state are in
// OpenNetwork; this file only shows them.
#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/qt/studio_busy.h"
#include "app/qt/studio_main.h"

namespace studio {

namespace {
constexpr const char* cNotSet = "< not set >";
// The Import tab's run button.
constexpr const char* cImportGoName = "GoButton";
}  // namespace

void TForm1::BuildOpenClose() {
  QWidget* page = OptionsPanel->parentWidget();
  OpenNetwork = NewButton(page, OpenCloseLayout, "OpenNetwork", "Open", "Open the network chosen above",
                          &TForm1::OpenNetworkClick);
  CloseNetwork = NewButton(page, OpenCloseLayout, "CloseNetwork", "Close", "Close the currently open network",
                           &TForm1::CloseNetworkClick);
  CloseNetwork->setEnabled(false);
}

void TForm1::BuildTopologyRun() {
  QWidget* page = TopologyRunLayout->parentWidget();
  auto guarded = [this](void (TForm1::*handler)()) {
    return [this, handler] { Guarded([this, handler] { (this->*handler)(); }); };
  };
  auto* caption = new QLabel("Output folder", page);
  caption->setObjectName("lbTopoOutputCaption");
  TopologyRunLayout->addWidget(caption);
  auto* output = new QHBoxLayout;
  sbTopoOutputSelect = new QToolButton(page);
  sbTopoOutputSelect->setObjectName("sbTopoOutputSelect");
  sbTopoOutputSelect->setText("...");
  sbTopoOutputSelect->setToolTip("Select output folder");
  connect(sbTopoOutputSelect, &QToolButton::clicked, this, guarded(&TForm1::sbTopoOutputSelectClick));
  output->addWidget(sbTopoOutputSelect);
  lbTopoOutput = new QLabel(cNotSet, page);
  lbTopoOutput->setObjectName("lbTopoOutput");
  lbTopoOutput->setTextInteractionFlags(Qt::TextSelectableByMouse);
  output->addWidget(lbTopoOutput, 1);
  TopologyRunLayout->addLayout(output);
  bTopologyGo = new QPushButton("Go !", page);
  bTopologyGo->setObjectName("bTopologyGo");
  connect(bTopologyGo, &QPushButton::clicked, this, guarded(&TForm1::bTopologyGoClick));
  TopologyRunLayout->addWidget(bTopologyGo, 0, Qt::AlignLeft);
  TopologyMemo = new QPlainTextEdit(page);
  TopologyMemo->setObjectName("TopologyMemo");
  TopologyMemo->setReadOnly(true);
  TopologyRunLayout->addWidget(TopologyMemo, 1);
  // Every tab exists now. The Import tab's "Go !" keeps its start state
  // (disabled until a Scan); only "Close" and a failed Open enable it.
  ApplyOpenState(false);
}

void TForm1::ApplyOpenState(bool importGo) {
  const TOpenState& s = FOpener.State();
  SetListEnabled(s.ListEnabled);
  if (OpenNetwork) OpenNetwork->setEnabled(s.OpenEnabled);
  if (CloseNetwork) CloseNetwork->setEnabled(s.CloseEnabled);
  if (bTopologyGo) bTopologyGo->setEnabled(s.TopologyGoEnabled);
  if (lbTopoOutput) lbTopoOutput->setText(s.TopologyOutputFolder.empty() ? QString(cNotSet)
                                                                          : QString::fromStdString(s.TopologyOutputFolder));
  if (TabImport && importGo)
    if (auto* go = TabImport->findChild<QPushButton*>(cImportGoName)) go->setEnabled(s.ImportGoEnabled);
  DBGrid1->repaint();
}

void TForm1::OpenNetworkClick() {
  BusyGuard busy(*this);
  // A row that cannot be posted opens nothing (the error is shown).
  SelectedNetwork();
  PostNetworkEdit();
  const NetworkRow row = *FNetworks.Current();
  // Nothing of the list can change while the network opens.
  SetListEnabled(false);
  if (TabImport)
    if (auto* go = TabImport->findChild<QPushButton*>(cImportGoName)) go->setEnabled(false);
  DBGrid1->repaint();
  const kovra::TDistanceUnit unit = Miles1->isChecked() ? kovra::duMiles : kovra::duKm;
  try {
    FOpener.Open(row, unit, AppState().Regional, ProgressHandler());
  } catch (...) {
    // The closed state first, then the message (shown by the caller).
    ApplyOpenState();
    throw;
  }
  ShowReport();
  ApplyOpenState();
}

void TForm1::ShowReport() {
  const std::vector<std::string>& report = FOpener.Report(Miles1->isChecked() ? kovra::duMiles : kovra::duKm);
  // Nothing opened yet: whatever the tab shows stays.
  if (report.empty()) return;
  QString text;
  for (size_t i = 0; i < report.size(); ++i) {
    if (i > 0) text += '\n';
    text += QString::fromStdString(report[i]);
  }
  StatisticsMemo->setPlainText(text);
}

void TForm1::CloseNetworkClick() {
  BusyGuard busy(*this);
  // The report described the open network: it goes with it, whatever Close says.
  StatisticsMemo->clear();
  try {
    FOpener.Close();
  } catch (...) {
    ApplyOpenState();
    throw;
  }
  ApplyOpenState();
}

}  // namespace studio
