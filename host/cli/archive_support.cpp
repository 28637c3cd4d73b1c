// What the archive commands share (archive_support.h).
#include "host/cli/archive_support.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "byte_order.h"
#include "host/cli/text_output.h"
#include "host/files/member_names.h"
#include "host/files/name_encoding.h"
#include "host/host_error.h"

namespace {

// How one way of reading a raw entry compares with the listing: the name up
// to its NUL (all 12 bytes when there is none), the size and the position.
bool ReadsAs(const unsigned char* entry, const ArchiveMember& member) {
  const void* nul = std::memchr(entry + kEntryNameOffset, 0, kEntryNameSize);
  const std::size_t length =
      nul == nullptr ? kEntryNameSize
                     : static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - entry);
  // An entry matches only when all three agree: the name bytes, and the size and position read as
  // little-endian 32-bit words at their fixed offsets.
  return std::string(reinterpret_cast<const char*>(entry + kEntryNameOffset), length) ==
             member.name &&
         ReadLe32(entry + kEntrySizeOffset) == member.size &&
         ReadLe32(entry + kEntryPositionOffset) == member.position;
}

}  // namespace

// Each result points into `members`, which must therefore outlive it and stay unmodified. The
// output name starts as the decoded name; the image plug-in and the reason for unreadability are
// left empty for conversion to fill in.
std::vector<NamedMember> Named(const std::vector<ArchiveMember>& members,
                               const NameEncoding& encoding) {
  std::vector<NamedMember> named;
  for (std::size_t i = 0; i < members.size(); ++i) {
    std::u32string decoded = encoding.Decode(members[i].name);
    std::string shown = ShownName(decoded);
    std::u32string output = decoded;
    named.push_back(
        {&members[i], i, std::move(decoded), std::move(shown), std::move(output), nullptr, {}});
  }
  return named;
}

// Any of '*', '?' or '[' in the argument makes it a pattern: "*.TXT" gives "matching", "A.TXT"
// gives "named".
std::string NoArchiveHas(const std::string& argument) {
  return "no archive has a member " +
         std::string(argument.find_first_of("*?[") == std::string::npos ? "named \""
                                                                        : "matching \"") +
         ShownText(argument) + "\"";
}

std::string PastTheEnd(const std::string& archive, std::uint64_t archive_size,
                       const ArchiveMember& member, const std::string& shown) {
  // Widened to 64 bits so that position plus size cannot wrap; a member ending exactly at the
  // archive's last byte passes.
  if (std::uint64_t{member.position} + member.size <= archive_size) return {};
  return FileMessage(archive,
                     "member " + shown + " runs past the end of the archive, which is damaged");
}

void CheckWithinArchive(const std::string& archive, std::uint64_t archive_size,
                        const ArchiveMember& member, const std::string& shown) {
  const std::string problem = PastTheEnd(archive, archive_size, member, shown);
  if (!problem.empty()) throw HostError(problem);
}

// Every chosen member's own file-name key is collected up front, so a numbered name is never given
// out that a later member would claim as its own.
OutputNames::OutputNames(const std::vector<NamedMember>& chosen, bool later_replaces)
    : later_replaces_(later_replaces) {
  for (const NamedMember& named : chosen) own_.insert(FileNameKey(MemberFileName(named.output)));
}

// The first member to claim a key keeps its own name; a later claim gets a note saying whether the
// two show the same name, are written the same, or are different names that map to one file key.
std::filesystem::path OutputNames::For(const NamedMember& named, std::string& note) {
  note.clear();
  std::filesystem::path file = MemberFileName(named.output);
  const auto [earlier, first] = taken_.emplace(FileNameKey(file), ShownName(named.output));
  if (first) return file;
  const std::string written = ShownName(named.output);
  const std::string clash =
      earlier->second == written
          ? (written == named.shown ? "holds more than one member named " + named.shown
                                    : "holds more than one member written as " + written)
          : "holds members " + earlier->second + " and " + written + ", which name one file here";
  // When replacing, the same file is returned and taken_ keeps the earlier member's shown name.
  if (later_replaces_) {
    note = clash + "; the later one is kept";
    return file;
  }
  // Tries n = 2, 3, … until a numbered name is neither any member's own nor taken this run; if
  // a~2.txt is itself some member's name, a~3.txt is tried next. Emplacing the numbered key
  // reserves it for later calls.
  for (unsigned n = 2;; ++n) {
    const std::u32string numbered = NumberedName(named.output, n);
    file = MemberFileName(numbered);
    const std::u32string key = FileNameKey(file);
    if (own_.count(key) == 0 && taken_.emplace(key, ShownName(numbered)).second) {
      note = clash + "; the later one is written as " + ShownName(numbered);
      return file;
    }
  }
}

