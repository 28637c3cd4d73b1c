// The viewer's reading of request heads, one row per rule of HTTP/1.1's
// syntax that it holds a client to, and the finding of a head's end in the
// bytes of a connection as they arrive.
#include "host/view/http_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What a parsed head says, in one line to compare; or its status.
std::string Outcome(const std::string& head) {
  // ParseHead throws BadRequest on any refusal. On success the head is flattened to one line:
  // method, path, each decoded query pair as name=value, the Host value, the count of all header
  // fields (Host included) and keep or close. That way a single string comparison covers every
  // part of the parse.
  try {
    const HttpRequest request = ParseHead(head);
    std::string text = request.method + " " + request.path;
    for (const auto& [name, value] : request.query) text += " " + name + "=" + value;
    // Header("host") gives an empty value when the head has no Host, as the HTTP/1.0 case's
    // "host=" shows. The count is of every field line kept, so a head with only Host reads
    // fields=1.
    text += " host=" + request.Header("host") + " fields=" + std::to_string(request.headers.size());
    return text + (request.keep_alive ? " keep" : " close");
  } catch (const BadRequest& bad) {
    // Only the status number is kept, so a refused case's expected outcome is a bare code such as
    // "400" or "431".
    return std::to_string(bad.status);
  }
}

// Each line has its own name (X-0, X-1, …) and a value that passes the value rules. Only the
// number of fields is tested, not duplicates. With the Host line added, Fields(kMaxHeaderFields -
// 1) gives exactly kMaxHeaderFields fields, which the expected line reads as 100.
std::string Fields(std::size_t count) {
  std::string fields;
  for (std::size_t i = 0; i < count; ++i) fields += "X-" + std::to_string(i) + ": v\r\n";
  return fields;
}

