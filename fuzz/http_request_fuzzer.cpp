// The viewer's request parser on any bytes. A head's end is found at the
// same place whether the bytes come at once or one by one; a head is either
// refused with one of the statuses the parser gives or read into a request
// that holds what the rules say (method, path, field names and values, one
// Host at most, the field cap), and only when its lines are what the
// server would take as a whole head; and a request read, written out again,
// reads back the same.
#include <string>
#include <string_view>

#include "fuzz_harness.h"
#include "host/view/http_request.h"

namespace {

using Kind = HeadExtent::Kind;

bool Same(const HeadExtent& a, const HeadExtent& b) { return a.kind == b.kind && a.size == b.size; }

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Percent-encoded but for letters, digits, "-._~" and the characters kept.
std::string Encode(const std::string& text, std::string_view kept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("-._~").find(c) != std::string_view::npos ||
        kept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      const auto code = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[code >> 4];
      out += kHex[code & 0xF];
    }
  }
  return out;
}

void CheckRequest(const HttpRequest& request) {
  FUZZ_CHECK(request.method == "GET" || request.method == "HEAD");
  FUZZ_CHECK(!request.path.empty() && request.path[0] == '/');
  FUZZ_CHECK(request.headers.size() <= kMaxHeaderFields);
  std::size_t hosts = 0;
  for (const auto& [name, value] : request.headers) {
    FUZZ_CHECK(!name.empty());
    for (const char c : name) FUZZ_CHECK(IsTokenChar(c) && !(c >= 'A' && c <= 'Z'));
    for (const char c : value) {
      const auto code = static_cast<unsigned char>(c);
      FUZZ_CHECK(c == '\t' || (code >= 0x20 && code != 0x7F));
    }
    if (!value.empty()) {
      FUZZ_CHECK(value.front() != ' ' && value.front() != '\t');
      FUZZ_CHECK(value.back() != ' ' && value.back() != '\t');
    }
    if (name == "host") {
      ++hosts;
      for (const char c : value) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    }
  }
  FUZZ_CHECK(hosts <= 1);
}

// The request written out as a client would send it, as HTTP/1.0 so that a
// request without Host is one still.
std::string WriteOut(const HttpRequest& request) {
  std::string head = request.method + " " + Encode(request.path, "/");
  for (std::size_t i = 0; i < request.query.size(); ++i)
    head += (i == 0 ? "?" : "&") + Encode(request.query[i].first, "") + "=" +
            Encode(request.query[i].second, "");
  head += " HTTP/1.0\r\n";
  for (const auto& [name, value] : request.headers) head += name + ": " + value + "\r\n";
  return head + "\r\n";
}

void CheckHead(std::string_view head) {
  const HeadExtent extent = FindHeadEnd(head);
  HttpRequest request;
  try {
    request = ParseHead(head);
  } catch (const BadRequest& bad) {
    FUZZ_CHECK(bad.status == 400 || bad.status == 405 || bad.status == 413 || bad.status == 431 ||
               bad.status == 505);
    // Lines that are not a whole head are refused as malformed.
    FUZZ_CHECK(Same(extent, {Kind::kWhole, head.size()}) || bad.status == 400);
    return;
  }
  FUZZ_CHECK(Same(extent, {Kind::kWhole, head.size()}));
  CheckRequest(request);
  const HttpRequest again = ParseHead(WriteOut(request));
  FUZZ_CHECK(again.method == request.method && again.path == request.path);
  FUZZ_CHECK(again.query == request.query && again.headers == request.headers);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const HeadExtent whole = FindHeadEnd(bytes);
  FUZZ_CHECK(whole.size <= size);
  if (whole.kind == Kind::kWhole) {
    FUZZ_CHECK(bytes.substr(whole.size - 2, 2) == "\r\n");
    FUZZ_CHECK(whole.size == 2 || bytes.substr(whole.size - 4, 4) == "\r\n\r\n");
  } else if (whole.kind == Kind::kMalformed) {
    FUZZ_CHECK(bytes[whole.size] == '\r' || bytes[whole.size] == '\n');
  }
  // As the bytes arrive one by one, each look resuming where the last ended.
  HeadExtent step{Kind::kPartial, 0};
  for (std::size_t n = 1; n <= size && step.kind == Kind::kPartial; ++n)
    step = FindHeadEnd(bytes.substr(0, n), step.size);
  FUZZ_CHECK(Same(step, whole));

  CheckHead(bytes);
  if (whole.kind == Kind::kWhole && whole.size < size) CheckHead(bytes.substr(0, whole.size));
  return 0;
}