std::filesystem::path OutputPath(const std::string& directory, const std::filesystem::path& file) {
#if defined(_WIN32)
  return SystemPath(directory) / file;
#else
  return std::filesystem::path(JoinPath(directory, file.native()));
#endif
}
ArcSource SourceFor(const std::string& path, const NameEncoding& encoding,
                    const std::string& member_name) {
  const std::uint64_t size = RegularFileSize(path);
  const std::string name = member_name.empty() ? BaseName(path) : member_name;
  const std::string quoted =
      (member_name.empty() ? "its name \"" : "the member name \"") + ShownText(name) + "\"";
  // The whole name is checked as UTF-8 before any character is converted, so a bad byte is
  // reported as such rather than as a character the code page lacks.
  for (std::size_t at = 0; at < name.size();) {
    std::size_t length = 1;
    if (!NextUtf8(name, at, length))
      throw HostError(FileMessage(path, quoted +
                                            " is not UTF-8 text, so it has no characters to "
                                            "store in " +
                                            encoding.name()));
    at += length;
  }
  // "%xNN" gives a byte as it is; every other character is stored in the
  // archive's code page.
  // "%xNN" is that byte, whatever the code page makes of it (extract writes
  // a byte so when its character is one the code page holds twice); every
  // other character is stored in the archive's code page, and must come
  // back as itself.
  const std::u32string wanted = NameFromShown(name);
  std::string stored;
  std::u32string listed;  // the name as it would come back
  // stored collects the bytes that go into the archive; listed collects what decoding those bytes
  // gives back.
  for (const char32_t c : wanted) {
    if (IsKeptByte(c)) {
      stored += static_cast<char>(KeptByteValue(c));
      listed += c;
      continue;
    }
    const auto bytes = encoding.Encode(c);
    if (!bytes) {
      std::string character;
      AppendUtf8(character, c);
      throw HostError(FileMessage(path, quoted + " holds \"" + ShownText(character) + "\", which " +
                                            encoding.name() + " does not have"));
    }
    stored += *bytes;
    // Decoding the bytes just encoded can give a different character when the code page maps c to
    // bytes it reads as something else; the check below catches that.
    listed += encoding.Decode(*bytes);
  }
  // Any character that would not come back as itself rejects the name; the message gives the name
  // it would be listed under, so the user can rename the file to that.
  if (listed != wanted)
    throw HostError(FileMessage(path, quoted + " would be listed as \"" + ShownName(listed) +
                                          "\" in " + encoding.name() + ": name the file \"" +
                                          ShownName(listed) + "\" to store it as that"));
  return {path, stored, size, ShownName(wanted), {}, false, {}};
}

std::vector<OddExtent> OddExtents(std::uint64_t archive_size,
                                  const std::vector<ArchiveMember>& members) {
  // Members of 0 bytes are left out. The stable sort keeps listing order among members at equal
  // positions, so a later-listed duplicate is the one reported as overlapping.
  std::vector<std::size_t> by_position;
  for (std::size_t i = 0; i < members.size(); ++i)
    if (members[i].size != 0) by_position.push_back(i);
  std::stable_sort(by_position.begin(), by_position.end(), [&](std::size_t a, std::size_t b) {
    return members[a].position < members[b].position;
  });
  const auto end_of = [&](std::size_t i) {
    return std::uint64_t{members[i].position} + members[i].size;
  };
  std::vector<OddExtent> odd;
  std::optional<std::size_t> furthest;  // of those before, the one that ends last
  // A sweep that tracks the member ending last so far. Example: A at 0 size 100, B at 50 size 10,
  // C at 80 size 30, archive 105 bytes: B overlaps A, and A stays furthest; C is past the end and
  // also overlaps A, giving {C, none} then {C, A}; C then becomes furthest.
  for (const std::size_t i : by_position) {
    if (end_of(i) > archive_size) odd.push_back({i, std::nullopt});
    if (furthest && members[i].position < end_of(*furthest)) odd.push_back({i, furthest});
    if (!furthest || end_of(i) > end_of(*furthest)) furthest = i;
  }
  return odd;
}

