// Opening a network directory written by the test writer: the arrays match
// the source with and without a key, the options open what they name, and
// every damaged, missing or wrongly keyed file raises its error and leaves
// the network closed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

#include "foundation/kovra_configfile.h"
#include "foundation/kovra_encryption.h"
#include "network/kovra_externid.h"
#include "network/kovra_networkfile.h"
#include "network/kovra_quadtree.h"
#include "network_fixture.h"
#include "support/test_raises.h"

using namespace kovra;
using namespace kovra::testsupport;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// The sample links (one rejected, one loop) and a small grid.
TTestNetworkWriter Sample(int64_t Key = 0) {
  TTestNetworkWriter w;
  w.Key = Key;
  w.AddSample();
  w.AddGrid({4, 3, 10, 3, 0.2});
  return w;
}

// Sums the straight-line distance between each pair of consecutive vertices and scales it by
// 0.001. A polyline with fewer than two points gives 0. For example, (0,0) to (3,4) is 5 units,
// which gives 0.005.
double PolylineKm(const TFloatPointArray& p) {
  double m = 0;
  for (size_t i = 1; i < p.size(); ++i) m += std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
  return m * 0.001;
}

// The adjacency of "node.bin" of a plain network, slot by slot.
std::vector<std::vector<int32_t>> NodeFile(const std::string& Path) {
  // Word 0 of the file is the highest degree D. Words 1..D hold a[D] down to a[1], where nodes
  // a[d+1]+1..a[d] have degree d. Their link slots follow from word D+1, highest degree first. For
  // example, words [2, 1, 3, …] give node 1 two slots and nodes 2 and 3 one slot each, so four
  // slot words start at index 3.
  const std::string b = ReadBytes(Path);
  auto v = [&](size_t i) {
    int32_t x;
    std::memcpy(&x, b.data() + 4 * i, 4);
    return x;
  };
  const int32_t D = v(0);
  // Size D+2 makes a[D+1] exist and stay zero, which is the lower bound of the highest-degree
  // group.
  std::vector<int32_t> a(size_t(D) + 2, 0);
  for (int32_t d = D; d >= 1; --d) a[size_t(d)] = v(size_t(D - d + 1));
  // Slot 0 stays empty so that node numbers index directly. The node count is therefore
  // slots.size() - 1.
  std::vector<std::vector<int32_t>> slots(size_t(a[1]) + 1);
  size_t at = size_t(D) + 1;
  for (int32_t d = D; d >= 1; --d)
    for (int32_t n = a[size_t(d) + 1] + 1; n <= a[size_t(d)]; ++n)
      for (int32_t k = 0; k < d; ++k) slots[size_t(n)].push_back(v(at++));
  return slots;
}

class NetworkOpen : public TNetworkTest {};

