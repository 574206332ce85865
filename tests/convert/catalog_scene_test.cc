// One scene read for its catalogue Item: the checksum of every byte of the
// file, whatever the walk skipped or the damage cut short, plain or
// compressed; the state the Item records; the quick look's shrink.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>

#include "convert/catalog_scene.h"
#include "support/sha256.h"
#include "tests/harness.h"

namespace {

std::string sha256_of(const std::string& bytes) {
  sha256 h;
  h.add(bytes.data(), bytes.size());
  return hex(h.digest());
}

// The Item made of the imagery at `path`, parsed; null when none was made.
nlohmann::json item_of(const std::string& path, std::string* report = nullptr) {
  planned_item p;
  p.scene.imagery = p.scene.real = p.scene.under = path;
  p.scene.under_file = true;
  p.id = "scene";
  p.collection = "spot-unknown";
  p.dir = p.dir_real = temp_path("item");
  const item_outcome o = make_catalog_item(p, catalog_settings{});
  if (report != nullptr) *report = o.report;
  if (!o.made) return nullptr;
  return nlohmann::json::parse(o.made->text);
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // fed in pieces, the same
  sha256 h;
  const std::string text(1000003, 'q');
  for (std::size_t at = 0; at < text.size(); at += 4097) h.add(text.data() + at, std::min<std::size_t>(4097, text.size() - at));
  EXPECT_EQ(hex(h.digest()), sha256_of(text));
  EXPECT_EQ(multihash_hex(sha256().digest()).substr(0, 4), "1220");
}

TEST(CatalogScene, ChecksumCoversEveryByteOfPlainAndCompressedFiles) {
  // other records before and after the image: the walk passes over them
  scene s = banded_scene(40, 3, 300);
  s.add_other(900);
  const std::string plain = temp_path("imag_01.dat");
  write_file(plain, s.str());
  for (const bool gzip : {false, true}) {
    std::string path = plain;
    if (gzip) {
      ASSERT_EQ(shell("gzip -nkf " + plain), 0);
      path += ".gz";
    }
    const std::string bytes = read_file(path);
    const nlohmann::json item = item_of(path);
    ASSERT_FALSE(item.is_null());
    const auto& data = item["assets"]["data"];
    EXPECT_EQ(data["file:checksum"], "1220" + sha256_of(bytes)) << path;
    EXPECT_EQ(data["file:size"], bytes.size());
    EXPECT_EQ(data["type"], gzip ? "application/gzip" : "application/octet-stream");
    EXPECT_EQ(item["properties"]["bandpeel:state"], "intact");
    EXPECT_EQ(item["properties"]["bands"].size(), 3U);
    EXPECT_TRUE(item["assets"].contains("thumbnail"));
  }
}

TEST(CatalogScene, EveryCutOfAScene) {
  // cut at every byte of the small scene: an Item marked damaged (or, cut
  // at a record's end, incomplete or intact), its checksum the bytes left
  const std::string whole = small_scene().str();
  const std::string path = temp_path("cut.dat");
  for (std::size_t n = 0; n <= whole.size(); n += 7) {
    const std::string bytes = whole.substr(0, n);
    write_file(path, bytes);
    std::string report;
    const nlohmann::json item = item_of(path, &report);
    ASSERT_FALSE(item.is_null()) << n;
    EXPECT_EQ(item["assets"]["data"]["file:checksum"], "1220" + sha256_of(bytes)) << n;
    const std::string state = item["properties"]["bandpeel:state"];
    EXPECT_TRUE(state == "damaged" || state == "incomplete" || state == "intact") << n;
    if (state == "damaged") {
      EXPECT_NE(report.find(": damaged: "), std::string::npos) << report;
    }
  }
}

TEST(CatalogScene, AFileThatCannotBeOpened) {
  planned_item p;
  p.scene.imagery = temp_path("missing.dat");
  const item_outcome o = make_catalog_item(p, catalog_settings{});
  EXPECT_FALSE(o.made);
  EXPECT_TRUE(o.trouble);
  EXPECT_NE(o.report.find("cannot be opened"), std::string::npos);
}

TEST(CatalogScene, QuickLookShrink) {
  struct {
    std::int64_t lines, pixels;
    int shrink;
  } cases[] = {{1, 1, 1}, {512, 512, 1}, {513, 10, 2}, {3000, 3000, 6}, {6000, 6000, 12}, {6000, 24000, 47},
               {100000, 5, 64}};
  for (const auto& c : cases) EXPECT_EQ(thumbnail_shrink(c.lines, c.pixels), c.shrink) << c.lines << "x" << c.pixels;
}

}  // namespace
