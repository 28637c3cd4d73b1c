// A small HTTP/1.1 server for GET requests on one local address, built so
// that no client can hold up another: request heads are gathered by one
// thread polling every connection, each with a byte limit and a deadline,
// and only whole requests reach the few threads that do the work; an answer
// the client does not read at once is written by the polling thread as the
// client reads, so no worker waits for a client. Nothing is compressed (on
// loopback it costs more time than it saves), and at most one byte range is
// served per request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/view/http_request.h"

struct HttpLimits {
  // Open at once; a newcomer beyond closes the connection idle the longest,
  // or is answered 503 and closed when none is idle.
  std::size_t max_connections = 64;
  std::size_t max_head_bytes = 16384;              // request line and headers together
  std::chrono::milliseconds head_deadline{5000};   // from a request's first byte to its end
  std::chrono::milliseconds idle_deadline{15000};  // a kept-alive connection with no request
  std::chrono::milliseconds send_deadline{30000};  // to hand over a whole answer
  // Before a connection is closed, what its client still sends is read and
  // dropped for at most this long, so that the client reads the last answer.
  std::chrono::milliseconds linger{2000};
  int workers = 6;
  // Each worker's stack, the same on every system. Nothing a worker does
  // recurses with the length of a request; plug-ins are written for the
  // 1 MiB that Windows programs give a thread by default.
  std::size_t worker_stack_bytes = std::size_t{1} << 20;
  int backlog = 256;  // connections the system queues before they are accepted
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/octet-stream";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool ranges = false;  // a Range header may ask for a part of the body

  void SetHeader(const std::string& name, const std::string& value);  // replaces one of the name
};

class HttpServer {
 public:
  // Called on a worker thread for every whole request; may throw, which
  // answers 500.
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;

  HttpServer(HttpLimits limits, Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on the IPv4 address and port (0: a free one); returns the port,
  // or -1 when it cannot be had.
  int Bind(const std::string& address, int port);
  // Answers requests until Stop(); then closes every connection.
  void Serve();
  // From any thread: Serve returns soon after, with the connections closed.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// What a Range header asks of a body of `size` bytes: the whole of it (no
// header, or one that is not a single byte range), bytes first to last
// (inclusive), or none it holds (answered 416). One range per request.
struct ByteRange {
  enum Kind { kWhole, kPart, kNone };
  Kind kind = kWhole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
ByteRange WantedRange(const std::string& header, std::uint64_t size);

// The reason phrase of a status code.
const char* StatusText(int status);
