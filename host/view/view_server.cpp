#include "host/view/view_server.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "byte_order.h"
#include "host/formats/picture_io.h"
#include "host/formats/picture_scaling.h"
#include "host/host_error.h"
#include "host/plugins/archive_extent.h"
#include "host/plugins/archive_members.h"
#include "host/view/http_server.h"
#include "host/view/lru_cache.h"
#include "host/view/page_files.h"
#include "image/gp8_format.h"

namespace {

using Json = nlohmann::json;

constexpr char kLoopback[] = "127.0.0.1";
constexpr std::size_t kPictureHeaderBytes = 16;  // width, height, depth, colours
constexpr std::size_t kPaletteBytes = 3 * kMaxPaletteSize;
// Archives opened inside others are kept for the requests that follow (a
// grid's thumbnails) within this many bytes.
constexpr std::size_t kNestedBudget = std::size_t{64} << 20;
// Deeper than any archive packed on purpose; an archive whose member is the
// archive itself nests without end, and stops here.
constexpr std::size_t kMaxNestingDepth = 16;
// Numbers a path may hold: an input's and its members' down to beyond the
// deepest archive opened. A path of more (a head of 16 KiB holds thousands
// of "/0") names nothing, and is refused before they are all looked at.
constexpr std::size_t kMaxPathNumbers = kMaxNestingDepth + 8;

// A request that cannot be answered as asked, with the status and the
// reason the page shows.
// `picture` holds what is known of a picture that cannot be shown, for the
// page to show beside the reason.
struct Refusal : std::runtime_error {
  Refusal(int code, const std::string& reason, nlohmann::json known = nullptr)
      : std::runtime_error(reason), status(code), picture(std::move(known)) {}
  int status;
  nlohmann::json picture;
};

// What a picture whose pixels cannot be had still tells: its geometry, from
// GetPictureInfo, and for a GP8 picture the palette that its header holds
// (no export gives a palette without the pixels, and a modder wants it most
// when the pixels are damaged).
nlohmann::json KnownOfPicture(const Plugin& image, const PictureInfoRecord& info,
                              std::span<const unsigned char> bytes) {
  nlohmann::json known = {{"width", std::llabs(info.width)},
                          {"height", std::llabs(info.height)},
                          {"depth", info.bits_per_pixel}};
  if (image.information()[kPatternIndex] == "*.GP8" && bytes.size() >= kPixelStreamOffset) {
    std::string palette;
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::uint32_t i = 0; i < kPaletteEntryCount; ++i) {
      const unsigned char* entry = bytes.data() + kPaletteOffset + i * kPaletteEntrySize;
      for (const std::uint32_t byte : {kRedByte, kGreenByte, kBlueByte}) {
        palette += kHex[entry[byte] >> 4];
        palette += kHex[entry[byte] & 0xF];
      }
    }
    known["palette"] = palette;  // RGB, two hex digits each, entry after entry
  }
  return known;
}

std::string StemOf(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Content-Disposition for a download: a plain ASCII name for old clients and
// the UTF-8 name for the rest. The quoted name holds printable ASCII alone:
// control bytes (DEL among them), quotes, backslashes and the bytes of other
// characters become '_'.
std::string AttachmentHeader(const std::string& name) {
  std::string ascii;
  std::string encoded;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = std::isalnum(byte) || byte == '.' || byte == '-' || byte == '_';
    ascii += byte < 0x7F && byte >= 0x20 && c != '"' && c != '\\' ? c : '_';
    if (plain) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xF];
    }
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

// Compares without stopping at the first difference, so that the time taken
// does not tell how much of a guess was right.
bool SameToken(const std::string& given, const std::string& token) {
  if (given.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  return difference == 0;
}

}  // namespace

struct ViewServer::State {
  const PluginSet& plugins;
  // Each input as last read; one changed on disk is read again and put in
  // its place, keeping its number, while requests in flight keep the one
  // they found.
  std::vector<std::shared_ptr<const ViewInput>> inputs;
  mutable std::mutex inputs_lock;
  std::atomic<std::uint64_t> generation{0};  // inputs read again so far
  ViewOptions options;
  std::string token;
  // The one-time code of the forwarding page, empty once used (or when none
  // was offered), and what to do when it is.
  std::mutex code_lock;
  std::string one_time_code;
  std::function<void()> code_used;
  int port = 0;
  std::unique_ptr<HttpServer> server;
  LruCache<Bytes> thumbnails;
  // The archive plug-in keeps what IsSupported decided and what it last
  // looked up in process-wide variables: one recognition and the listing or
  // extraction that relies on it run under this lock, never interleaved
  // with another request's.
  std::mutex archive_lock;
  // Why a member's thumbnail could not be made, so that asking again (as
  // the page does to show the reason) decodes nothing. At most one entry a
  // member.
  std::mutex failures_lock;
  std::unordered_map<std::string, Refusal> failed_thumbnails;