TEST_F(NetworkOpen, ArraysMatchTheSourceWithAndWithoutKey) {
  const TTestNetworkWriter plain = Sample(0), keyed = Sample(cNetworkKey);
  TNetwork& p = Open(plain);
  // The keyed copy goes to a second folder so the fixture's folder keeps the plain node.bin that
  // NodeFile reads below.
  TTempDir other;
  keyed.Write(other.Path.string() + "/");
  TNetwork k;
  k.SetDirectory(other.Path.string());
  k.SetEncryptionKey(cNetworkKey);
  k.Open(false, false, false, 0);

  ASSERT_EQ(p.LinkCount(), plain.LinkCount());
  for (int32_t l = 1; l <= p.LinkCount(); ++l) {
    SCOPED_TRACE(l);
    const TFloatPointArray line = plain.Polyline(l);
    // A link with no polyline is a rejected object and must open with length zero.
    if (line.empty()) {
      EXPECT_EQ(p.Lengths()[size_t(l)], 0.0f);
      continue;
    }
    // Uses a relative tolerance of one part in a million, which is about the precision of a float
    // length.
    EXPECT_NEAR(p.Lengths()[size_t(l)], PolylineKm(line), 1e-6 * PolylineKm(line));
    // The end nodes must map back exactly to the first and last vertices, so coordinates may not
    // be rounded on the way through the node table.
    const TFloatPoint f = p.Node2Coordinate_raw(p.Fromnodes()[size_t(l)]);
    const TFloatPoint t = p.Node2Coordinate_raw(p.Tonodes()[size_t(l)]);
    EXPECT_EQ(f.x, line.front().x);
    EXPECT_EQ(f.y, line.front().y);
    EXPECT_EQ(t.x, line.back().x);
    EXPECT_EQ(t.y, line.back().y);
  }
  const auto slots = NodeFile(PathOf("node.bin"));
  ASSERT_EQ(p.NodeCount(), int32_t(slots.size()) - 1);
  for (int32_t n = 1; n <= p.NodeCount(); ++n) {
    const auto adj = p.Adjacent(n);
    EXPECT_EQ(std::vector<int32_t>(adj.begin(), adj.end()), slots[size_t(n)]) << "node " << n;
    int32_t scan = 0;  // the largest d with a[d] >= node
    // Scans from the highest degree down and stops at the first d whose table entry reaches n.
    // With a[2]=1 and a[1]=3, node 1 gets degree 2 and nodes 2 and 3 get degree 1.
    for (int32_t d = p.MaxDegree(); d >= 1 && scan == 0; --d)
      if (p.DegreeTable()[size_t(d)] >= n) scan = d;
    EXPECT_EQ(p.Degree_raw(n), scan);
  }
  // The keyed network deciphers to the same model.
  EXPECT_EQ(k.Lengths(), p.Lengths());
  // The keyed files must decipher to exactly the same arrays, not merely close values.
  EXPECT_EQ(k.Fromnodes(), p.Fromnodes());
  EXPECT_EQ(k.Tonodes(), p.Tonodes());
  EXPECT_EQ(k.X(), p.X());
  EXPECT_EQ(k.Y(), p.Y());
  EXPECT_EQ(k.DegreeTable(), p.DegreeTable());
  // Adjacent gives a range rather than a vector, so the two are compared element by element.
  for (int32_t n = 1; n <= p.NodeCount(); ++n)
    EXPECT_TRUE(std::ranges::equal(k.Adjacent(n), p.Adjacent(n))) << "node " << n;
  // Sample includes a loop link, so the flag must be set after opening.
  EXPECT_TRUE(p.LoopLinks());
  EXPECT_EQ(p.TurnSetCount(), 1);
}

TEST_F(NetworkOpen, OptionsOpenWhatTheyName) {
  TTestNetworkWriter w = Sample();
  w.SpatialIndex = true;
  std::vector<int32_t> ids;
  // External ids are 1000 plus the link number, so link 4 must read back as "1004".
  for (int32_t l = 1; l <= w.LinkCount(); ++l) ids.push_back(1000 + l);
  w.SetExternalIDs(ids);
  w.SetAttribute(1, 0x0200);
  // Both external id modes 0 and 4 leave the external ID closed. Only mode 1, used below, opens
  // it.
  for (int32_t externalid : {0, 4}) {
    TNetwork& net = Open(w, false, false, externalid);
    EXPECT_EQ(net.QuadTree(), nullptr);
    EXPECT_EQ(MessageOf([&] { net.FindQuadTreeCell({0, 0}); }), "Spatial index need to be open");
    EXPECT_EQ(MessageOf([&] { net.Link2ExternalID(1); }), "External ID is not open");
    EXPECT_NE(net.ExternalID(), nullptr);  // the reader exists, closed
    // Link 1 was written with 0x0200, but attributes were not asked for, so every attribute must
    // stay zero.
    for (int32_t l = 1; l <= net.LinkCount(); ++l) EXPECT_EQ(net.Attributes()[size_t(l)], 0);
    // Every adjacency entry must be positive when attributes are not opened.
    for (int32_t n = 1; n <= net.NodeCount(); ++n)
      for (int32_t e : net.Adjacent(n)) EXPECT_GT(e, 0);
  }
  // The first argument asks for attributes, the third for the spatial index and the fourth for
  // external id mode 1.
  TNetwork& net = Open(w, true, true, 1);
  ASSERT_NE(net.QuadTree(), nullptr);
  EXPECT_EQ(net.Link2ExternalID(4), "1004");
  EXPECT_EQ(net.AttributeGet(1), 0x0200);
  const TFloatPoint p = net.Node2Coordinate(1);
  // Node 1's own coordinate must fall in a cell whose node list contains node 1.
  const auto nodes = net.QuadTree()->Nodes(net.FindQuadTreeCell(p));
  EXPECT_NE(std::ranges::find(nodes, 1), nodes.end());
  // Closing only the external ID must leave the rest of the network usable.
  net.CloseExternalID();
  EXPECT_EQ(MessageOf([&] { net.Link2ExternalID(4); }), "External ID is not open");
}

