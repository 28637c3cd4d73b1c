#include "host/view/http_request.h"

#include <algorithm>

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A token's characters: letters, digits and the marks that do not separate.
bool IsTokenChar(char c) {
  return IsAlpha(c) || IsDigit(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// Control bytes (HTAB aside) and DEL never appear in a field's value.
bool IsControl(char c) {
  const auto code = static_cast<unsigned char>(c);
  return (code < 0x20 && c != '\t') || code == 0x7F;
}

std::string_view TrimView(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Each element of a comma-separated field value, trimmed; empty ones too.
template <typename Visit>
void ForEachElement(std::string_view value, Visit visit) {
  for (std::size_t from = 0;;) {
    const std::size_t comma = value.find(',', from);
    visit(TrimView(value.substr(from, comma == std::string_view::npos ? comma : comma - from)));
    if (comma == std::string_view::npos) return;
    from = comma + 1;
  }
}

// A host name or address with its port: the characters of a registered name,
// an IPv4 or a bracketed IPv6 address, and the colon of the port.
bool IsHostValue(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    return IsAlpha(c) || IsDigit(c) ||
           std::string_view("-._~%!$&'()*+,;=:[]").find(c) != std::string_view::npos;
  });
}

// The request target: visible ASCII only (browsers send everything else
// percent-encoded), and in origin form, a path with an optional query.
void ParseTarget(std::string_view target, HttpRequest& request) {
  if (target.empty() || target[0] != '/') throw BadRequest{400};
  const std::size_t question = target.find('?');
  if (!PercentDecode(target.substr(0, question), false, request.path)) throw BadRequest{400};
  if (question == std::string_view::npos) return;
  const std::string_view query = target.substr(question + 1);
  std::size_t from = 0;
  while (from <= query.size()) {
    const std::size_t amp = std::min(query.find('&', from), query.size());
    const std::string_view pair = query.substr(from, amp - from);
    from = amp + 1;
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    std::string name, value;
    if (!PercentDecode(pair.substr(0, equals), true, name) ||
        !PercentDecode(equals == std::string_view::npos ? "" : pair.substr(equals + 1), true,
                       value))
      throw BadRequest{400};
    request.query.emplace_back(std::move(name), std::move(value));
  }
}

}  // namespace

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string Trim(const std::string& text) { return std::string(TrimView(text)); }

bool PercentDecode(std::string_view text, bool plus_is_space, std::string& out) {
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

HeadExtent FindHeadEnd(std::string_view received, std::size_t from) {
  for (std::size_t i = from; i < received.size(); ++i) {
    if (received[i] == '\r') {
      if (i + 1 == received.size()) return {HeadExtent::Kind::kPartial, i};
      if (received[i + 1] != '\n') return {HeadExtent::Kind::kMalformed, i};
    } else if (received[i] == '\n') {
      if (i == 0 || received[i - 1] != '\r') return {HeadExtent::Kind::kMalformed, i};
      // An empty line: CRLF at the very start or right after another CRLF.
      if (i == 1 || received[i - 2] == '\n') return {HeadExtent::Kind::kWhole, i + 1};
    }
  }
  return {HeadExtent::Kind::kPartial, received.size()};
}

HttpRequest ParseHead(std::string_view head) {
  // The lines first, as the server finds a head's end: each ended by CRLF,
  // no CR or LF elsewhere, and the first empty line the last.
  const HeadExtent extent = FindHeadEnd(head);
  if (extent.kind != HeadExtent::Kind::kWhole || extent.size != head.size()) throw BadRequest{400};
  std::size_t at = 0;
  const auto next_line = [&]() {  // without its CRLF
    const std::size_t end = head.find("\r\n", at);
    const std::string_view line = head.substr(at, end - at);
    at = end + 2;
    return line;
  };

  // method SP request-target SP HTTP-version, one space each.
  HttpRequest request;
  const std::string_view line = next_line();
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) throw BadRequest{400};
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (!IsToken(method)) throw BadRequest{400};
  if (target.empty() || std::any_of(target.begin(), target.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F;
      }))
    throw BadRequest{400};
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !IsDigit(version[5]) ||
      version[6] != '.' || !IsDigit(version[7]))
    throw BadRequest{400};
  if (version[5] != '1') throw BadRequest{505};
  // A later 1.x is read as 1.1, the highest minor version known here.
  const bool http11 = version[7] != '0';
  request.method = std::string(method);

  // field-name ":" OWS field-value OWS, the name a token: no space before
  // the colon and no line folded onto the one before.
  for (;;) {
    const std::string_view field = next_line();
    if (field.empty()) break;
    if (request.headers.size() == kMaxHeaderFields) throw BadRequest{431};
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || !IsToken(field.substr(0, colon))) throw BadRequest{400};
    const std::string_view value = TrimView(field.substr(colon + 1));
    if (std::any_of(value.begin(), value.end(), IsControl)) throw BadRequest{400};
    request.headers.emplace_back(Lower(std::string(field.substr(0, colon))), std::string(value));
  }

  std::size_t hosts = 0;
  bool close = false, keep = false, body = false;
  std::string length;  // Content-Length's value, without leading zeros
  bool has_length = false;
  for (auto& [name, value] : request.headers) {
    if (name == "host") {
      // One Host, naming this server; host names do not differ by case.
      if (++hosts > 1 || !IsHostValue(value)) throw BadRequest{400};
      value = Lower(value);
    } else if (name == "connection") {
      ForEachElement(value, [&](std::string_view option) {
        const std::string lower = Lower(std::string(option));
        close = close || lower == "close";
        keep = keep || lower == "keep-alive";
      });
    } else if (name == "content-length") {
      // Digits, as a number (leading zeros say nothing); repeated only with
      // the same number, as some clients do when a field is sent twice.
      ForEachElement(value, [&](std::string_view digits) {
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit))
          throw BadRequest{400};
        const std::string number(
            digits.substr(std::min(digits.find_first_not_of('0'), digits.size())));
        if (has_length && number != length) throw BadRequest{400};
        length = number;
        has_length = true;
      });
      body = body || !length.empty();
    } else if (name == "transfer-encoding") {
      body = true;
    }
  }
  if (http11 && hosts == 0) throw BadRequest{400};
  request.keep_alive = !close && (http11 || keep);

  if (request.method != "GET" && request.method != "HEAD") throw BadRequest{405};
  // Nothing here takes a body, so none is read: refused before any work.
  if (body) throw BadRequest{413};
  ParseTarget(target, request);
  return request;
}

std::string HttpRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return {};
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
