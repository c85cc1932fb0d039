/*
 * Answers a page request from a sorted table of Brotli streams. The request path is first turned
 * into one entry, falling back to the index page, then that entry is decoded into a buffer the
 * response owns. The content type and, for keys ending in .html, the policy are settled only after
 * decoding succeeds. The response's key is a view into the table, so the table must outlive it.
 */
#include "assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <string>

namespace fq::assets {
namespace {

constexpr std::string_view kIndex = "index.html";

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

const Entry* find(std::span<const Entry> table, std::string_view key) {
  // Binary search gives the first key not less than the one sought, which may be a different key
  // or the end, hence the check after it.
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  if (it == table.end() || it->key != key) return nullptr;
  return &*it;
}

const Entry* resolve(std::span<const Entry> table, std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  // The common request, "/file", is its own first candidate: no copy.
  if (path.size() > 1 && path.front() == '/') {
    if (const Entry* e = find(table, path)) return e;
  }
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = kIndex;

  constexpr std::string_view kSuffixes[] = {"", ".html", "/index.html"};
  // One buffer serves all candidates: its fill supplies the leading slash, and each suffix
  // overwrites the one before. It is sized by the last suffix, which must stay the longest.
  // "/guide?x=1" tries "/guide", "/guide.html", then "/guide/index.html".
  std::string key(1 + path.size() + kSuffixes[2].size(), '/');
  path.copy(key.data() + 1, path.size());
  for (std::string_view suffix : kSuffixes) {
    suffix.copy(key.data() + 1 + path.size(), suffix.size());
    if (const Entry* e = find(table, std::string_view(key).substr(0, 1 + path.size() + suffix.size()))) {
      return e;
    }
  }
  // An unknown path therefore gets the index page with status 200; null means the table lacks that
  // too.
  return find(table, "/index.html");
}

std::string_view content_type(std::string_view key, std::string_view bytes) {
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".js") || ends_with(key, ".mjs")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  if (ends_with(key, ".woff2")) return "font/woff2";
  if (ends_with(key, ".png")) return "image/png";
  if (ends_with(key, ".json")) return "application/json";
  // No telling extension: look at the first bytes.
  if (bytes.starts_with("wOF2")) return "font/woff2";
  if (bytes.starts_with("<!DOCTYPE html") || bytes.starts_with("<!doctype html") ||
      bytes.starts_with("<html")) {
    return "text/html";
  }
  if (bytes.starts_with("<svg")) return "image/svg+xml";
  return "application/octet-stream";
}

std::string content_security_policy(std::string_view injected_script_hash) {
  // script-src stays last because the hash is appended to it: "sha256-abc" ends the policy with
  // "script-src 'self' 'sha256-abc';".
  std::string csp =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:;"
      " connect-src 'none'; form-action 'none'; base-uri 'none'; object-src 'none'; script-src 'self'";
  if (!injected_script_hash.empty()) {
    csp += " '";
    csp += injected_script_hash;
    csp += "'";
  }
  csp += ";";
  return csp;
}

Response serve(std::span<const Entry> table, std::string_view injected_script_hash,
               std::string_view request_path) {
  Response r;
  const Entry* e = resolve(table, request_path);
  if (e == nullptr) {
    r.status = 500;
    r.content_type = "text/plain";
    return r;
  }
  r.key = e->key;
  r.body.reset(new char[e->size == 0 ? 1 : e->size]);
  // Buffer capacity going in, bytes written coming out; a stream that decodes short is caught by
  // comparing the two.
  size_t decoded = e->size;
  const auto result = BrotliDecoderDecompress(
      e->compressed.size(), reinterpret_cast<const uint8_t*>(e->compressed.data()), &decoded,
      reinterpret_cast<uint8_t*>(r.body.get()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != e->size) {
    r.status = 500;
    r.content_type = "text/plain";
    r.body.reset();
    return r;
  }
  // Set before bytes() is read below, which would otherwise be empty.
  r.size = decoded;
  r.content_type = content_type(e->key, r.bytes());
  if (ends_with(e->key, ".html")) r.content_security_policy = content_security_policy(injected_script_hash);
  return r;
}

}  // namespace fq::assets
