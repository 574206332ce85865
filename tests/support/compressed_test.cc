// Compressed scenes read as they are: gzip, bzip2, xz and zstd, on a file,
// a pipe and in memory, in every mode; a stream cut short or corrupt is
// damage at the record it falls in, with the library's complaint.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/harness.h"
#include "tests/invariants.h"
#include "tests/library_decode.h"

namespace {

std::string gzip(const std::string& in) { return library_decode::encode("gzip", in); }
std::string bzip2(const std::string& in) { return library_decode::encode("bzip2", in); }
std::string xz(const std::string& in) { return library_decode::encode("xz", in); }
std::string zstd(const std::string& in) { return library_decode::encode("zstd", in); }

struct format {
  const char* name;
  std::function<std::string(const std::string&)> compress;
};

const format formats[] = {{"gzip", gzip}, {"bzip2", bzip2}, {"xz", xz}, {"zstd", zstd}};

class Compressed : public testing::TestWithParam<format> {};

// A scene large enough to span several reads and several blocks of the
// compressed stream.
scene big_scene() { return banded_scene(60, 3, 3000); }

TEST_P(Compressed, SameAsTheSceneItself) {
  const format& f = GetParam();
  const scene s = big_scene();
  const std::string packed = f.compress(s.str());
  ASSERT_FALSE(packed.empty());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-2", "0", "1", "0", "60"}, {"--rgb", "7", "3", "900", "0"},
        {"--png", "--shrink=3", "-1", "0", "1", "0", "0"}, {"-3", "0", "10", "0", "12"}}) {
    const outcome plain = convert(s, args);
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (feed how : {feed::memory, feed::file, feed::pipe}) {
      const outcome o = convert(packed, args, how, /*seekable_out=*/true);
      EXPECT_EQ(o.status, 0) << f.name << " " << args[0] << ": " << o.err;
      EXPECT_EQ(o.err, plain.err) << f.name << " " << args[0];
      if (how == feed::pipe && args.back() == "0") {
        // to the last line from a pipe: mended, not counted
        long long height = 0, want = 0;
        EXPECT_EQ(check_image(o.out, &height), "");
        check_image(plain.out, &want);
        EXPECT_EQ(height, want) << f.name;
      } else {
        EXPECT_TRUE(o.out == plain.out) << f.name << " " << args[0] << " " << o.out.size() << " bytes";
      }
    }
  }
}

TEST_P(Compressed, SummarySaysSo) {
  const format& f = GetParam();
  const scene s = big_scene();
  const std::string packed = f.compress(s.str());
  for (feed how : {feed::memory, feed::file, feed::pipe}) {
    const outcome o = convert(packed, {"--info"}, how);
    EXPECT_EQ(o.status, 0) << o.out;
    const std::string plain = convert(s, {"--info"}, how).out;
    const std::string name = how == feed::pipe ? "-" : o.name;  // the summary names the input as given
    const std::string head = "file: " + name + "\nbytes: " + std::to_string(packed.size()) + "\ncompressed: " + f.name +
                             ", " + std::to_string(s.bytes.size()) + " bytes unpacked\n";
    EXPECT_EQ(o.out.substr(0, head.size()), head) << f.name;
    // the rest as for the scene itself
    EXPECT_EQ(o.out.substr(o.out.find("\nrecords: ")), plain.substr(plain.find("\nrecords: "))) << f.name;
    const auto j = nlohmann::json::parse(convert(packed, {"--info=json"}, how).out);
    EXPECT_EQ(j.at("compressed"), nlohmann::json({{"format", f.name}, {"bytes", s.bytes.size()}}));
    EXPECT_EQ(j.at("bytes"), packed.size());
  }
  EXPECT_EQ(nlohmann::json::parse(convert(s, {"--info=json"}).out).at("compressed"), nullptr);
}

