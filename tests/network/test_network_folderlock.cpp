// The folder's locks among threads of one process, each with open file
// descriptions of its own (as separate processes have): a lock is held on
// the file that bears the lock file's name, readers that open the network
// without pause do not keep a writer out, and a wait that ends says what it
// waited for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/kovra_configfile.h"
#include "import/kovra_import.h"
#include "import/kovra_importattributes.h"
#include "network/kovra_networkinstall.h"
#include "network_fixture.h"
#include "support/test_raises.h"

using namespace kovra;
using namespace kovra::testsupport;
namespace fs = std::filesystem;

namespace {

class FolderLock : public TNetworkTest {
protected:
  void TearDown() override {
    SetFolderLockCall(nullptr);
    SetFolderLockWait(-1);
  }
  // A network of about Links links in the test's folder.
  void Network(int64_t Links) {
    TTestNetworkWriter w;
    w.AddGrid(GridForLinks(Links, 2));
    w.Write(Dir());
  }
  // A MIF/MID of an N x N grid of straight links, 100 m apart; returns the
  // .mif and sets the link count.
  std::string GridMif(int32_t N, int32_t& Links) {
    const std::string mif = fTemp.File("grid.mif");
    std::string text =
        "Version 300\r\nCharset \"WindowsLatin1\"\r\nDelimiter \",\"\r\n"
        "CoordSys NonEarth Units \"m\" Bounds (-1000, -1000) (100000, 100000)\r\nColumns 1\r\n  id Integer\r\nData\r\n";
    std::string mid;
    Links = 0;
    for (int32_t i = 0; i < N; ++i)
      for (int32_t j = 0; j < N; ++j) {
        const auto point = [](int32_t x, int32_t y) { return std::to_string(x * 100) + " " + std::to_string(y * 100); };
        if (i + 1 < N) {
          text += "Line " + point(i, j) + " " + point(i + 1, j) + "\r\n";
          mid += std::to_string(++Links) + "\r\n";
        }
        if (j + 1 < N) {
          text += "Line " + point(i, j) + " " + point(i, j + 1) + "\r\n";
          mid += std::to_string(++Links) + "\r\n";
        }
      }
    WriteBytes(mif, text);
    WriteBytes(fTemp.File("grid.mid"), mid);
    return mif;
  }
};

bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// At its first call the folder's lock call replaces the lock file by a new
// one that another holder locks whole: a user deleted the file and another
// program made it anew between the open of a lock and the lock itself.
std::atomic<bool> gReplaceLockFile{false};
std::string gLockFilePath;
int gOtherHolder = -1;

int ReplacingLock(int Fd, int Cmd, struct flock* Lock) {
  if (gReplaceLockFile.exchange(false)) {
    ::unlink(gLockFilePath.c_str());
    gOtherHolder = ::open(gLockFilePath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    struct flock all {};
    all.l_type = F_WRLCK;
    all.l_whence = SEEK_SET;
    ::fcntl(gOtherHolder, F_OFD_SETLK, &all);
  }
  return ::fcntl(Fd, Cmd, Lock);
}

}  // namespace

// A lock taken on a file that no longer bears the lock file's name is no
// lock: the writer lock, and the files lock of a writer and of a reader, are
// taken again on the file now bearing the name, whose holder keeps them out.
TEST_F(FolderLock, LockIsHeldOnTheFileThatBearsItsName) {
  Network(20);
  gLockFilePath = Dir() + cFolderLockFile;
  struct TCase {
    const char* Name;
    std::function<std::string()> Take;  // what the taker ends with
    const char* Expected;
  };
  const std::vector<TCase> cases = {
      {"writer lock", [&] { return TInstallLock(Dir()).Held() ? std::string("held") : std::string("refused"); },
       "refused"},
      {"files lock of a writer",
       [&] { return MessageOf([&] { TFilesLock lock(Dir(), TFilesLock::lmExclusive); }); },
       "Another program is moving files into this folder"},
      {"files lock of a reader",
       [&] {
         return MessageOf([&] {
           TFilesLock lock(Dir(), TFilesLock::lmShared);
           if (lock.Held()) throw Exception("held");
         });
       },
       "Another program is moving files into this folder"},
  };
  SetFolderLockWait(100);
  SetFolderLockCall(ReplacingLock);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    { TInstallLock first(Dir()); }  // the lock file exists
    gReplaceLockFile = true;
    const std::string result = c.Take();
    EXPECT_TRUE(Contains(result, c.Expected)) << result;
    ::close(gOtherHolder);
    gOtherHolder = -1;
  }
}