  State(const PluginSet& set, std::vector<ViewInput> given, ViewOptions chosen, std::string key)
      : plugins(set),
        inputs(Shared(std::move(given))),
        options(chosen),
        token(std::move(key)),
        thumbnails(chosen.thumbnail_budget) {}

  static std::vector<std::shared_ptr<const ViewInput>> Shared(std::vector<ViewInput> given) {
    std::vector<std::shared_ptr<const ViewInput>> shared;
    for (ViewInput& input : given)
      shared.push_back(std::make_shared<const ViewInput>(std::move(input)));
    return shared;
  }

  std::shared_ptr<const ViewInput> InputAt(std::size_t i) const {
    const std::lock_guard lock(inputs_lock);
    return inputs[i];
  }

  // Reads the input again when its file changed on disk since it was read;
  // true when it did.
  bool ReadAgainIfChanged(std::size_t i) {
    const std::shared_ptr<const ViewInput> old = InputAt(i);
    if (!ChangedOnDisk(*old)) return false;
    const std::lock_guard archive(archive_lock);
    auto again = std::make_shared<const ViewInput>(ReadInputAgain(plugins, *old));
    const std::lock_guard lock(inputs_lock);
    if (inputs[i] == old) {
      inputs[i] = std::move(again);
      ++generation;
    }
    return true;
  }

  void ReadAgainWhatChanged() {
    for (std::size_t i = 0; i < inputs.size(); ++i) ReadAgainIfChanged(i);
  }

  // The page holds the token and sends it with each request in a header;
  // links it cannot give a header (downloads) carry it in the query. Never
  // a cookie: the browser would give that to a page on any other port.
  bool Authorised(const HttpRequest& request) const {
    if (request.HasParam("t")) return SameToken(request.Param("t"), token);
    return SameToken(request.Header("x-vyn-token"), token);
  }

  // Only the names this server is reached by: a page that a rebound DNS
  // name brought here says its own name. (The parser gives the host in
  // lower case.)
  bool HostIsOurs(const HttpRequest& request) const {
    const std::string host = request.Header("host");
    const std::string suffix = ":" + std::to_string(port);
    return host == kLoopback + suffix || host == "localhost" + suffix;
  }

  // An archive opened inside another: where its bytes lie in the input's
  // file, and its members. Nothing of its bytes is held: a listing reads
  // its directory, a member its own bytes, from the file.
  struct NestedArchive {
    const Plugin* plugin = nullptr;  // the archive plug-in that recognised it
    ArchiveExtent extent;
    std::vector<ViewMember> members;
  };
  LruCache<NestedArchive> nested{kNestedBudget};

  // What a route found in a path: the numbers of an input and of the
  // members on the way through archives inside it (as digits, each checked
  // against what it numbers), and the name of a page file or a download's
  // form.
  struct Address {
    std::vector<std::string> numbers;
    std::string name;
    std::string range;  // the request's Range header, for downloads
  };

