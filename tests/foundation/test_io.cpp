/*
 * Tests the stream family (memory, file, handle, buffered, decorator) and the file-replacement
 * helpers against independent references. RunModel drives each stream kind with random seeks,
 * reads, writes, typed values, resizes and window changes next to a byte vector whose gaps are
 * zeros, and checks position, size and content after every step. The edge-case tests pin down
 * window splitting, refused opens and seeks, exact error messages, int64 position limits and
 * device failures. Other tests check typed values through an external Python reader, concurrent
 * writers replacing one file, and a sweeper running in a pid namespace of its own. Each test works
 * in a fresh temporary folder from IoTest, which is removed at teardown.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/kovra_io.h"
#include "platform/kovra_inifile.h"
#include "platform/kovra_sysutils.h"
#include "support/unprivileged.h"

using namespace kovra;
namespace fs = std::filesystem;

namespace {

// A fresh folder per test, removed afterwards.
class IoTest : public ::testing::Test {
protected:
  // mkdtemp replaces the trailing XXXXXX in place, so the buffer must be writable and the folder
  // name is read back from pattern after the call; ASSERT_NE ends SetUp when the folder cannot be
  // made.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kovra_io_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
  }
  // Owner rights are added back to the folder before removal so remove_all can enter and empty it;
  // the error_code overloads keep a failing cleanup from throwing out of TearDown.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(FDir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(FDir, ec);
  }
  // Joins a plain file name onto this test's own folder, so tests never touch each other's files.
  std::string Path(const std::string& name) const { return (FDir / name).string(); }

  fs::path FDir;
};

// Reads the whole file as bytes; a missing file gives an empty vector, because the failed stream
// makes the begin iterator equal the end at once.
std::vector<uint8_t> ReadFileBytes(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Opens with truncation, so an empty vector leaves an existing file empty; tests use that to reset
// a file between cases.
void WriteFileBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream f(name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Exposes the memory stream's block bookkeeping.
class TProbeMemoryStream : public TKvMemoryStream {
public:
  // FCapacity is the size of the allocated block, which the memory tests show growing in 8192-byte
  // steps.
  int64_t Capacity() const { return FCapacity; }
};

// Records the inner stream's writes as (position, count).
class TRecordingStream : public TKvStreamDecorator {
public:
  using TKvStreamDecorator::TKvStreamDecorator;
  // The inner stream's position is taken before forwarding, so each pair records where the write
  // starts in the target; the buffered tests use it to see how a window is flushed.
  int32_t Write(const void* Buffer, int32_t Count) override {
    Writes.emplace_back(FStream->Position(), Count);
    return TKvStreamDecorator::Write(Buffer, Count);
  }
  // One entry per call that reached the inner stream, in call order.
  std::vector<std::pair<int64_t, int32_t>> Writes;
};

// ---------------------------------------------------------------------------
// Model test: a stream against a byte vector whose gaps are zeros.

constexpr int cTypeWidths[8] = {1, 2, 2, 4, 4, 8, 4, 8};

// Type indexes cTypeWidths: byte, uint16, int16, uint32, int32, int64, single, double. Only the
// low width bytes of bits are used, and floats are built with memcpy so any bit pattern, NaN
// payloads included, reaches the stream unchanged.
void TypedWrite(TKvStream& s, int type, uint64_t bits) {
  switch (type) {
    case 0: s.WriteByte(uint8_t(bits)); break;
    case 1: s.WriteUInt16(uint16_t(bits)); break;
    case 2: s.WriteInt16(int16_t(uint16_t(bits))); break;
    case 3: s.WriteUInt32(uint32_t(bits)); break;
    case 4: s.WriteInt32(int32_t(uint32_t(bits))); break;
    case 5: s.WriteInt64(int64_t(bits)); break;
    case 6: {
      float f;
      uint32_t b = uint32_t(bits);
      std::memcpy(&f, &b, 4);
      s.WriteSingle(f);
      break;
    }
    default: {
      double d;
      std::memcpy(&d, &bits, 8);
      s.WriteDouble(d);
      break;
    }
  }
}

// Returns the raw bits widened without sign extension, so signed reads go through the unsigned
// type of their width: ReadInt16 giving -1 becomes 0xFFFF, which matches the model assembling only
// width bytes.
uint64_t TypedRead(TKvStream& s, int type) {
  switch (type) {
    case 0: return s.ReadByte();
    case 1: return s.ReadUInt16();
    case 2: return uint16_t(s.ReadInt16());
    case 3: return s.ReadUInt32();
    case 4: return uint32_t(s.ReadInt32());
    case 5: return uint64_t(s.ReadInt64());
    case 6: {
      float f = s.ReadSingle();
      uint32_t b;
      std::memcpy(&b, &f, 4);
      return b;
    }
    default: {
      double d = s.ReadDouble();
      uint64_t b;
      std::memcpy(&b, &d, 8);
      return b;
    }
  }
}

// Describes how one stream kind differs from the common behaviour the model assumes, so one
// RunModel serves all four stream kinds.
struct TModelKind {
  // SetSize leaves the position at NewSize (file and buffered streams); the
  // memory stream only moves a position that is beyond the new end.
  bool SetSizeMovesPosition;
  // The memory stream takes a negative position; the others refuse it with -1.
  bool AcceptsNegativePosition;
  // Non-null only for buffered streams; the Flush and BufferSize steps then act on this pointer
  // and do nothing otherwise.
  TKvBufferedStream* Buffered;  // Flush and BufferSize changes when set
};

// Draws each step from an mt19937 seeded with seed, so a failure repeats exactly; pos is the
// expected position, model the expected content, and the stream must start at position 0.
void RunModel(TKvStream& s, std::vector<uint8_t>& model, uint32_t seed, int steps, TModelKind kind) {
  std::mt19937 rng(seed);
  // Returns 0 for n == 0 so a range of size zero never reaches the modulo.
  auto rnd = [&](uint32_t n) { return n == 0 ? 0u : uint32_t(rng() % n); };
  int64_t pos = s.Position();
  ASSERT_EQ(pos, 0);
  // Grows the model with zeros up to the end of the write, mirroring streams that fill a gap left
  // by a write past the end with zeros.
  auto place = [&](int64_t at, const uint8_t* p, size_t n) {
    if (size_t(at) + n > model.size()) model.resize(size_t(at) + n, 0);
    std::memcpy(model.data() + at, p, n);
  };
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
    const int64_t size = int64_t(model.size());
    const uint32_t op = rnd(100);
    // The three origins produce targets from 5 before the start, within 100 of the position, or
    // from 100 before to 19 past the end, so negative targets and targets beyond the end both
    // occur.
    if (op < 15) {  // Seek
      const uint32_t origin = rnd(3);
      int64_t offset, target;
      if (origin == 0) {
        // Example: with size 50, rnd(250) - 5 gives offsets from -5 to 244.
        offset = int64_t(rnd(uint32_t(size) + 200)) - 5;
        target = offset;
      } else if (origin == 1) {
        offset = int64_t(rnd(201)) - 100;
        target = pos + offset;
      } else {
        offset = int64_t(rnd(120)) - 100;
        target = size + offset;
      }
      // The origin number is cast straight to TSeekOrigin, so 0, 1 and 2 must stand for beginning,
      // current and end in that order.
      const int64_t got = s.Seek(offset, TSeekOrigin(origin));
      if (target < 0) {
        // Memory streams take any position; the others refuse a negative one.
        if (kind.AcceptsNegativePosition) {
          ASSERT_EQ(got, target);
          // The memory stream really moved to the negative target, so it is sent back to pos to
          // keep the model's position valid for the next step.
          s.Seek(pos, soBeginning);
        } else {
          ASSERT_EQ(got, -1);
        }
      } else {
        ASSERT_EQ(got, target);
        pos = target;
      }
    } else if (op < 35) {  // Write
      // Lengths run from 0 to 149, so zero-length writes are part of the mix.
      std::vector<uint8_t> bytes(rnd(150));
      for (auto& b : bytes) b = uint8_t(rng());
      ASSERT_EQ(s.Write(bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
      // A zero-length write at a position past the end must not grow the stream, so the model is
      // left untouched rather than resized up to pos.
      if (!bytes.empty()) place(pos, bytes.data(), bytes.size());
      pos += int64_t(bytes.size());
    } else if (op < 50) {  // Read
      const int32_t count = int32_t(rnd(150));
      // One byte more than requested, pre-filled, so the buffer is never empty when count is zero;
      // only the first n bytes are compared.
      std::vector<uint8_t> got(size_t(count) + 1, 0xEE);
      const int32_t n = s.Read(got.data(), count);
      // The count is clamped to what lies ahead: size 100, pos 90, count 30 gives 10, and any pos
      // at or past the end gives 0.
      const int64_t avail = std::max<int64_t>(0, std::min<int64_t>(count, size - pos));
      ASSERT_EQ(n, avail);
      ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, model.begin() + pos));
      pos += n;
    } else if (op < 65) {  // typed write
      const int type = int(rnd(8));
      // Two 32-bit draws make the 64 random bits; each type then keeps only its own width of them.
      const uint64_t bits = (uint64_t(rng()) << 32) | rng();
      TypedWrite(s, type, bits);
      uint8_t le[8];
      // The model stores the bits least significant byte first, so every typed write is checked to
      // be little-endian.
      for (int i = 0; i < 8; ++i) le[i] = uint8_t(bits >> (8 * i));
      place(pos, le, size_t(cTypeWidths[type]));
      pos += cTypeWidths[type];
    } else if (op < 82) {  // typed read: missing bytes read as 0
      const int type = int(rnd(8));
      const int width = cTypeWidths[type];
      const uint64_t got = TypedRead(s, type);
      const int64_t avail = std::max<int64_t>(0, std::min<int64_t>(width, size - pos));
      uint64_t expected = 0;
      for (int i = 0; i < avail; ++i) expected |= uint64_t(model[size_t(pos + i)]) << (8 * i);
      ASSERT_EQ(got, expected) << "type " << type;
      pos += avail;
    } else if (op < 88) {  // SetSize
      // New sizes run up to 99 bytes past the current size, so both shrinking and growing are
      // exercised.
      const int64_t newSize = int64_t(rnd(uint32_t(size) + 100));
      s.SetSize(newSize);
      model.resize(size_t(newSize), 0);
      // The memory stream keeps a position inside the new size and pulls one beyond it back to the
      // new end; the other kinds always land at the new size.
      if (kind.SetSizeMovesPosition || pos > newSize) pos = newSize;
    } else if (op < 95) {  // Flush
      if (kind.Buffered != nullptr) kind.Buffered->Flush();
    } else {  // BufferSize change: takes effect when the window moves
      if (kind.Buffered != nullptr) {
        // Sizes include 1 and 100, a window of a single byte and one that is not a power of two.
        static constexpr int32_t cSizes[] = {16, 64, 100, 1};
        kind.Buffered->SetBufferSize(cSizes[rnd(4)]);
      }
    }
    // These checks run after every step: the position and size must match the model, Seek to the
    // end must report the size, and the seek back leaves the stream where the next step expects
    // it.
    ASSERT_EQ(s.Position(), pos);
    ASSERT_EQ(s.Size(), int64_t(model.size()));
    ASSERT_EQ(s.Seek(0, soEnd), int64_t(model.size()));
    ASSERT_EQ(s.Seek(pos, soBeginning), pos);
    // Step 0 is included, so the full read-back also runs on the empty stream.
    if (step % 97 == 0) {  // whole content, read back through the stream
      std::vector<uint8_t> all(model.size());
      s.Seek(0, soBeginning);
      s.ReadBuffer(all.data(), int32_t(all.size()));
      ASSERT_EQ(all, model);
      s.Seek(pos, soBeginning);
    }
  }
}

// The steps depend only on the seed, so each seed is a fixed run that repeats exactly.
constexpr uint32_t cSeeds[] = {1, 2, 3, 20261210};
constexpr int cSteps = 1500;

// The buffered stream owns its file stream with a 64-byte window; after Close the file on disk
// must equal the model byte for byte.
TEST_F(IoTest, ModelBufferedOverFile) {
  for (uint32_t seed : cSeeds) {
    const std::string name = Path("model.bin");
    std::vector<uint8_t> model;
    {
      TKvBufferedStream s(new TKvFileStream(name, fmCreate), true, 64);
      RunModel(s, model, seed, cSteps, {true, false, &s});
      // An ASSERT inside RunModel only leaves that helper, so the test checks for a fatal failure
      // and stops itself.
      if (HasFatalFailure()) return;
      s.Close();
    }
    EXPECT_EQ(ReadFileBytes(name), model) << "seed " << seed;
  }
}

// The buffered stream does not own inner, which outlives it, so the memory can be compared after
// Close.
TEST_F(IoTest, ModelBufferedOverMemory) {
  for (uint32_t seed : cSeeds) {
    TKvMemoryStream inner;
    std::vector<uint8_t> model;
    {
      TKvBufferedStream s(&inner, false, 64);
      RunModel(s, model, seed, cSteps, {true, false, &s});
      if (HasFatalFailure()) return;
      s.Close();
    }
    ASSERT_EQ(inner.Size(), int64_t(model.size()));
    const auto* p = static_cast<const uint8_t*>(inner.Memory());
    // The empty case is checked apart because an empty memory stream may have no block: SetSize(0)
    // gives a null Memory in the capacity test.
    EXPECT_TRUE(model.empty() || std::equal(model.begin(), model.end(), p)) << "seed " << seed;
  }
}

// The memory stream is driven directly: SetSize moves the position only when it is past the new
// end, and negative positions are accepted.
TEST_F(IoTest, ModelMemory) {
  for (uint32_t seed : cSeeds) {
    TKvMemoryStream s;
    std::vector<uint8_t> model;
    RunModel(s, model, seed, cSteps, {false, true, nullptr});
    if (HasFatalFailure()) return;
    ASSERT_EQ(s.Size(), int64_t(model.size()));
    const auto* p = static_cast<const uint8_t*>(s.Memory());
    EXPECT_TRUE(model.empty() || std::equal(model.begin(), model.end(), p)) << "seed " << seed;
  }
}

// A plain file stream without a window, run for half the steps.
TEST_F(IoTest, ModelUnbufferedFile) {
  for (uint32_t seed : cSeeds) {
    const std::string name = Path("plain.bin");
    std::vector<uint8_t> model;
    {
      TKvFileStream s(name, fmCreate);
      RunModel(s, model, seed, cSteps / 2, {true, false, nullptr});
      if (HasFatalFailure()) return;
      s.Close();
    }
    EXPECT_EQ(ReadFileBytes(name), model) << "seed " << seed;
  }
}

// A write past the data of a window that once held other data: the gap must
// read (and reach the file) as zeros, not as the earlier window's bytes.
TEST_F(IoTest, BufferedGapIsZeroNotStale) {
  const std::string name = Path("gap.bin");
  {
    TKvBufferedStream s(new TKvFileStream(name, fmCreate), true, 16);
    const std::vector<uint8_t> ones(16, 0xFF);
    s.WriteBuffer(ones.data(), 16);  // window [0,16) full of 0xFF
    s.Seek(20, soBeginning);
    s.WriteByte(1);  // window moves to 20; 16..19 are a hole
    s.Seek(30, soBeginning);
    s.WriteByte(2);  // inside the window at 20, past its data
    s.Seek(16, soBeginning);
    std::vector<uint8_t> back(15);
    s.ReadBuffer(back.data(), 15);
    // The 15 bytes cover offsets 16 to 30: the hole 16 to 19, the 1 at 20, zeros up to 29, and the
    // 2 at 30.
    EXPECT_EQ(back, (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}));
    s.Close();
  }
  // The file must hold 31 bytes: the 16 bytes of 0xFF, zeros in the holes, 1 at offset 20 and 2 at
  // offset 30.
  std::vector<uint8_t> expected(31, 0);
  std::fill(expected.begin(), expected.begin() + 16, 0xFF);
  expected[20] = 1;
  expected[30] = 2;
  EXPECT_EQ(ReadFileBytes(name), expected);
}

// ---------------------------------------------------------------------------
// Edge cases of the stream family.

TEST_F(IoTest, BufferedEdgeCases) {
  // The ten-byte file written here is reopened by the later blocks of this test, which grow it to
  // 204 bytes.
  const std::string name = Path("ten.bin");
  const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  {
    SCOPED_TRACE("10 bytes readable before any flush; 10-byte file after Close");
    TKvBufferedStream s(new TKvFileStream(name, fmCreate), true);
    s.WriteBuffer(ten, 10);
    // The default window holds all ten bytes, so nothing reaches the file before Close.
    EXPECT_EQ(fs::file_size(name), 0u);
    EXPECT_EQ(s.Seek(0, soBeginning), 0);
    uint8_t back[10] = {};
    s.ReadBuffer(back, 10);
    EXPECT_EQ(0, std::memcmp(back, ten, 10));
    EXPECT_EQ(s.Size(), 10);
    s.Close();
    EXPECT_EQ(fs::file_size(name), 10u);
  }
  {
    SCOPED_TRACE("the destructor flushes when Close was not called");
    const std::string other = Path("ten2.bin");
    {
      TKvBufferedStream s(new TKvFileStream(other, fmCreate), true);
      s.WriteBuffer(ten, 10);
    }
    EXPECT_EQ(ReadFileBytes(other), std::vector<uint8_t>(ten, ten + 10));
  }
  {
    SCOPED_TRACE("a write across the window end is split 6 + 4");
    TKvMemoryStream target;
    auto* recorder = new TRecordingStream(&target, false);
    TKvBufferedStream s(recorder, true);
    // The recorded first write shows a default window of 1048576 bytes. Ten bytes from 1048570 put
    // 6 in the first window; moving on flushes that whole window at offset 0, and the remaining 4
    // reach offset 1048576 only at Flush.
    s.Seek(1048570, soBeginning);
    s.WriteBuffer(ten, 10);
    ASSERT_EQ(recorder->Writes.size(), 1u);
    EXPECT_EQ(recorder->Writes[0], std::make_pair(int64_t(0), int32_t(1048576)));
    s.Flush();
    ASSERT_EQ(recorder->Writes.size(), 2u);
    EXPECT_EQ(recorder->Writes[1], std::make_pair(int64_t(1048576), int32_t(4)));
    ASSERT_EQ(target.Size(), 1048580);
    const auto* p = static_cast<const uint8_t*>(target.Memory());
    EXPECT_EQ(0, std::memcmp(p + 1048570, ten, 10));
    // The skipped bytes before 1048570 reach the target as zeros.
    EXPECT_EQ(p[1048569], 0);
  }
  {
    SCOPED_TRACE("Seek(-1) gives -1 and keeps the position; soEnd is the logical size");
    TKvFileStream file(name, fmOpenReadWrite);
    // Not owning, over a descriptor open for reading and writing; the file still holds the ten
    // bytes from the first block.
    TKvBufferedStream s(&file, false, 64);
    s.Seek(3, soBeginning);
    EXPECT_EQ(s.Seek(-1, soBeginning), -1);
    EXPECT_EQ(s.Seek(-4, soCurrent), -1);
    EXPECT_EQ(s.Position(), 3);
    EXPECT_EQ(file.Seek(-1, soBeginning), -1);
    s.Seek(200, soBeginning);
    s.WriteInt32(7);
    // The logical size counts the four bytes written at 200 while the file still has 10 bytes
    // until Close flushes them.
    EXPECT_EQ(s.Seek(0, soEnd), 204);
    EXPECT_EQ(fs::file_size(name), 10u);
    s.Close();
    EXPECT_EQ(fs::file_size(name), 204u);
  }
  {
    SCOPED_TRACE("ReadBuffer of 8 with 5 left");
    // The file now has 204 bytes; from 199 only 5 remain, so ReadBuffer of 8 must raise EReadError
    // with the fixed text.
    TKvBufferedStream s(new TKvFileStream(name, fmOpenRead), true);
    s.Seek(199, soBeginning);
    uint8_t buf[8];
    try {
      s.ReadBuffer(buf, 8);
      ADD_FAILURE() << "no EReadError";
    } catch (const EReadError& e) {
      EXPECT_STREQ(e.what(), "Stream read error");
    }
    SCOPED_TRACE("a read past the end does not grow the size");
    EXPECT_EQ(s.Seek(1000, soBeginning), 1000);
    // Reading past the end returns 0 for the missing byte, as the model's typed reads do, and
    // leaves the size alone.
    EXPECT_EQ(s.ReadByte(), 0);
    EXPECT_EQ(s.Size(), 204);
    EXPECT_EQ(s.Seek(0, soEnd), 204);
  }
}

TEST_F(IoTest, FileStreamOpenModes) {
  const std::string name = Path("modes.bin");
  WriteFileBytes(name, {1, 2, 3, 4, 5});
  {
    SCOPED_TRACE("fmCreate truncates an existing file");
    TKvFileStream s(name, fmCreate);
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(fs::file_size(name), 0u);
  }
  WriteFileBytes(name, {1, 2, 3, 4, 5});
  struct Case {
    uint16_t mode;
    bool canRead, canWrite;
  };
  // The access bits in the low nibble are 0 for reading, 1 for writing and 2 for both; the higher
  // bits in these cases must not change what the stream may do.
  const Case cases[] = {{0x0000, true, false}, {0x0020, true, false}, {0x0001, false, true},
                        {0x0002, true, true},  {0x0022, true, true},  {0x0042, true, true},
                        {0xFF20, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << std::hex << c.mode);
    // For modes at or above fmCreate the file is emptied first.
    if (c.mode >= fmCreate) WriteFileBytes(name, {});
    TKvFileStream s(name, c.mode);
    EXPECT_EQ(s.FileName(), name);
    uint8_t b = 9;
    // A stream opened without write access returns 0 from Write instead of raising, and likewise
    // Read without read access.
    EXPECT_EQ(s.Write(&b, 1), c.canWrite ? 1 : 0);
    s.Seek(0, soBeginning);
    EXPECT_EQ(s.Read(&b, 1), c.canRead ? 1 : 0);
    // Each case starts from the same five bytes.
    WriteFileBytes(name, {1, 2, 3, 4, 5});
  }
}

TEST_F(IoTest, FileStreamRefusals) {
  // A relative name in the current folder, so the error message must show it turned into an
  // absolute path.
  const std::string missing = "kovra_io_missing_file.bin";
  ASSERT_FALSE(fs::exists(missing));
  const std::string existing = Path("exists.bin");
  WriteFileBytes(existing, {1});
  const std::string locked = Path("locked.bin");
  WriteFileBytes(locked, {1});
  // No rights at all; only an unprivileged user is then refused, which is why that case runs
  // apart.
  fs::permissions(locked, fs::perms::none);

  struct Case {
    const char* what;
    std::string name;
    uint16_t mode;
    // Decides which of the two exception types the case must raise; the message prefix differs to
    // match.
    bool create;  // EFCreateError rather than EFOpenError
  };
  const Case cases[] = {
      {"missing file, mode $20", missing, 0x20, false},
      {"directory", FDir.string(), 0x00, false},
      {"directory for writing", FDir.string(), 0x02, false},
      {"access bits 3", existing, 0x03, false},
      {"unreadable file", locked, 0x00, false},
      {"create in a missing folder", Path("no/such/dir.bin"), fmCreate, true},
      {"create over a directory", FDir.string(), fmCreate, true},
  };
  // Counts entries of /proc/self/fd; the iterator's own descriptor is open during both counts, so
  // it cancels out.
  auto openDescriptors = [] {
    std::error_code ec;
    return std::distance(fs::directory_iterator("/proc/self/fd", ec), fs::directory_iterator());
  };
  const auto descriptorsBefore = openDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.name == locked) {  // as nobody when root, who reads anything
      // A non-empty skip reason means the unprivileged run is unavailable here, so only this case
      // is skipped.
      if (!testsupport::UnprivilegedSkipReason().empty()) continue;
      // The lambda returns the EFOpenError text, or "opened" when no error came, and that result
      // is matched against the expected prefix.
      EXPECT_THAT(testsupport::AsUnprivileged(locked,
                                              [&]() -> std::string {
                                                try {
                                                  TKvFileStream s(c.name, c.mode);
                                                } catch (const EFOpenError& e) {
                                                  return e.what();
                                                }
                                                return "opened";
                                              }),
                  testing::StartsWith("Cannot open file \"" + fs::absolute(c.name).string() + "\". "));
      continue;
    }
    // Held in a unique_ptr so a constructor that unexpectedly succeeds still closes its file.
    std::unique_ptr<TKvFileStream> s;
    try {
      s = std::make_unique<TKvFileStream>(c.name, c.mode);
      ADD_FAILURE() << "opened";
    } catch (const EFCreateError& e) {
      EXPECT_TRUE(c.create) << e.what();
      // The message is "Cannot create file", the absolute path in double quotes, then a period and
      // a space, with the system text after it.
      EXPECT_THAT(e.what(), testing::StartsWith("Cannot create file \"" + fs::absolute(c.name).string() + "\". "));
    } catch (const EFOpenError& e) {
      EXPECT_FALSE(c.create) << e.what();
      EXPECT_THAT(e.what(), testing::StartsWith("Cannot open file \"" + fs::absolute(c.name).string() + "\". "));
    }
  }
  // No descriptor is left behind by a refused open (the directory is opened first).
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
  // A relative name is reported with its absolute path.
  try {
    // Nothing is checked if this open succeeds; the earlier ASSERT_FALSE ensures the file does not
    // exist.
    TKvFileStream s(missing, 0x20);
  } catch (const EFOpenError& e) {
    EXPECT_THAT(e.what(), testing::HasSubstr((fs::current_path() / missing).string()));
  }
}

TEST_F(IoTest, HandleStreamSetSizeAndNoClose) {
  const std::string name = Path("h.bin");
  WriteFileBytes(name, {1, 2, 3});
  {
    // The file stream owns the descriptor; the handle stream below only borrows it.
    TKvFileStream ro(name, fmOpenRead);
    // Truncating a descriptor opened for reading fails at the system, which surfaces as EOSError.
    EXPECT_THROW(ro.SetSize(10), EOSError);  // not open for writing
    TKvHandleStream h(ro.Handle());
    EXPECT_EQ(h.Size(), 3);
  }
  TKvFileStream rw(name, fmOpenReadWrite);
  {
    TKvHandleStream h(rw.Handle());
    // SetSize leaves the position at the new size, as TModelKind records for the non-memory
    // streams.
    h.SetSize(100);
    EXPECT_EQ(h.Position(), 100);
    // A negative size is passed to the system and refused, giving EOSError rather than a silent
    // no-op.
    EXPECT_THROW(h.SetSize(-1), EOSError);
  }
  // The handle stream did not close the descriptor.
  EXPECT_EQ(rw.Size(), 100);
  // Closing twice must not raise, and the handle reads -1 once closed.
  EXPECT_NO_THROW(rw.Close());
  EXPECT_NO_THROW(rw.Close());
  EXPECT_EQ(rw.Handle(), -1);
}

// ---------------------------------------------------------------------------
// Memory stream.

TEST_F(IoTest, MemoryStreamCapacityAndZeroedGrowth) {
  TProbeMemoryStream m;
  m.WriteByte(7);
  // One byte already takes a whole 8192-byte block.
  EXPECT_EQ(m.Capacity(), 8192);
  std::vector<uint8_t> big(8193, 0xFF);
  m.Seek(0, soBeginning);
  m.WriteBuffer(big.data(), 8193);
  // 8193 bytes need a second block: capacity 16384.
  EXPECT_EQ(m.Capacity(), 16384);
  // Shrink without giving the block back, then grow again: the bytes that
  // come back must be zeros, not the old 0xFF.
  m.SetSize(10);
  EXPECT_EQ(m.Capacity(), 8192);  // shrunk in place: the old bytes stay in the block
  // The old position 8193 lies beyond the new end, so it is pulled back to 10.
  EXPECT_EQ(m.Position(), 10);
  m.SetSize(50);
  m.Seek(80, soBeginning);
  m.WriteByte(1);
  const auto* p = static_cast<const uint8_t*>(m.Memory());
  // Byte 9 still holds 0xFF from the big write; byte 10 onwards was cut off and must come back as
  // zeros after growing to 50 and writing at 80.
  EXPECT_EQ(p[9], 0xFF);
  for (int i = 10; i < 80; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(p[80], 1);
  m.SetSize(0);
  // Size zero gives the block back completely: no memory and no capacity.
  EXPECT_EQ(m.Memory(), nullptr);
  EXPECT_EQ(m.Capacity(), 0);
  // A negative position makes reads and writes do nothing.
  EXPECT_EQ(m.Seek(-5, soBeginning), -5);
  uint8_t b = 1;
  EXPECT_EQ(m.Write(&b, 1), 0);
  EXPECT_EQ(m.Read(&b, 1), 0);
  EXPECT_EQ(m.Size(), 0);
}

TEST_F(IoTest, MemoryStreamCannotGrow) {
  TProbeMemoryStream m;
  m.WriteInt32(0x01020304);
  const void* block = m.Memory();
  // The sizes cover one near the int64 limit, a negative one, and 2^62, which the allocator
  // refuses.
  std::vector<int64_t> sizes = {std::numeric_limits<int64_t>::max() - 10, -1};
#if !defined(__SANITIZE_ADDRESS__)
  sizes.push_back(int64_t(1) << 62);  // the allocator refuses; the sanitizer would abort instead
#endif
  for (int64_t size : sizes) {
    SCOPED_TRACE(size);
    try {
      m.SetSize(size);
      ADD_FAILURE() << "grew";
    } catch (const EStreamError& e) {
      EXPECT_STREQ(e.what(), "Out of memory while expanding memory stream");
    }
    // A failed growth leaves block, size, capacity and content exactly as they were.
    EXPECT_EQ(m.Memory(), block);
    EXPECT_EQ(m.Size(), 4);
    EXPECT_EQ(m.Capacity(), 8192);
    m.Seek(0, soBeginning);
    EXPECT_EQ(m.ReadInt32(), 0x01020304);
  }
  // A four-byte write from here would end past the int64 range, so it raises EStreamError and the
  // size stays 4.
  m.Seek(std::numeric_limits<int64_t>::max() - 1, soBeginning);
  EXPECT_THROW(m.WriteInt32(1), EStreamError);
  EXPECT_EQ(m.Size(), 4);
}

TEST_F(IoTest, MemoryStreamLoadAndSave) {
  struct Case {
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {{{42}}, {{}}, {std::vector<uint8_t>(20000, 5)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    TKvMemoryStream source;
    if (!c.bytes.empty()) source.WriteBuffer(c.bytes.data(), int32_t(c.bytes.size()));
    TKvMemoryStream copy;
    // Eight bytes and position 8 before the load; the load replaces the content but keeps the
    // position, clamped to the new size.
    copy.WriteInt64(-1);  // replaced entirely
    copy.LoadFromStream(&source);
    EXPECT_EQ(copy.Size(), int64_t(c.bytes.size()));
    // Example: loading 1 byte leaves position 1, 0 bytes position 0, and 20000 bytes the old
    // position 8.
    EXPECT_EQ(copy.Position(), int64_t(c.bytes.size()) < 8 ? int64_t(c.bytes.size()) : 8);
    std::vector<uint8_t> back(c.bytes.size());
    copy.Seek(0, soBeginning);
    copy.ReadBuffer(back.data(), int32_t(back.size()));
    EXPECT_EQ(back, c.bytes);

    const std::string name = Path("saved.bin");
    // A longer file is laid down first, so SaveToFile must truncate for the exact comparison to
    // hold.
    WriteFileBytes(name, std::vector<uint8_t>(30000, 1));
    copy.SaveToFile(name);
    EXPECT_EQ(ReadFileBytes(name), c.bytes);
    TKvMemoryStream loaded;
    loaded.LoadFromFile(name);
    EXPECT_EQ(loaded.Size(), int64_t(c.bytes.size()));
  }
  TKvMemoryStream m;
  // A missing file raises EFOpenError from LoadFromFile.
  EXPECT_THROW(m.LoadFromFile(Path("none.bin")), EFOpenError);
}

// ---------------------------------------------------------------------------
// Decorator.

TEST_F(IoTest, DecoratorWithoutInnerStream) {
  // Owning but with no inner stream: Read and Write give 0 and SetSize does nothing, while Seek
  // raises.
  TKvStreamDecorator d(nullptr, true);
  uint8_t b = 0;
  EXPECT_EQ(d.Read(&b, 1), 0);
  EXPECT_EQ(d.Write(&b, 1), 0);
  EXPECT_NO_THROW(d.SetSize(5));
  EXPECT_THROW(d.Seek(0, soBeginning), EStreamError);
  // The typed write raises EWriteError because its Write delivers 0 of 4 bytes.
  EXPECT_THROW(d.WriteInt32(1), EWriteError);

  TKvMemoryStream* inner = new TKvMemoryStream;
  {
    TKvStreamDecorator owner(inner, false);
    owner.WriteInt32(5);
    EXPECT_EQ(inner->Size(), 4);
    // Ownership can be taken after construction; the decorator's destructor then frees inner.
    owner.SetOwnsStream(true);
    EXPECT_TRUE(owner.OwnsStream());
  }  // frees inner (the sanitizer build reports a leak otherwise)
}

TEST_F(IoTest, BufferedSetSizeOverMemoryPlacesNextWriteAtNewEnd) {
  TKvMemoryStream inner;
  TKvBufferedStream s(&inner, false, 16);
  for (int i = 0; i < 10; ++i) s.WriteInt32(i);
  s.Seek(0, soBeginning);
  s.ReadByte();  // the refill leaves the inner stream's position at 16
  s.SetSize(30);
  // The position follows the new size 30, not the inner stream's 16.
  EXPECT_EQ(s.Position(), 30);
  s.WriteByte(0xAB);
  s.Close();
  ASSERT_EQ(inner.Size(), 31);
  EXPECT_EQ(static_cast<const uint8_t*>(inner.Memory())[30], 0xAB);
  // Offset 16 holds the low byte of WriteInt32(4), which the shrink to 30 kept.
  EXPECT_EQ(static_cast<const uint8_t*>(inner.Memory())[16], 4);
}

// ---------------------------------------------------------------------------
// Typed values read back by an independent reader.

TEST_F(IoTest, TypedValuesReadByPythonStruct) {
  // The test needs python3 with the struct module; without it the test is skipped.
  if (std::system("python3 -c 'import struct' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
  const std::string name = Path("typed.bin");
  // Build values from exact bit patterns, so a NaN payload and the smallest denormal can be
  // written.
  auto f32 = [](uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  };
  auto f64 = [](uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  };
  {
    // A 7-byte window, so values straddle window edges.
    TKvBufferedStream s(new TKvFileStream(name, fmCreate), true, 7);
    s.WriteByte(0);
    s.WriteByte(255);
    s.WriteUInt16(0);
    s.WriteUInt16(65535);
    s.WriteInt16(-32768);
    s.WriteInt16(32767);
    s.WriteInt16(-1);
    s.WriteUInt32(4294967295u);
    s.WriteInt32(std::numeric_limits<int32_t>::min());
    s.WriteInt32(std::numeric_limits<int32_t>::max());
    s.WriteInt32(-2);
    s.WriteInt64(std::numeric_limits<int64_t>::min());
    s.WriteInt64(std::numeric_limits<int64_t>::max());
    s.WriteInt64(-3);
    s.WriteSingle(std::numeric_limits<float>::max());
    s.WriteSingle(-0.0f);
    s.WriteSingle(f32(0x7FC00001u));
    s.WriteSingle(f32(0x00000001u));
    s.WriteSingle(-std::numeric_limits<float>::infinity());
    s.WriteDouble(std::numeric_limits<double>::max());
    s.WriteDouble(-0.0);
    s.WriteDouble(f64(0xFFF8000000000123ull));
    s.WriteDouble(0.1);
    s.WriteDouble(std::numeric_limits<double>::infinity());
    s.Close();
  }
  // The oracle script reads the file with the given struct format, one letter for each value
  // written above, in the same order.
  const std::string cmd = std::string("python3 ") + KOVRA_TEST_SCRIPTS_DIR + "/io_struct_oracle.py '" + name +
                          "' BBHHhhhIiiiqqqfffffddddd";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, pipe)) out += buf;
  // A non-zero exit status fails the test and prints whatever the script wrote.
  ASSERT_EQ(pclose(pipe), 0) << out;
  EXPECT_EQ(out,
            "0\n255\n0\n65535\n-32768\n32767\n-1\n4294967295\n-2147483648\n2147483647\n-2\n"
            "-9223372036854775808\n9223372036854775807\n-3\n"
            "3.4028234663852886e+38 ffff7f7f\n-0.0 00000080\nnan 0100c07f\n"
            "1.401298464324817e-45 01000000\n-inf 000080ff\n"
            "1.7976931348623157e+308 ffffffffffffef7f\n-0.0 0000000000000080\nnan 230100000000f8ff\n"
            "0.1 9a9999999999b93f\ninf 000000000000f07f\n");

  // And back through the stream: bit patterns survive.
  TKvBufferedStream s(new TKvFileStream(name, fmOpenRead), true, 5);
  EXPECT_EQ(s.ReadByte(), 0);
  EXPECT_EQ(s.ReadByte(), 255);
  EXPECT_EQ(s.ReadUInt16(), 0);
  EXPECT_EQ(s.ReadUInt16(), 65535);
  EXPECT_EQ(s.ReadInt16(), -32768);
  EXPECT_EQ(s.ReadInt16(), 32767);
  EXPECT_EQ(s.ReadInt16(), -1);
  EXPECT_EQ(s.ReadUInt32(), 4294967295u);
  EXPECT_EQ(s.ReadInt32(), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(s.ReadInt32(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(s.ReadInt32(), -2);
  EXPECT_EQ(s.ReadInt64(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(s.ReadInt64(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(s.ReadInt64(), -3);
  EXPECT_EQ(s.ReadSingle(), std::numeric_limits<float>::max());
  // Negative zero compares equal to zero, so only the sign bit shows it was kept.
  EXPECT_TRUE(std::signbit(s.ReadSingle()));
  float nanf = s.ReadSingle();
  uint32_t nanfBits;
  std::memcpy(&nanfBits, &nanf, 4);
  EXPECT_EQ(nanfBits, 0x7FC00001u);
  // Skips the denormal and negative infinity singles, the largest double and the negative zero
  // double, 4 * 2 + 8 * 2 bytes, to reach the NaN double.
  s.Seek(4 * 2 + 8 * 2, soCurrent);
  double nand = s.ReadDouble();
  uint64_t nandBits;
  std::memcpy(&nandBits, &nand, 8);
  EXPECT_EQ(nandBits, 0xFFF8000000000123ull);
}

TEST_F(IoTest, ReadStringDecodesAnsi) {
  const char* page = std::getenv("KOVRA_ANSI_CODEPAGE");
  // An unset code page counts as 1252; any other value skips the test.
  if (page != nullptr && std::string(page) != "1252") GTEST_SKIP() << "ANSI code page is not 1252";
  TKvMemoryStream m;
  const uint8_t bytes[] = {'c', 'a', 'f', 0xE9, 0x80, ' ', 'x'};
  m.WriteBuffer(bytes, sizeof bytes);
  m.Seek(0, soBeginning);
  // A length of 0 gives an empty string and consumes nothing.
  EXPECT_EQ(m.ReadString(0), "");
  EXPECT_EQ(m.ReadString(5), "caf\xC3\xA9\xE2\x82\xAC");
  // Only two bytes remain after the first five, so a second ReadString(5) raises EReadError.
  EXPECT_THROW(m.ReadString(5), EReadError);
}

// ---------------------------------------------------------------------------
// Failures of the device reach the caller.

TEST_F(IoTest, FullDeviceFailuresAreReported) {
  // Every write to /dev/full fails at the system, so each flush path must report the failure.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const uint8_t ten[10] = {};
  {
    TKvBufferedStream s(new TKvFileStream("/dev/full", fmOpenReadWrite), true);
    s.WriteBuffer(ten, 10);  // sits in the window
    // Close flushes the window, and the failing flush surfaces as EWriteError.
    EXPECT_THROW(s.Close(), EWriteError);
  }
  // Ten bytes fit in the 16-byte window, so the failing write only happens when the stream is
  // destroyed without Close, and that error does not escape the destructor.
  EXPECT_NO_THROW({
    TKvBufferedStream s(new TKvFileStream("/dev/full", fmOpenWrite), true, 16);
    s.WriteBuffer(ten, 10);
  });
  {
    TKvBufferedStream s(new TKvFileStream("/dev/full", fmOpenWrite), true, 4);
    EXPECT_THROW(s.WriteBuffer(ten, 10), EWriteError);  // the window moves and flushes
  }
  // Without a window each typed write goes straight to the device, so every one raises.
  TKvFileStream plain("/dev/full", fmOpenWrite);
  EXPECT_THROW(plain.WriteByte(1), EWriteError);
  EXPECT_THROW(plain.WriteUInt16(1), EWriteError);
  EXPECT_THROW(plain.WriteInt32(1), EWriteError);
  EXPECT_THROW(plain.WriteInt64(1), EWriteError);
  EXPECT_THROW(plain.WriteDouble(1), EWriteError);
  EXPECT_THROW(plain.WriteSingle(1), EWriteError);
  EXPECT_THROW(plain.WriteBuffer(ten, 10), EWriteError);
  TKvMemoryStream m;
  m.WriteInt32(1);
  // The save's write failure reaches the caller as EWriteError.
  EXPECT_THROW(m.SaveToFile("/dev/full"), EWriteError);
}

TEST_F(IoTest, BufferedOverReadOnlyFileReportsFlush) {
  const std::string name = Path("ro.bin");
  WriteFileBytes(name, {1, 2, 3});
  TKvBufferedStream s(new TKvFileStream(name, fmOpenRead), true);
  s.WriteByte(9);
  // The window holds the written 9 at offset 0 over the file's own bytes, so the next byte read is
  // the file's 2.
  EXPECT_EQ(s.ReadByte(), 2);
  EXPECT_THROW(s.Flush(), EWriteError);
  // The window is still pending after the failed Flush, so Close raises again; the file keeps its
  // original three bytes.
  EXPECT_THROW(s.Close(), EWriteError);
  EXPECT_EQ(ReadFileBytes(name), (std::vector<uint8_t>{1, 2, 3}));
}

// A memory stream that refuses seeks beyond a limit, as a file system does
// beyond its largest offset (ext4: 16 TiB).
class TLimitedStream : public TKvMemoryStream {
public:
  // Stands in for a file system's maximum offset; only seeks from the beginning past Limit are
  // refused, returning -1.
  explicit TLimitedStream(int64_t Limit) : FLimit(Limit) {}
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    if (Origin == soBeginning && Offset > FLimit) return -1;
    return TKvMemoryStream::Seek(Offset, Origin);
  }
  // FSize is the stream's logical size, so Bytes gives exactly the stored content.
  std::string Bytes() const { return std::string(static_cast<const char*>(Memory()), size_t(FSize)); }

private:
  int64_t FLimit;
};

TEST_F(IoTest, BufferedRefusedSeekReadsAndWritesNothing) {
  TLimitedStream inner(1000);
  inner.WriteBuffer("ABCDEFGHIJ", 10);
  inner.SetPosition(0);
  {
    TKvBufferedStream s(&inner, false, 4);
    // Only the buffered stream's own position moves; the inner stream is not asked yet.
    EXPECT_EQ(s.Seek(5000, soBeginning), 5000);  // the own position only
    // The inner seek to 5000 is refused, so the write raises EStreamError instead of landing at
    // the inner stream's old offset.
    EXPECT_THROW(s.WriteBuffer("XY", 2), EStreamError);
    EXPECT_THROW(s.ReadByte(), EStreamError);  // no bytes of another offset
    EXPECT_EQ(s.Position(), 5000);
    // Back where the inner stream goes, the stream works as before.
    s.SetPosition(2);
    // After going back to 2 the window loads from the inner stream again; the following write
    // lands at offset 3.
    EXPECT_EQ(s.ReadByte(), 'C');
    s.WriteByte('c');
    s.Close();
  }
  EXPECT_EQ(inner.Bytes(), "ABCcEFGHIJ");
}

TEST_F(IoTest, BufferedPositionNeverOverflows) {
  TKvMemoryStream inner;
  TKvBufferedStream s(&inner, false, 16);
  // Four bytes below the int64 maximum: any write of more than four bytes would end past the
  // range.
  const int64_t near = std::numeric_limits<int64_t>::max() - 4;
  EXPECT_EQ(s.Seek(near, soBeginning), near);
  const uint8_t ten[10] = {};
  // Both writes are refused before anything moves: the position stays at near.
  EXPECT_THROW(s.Write(ten, 10), EStreamError);
  EXPECT_THROW(s.WriteInt64(1), EStreamError);
  EXPECT_EQ(s.Position(), near);
  // A relative seek past the int64 range gives -1, and a negative size raises.
  EXPECT_EQ(s.Seek(10, soCurrent), -1);
  EXPECT_THROW(s.SetSize(-1), EStreamError);
  // After the refusals the stream works normally from 0 and writes only those four bytes.
  s.SetPosition(0);
  s.WriteInt32(7);
  s.Close();
  EXPECT_EQ(inner.Size(), 4);

  // The byte that still fits is written; the typed write after it must not
  // slip through the window past the range.
  TKvMemoryStream far;
  TKvBufferedStream t(&far, false, 16);
  t.SetPosition(near);
  t.WriteByte(1);
  EXPECT_THROW(t.WriteInt64(2), EStreamError);
  // The byte fit and moved the position by one; the refused eight-byte write left it there.
  EXPECT_EQ(t.Position(), near + 1);
}

// A read the system fails is an error, not the end of the data: /proc/self/mem
// fails every read at address 0 with EIO.
TEST_F(IoTest, FailingReadsRaiseWithTheSystemText) {
  // Reading /proc/self/mem at offset 0 fails with EIO, so Read returns 0 and LastError keeps the
  // errno.
  TKvFileStream mem("/proc/self/mem", fmOpenRead);
  uint8_t b[4];
  EXPECT_EQ(mem.Read(b, 4), 0);
  EXPECT_EQ(mem.LastError(), EIO);
  const std::string expected = "Cannot read file \"/proc/self/mem\". " + std::string(std::strerror(EIO));
  try {
    // The buffered constructor reads from the inner stream, so the EIO surfaces already here as
    // EReadError with the system text.
    TKvBufferedStream s(std::make_unique<TKvFileStream>("/proc/self/mem", fmOpenRead));
    ADD_FAILURE() << "no error";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), expected);
  }
  // An ordinary end of file is not an error.
  const std::string name = Path("two.bin");
  WriteFileBytes(name, {1, 2});
  TKvFileStream file(name, fmOpenRead);
  EXPECT_EQ(file.Read(b, 4), 2);
  EXPECT_EQ(file.Read(b, 4), 0);
  // A plain end of file gives 2, then 0, and leaves LastError at 0.
  EXPECT_EQ(file.LastError(), 0);
}

// An owned inner stream is freed exactly once when the buffered stream's
// constructor raises, whichever constructor hands it over.
TEST_F(IoTest, OwnedStreamFreedOnceWhenConstructionFails) {
  // Counts its own destruction through the shared counter, and every Read raises, which makes the
  // buffered constructor fail.
  class TFailingStream : public TKvMemoryStream {
  public:
    explicit TFailingStream(int* Freed) : FFreed(Freed) {}
    ~TFailingStream() override { ++*FFreed; }
    int32_t Read(void*, int32_t) override { throw EReadError(cMsgStreamReadError); }

  private:
    int* FFreed;
  };
  int freed = 0;
  // The raw-pointer constructor with ownership set must free the stream exactly once when it
  // raises.
  EXPECT_THROW(TKvBufferedStream(new TFailingStream(&freed), true), EReadError);
  EXPECT_EQ(freed, 1);
  auto owned = std::make_unique<TFailingStream>(&freed);
  // The unique_ptr constructor takes the stream, so the caller's pointer is null afterwards and
  // the count rises by exactly one.
  EXPECT_THROW(TKvBufferedStream(std::move(owned), 4096), EReadError);
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(owned, nullptr);
}

// ---------------------------------------------------------------------------
// Replacing a file through a temporary file of the writer's own.

// The files of Dir but Keep.
std::vector<std::string> OtherFiles(const fs::path& Dir, const std::vector<std::string>& Keep) {
  // Returns plain file names, so tests compare them with names rather than full paths.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Dir)) {
    const std::string name = e.path().filename().string();
    if (std::find(Keep.begin(), Keep.end(), name) == Keep.end()) names.push_back(name);
  }
  return names;
}

// Two writers (threads) replacing one file at once, round after round: each
// call reports success, and the file is always one writer's bytes whole,
// never a mix. The content spans several windows, so both write while the
// other does.
TEST_F(IoTest, FileReplacementWritersNeverMix) {
  const std::string target = Path("polygons.bin");
  // 3 MiB per writer, written in 64 KiB pieces, so each replacement spans many writes and the two
  // interleave.
  constexpr int32_t cBytes = 3 << 20;
  std::vector<uint8_t> content[2];
  for (int k = 0; k < 2; ++k) {
    content[k].resize(cBytes);
    // Both contents differ by 7 modulo 256 at every offset, so any mix of the two writers shows as
    // a mismatch.
    for (int32_t i = 0; i < cBytes; ++i) content[k][size_t(i)] = uint8_t(i * 31 + 7 * k + i / 4099);
  }
  int32_t firstWon = 0;
  for (int round = 0; round < 40; ++round) {
    std::string failed[2];
    std::atomic<int> ready{0};
    const auto writer = [&](int k) {
      try {
        TFileReplacement file(target);
        // Counting only after the replacement exists means both temporary files are open before
        // either writer starts writing.
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        for (int32_t at = 0; at < cBytes; at += 65536) {
          file.Write(content[k].data() + at, std::min(65536, cBytes - at));
          // Yielding every MiB gives the other thread more chances to write in between.
          if (at % (1 << 20) == 0) std::this_thread::yield();
        }
        file.Commit();
      } catch (const std::exception& e) {
        failed[k] = e.what();
      }
    };
    std::thread a(writer, 0), b(writer, 1);
    a.join();
    b.join();
    // Both calls must succeed: each writer's Commit is reported as done, even though only one
    // content can stay.
    ASSERT_EQ(failed[0] + failed[1], "") << "round " << round;
    const std::vector<uint8_t> bytes = ReadFileBytes(target);
    ASSERT_TRUE(bytes == content[0] || bytes == content[1]) << "round " << round << ": a mix of both writers";
    if (bytes == content[0]) ++firstWon;
    // After each round only the target remains, so neither writer left its temporary file behind.
    EXPECT_EQ(OtherFiles(FDir, {"polygons.bin"}), std::vector<std::string>{}) << "round " << round;
  }
  // Prints how often each writer's content stayed; the test does not depend on that count.
  std::cout << "first writer's content published in " << firstWon << " of 40 rounds\n";
}

// The temporary file never is a file that exists: a user's "<target>.tmp",
// or a file that has the name the next temporary file would have (another
// live writer's, whose lock is held: one in another pid namespace may have
// this process's id), is neither written nor removed, whether the
// replacement commits or not; one of those names whose lock is free is a
// stopped writer's, which the commit removes. Each replacement's temporary
// file lies beside the target.
TEST_F(IoTest, FileReplacementLeavesOtherFilesAlone) {
  const std::string target = Path("limit3.bin");
  WriteFileBytes(target, {1, 2, 3});
  // A user's own file with the plain ".tmp" suffix must survive every replacement.
  WriteFileBytes(target + ".tmp", {'u', 's', 'e', 'r'});
  std::string nextName, stopped;
  std::vector<int> holders;
  {
    TFileReplacement first(target);
    EXPECT_EQ(fs::path(first.TempName()).parent_path(), FDir);
    EXPECT_NE(first.TempName(), target + ".tmp");
    // "<target>.<pid>-<n>.tmp": the names of the next four take other files,
    // three of live writers and one of a stopped writer.
    const std::string prefix = target + "." + std::to_string(::getpid()) + "-";
    // The first replacement's name must start with the target, this process id and a dash,
    // followed by its counter.
    ASSERT_EQ(first.TempName().rfind(prefix, 0), 0u) << first.TempName();
    const std::string counter = first.TempName().substr(prefix.size());
    const int n = std::stoi(counter);
    for (int k = 1; k <= 4; ++k) {
      const std::string name = prefix + std::to_string(n + k) + ".tmp";
      WriteFileBytes(name, {uint8_t('0' + k)});
      if (k == 4) {
        stopped = name;
        continue;
      }
      const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
      struct flock lk {};
      lk.l_type = F_WRLCK;
      // A zeroed flock covers the whole file. Open-file-description locks belong to this
      // descriptor, so the replacement's own lock attempt on that file conflicts even inside the
      // same process, which is how a live writer looks.
      ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lk), 0);
      holders.push_back(fd);
    }
    // The four names after the first are taken, so the second replacement must skip them all and
    // use counter n + 5.
    nextName = prefix + std::to_string(n + 5) + ".tmp";
    TFileReplacement second(target);
    EXPECT_EQ(second.TempName(), nextName);
    const uint8_t data[2] = {9, 9};
    second.Write(data, 2);
    first.Write(data, 1);
    // The stopped writer's file is still untouched before the commit.
    EXPECT_EQ(ReadFileBytes(stopped), std::vector<uint8_t>{'4'});
    // The first is abandoned (a failure or a cancel): its file goes.
    second.Commit();
  }
  EXPECT_EQ(ReadFileBytes(target), (std::vector<uint8_t>{9, 9}));
  EXPECT_EQ(ReadFileBytes(target + ".tmp"), (std::vector<uint8_t>{'u', 's', 'e', 'r'}));
  // The commit removed the stopped writer's unlocked file.
  EXPECT_FALSE(fs::exists(stopped));
  std::vector<std::string> others = OtherFiles(FDir, {"limit3.bin", "limit3.bin.tmp"});
  // Left are the three locked files and nothing of either replacement: the second was renamed onto
  // the target and the first was removed.
  EXPECT_EQ(others.size(), 3u) << "the three live writers' files, and no temporary file";
  for (const std::string& name : others) {
    EXPECT_EQ(ReadFileBytes(Path(name)).size(), 1u) << name;
    EXPECT_NE(Path(name), nextName);
  }
  // Closing the descriptors drops the locks.
  for (const int fd : holders) ::close(fd);
}

// A writer's temporary file is locked for as long as it exists, so a sweep
// of stale temporary files that cannot see the writer's process (another pid
// namespace, another host) leaves it alone. Writers here replace two files
// round after round while a sweeper in a pid namespace of its own removes
// the stale temporary files of both without pause: every replacement
// succeeds, and nothing is left over.
TEST_F(IoTest, SweepThatCannotSeeTheWriterLeavesItsFiles) {
  const std::string block = Path("block.bin"), settings = Path("settings.ini");
  const std::string stop = Path("stop");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The child unshares a pid namespace, then forks the sweeper, because unshare with CLONE_NEWPID
  // moves only children created afterwards into the new namespace.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    // A pid namespace needs root, or a user namespace of the process's own.
    if (::unshare(CLONE_NEWPID) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) {
      (void)!::write(ready[1], "n", 1);
      ::_exit(0);
    }
    // This child is the first process in the new namespace, so it cannot see the writer's process
    // id.
    const pid_t sweeper = ::fork();
    if (sweeper == 0) {
      (void)!::write(ready[1], "y", 1);
      const auto start = std::chrono::steady_clock::now();
      // The time limit ends the sweep even when the stop file never appears.
      while (!fs::exists(stop) && std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
        RemoveStaleTempFiles(block);
        RemoveStaleTempFiles(settings);
      }
      ::_exit(0);
    }
    // The intermediate child stays until the sweeper ends, so the parent's waitpid covers both.
    int status = 0;
    ::waitpid(sweeper, &status, 0);
    ::_exit(0);
  }
  ::close(ready[1]);
  // If the child ends without writing, the read returns 0 and the answer stays 'n', which skips
  // the test.
  char answer = 'n';
  (void)!::read(ready[0], &answer, 1);
  ::close(ready[0]);
  if (answer != 'y') {
    ::waitpid(child, nullptr, 0);
    GTEST_SKIP() << "no pid namespace can be made here";
  }
  const std::vector<uint8_t> bytes(4096, 7);
  std::string failed;
  int32_t rounds = 0;
  // Up to 3000 rounds, ending at the first failure; each round replaces the binary file through
  // TFileReplacement and the settings file through ReplaceFileBytes.
  for (; rounds < 3000 && failed.empty(); ++rounds) {
    try {
      TFileReplacement file(block);
      file.Write(bytes.data(), int64_t(bytes.size()));
      file.Commit();
      ReplaceFileBytes(settings, "[kovra]\r\nround=" + std::to_string(rounds) + "\r\n");
    } catch (const std::exception& e) {
      failed = e.what();
    }
  }
  // The stop file ends the sweeper's loop; waiting on the child then covers the sweeper as well.
  WriteFileBytes(stop, {1});
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(failed, "") << "round " << rounds;
  // Neither the writers nor the sweeper may leave any temporary file behind.
  EXPECT_EQ(OtherFiles(FDir, {"block.bin", "settings.ini", "stop"}), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Positions past 2^32 on a sparse file.

TEST_F(IoTest, SparseFileBeyond4GiB) {
  const std::string name = Path("sparse.bin");
  // 5 GiB plus 3 bytes, with a write point past 2^32, so positions need the full 64 bits.
  const int64_t size = (int64_t(5) << 30) + 3;
  const int64_t at = (int64_t(1) << 32) + 12345;
  {
    TKvBufferedStream s(new TKvFileStream(name, fmCreate), true, 4096);
    // File systems without large sparse files refuse the SetSize with EOSError, and the test is
    // then skipped.
    try {
      s.SetSize(size);
    } catch (const EOSError& e) {
      GTEST_SKIP() << "no large sparse files here: " << e.what();
    }
    // SetSize leaves the position at the new size, here past 5 GiB.
    EXPECT_EQ(s.Position(), size);
    EXPECT_EQ(s.Seek(at, soBeginning), at);
    s.WriteInt64(0x1122334455667788);
    s.WriteDouble(2.5);
    EXPECT_EQ(s.Seek(at, soBeginning), at);
    EXPECT_EQ(s.ReadInt64(), 0x1122334455667788);
    s.Close();
  }
  EXPECT_EQ(int64_t(fs::file_size(name)), size);
  TKvFileStream plain(name, fmOpenRead);
  EXPECT_EQ(plain.Size(), size);
  EXPECT_EQ(plain.Seek(at - 1, soBeginning), at - 1);
  // The byte just before the write point is part of the hole and reads as 0.
  EXPECT_EQ(plain.ReadByte(), 0);
  EXPECT_EQ(plain.ReadInt64(), 0x1122334455667788);
  EXPECT_EQ(plain.ReadDouble(), 2.5);
  // A seek from the end with a negative offset lands 3 bytes before the size.
  EXPECT_EQ(plain.Seek(-3, soEnd), size - 3);
}

}  // namespace