// Plans extract's file names without writing anything: duplicates are numbered, never replaced. A
// member with an unsafe name gets only a problem and claims no file name, though its own name
// still counts in own_.
std::vector<ExtractedFile> ExtractedFiles(const std::vector<ArchiveMember>& members,
                                          const NameEncoding& encoding,
                                          const std::string& directory) {
  const std::vector<NamedMember> named = Named(members, encoding);
  OutputNames names(named, false);
  std::vector<ExtractedFile> files;
  for (const NamedMember& member : named) {
    ExtractedFile file{member.shown, {}, UnsafeNameProblem(member.output, directory)};
    std::string note;
    if (file.problem.empty()) file.path = ShownPath(OutputPath(directory, names.For(member, note)));
    files.push_back(std::move(file));
  }
  return files;
}

void CommitWhenListedAsPlanned(const PluginSet& set, PendingFile& out, const ArcPlan& plan,
                               const std::vector<ArcSource>& sources, const std::string& advice) {
  // Closing first puts every byte on disk before the partial file is read back. Recognition and
  // listing use the partial file, so the target is replaced only by the Commit at the end; any
  // throw before it leaves the target untouched.
  out.Close();
  const std::string& archive = out.target();
  const std::string& written = out.partial();
  const Plugin* plugin = set.Recognise(written, ReadHead(written, kHeadSize), PluginKind::kArchive);
  if (plugin == nullptr)
    throw HostError(
        FileMessage(archive, "the archive plug-in does not recognise the archive as written" +
                                 advice + "; nothing was written"));
  const std::vector<ArchiveMember> listed = plugin->List(written);
  // A missing entry fails here through i >= listed.size(); extra listed entries pass the loop and
  // are caught by the count check after it.
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    const ArcPlanEntry& entry = plan.entries[i];
    if (i >= listed.size() || listed[i].name != entry.name || listed[i].size != entry.size ||
        listed[i].position != entry.position)
      throw HostError(FileMessage(
          archive, "the archive plug-in lists member " + std::to_string(i + 1) + " (" +
                       (sources[i].shown.empty() ? sources[i].name : sources[i].shown) +
                       ") otherwise than it was written" + advice + "; nothing was written"));
  }
  if (listed.size() != plan.entries.size())
    throw HostError(FileMessage(
        archive, "the archive plug-in lists " + Counted(listed.size(), "member") + " instead of " +
                     std::to_string(plan.entries.size()) + "; nothing was written"));
  out.Commit();
}

KeptDirectory ReadKeptDirectory(const std::string& archive,
                                const std::vector<ArchiveMember>& members) {
  // The archive plug-in's IsSupported decided that this is an archive and
  // its listing says what each entry holds. Whether the directory is
  // scrambled is seen by reading the raw entries beside that listing: an
  // entry reads as its listed name, size and position either as it stands
  // or combined with the mask, never both (the mask changes every byte).
  // Nothing of the members' content is taken from here; only the name
  // fields are kept, with any bytes after their NUL.
  const Bytes raw = ReadFileRange(archive, kDirectoryOffset, members.size() * kEntrySize);
  // The first entry where the plain and unmasked readings disagree decides scrambling for the
  // whole directory; every later entry must read the same way. An entry where neither reading
  // matches throws. With no members nothing is read, and value_or reports a plain directory.
  KeptDirectory kept;
  std::optional<bool> scrambled;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const unsigned char* entry = raw.data() + i * kEntrySize;
    std::array<unsigned char, kEntrySize> unmasked{};
    for (std::uint32_t b = 0; b < kEntrySize; ++b)
      unmasked[b] = static_cast<unsigned char>(entry[b] ^ kDirectoryMask[b]);
    const bool plain = ReadsAs(entry, members[i]);
    const bool masked = ReadsAs(unmasked.data(), members[i]);
    if (!scrambled && plain != masked) scrambled = masked;
    if (!scrambled || !(*scrambled ? masked : plain))
      throw HostError(FileMessage(
          archive, "its directory entry " + std::to_string(i + 1) +
                       " does not read as the archive plug-in lists it, plain or scrambled; vyn "
                       "cannot keep its directory"));
    // The full 12-byte field is kept from whichever reading matched, including any bytes after the
    // NUL.
    const unsigned char* field = (*scrambled ? unmasked.data() : entry) + kEntryNameOffset;
    kept.fields.emplace_back(reinterpret_cast<const char*>(field), kEntryNameSize);
  }
  kept.scrambled = scrambled.value_or(false);
  return kept;
}

std::string DirectoryKind(const std::string& archive, const std::vector<ArchiveMember>& members) {
  // The HostError is turned into a third label, so describing a directory never fails.
  try {
    return ReadKeptDirectory(archive, members).scrambled ? "scrambled directory"
                                                         : "plain directory";
  } catch (const HostError&) {
    return "directory not as listed";
  }
}