  // What a request's path numbers: an input, and the member numbers that
  // lead from it through archives inside it to a member. `member` is null
  // for a picture file; `within` is the archive in memory the member is in,
  // null for a member of an input archive.
  struct Target {
    std::shared_ptr<const ViewInput> input;
    const ViewMember* member = nullptr;
    std::shared_ptr<const NestedArchive> within;
    std::string key;  // the numbers, as "input/member/member..."
  };
  Target Find(const Address& address) {
    const auto number = [](const std::string& text, std::size_t limit) -> std::size_t {
      if (text.empty() || text.size() > 9) return limit;
      const std::size_t value = std::stoul(text);
      return value < limit ? value : limit;
    };
    const std::size_t i = number(address.numbers[0], inputs.size());
    if (i == inputs.size()) throw Refusal{404, "there is no such input"};
    // A listing read before a change names members by numbers that may no
    // longer hold: the page is told, and asks for the new listing.
    if (ReadAgainIfChanged(i))
      throw Refusal{409,
                    BaseName(InputAt(i)->display_name) +
                        " changed on disk and has been read again; choose from its new listing"};
    Target target{InputAt(i), nullptr, nullptr, std::to_string(i)};
    // Kept things are known by the input's reading too.
    const std::string reading = "." + std::to_string(target.input->generation);
    const std::vector<std::string> chain(address.numbers.begin() + 1, address.numbers.end());
    if (!target.input->error.empty()) throw Refusal{422, target.input->error};
    if (target.input->kind != ViewInput::Kind::kArchive) {
      if (!chain.empty()) throw Refusal{404, "a picture has no members"};
      target.key += reading;
      return target;
    }
    if (chain.empty()) throw Refusal{404, "an archive has members; name one by its number"};
    for (std::size_t level = 0; level < chain.size(); ++level) {
      if (level > 0) target.within = OpenNested(target, level);
      const std::vector<ViewMember>& members =
          target.within != nullptr ? target.within->members : target.input->members;
      const std::size_t m = number(chain[level], members.size());
      if (m == members.size()) throw Refusal{404, "the archive has no such member"};
      target.member = &members[m];
      target.key += (level == 0 ? reading : "") + "/" + std::to_string(m);
    }
    return target;
  }

  // The archive that the target's member is, opened as a folder: listed
  // from its bytes in memory, kept for the next request. `level` is how
  // many archives deep it lies.
  std::shared_ptr<const NestedArchive> OpenNested(const Target& target, std::size_t level) {
    if (auto found = nested.Find(target.key)) return found;
    const std::string name = NameOf(target);
    if (!target.member->archive) throw Refusal{404, name + " is not an archive"};
    if (level > kMaxNestingDepth)
      throw Refusal{422, name + " lies more than " + std::to_string(kMaxNestingDepth) +
                             " archives deep; archives nested deeper are not opened"};
    if (target.member->member.size > options.max_nested_bytes)
      throw Refusal{413, name + " is an archive of " + std::to_string(target.member->member.size) +
                             " bytes, more than the " + std::to_string(options.max_nested_bytes) +
                             " this viewer opens inside another archive"};
    const auto extent = MemberExtent(ExtentOf(target), target.member->member);
    if (!extent) throw Refusal{422, name + " runs past the end of the archive it is in"};
    auto opened = std::make_shared<NestedArchive>();
    opened->extent = *extent;
    try {
      const std::lock_guard lock(archive_lock);
      const Plugin* plugin = plugins.Recognise(name, ExtentHead(*extent), PluginKind::kArchive);
      if (plugin == nullptr)
        throw Refusal{422, name + " is not an archive that an archive plug-in recognises"};
      opened->plugin = plugin;
      opened->members = ListArchiveExtent(plugins, *plugin, *extent, name);
    } catch (const HostError& error) {
      throw Refusal{422, error.what()};
    }
    std::size_t size = sizeof(NestedArchive);
    for (const ViewMember& member : opened->members)
      size += sizeof member + member.member.name.size() + member.display_name.size();
    nested.Put(target.key, opened, size);
    return opened;
  }

  // The extent of the archive that holds the target's member: the input's
  // file, or an archive inside it.
  ArchiveExtent ExtentOf(const Target& target) const {
    if (target.within != nullptr) return target.within->extent;
    return {target.input->path, 0, target.input->size};
  }

  std::string NameOf(const Target& target) const {
    return target.member != nullptr ? target.member->display_name
                                    : BaseName(target.input->display_name);
  }

  // The target's bytes: a member taken out of its archive into memory, in
  // the block the archive plug-in delivered, or the picture file.
  struct Held {
    Bytes file;
    std::unique_ptr<ReceivedBlock> block;
    std::span<const unsigned char> bytes() const {
      return block != nullptr ? block->bytes() : std::span<const unsigned char>(file);
    }
  };
  Held BytesOf(const Target& target) {
    Held held;
    try {
      if (target.member == nullptr) {
        held.file = ReadWholeFile(target.input->path);
        return held;
      }
      if (target.within != nullptr) {
        held.block = PieceOf(target, 0, target.member->member.size);
        return held;
      }
      const std::lock_guard lock(archive_lock);
      const Bytes head = ReadHead(target.input->path, kHeadSize);
      if (!target.input->plugin->Recognises(target.input->path, head))
        throw Refusal{422, "the archive plug-in no longer recognises " + target.input->path};
      held.block = TakeMember(*target.input->plugin, target.input->path, target.member->member,
                              target.member->display_name);
    } catch (const HostError& error) {
      throw Refusal{422, error.what()};
    }
    return held;
  }

