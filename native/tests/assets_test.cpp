// The compiled-in page: what the window is served, byte for byte, and the
// policy header on HTML answers.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "assets.h"

namespace fs = std::filesystem;
using fq::assets::Entry;

namespace {

// The tests read this folder at run time, so they need the build tree they were compiled from,
// with the page already staged in it.
const fs::path kPage = fs::path(FQ_BUILD_DIR) / "page";
const fs::path kInjected = fs::path(FQ_SOURCE_DIR) / "native/src/host/bridge.js";

// Binary mode and stream-buffer iterators keep whitespace, line ends and NULs as they are. A file
// that cannot be opened gives "" rather than an error, so callers check for existence where that
// would hide a problem.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the compressed bodies for the hand-written tables in the AssetStore test.
std::string brotli(const std::string& in) {
  // The size goes in as the buffer's capacity and comes back as the number of bytes written.
  size_t size = BrotliEncoderMaxCompressedSize(in.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                        reinterpret_cast<const uint8_t*>(in.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  // Without this cut the padding NULs would stay behind the stream and become part of the table
  // entry.
  out.resize(size);
  return out;
}

// 'sha256-<base64>' of a file, computed by shasum (Perl's, on Debian and
// macOS alike; coreutils' sha256sum is not on a Mac).
std::string sha256_source(const fs::path& file) {
  // The quotes keep a path with spaces in one piece for the shell.
  std::string cmd = "shasum -a 256 '" + file.string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  char hex[65] = {};
  // The digest's 64 hex digits come first in the output, ahead of the file name, so the rest can
  // stay unread.
  const size_t got = fread(hex, 1, 64, p);
  pclose(p);
  // popen succeeds even when the shell finds no shasum; the short read is what shows it, and the
  // caller's ASSERT stops on the empty string.
  if (got != 64) return "";
  std::vector<unsigned char> bytes;
  // Two digits make one byte, "ff" giving 255, so 64 digits give 32 bytes.
  for (int i = 0; i < 64; i += 2) bytes.push_back(static_cast<unsigned char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  // Each group of three bytes becomes four characters. 32 bytes are ten full groups and one of two
  // bytes, so the result has 44 characters and ends in a single '='.
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Packs the group into 24 bits, with zeros for absent bytes. The bytes 4D 61 give 4D6100,
    // which is cut six bits at a time into "TWE" and padded to "TWE=".
    unsigned v = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                 (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    b64 += abc[(v >> 18) & 63];
    b64 += abc[(v >> 12) & 63];
    b64 += i + 1 < bytes.size() ? abc[(v >> 6) & 63] : '=';
    b64 += i + 2 < bytes.size() ? abc[v & 63] : '=';
  }
  return "sha256-" + b64;
}

}  // namespace

// Checks both directions: each staged file must be served unchanged, and the embedded table must
// hold no key that is not staged.
TEST(EmbeddedPage, HoldsExactlyTheStagedPageAndEveryFileRoundTrips) {
  ASSERT_TRUE(fs::exists(kPage / "index.html")) << kPage;
  std::set<std::string> staged;
  for (const auto& e : fs::recursive_directory_iterator(kPage)) {
    if (!e.is_regular_file()) continue;
    // Keys use forward slashes and start with one: fonts/fonts.css under the page folder becomes
    // "/fonts/fonts.css".
    const std::string key = "/" + fs::relative(e.path(), kPage).generic_string();
    staged.insert(key);
    const auto answer = fq::assets::serve(key);
    EXPECT_EQ(answer.status, 200) << key;
    // An unknown path is also answered with 200 and the index page, so the status alone would not
    // show that this file was found.
    EXPECT_EQ(answer.key, key);
    // Compared inside EXPECT_TRUE so that a mismatch prints the key and not two whole files.
    EXPECT_TRUE(answer.bytes() == read_file(e.path())) << key << " differs from the staged file";
  }
  std::set<std::string> keys;
  for (const Entry& e : fq::assets::embedded()) keys.insert(std::string(e.key));
  // The loop above cannot notice a leftover embedded entry; comparing the sets does.
  EXPECT_EQ(keys, staged);
  // The page's fonts are all there under the names the stylesheet uses.
  for (const char* font : {"Poppins-400", "Poppins-500", "Poppins-600", "Poppins-700", "Lato-400",
                           "Lato-400i", "Lato-700", "Caveat-600"}) {
    EXPECT_TRUE(keys.count(std::string("/fonts/") + font + ".woff2")) << font;
  }
  // The staged page has its settings written in.
  for (const char* file : {"index.html", "main.js", "styles.css", "fonts/fonts.css"}) {
    if (fs::exists(kPage / file)) {
      EXPECT_EQ(read_file(kPage / file).find("@FQ_"), std::string::npos) << file;
    }
  }
}

// Each row gives a request path, the key it must resolve to and the content type that goes with
// it.
TEST(EmbeddedPage, ResolvesRequestPaths) {
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  };
  const Case cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},              // path + ".html"
      {"/index.html?x=1#top", "/index.html", "text/html"},
      {"/main.js?x=1", "/main.js", "text/javascript"},
      {"/main.js#f", "/main.js", "text/javascript"},
      {"main.js", "/main.js", "text/javascript"},
      {"/styles.css", "/styles.css", "text/css"},
      {"/fonts/fonts.css?v=2", "/fonts/fonts.css", "text/css"},
      {"/fonts/Lato-400.woff2", "/fonts/Lato-400.woff2", "font/woff2"},
      {"/fonts/Nope-900.woff2", "/index.html", "text/html"},  // unknown file: the page
      {"/fonts", "/index.html", "text/html"},
      {"/Main.js", "/index.html", "text/html"},                // keys are case-sensitive
      {"//main.js", "/index.html", "text/html"},               // only one leading '/' goes
      {"/?main.js", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    // Rows for files the staged page lacks are skipped, while index.html rows always run. The + 1
    // drops the key's leading '/', because joining an absolute path would discard kPage.
    if (std::string(c.key) != "/index.html" && !fs::exists(kPage / (c.key + 1))) continue;
    const auto answer = fq::assets::serve(c.path);
    EXPECT_EQ(answer.status, 200) << c.path;
    EXPECT_EQ(answer.key, c.key) << c.path;
    EXPECT_EQ(answer.content_type, c.type) << c.path;
    EXPECT_TRUE(answer.bytes() == read_file(kPage / (c.key + 1))) << c.path;
  }
}

TEST(EmbeddedPage, PolicyHeaderOnHtmlOnlyWithTheInjectedScriptsHash) {
  // The host injects exactly the bytes of bridge.js, and the policy names them.
  EXPECT_TRUE(fq::assets::injected_script() == read_file(kInjected));
  // Computed by an outside program, so the embedded hash is not checked against the code that made
  // it.
  const std::string hash = sha256_source(kInjected);
  ASSERT_FALSE(hash.empty());
  EXPECT_EQ(fq::assets::injected_script_hash(), hash);

  const auto page = fq::assets::serve("/");
  // The whole header is compared, order and spacing included, so a change to any directive has to
  // be made here too.
  EXPECT_EQ(page.content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
            "img-src 'self' data:; connect-src 'none'; form-action 'none'; base-uri 'none'; "
            "object-src 'none'; script-src 'self' '" + hash + "';");
  for (const Entry& e : fq::assets::embedded()) {
    const auto answer = fq::assets::serve(e.key);
    const bool html = e.key.ends_with(".html");
    // Empty for other types, present for HTML.
    EXPECT_EQ(answer.content_security_policy.empty(), !html) << e.key;
  }
}

// The store on a table of its own: candidate order and the failures that the
// compiled-in table cannot have.
TEST(AssetStore, CandidateOrderAndBrokenTables) {
  const std::string a = brotli("file a"), a_html = brotli("<p>a.html"), a_index = brotli("a/index"),
                    index = brotli("<!doctype html>index"), blob = brotli("wOF2....");
  // The third field is the length after decompression: "file a" is 6, the index body 20.
  std::vector<Entry> table = {
      {"/a", a, 6}, {"/a.html", a_html, 9}, {"/a/index.html", a_index, 7},
      {"/b.html", a_html, 9}, {"/c/index.html", a_index, 7}, {"/font", blob, 8},
      {"/index.html", index, 20},
  };
  struct Case {
    const char* path;
    const char* body;
  };
  // "/a" has all three candidates and the exact key wins; "/b" is found with ".html" added, "/c"
  // with "/index.html". "/c/" matches none of them and gets the root index, as "/zzz" does.
  for (const Case& c : {Case{"/a", "file a"}, Case{"/b", "<p>a.html"}, Case{"/c", "a/index"},
                        Case{"/c/", "<!doctype html>index"}, Case{"/zzz", "<!doctype html>index"}}) {
    const auto answer = fq::assets::serve(table, "sha256-x", c.path);
    EXPECT_EQ(answer.status, 200) << c.path;
    EXPECT_EQ(answer.bytes(), c.body) << c.path;
  }
  // No telling extension: the type comes from the bytes.
  EXPECT_EQ(fq::assets::serve(table, "", "/font").content_type, "font/woff2");
  EXPECT_EQ(fq::assets::serve(table, "", "/a").content_type, "application/octet-stream");

  // A recorded size that does not match, or a stream that is not Brotli.
  std::vector<Entry> broken = {{"/index.html", index, 19}, {"/x.css", "not brotli", 10}};
  for (const char* path : {"/", "/x.css"}) {
    const auto answer = fq::assets::serve(broken, "", path);
    EXPECT_EQ(answer.status, 500) << path;
    EXPECT_EQ(answer.size, 0u) << path;
  }
  // No index.html to fall back on.
  std::vector<Entry> headless = {{"/a", a, 6}};
  // The fallback itself is absent, which is an error of the table and so 500; an entry that is
  // there is still served.
  EXPECT_EQ(fq::assets::serve(headless, "", "/missing").status, 500);
  EXPECT_EQ(fq::assets::serve(headless, "", "/a").status, 200);
}