TEST_F(NetworkOpen, SettingsFromOnConfigAndKeyRules) {
  const TTestNetworkWriter w = Sample();
  w.Write(Dir());
  const TConfig cfg = ReadConfig(Dir());
  // With the ini file gone, Open can only get its settings from the OnConfig callback.
  std::filesystem::remove(PathOf("kovra_config.ini"));
  TNetwork net;
  net.SetDirectory(Dir());
  // The callback is handed the network itself as Sender.
  net.SetOnConfig([&](TObject* Sender) {
    EXPECT_EQ(Sender, &net);
    return cfg;
  });
  net.SetEncryptionKey(1234);  // a plain network forgets a key
  net.Open(false, false, false, 0);
  EXPECT_TRUE(net.IsOpen());
  // The key set before Open is dropped to 0 once the files prove plain.
  EXPECT_EQ(net.EncryptionKey(), 0);
  EXPECT_EQ(net.LinkCount(), w.LinkCount());
  EXPECT_EQ(net.CoordinateUnit(), cuM);
  // A metre unit gives a factor of 0.001, the same metres-to-kilometres scale PolylineKm uses.
  EXPECT_DOUBLE_EQ(net.DistFactor(), 0.001);
}

// Bytes of a file of the folder, changed in place.
void Edit(const std::string& Path, const std::function<void(std::string&)>& f) {
  // Reads the whole file, lets f change the bytes in memory, then writes everything back.
  std::string b = ReadBytes(Path);
  f(b);
  WriteBytes(Path, b);
}
// Index counts 32-bit words, not bytes. memcpy keeps the host byte order.
void Put32(std::string& b, size_t Index, int32_t v) { std::memcpy(b.data() + 4 * Index, &v, 4); }
int32_t Get32(const std::string& b, size_t Index) {
  int32_t v;
  std::memcpy(&v, b.data() + 4 * Index, 4);
  return v;
}

