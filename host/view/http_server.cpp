#if defined(_WIN32) && (!defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600)
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // WSAPoll and inet_pton: Windows Vista and later
#endif

#include "host/view/http_server.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
// After the Winsock headers, which must come before windows.h.
#include <process.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>

namespace {

// ---- The few socket calls, on Winsock and on POSIX --------------------------

#if defined(_WIN32)
using Socket = SOCKET;
using PollEntry = WSAPOLLFD;
using IoLength = int;  // what recv and send take
constexpr Socket kNoSocket = INVALID_SOCKET;
constexpr int kSendFlags = 0;
int PollSockets(PollEntry* entries, std::size_t count, int milliseconds) {
  return WSAPoll(entries, static_cast<ULONG>(count), milliseconds);
}
void CloseSocket(Socket socket) { closesocket(socket); }
void MakeNonBlocking(Socket socket) {
  u_long on = 1;
  ioctlsocket(socket, FIONBIO, &on);
}
bool WouldBlock() {
  const int error = WSAGetLastError();
  return error == WSAEWOULDBLOCK || error == WSAEINTR;
}
Socket AcceptFrom(Socket listener) { return accept(listener, nullptr, nullptr); }
Socket NewSocket(int type) { return socket(AF_INET, type, 0); }
void ShutdownSending(Socket socket) { shutdown(socket, SD_SEND); }
#else
using Socket = int;
using PollEntry = pollfd;
using IoLength = std::size_t;
constexpr Socket kNoSocket = -1;
#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;  // a client gone is an error, not SIGPIPE
#else
constexpr int kSendFlags = 0;
#endif
int PollSockets(PollEntry* entries, std::size_t count, int milliseconds) {
  return poll(entries, static_cast<nfds_t>(count), milliseconds);
}
void CloseSocket(Socket socket) { close(socket); }
void MakeNonBlocking(Socket socket) {
  fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
  fcntl(socket, F_SETFD, FD_CLOEXEC);  // a browser started from here never holds it
}
bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
Socket AcceptFrom(Socket listener) { return accept(listener, nullptr, nullptr); }
Socket NewSocket(int type) { return socket(AF_INET, type, 0); }
void ShutdownSending(Socket socket) { shutdown(socket, SHUT_WR); }
#endif

// Answers go out as soon as they are written: without this, the second
// write of an answer (its body) waits for the client's delayed ACK of the
// first, some 40 ms, on every kept-alive request.
void SendAtOnce(Socket socket) {
  const int one = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

// A thread with a stack of the size asked for, the same on every system
// (std::thread takes the system's default: 8 MiB on Linux, what the program
// file says on Windows).
class StackThread {
 public:
  // Throws std::runtime_error when the system cannot start it.
  StackThread(std::size_t stack_bytes, std::function<void()> run)
      : run_(std::make_unique<std::function<void()>>(std::move(run))) {
#if defined(_WIN32)
    handle_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes),
                                                      &StackThread::Start, run_.get(),
                                                      STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (handle_ == nullptr) throw std::runtime_error("cannot start a thread of the viewer");
#else
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    const bool started =
        pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
        pthread_create(&handle_, &attributes, &StackThread::Start, run_.get()) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) throw std::runtime_error("cannot start a thread of the viewer");
#endif
  }
  ~StackThread() {
#if defined(_WIN32)
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
#else
    pthread_join(handle_, nullptr);
#endif
  }
  StackThread(const StackThread&) = delete;
  StackThread& operator=(const StackThread&) = delete;

 private:
#if defined(_WIN32)
  static unsigned __stdcall Start(void* run) {
    (*static_cast<std::function<void()>*>(run))();
    return 0;
  }
  HANDLE handle_ = nullptr;
#else
  static void* Start(void* run) {
    (*static_cast<std::function<void()>*>(run))();
    return nullptr;
  }
  pthread_t handle_{};
#endif
  std::unique_ptr<std::function<void()>> run_;
};

long ReceiveSome(Socket socket, char* into, std::size_t size) {
  return static_cast<long>(recv(socket, into, static_cast<IoLength>(size), 0));
}
long SendSome(Socket socket, const char* from, std::size_t size) {
  return static_cast<long>(
      send(socket, from, static_cast<IoLength>(std::min<std::size_t>(size, 1 << 20)), kSendFlags));
}

