/*
 * Implements the program's dialogs, URL opening, HTTP download and number-format setup with Qt.
 * Every dialog is modal on FParent and returns plain std::string values, with no value when the
 * user cancels. QtShell hands a URL to xdg-open when it is on the path, otherwise to
 * QDesktopServices, and reports failure through a callback. QtHttpGet blocks in a local event loop
 * until the reply ends, enforcing a whole-request deadline and a body size limit. InitLocale fixes
 * the C library's numeric locale and records the system's separators.
 */
#include "app/qt/studio_qtports.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QEventLoop>
#include <QFileDialog>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <clocale>
#include <memory>

#include "app/qt/studio_busy.h"

namespace studio {

namespace {
// Converts between std::string and QString as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
}  // namespace

void QtDialogs::information(const std::string& Text) {
  QMessageBox::information(FParent, cProgramCaption, Q(Text));
}

void QtDialogs::error(const std::string& Text) { QMessageBox::critical(FParent, cProgramCaption, Q(Text)); }

bool QtDialogs::question(const std::string& Text) {
  return QMessageBox::question(FParent, cProgramCaption, Q(Text), QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::Yes) == QMessageBox::Yes;
}

// Returns the index of the clicked button, and every button gets the accept role. With no buttons
// it returns 0 without showing anything. Enter picks the first button and Escape the last. When no
// clicked button matches, the last index is returned, so three buttons give 2.
size_t QtDialogs::choice(const std::string& Text, const std::vector<std::string>& Buttons) {
  QMessageBox box(QMessageBox::Warning, cProgramCaption, Q(Text), QMessageBox::NoButton, FParent);
  std::vector<QAbstractButton*> buttons;
  for (const std::string& b : Buttons) buttons.push_back(box.addButton(Q(b), QMessageBox::AcceptRole));
  if (buttons.empty()) return 0;
  box.setDefaultButton(qobject_cast<QPushButton*>(buttons.front()));
  box.setEscapeButton(buttons.back());
  box.exec();
  for (size_t i = 0; i < buttons.size(); ++i)
    if (box.clickedButton() == buttons[i]) return i;
  return buttons.size() - 1;
}

std::optional<std::string> QtDialogs::openFileName(const std::string& Title, const std::string& Filters,
                                                   const std::string& Folder) {
  const QString name = QFileDialog::getOpenFileName(FParent, Q(Title), Q(Folder), Q(Filters));
  // Qt gives an empty name on cancel, which becomes no value.
  if (name.isEmpty()) return std::nullopt;
  return S(name);
}

std::vector<std::string> QtDialogs::openFileNames(const std::string& Title, const std::string& Filters,
                                                  const std::string& Folder) {
  std::vector<std::string> out;
  // A cancelled dialog yields an empty vector.
  for (const QString& name : QFileDialog::getOpenFileNames(FParent, Q(Title), Q(Folder), Q(Filters)))
    out.push_back(S(name));
  return out;
}

std::optional<std::string> QtDialogs::existingFolder(const std::string& Title, const std::string& Folder) {
  const QString name = QFileDialog::getExistingDirectory(FParent, Q(Title), Q(Folder));
  if (name.isEmpty()) return std::nullopt;
  return S(name);
}

void QtShell::openUrl(const std::string& Url, std::function<void()> Failed) {
  const QUrl url(Q(Url), QUrl::TolerantMode);
  auto failed = [Failed] {
    if (Failed) Failed();
  };
  // Without xdg-open on the path, QDesktopServices' immediate result decides whether Failed runs.
  const QString opener = QStandardPaths::findExecutable("xdg-open");
  if (opener.isEmpty()) {
    if (!QDesktopServices::openUrl(url)) failed();
    return;
  }
  // Lives until the opener ends: some openers wait for the program they
  // started, so nobody waits for it here.
  auto* process = new QProcess(QCoreApplication::instance());
  process->setProgram(opener);
  // The URL goes to the opener as one percent-encoded argument.
  process->setArguments({url.toString(QUrl::FullyEncoded)});
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  // A crash or a non-zero exit code counts as failure. Either way the process object deletes
  // itself.
  QObject::connect(process, &QProcess::finished, process, [process, failed](int Code, QProcess::ExitStatus Status) {
    process->deleteLater();
    if (Status != QProcess::NormalExit || Code != 0) failed();
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError Error) {
    // Only a start failure is handled here, since such a process never emits finished; for the
    // other errors finished does the cleanup.
    if (Error != QProcess::FailedToStart) return;
    process->deleteLater();
    failed();
  });
  process->start();
}

std::optional<std::string> QtHttpGet::get(const std::string& Url, std::chrono::milliseconds Timeout) {
  const QUrl url(Q(Url), QUrl::StrictMode);
  // Only the web: Qt would also read file:, data: and qrc: addresses.
  if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty()) return {};
  // A time-out of 0 would mean none to Qt.
  if (Timeout.count() <= 0) return {};
  // Qt takes milliseconds as an int, so longer time-outs are clamped to INT_MAX.
  const int timeout = int(std::min<std::chrono::milliseconds::rep>(Timeout.count(), INT_MAX));

  std::optional<BusyGuard> busy;
  if (FWindow) busy.emplace(*FWindow);

  // The manager, loop and timer live on this stack, so the call blocks in a nested event loop
  // until the reply ends.
  QNetworkAccessManager manager;
  QEventLoop loop;
  bool tooLarge = false;
  QTimer deadline;
  deadline.setSingleShot(true);
  QNetworkRequest request(url);
  // Qt's transfer time-out only counts silence: a server that trickles
  // bytes is stopped by the deadline below.
  request.setTransferTimeout(timeout);
  // The body is counted as it arrives: nothing compressed to inflate.
  request.setRawHeader("Accept-Encoding", "identity");
  // Declared after the manager, so the reply is destroyed before it.
  const std::unique_ptr<QNetworkReply> reply(manager.get(request));
  QNetworkReply* r = reply.get();
  QObject::connect(&deadline, &QTimer::timeout, r, &QNetworkReply::abort);
  QObject::connect(r, &QNetworkReply::downloadProgress, r, [r, &tooLarge](qint64 Received, qint64 Total) {
    // Aborts as soon as the received bytes, or the size the server announces, exceed cMaxBody. An
    // unknown total comes as -1, so then only the received count decides.
    if (Received > cMaxBody || Total > cMaxBody) {
      tooLarge = true;
      r->abort();
    }
  });
  QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  deadline.start(timeout);
  // A reply that has already finished would never quit the loop, so the loop is skipped for it.
  if (!r->isFinished()) loop.exec();

  // Qt hands back an error page's body with its error: the status decides.
  if (tooLarge || r->error() != QNetworkReply::NoError) return {};
  // A reply without a status gives 0 here and is refused.
  const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status < 200 || status > 299) return {};
  // Reads one byte past the limit, so an overlong body shows up in the size check below.
  const QByteArray body = r->read(cMaxBody + 1);
  if (body.size() > cMaxBody) return {};
  return body.toStdString();
}

NumberFormat NumberFormatOf(const QLocale& Locale) {
  return NumberFormat{S(Locale.decimalPoint()), S(Locale.groupSeparator())};
}

void InitLocale() {
  // The C library parses and prints numbers with '.' whatever the system says. The system's
  // decimal mark and grouping are kept apart in AppState().Regional.
  std::setlocale(LC_NUMERIC, "C");
  AppState().Regional = NumberFormatOf(QLocale::system());
}

}  // namespace studio