// Each case is parsed on its own and compared with its expected one-line outcome. Any status other
// than 400 marks a rule with its own answer: 505 for another major version, 405 for a writing
// method, 431 for too many fields and 413 for a body.
TEST(HttpRequest, HoldsTheHeadToHttp11Syntax) {
  const std::string host = "Host: localhost:8080\r\n";
  const std::string get = "GET /x HTTP/1.1\r\n" + host;
  struct Case {
    const char* rule;
    std::string head;
    std::string outcome;
  };
  // The cases fall into groups: whole heads that pass, then refusals grouped by the part of the
  // syntax they break. Each group's comment states the rule its rows hold.
  const std::vector<Case> cases = {
      {"a head as a browser sends it",
       "GET /api/thumb/0/1?t=a%20b+c HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: "
       "keep-alive\r\nAccept: image/avif,image/webp,*/*\r\nSec-Fetch-Dest: image\r\n\r\n",
       "GET /api/thumb/0/1 t=a b c host=127.0.0.1:8080 fields=4 keep"},
      {"HEAD", "HEAD /x HTTP/1.1\r\n" + host + "\r\n", "HEAD /x host=localhost:8080 fields=1 keep"},
      {"escapes in either case, and a query of several pairs",
       "GET /%7e%7E%4A%39?q=%2c%2C&&r HTTP/1.1\r\n" + host + "\r\n",
       "GET /~~J9 q=,, r= host=localhost:8080 fields=1 keep"},
      // The request line: method SP target SP version, one space each.
      {"a method that is not a token", "G(T /x HTTP/1.1\r\n" + host + "\r\n", "400"},
      {"two spaces after the method", "GET  /x HTTP/1.1\r\n" + host + "\r\n", "400"},
      {"two spaces before the version", "GET /x  HTTP/1.1\r\n" + host + "\r\n", "400"},
      {"a space after the version", "GET /x HTTP/1.1 \r\n" + host + "\r\n", "400"},
      {"a tab between the parts", "GET\t/x HTTP/1.1\r\n" + host + "\r\n", "400"},
      {"no version", "GET /x\r\n" + host + "\r\n", "400"},
      {"the version in lower case", "GET /x http/1.1\r\n" + host + "\r\n", "400"},
      {"a version of three digits", "GET /x HTTP/1.10\r\n" + host + "\r\n", "400"},
      {"a version's major not a digit", "GET /x HTTP/x.1\r\n" + host + "\r\n", "400"},
      {"a version's minor not a digit", "GET /x HTTP/1.x\r\n" + host + "\r\n", "400"},
      {"a version without its dot", "GET /x HTTP/1,1\r\n" + host + "\r\n", "400"},
      {"another major version", "GET /x HTTP/2.0\r\n" + host + "\r\n", "505"},
      {"a later minor version, read as 1.1", "GET /x HTTP/1.7\r\n" + host + "\r\n",
       "GET /x host=localhost:8080 fields=1 keep"},
      {"HTTP/1.0 without Host, closed after", "GET /x HTTP/1.0\r\n\r\n",
       "GET /x host= fields=0 close"},
      {"an empty line before the request line", "\r\n" + get + "\r\n", "400"},
      {"a control byte in the target", "GET /a\x01 HTTP/1.1\r\n" + host + "\r\n", "400"},
      {"DEL in the target", "GET /a\x7F HTTP/1.1\r\n" + host + "\r\n", "400"},
      {"a byte beyond ASCII in the target", "GET /\xC3\xA9 HTTP/1.1\r\n" + host + "\r\n", "400"},
      {"a target that is not a path", "GET x HTTP/1.1\r\n" + host + "\r\n", "400"},
      {"a broken escape", "GET /%zz HTTP/1.1\r\n" + host + "\r\n", "400"},
      {"a broken escape in the query", "GET /x?a=%4 HTTP/1.1\r\n" + host + "\r\n", "400"},
      {"a method that writes", "POST /x HTTP/1.1\r\n" + host + "\r\n", "405"},
      // Lines end with CRLF, and the head with an empty line.
      {"a field ended by a bare LF", get + "X-A: b\n\r\n", "400"},
      {"a head ended by bare LFs", "GET /x HTTP/1.1\n" + host.substr(0, 20) + "\n\n", "400"},
      {"a bare CR", get + "X-A: b\rX-B: c\r\n\r\n", "400"},
      {"no empty line", get, "400"},
      {"bytes after the empty line", get + "\r\nGET", "400"},
      // Fields: a token, a colon, the value without control bytes.
      {"a space before the colon", get + "X-A : b\r\n\r\n", "400"},
      {"a line folded onto the one before", get + "X-A: b\r\n c\r\n\r\n", "400"},
      {"a field name that is not a token", get + "X[A]: b\r\n\r\n", "400"},
      {"an empty field name", get + ": b\r\n\r\n", "400"},
      {"no colon", get + "X-A b\r\n\r\n", "400"},
      {"a control byte in a value",
       get + "X-A: b\x01"
             "c\r\n\r\n",
       "400"},
      {"DEL in a value", get + "X-A: b\x7F\r\n\r\n", "400"},
      {"spaces, a tab and bytes beyond ASCII in a value", get + "X-A: b c\td\xC3\xA9\r\n\r\n",
       "GET /x host=localhost:8080 fields=2 keep"},
      {"as many fields as allowed", get + Fields(kMaxHeaderFields - 1) + "\r\n",
       "GET /x host=localhost:8080 fields=100 keep"},
      {"a field more", get + Fields(kMaxHeaderFields) + "\r\n", "431"},
      // Exactly one Host, compared without case.
      {"no Host", "GET /x HTTP/1.1\r\n\r\n", "400"},
      {"two Hosts", get + host + "\r\n", "400"},
      {"two Hosts, the second empty", get + "Host:\r\n\r\n", "400"},
      {"a Host in capitals", "GET /x HTTP/1.1\r\nHOST:  LOCALHOST:8080 \r\n\r\n",
       "GET /x host=localhost:8080 fields=1 keep"},
      {"a Host that is no host name", "GET /x HTTP/1.1\r\nHost: a/b\r\n\r\n", "400"},
      // Connection, a list of options.
      {"Connection: close", get + "Connection: close\r\n\r\n",
       "GET /x host=localhost:8080 fields=2 close"},
      {"close among other options", get + "Connection: Close, keep-alive\r\n\r\n",
       "GET /x host=localhost:8080 fields=2 close"},
      {"close in a second Connection field", get + "Connection: x\r\nConnection: ,close\r\n\r\n",
       "GET /x host=localhost:8080 fields=3 close"},
      {"an option that is not close", get + "Connection: closed\r\n\r\n",
       "GET /x host=localhost:8080 fields=2 keep"},
      {"keep-alive asked on HTTP/1.0", "GET /x HTTP/1.0\r\nConnection: TE, Keep-Alive\r\n\r\n",
       "GET /x host= fields=1 keep"},
      // No body: Content-Length read as a number.
      {"a length of zeros", get + "Content-Length: 00\r\n\r\n",
       "GET /x host=localhost:8080 fields=2 keep"},
      {"the same length twice", get + "Content-Length: 0, 000\r\n\r\n",
       "GET /x host=localhost:8080 fields=2 keep"},
      {"a body", get + "Content-Length: 5\r\n\r\n", "413"},
      {"a body with leading zeros", get + "Content-Length: 005\r\n\r\n", "413"},
      {"a length that is not digits", get + "Content-Length: +0\r\n\r\n", "400"},
      {"an empty length", get + "Content-Length:\r\n\r\n", "400"},
      {"two lengths that differ", get + "Content-Length: 0\r\nContent-Length: 1\r\n\r\n", "400"},
      {"a chunked body", get + "Transfer-Encoding: chunked\r\n\r\n", "413"},
  };
  // The trace names the broken rule, so a failure reports which row it came from and not just two
  // differing strings.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(Outcome(c.head), c.outcome);
  }
}

