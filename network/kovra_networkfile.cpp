/*
 * Names the files of a network directory, tells names apart, raises the errors that their readers
 * share, and supplies the three concrete TReadSource kinds. NetworkDirectoryFileNames builds the
 * full list of names, IsNetworkDirectoryFileName turns it into a set once, and IsValueFileName
 * narrows that set. OpenFile, Borrow and Memory each wrap one kind of source in a shared_ptr, and
 * Cache copies any source into a memory one. ReadAt copies directly from Data when it is set and
 * calls the virtual DoReadAt otherwise.
 */
#include "network/kovra_networkfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_set>

#include "foundation/kovra_configfile.h"
#include "foundation/kovra_functions.h"

namespace kovra {

std::string LimitFileName(int32_t FileNumber) { return "limit" + IntToStr(FileNumber) + ".bin"; }

std::string RoadNameFileName(int32_t FileNumber) { return "roadname" + IntToStrZeroPad(FileNumber) + ".bin"; }

std::string RoadNumberFileName(int32_t FileNumber) { return "roadnumber" + IntToStrZeroPad(FileNumber) + ".bin"; }

// The list holds 1 settings name, 7 imported names, the attribute file, 9 limit files, the 2 index
// files and 99 road-name/road-number pairs: 218 names in all.
std::vector<std::string> NetworkDirectoryFileNames() {
  std::vector<std::string> names{cConfigFileName};
  names.insert(names.end(), std::begin(cImportedFileNames), std::end(cImportedFileNames));
  names.push_back(cAttributeFileName);
  for (int32_t n = 1; n <= cMaxLimitFile; ++n) names.push_back(LimitFileName(n));
  names.push_back(cIndex1FileName);
  names.push_back(cIndex2FileName);
  for (int32_t n = 1; n <= cMaxRoadNameFile; ++n) {
    names.push_back(RoadNameFileName(n));
    names.push_back(RoadNumberFileName(n));
  }
  return names;
}

bool IsNetworkDirectoryFileName(const std::string& Name) {
  // This static is built on the first call and then reused; C++ makes that first initialisation
  // safe when several threads call at once.
  static const std::unordered_set<std::string> names = [] {
    const std::vector<std::string> list = NetworkDirectoryFileNames();
    return std::unordered_set<std::string>(list.begin(), list.end());
  }();
  return names.count(Name) != 0;
}

bool IsValueFileName(const std::string& Name) {
  // The settings file and any name outside the directory are ruled out first, then the imported
  // names. For example, "limit3.bin" passes and "link.bin" does not.
  if (Name == cConfigFileName || !IsNetworkDirectoryFileName(Name)) return false;
  return std::find_if(std::begin(cImportedFileNames), std::end(cImportedFileNames),
                      [&](const char* n) { return Name == n; }) == std::end(cImportedFileNames);
}

void CheckFileExists(const std::string& FileName) {
  struct stat st {};
  if (stat(FileName.c_str(), &st) != 0) {
    // Only a name that is not there is missing; a folder the user may not
    // enter, a link loop and the like are faults of their own.
    const int err = errno;
    if (err != ENOENT && err != ENOTDIR)
      throw EFOpenError(Format("Cannot read %s: %s", FileName, std::strerror(err)));
    throw EFileMissing(Format(cMsgFileMissing, FileName));
  }
  // A folder that bears the name counts as a missing file, not as one that cannot be read.
  if (S_ISDIR(st.st_mode)) throw EFileMissing(Format(cMsgFileMissing, FileName));
}

void RaiseWrongFileSize(const std::string& Name, int64_t Size, int64_t Expected) {
  throw EWrongFileSize(Format(cMsgWrongFileSize, Name, Size, Expected));
}

void RaiseCorrupted(const std::string& Name, const std::string& Reason) {
  throw Exception(Format(cMsgNetworkFileCorrupted, Name, Reason));
}

void TReadSource::RaiseReadError() { throw EReadError(cMsgStreamReadError); }

namespace {

// pread leaves the descriptor's position alone, so threads need no lock.
class TFileSource final : public TReadSource {
public:
  TFileSource(std::unique_ptr<TKvFileStream> File, int64_t Size)
      : TReadSource(File->FileName(), Size), fFile(std::move(File)) {}

protected:
  void DoReadAt(int64_t Offset, void* Dst, int64_t Count) const override {
    // The test is written as Offset > fSize - Count rather than Offset + Count > fSize, so huge
    // arguments cannot overflow. With fSize 100, Offset 96 and Count 8, 96 > 92, so it raises.
    if (Offset < 0 || Count < 0 || Offset > fSize - Count) RaiseReadError();
    auto* p = static_cast<uint8_t*>(Dst);
    while (Count > 0) {
      // Each call asks for at most 1 GiB, and pread may return fewer bytes, so the loop moves on
      // by what it got. A result of 0 means the file ended early and raises.
      const ssize_t r = ::pread(fFile->Handle(), p, size_t(std::min<int64_t>(Count, 1 << 30)), off_t(Offset));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) RaiseReadError();
      p += r;
      Offset += r;
      Count -= r;
    }
  }

private:
  std::unique_ptr<TKvFileStream> fFile;
};

class TStreamSource final : public TReadSource {
public:
  TStreamSource(TKvStream& Stream, const std::string& Name) : TReadSource(Name, Stream.Size()), fStream(Stream) {}

protected:
  void DoReadAt(int64_t Offset, void* Dst, int64_t Count) const override {
    if (Offset < 0 || Count < 0 || Offset > fSize - Count) RaiseReadError();
    auto* p = static_cast<uint8_t*>(Dst);
    // One lock covers the seek and every read, because the stream's position is shared by all
    // callers.
    std::lock_guard<std::mutex> lock(fMutex);
    if (fStream.Seek(Offset, soBeginning) != Offset) RaiseReadError();
    while (Count > 0) {
      // Each chunk is at most 1 << 30, so the count always fits the int32 that ReadBuffer takes.
      const int32_t n = int32_t(std::min<int64_t>(Count, 1 << 30));
      fStream.ReadBuffer(p, n);
      p += n;
      Count -= n;
    }
  }

private:
  TKvStream& fStream;
  mutable std::mutex fMutex;
};

class TMemorySource final : public TReadSource {
public:
  TMemorySource(std::vector<uint8_t> Bytes, const std::string& Name)
      : TReadSource(Name, int64_t(Bytes.size())), fBytes(std::move(Bytes)) {
    // Never null, so ReadAt always takes its inline path, an empty file too.
    static const uint8_t cEmpty = 0;
    fData = fBytes.empty() ? &cEmpty : fBytes.data();
  }

protected:
  // This is never reached: fData is always set, so ReadAt always copies directly.
  void DoReadAt(int64_t, void*, int64_t) const override { RaiseReadError(); }

private:
  std::vector<uint8_t> fBytes;
};

}  // namespace

std::shared_ptr<TReadSource> TReadSource::OpenFile(const std::string& FileName) {
  auto file = std::make_unique<TKvFileStream>(FileName, fmOpenRead | fmShareDenyWrite);
  // The size is read once at open, so bytes added to the file later lie beyond every read.
  const int64_t size = file->Size();
  return std::make_shared<TFileSource>(std::move(file), size);
}

std::shared_ptr<TReadSource> TReadSource::Borrow(TKvStream& Stream, const std::string& Name) {
  return std::make_shared<TStreamSource>(Stream, Name);
}

std::shared_ptr<TReadSource> TReadSource::Memory(std::vector<uint8_t> Bytes, const std::string& Name) {
  return std::make_shared<TMemorySource>(std::move(Bytes), Name);
}

std::shared_ptr<TReadSource> TReadSource::Cache(const TReadSource& Source) {
  std::vector<uint8_t> bytes(size_t(Source.Size()));
  // For an empty source, bytes.data() may be null, but a Count of 0 copies nothing on any path.
  Source.ReadAt(0, bytes.data(), Source.Size());
  return Memory(std::move(bytes), Source.Name());
}

}  // namespace kovra
