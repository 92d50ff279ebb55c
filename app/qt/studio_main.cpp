#include "app/qt/studio_main.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QWindow>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/studio_common.h"
#include "app/core/uCheckVersion.h"
#include "app/qt/studio_about.h"
#include "app/qt/studio_busy.h"
#include "foundation/kovra_functions.h"
#include "giswriter/kovra_giswriter.h"
#include "platform/kovra_codepage.h"

namespace studio {

TForm1* Form1 = nullptr;

// A number of the Topology Checks tab that does not convert keeps the window
// open: it would be stored in the settings file.
constexpr const char* cMsgCloseRefused =
    "%s\n\nThe program was not closed and the settings file is unchanged. Correct the number on the "
    "\"Topology Checks\" tab, then close again.";

// The settings file could not be written at close: the window stays until
// the user chooses.
constexpr const char* cMsgSaveFailed =
    "%s\n\nThe settings and the network list are not saved, and the program stays open. Put the cause right and "
    "choose \"Try again\", or \"Close without saving\" to lose the changes made since the program started.";
constexpr const char* cButtonTryAgain = "Try again";
constexpr const char* cButtonCloseWithoutSaving = "Close without saving";
constexpr const char* cButtonCancel = "Cancel";

namespace {
// The client area as designed: the size of a first start where the screen
// has room for it. The window can be made smaller: its tabs then scroll.
constexpr int cDesignWidth = 818;
constexpr int cDesignHeight = 616;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A tab's page in a scroll area: on a screen too small for the page the
// user scrolls to what is cut off instead of losing it.
QScrollArea* Scrolled(QWidget* Page) {
  auto* area = new QScrollArea;
  area->setObjectName(Page->objectName());
  Page->setObjectName(Page->objectName() + "Page");
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setWidget(Page);
  return area;
}

// Runs a function once, at the first expose of a window, then goes.
class TFirstExpose : public QObject {
public:
  TFirstExpose(QWindow* Window, std::function<void()> Run) : QObject(Window), FRun(std::move(Run)) {
    Window->installEventFilter(this);
  }
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Expose && static_cast<QWindow*>(Watched)->isExposed()) {
      Watched->removeEventFilter(this);
      deleteLater();
      // After the events that came with the expose, the frame's among them.
      QTimer::singleShot(0, this->parent(), FRun);
    }
    return false;
  }

private:
  std::function<void()> FRun;
};

// Rect moved and, where it must be, shrunk onto the screen's free area
// (without task bars): a place kept from a larger or a second screen must
// not put the window out of reach.
QRect OnScreen(QRect Rect) {
  QScreen* screen = QGuiApplication::screenAt(Rect.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return Rect;
  const QRect free = screen->availableGeometry();
  Rect.setSize(Rect.size().boundedTo(free.size()));
  Rect.moveLeft(std::clamp(Rect.left(), free.left(), free.right() + 1 - Rect.width()));
  Rect.moveTop(std::clamp(Rect.top(), free.top(), free.bottom() + 1 - Rect.height()));
  return Rect;
}
}  // namespace

TForm1::TForm1(const TPorts& Ports, QWidget* Parent) : QMainWindow(Parent), FPorts(Ports) {
  setObjectName("Form1");
  setWindowTitle(cProgramCaption);
  BuildMenus();

  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(4, 4, 4, 4);
  PageControl1 = new QTabWidget(central);
  PageControl1->setObjectName("PageControl1");
  TabImport = Scrolled(BuildImportPage());
  TabNetworks = Scrolled(BuildNetworksPage());
  TabStatistics = BuildStatisticsPage();  // its text area scrolls itself
  TabTopology = Scrolled(BuildTopologyPage());
  PageControl1->addTab(TabImport, "Import");
  PageControl1->addTab(TabNetworks, "Manage Networks");
  PageControl1->addTab(TabStatistics, "Statistics");
  PageControl1->addTab(TabTopology, "Topology Checks");
  PageControl1->setCurrentWidget(TabNetworks);
  column->addWidget(PageControl1, 1);
  ProgressBar1 = new QProgressBar(central);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setMaximumHeight(16);
  column->addWidget(ProgressBar1);
  setCentralWidget(central);

  const QSize design(cDesignWidth, cDesignHeight + menuBar()->sizeHint().height());
  resize(OnScreen(QRect(pos(), design)).size());

  FormCreate();
  FAboutForm = new TAboutForm(Ports, this);
}

TForm1::~TForm1() = default;