using Clock = std::chrono::steady_clock;

// A connection between requests: the bytes of the next request received so
// far, and when it is dropped if the request is not whole by then.
//
// Or a connection with an answer that the socket has not taken whole: the
// rest is written as the client reads, by the thread that polls, so that a
// client that does not read holds no worker. Its next request is not looked
// at until then: one answer at most waits for each client. It is dropped if
// the answer is not out by the send deadline.
//
// Or a connection being closed: its last answer sent and its sending side
// shut, what the client still sends is read and dropped until the client
// closes or the deadline comes. Closed at once, a socket with bytes unread
// would be reset, and a reset can discard the answer before the client
// reads it.
struct Connection {
  Socket socket = kNoSocket;
  std::string received;
  std::size_t scanned = 0;  // bytes of `received` known to hold no head's end
  bool started = false;     // a byte of the next request has come
  bool lingering = false;   // being closed
  Clock::time_point deadline;
  // An answer being written: its head and body, and how much of both the
  // socket has taken.
  std::string answer_head, answer_body;
  std::size_t written = 0;
  bool close_after = false;  // the connection is closed once the answer is out

  bool sending() const { return written < answer_head.size() + answer_body.size(); }
  bool idle() const { return !started && !lingering && !sending(); }
};

// One range of the body, when the request asks for exactly one that it
// holds: the response becomes 206 (or 416 when the range lies outside).
// Several ranges are not served: the whole body answers them.
void ApplyRange(const HttpRequest& request, HttpResponse& response) {
  if (!response.ranges || response.status != 200) return;
  response.SetHeader("Accept-Ranges", "bytes");
  const std::uint64_t size = response.body.size();
  const ByteRange range = WantedRange(request.Header("range"), size);
  if (range.kind == ByteRange::kWhole) return;
  if (range.kind == ByteRange::kNone) {
    response.status = 416;
    response.body.clear();
    response.SetHeader("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  response.status = 206;
  response.SetHeader("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                          std::to_string(range.last) + "/" + std::to_string(size));
  response.body = response.body.substr(static_cast<std::size_t>(range.first),
                                       static_cast<std::size_t>(range.last - range.first + 1));
}

}  // namespace

ByteRange WantedRange(const std::string& header, std::uint64_t size) {
  const ByteRange whole;
  if (header.compare(0, 6, "bytes=") != 0 || header.find(',') != std::string::npos) return whole;
  const std::string wanted = Trim(header.substr(6));
  const std::size_t dash = wanted.find('-');
  if (dash == std::string::npos) return whole;
  const auto number = [](const std::string& digits, std::uint64_t& value) {
    if (digits.empty() || digits.size() > 18 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    value = std::stoull(digits);
    return true;
  };
  std::uint64_t first = 0, last = 0;
  if (dash == 0) {  // the last N bytes
    std::uint64_t count = 0;
    if (!number(wanted.substr(1), count)) return whole;
    if (count == 0)
      first = size;  // unsatisfiable
    else
      first = count >= size ? 0 : size - count;
    last = size == 0 ? 0 : size - 1;
  } else {
    if (!number(wanted.substr(0, dash), first)) return whole;
    if (dash + 1 == wanted.size()) {
      last = size == 0 ? 0 : size - 1;
    } else if (!number(wanted.substr(dash + 1), last) || last < first) {
      return whole;
    }
    if (last >= size) last = size == 0 ? 0 : size - 1;
  }
  if (first >= size) return {ByteRange::kNone, 0, 0};
  return {ByteRange::kPart, first, last};
}

const char* StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 416:
      return "Range Not Satisfiable";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

void HttpResponse::SetHeader(const std::string& name, const std::string& value) {
  for (auto& header : headers) {
    if (Lower(header.first) == Lower(name)) {
      header.second = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

struct HttpServer::State {
  HttpLimits limits;
  Handler handler;
  Socket listener = kNoSocket;
  Socket wake = kNoSocket;  // a datagram to itself ends the poll at once
  sockaddr_in wake_address{};
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> open{0};  // connections held, polled or at work

  // Whole requests waiting for a worker, and connections the workers hand
  // back for their next request.
  struct Job {
    Connection connection;
    std::string head;
  };
  std::mutex mutex;
  std::condition_variable work;
  std::deque<Job> jobs;
  std::vector<Connection> returned;

#if defined(_WIN32)
  bool winsock = false;
  State() {
    WSADATA data;
    winsock = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~State() {
    Close();
    if (winsock) WSACleanup();
  }
#else
  State() = default;
  ~State() { Close(); }
#endif

  void Close() {
    if (listener != kNoSocket) CloseSocket(listener);
    if (wake != kNoSocket) CloseSocket(wake);
    listener = wake = kNoSocket;
  }

  void Wake() {
    const char nudge = 0;
    sendto(wake, &nudge, 1, 0, reinterpret_cast<const sockaddr*>(&wake_address),
           sizeof wake_address);
  }

  void Drop(Connection& connection) {
    if (connection.socket != kNoSocket) CloseSocket(connection.socket);
    connection.socket = kNoSocket;
    --open;
  }

  // Nothing more is sent; the connection stays in the poll set until the
  // client has closed its side or the linger deadline comes.
  void Linger(Connection& connection) {
    ShutdownSending(connection.socket);
    connection.lingering = true;
    connection.received.clear();
    connection.deadline = Clock::now() + limits.linger;
  }

  // A short refusal, sent at once (a socket's buffer takes it whole).
  static void SendRefusal(Connection& connection, int status) {
    const std::string text = std::string("HTTP/1.1 ") + std::to_string(status) + " " +
                             StatusText(status) +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    SendSome(connection.socket, text.data(), text.size());
  }

  void Refuse(Connection& connection, int status) {
    SendRefusal(connection, status);
    Linger(connection);
  }

  // As much of the answer as the socket takes now, a few pieces at most (a
  // fast reader of a long answer leaves room for the other connections);
  // false when the client is gone.
  static bool WriteSome(Connection& connection) {
    for (int piece = 0; piece < 8 && connection.sending(); ++piece) {
      const bool in_head = connection.written < connection.answer_head.size();
      const std::string& from = in_head ? connection.answer_head : connection.answer_body;
      const std::size_t at =
          in_head ? connection.written : connection.written - connection.answer_head.size();
      const long sent = SendSome(connection.socket, from.data() + at, from.size() - at);
      if (sent < 0 && WouldBlock()) return true;
      if (sent <= 0) return false;
      connection.written += static_cast<std::size_t>(sent);
    }
    return true;
  }

  // After an answer is out: the connection waits for its next request (a
  // pipelined one may be here already), or is closed.
  void AnswerSent(Connection& connection) {
    std::string().swap(connection.answer_head);  // the memory freed, not kept
    std::string().swap(connection.answer_body);
    connection.written = 0;
    if (connection.close_after) {
      Linger(connection);
      return;
    }
    connection.started = !connection.received.empty();
    connection.deadline =
        Clock::now() + (connection.started ? limits.head_deadline : limits.idle_deadline);
  }

  // A request whose head is whole goes to a worker; a connection that has
  // one waiting in its bytes already (pipelined) too. True when the
  // connection has left the poll set.
  // A head over the limit is refused whether or not its end has come, and
  // a bare CR or LF as soon as it comes: no later byte makes it a request.
  bool TakeWholeRequest(Connection& connection) {
    if (connection.lingering || connection.sending()) return false;
    const HeadExtent extent = FindHeadEnd(connection.received, connection.scanned);
    if (extent.kind == HeadExtent::Kind::kMalformed) {
      Refuse(connection, 400);
      return false;
    }
    if ((extent.kind == HeadExtent::Kind::kWhole ? extent.size : connection.received.size()) >
        limits.max_head_bytes) {
      Refuse(connection, 431);
      return false;
    }
    if (extent.kind == HeadExtent::Kind::kPartial) {
      connection.scanned = extent.size;
      return false;
    }
    Job job;
    job.head = connection.received.substr(0, extent.size);
    connection.received.erase(0, extent.size);
    connection.scanned = 0;
    job.connection = std::move(connection);
    connection.socket = kNoSocket;
    {
      const std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
    }
    work.notify_one();
    return true;
  }

  void Answer(Job& job) {
    Connection& connection = job.connection;
    bool keep_alive = false;
    HttpRequest request;
    HttpResponse response;
    try {
      request = ParseHead(job.head);
      keep_alive = request.keep_alive;
      try {
        handler(request, response);
      } catch (...) {
        response = HttpResponse{};
        response.status = 500;
      }
      ApplyRange(request, response);
    } catch (const BadRequest& bad) {
      response.status = bad.status;
      keep_alive = false;
    }
    if (response.status == 405) response.SetHeader("Allow", "GET, HEAD");
    keep_alive = keep_alive && !stopping;
    std::string& head = connection.answer_head;
    head =
        "HTTP/1.1 " + std::to_string(response.status) + " " + StatusText(response.status) + "\r\n";
    if (!response.body.empty() || response.status == 200)
      head += "Content-Type: " + response.content_type + "\r\n";
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    head += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    if (request.method != "HEAD") connection.answer_body = std::move(response.body);
    connection.written = 0;
    connection.close_after = !keep_alive;
    // Most answers go out whole at once; the rest of one that does not is
    // left to the polling thread.
    if (!WriteSome(connection) || stopping) {
      Drop(connection);
      return;
    }
    if (connection.sending())
      connection.deadline = Clock::now() + limits.send_deadline;
    else
      AnswerSent(connection);
    {
      const std::lock_guard lock(mutex);
      returned.push_back(std::move(connection));
    }
    Wake();
  }

  void Work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex);
        work.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      if (stopping) {
        Drop(job.connection);
        continue;
      }
      Answer(job);
    }
  }

  // New connections. At the limit the connection idle the longest is
  // closed to make room, as a client keeps connections it may not use
  // again; when none is idle the newcomer is answered 503.
  void Accept(std::list<Connection>& waiting) {
    for (;;) {
      Connection connection;
      connection.socket = AcceptFrom(listener);
      if (connection.socket == kNoSocket) return;
      MakeNonBlocking(connection.socket);
      SendAtOnce(connection.socket);
      ++open;
      if (open > limits.max_connections) {
        auto oldest = waiting.end();
        for (auto it = waiting.begin(); it != waiting.end(); ++it)
          if (it->idle() && (oldest == waiting.end() || it->deadline < oldest->deadline))
            oldest = it;
        if (oldest != waiting.end()) {
          Drop(*oldest);
          waiting.erase(oldest);
        } else {
          // Closed at once: lingering here would hold a socket for every
          // connection refused.
          SendRefusal(connection, 503);
          Drop(connection);
          continue;
        }
      }
      connection.deadline = Clock::now() + limits.idle_deadline;
      waiting.push_back(std::move(connection));
    }
  }

  // Reads what has come; false when the connection is finished with here
  // (closed, or handed to a worker). A lingering connection's bytes are
  // dropped, a few chunks a turn, so that a client sending without end
  // cannot hold this thread.
  bool Receive(Connection& connection) {
    char chunk[4096];
    for (int turn = 0; !connection.lingering || turn < 16; ++turn) {
      const std::size_t room = connection.lingering
                                   ? sizeof chunk
                                   : limits.max_head_bytes + 4 - connection.received.size();
      const long got = ReceiveSome(connection.socket, chunk, std::min(sizeof chunk, room));
      if (got == 0 || (got < 0 && !WouldBlock())) {
        Drop(connection);
        return false;
      }
      if (got < 0) return true;
      if (connection.lingering) continue;
      if (!connection.started) {
        connection.started = true;
        connection.deadline = Clock::now() + limits.head_deadline;
      }
      connection.received.append(chunk, static_cast<std::size_t>(got));
      if (TakeWholeRequest(connection)) return false;
    }
    return true;
  }

  // The workers, each joined when it is destroyed: after Stop, or when
  // another could not be started.
  struct Workers {
    State& state;
    std::vector<std::unique_ptr<StackThread>> threads;
    ~Workers() {
      state.stopping = true;
      state.work.notify_all();
      threads.clear();
    }
  };

  void Serve() {
    Workers workers{*this, {}};
    for (int i = 0; i < std::max(1, limits.workers); ++i)
      workers.threads.push_back(
          std::make_unique<StackThread>(limits.worker_stack_bytes, [this] { Work(); }));
    std::list<Connection> waiting;
    std::vector<PollEntry> entries;
    std::vector<std::list<Connection>::iterator> polled;
    while (!stopping) {
      {
        const std::lock_guard lock(mutex);
        for (Connection& connection : returned) waiting.push_back(std::move(connection));
        returned.clear();
      }
      const Clock::time_point now = Clock::now();
      Clock::time_point soonest = now + std::chrono::seconds(1);
      entries.assign(2, PollEntry{});
      entries[0].fd = wake;
      entries[0].events = POLLIN;
      entries[1].fd = listener;
      entries[1].events = POLLIN;
      polled.clear();
      for (auto it = waiting.begin(); it != waiting.end();) {
        if (TakeWholeRequest(*it)) {
          it = waiting.erase(it);
          continue;
        }
        if (now >= it->deadline) {
          if (it->started && !it->lingering && !it->sending()) {
            Refuse(*it, 408);  // lingering now, with a deadline of its own
          } else {
            Drop(*it);
            it = waiting.erase(it);
            continue;
          }
        }
        soonest = std::min(soonest, it->deadline);
        PollEntry entry{};
        entry.fd = it->socket;
        entry.events = it->sending() ? POLLOUT : POLLIN;
        entries.push_back(entry);
        polled.push_back(it);
        ++it;
      }
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - now);
      if (PollSockets(entries.data(), entries.size(), static_cast<int>(wait.count()) + 1) <= 0)
        continue;
      if (entries[0].revents != 0) {
        char drain[64];
        while (ReceiveSome(wake, drain, sizeof drain) > 0) {
        }
      }
      for (std::size_t i = 0; i < polled.size(); ++i) {
        if (entries[i + 2].revents == 0) continue;
        Connection& connection = *polled[i];
        if (connection.sending()) {
          if (!WriteSome(connection)) {
            Drop(connection);
            waiting.erase(polled[i]);
          } else if (!connection.sending()) {
            AnswerSent(connection);  // its next request is looked at on the next turn
          }
        } else if (!Receive(connection)) {
          waiting.erase(polled[i]);
        }
      }
      // After the polled connections, which Accept may close one of.
      if (entries[1].revents != 0) Accept(waiting);
    }
    for (Connection& connection : waiting) Drop(connection);
    work.notify_all();
    workers.threads.clear();  // each joined
    const std::lock_guard lock(mutex);
    for (Connection& connection : returned) Drop(connection);
    returned.clear();
  }
};

HttpServer::HttpServer(HttpLimits limits, Handler handler) : state_(std::make_unique<State>()) {
  state_->limits = limits;
  state_->handler = std::move(handler);
}

HttpServer::~HttpServer() = default;

int HttpServer::Bind(const std::string& address, int port) {
  State& state = *state_;
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) return -1;
  state.listener = NewSocket(SOCK_STREAM);
  state.wake = NewSocket(SOCK_DGRAM);
  if (state.listener == kNoSocket || state.wake == kNoSocket) return -1;
#if !defined(_WIN32)
  // A port left in TIME_WAIT by an earlier viewer can be had again at once.
  const int on = 1;
  setsockopt(state.listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
  socklen_t length = sizeof where;
  if (bind(state.listener, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
      listen(state.listener, state.limits.backlog) != 0 ||
      getsockname(state.listener, reinterpret_cast<sockaddr*>(&where), &length) != 0)
    return -1;
  sockaddr_in wake{};
  wake.sin_family = AF_INET;
  wake.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  length = sizeof wake;
  if (bind(state.wake, reinterpret_cast<const sockaddr*>(&wake), sizeof wake) != 0 ||
      getsockname(state.wake, reinterpret_cast<sockaddr*>(&state.wake_address), &length) != 0)
    return -1;
  MakeNonBlocking(state.listener);
  MakeNonBlocking(state.wake);
  return ntohs(where.sin_port);
}

void HttpServer::Serve() { state_->Serve(); }

void HttpServer::Stop() {
  state_->stopping = true;
  state_->work.notify_all();
  if (state_->wake != kNoSocket) state_->Wake();
}