  // Bytes of a member of an archive from `offset` on, read from the file
  // where they lie and handed to GetFile as memory input: a range asked for
  // costs that range, whatever the member's size. Takes archive_lock.
  std::unique_ptr<ReceivedBlock> PieceOf(const Target& target, std::uint64_t offset,
                                         std::uint64_t size) {
    const ArchiveMember& member = target.member->member;
    if (!MemberExtent(ExtentOf(target), member))
      throw Refusal{422, NameOf(target) + " runs past the end of the archive it is in"};
    if (size > std::numeric_limits<std::size_t>::max())
      throw Refusal{413, NameOf(target) + " is too large to hold in memory"};
    const Plugin& plugin =
        target.within != nullptr ? *target.within->plugin : *target.input->plugin;
    const ArchiveExtent extent = ExtentOf(target);
    const std::lock_guard lock(archive_lock);
    auto block = ExtractFromExtent(plugin, extent, member, offset, static_cast<std::size_t>(size));
    if (block == nullptr || block->size() != size)
      throw Refusal{422, "the archive plug-in could not extract " + NameOf(target)};
    return block;
  }

  IndexedPicture Decode(const Target& target, std::uint16_t& depth) {
    const Held held = BytesOf(target);
    const std::span<const unsigned char> bytes = held.bytes();
    const std::string name = NameOf(target);
    const Plugin* image = plugins.Recognise(name, ContentHead(bytes), PluginKind::kImage);
    if (image == nullptr)
      throw Refusal{422, name + " is not a picture that the image plug-in recognises"};
    std::optional<PictureInfoRecord> info_known;
    try {
      const PictureInfoRecord info = image->PictureInfoInMemory(bytes);
      info_known = info;
      const std::uint64_t width = static_cast<std::uint64_t>(std::llabs(info.width));
      const std::uint64_t height = static_cast<std::uint64_t>(std::llabs(info.height));
      const std::uint64_t block = (width + 3) / 4 * 4 * height;
      if (block > options.max_pixels)
        throw Refusal{413,
                      name + " is " + std::to_string(width) + "x" + std::to_string(height) +
                          ", a pixel block of " + std::to_string(block) + " bytes, more than the " +
                          std::to_string(options.max_pixels) +
                          " this viewer decodes (--max-pixels)",
                      KnownOfPicture(*image, info, bytes)};
      depth = info.bits_per_pixel;
      const DeliveredPicture delivered = image->PictureInMemory(bytes);
      return PictureFromDib(delivered.header, delivered.pixels);
    } catch (const HostError& error) {
      throw Refusal{422, name + ": " + error.what(),
                    info_known ? KnownOfPicture(*image, *info_known, bytes) : nullptr};
    }
  }

  static Json MembersJson(const std::vector<ViewMember>& listed) {
    Json members = Json::array();
    for (std::size_t m = 0; m < listed.size(); ++m) {
      const ViewMember& member = listed[m];
      Json entry = {{"id", m},
                    {"name", member.display_name},
                    {"size", member.member.size},
                    {"picture", member.picture}};
      if (member.archive) entry["archive"] = true;
      members.push_back(std::move(entry));
    }
    return members;
  }

