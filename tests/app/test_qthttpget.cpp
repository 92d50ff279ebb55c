// The HTTP GET on Qt Network against servers on 127.0.0.1 only: a scripted
// one in this process, and python3's own http.server in a child process.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>

#include "app/core/uCheckVersion.h"
#include "app/qt/studio_busy.h"
#include "app/qt/studio_qtports.h"
#include "app_fixture.h"

using namespace studio;
using namespace studio::testsupport;
using namespace std::chrono_literals;

namespace {

// Builds the raw bytes of an HTTP/1.1 answer, head and body. For example, Answer("200 OK", "1.08")
// ends its head with "Content-Length: 4" and a blank line, then "1.08". Each line in Headers must
// end in "\r\n", since it is pasted in as is before the length line.
QByteArray Answer(const QByteArray& Status, const QByteArray& Body, bool WithLength = true,
                  const QByteArray& Headers = {}) {
  QByteArray a = "HTTP/1.1 " + Status + "\r\nContent-Type: text/plain\r\nConnection: close\r\n" + Headers;
  // Without the length, only the server closing the connection marks where the body ends. Answer
  // mode always closes right after writing.
  if (WithLength) a += "Content-Length: " + QByteArray::number(Body.size()) + "\r\n";
  return a + "\r\n" + Body;
}

// An HTTP server on 127.0.0.1 that answers each path as scripted. It runs
// on the test's thread: the GET's own event loop drives it.
class TScriptedServer : public QObject {
public:
  // Each mode shapes what the client sees after its request head arrives. Paths that are not
  // scripted get a plain 404 in Answer mode.
  enum class TMode {
    Answer,   // the bytes, then the connection closes
    Silent,   // accepts and never answers
    Trickle,  // a 200 head, then one byte of body every 50 ms, endlessly
    Flood,    // a 200 head without length, then body as fast as it goes, endlessly
  };
  struct TScript {
    TMode Mode = TMode::Answer;
    QByteArray Bytes;
  };
  // One entry is kept per connection. The tests expect Trailing to be 0 for a bare GET.
  struct TRequest {
    QByteArray Head;     // request line and header lines
    qsizetype Trailing;  // bytes the client sent after the head
  };

  // Keys are matched against the request target exactly as it appears in the request line, query
  // and all.
  std::map<QByteArray, TScript> Paths;
  std::vector<TRequest> Requests;
  // Called as each request arrives.
  std::function<void()> OnRequest;