void TForm1::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  if (FFrameWatched) return;
  FFrameWatched = true;
  FitFrameOnScreen();
  // A window manager frames the window only once it is mapped, after this
  // event: the frame is known at the first expose, and when it came only
  // then, the fit runs again (a frame known already was fitted above).
  if (QWindow* handle = windowHandle())
    new TFirstExpose(handle, [this] {
      if (FrameMargins() != FFrameMargins) FitFrameOnScreen();
    });
}

QMargins TForm1::FrameMargins() const {
  const QRect frame = frameGeometry(), client = geometry();
  return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                  frame.bottom() - client.bottom());
}

void TForm1::FitFrameOnScreen() {
  if (isMaximized() || isFullScreen() || isMinimized()) return;
  const QRect frame = frameGeometry();
  FFrameMargins = FrameMargins();
  const QRect fitted = OnScreen(FFramePlace.value_or(frame));
  if (fitted != frame) setGeometry(fitted.marginsRemoved(FFrameMargins));
}

void TForm1::BuildMenus() {
  auto action = [this](QMenu* menu, const char* name, const QString& text) {
    QAction* a = menu->addAction(text);
    a->setObjectName(name);
    return a;
  };
  File1 = menuBar()->addMenu("File");
  Exit1 = action(File1, "Exit1", "Exit");
  connect(Exit1, &QAction::triggered, this, [this] { Guarded([this] { Exit1Click(); }); });

  // Radio items; none is checked until the settings are read, and a stored
  // number outside the table leaves them all unchecked.
  Outputformat1 = menuBar()->addMenu("Output format");
  OutputFormatGroup = new QActionGroup(this);
  OutputFormatGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  QAction** items[] = {&SHP1, &MIF1, &TAB1, &KML1, &GML1};
  const char* names[] = {"SHP1", "MIF1", "TAB1", "KML1", "GML1"};
  for (int i = 0; i < 5; ++i) {
    QAction* a = action(Outputformat1, names[i], cOutputFormats[i].Caption);
    a->setCheckable(true);
    a->setData(i);
    OutputFormatGroup->addAction(a);
    *items[i] = a;
  }
  connect(OutputFormatGroup, &QActionGroup::triggered, this,
          [this](QAction* a) { Guarded([this, a] { SHP1Click(a); }); });

  Unit1 = menuBar()->addMenu("Unit");
  UnitGroup = new QActionGroup(this);
  Km1 = action(Unit1, "Km1", "Km");
  Miles1 = action(Unit1, "Miles1", "Miles");
  for (QAction* a : {Km1, Miles1}) {
    a->setCheckable(true);
    UnitGroup->addAction(a);
  }
  Km1->setChecked(true);
  connect(UnitGroup, &QActionGroup::triggered, this, [this](QAction* a) { Guarded([this, a] { Km1Click(a); }); });

  Help1 = menuBar()->addMenu("Help");
  Producthelp1 = action(Help1, "Producthelp1", "Product help");
  Producthelp1->setShortcut(Qt::Key_F1);
  connect(Producthelp1, &QAction::triggered, this, [this] { Guarded([this] { Producthelp1Click(); }); });
  Checkforupdates1 = action(Help1, "Checkforupdates1", "Check for updates");
  connect(Checkforupdates1, &QAction::triggered, this, [this] { Guarded([this] { Checkforupdates1Click(); }); });
  About1 = action(Help1, "About1", "About");
  connect(About1, &QAction::triggered, this, [this] { Guarded([this] { About1Click(); }); });
}

void TForm1::Guarded(const std::function<void()>& Handler) {
  try {
    Handler();
  } catch (const std::exception& e) {
    // Whatever failed reported progress up to where it stopped: the bar
    // must not look like work half done or still going.
    if (ProgressBar1) ProgressBar1->setValue(0);
    Dialogs().error(e.what());
  }
}

// ---------------------------------------------------------------------------
// Start and close

