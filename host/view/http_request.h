// A request as the viewer's HTTP server hands it on, and the reading of its
// head (request line and header fields) from the bytes a client sent: strict
// HTTP/1.1 syntax, so that no two readers of the same bytes (a proxy, a
// browser, this server) can take them for different requests. No recursion
// and no regular expressions: the work is linear in the head's length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Header fields a request may carry. Browsers send about 10 to 20 (a
// thumbnail fetch from Chromium: 12); Apache's default limit is this one.
// Each field becomes two strings and lookups are linear, so the cap keeps
// a head of thousands of tiny fields ("a:\r\n" is 4 bytes) from costing
// thousands of allocations and quadratic lookups.
constexpr std::size_t kMaxHeaderFields = 100;

struct HttpRequest {
  std::string method;                                        // GET or HEAD
  std::string path;                                          // percent-decoded, without the query
  std::vector<std::pair<std::string, std::string>> query;    // decoded
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  bool keep_alive = false;  // the client wants the connection kept for its next request

  // The first header or query parameter of the name, or "" (header names
  // are given in lower case).
  std::string Header(const std::string& name) const;
  std::string Param(const std::string& name) const;
  bool HasParam(const std::string& name) const;
};

// A request head that cannot be served, with the status that says why.
struct BadRequest {
  int status;
};

// How much of the bytes received on a connection is a request head.
struct HeadExtent {
  enum class Kind {
    kPartial,    // no end yet: `size` bytes hold neither an end nor a fault
    kWhole,      // the head is the first `size` bytes, its blank line included
    kMalformed,  // a bare CR or LF at `size`: no end will make it a request
  };
  Kind kind;
  std::size_t size;
};

// Looks for the end of the head at the start of `received`: the first empty
// line, each line ended by CRLF. `from` is the `size` of an earlier
// kPartial answer on the same bytes, so that bytes arriving one by one are
// not looked at again and again.
HeadExtent FindHeadEnd(std::string_view received, std::size_t from = 0);

// The request line and header fields, each line ended by CRLF, up to and
// with the empty line that ends them (the kWhole bytes of FindHeadEnd).
// Throws BadRequest: 400 for anything malformed, 431 for more than
// kMaxHeaderFields fields, 505 for an HTTP major version other than 1, 405
// for a method other than GET and HEAD, 413 for a request with a body.
HttpRequest ParseHead(std::string_view head);

// %XX decoded (and '+' as a space in a query); false for a broken escape.
bool PercentDecode(std::string_view text, bool plus_is_space, std::string& out);

// ASCII letters in lower case; other bytes as they are.
std::string Lower(std::string text);
// Without the spaces and tabs at either end.
std::string Trim(const std::string& text);
