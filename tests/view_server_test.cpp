// The server of vyn view, through HTTP as the page uses it: the access
// token, that only the inputs are served and only by number, the pixel
// limit, and the archive plug-in's calls kept apart under parallel requests.
#include "host/view/view_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "arc_writer.h"
#include "gp8_writer.h"
#include "host_test_support.h"
#include "raw_client.h"

namespace {

// Every request the tests make carries this value, in the query or in X-Vyn-Token. The refusal
// cases derive wrong tokens from it by changing only its first or its last character, so they stay
// the same length and differ by one digit.
constexpr char kToken[] = "0123456789abcdef0123456789abcdef";

// Byte i is i * 7 + seed, cut to 8 bits; for example, Pattern(3, 1) gives 1, 8, 15. A given count
// and seed always give the same bytes, so tests rebuild expected contents from them, such as
// Pattern(40, 12) for Y.DAT. Different seeds keep members apart by content.
Bytes Pattern(std::size_t count, unsigned seed) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + seed);
  return bytes;
}

// Drops every complaint. Start checks the gathered inputs by their count instead.
void Quiet(const std::string&) {}

// The picture file's name, with a tilde: printable, so kept in a download's
// plain file name, though escaped in its encoded one; on Linux also with what
// the plain name must not carry (a quote, a backslash, control bytes, UTF-8).
#if defined(_WIN32)
const std::string kAlone = "alone~.GP8";
#else
// Both expected Content-Disposition headers in ServesTheInputsByNumberAndNothingElse spell out
// these bytes one by one, so a change here must be made there too.
const std::string kAlone = "alone~ \"\\\x1F\x7F\xC3\xA9.GP8";
#endif

// Two archives, one with a scrambled directory and one plain, so that an
// extraction that follows the other archive's recognition reads its
// directory wrongly; and a picture file.
class ViewServerTest : public ::testing::Test {
 protected:
  // Each test calls this before any request, with options that lower a limit where the test needs
  // it. The files are written first because GatherInputs reads them. The ASSERT_EQ returns only
  // from Start, so on a wrong count server_ stays null and TearDown has nothing to stop.
  void Start(ViewOptions options = {}) {
    WriteBytes(scratch_.File("plain.ARC"), BuildArchive(plain_));
    WriteBytes(scratch_.File("mixed.ARC"), BuildArchive(scrambled_, true));
    WriteBytes(scratch_.File(kAlone), LiteralPicture(3, 2, Pattern(6, 40)));
    WriteBytes(scratch_.File("shared.ARC"), SharedArchive());
    // The plug-ins decide which files count as archives or pictures; GatherInputs and the server
    // both use them.
    plugins_ = LoadPlugins(ProgramDirectory());
    // plain.ARC is named on its own and again through the directory, so it is both input 0 and
    // input 3. In the URLs, the first number picks one of these five inputs: 1 is the picture, 2
    // is mixed.ARC and 4 is shared.ARC.
    std::vector<ViewInput> inputs = GatherInputs(
        plugins_, {scratch_.File("plain.ARC"), scratch_.path().string()}, false, Quiet);
    // plain.ARC by name, then the directory: the picture (kAlone), mixed.ARC, plain.ARC,
    // shared.ARC.
    ASSERT_EQ(inputs.size(), 5u);
    // kToken, given here, is the token that the token cases expect to see accepted.
    server_ = std::make_unique<ViewServer>(plugins_, std::move(inputs), options, kToken);
    // Port 0 lets the system pick a free port; the port it returns is used by every client and
    // Host header.
    port_ = server_->Bind(0);
    // Serve blocks this thread until TearDown calls Stop.
    serving_ = std::thread([this] { server_->Serve(); });
  }

  void TearDown() override {
    // Nothing to stop when Start never ran or its assertion returned before the server was made.
    if (server_ == nullptr) return;
    // Stop must come first; otherwise join would wait on a Serve that never returns.
    server_->Stop();
    serving_.join();
  }