  TScriptedServer() {
    // Port 0 lets the system pick a free port; Url reads it back through serverPort.
    EXPECT_TRUE(FServer.listen(QHostAddress::LocalHost, 0));
    connect(&FServer, &QTcpServer::newConnection, this, [this] {
      // A single newConnection signal can stand for several waiting sockets, so the loop drains
      // them all. Each socket deletes itself once the peer disconnects.
      while (QTcpSocket* s = FServer.nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, this, [this, s] { Read(s); });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  std::string Url(const std::string& Path) const {
    return "http://127.0.0.1:" + std::to_string(FServer.serverPort()) + Path;
  }

private:
  // Bytes pile up per socket until the blank line that ends the head arrives, so a head split over
  // several reads is still parsed whole.
  void Read(QTcpSocket* s) {
    QByteArray& buffer = FBuffers[s];
    buffer += s->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    if (s->property("answered").toBool()) {  // bytes after the head
      Requests.back().Trailing += buffer.size();
      buffer.clear();
      return;
    }
    // Only the first head on a connection is answered. The flag makes any later data on that
    // socket count as trailing bytes, not as a new request.
    s->setProperty("answered", true);
    const QByteArray head = buffer.left(end);
    // Trailing counts what follows the 4-byte "\r\n\r\n". For example, a buffer holding head,
    // separator and "ab" records 2.
    Requests.push_back({head, buffer.size() - end - 4});
    buffer.clear();
    // Runs before anything is written back, so a hook sees the client while it is still waiting
    // for the answer.
    if (OnRequest) OnRequest();
    // The target is the second space-separated token of the request line. value(1) gives an empty
    // array if there is none, which then falls to the 404.
    const QByteArray path = head.split(' ').value(1);
    const auto found = Paths.find(path);
    const TScript script = found == Paths.end() ? TScript{TMode::Answer, Answer("404 Not Found", "no")} : found->second;
    switch (script.Mode) {
      case TMode::Answer:
        s->write(script.Bytes);
        // The socket sends whatever is still queued before it closes. That close is the end of the
        // body for answers without a length.
        s->disconnectFromHost();
        break;
      // The socket stays open with nothing written, so only the client's own time-out can end the
      // exchange.
      case TMode::Silent:
        break;
      case TMode::Trickle:
      case TMode::Flood: {
        s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n");
        const bool flood = script.Mode == TMode::Flood;
        // The timer is a child of the socket, so it stops and is freed when the socket is deleted
        // after disconnect.
        auto* t = new QTimer(s);
        connect(t, &QTimer::timeout, s, [s, flood] {
          if (!flood)
            s->write("1");
          else if (s->bytesToWrite() < 65536)
            s->write(QByteArray(16384, '1'));
        });
        t->start(flood ? 1 : 50);
        break;
      }
    }
  }

  QTcpServer FServer;
  std::map<QTcpSocket*, QByteArray> FBuffers;
};

class QtHttpGetTest : public StudioTest {};

}  // namespace

// Expected of nullopt means the GET must give no text at all. By default each case must finish
// within its time-out plus 10 s. The endless body overrides this: its 60 s time-out but 20 s limit
// forces the size limit, not the clock, to end it.
TEST_F(QtHttpGetTest, OnlyASuccessfulSmallAnswerIsText) {
  using TMode = TScriptedServer::TMode;
  const QByteArray big(70 * 1024, '1');
  // A body of exactly cMaxBody bytes must come back whole. The 70 KiB bodies must be refused both
  // with and without a length.
  const QByteArray largest(QtHttpGet::cMaxBody, '2');
  const struct {
    const char* Name;
    TScriptedServer::TScript Script;  // of "/versions/orvellastudio.txt"
    std::chrono::milliseconds Timeout;
    std::optional<std::string> Expected;
    // A hang is the fault: the GET must be over by then.
    std::chrono::milliseconds Within = Timeout + 10s;
  } cases[] = {
      {"200", {TMode::Answer, Answer("200 OK", "1.08")}, 15s, "1.08"},
      {"200 without length", {TMode::Answer, Answer("200 OK", "1.08\n", false)}, 15s, "1.08\n"},
      {"200 empty", {TMode::Answer, Answer("200 OK", "")}, 15s, ""},
      {"203", {TMode::Answer, Answer("203 Non-Authoritative Information", "1.08")}, 15s, "1.08"},
      {"404 with a page", {TMode::Answer, Answer("404 Not Found", "<html><body>1.07</body></html>")}, 15s, {}},
      {"500", {TMode::Answer, Answer("500 Internal Server Error", "1.07")}, 15s, {}},
      {"300 without a place", {TMode::Answer, Answer("300 Multiple Choices", "1.07")}, 15s, {}},
      {"304", {TMode::Answer, Answer("304 Not Modified", "")}, 15s, {}},
      {"302 to a second path", {TMode::Answer, Answer("302 Found", "", true, "Location: /second\r\n")}, 15s, "1.09"},
      {"301 to itself", {TMode::Answer, Answer("301 Moved", "", true, "Location: /versions/orvellastudio.txt\r\n")},
       15s, {}},
      {"302 to file:", {TMode::Answer, Answer("302 Found", "", true, "Location: file:///etc/hostname\r\n")}, 15s, {}},
      {"a body at the limit", {TMode::Answer, Answer("200 OK", largest)}, 15s, largest.toStdString()},
      {"70 KiB with length", {TMode::Answer, Answer("200 OK", big)}, 15s, {}},
      {"70 KiB without length", {TMode::Answer, Answer("200 OK", big, false)}, 15s, {}},
      // Stopped at the limit, not by the time-out.
      {"endless body", {TMode::Flood, {}}, 60s, {}, 20s},
      {"not HTTP", {TMode::Answer, "1.08\r\n\r\n"}, 15s, {}},
      {"closed without answer", {TMode::Answer, ""}, 15s, {}},
      {"never answers", {TMode::Silent, {}}, 300ms, {}},
      {"trickles", {TMode::Trickle, {}}, 300ms, {}},
      {"no time at all", {TMode::Silent, {}}, 0ms, {}},
  };
  // A fresh server and a fresh QtHttpGet per case keep connections and scripts from one case out
  // of the next. The "/second" path serves the 302 case, which must follow the redirect and return
  // "1.09".
  for (const auto& c : cases) {
    TScriptedServer server;
    server.Paths["/versions/orvellastudio.txt"] = c.Script;
    server.Paths["/second"] = {TMode::Answer, Answer("200 OK", "1.09")};
    QtHttpGet get;
    QElapsedTimer clock;
    clock.start();
    const auto body = get.get(server.Url("/versions/orvellastudio.txt"), c.Timeout);
    EXPECT_LT(clock.elapsed(), c.Within.count()) << c.Name;
    EXPECT_EQ(body, c.Expected) << c.Name;
  }
}

// Checks that the GET sends exactly one request, starting with the GET line, with no
// Content-Length header and no bytes after the head.
TEST_F(QtHttpGetTest, SendsOneBareGetRequest) {
  TScriptedServer server;
  server.Paths["/versions/orvellastudio.txt"] = {TScriptedServer::TMode::Answer, Answer("200 OK", "1.08")};
  QtHttpGet get;
  EXPECT_EQ(get.get(server.Url("/versions/orvellastudio.txt"), 15s), "1.08");
  ASSERT_EQ(server.Requests.size(), 1u);
  const QByteArray head = server.Requests[0].Head;
  EXPECT_TRUE(head.startsWith("GET /versions/orvellastudio.txt HTTP/1.1\r\n")) << head.toStdString();
  EXPECT_FALSE(head.toLower().contains("content-length")) << head.toStdString();
  EXPECT_EQ(server.Requests[0].Trailing, 0) << "a body after the request head";
}

TEST_F(QtHttpGetTest, NothingButLoopbackWebAddressesAreFetched) {
  // A port that was bound and closed again: refused.
  QTcpServer closed;
  // Binding and then closing gives a local port that nothing listens on, so connecting to it is
  // refused.
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const quint16 port = closed.serverPort();
  closed.close();
  const std::string file = Make("version.txt", "1.07");
  QtHttpGet get;
  const std::vector<std::string> urls = {
      "http://127.0.0.1:" + std::to_string(port) + "/versions/orvellastudio.txt",
      "file://" + file,
      "data:text/plain,1.07",
      "qrc:/studio/orvella.svg",
      "ftp://127.0.0.1/",
      "not an address",
      "http:///versions/orvellastudio.txt",
  };
  // Every address must yield nullopt: the refused port, schemes other than http, text that does
  // not parse, and http with no host.
  for (const std::string& url : urls) {
    EXPECT_EQ(get.get(url, 5s), std::nullopt) << url;
  }
}

// The GET blocks the window: busy (wait cursor, no input) while it runs,
// itself again afterwards.
TEST_F(QtHttpGetTest, TheWindowIsBusyDuringTheCheck) {
  TScriptedServer server;
  server.Paths["/versions/orvellastudio.txt"] = {TScriptedServer::TMode::Answer, Answer("200 OK", "1.07\r\n")};
  // Points the update check at this server's root, so the menu command fetches the scripted path.
  ScopedEnv site(cSiteVariable, server.Url("/").c_str());
  QtHttpGet get;
  auto form = std::make_unique<TForm1>(TPorts{&dialogs, &shell, &get});
  // The parent window is what lets the GET mark the form busy while the request runs.
  get.SetParentWindow(form.get());
  form->show();
  bool busy = false;
  Qt::CursorShape cursor = Qt::ArrowCursor;
  // Samples the busy flag and override cursor at the moment the request arrives, while the GET is
  // still in progress. The checks after the trigger confirm both are cleared again.
  server.OnRequest = [&] {
    busy = BusyGuard::Active(*form);
    if (QApplication::overrideCursor()) cursor = QApplication::overrideCursor()->shape();
  };
  form->Checkforupdates1->trigger();
  ASSERT_EQ(server.Requests.size(), 1u);
  EXPECT_TRUE(busy);
  EXPECT_EQ(cursor, Qt::WaitCursor);
  EXPECT_FALSE(BusyGuard::Active(*form));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(dialogs.Messages, (std::vector<FakeDialogs::TMessage>{{"information", cMsgNoUpdates}}));
}

namespace {

// python3's http.server serving a folder on 127.0.0.1 at a port of its own
// choosing; it stops when its standard input closes, so it never outlives
// the test, not even one that crashes.
class UpdateCheckSiteTest : public StudioTest {
protected:
  // The child prints its port on the first line of standard output. The loop reads until a newline
  // appears, or until a 10-second wait brings nothing. Standard error goes to the null device.
  void SetUp() override {
    StudioTest::SetUp();
    site = dir / "site";
    std::filesystem::create_directories(site / "versions");
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start("python3", {KOVRA_TEST_SCRIPTS_DIR "/serve_folder.py", QString::fromStdString(site.string())});
    ASSERT_TRUE(server.waitForStarted(10000)) << "python3 did not start";
    std::string line;
    while (line.find('\n') == std::string::npos && server.waitForReadyRead(10000))
      line += server.readAll().toStdString();
    ASSERT_NE(line.find('\n'), std::string::npos) << "the server named no port: " << line;
    address = "http://127.0.0.1:" + line.substr(0, line.find('\n'));  // no final '/': it is added
  }
  // Closing standard input is what stops the server. If it has not ended within 5 s it is killed,
  // and the second wait collects it.
  void TearDown() override {
    server.closeWriteChannel();
    if (!server.waitForFinished(5000)) server.kill();
    server.waitForFinished(5000);
    StudioTest::TearDown();
  }

  std::filesystem::path site;
  QProcess server;
  std::string address;
};

}  // namespace

// Runs three checks against the site. The same version gives "no updates". A newer one, with
// "\r\n" trimmed, offers the update and then opens download.php once the question is answered yes.
// A missing file gives a 404, which makes the result undetermined.
TEST_F(UpdateCheckSiteTest, WholeCheckAgainstAPlainWebServer) {
  ScopedEnv env(cSiteVariable, address.c_str());
  QtHttpGet get;
  const TPorts ports{&dialogs, &shell, &get};
  kovra::testsupport::WriteBytes((site / "versions" / "orvellastudio.txt").string(), "1.07\n");
  CheckForUpdatesEx(ports, "orvellastudio", "1.07", true);
  EXPECT_EQ(dialogs.Messages, (std::vector<FakeDialogs::TMessage>{{"information", cMsgNoUpdates}}));

  dialogs.Messages.clear();
  // The single true answers the "go to website" question, which is why exactly one address reaches
  // the shell.
  dialogs.Answers = {true};
  kovra::testsupport::WriteBytes((site / "versions" / "orvellastudio.txt").string(), "1.08\r\n");
  CheckForUpdatesEx(ports, "orvellastudio", "1.07", false);
  EXPECT_EQ(dialogs.Messages, (std::vector<FakeDialogs::TMessage>{{"information", cMsgUpdateAvailable},
                                                                    {"question", cMsgGoToWebsite}}));
  EXPECT_EQ(shell.Urls, std::vector<std::string>{address + "/download.php"});

  dialogs.Messages.clear();
  std::filesystem::remove(site / "versions" / "orvellastudio.txt");  // 404
  CheckForUpdatesEx(ports, "orvellastudio", "1.07", true);
  EXPECT_EQ(dialogs.Messages, (std::vector<FakeDialogs::TMessage>{{"information", cMsgUpdatesUndetermined}}));
}

// The desktop's opener, replaced by a script on PATH: it starts either way,
// and only its exit code says whether a program took the address.
class QtShellTest : public StudioTest {};

TEST_F(QtShellTest, AnOpenerThatFindsNoProgramIsReported) {
  const std::filesystem::path bin = dir / "bin";
  std::filesystem::create_directories(bin);
  const std::string argsFile = (dir / "args").string();
  const struct {
    int exitCode;
    bool failed;
  } cases[] = {{0, false}, {3, true}, {4, true}};
  for (const auto& c : cases) {
    std::filesystem::remove(argsFile);
    // The fake opener records its arguments in argsFile, writes a complaint to standard error and
    // exits with the case's code. Only code 0 must count as success.
    kovra::testsupport::WriteBytes((bin / "xdg-open").string(), "#!/bin/sh\necho \"$@\" > '" + argsFile +
                                                                    "'\necho 'no method' >&2\nexit " +
                                                                    std::to_string(c.exitCode) + "\n");
    // owner_all includes the execute bit, so the script can run.
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    // PATH holds only bin, so this script is the opener that gets found.
    ScopedEnv path("PATH", bin.string().c_str());
    QtShell shell;
    int failed = 0;
    // The callback counts failures. It must not fire during the call, because the opener runs as a
    // separate process.
    shell.openUrl("mailto:a@b.invalid?subject=A b&body=Version 1.07%0A", [&failed] { ++failed; });
    EXPECT_EQ(failed, 0) << "the answer comes when the opener ends";
    QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(argsFile), 10000);
    // Its end is handled in the event loop after it exits.
    QTRY_COMPARE_WITH_TIMEOUT(QCoreApplication::instance()->findChildren<QProcess*>().size(), 0, 10000);
    EXPECT_EQ(failed, c.failed ? 1 : 0) << c.exitCode;
    // The space inside the mailto address reaches the opener as %20, while the %0A already present
    // stays as it is.
    EXPECT_EQ(kovra::testsupport::ReadBytes(argsFile), "mailto:a@b.invalid?subject=A%20b&body=Version%201.07%0A\n");
  }
  // No opener at all: Qt's, which has nothing offscreen.
  ScopedEnv path("PATH", (dir / "none").string().c_str());
  QtShell shell;
  int failed = 0;
  shell.openUrl("file:///nowhere/index.html", [&failed] { ++failed; });
  EXPECT_EQ(failed, 1);
}
