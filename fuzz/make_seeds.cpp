// Writes the fuzzers' seed corpora: archives and pictures made by the
// project's own writers, plain and scrambled, of several shapes, raw inputs
// for the round-trip harnesses, and request heads as browsers send them to
// the viewer.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_inputs.h"

namespace {

namespace fs = std::filesystem;

// Creates the directory and its parents before opening, so a harness's corpus directory need not
// exist yet; truncating means a second run overwrites each seed of the same name instead of adding
// to it.
void Save(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The string's bytes alone, with no terminating NUL.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Member i is named M<i>.DAT and holds size + i copies of the letter 'a' + i % 26, so sizes and
// contents differ between neighbours: Members(40, 3) runs from M0.DAT, 3 bytes of 'a', to M39.DAT,
// 42 bytes of 'n'.
std::vector<std::pair<std::string, Bytes>> Members(int count, std::size_t size) {
  std::vector<std::pair<std::string, Bytes>> members;
  for (int i = 0; i < count; ++i) {
    Bytes data(size + static_cast<std::size_t>(i), static_cast<unsigned char>('a' + i % 26));
    members.push_back({"M" + std::to_string(i) + ".DAT", data});
  }
  return members;
}

}  // namespace

// Takes exactly one argument, the root directory, under which each harness gets a subdirectory of
// its own name; anything else prints the usage and exits with status 2.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const fs::path root(argv[1]);
  std::vector<Bytes> archives;
  // Each of the four shapes is packed plain and then scrambled, so archives holds eight: indices
  // 0-3 plain, 4-7 the same members scrambled. The shapes are two ordinary members, then an empty
  // member, a 12-character name and a name ending in a dot, then 40 small members, then 120
  // members of 1 to 120 bytes.
  for (bool scrambled : {false, true}) {
    archives.push_back(PackArchive(
        {{"README.TXT", Text("read me first\n")}, {"PIC.GP8", Bytes(64, 7)}}, scrambled));
    archives.push_back(
        PackArchive({{"A.B", {}}, {"ABCDEFGH.TXT", Text("twelve")}, {"Z.", Text("z")}}, scrambled));
    archives.push_back(PackArchive(Members(40, 3), scrambled));
    archives.push_back(PackArchive(Members(120, 1), scrambled));
  }
  std::vector<Bytes> pictures;
  // Each row supplies SamplePicture's first three arguments; the seed counts up from 1, so the six
  // pictures each get a different fourth argument.
  const std::uint32_t shapes[][3] = {{1, 1, 2},     {5, 5, 3},    {7, 3, 16},
                                     {16, 16, 256}, {33, 20, 64}, {64, 48, 2}};
  std::uint32_t seed = 1;
  for (const auto& s : shapes)
    pictures.push_back(EncodeGp8(SamplePicture(s[0], s[1], s[2], seed++)));

  // The same archive bytes go, as archive<i>, into all three archive harnesses' corpora.
  for (std::size_t i = 0; i < archives.size(); ++i) {
    const std::string name = "archive" + std::to_string(i);
    for (const char* harness :
         {"cobbet_recognise_fuzzer", "cobbet_listing_fuzzer", "cobbet_getfile_fuzzer"})
      Save(root / harness, name, archives[i]);
  }
  // Likewise each picture goes, as picture<i>, into both image harnesses' corpora.
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const std::string name = "picture" + std::to_string(i);
    for (const char* harness : {"wennel_recognise_fuzzer", "wennel_picture_fuzzer"})
      Save(root / harness, name, pictures[i]);
  }
  // The round trips take raw bytes that they shape into members or pixels.
  for (std::size_t i = 0; i < 4; ++i) {
    Bytes raw;
    // Raw input i has 64 * (i + 1) bytes (64, 128, 192, 256); byte k is (k * (i + 3)) ^ (k >> 3)
    // cut to 8 bits, e.g. i = 0, k = 9 gives 27 ^ 1 = 26.
    for (std::size_t k = 0; k < 64 * (i + 1); ++k)
      raw.push_back(static_cast<unsigned char>((k * (i + 3)) ^ (k >> 3)));
    Save(root / "arc_roundtrip_fuzzer", "raw" + std::to_string(i), raw);
    Save(root / "gp8_roundtrip_fuzzer", "raw" + std::to_string(i), raw);
  }
  // The viewer's page and its fetches as Chromium and Firefox send them, a
  // download link, curl's HTTP/1.0 and pipelined requests.
  const std::string chromium =
      " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: keep-alive\r\n"
      "sec-ch-ua: \"Chromium\";v=\"120\", \"Not?A_Brand\";v=\"8\"\r\nsec-ch-ua-mobile: ?0\r\n"
      "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/120.0.0.0 Safari/537.36\r\nsec-ch-ua-platform: \"Linux\"\r\n";
  // The shared tail begins with " HTTP/1.1", so each seed that uses it puts it straight after the
  // request target to end the request line and add the common fields. The HEAD seed is HTTP/1.0
  // with no Host, and the last seed holds two heads back to back, which is input longer than its
  // first whole head.
  const std::vector<std::string> requests = {
      "GET /?t=0123456789abcdef0123456789abcdef" + chromium +
          "Upgrade-Insecure-Requests: 1\r\nAccept: text/html,application/xhtml+xml,application/"
          "xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8\r\nSec-Fetch-Site: none\r\n"
          "Sec-Fetch-Mode: navigate\r\nSec-Fetch-User: ?1\r\nSec-Fetch-Dest: document\r\n"
          "Accept-Encoding: gzip, deflate, br\r\nAccept-Language: en-US,en;q=0.9\r\n\r\n",
      "GET /api/thumb/0/12" + chromium +
          "X-Vyn-Token: 0123456789abcdef0123456789abcdef\r\nAccept: */*\r\n"
          "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\n"
          "Referer: http://127.0.0.1:8080/\r\nAccept-Encoding: gzip, deflate, br\r\n\r\n",
      "GET /api/members/1/3/0 HTTP/1.1\r\nHost: localhost:8080\r\nUser-Agent: Mozilla/5.0 "
      "(X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0\r\nAccept: */*\r\n"
      "Accept-Language: en-US,en;q=0.5\r\nAccept-Encoding: gzip, deflate, br\r\n"
      "X-Vyn-Token: 0123456789abcdef0123456789abcdef\r\nConnection: keep-alive\r\n"
      "Referer: http://localhost:8080/\r\nSec-Fetch-Dest: empty\r\nSec-Fetch-Mode: cors\r\n"
      "Sec-Fetch-Site: same-origin\r\n\r\n",
      "GET /api/picture/0/2 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nRange: bytes=0-65535\r\n"
      "X-Vyn-Token: 0123456789abcdef0123456789abcdef\r\nCache-Control: no-cache\r\n\r\n",
      "GET /download/0/1/original?t=0123456789abcdef0123456789abcdef&x=%E3%81%82+b HTTP/1.1\r\n"
      "Host: 127.0.0.1:8080\r\nAccept: */*\r\nConnection: close\r\n\r\n",
      "HEAD /view.js HTTP/1.0\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n",
      "GET /view.css HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\nGET /view.js HTTP/1.1\r\n"
      "Host: 127.0.0.1:8080\r\nContent-Length: 0\r\n\r\n",
  };
  // Saved as request<i> in the request parser's corpus.
  for (std::size_t i = 0; i < requests.size(); ++i)
    Save(root / "http_request_fuzzer", "request" + std::to_string(i), Text(requests[i]));
  // Reports the root only once every corpus file has been saved.
  std::printf("seed corpora written to %s\n", root.string().c_str());
  return 0;
}
