// vyn list: an archive's members through the archive plug-in, as a table or
// as JSON, one archive or several.
#include <CLI/CLI.hpp>
#include <iomanip>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "host/cli/archive_support.h"
#include "host/cli/batch.h"
#include "host/cli/command_support.h"
#include "host/cli/text_output.h"
#include "host/files/member_names.h"
#include "host/files/name_encoding.h"
#include "host/host_error.h"

namespace {

constexpr int kPlaceColumn = 5;  // 10240 members at most
constexpr int kSizeColumn = 10;  // 4294967295 has ten digits
// Position is an offset into the archive. setw only pads, so a longer number widens its own row
// instead of being cut.
constexpr int kPositionColumn = 10;

// The name's bytes in hex, "83 5C 95 5C", so that JSON loses nothing.
std::string RawHex(const std::string& bytes) {
  std::string hex;
  for (const char c : bytes) {
    // A space goes before every byte except the first, so an empty name gives an empty string and
    // a one-byte name gives its hex with no space.
    if (!hex.empty()) hex += ' ';
    AppendHex(hex, static_cast<unsigned char>(c));
  }
  return hex;
}

// The "#" column is the member's place in the directory, counted from 1, as
// update takes it (#N) where a name is shared.
void PrintTable(const std::vector<NamedMember>& members, const std::string& directory_kind) {
  // The dashes match the header widths, with two spaces between columns. The Name column always
  // gets twelve dashes, whatever the longest name is.
  const std::string rule = std::string(kPlaceColumn, '-') + "  " + std::string(kSizeColumn, '-') +
                           "  " + std::string(kPositionColumn, '-') + "  " + std::string(12, '-');
  std::cout << std::setw(kPlaceColumn) << "#"
            << "  " << std::setw(kSizeColumn) << "Size"
            << "  " << std::setw(kPositionColumn) << "Position"
            << "  Name\n"
            << rule << '\n';
  std::uint64_t total = 0;
  for (const NamedMember& named : members) {
    // The member's own index is used rather than its row, so when only some members are chosen the
    // numbers skip and still match #N in update.
    std::cout << std::setw(kPlaceColumn) << named.index + 1 << "  " << std::setw(kSizeColumn)
              << named.member->size << "  " << std::setw(kPositionColumn) << named.member->position
              << "  " << named.shown << '\n';
    // The total counts only the listed members and goes under Size in the closing row; the place
    // and position cells stay blank.
    total += named.member->size;
  }
  std::cout << rule << '\n'
            << std::setw(kPlaceColumn) << ""
            << "  " << std::setw(kSizeColumn) << total << "  " << std::setw(kPositionColumn) << ""
            << "  " << Counted(members.size(), "member") << ", " << directory_kind << '\n';
}

// Notes on the members that run past the end of the archive or overlap
// another, the first ten of them.
void NoteOddExtents(const std::string& archive, const std::vector<NamedMember>& members) {
  // Past the limit, one line counts the rest: thirteen odd members give ten notes and then "3
  // more".
  constexpr std::size_t kMostNotes = 10;
  std::vector<ArchiveMember> listed;
  // OddExtents reports members by their index in `listed`, which has the same order as `members`,
  // so label can look them up directly.
  for (const NamedMember& named : members) listed.push_back(*named.member);
  const std::vector<OddExtent> odd = OddExtents(RegularFileSize(archive), listed);
  // Numbering by i + 1 matches the # column only when `members` is the whole directory, which is
  // how RunList calls this, with listing.all.
  const auto label = [&](std::size_t i) {
    return "#" + std::to_string(i + 1) + " (" + members[i].shown + ")";
  };
  for (std::size_t i = 0; i < odd.size() && i < kMostNotes; ++i)
    Complain("note: " +
             FileMessage(archive,
                         "member " + label(odd[i].member) +
                             (odd[i].overlaps ? " overlaps " + label(*odd[i].overlaps)
                                              : std::string(" runs past the end of the file"))));
  if (odd.size() > kMostNotes)
    Complain("note: " + FileMessage(archive, std::to_string(odd.size() - kMostNotes) +
                                                 " more members run past the end or overlap"));
}

// One member a line, in directory order, as scripts read it: a JSON array
// of {"name", "size", "position", "raw"}. The values are nlohmann-json's;
// the layout, one object a line, is ours.
// `indent` goes before every line but the first.
void PrintJson(const std::vector<NamedMember>& members, const std::string& indent = "") {
  // Compact dump with no indent. The replace handler turns bytes that are not UTF-8 into
  // replacement characters instead of throwing; "raw" still keeps the exact bytes.
  const auto value = [](const nlohmann::json& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::cout << '[';
  for (std::size_t i = 0; i < members.size(); ++i) {
    const ArchiveMember& member = *members[i].member;
    // The first object gets a newline before it and each later one a comma and a newline, so no
    // comma trails the last object.
    std::cout << (i == 0 ? "\n" : ",\n") << indent << "  {\"name\": " << value(members[i].shown)
              << ", \"size\": " << member.size << ", \"position\": " << member.position
              << ", \"raw\": " << value(RawHex(member.name)) << "}";
  }
  // An empty list prints "[]" on one line. The closing bracket gets no newline; the caller adds
  // one or continues the enclosing object.
  std::cout << (members.empty() ? "]" : "\n" + indent + "]");
}

}  // namespace

CommandRun DeclareList(CLI::App& command) {
  // The shared pointer keeps the options alive after this returns: CLI11 writes parsed values into
  // them, and the returned closure reads them later.
  auto options = std::make_shared<ListOptions>();
  // Set before parsing, so it stays as the default unless --encoding is given.
  options->encoding = NameEncoding::kDefault;
  command.add_option("ARCHIVE", options->arguments,
                     "ARCHIVE [MEMBER...]: the archive (or a directory of archives), then "
                     "members to list, by name or by pattern such as '*.GP8' (default: all)");
  AddArchiveOption(command, options->archives);
  AddRecursiveOption(command, options->recursive);
  command.add_flag(
      "--json", options->json,
      R"(Print a JSON array of {"name", "size", "position", "raw"} objects and nothing else)");
  command.add_flag("--ignore-case", options->ignore_case,
                   "Match MEMBER names and patterns whatever their case");
  AddEncodingOption(command, options->encoding);
  command.footer(
      R"(One row per member in directory order, with a header and the total, which says whether
the directory is scrambled (as the archive's own bytes show it for this listing). The first
column, #, is the member's place in the directory from 1, as vyn update takes it (#N).
Positions are offsets in the archive file. Names are decoded from the code page of --encoding
and shown in UTF-8, as extract names the files: a byte that does not decode, a control
character, "%" and what Windows allows in no file name show as %xNN ("A.T*" as A.T%x2A).
In JSON "raw" holds the name's bytes in hex, for example "83 5C 95 5C".
The first word is the archive and every other word a member, as in extract, whatever files
exist. Several archives (-a ARCHIVE for each), or a directory (the archives among its files,
recognised by content; -r its subdirectories' too), are listed one after the other under
their names, with a summary; in JSON as an array of {"file", "directory", "members"}
objects, one an archive.)");
  // main calls this only after parsing, and only when this subcommand was the one given.
  return [options](const CommandContext& context) { return RunList(context, *options); };
}

namespace {

// One archive's members as chosen, and notes on all of its members' extents.
struct Listing {
  // The plug-in's raw list, kept so DirectoryKind can inspect it.
  std::vector<ArchiveMember> members;
  // Every member, named, for the extent notes; `chosen` is the printed subset.
  std::vector<NamedMember> all;
  std::vector<NamedMember> chosen;
};

Listing ListArchive(const PluginSet& set, const std::string& archive, const NameEncoding& encoding,
                    MemberSelection& selection) {
  Listing listing;
  const Plugin& plugin = RecogniseFile(set, archive, PluginKind::kArchive);
  listing.members = plugin.List(archive);
  listing.all = Named(listing.members, encoding);
  for (const NamedMember& named : listing.all)
    if (selection.Chooses(named.decoded)) listing.chosen.push_back(named);
  return listing;
}

}  // namespace

int RunList(const CommandContext& context, const ListOptions& options) {
  const bool json = options.json;
  const NameEncoding encoding(options.encoding);
  const ArchivesAndMembers split =
      SplitArchivesAndMembers("list", options.arguments, options.archives);
  const PluginSet set = PluginsFor(context);
  // A failure reported through complain sets status 1 but the command keeps going. In the
  // single-archive case a HostError from ListArchive is not caught here, so main reports it and
  // ends the command.
  int status = 0;
  const auto complain = [&](const std::string& message) {
    Complain(message);
    status = 1;
  };
  // One selection is shared by every archive in a batch, so what it records as used covers all of
  // them.
  MemberSelection selection(split.members, options.ignore_case);
  if (!IsBatch(split.archives)) {
    const std::string& archive = split.archives.front();
    const Listing listing = ListArchive(set, archive, encoding, selection);
    if (json) {
      // PrintJson leaves the closing bracket without a newline; it is added here.
      PrintJson(listing.chosen);
      std::cout << '\n';
    } else {
      PrintTable(listing.chosen, DirectoryKind(archive, listing.members));
    }
    // The notes cover all members, chosen or not, and come after the listing.
    NoteOddExtents(archive, listing.all);
    // Each member argument that matched nothing is reported after the listing and makes the status
    // 1.
    for (const std::string& unused : selection.Unused())
      complain(FileMessage(archive, "has " + unused));
    return status;
  }
  // Several archives: each under its name, or in JSON one object each.
  const std::vector<BatchFile> files = Recognised(
      set, BatchFiles(split.archives, options.recursive, complain), PluginKind::kArchive);
  std::size_t failed = 0;
  bool first = true;
  if (json) std::cout << '[';
  for (const BatchFile& file : files) {
    try {
      const Listing listing = ListArchive(set, file.path, encoding, selection);
      const std::string kind = DirectoryKind(file.path, listing.members);
      if (json) {
        const nlohmann::json path = file.path;
        std::cout << (first ? "\n" : ",\n") << "  {\"file\": "
                  << path.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                  << ", \"directory\": \"" << kind.substr(0, kind.find(" directory"))
                  << "\", \"members\": ";
        PrintJson(listing.chosen, "  ");
        std::cout << '}';
      } else {
        std::cout << (first ? "" : "\n") << file.path << ":\n";
        PrintTable(listing.chosen, kind);
      }
      first = false;
      NoteOddExtents(file.path, listing.all);
    } catch (const HostError& error) {
      complain(error.what());
      // Failed archives are left out of the output and counted for the summary.
      ++failed;
    }
  }
  // An empty batch prints "[]"; otherwise the closing bracket goes on its own line.
  if (json) std::cout << (first ? "]\n" : "\n]\n");
  // In a batch a member argument is reported only when no archive at all had it.
  for (std::size_t i = 0; i < split.members.size(); ++i)
    if (!selection.Used(i)) complain(NoArchiveHas(split.members[i]));
  // The summary is printed only for tables, so JSON output stays a single array.
  if (!json) std::cout << "\nlisted " << BatchSummary(files.size(), failed, "archive") << '\n';
  return status;
}