// A wait for a lock that ends without it says what it waited for: a writer
// for readers of the network or for another program moving files in, a
// reader for a program moving files in or waiting to.
TEST_F(FolderLock, WaitThatEndsSaysWhatItWaitedFor) {
  Network(20);
  SetFolderLockWait(100);
  { TInstallLock first(Dir()); }
  struct TCase {
    const char* Name;
    TFilesLock::TMode Holder;  // the lock held meanwhile
    bool WriterWaits;          // a writer waits behind the holder, on a thread
    TFilesLock::TMode Taker;
    const char* Expected;
  };
  const std::vector<TCase> cases = {
      {"a writer behind a reader", TFilesLock::lmShared, false, TFilesLock::lmExclusive,
       "Other programs kept reading the network in this folder"},
      {"a writer behind a writer", TFilesLock::lmExclusive, false, TFilesLock::lmExclusive,
       "Another program is moving files into this folder"},
      {"a reader behind a writer", TFilesLock::lmExclusive, false, TFilesLock::lmShared,
       "Another program is moving files into this folder"},
      {"a reader behind a waiting writer", TFilesLock::lmShared, true, TFilesLock::lmShared,
       "Another program is waiting to move files into this folder"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The holder on a thread of its own: a reader that holds the lock
    // already passes the gate on its own thread.
    std::atomic<int> stage{0};
    std::thread holder([&] {
      TFilesLock lock(Dir(), c.Holder);
      stage = lock.Held() ? 1 : -1;
      while (stage == 1) std::this_thread::yield();
    });
    while (stage == 0) std::this_thread::yield();
    ASSERT_EQ(stage, 1);
    std::thread waiting;
    std::atomic<bool> waits{false};
    if (c.WriterWaits) {
      SetFolderLockWait(2000);
      waiting = std::thread([&] {
        waits = true;
        TFilesLock writer(Dir(), TFilesLock::lmExclusive);
      });
      while (!waits) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The waiting writer's wait began with the longer limit; the taker's is short.
    SetFolderLockWait(100);
    const std::string message = MessageOf([&] { TFilesLock lock(Dir(), c.Taker); });
    EXPECT_TRUE(Contains(message, c.Expected)) << message;
    SetFolderLockWait(2000);
    stage = 2;
    holder.join();
    if (waiting.joinable()) waiting.join();
    SetFolderLockWait(100);
  }
}

// Four readers open and close the network without pause, as the workers of
// a routing service may: between them the network is read at nearly every
// moment. A re-import and an attribute run beside them each get the folder
// within their wait (a short one here, so that a writer kept out fails
// fast): a waiting writer keeps new readers out until its files are moved
// in. No reader fails meanwhile.
TEST_F(FolderLock, ReadersDoNotStarveWriters) {
  Network(20000);
  int32_t links = 0;
  const std::string mif = GridMif(40, links);
  SetFolderLockWait(5000);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> opens{0};
  std::mutex errorLock;
  std::string readerError;  // the first, guarded by errorLock
  std::atomic<bool> readerFailed{false};
  std::vector<std::thread> readers;
  for (int k = 0; k < 4; ++k)
    readers.emplace_back([&] {
      while (!stop) {
        TNetwork net;
        net.SetDirectory(Dir());
        try {
          net.Open(false, false, false, 0);
          ++opens;
        } catch (const std::exception& e) {
          std::lock_guard<std::mutex> guard(errorLock);
          if (readerError.empty()) readerError = e.what();
          readerFailed = true;
        }
      }
    });
  while (opens < 40 && !readerFailed) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  using TClock = std::chrono::steady_clock;
  const auto timed = [](const std::function<void()>& Body, double& Ms) {
    const TClock::time_point start = TClock::now();
    const std::string error = MessageOf(Body);
    Ms = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
    return error;
  };
  double importMs = 0, attributeMs = 0;
  const std::string importError = timed(
      [&] {
        TImport imp;
        imp.SetDirectory(Dir());
        imp.Add(mif);
        imp.Execute();
      },
      importMs);
  // For the network the folder holds now, whether the import got in or not.
  const int32_t now = ReadConfig(Dir()).LinkCount;
  const std::string attributeError = timed(
      [&] {
        TImportAttributes attributes;
        attributes.SetDirectory(Dir());
        attributes.OnReadAttribute = [&](TObject*, int32_t link, uint16_t& value, bool& last) {
          value = uint16_t(link % 7);
          last = link == now;
        };
        attributes.ExecuteAttributeEvent();
      },
      attributeMs);
  const int64_t before = opens;
  while (opens < before + 40 && !readerFailed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  for (std::thread& t : readers) t.join();
  std::cout << opens << " opens; the import took " << int64_t(importMs) << " ms, the attribute run "
            << int64_t(attributeMs) << " ms\n";
  EXPECT_EQ(importError, "");
  EXPECT_EQ(attributeError, "");
  EXPECT_EQ(readerError, "");
  TNetwork net;
  net.SetDirectory(Dir());
  net.Open(true, false, false, 0);
  EXPECT_EQ(net.LinkCount(), links);
  EXPECT_EQ(net.AttributeGet(links), links % 7);
}
