// A request as the viewer's HTTP server hands it on, and the parsing of its
// head (request line and header fields) from the bytes a client sent.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct HttpRequest {
  std::string method;                                        // GET or HEAD
  std::string path;                                          // percent-decoded, without the query
  std::vector<std::pair<std::string, std::string>> query;    // decoded
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::vector<std::string> matches;  // the route's captured groups, set by the router

  // The first header or query parameter of the name, or "" (header names
  // are given in lower case).
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  std::string Param(const std::string& name) const;
  bool HasParam(const std::string& name) const;
};

// A request head that cannot be served, with the status that says why.
struct BadRequest {
  int status;
};

// The request line and headers, up to the blank line that ends them.
// `keep_alive` says whether the client wants the connection kept. Throws
// BadRequest.
HttpRequest ParseHead(const std::string& head, bool& keep_alive);

// %XX decoded (and '+' as a space in a query); false for a broken escape.
bool PercentDecode(const std::string& text, bool plus_is_space, std::string& out);

// ASCII letters in lower case; other bytes as they are.
std::string Lower(std::string text);
// Without the spaces and tabs at either end.
std::string Trim(const std::string& text);
