// The page's files, compiled in as Brotli streams and served under the
// installer's own origin. The table itself is generated at build time from
// the staged page (fq_assets library); everything here that takes a table as
// a parameter is plain C++ and works on any table.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace fq::assets {

// One compiled-in file: its key ("/fonts/Lato-400.woff2"), one complete
// Brotli stream, and the size of the decoded file.
struct Entry {
  std::string_view key;
  std::string_view compressed;
  size_t size;
};

// An answer to one request.
struct Response {
  int status = 200;
  std::string_view key;           // the table key that answered
  std::string_view content_type;  // "text/html", "text/javascript", ...
  // The Content-Security-Policy header value: set on HTML answers only.
  std::string content_security_policy;
  std::unique_ptr<char[]> body;
  size_t size = 0;

  std::string_view bytes() const { return {body.get(), size}; }
};

// The entry with exactly this key in a table sorted by key, or null.
const Entry* find(std::span<const Entry> table, std::string_view key);

// Which key answers a request path: cut at the first '?' or '#', drop one
// leading '/', empty means index.html; then the first existing key among
// path, path.html, path/index.html and index.html.
const Entry* resolve(std::span<const Entry> table, std::string_view request_path);

// The content type sent for a key (and, for an unknown extension, its bytes).
std::string_view content_type(std::string_view key, std::string_view bytes);

// The policy sent with every HTML answer: page files only (data: images
// too, inline styles allowed), no connections, and scripts from the page's
// own files plus the one script the host injects (by its 'sha256-...').
std::string content_security_policy(std::string_view injected_script_hash);

// Resolves and decodes a request. A table that lacks index.html, or an entry
// that does not decode to its recorded size, answers status 500 and no body
// (the compiled-in table has index.html and decodes by construction).
Response serve(std::span<const Entry> table, std::string_view injected_script_hash,
               std::string_view request_path);

// ---- The compiled-in page (defined by the generated table, fq_assets) -------
std::span<const Entry> embedded();
// The script the host injects into every page, and its 'sha256-<base64>'.
std::string_view injected_script();
std::string_view injected_script_hash();

inline Response serve(std::string_view request_path) {
  return serve(embedded(), injected_script_hash(), request_path);
}

}  // namespace fq::assets