// Cut short or corrupt: damage where the stream stops, the rows before it
// kept, the library's complaint on a line of its own.
TEST_P(Compressed, CutOrCorruptIsDamage) {
  const format& f = GetParam();
  const scene s = big_scene();
  const std::string packed = f.compress(s.str());
  std::string corrupt = packed;
  for (std::size_t i = packed.size() / 2; i < packed.size() / 2 + 16; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
  const struct {
    const char* name;
    std::string bytes;
  } spoilt[] = {{"cut", packed.substr(0, packed.size() * 2 / 3)}, {"cut in the trailer", packed.substr(0, packed.size() - 2)},
                {"corrupt", corrupt}};
  for (const auto& c : spoilt) {
    for (feed how : {feed::file, feed::pipe}) {
      const outcome o = convert(c.bytes, {"-2", "0", "1", "0", "60"}, how, /*seekable_out=*/true);
      EXPECT_EQ(o.status, 1) << f.name << " " << c.name;
      EXPECT_NE(o.err.find(" which starts at byte "), std::string::npos) << f.name << " " << c.name << ": " << o.err;
      // what was written is a whole image of the rows before the damage
      if (!o.out.empty()) {
        EXPECT_EQ(check_image(o.out), "") << f.name << " " << c.name;
      }
      const outcome info = convert(c.bytes, {"--info"}, how);
      EXPECT_EQ(info.status, 1);
      EXPECT_NE(info.out.find("\nstate: damaged at byte "), std::string::npos) << info.out;
      if (std::string(c.name) == "corrupt") continue;  // bad bytes may decode into bad records first
      // cut short: the library's complaint, after the line that names the
      // record
      EXPECT_EQ(fatal_line(o.err), "bandpeel: EOF / read error reading a record\n") << f.name << " " << c.name << o.err;
      const std::string complaint = "\nbandpeel: " + std::string(f.name) + ": unexpected end of file\n";
      EXPECT_NE(o.err.find(complaint), std::string::npos) << f.name << " " << c.name << ": " << o.err;
      EXPECT_LT(o.err.find(" which starts at byte "), o.err.find(complaint)) << o.err;
      EXPECT_NE(info.out.find(" bytes unpacked (" + std::string(f.name) + ": unexpected end of file)\n"), std::string::npos)
          << info.out;
    }
  }
}

// A fault in the stream: every byte the library decodes before it is read,
// so the image and the summary are those of the decoded bytes cut there.
TEST_P(Compressed, BytesDecodedBeforeAFaultAreKept) {
  const format& f = GetParam();
  const scene s = big_scene();
  const std::string packed = f.compress(s.str());
  for (const double where : {0.3, 0.6, 0.9}) {
    std::string corrupt = packed;
    const auto at = static_cast<std::size_t>(static_cast<double>(packed.size()) * where);
    for (std::size_t i = at; i < at + 64 && i < corrupt.size(); ++i) corrupt[i] = '\xff';
    const std::string decoded = library_decode::decode(corrupt);
    ASSERT_LT(decoded.size(), s.bytes.size()) << f.name << " " << where;
    const std::string name = std::string(f.name) + " at " + std::to_string(where) + ", " +
                             std::to_string(decoded.size()) + " bytes decoded";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-2", "0", "1", "0", "60"}, {"--rgb", "0", "1", "0", "0"}}) {
      const outcome cut = convert(decoded, args, feed::memory);
      for (feed how : {feed::file, feed::pipe}) {
        const outcome o = convert(corrupt, args, how);
        EXPECT_EQ(o.status, 1) << name;
        EXPECT_TRUE(o.out == cut.out) << name << " " << args[0] << ": " << o.out.size() << " bytes, not "
                                      << cut.out.size();
        // the damage is where the decoded bytes end
        const auto where_line = [](const std::string& err) {
          const auto from = err.find("bandpeel: in record ");
          return from == std::string::npos ? err : err.substr(from, err.find(" of ", from) - from);
        };
        EXPECT_EQ(where_line(o.err), where_line(cut.err)) << name << "\n" << o.err << cut.err;
      }
    }
    const outcome info = convert(corrupt, {"--info"}, feed::pipe);
    const outcome cut_info = convert(decoded, {"--info"}, feed::memory);
    const auto state = [](const std::string& text) { return text.substr(text.find("\nstate: ")); };
    EXPECT_EQ(state(info.out), state(cut_info.out)) << name;
    EXPECT_NE(info.out.find(", " + std::to_string(decoded.size()) + " bytes unpacked ("), std::string::npos)
        << name << "\n" << info.out;
  }
}