  Json Listing() const {
    Json list = Json::array();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const std::shared_ptr<const ViewInput> held = InputAt(i);
      const ViewInput& input = *held;
      Json entry = {{"id", i},
                    {"name", input.display_name},
                    {"size", input.size},
                    {"format", input.plugin->format_name()},
                    {"kind", input.kind == ViewInput::Kind::kArchive ? "archive" : "picture"}};
      if (input.kind == ViewInput::Kind::kArchive) entry["members"] = MembersJson(input.members);
      if (input.generation != 0) entry["generation"] = input.generation;
      if (!input.error.empty()) entry["error"] = input.error;
      list.push_back(std::move(entry));
    }
    return list;
  }

  // ---- Routes: each answers one kind of request, or throws a Refusal.

  void ServePage(const Address& address, HttpResponse& response) {
    const std::string name = address.name.empty() ? "index.html" : address.name;
    const PageFile* file = FindPageFile(name);
    if (file == nullptr) throw Refusal{404, "there is nothing here"};
    response.SetHeader("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' blob: data:; "
                       "style-src 'self'; script-src 'self'; object-src 'none'; "
                       "frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    Reply(response, std::string(reinterpret_cast<const char*>(file->bytes), file->size),
          file->content_type);
  }

  // How many times inputs have been read again, and each input's count:
  // asked for now and then by the page, which reads the listing again when
  // it changed.
  void ServeGeneration(const Address&, HttpResponse& response) {
    ReadAgainWhatChanged();
    Json each = Json::array();
    for (std::size_t i = 0; i < inputs.size(); ++i) each.push_back(InputAt(i)->generation);
    Reply(response, Json{{"generation", generation.load()}, {"inputs", each}}.dump(),
          "application/json");
  }

  void ServeInputs(const Address&, HttpResponse& response) {
    ReadAgainWhatChanged();
    Reply(response, Listing().dump(-1, ' ', false, Json::error_handler_t::replace),
          "application/json");
  }

  // The members of an archive inside an archive, listed as the input
  // archives' members are.
  void ServeMembers(const Address& address, HttpResponse& response) {
    Target target = Find(address);
    const std::size_t level =
        static_cast<std::size_t>(std::count(target.key.begin(), target.key.end(), '/'));
    const auto opened = OpenNested(target, level);
    Reply(response,
          Json{{"members", MembersJson(opened->members)}}.dump(-1, ' ', false,
                                                               Json::error_handler_t::replace),
          "application/json");
  }

  // Width, height, depth and palette size, the palette as 256 RGB triples,
  // then one index a pixel, top row first.
  void ServePicture(const Address& address, HttpResponse& response) {
    std::uint16_t depth = 0;
    const IndexedPicture picture = Decode(Find(address), depth);
    std::string body(kPictureHeaderBytes + kPaletteBytes, '\0');
    auto* head = reinterpret_cast<unsigned char*>(body.data());
    WriteLe32(head, picture.width);
    WriteLe32(head + 4, picture.height);
    WriteLe32(head + 8, depth);
    WriteLe32(head + 12, static_cast<std::uint32_t>(picture.palette.size()));
    for (std::size_t i = 0; i < picture.palette.size() && i < kMaxPaletteSize; ++i) {
      head[kPictureHeaderBytes + 3 * i] = picture.palette[i].red;
      head[kPictureHeaderBytes + 3 * i + 1] = picture.palette[i].green;
      head[kPictureHeaderBytes + 3 * i + 2] = picture.palette[i].blue;
    }
    body.append(reinterpret_cast<const char*>(picture.pixels.data()), picture.pixels.size());
    Reply(response, std::move(body), "application/octet-stream");
  }

  void ServeThumbnail(const Address& address, HttpResponse& response) {
    const Target target = Find(address);
    const std::string& key = target.key;
    {
      const std::lock_guard lock(failures_lock);
      const auto failed = failed_thumbnails.find(key);
      if (failed != failed_thumbnails.end()) throw failed->second;
    }
    std::shared_ptr<const Bytes> png = thumbnails.Find(key);
    if (png == nullptr) {
      std::uint16_t depth = 0;
      try {
        png = std::make_shared<const Bytes>(EncodePicture(
            ShrinkPicture(Decode(target, depth), options.thumbnail_size), PictureFileType::kPng));
      } catch (const Refusal& refusal) {
        const std::lock_guard lock(failures_lock);
        failed_thumbnails.emplace(key, refusal);
        throw;
      }
      thumbnails.Put(key, png, png->size());
    }
    response.SetHeader("Cache-Control", "private, max-age=300");
    Reply(response, std::string(png->begin(), png->end()), "image/png");
  }

  // The member's or file's bytes as stored, or the picture as PNG or BMP.
  void ServeDownload(const Address& address, HttpResponse& response) {
    const Target target = Find(address);
    const std::string& form = address.name;
    const std::string name = NameOf(target);
    if (form == "original" && target.member != nullptr) {
      // A range (a text preview asks for the first 64 KiB) is read from
      // where it lies, never the whole member.
      const std::uint64_t size = target.member->member.size;
      const ByteRange range = WantedRange(address.range, size);
      if (range.kind != ByteRange::kWhole) {
        response.SetHeader("Accept-Ranges", "bytes");
        response.SetHeader("Content-Disposition", AttachmentHeader(name));
        if (range.kind == ByteRange::kNone) {
          response.status = 416;
          response.SetHeader("Content-Range", "bytes */" + std::to_string(size));
          return;
        }
        try {
          const auto piece = PieceOf(target, range.first, range.last - range.first + 1);
          const std::span<const unsigned char> bytes = piece->bytes();
          response.status = 206;
          response.SetHeader("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                  std::to_string(range.last) + "/" +
                                                  std::to_string(size));
          Reply(response, std::string(bytes.begin(), bytes.end()), "application/octet-stream");
        } catch (const HostError& error) {
          throw Refusal{422, error.what()};
        }
        return;
      }
    }
    if (form == "original") {
      const Held held = BytesOf(target);
      const std::span<const unsigned char> bytes = held.bytes();
      response.SetHeader("Content-Disposition", AttachmentHeader(name));
      response.ranges = true;
      Reply(response, std::string(bytes.begin(), bytes.end()), "application/octet-stream");
      return;
    }
    std::uint16_t depth = 0;
    const IndexedPicture picture = Decode(target, depth);
    const bool png = form == "png";
    const Bytes file = EncodePicture(picture, png ? PictureFileType::kPng : PictureFileType::kBmp);
    response.SetHeader("Content-Disposition",
                       AttachmentHeader(StemOf(name) + (png ? ".png" : ".bmp")));
    response.ranges = true;
    Reply(response, std::string(file.begin(), file.end()), png ? "image/png" : "image/bmp");
  }

  static void Reply(HttpResponse& response, std::string body, const std::string& type) {
    response.body = std::move(body);
    response.content_type = type;
  }

  // Every refusal, whichever layer makes it, reaches the page the same way:
  // its status and a JSON body with the reason.
  static void AnswerError(HttpResponse& response, int status, const std::string& reason,
                          const Json& picture = nullptr) {
    response.status = status;
    Json body = {{"error", reason}};
    if (!picture.is_null()) body["picture"] = picture;
    Reply(response, body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
  }

  // The routes, a flat table: a literal prefix of whole segments, then
  // numeric segments (an input's number and its members'), then for a
  // download the form. No regular expressions: a path is looked at once,
  // segment by segment, and never more than kMaxPathNumbers of them.
  struct Route {
    std::string_view prefix;
    std::size_t min_numbers, max_numbers;
    bool form;  // a last segment: original, png or bmp
    void (State::*handler)(const Address&, HttpResponse&);
  };
  static constexpr Route kRoutes[] = {
      {"/api/inputs", 0, 0, false, &State::ServeInputs},
      {"/api/generation", 0, 0, false, &State::ServeGeneration},
      {"/api/members", 2, kMaxPathNumbers, false, &State::ServeMembers},
      {"/api/picture", 1, kMaxPathNumbers, false, &State::ServePicture},
      {"/api/thumb", 1, kMaxPathNumbers, false, &State::ServeThumbnail},
      {"/download", 1, kMaxPathNumbers, true, &State::ServeDownload},
  };

  // Whether the route names the path; `address` holds what it found.
  static bool Matches(const Route& route, std::string_view path, Address& address) {
    if (path.substr(0, route.prefix.size()) != route.prefix) return false;
    address = {};
    for (std::string_view rest = path.substr(route.prefix.size()); !rest.empty();) {
      if (rest[0] != '/') return false;
      const std::size_t end = std::min(rest.find('/', 1), rest.size());
      const std::string_view segment = rest.substr(1, end - 1);
      rest.remove_prefix(end);
      if (!segment.empty() && std::all_of(segment.begin(), segment.end(),
                                          [](char c) { return c >= '0' && c <= '9'; })) {
        if (address.numbers.size() == route.max_numbers) return false;
        address.numbers.emplace_back(segment);
      } else if (route.form && rest.empty() &&
                 (segment == "original" || segment == "png" || segment == "bmp")) {
        address.name = segment;
      } else {
        return false;
      }
    }
    return address.numbers.size() >= route.min_numbers && (!route.form || !address.name.empty());
  }

  // The page's own files: "/" and "/NAME.html", ".css" or ".js", NAME of
  // letters, digits, '_', '.' and '-'. `name` is "" for "/".
  static bool IsPageFile(std::string_view path, std::string& name) {
    if (path.empty() || path[0] != '/') return false;
    const std::string_view file = path.substr(1);
    if (!std::all_of(file.begin(), file.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '_' || c == '.' || c == '-';
        }))
      return false;
    if (!file.empty()) {
      const std::size_t dot = file.rfind('.');
      if (dot == std::string_view::npos || dot == 0) return false;
      const std::string_view kind = file.substr(dot + 1);
      if (kind != "html" && kind != "css" && kind != "js") return false;
    }
    name = file;
    return true;
  }

  // The token, once, for the one-time code of the forwarding page. The code
  // is spent by its first right use; a wrong one spends nothing.
  void ServeSession(const HttpRequest& request, HttpResponse& response) {
    std::function<void()> used;
    {
      const std::lock_guard lock(code_lock);
      if (one_time_code.empty() || !SameToken(request.Header("x-vyn-code"), one_time_code))
        throw Refusal{403, "this code is not one this viewer gave, or it has been used"};
      one_time_code.clear();
      used = std::move(code_used);
    }
    if (used) used();
    Reply(response, Json{{"token", token}}.dump(), "application/json");
  }

  void Dispatch(const HttpRequest& request, HttpResponse& response) {
    response.SetHeader("Cache-Control", "no-store");
    response.SetHeader("X-Content-Type-Options", "nosniff");
    response.SetHeader("Referrer-Policy", "no-referrer");
    response.SetHeader("X-Frame-Options", "DENY");
    try {
      if (!HostIsOurs(request))
        throw Refusal{403, "this viewer answers only to 127.0.0.1:" + std::to_string(port) +
                               " and localhost:" + std::to_string(port)};
      // The page's own files hold nothing of the inputs: the only answers
      // given without the token. Every other path is looked at only after.
      Address address;
      if (IsPageFile(request.path, address.name)) {
        ServePage(address, response);
        return;
      }
      if (request.path == "/api/session") {
        ServeSession(request, response);
        return;
      }
      if (!Authorised(request))
        throw Refusal{403, "this address needs the access token that vyn view printed"};
      for (const Route& route : kRoutes) {
        if (!Matches(route, request.path, address)) continue;
        address.range = request.Header("range");
        (this->*route.handler)(address, response);
        return;
      }
      throw Refusal{404, "there is nothing here"};
    } catch (const Refusal& refusal) {
      AnswerError(response, refusal.status, refusal.what(), refusal.picture);
    } catch (const std::bad_alloc&) {
      AnswerError(response, 500, "out of memory");
    } catch (const std::exception& error) {
      AnswerError(response, 500, error.what());
    }
  }
};