  // A fresh client for each call. The 5-second connection timeout makes a server that is gone fail
  // a test rather than hang it.
  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(5);
    return client;
  }

  // The status of a GET with the token in the query.
  int Status(const std::string& path) {
    // Picks '?' or '&' by whether the path already has a query. The result -1 means no answer came
    // at all, which no HTTP status can be.
    const auto result =
        Client().Get(path + (path.find('?') == std::string::npos ? "?t=" : "&t=") + kToken);
    return result ? result->status : -1;
  }

  // Three records at one position, as other tools write them: the whole
  // extent, the picture at its start, and the picture cut short.
  Bytes SharedArchive() const {
    // The picture followed by 10 bytes of 0xEE. All three entries start at 64, which is 4 + 3 ×
    // 20, the end of a three-entry head as NestedArchives counts it. ALL.DAT covers size + 10
    // bytes, PIC.GP8 exactly the picture, and CUT.GP8 five bytes less.
    Bytes data = shared_picture_;
    data.insert(data.end(), 10, 0xEE);
    const auto size = static_cast<std::uint32_t>(shared_picture_.size());
    return ArcImage(3,
                    {ArcEntry("ALL.DAT", size + 10, 64), ArcEntry("PIC.GP8", size, 64),
                     ArcEntry("CUT.GP8", size - 5, 64)},
                    false, data);
  }

  // Archives inside an archive: LOOP.ARC is the whole of NEST.ARC again
  // (nesting without end), IN.ARC a scrambled archive two levels down, and
  // BAD.ARC one whose members run past its end.
  static Bytes NestedArchives() {
    // Y.DAT is Pattern(40, 12), which the range and depth tests rebuild as the expected bytes.
    const Bytes inner = BuildArchive(
        {{"X.GP8", LiteralPicture(2, 1, Pattern(2, 11))}, {"Y.DAT", Pattern(40, 12)}}, true);
    Bytes bad = BuildArchive({{"P.DAT", Pattern(30, 13)}, {"Q.DAT", Pattern(30, 14)}});
    // Keeps the two-entry head and only 10 of P.DAT's 30 bytes, so P.DAT runs past the end; the
    // depth test expects that reason.
    bad.resize(4 + 2 * 20 + 10);
    Bytes data = inner;
    data.insert(data.end(), bad.begin(), bad.end());
    // The three-entry head plus all the data: exactly the size of NEST.ARC itself. LOOP.ARC, at
    // offset 0 with this size, therefore reopens to the same three members at every level.
    const auto total = static_cast<std::uint32_t>(4 + 3 * 20 + data.size());
    const auto in_size = static_cast<std::uint32_t>(inner.size());
    // BAD.ARC begins right after the inner archive, at 64 + in_size.
    return ArcImage(3,
                    {ArcEntry("LOOP.ARC", total, 0), ArcEntry("IN.ARC", in_size, 64),
                     ArcEntry("BAD.ARC", static_cast<std::uint32_t>(bad.size()), 64 + in_size)},
                    false, data);
  }

  // 5 by 4, the geometry the test of the cut record expects to be reported.
  Bytes shared_picture_ = LiteralPicture(5, 4, Pattern(20, 8));
  // The vector's order gives the member numbers in the URLs: 0 ONE.GP8, 1 TWO.DAT, 2 WIDE.GP8, 3
  // NEST.ARC. WIDE.GP8 declares 2000 by 2000 pixels, which the pixel-limit test expects to see
  // refused from that declared size. These initialisers run before Start reads them.
  std::vector<ArcMember> plain_ = {
      {"ONE.GP8", LiteralPicture(4, 3, Pattern(12, 1))},
      {"TWO.DAT", Pattern(3000, 2)},
      {"WIDE.GP8", Gp8File(0, 0, 2000, 2000, LiteralStream(Pattern(8, 3)))},
      {"NEST.ARC", NestedArchives()}};
  // Written with a scrambled directory as mixed.ARC, input 2. D.DAT is a single byte.
  std::vector<ArcMember> scrambled_ = {{"A.DAT", Pattern(500, 4)},
                                       {"B.DAT", Pattern(700, 5)},
                                       {"C.GP8", LiteralPicture(2, 2, Pattern(4, 6))},
                                       {"D.DAT", {0x44}}};
  // Members are destroyed in reverse order, so server_ goes before plugins_ and the scratch
  // directory; keep this order.
  ScratchDirectory scratch_;
  PluginSet plugins_;
  std::unique_ptr<ViewServer> server_;
  int port_ = 0;
  // Destroying a std::thread that is still joinable calls std::terminate, so TearDown must join
  // it.
  std::thread serving_;
};