void TForm1::FormCreate() {
  TAppState& app = AppState();
  // MITAB availability is fixed at start: hide what cannot be written.
  const bool mitab = kovra::TGISWriter::MITAB_supported();
  TAB1->setVisible(mitab);
  try {
    // With its parents: a fresh account has no ~/.config yet.
    ForceDirectories(app.DataFolder);
  } catch (const std::exception& e) {
    // The window opens in its design state and leaves the file alone.
    FSettingsWritable = false;
    Dialogs().error(e.what());
    return;
  }
  setWindowTitle(QString(cProgramCaption) + " " + cProgramVersion);

  // Two copies on one file would each write back only their own list at
  // close: the second is not started.
  const std::string file = SettingsFileName(app.DataFolder);
  FSettingsLock = std::make_unique<TSettingsLock>(file);
  if (FSettingsLock->State() == TSettingsLock::TState::HeldElsewhere) {
    FSettingsWritable = false;
    FAlreadyRunning = true;
    Dialogs().error(kovra::Format(cMsgAlreadyRunning, file));
    return;
  }

  // The network list, empty since the window was built, reads its sections
  // from the same file.
  TWindowSettings settings;  // the design state, where the file says nothing valid
  const TSettingsLoad load =
      ReadSettingsFile(file, app.Regional, settings, [this, &app](kovra::TCustomIniFile& ini, TSettingsReport& report) {
        FNetworks.Load(ini, app.Regional, &report);
      });
  if (!load.Writable) FSettingsWritable = false;
  if (!mitab && settings.OutputItem == cOutputFormatTAB) settings.OutputItem = cOutputFormatMIF;
  SetWindowSettings(settings);
  NetworksChanged();

  PageControl1->setCurrentWidget(TabNetworks);
  ImportCodePageList->setCurrentIndex(0);
  if (!load.Message.empty()) Dialogs().error(load.Message);
  if (FSettingsLock->State() == TSettingsLock::TState::Unavailable)
    Dialogs().error(kovra::Format(cMsgSettingsLockUnavailable, FSettingsLock->LockFileName(), FSettingsLock->Problem()));
  // The command-line programs name it on every run; the window once at start.
  if (const std::string warning = kovra::AnsiCodePageWarning(); !warning.empty()) Dialogs().error(warning);
}

void TForm1::closeEvent(QCloseEvent* Event) {
  // Not in the middle of a long operation: it would go on with a window and
  // objects that are gone.
  if (BusyGuard::Active(*this)) {
    Event->ignore();
    return;
  }
  bool closes = false;
  Guarded([this, &closes] { closes = FormClose(); });
  if (closes)
    Event->accept();
  else
    Event->ignore();
}

bool TForm1::FormClose() {
  // A pending edit that cannot be posted stops the close, as a number text
  // that does not convert does; the file stays.
  PostNetworkEdit();
  if (!FSettingsWritable) {
    FSettingsLock.reset();
    return true;
  }
  TWindowSettings settings;
  try {
    settings = WindowSettings();
  } catch (const std::exception& e) {
    throw kovra::Exception(kovra::Format(cMsgCloseRefused, std::string(e.what())));
  }
  // A save that fails would lose the list's changes with the window: the
  // user says whether to try again, close without them, or go back.
  for (;;) {
    try {
      SaveSettingsFile(SettingsFileName(AppState().DataFolder), settings, AppState().Regional,
                       [this](kovra::TCustomIniFile& ini) { FNetworks.Save(ini, AppState().Regional); });
      break;
    } catch (const std::exception& e) {
      const size_t answer =
          Dialogs().choice(kovra::Format(cMsgSaveFailed, std::string(e.what())),
                           {cButtonTryAgain, cButtonCloseWithoutSaving, cButtonCancel});
      if (answer == 0) continue;
      if (answer != 1) return false;
      break;
    }
  }
  // Written or given up: a next copy may start on the file.
  FSettingsLock.reset();
  return true;
}

TWindowSettings TForm1::WindowSettings() const {
  TWindowSettings s;
  if (QAction* checked = OutputFormatGroup->checkedAction()) s.OutputItem = checked->data().toInt();
  s.Unit = Miles1->isChecked() ? kovra::TDistanceUnit::duMiles : kovra::TDistanceUnit::duKm;
  const NumberFormat& fmt = AppState().Regional;
  TTopologyOptions& t = s.Topology;
  t.Links = cbExportLinks->isChecked();
  t.Nodes = cbExportNodes->isChecked();
  t.Turns = cbExportTurns->isChecked();
  t.ObjectCheck = cbObjectCheck->isChecked();
  t.ShortLinks = cbShortLinks->isChecked();
  t.ShortLinksValue = ThresholdValue(TTopologyStep::tsShortLinks, edShortLink->text().toStdString(), fmt);
  t.LoopLinks = cbLoopLinks->isChecked();
  t.ParallelLinks = cbParallelLinks->isChecked();
  t.NonConnectedNodes = cbNonConnectedN->isChecked();
  t.NonConnectedNodesValue =
      ThresholdValue(TTopologyStep::tsNonConnectedNodes, edNonConnectedN->text().toStdString(), fmt);
  t.NonConnectedLinks = cbNonConnectedL->isChecked();
  t.NonConnectedLinksValue =
      ThresholdValue(TTopologyStep::tsNonConnectedLinks, edNonConnectedL->text().toStdString(), fmt);
  t.Overpasses = cbOverpasses->isChecked();
  t.Subnet = cbSubnet->isChecked();
  t.SubnetEx = cbSubnetEx->isChecked();
  // The frame's place, title bar included: the client's would put the
  // title bar above the screen at the next start. Maximised, the place to
  // go back to is the one kept.
  const QRect frame = isMaximized() || isFullScreen()
                          ? (normalGeometry().isValid() ? normalGeometry() : geometry()).marginsAdded(FFrameMargins)
                          : frameGeometry();
  s.Place = TWindowPlace{frame.left(), frame.top(), frame.width(), frame.height(), isMaximized()};
  return s;
}