ViewServer::ViewServer(const PluginSet& plugins, std::vector<ViewInput> inputs, ViewOptions options,
                       std::string token)
    : state_(std::make_unique<State>(plugins, std::move(inputs), options, std::move(token))) {
  state_->server = std::make_unique<HttpServer>(
      HttpLimits{}, [state = state_.get()](const HttpRequest& request, HttpResponse& response) {
        state->Dispatch(request, response);
      });
}

ViewServer::~ViewServer() = default;

int ViewServer::Bind(int port) {
  const int bound = state_->server->Bind(kLoopback, port);
  if (bound <= 0)
    throw HostError(port == 0 ? std::string("cannot listen on any port of 127.0.0.1")
                              : "cannot listen on 127.0.0.1 port " + std::to_string(port) +
                                    " (in use, or not allowed)");
  state_->port = bound;
  return bound;
}

void ViewServer::OfferOneTimeCode(std::string code, std::function<void()> used) {
  const std::lock_guard lock(state_->code_lock);
  state_->one_time_code = std::move(code);
  state_->code_used = std::move(used);
}

void ViewServer::Serve() { state_->server->Serve(); }

void ViewServer::Stop() { state_->server->Stop(); }

std::string MakeAccessToken() {
  std::random_device source;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t bits = source();
    for (int shift = 0; shift < 32; shift += 4) token += kHex[(bits >> shift) & 0xF];
  }
  return token;
}
