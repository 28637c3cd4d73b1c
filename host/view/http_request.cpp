#include "host/view/http_request.h"

#include <algorithm>

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string Trim(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// %XX decoded (and '+' as a space in a query); false for a broken escape.
bool PercentDecode(const std::string& text, bool plus_is_space, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size()) return false;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += plus_is_space && text[i] == '+' ? ' ' : text[i];
    }
  }
  return true;
}

// The request line and headers, up to the blank line that ends them.
// `keep_alive` says whether the client wants the connection kept.
HttpRequest ParseHead(const std::string& head, bool& keep_alive) {
  HttpRequest request;
  std::size_t at = head.find("\r\n");
  const std::string line = head.substr(0, at);
  const std::size_t first = line.find(' ');
  const std::size_t second = line.find(' ', first == std::string::npos ? 0 : first + 1);
  if (first == std::string::npos || second == std::string::npos) throw BadRequest{400};
  request.method = line.substr(0, first);
  const std::string target = line.substr(first + 1, second - first - 1);
  const std::string version = line.substr(second + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") throw BadRequest{505};
  keep_alive = version == "HTTP/1.1";

  while (at != std::string::npos && at + 2 < head.size()) {
    const std::size_t end = head.find("\r\n", at + 2);
    const std::string field = head.substr(at + 2, end - at - 2);
    at = end;
    if (field.empty()) break;
    const std::size_t colon = field.find(':');
    if (colon == std::string::npos || colon == 0 || field[0] == ' ' || field[0] == '\t')
      throw BadRequest{400};
    request.headers.emplace_back(Lower(field.substr(0, colon)), Trim(field.substr(colon + 1)));
  }
  const std::string connection = Lower(request.Header("connection"));
  if (connection == "close") keep_alive = false;
  if (connection == "keep-alive") keep_alive = true;

  if (request.method != "GET" && request.method != "HEAD") throw BadRequest{405};
  // Nothing here takes a body, so none is read: refused before any work.
  if (request.HasHeader("transfer-encoding") ||
      (request.HasHeader("content-length") && request.Header("content-length") != "0"))
    throw BadRequest{413};
  if (target.empty() || target[0] != '/') throw BadRequest{400};
  const std::size_t question = target.find('?');
  if (!PercentDecode(target.substr(0, question), false, request.path)) throw BadRequest{400};
  if (question != std::string::npos) {
    const std::string query = target.substr(question + 1);
    std::size_t from = 0;
    while (from <= query.size()) {
      const std::size_t amp = std::min(query.find('&', from), query.size());
      const std::string pair = query.substr(from, amp - from);
      from = amp + 1;
      if (pair.empty()) continue;
      const std::size_t equals = pair.find('=');
      std::string name, value;
      if (!PercentDecode(pair.substr(0, equals), true, name) ||
          !PercentDecode(equals == std::string::npos ? "" : pair.substr(equals + 1), true, value))
        throw BadRequest{400};
      request.query.emplace_back(std::move(name), std::move(value));
    }
  }
  return request;
}

std::string HttpRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return {};
}
bool HttpRequest::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return header.first == name; });
}
std::string HttpRequest::Param(const std::string& name) const {
  for (const auto& [key, value] : query)
    if (key == name) return value;
  return {};
}
bool HttpRequest::HasParam(const std::string& name) const {
  return std::any_of(query.begin(), query.end(),
                     [&](const auto& param) { return param.first == name; });
}