TEST_F(ViewServerTest, AnswersOnlyRequestsThatCarryTheTokenAndNameThisHost) {
  Start();
  const std::string here = "127.0.0.1:" + std::to_string(port_);
  const std::string token = kToken;
  // Paths just within the 16 KiB head, as a page on any site can make the
  // browser send: a matcher that recursed once a segment would overflow a
  // worker's 1 MiB stack and end the viewer, and the rows after these
  // would find no server.
  std::string numbers = "/api/picture/0";
  while (numbers.size() < 15800) numbers += "/0";
  // One long segment, for a path matcher that loops over characters instead of segments.
  const std::string letters = "/" + std::string(15000, 'a');
  struct Case {
    const char* what;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  // The token is checked before routing: without it an unknown path answers 403. With it, the same
  // long number path answers 404. The page and its script need no token, and an unknown page file
  // answers 404 even without one. A Host header naming another name or port is refused even when
  // the token is right.
  const std::vector<Case> cases = {
      {"no token", "/api/inputs", {}, 403},
      {"a token with its first digit off",
       "/api/inputs?t=" + std::string(token[0] == '0' ? "1" : "0") + token.substr(1),
       {},
       403},
      {"a token with its last digit off",
       "/api/inputs?t=" + token.substr(0, token.size() - 1) + (token.back() == '0' ? "1" : "0"),
       {},
       403},
      {"a cookie, as an older viewer set it",
       "/api/inputs",
       {{"Cookie", "vyn_token_" + std::to_string(port_) + "=" + token}},
       403},
      {"the token in the header", "/api/inputs", {{"X-Vyn-Token", token}}, 200},
      {"the token in the query", "/download/0/1/original?t=" + token, {}, 200},
      {"no token for a path that is not there", "/no-such-thing", {}, 403},
      {"no token for thousands of numbers", numbers, {}, 403},
      {"no token for thousands of letters", letters, {}, 403},
      {"thousands of letters as a page file", letters + ".js", {}, 404},
      {"thousands of numbers with the token", numbers, {{"X-Vyn-Token", token}}, 404},
      {"another site's name",
       "/api/inputs",
       {{"Host", "evil.example:" + std::to_string(port_)}, {"X-Vyn-Token", token}},
       403},
      {"another port",
       "/api/inputs",
       {{"Host", "127.0.0.1:" + std::to_string(port_ + 1)}, {"X-Vyn-Token", token}},
       403},
      {"localhost",
       "/api/inputs",
       {{"Host", "localhost:" + std::to_string(port_)}, {"X-Vyn-Token", token}},
       200},
      {"localhost in capitals, as host names do not differ by case",
       "/api/inputs",
       {{"Host", "LOCALHOST:" + std::to_string(port_)}, {"X-Vyn-Token", token}},
       200},
      // The page's own files hold nothing of the inputs; the page that
      // loads them takes the token from its address.
      {"the page", "/", {}, 200},
      {"the page's script", "/view.js", {}, 200},
      {"a page file that is not there", "/missing.js", {}, 404},
      {"the page under another name",
       "/",
       {{"Host", "evil.example:" + std::to_string(port_)}},
       403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    httplib::Headers headers = c.headers;
    // Every request offers compression so that each answer, refusals included, can be checked for
    // the absence of Content-Encoding.
    headers.emplace("Accept-Encoding", "br, gzip, deflate");
    const auto answer = Client().Get(c.path, headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    // The table holds only 200, 403 and 404, so every other status here means 200 and the reason
    // "OK".
    EXPECT_EQ(answer->reason, c.status == 403 ? "Forbidden" : c.status == 404 ? "Not Found" : "OK");
    EXPECT_FALSE(answer->has_header("Set-Cookie"));
    EXPECT_FALSE(answer->has_header("Content-Encoding")) << "nothing is compressed on loopback";
    EXPECT_EQ(answer->get_header_value("X-Frame-Options"), "DENY");
    EXPECT_EQ(answer->get_header_value("Referrer-Policy"), "no-referrer");
    // Exactly one Cache-Control header, however the answer was made.
    EXPECT_EQ(answer->get_header_value_count("Cache-Control"), 1u);
  }
  // Tokens are 32 hex digits, a new one each time.
  const std::string made = MakeAccessToken();
  EXPECT_EQ(made.size(), 32u);
  EXPECT_EQ(made.find_first_not_of("0123456789abcdef"), std::string::npos) << made;
  // Two calls must differ; equal results would mean the token is not made anew.
  EXPECT_NE(made, MakeAccessToken());
  // Fetched without a token, as the page is.
  const auto page = Client().Get("/");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"),
            std::string::npos);
}

// The forwarding page's one-time code gives the token once, to the first
// right guess; a wrong one spends nothing, and none was offered before.
TEST_F(ViewServerTest, TradesItsOneTimeCodeForTheTokenOnce) {
  Start();
  // Unlike kToken, so the row that offers the token as the code shows that the token is not
  // accepted in its place.
  const std::string code = "fedcba9876543210fedcba9876543210";
  const auto session = [&](const std::string& given) {
    const auto answer = Client().Get("/api/session", {{"X-Vyn-Code", given}});
    return answer ? answer->status : -1;
  };
  // Before OfferOneTimeCode even the right code is refused.
  EXPECT_EQ(session(code), 403) << "no code offered yet";
  int used = 0;
  // The callback counts trades in `used`; the table expects it to run once, at the first
  // successful trade.
  server_->OfferOneTimeCode(code, [&used] { ++used; });
  struct Case {
    std::string given;
    int status;
    int used;
  };
  // The rows share one server and run in order. The wrong guesses come first and leave `used` at
  // 0; the right code then succeeds once, and the same code again is refused with `used` still 1.
  const std::vector<Case> cases = {
      {"", 403, 0},
      {code.substr(1), 403, 0},
      {"1" + code.substr(1), 403, 0},
      {kToken, 403, 0},
      {code, 200, 1},
      {code, 403, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    // Only the successful trade has a body worth reading: the token, with no-store caching.
    if (c.status == 200) {
      const auto answer = Client().Get("/api/session", {{"X-Vyn-Code", c.given}});
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(nlohmann::json::parse(answer->body)["token"], kToken);
      EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-store");
    } else {
      EXPECT_EQ(session(c.given), c.status);
    }
    EXPECT_EQ(used, c.used);
  }
}

TEST_F(ViewServerTest, ServesOneRangeOfADownloadAtMost) {
  Start();
  // plain_[1] is member 1 of input 0.
  const Bytes& whole = plain_[1].data;  // TWO.DAT, 3000 bytes
  const Bytes deep = Pattern(40, 12);   // Y.DAT in IN.ARC in NEST.ARC
  const std::string two = "/download/0/1/original";
  // Input 0, NEST.ARC (member 3), IN.ARC (1), Y.DAT (1).
  const std::string in = "/download/0/3/1/1/original";
  const std::string looped = "/download/0/3/0/0/1/1/original";  // through LOOP.ARC twice
  struct Case {
    std::string path;
    const char* range;
    int status;
    std::size_t first, count;
    const char* content_range;
  };
  // An end past the size is clipped: 100-99999 becomes 100-2999, 2900 bytes. A suffix -5 gives the
  // last 5 bytes, 2995-2999. Several ranges, or one that does not parse, give the whole file as
  // 200. A start at the size, such as 3000 of 3000, gives 416 with an empty body, hence first and
  // count 0.
  const std::vector<Case> cases = {
      {two, "bytes=0-9", 206, 0, 10, "bytes 0-9/3000"},
      {two, "bytes=2990-", 206, 2990, 10, "bytes 2990-2999/3000"},
      {two, "bytes=-5", 206, 2995, 5, "bytes 2995-2999/3000"},
      {two, "bytes=100-99999", 206, 100, 2900, "bytes 100-2999/3000"},
      {two, "bytes=0-9,20-29", 200, 0, 3000, ""},  // several: the whole, never a multipart
      {two, "bytes=0-0,0-0,0-0,0-0,0-0,0-0,0-0,0-0,0-0,0-0,0-0,0-0,0-0,0-0,0-0", 200, 0, 3000, ""},
      {two, "bytes=3000-", 416, 0, 0, "bytes */3000"},
      {in, "bytes=3-9", 206, 3, 7, "bytes 3-9/40"},
      {in, "bytes=-1", 206, 39, 1, "bytes 39-39/40"},
      {in, "bytes=40-", 416, 0, 0, "bytes */40"},
      {looped, "bytes=30-99", 206, 30, 10, "bytes 30-39/40"},
      {looped, "bytes=x", 200, 0, 40, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.range);
    // Rows that do not ask for TWO.DAT all ask for Y.DAT.
    const Bytes& bytes = c.path == two ? whole : deep;
    const auto answer = Client().Get(c.path + "?t=" + kToken, {{"Range", c.range}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->reason, c.status == 206   ? "Partial Content"
                              : c.status == 416 ? "Range Not Satisfiable"
                                                : "OK");
    EXPECT_EQ(answer->get_header_value("Content-Range"), c.content_range);
    // The body must equal exactly bytes [first, first + count) of the member.
    EXPECT_EQ(Bytes(answer->body.begin(), answer->body.end()),
              Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(c.first),
                    bytes.begin() + static_cast<std::ptrdiff_t>(c.first + c.count)));
  }
}

TEST_F(ViewServerTest, ServesTheInputsByNumberAndNothingElse) {
  Start();
  EXPECT_EQ(Status("/download/0/1/original"), 200);
  const auto bytes = Client().Get(std::string("/download/0/1/original?t=") + kToken);
  EXPECT_EQ(Bytes(bytes->body.begin(), bytes->body.end()), plain_[1].data);
  EXPECT_EQ(bytes->get_header_value("Content-Disposition"),
            "attachment; filename=\"TWO.DAT\"; filename*=UTF-8''TWO.DAT");
  // The header as sent: the test client would decode its %-escapes.
  for (const char* as : {"original", "png", "bmp"}) {
    // Connection: close, so ReadToEnd ends at the server's close rather than at the timeout.
    RawClient raw(port_);
    ASSERT_TRUE(raw.Send(std::string("GET /download/1/") + as +
                         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                         "\r\nX-Vyn-Token: " + kToken + "\r\nConnection: close\r\n\r\n"));
    const std::string answer = raw.ReadToEnd();
    // "original" answers with the file's own extension, GP8; the others are converted and take
    // their format's extension.
    const std::string type = as == std::string("original") ? "GP8" : as;
    // The body starts after the first blank line, which ends the head.
    const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
    // A PNG begins with 0x89 'P' and a BMP with "BM".
    const std::string magic = type == "png"   ? std::string("\x89P")
                              : type == "bmp" ? std::string("BM")
                                              : std::string(2, '\0');  // the picture at 0,0
    EXPECT_EQ(body.substr(0, 2), magic) << "the file asked for";
#if defined(_WIN32)
    const std::string expected =
        "attachment; filename=\"alone~." + type + "\"; filename*=UTF-8''alone%7E." + type;
#else
    // The tilde and the space stay in the plain name, and each of the six later bytes (quote,
    // backslash, 0x1F, 0x7F and the two UTF-8 bytes) becomes '_'. The encoded name percent-escapes
    // every one of them, the tilde too.
    const std::string expected = "attachment; filename=\"alone~ ______." + type +
                                 "\"; filename*=UTF-8''alone%7E%20%22%5C%1F%7F%C3%A9." + type;
#endif
    EXPECT_NE(answer.find("\r\nContent-Disposition: " + expected + "\r\n"), std::string::npos)
        << answer.substr(0, answer.find("\r\n\r\n"));
  }
  // Each must answer 404. These include member 4 of plain.ARC's four members (0 to 3), an archive
  // input asked for as one file, a member of the lone picture, input 7 of five, negative and
  // overflowing numbers, .. paths, paths escaped with %2e, a differently cased file, and extra or
  // missing segments.
  for (const char* path : {"/download/0/4/original",
                           "/download/4/original",
                           "/download/0/original",
                           "/download/1/0/original",
                           "/api/picture/0/-1",
                           "/api/picture/0/99999999999",
                           "/api/picture/0/99999999999999999999999",
                           "/api/thumb/7",
                           "/etc/passwd",
                           "/../../etc/passwd",
                           "/download/0/1/../../../etc/passwd",
                           "/download/0/1/original/../../x",
                           "/%2e%2e/%2e%2e/etc/passwd",
                           "/api/file?path=/etc/passwd",
                           "/page/../CMakeLists.txt",
                           "/missing.js",
                           "/.js",
                           "/view.JS",
                           "/api/inputs/0",
                           "/api/inputs/",
                           "/api/pictures/0",
                           "/api/members/0",
                           "/api/thumb/0//0",
                           "/download/0/1/",
                           "/download/0/1/png/original",
                           "/download/original"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Status(path), 404);
  }
}

TEST_F(ViewServerTest, RefusesPicturesBeyondThePixelLimitWithTheReason) {
  ViewOptions options;
  // ONE.GP8 sits exactly at the limit and is still served, so the limit includes its own value.
  options.max_pixels = 4 * 3;  // ONE.GP8's pixel block exactly
  Start(options);
  // Every route that would decode WIDE.GP8 answers 413. Each time the body is JSON naming the size
  // and the option to raise, and it still carries the width.
  for (const char* path : {"/api/picture/0/2", "/api/thumb/0/2", "/download/0/2/png"}) {
    SCOPED_TRACE(path);
    const auto answer = Client().Get(path + std::string("?t=") + kToken);
    EXPECT_EQ(answer->status, 413);
    EXPECT_NE(answer->body.find("2000x2000"), std::string::npos) << answer->body;
    EXPECT_NE(answer->body.find("--max-pixels"), std::string::npos) << answer->body;
    EXPECT_EQ(nlohmann::json::parse(answer->body)["picture"]["width"], 2000);
  }
  EXPECT_EQ(Status("/api/picture/0/0"), 200);
  // Listing the nested archive decodes no picture, so the limit does not apply to it.
  EXPECT_EQ(Status("/api/members/0/3"), 200);
  EXPECT_EQ(Status("/api/picture/0/1"), 422) << "TWO.DAT is no picture";
}

TEST_F(ViewServerTest, RefusesArchivesInsideArchivesBeyondTheSizeLimit) {
  ViewOptions options;
  // NEST.ARC holds a 64-byte head plus the inner archive and the 54 bytes of BAD.ARC, more than
  // 100.
  options.max_nested_bytes = 100;
  Start(options);
  const auto answer = Client().Get(std::string("/api/members/0/3?t=") + kToken);
  EXPECT_EQ(answer->status, 413);
  EXPECT_NE(answer->body.find("inside another archive"), std::string::npos) << answer->body;
}

TEST_F(ViewServerTest, GivesPaletteAndIndexesTopRowFirst) {
  Start();
  const auto answer = Client().Get(std::string("/api/picture/0/0?t=") + kToken);
  ASSERT_EQ(answer->status, 200);
  const std::string& body = answer->body;
  // A 16-byte head of four little-endian 32-bit values, 256 × 3 palette bytes, then 4 × 3 index
  // bytes.
  ASSERT_EQ(body.size(), 16u + 768u + 12u);
  // Reads four bytes at `at`, least significant first.
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(body[at]) |
                                      static_cast<unsigned char>(body[at + 1]) << 8 |
                                      static_cast<unsigned char>(body[at + 2]) << 16 |
                                      static_cast<unsigned char>(body[at + 3]) << 24);
  };
  EXPECT_EQ(u32(0), 4u);
  EXPECT_EQ(u32(4), 3u);
  EXPECT_EQ(u32(8), 8u);
  EXPECT_EQ(u32(12), 256u);
  const Bytes palette = TestPalette();  // blue, green, red, 0 per entry
  for (std::size_t i = 0; i < 256; ++i) {
    // The table stores each entry blue first; the answer gives red first and blue third.
    EXPECT_EQ(static_cast<unsigned char>(body[16 + 3 * i]), palette[4 * i + 2]);
    EXPECT_EQ(static_cast<unsigned char>(body[16 + 3 * i + 2]), palette[4 * i]);
  }
  // The stream's first row is the picture's bottom row; the page draws the
  // top row first.
  const Bytes stream_rows = Pattern(12, 1);
  Bytes top_first;
  // Counts rows 2, 1, 0, each 4 bytes wide, so stream row 2 comes out first.
  for (std::size_t row = 3; row-- > 0;)
    top_first.insert(top_first.end(), stream_rows.begin() + static_cast<std::ptrdiff_t>(row * 4),
                     stream_rows.begin() + static_cast<std::ptrdiff_t>(row * 4 + 4));
  EXPECT_EQ(Bytes(body.begin() + 16 + 768, body.end()), top_first);

  // Each picture's thumbnail is its own PNG, here of its own size (smaller
  // than a thumbnail's bound), and asked again it is the same.
  struct Thumb {
    std::string path;
    std::uint32_t width, height;
  };
  std::vector<std::string> thumbs;
  // Input 0's ONE.GP8, then the lone picture, then ONE.GP8 again, to compare a repeat.
  for (const Thumb& t : {Thumb{"/api/thumb/0/0", 4, 3}, Thumb{"/api/thumb/1", 3, 2},
                         Thumb{"/api/thumb/0/0", 4, 3}}) {
    SCOPED_TRACE(t.path);
    const auto thumb = Client().Get(t.path + "?t=" + kToken);
    ASSERT_EQ(thumb->status, 200);
    const Bytes png(thumb->body.begin(), thumb->body.end());
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 8),
              (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    // A PNG keeps its width in bytes 16 to 19 and its height in bytes 20 to 23, most significant
    // first. For sizes under 256, the last byte of each is the whole value.
    EXPECT_EQ(png[19], t.width);
    EXPECT_EQ(png[23], t.height);
    thumbs.push_back(thumb->body);
  }
  EXPECT_NE(thumbs[0], thumbs[1]);
  EXPECT_EQ(thumbs[0], thumbs[2]);
}

TEST_F(ViewServerTest, MembersSharingAPositionKeepTheirOwnBytes) {
  Start();
  const auto get = [&](const std::string& path) { return Client().Get(path + "?t=" + kToken); };
  const auto listing = nlohmann::json::parse(get("/api/inputs")->body);
  std::vector<bool> pictures;
  // Input 4 is shared.ARC. ALL.DAT is also marked as a picture because it starts with the
  // picture's header.
  for (const auto& member : listing[4]["members"]) pictures.push_back(member["picture"]);
  EXPECT_EQ(pictures, (std::vector<bool>{true, true, true}));  // by their heads

  const auto picture = get("/download/4/1/original");
  EXPECT_EQ(Bytes(picture->body.begin(), picture->body.end()), shared_picture_);
  // ALL.DAT is the picture plus the 10 filler bytes.
  EXPECT_EQ(get("/download/4/0/original")->body.size(), shared_picture_.size() + 10);
  EXPECT_EQ(get("/api/picture/4/1")->status, 200);
  // The cut one is refused with the reason the command line gives.
  const auto cut = get("/api/picture/4/2");
  EXPECT_EQ(cut->status, 422);
  EXPECT_NE(cut->body.find("CUT.GP8: the image plug-in could not decode it: its pixel stream"),
            std::string::npos)
      << cut->body;
  // What its header tells is given still: the geometry, and the palette.
  const auto known = nlohmann::json::parse(cut->body)["picture"];
  EXPECT_EQ(known["width"], 5);
  EXPECT_EQ(known["height"], 4);
  // Six hex digits per entry, in red-green-blue order; snprintf builds the expected digits from
  // the blue-first table, and the 7th byte holds its terminator.
  const std::string palette = known["palette"];
  const Bytes expected = TestPalette();  // blue, green, red, 0 per entry
  ASSERT_EQ(palette.size(), 256u * 6);
  for (std::size_t i : {0u, 1u, 77u, 255u}) {
    char rgb[7];
    std::snprintf(rgb, sizeof rgb, "%02x%02x%02x", expected[4 * i + 2], expected[4 * i + 1],
                  expected[4 * i]);
    EXPECT_EQ(palette.substr(6 * i, 6), rgb) << "entry " << i;
  }
}

TEST_F(ViewServerTest, OpensArchivesInsideArchivesToABoundedDepth) {
  Start();
  const auto get = [&](const std::string& path) { return Client().Get(path + "?t=" + kToken); };
  const auto names = [](const std::string& body) {
    std::string found;
    const auto listing = nlohmann::json::parse(body);
    for (const auto& member : listing["members"])
      found += member["name"].get<std::string>() + (member.value("archive", false) ? "/ " : " ");
    return found;
  };
  EXPECT_EQ(
      nlohmann::json::parse(get("/api/inputs")->body)[0]["members"][3].value("archive", false),
      true);
  std::string loop = "/0/3";
  // Input 0, then NEST.ARC and 15 LOOP.ARC: sixteen archives opened inside plain.ARC. The row that
  // adds one more /0 is refused.
  for (int level = 1; level < 16; ++level) loop += "/0";  // LOOP.ARC within LOOP.ARC ...
  struct Case {
    std::string path;
    int status;
    std::string holds;  // the member names, or part of the reason
  };
  // names() puts "/ " after an archive member and " " after any other member.
  const std::vector<Case> cases = {
      {"/api/members/0/3", 200, "LOOP.ARC/ IN.ARC/ BAD.ARC/ "},
      {"/api/members/0/3/1", 200, "X.GP8 Y.DAT "},
      {"/api/members/0/3/0/0/0/1", 200, "X.GP8 Y.DAT "},
      {"/api/members" + loop, 200, "LOOP.ARC/ IN.ARC/ BAD.ARC/ "},
      {"/api/members" + loop + "/0", 422, "more than 16 archives deep"},
      {"/api/members/0/3/2", 200, "P.DAT Q.DAT "},
      {"/download/0/3/2/0/original", 422, "P.DAT runs past the end of the archive it is in"},
      {"/api/members/0/1", 404, "TWO.DAT is not an archive"},
      {"/api/members/0/3/1/0", 404, "X.GP8 is not an archive"},
      {"/api/members/0/3/9", 404, "no such member"},
      {"/api/picture/0/3/1/0", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto answer = get(c.path);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
    // Only successful listings are compared by their names. Any other answer is searched for the
    // text, and an empty text is found in any body.
    if (c.path.find("/api/members") == 0 && c.status == 200)
      EXPECT_EQ(names(answer->body), c.holds);
    else
      EXPECT_NE(answer->body.find(c.holds), std::string::npos) << answer->body;
  }
  const auto bytes = get("/download/0/3/1/1/original");
  EXPECT_EQ(Bytes(bytes->body.begin(), bytes->body.end()), Pattern(40, 12));
}

TEST_F(ViewServerTest, ReadsAnInputAgainWhenItChangesOnDisk) {
  Start();
  const auto get = [&](const std::string& path) { return Client().Get(path + "?t=" + kToken); };
  const auto json = [&](const std::string& path) { return nlohmann::json::parse(get(path)->body); };
  // No input has been reread yet.
  EXPECT_EQ(json("/api/generation")["generation"], 0);
  WriteBytes(scratch_.File("plain.ARC"),
             BuildArchive({{"NEW.DAT", Pattern(10, 20)}, {"TWO.DAT", Pattern(5, 21)}}));
  std::filesystem::remove(scratch_.File(kAlone));
  // Numbers from the old listing are refused, with the reason, once.
  const auto stale = get("/download/0/1/original");
  EXPECT_EQ(stale->status, 409);
  EXPECT_NE(stale->body.find("plain.ARC changed on disk"), std::string::npos) << stale->body;
  const auto listing = json("/api/inputs");
  EXPECT_EQ(listing[0]["members"][0]["name"], "NEW.DAT");
  EXPECT_EQ(listing[0]["generation"], 1);
  // Input 3 is the same plain.ARC seen through the directory, so it is reread too.
  EXPECT_EQ(listing[3]["members"][0]["name"], "NEW.DAT") << "the same file in the directory";
  EXPECT_TRUE(listing[1].contains("error")) << "alone.GP8 is gone";
  const auto state = json("/api/generation");
  // The total of 3 matches the three inputs marked 1: plain.ARC twice and the deleted picture.
  EXPECT_EQ(state["generation"], 3);
  EXPECT_EQ(state["inputs"], nlohmann::json::parse("[1, 1, 0, 1, 0]"));
  const auto bytes = get("/download/0/0/original");
  EXPECT_EQ(Bytes(bytes->body.begin(), bytes->body.end()), Pattern(10, 20));
  // The deleted picture, input 1, now answers 422.
  EXPECT_EQ(get("/api/picture/1")->status, 422);
}

TEST_F(ViewServerTest, KeepsArchiveCallsApartUnderParallelRequests) {
  Start();
  // Members of the plain and the scrambled archive asked for at once, over
  // and over: each answer must be its member's bytes.
  struct Ask {
    std::string path;
    const Bytes* expected;
  };
  // The asks alternate between plain.ARC (inputs 0 and 3) and mixed.ARC (input 2), so calls for
  // plain and scrambled directories run interleaved.
  const std::vector<Ask> asks = {{"/download/0/1/original", &plain_[1].data},
                                 {"/download/2/0/original", &scrambled_[0].data},
                                 {"/download/3/1/original", &plain_[1].data},
                                 {"/download/2/1/original", &scrambled_[1].data},
                                 {"/download/2/2/original", &scrambled_[2].data},
                                 {"/download/2/3/original", &scrambled_[3].data}};
  std::atomic<int> wrong{0};
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&, c] {
      auto client = Client();
      for (int i = 0; i < 120; ++i) {
        // Each thread starts at a different offset c, so at any moment the threads ask for
        // different members.
        const Ask& ask = asks[static_cast<std::size_t>(c + i) % asks.size()];
        const auto answer = client.Get(ask.path + "?t=" + kToken);
        ++answered;
        if (!answer || answer->status != 200 ||
            Bytes(answer->body.begin(), answer->body.end()) != *ask.expected)
          ++wrong;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  // 8 × 120 = 960 confirms that every request came back before `wrong` is judged.
  EXPECT_EQ(answered.load(), 8 * 120);
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

namespace {

TEST(ViewInputs, FindsArchivesAndPicturesInDirectoriesByContent) {
  ScratchDirectory scratch;
  std::filesystem::create_directory(scratch.path() / "deeper");
  // Names that say the opposite of what the files are.
  WriteBytes(scratch.File("picture.txt"), LiteralPicture(2, 1, Pattern(2, 9)));
  WriteBytes(scratch.File("notes.ARC"), TextBytes("just some words, no archive"));
  WriteBytes(scratch.File("b.bin"),
             BuildArchive({{"X.GP8", LiteralPicture(1, 1, {7})}, {"Y.TXT", TextBytes("text")}}));
  WriteBytes(scratch.File("deeper/inner.GP8"), LiteralPicture(1, 1, {3}));
  const PluginSet plugins = LoadPlugins(ProgramDirectory());
  const auto names = [](const std::vector<ViewInput>& inputs) {
    std::vector<std::string> found;
    for (const ViewInput& input : inputs) found.push_back(BaseName(input.path));
    return found;
  };
  std::vector<std::string> complaints;
  const auto complain = [&](const std::string& message) { complaints.push_back(message); };

#if !defined(_WIN32)
  // Counts this process's open file descriptors, to compare before and after gathering.
  const auto open_files = [] {
    const std::filesystem::directory_iterator fds("/proc/self/fd");
    return std::distance(begin(fds), end(fds));
  };
  const auto open_before = open_files();
#endif
  // false: only the top level, so deeper/inner.GP8 appears only in the second call, which passes
  // true.
  const auto flat = GatherInputs(plugins, {scratch.path().string()}, false, complain);
#if !defined(_WIN32)
  EXPECT_EQ(open_files(), open_before) << "every file read is closed again";
#endif
  // notes.ARC is dropped because its content is no archive; the rest come sorted by name.
  EXPECT_EQ(names(flat), (std::vector<std::string>{"b.bin", "picture.txt"}));
  ASSERT_EQ(flat[0].kind, ViewInput::Kind::kArchive);
  ASSERT_EQ(flat[0].members.size(), 2u);
  EXPECT_TRUE(flat[0].members[0].picture);
  EXPECT_FALSE(flat[0].members[1].picture);
  EXPECT_EQ(flat[1].kind, ViewInput::Kind::kPicture);
  EXPECT_TRUE(complaints.empty()) << "files a directory holds are passed over quietly";

  const auto deep = GatherInputs(plugins, {scratch.path().string()}, true, complain);
  EXPECT_EQ(names(deep), (std::vector<std::string>{"b.bin", "inner.GP8", "picture.txt"}));

  // A file named on the command line that nothing recognises is reported.
  const auto named =
      GatherInputs(plugins, {scratch.File("notes.ARC"), scratch.File("none")}, false, complain);
  EXPECT_TRUE(named.empty());
  ASSERT_EQ(complaints.size(), 2u);
  EXPECT_NE(complaints[0].find("not recognised"), std::string::npos) << complaints[0];
}

}  // namespace