void TForm1::SetWindowSettings(const TWindowSettings& s) {
  for (QAction* a : OutputFormatGroup->actions()) a->setChecked(s.OutputItem && a->data().toInt() == *s.OutputItem);
  AppState().OutputFormat = OutputFormatOfItem(s.OutputItem);
  (s.Unit == kovra::TDistanceUnit::duMiles ? Miles1 : Km1)->setChecked(true);
  const NumberFormat& fmt = AppState().Regional;
  const TTopologyOptions& t = s.Topology;
  cbExportLinks->setChecked(t.Links);
  cbExportNodes->setChecked(t.Nodes);
  cbExportTurns->setChecked(t.Turns);
  cbObjectCheck->setChecked(t.ObjectCheck);
  cbShortLinks->setChecked(t.ShortLinks);
  edShortLink->setText(Q(FloatToStrRegional(t.ShortLinksValue, fmt)));
  cbLoopLinks->setChecked(t.LoopLinks);
  cbParallelLinks->setChecked(t.ParallelLinks);
  cbNonConnectedN->setChecked(t.NonConnectedNodes);
  edNonConnectedN->setText(Q(FloatToStrRegional(t.NonConnectedNodesValue, fmt)));
  cbNonConnectedL->setChecked(t.NonConnectedLinks);
  edNonConnectedL->setText(Q(FloatToStrRegional(t.NonConnectedLinksValue, fmt)));
  cbOverpasses->setChecked(t.Overpasses);
  cbSubnet->setChecked(t.Subnet);
  cbSubnetEx->setChecked(t.SubnetEx);
  if (const auto& p = s.Place) {
    // The frame goes there; its width is known once the window is shown
    // (FitFrameOnScreen), the frame's place is set now.
    FFramePlace = OnScreen(QRect(p->Left, p->Top, p->Width, p->Height));
    move(FFramePlace->topLeft());
    resize(FFramePlace->size().shrunkBy(FFrameMargins));
    if (isVisible()) FitFrameOnScreen();
    if (p->Maximized) setWindowState(windowState() | Qt::WindowMaximized);
  }
}

// ---------------------------------------------------------------------------
// Menus

void TForm1::Exit1Click() { close(); }

void TForm1::SHP1Click(QAction* Sender) {
  // A radio item: choosing the checked one keeps it checked.
  Sender->setChecked(true);
  AppState().OutputFormat = OutputFormatOfItem(Sender->data().toInt());
}

void TForm1::Km1Click(QAction* Sender) {
  // The report on screen follows the unit at once, not at the next "Open".
  ShowReport();
  if (Sender == Miles1) Dialogs().information(cMsgMilesOnlyStatistics);
}

void TForm1::Producthelp1Click() {
  const std::string folder = AppState().ProgramFolder;
  const auto file = FindHelpFile(folder);
  if (!file) {
    Dialogs().error(kovra::Format(cMsgHelpNotFound, HelpFileBesideProgram(folder)));
    return;
  }
  const std::string url = QUrl::fromLocalFile(Q(*file)).toString(QUrl::FullyEncoded).toStdString();
  // The answer may come after this handler (the opener runs on its own).
  Shell().openUrl(url, [window = QPointer<TForm1>(this), file = *file] {
    if (window) window->Dialogs().error(kovra::Format(cMsgHelpByHand, file));
  });
}

void TForm1::Checkforupdates1Click() { CheckForUpdates(FPorts, cProgramName, cProgramVersion); }

void TForm1::About1Click() { FAboutForm->exec(); }

// ---------------------------------------------------------------------------
// Progress

void TForm1::DoProgress(kovra::TObject* /*Sender*/, int32_t Progress, bool& /*Cancel*/) {
  ProgressBar1->setValue(std::clamp(Progress, 0, 100));
  // Repaint and stay responsive, but start no command meanwhile: whoever
  // reports progress is in the middle of one.
  BusyGuard busy(*this);
  QApplication::processEvents();
}

kovra::TProgressCancelEvent TForm1::ProgressHandler() {
  return [this](kovra::TObject* Sender, int32_t Progress, bool& Cancel) { DoProgress(Sender, Progress, Cancel); };
}

}  // namespace studio