// A Whole result's size is the head's length through its empty line. Here "GET / HTTP/1.1\r\n" is
// 16 bytes, "Host: a\r\n" 9 more, and "\r\n" 2, making 27. For the pipelined case the size is 16 +
// 2 = 18, so the next head starts there. A Partial result's size is where the next look resumes. A
// Malformed result's size is the offset of the offending byte: 16 for the bare LF after the
// request line, 14 for the LF ending "GET / HTTP/1.1", 23 for the bare CR after "Host: a".
TEST(HttpRequest, FindsTheEndOfAHeadAsItsBytesArrive) {
  using Kind = HeadExtent::Kind;
  struct Case {
    std::string received;
    Kind kind;
    std::size_t size;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", Kind::kWhole, 27},
      {"GET / HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n", Kind::kWhole, 18},  // pipelined
      {"GET / HTTP/1.1\r\nHost: a\r\n", Kind::kPartial, 25},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r", Kind::kPartial, 25},  // the CR looked at again
      {"GET / HTTP/1.1\r\n\n", Kind::kMalformed, 16},
      {"GET / HTTP/1.1\nHost: a\r\n\r\n", Kind::kMalformed, 14},
      {"GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", Kind::kMalformed, 23},
      {"\n", Kind::kMalformed, 0},
      {"\r\n", Kind::kWhole, 2},  // an empty request line, which ParseHead refuses
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    // One look over all the bytes at once. Its kind and size are what the byte-by-byte feed below
    // must match.
    const HeadExtent whole = FindHeadEnd(c.received);
    EXPECT_EQ(whole.kind, c.kind);
    EXPECT_EQ(whole.size, c.size);
    // Byte by byte, each look starting where the last left off: the same.
    HeadExtent step{Kind::kPartial, 0};
    // Each prefix is one byte longer than the last, and its search starts at the size the previous
    // Partial result gave. The loop stops at the first result that is not Partial, so bytes after
    // a finished head are never offered. A resume point past a lone trailing CR would miss the
    // "\r\n" completed by the next byte; the 25 expected for the "\r" case shows the CR is looked
    // at again.
    for (std::size_t n = 1; n <= c.received.size() && step.kind == Kind::kPartial; ++n)
      step = FindHeadEnd(std::string_view(c.received).substr(0, n), step.size);
    // Matching here means the resumed searches give the same kind and size as a single search over
    // the whole input.
    EXPECT_EQ(step.kind, c.kind);
    EXPECT_EQ(step.size, c.size);
  }
}

}  // namespace