// Read twice (a count of the rows first, or the stretch's percentiles), the
// same image as one read gives: also where the first pass stopped inside a
// frame (a window that ends before the scene) or met damage.
TEST_P(Compressed, ReadTwiceAsOnce) {
  const format& f = GetParam();
  const scene s = big_scene();
  const std::string packed = f.compress(s.str());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-2", "0", "1", "0", "0"}, {"--stretch", "-2", "0", "1", "0", "25"},
        {"--stretch", "--rgb", "0", "30", "0", "0"}}) {
    const outcome plain = convert(s, args, feed::memory);
    const outcome o = convert(packed, args, feed::file);
    EXPECT_EQ(o.status, 0) << f.name << ": " << o.err;
    EXPECT_TRUE(o.out == plain.out) << f.name << " " << args[1];
  }
  const std::string cut = packed.substr(0, packed.size() * 2 / 3);
  const std::string decoded = library_decode::decode(cut);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-2", "0", "1", "0", "0"}, {"--stretch", "-2", "0", "1", "0", "0"}}) {
    const outcome o = convert(cut, args, feed::file);
    EXPECT_EQ(o.status, 1) << f.name;
    EXPECT_TRUE(o.out == convert(decoded, args, feed::memory).out) << f.name << " damaged " << args[0];
  }
}

// Records long enough that a plain file passes over them by seeking are
// read through in a compressed one, never seeked in its compressed bytes.
TEST_P(Compressed, LongRecordsReadThrough) {
  const format& f = GetParam();
  scene s;
  s.add_header(true, 300 * 1024).add_other(400 * 1024);
  for (int line = 1; line <= 4; ++line)
    for (int band = 1; band <= 3; ++band) s.add_line(line, static_cast<std::int16_t>(band), 2000);
  const std::string packed = f.compress(s.str());
  for (feed how : {feed::file, feed::pipe}) {
    const outcome o = convert(packed, {"--rgb", "0", "1", "0", "4"}, how);
    EXPECT_EQ(o.status, 0) << f.name << ": " << o.err;
    EXPECT_TRUE(o.out == convert(s, {"--rgb", "0", "1", "0", "4"}).out) << f.name;
  }
}