// Rethrows the stored exception to test its type. A type derived from E also counts as a match.
template <typename E>
bool Is(const std::exception_ptr& p) {
  try {
    std::rethrow_exception(p);
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The key a case opens with when it names none: the writer's.
constexpr int64_t cWritersKey = std::numeric_limits<int64_t>::min();

struct TBadCase {
  const char* name;
  std::function<void(TNetworkTest&, TTestNetworkWriter&)> before;  // on the writer
  std::function<void(const std::string& Dir)> damage;              // on the written folder
  std::function<bool(const std::exception_ptr&)> kind;
  std::string message;  // "<dir>" stands for the folder
  bool attributes = false;
  // Left at the sentinel, the case opens with whatever key the writer used.
  int64_t key = cWritersKey;
  int32_t version = 0;  // a version through OnConfig
  // The version and unit reach Open only through OnConfig, so the unit is ignored unless version
  // is non-zero.
  TCoordinateUnit unit = cuM;
};

// "<dir>" is replaced by the case's folder before the message is compared.
std::string Missing(const char* Name) { return std::string("File is missing: <dir>") + Name; }
std::function<void(const std::string&)> Remove(const char* Name) {
  return [Name](const std::string& d) { std::filesystem::remove(d + Name); };
}
// Only the sign of Delta matters: one byte is removed, or one zero byte appended.
std::function<void(const std::string&)> Resize(const char* Name, int Delta) {
  return [Name, Delta](const std::string& d) {
    Edit(d + Name, [&](std::string& b) { Delta < 0 ? b.pop_back() : b.push_back('\0'); });
  };
}
// The message ends at the colon because only the prefix is matched. Whatever follows it is not
// checked.
std::string WrongSize(const char* Name) { return std::string("Wrong size of <dir>") + Name + ": "; }

TEST_F(NetworkOpen, BadDirectoriesRaiseAndStayClosed) {
  const auto withIndex = [](TNetworkTest&, TTestNetworkWriter& w) { w.SpatialIndex = true; };
  const auto withWords = [](TNetworkTest&, TTestNetworkWriter& w) { w.SetAttribute(2, 0x0400); };
  const auto keyed = [](TNetworkTest&, TTestNetworkWriter& w) { w.Key = cNetworkKey; };
  const auto none = [](TNetworkTest&, TTestNetworkWriter&) {};
  const auto intact = [](const std::string&) {};
  std::vector<TBadCase> cases{
      {"NoSettings", none, Remove("kovra_config.ini"), Is<EFileMissing>, Missing("kovra_config.ini")},
      {"NoLengths", none, Remove("length.bin"), Is<EFileMissing>, Missing("length.bin")},
      {"NoLinks", none, Remove("link.bin"), Is<EFileMissing>, Missing("link.bin")},
      {"NoCoords", none, Remove("coord.bin"), Is<EFileMissing>, Missing("coord.bin")},
      {"NoNodes", none, Remove("node.bin"), Is<EFileMissing>, Missing("node.bin")},
      {"NoIndex", withIndex, Remove("spatialindex.bin"), Is<EFileMissing>, Missing("spatialindex.bin")},
      {"NoVertices", none, Remove("coord3.bin"), Is<EFileMissing>, Missing("coord3.bin")},
      {"NoVertexIndex", none, Remove("coord3i.bin"), Is<EFileMissing>, Missing("coord3i.bin")},
      {"NoAttributes", none, intact, Is<EFileMissing>, Missing("attribute.bin"), true},
      {"Version399", none, intact, Is<EWrongVersion>,
       "This network is not compatible with the software: <dir>kovra_config.ini has format version 399, this "
       "software reads version 400",
       false, cWritersKey, 399},
      // A name that cannot be looked at is not reported as missing.
      {"SettingsUnreadable", none,
       [](const std::string& d) {
         std::filesystem::remove(d + "kovra_config.ini");
         // The link points at its own name, so resolving it fails with a loop error rather than
         // "no such file".
         std::filesystem::create_symlink(d + "kovra_config.ini", d + "kovra_config.ini");
       },
       Is<EFOpenError>, "Cannot read <dir>kovra_config.ini: Too many levels of symbolic links"},
      {"KeyOutOfRange", keyed, intact, Is<EEncryptionKey>,
       "Encryption key 4294967296 is out of range (0 or 1..4294967295)", false, int64_t(1) << 32},
      {"NegativeKey", keyed, intact, Is<EEncryptionKey>, "Encryption key -5 is out of range (0 or 1..4294967295)",
       false, -5},
      {"EncryptedWithoutKey", keyed, intact, Is<EEncryptedData>, "Network is encrypted, supply a key", false, 0},
      {"ChecksumEdit", none,
       [](const std::string& d) { Edit(d + "kovra_config.ini", [](std::string& b) { b[b.find('=') + 1] ^= 1; }); },
       Is<EConfigFileCheckSumError>, "The config file is corrupted"},
      {"UnknownUnit", none, intact, Is<Exception>, "Undefined coordinate in DistFactor", false, cWritersKey, cNetworkVersion,
       cuUnknown},
      {"LengthsShort", none, Resize("length.bin", -1), Is<EWrongFileSize>, WrongSize("length.bin")},
      {"LengthsLong", none, Resize("length.bin", 1), Is<EWrongFileSize>, WrongSize("length.bin")},
      {"LinksShort", none, Resize("link.bin", -1), Is<EWrongFileSize>, WrongSize("link.bin")},
      {"LinksLong", none, Resize("link.bin", 1), Is<EWrongFileSize>, WrongSize("link.bin")},
      {"CoordsShort", none, Resize("coord.bin", -1), Is<EWrongFileSize>, WrongSize("coord.bin")},
      {"CoordsLong", none, Resize("coord.bin", 1), Is<EWrongFileSize>, WrongSize("coord.bin")},
      {"NodesShort", none, Resize("node.bin", -1), Is<EWrongFileSize>, WrongSize("node.bin")},
      {"NodesLong", none, Resize("node.bin", 1), Is<EWrongFileSize>, WrongSize("node.bin")},
      {"AttributesShort", withWords, Resize("attribute.bin", -1), Is<EWrongFileSize>, WrongSize("attribute.bin"),
       true},
      {"AttributesLong", withWords, Resize("attribute.bin", 1), Is<EWrongFileSize>, WrongSize("attribute.bin"), true},
      {"NodeIdOutOfRange", none,
       [](const std::string& d) {
         // coord.bin holds 16 bytes per node, so nodes + 1 is one past the highest node number.
         const int32_t nodes = int32_t(std::filesystem::file_size(d + "coord.bin") / 16);
         Edit(d + "link.bin", [&](std::string& b) { Put32(b, 0, nodes + 1); });
       },
       Is<Exception>, "Network file <dir>link.bin is corrupted (link 1 joins nodes"},
      {"Degree256", none, [](const std::string& d) { Edit(d + "node.bin", [](std::string& b) { Put32(b, 0, 256); }); },
       Is<Exception>, "Network file <dir>node.bin is corrupted (highest degree 256 is not in 0..255)"},
      {"EntryOnWrongNode", none,
       [](const std::string& d) {
         // The last slot (of the last node, degree 1) takes node 1's first link.
         Edit(d + "node.bin", [](std::string& b) { Put32(b, b.size() / 4 - 1, Get32(b, size_t(Get32(b, 0)) + 1)); });
       },
       Is<Exception>, "Network file <dir>node.bin is corrupted (slot "},
      {"WrongKey", keyed, intact, Is<EEncryptedData>, "Wrong encryption key or corrupted network file <dir>", false,
       cNetworkKey + 1},
  };
  // Each case gets a fresh folder and a fresh writer, so damage never carries over to the next
  // case.
  for (const TBadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir folder;
    const std::string d = folder.Path.string() + "/";
    TTestNetworkWriter w = Sample();
    // The hook changes the writer before Write, so the files are produced with its setting.
    c.before(*this, w);
    w.Write(d);
    c.damage(d);
    TNetwork net;
    net.SetDirectory(d);
    net.SetEncryptionKey(c.key == cWritersKey ? w.Key : c.key);
    // A zero version installs no OnConfig. UnknownUnit passes the current version so that only its
    // unit differs from the file's settings.
    if (c.version != 0) {
      TConfig cfg = ReadConfig(d);
      cfg.VersionCode = c.version;
      cfg.Cu = c.unit;
      net.SetOnConfig([cfg](TObject*) { return cfg; });
    }
    std::exception_ptr raised;
    try {
      // The spatial index is requested exactly when the writer produced one, so NoIndex reaches
      // its missing file.
      net.Open(c.attributes, false, w.SpatialIndex, 0);
    } catch (...) {
      raised = std::current_exception();
    }
    ASSERT_TRUE(raised) << "no error";
    EXPECT_TRUE(c.kind(raised));
    std::string expected = c.message;
    // Only the first "<dir>" is replaced, and each message holds at most one.
    if (const size_t at = expected.find("<dir>"); at != std::string::npos) expected.replace(at, 5, d);
    EXPECT_THAT(MessageOf([&] { std::rethrow_exception(raised); }), StartsWith(expected));
    // After any failure the network must be closed with empty arrays and no quad tree.
    EXPECT_FALSE(net.IsOpen());
    EXPECT_TRUE(net.Lengths().empty());
    EXPECT_EQ(net.QuadTree(), nullptr);
  }
}

TEST_F(NetworkOpen, CallerStreamsAreReadFromTheirPosition) {
  TPathStreams path(5);
  for (const char* name : {"length", "link", "coord", "node"}) path.Files()[name].insert(0, "junk");
  TNetwork net;
  path.Attach(net);
  // The vertex reader takes its streams from their start.
  for (TKvStream* s : {net.LengthStream(), net.LinkStream(), net.CoordStream(), net.NodeStream()}) s->SetPosition(4);
  net.Open(false, false, false, 0);
  EXPECT_EQ(net.NodeCount(), 6);
  EXPECT_EQ(net.Degree(1), 2);
  EXPECT_EQ(net.Degree(6), 1);
  EXPECT_FLOAT_EQ(net.Length(), 0.5f);
  EXPECT_EQ(net.LengthAlpha(), 1.0f);
  EXPECT_EQ(net.CulDeSacs().CountTrue(), 5);
}

TEST_F(NetworkOpen, LengthSumsInDouble) {
  TPathStreams path(1000000);
  TNetwork net;
  path.Attach(net);
  net.Open(false, false, false, 0);
  // Near 100000 the spacing of floats is about 0.008, wider than this tolerance. The sum therefore
  // has to be taken in double.
  EXPECT_NEAR(net.Length(), 100000.0, 1e-3);
}

TEST_F(NetworkOpen, CloseKeepsSettingsAndReopeningResetsWords) {
  TTestNetworkWriter w = Sample();
  TNetwork& net = Open(w);
  // The generation changes on every real Close and every Open, so holders can tell that a network
  // was reopened.
  const uint64_t g0 = net.OpenGeneration();
  const TFloatRect mbr = net.MBR();
  // This set is made before Close and must be gone after the reopen: attribute 2 reads 0 again.
  net.OneWaySet(2, 512);
  net.Close();
  EXPECT_NE(net.OpenGeneration(), g0);
  EXPECT_EQ(MessageOf<ENetworkIsClosed>([&] { net.CheckOpen(); }), "Network is not open");
  // Counts, unit and extent survive Close even though the arrays are released.
  EXPECT_EQ(net.LinkCount(), w.LinkCount());
  EXPECT_EQ(net.CoordinateUnit(), cuM);
  EXPECT_EQ(net.MBR().xmax, mbr.xmax);
  const uint64_t g1 = net.OpenGeneration();
  net.Close();  // a second Close does nothing
  EXPECT_EQ(net.OpenGeneration(), g1);

  net.Open(false, false, false, 0);
  EXPECT_NE(net.OpenGeneration(), g1);
  EXPECT_EQ(net.AttributeGet(2), 0);
  for (int32_t n = 1; n <= net.NodeCount(); ++n)
    for (int32_t e : net.Adjacent(n)) EXPECT_GT(e, 0);
  // Open on an open network starts over.
  net.Open(false, false, false, 0);
  EXPECT_TRUE(net.IsOpen());
}

TEST_F(NetworkOpen, NetworkOfRejectedObjectsOnly) {
  TTestNetworkWriter w;
  w.AddRejected();
  w.AddRejected();
  TNetwork& net = Open(w);
  // With every object rejected there are no nodes, no degrees and no length to spread over.
  EXPECT_EQ(net.NodeCount(), 0);
  EXPECT_EQ(net.MaxDegree(), 0);
  EXPECT_EQ(net.LengthAlpha(), 0.0f);
  EXPECT_FALSE(net.LoopLinks());
  TRandom r;
  // A random location needs at least one valid link, so this must raise.
  EXPECT_EQ(MessageOf([&] { net.RandomLocation(r); }), "Network has no valid links");
}

}  // namespace