// The case as found: a gzip stream of records 1 to 8 and part of 9, flushed
// whole, then bytes that are no deflate block.
TEST(CompressedGzip, FlushedRecordsBeforeGarbage) {
  const scene s = banded_scene(4, 2, 5000);
  const std::string whole = s.str();
  const std::size_t part = s.start(8) + 100;
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string packed(compressBound(static_cast<uLong>(part)) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(whole.data()));
  zs.avail_in = static_cast<uInt>(part);
  zs.next_out = reinterpret_cast<Bytef*>(packed.data());
  zs.avail_out = static_cast<uInt>(packed.size());
  deflate(&zs, Z_FULL_FLUSH);
  packed.resize(zs.total_out);
  deflateEnd(&zs);
  packed += std::string(64, '\xff');
  ASSERT_EQ(library_decode::decode(packed).size(), part);
  for (feed how : {feed::file, feed::pipe}) {
    const outcome info = convert(packed, {"--info"}, how);
    EXPECT_NE(info.out.find("compressed: gzip, " + std::to_string(part) + " bytes unpacked (gzip: invalid block type)"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("state: damaged at byte " + std::to_string(s.start(8)) + " (record 9)"), std::string::npos)
        << info.out;
    const outcome o = convert(packed, {"-2", "0", "1", "0", "4"}, how);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(pnm_body(o.out).size(), 3u * 5000) << o.err;  // band 2 of lines 1 to 3; line 4's record is cut
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, Compressed, testing::ValuesIn(formats),
                         [](const auto& info) { return std::string(info.param.name); });

// Members written one after another are one stream, as zcat reads them;
// bytes after the last member that start none are not the scene's.
TEST(CompressedGzip, MembersAndTrailingBytes) {
  const scene s = big_scene();
  const std::string whole = s.str();
  const std::string two = gzip(whole.substr(0, 100000)) + gzip(whole.substr(100000));
  const std::vector<std::string> args = {"--rgb", "0", "1", "0", "60"};
  EXPECT_TRUE(convert(two, args).out == convert(s, args).out);
  const outcome padded = convert(gzip(whole) + std::string(512, '\0'), args);
  EXPECT_EQ(padded.status, 0) << padded.err;
  EXPECT_TRUE(padded.out == convert(s, args).out);
  // a zip file is an archive of files, not a stream: still the advice
  const outcome zip = convert("PK\x03\x04" + whole, {"-2"});
  EXPECT_EQ(zip.status, 1);
  EXPECT_EQ(zip.err, "bandpeel: input is compressed (zip); decompress it first, e.g. unzip -p FILE | bandpeel -2 -\n");
}

// Frames with skippable frames before and between them, as pzstd writes
// them: read through, the skippable ones passed over, as zstd -d does.
TEST(CompressedZstd, SkippableFramesArePassedOver) {
  const scene s = big_scene();
  const std::string whole = s.str();
  const auto skippable = [](unsigned char kind, const std::string& body) {
    std::string f = {static_cast<char>(0x50 | kind), '\x2a', '\x4d', '\x18'};
    for (int i = 0; i < 4; ++i) f += static_cast<char>((body.size() >> (8 * i)) & 0xff);
    return f + body;
  };
  const std::string frames = skippable(0, "\x10\x27\0\0") + zstd(whole.substr(0, 100000)) +
                             skippable(15, std::string(70000, 'x')) + zstd(whole.substr(100000)) + skippable(3, "");
  const std::vector<std::string> args = {"--rgb", "0", "1", "0", "0"};
  for (feed how : {feed::file, feed::pipe}) {
    const outcome o = convert(frames, args, how);
    EXPECT_EQ(o.status, 0) << o.err;
    // (from a pipe the height is mended at the end: the header's padding differs)
    EXPECT_TRUE(pnm_body(o.out) == pnm_body(convert(s, args).out));
  }
  const outcome info = convert(frames, {"--info"}, feed::pipe);
  EXPECT_NE(info.out.find("compressed: zstd, " + std::to_string(whole.size()) + " bytes unpacked\n"), std::string::npos)
      << info.out;
  // a skippable frame cut short is the stream cut short
  const outcome cut = convert(zstd(whole) + skippable(1, "abcdef").substr(0, 10), args);
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("zstd: unexpected end of file"), std::string::npos) << cut.err;
}

// A fault in an xz stream: the bytes before it are all there, at least as
// many as the xz program gives (where it is installed; it writes whole
// buffers of 8 KiB), whatever the stream's blocks.
TEST(CompressedXz, AsMuchAsTheXzProgramGives) {
  if (shell("command -v xz > /dev/null") != 0) GTEST_SKIP() << "no xz program";
  const std::string whole = big_scene().str();
  const std::string plain = temp_path("scene"), packed = temp_path("scene.xz");
  write_file(plain, whole);
  for (const char* options : {"-6", "-0", "-T2 --block-size=60000"}) {
    ASSERT_EQ(shell(std::string("xz -c ") + options + " " + plain + " > " + packed), 0);
    const std::string stream = read_file(packed);
    for (const double where : {0.2, 0.45, 0.7, 0.95}) {
      std::string corrupt = stream;
      corrupt[static_cast<std::size_t>(static_cast<double>(stream.size()) * where)] ^= 0x55;
      write_file(packed, corrupt);
      const std::string decoded = temp_path("decoded");
      shell("xz -dc " + packed + " > " + decoded + " 2> /dev/null");
      const std::size_t by_xz = read_file(decoded).size();
      const outcome info = convert(corrupt, {"--info"}, feed::pipe);
      const auto at = info.out.find("compressed: xz, ");
      ASSERT_NE(at, std::string::npos) << info.out;
      EXPECT_GE(std::stoull(info.out.substr(at + 16)), by_xz) << options << " at " << where << "\n" << info.out;
    }
  }
}

}  // namespace
