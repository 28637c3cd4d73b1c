// vyn extract: an archive's members through the archive plug-in into a
// directory (extraction.h), onto standard output, or, for convert, one
// picture into a file of its own; several archives each into a folder.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <memory>

#include "host/cli/archive_support.h"
#include "host/cli/batch.h"
#include "host/cli/command_support.h"
#include "host/cli/extraction.h"
#include "host/cli/progress.h"
#include "host/cli/text_output.h"
#include "host/files/member_names.h"
#include "host/files/name_encoding.h"
#include "host/host_error.h"
#include "host/plugins/archive_members.h"

namespace {

// A member that cannot be read is said and skipped; standard output that
// cannot be written ends the command at once, with one message (main's).
int ExtractToStandardOutput(const Plugin& plugin, const std::string& archive,
                            const std::vector<NamedMember>& chosen) {
  const std::uint64_t archive_size = RegularFileSize(archive);
  MemberReader reader(plugin, archive);
  int status = 0;
  for (const NamedMember& named : chosen) {
    // A member in one piece is written whole or not at all. One that fails
    // after a piece has gone out ends the command: what follows would no
    // longer be where a reader of the stream expects it.
    // A failed write to standard output ends it at once, with one message.
    std::uint64_t delivered = 0;
    bool writing = false;
    try {
      CheckWithinArchive(archive, archive_size, *named.member, named.shown);
      reader.Take(*named.member, named.shown, [&](std::span<const unsigned char> piece) {
        writing = true;
        WriteStandardOutput(piece);
        writing = false;
        delivered += piece.size();
      });
    } catch (const HostError& error) {
      if (delivered != 0 || writing) throw;
      Complain(error.what());
      status = 1;
    }
  }
  return status;
}

// The one picture chosen, converted into a file of its own or onto
// standard output.
int ConvertToFile(const Plugin& plugin, const ExtractOptions& options, const Conversion& conversion,
                  const std::vector<NamedMember>& pictures) {
  const std::string& archive = options.archive;
  const std::string& output = options.picture_file;
  if (pictures.size() != 1) {
    std::string names;
    for (std::size_t i = 0; i < pictures.size() && i < 3; ++i)
      names += (i == 0 ? "" : ", ") + pictures[i].shown;
    throw UsageError(
        FileMessage(archive, "the member asked for chooses " + Counted(pictures.size(), "picture") +
                                 " (" + names + (pictures.size() > 3 ? ", ..." : "") + "), and " +
                                 output + " is one file; give a directory to -o instead"));
  }
  const NamedMember& named = pictures.front();  // within the archive: MarkPictures saw to that
  if (output != kStandardOutput && SameFile(archive, output))
    throw HostError(FileMessage(output, "is the archive being read; choose another output name"));
  ProgressBar progress(0, 0, "writing " + BaseName(output));
  MemberReader reader(plugin, archive);
  const auto block = reader.TakeWhole(*named.member, named.shown);
  const Bytes file = ConvertedPicture(archive, named, block->bytes(), conversion,
                                      [&](std::uint64_t rows, std::uint64_t total) {
                                        progress.SetTotal(total);
                                        progress.Update(rows, 0);
                                      });
  progress.Finish();
  WriteFileAtomically(output, file);
  if (output == kStandardOutput) return 0;  // the picture is the output
  std::cout << "converted " << archive << ":" << named.shown << " into " << output << '\n';
  return 0;
}

}  // namespace

CommandRun DeclareExtract(CLI::App& command) {
  auto options = std::make_shared<ExtractOptions>();
  options->encoding = NameEncoding::kDefault;
  command.add_option("ARCHIVE", options->arguments,
                     "ARCHIVE [MEMBER...]: the archive (or a directory of archives), then "
                     "members to extract, by name as listed or by pattern such as '*.GP8' "
                     "(default: all)");
  AddArchiveOption(command, options->archives);
  AddRecursiveOption(command, options->recursive);
  AddJobsOption(command, options->jobs);
  CLI::Option* output = command
                            .add_option("-o,--output", options->directory,
                                        "Directory to extract into; created when missing")
                            ->type_name("DIR")
                            ->capture_default_str();
  CLI::Option* to_stdout = command.add_flag(
      "--stdout", options->to_stdout,
      "Write the members' bytes to standard output, one after the other, and no file");
  CLI::Option* keep = command.add_flag("-k,--keep-existing", options->keep_existing,
                                       "Leave files that already exist in DIR alone");
  CLI::Option* overwrite = command.add_flag(
      "--overwrite", options->overwrite,
      "Of members with one name, let the later replace the earlier (default: the later is "
      "written as NAME~2.EXT)");
  command.add_flag("--ignore-case", options->ignore_case,
                   "Match MEMBER names and patterns whatever their case");
  CLI::Option* convert_members =
      command
          .add_option("--convert", options->convert,
                      "Write each member named *.GP8 that the image plug-in recognises as a "
                      "picture in this format, png or bmp, named with its extension; every "
                      "other member as it is stored")
          ->type_name("FORMAT")
          ->check(CLI::IsMember({"png", "bmp"}));
  command
      .add_flag("--convert-by-content", options->convert_by_content,
                "With --convert, convert every member the image plug-in recognises, whatever "
                "its name (default: only those named *.GP8)")
      ->needs(convert_members);
  AddEncodingOption(command, options->encoding);
  to_stdout->excludes(output)->excludes(keep)->excludes(overwrite)->excludes(convert_members);
  keep->excludes(overwrite);
  command.footer(
      R"(Every member goes through the archive plug-in's GetFile, each with its own listed size, even
where several share a position; a member of 0 bytes becomes an empty file. A MEMBER with *, ? or
[...] is also a pattern: * any characters, ? one, [a-z] one of a set, [!a-z] one not in it;
%xNN in a MEMBER is that character as it is (%x5B1].TXT is [1].TXT alone, %x2A a "*").
Files are named as list shows the members, the same on every system: %xNN stands for a byte
that does not decode, a control character, "%" itself and what Windows allows in no file
name (/ \ : * ? " < > |, a last "." or " ", a device name such as CON), so every member
becomes one file in DIR and pack and update read the name back to the same bytes. A member
that would replace the archive itself is refused. An existing file of a member's name is replaced, unless -k. A member is never left
half-written. With --convert, a picture that the image plug-in recognises but cannot decode is
written as it is stored, with a note; nothing is lost. With --stdout, a failed write to standard
output ends the command at once.
The first word is the archive and every other word a member, whatever files exist; several
archives each go into a folder of their own below DIR, named after them:
  vyn extract game.ARC TITLE.GP8 '*.TXT' -o out
  vyn extract -a a.ARC -a b.ARC '*.TXT' -o out
  vyn extract -r game/ -o out)");
  return [options](const CommandContext& context) { return RunExtract(context, *options); };
}

namespace {

int ExtractBatch(const CommandContext& context, const ExtractOptions& options,
                 const std::vector<std::string>& inputs, bool recursive);

// One archive. With `used`, the member arguments that choose something are
// marked there instead of those that choose nothing being complained of.
int ExtractOne(const CommandContext& context, const ExtractOptions& options,
               std::vector<bool>* used) {
  const NameEncoding encoding(options.encoding);
  const Conversion conversion = ConversionFor(options.convert);
  const PluginSet set = PluginsFor(context);
  if (conversion.type != PictureFileType::kUnknown) RequireKind(set, PluginKind::kImage);
  const Plugin& plugin = RecogniseFile(set, options.archive, PluginKind::kArchive);
  const std::vector<ArchiveMember> members = plugin.List(options.archive);

  // The members to extract, in directory order.
  MemberSelection selection(options.members, options.ignore_case);
  std::vector<NamedMember> chosen;
  for (NamedMember& named : Named(members, encoding)) {
    if (selection.Chooses(named.decoded)) chosen.push_back(std::move(named));
  }
  int status = 0;
  if (used != nullptr) {
    for (std::size_t i = 0; i < options.members.size(); ++i)
      if (selection.Used(i)) (*used)[i] = true;
  } else {
    for (const std::string& unused : selection.Unused()) {
      Complain(FileMessage(options.archive, "has " + unused));
      status = 1;
    }
  }
  // Left out by choice: the members not asked for, and converting pictures
  // only, those that are readable and not pictures.
  std::size_t left_out = members.size() - chosen.size();
  if (conversion.type != PictureFileType::kUnknown) {
    MarkPictures(set, plugin, options.archive, conversion,
                 options.pictures_only || options.convert_by_content, chosen);
    if (options.pictures_only) {
      const auto others =
          std::stable_partition(chosen.begin(), chosen.end(), [](const NamedMember& named) {
            return named.image != nullptr || !named.unreadable.empty();
          });
      left_out += static_cast<std::size_t>(chosen.end() - others);
      if (!options.picture_file.empty() && others == chosen.begin() && others != chosen.end())
        throw HostError(
            FileMessage(options.archive,
                        others->shown + " is not a picture that the image plug-in recognises"));
      chosen.erase(others, chosen.end());
    }
    if (!options.picture_file.empty()) {
      if (status != 0) return status;
      // One picture asked for, and what it is cannot be told.
      for (const NamedMember& named : chosen)
        if (!named.unreadable.empty()) throw HostError(named.unreadable);
      return ConvertToFile(plugin, options, conversion, chosen);
    }
  }
  const int written = options.to_stdout
                          ? ExtractToStandardOutput(plugin, options.archive, chosen)
                          : ExtractIntoDirectory(plugin, options, conversion, chosen, left_out);
  return written != 0 ? written : status;
}

}  // namespace

int RunExtract(const CommandContext& context, const ExtractOptions& options) {
  if (!options.archive.empty()) return ExtractOne(context, options, nullptr);
  const ArchivesAndMembers split =
      SplitArchivesAndMembers("extract", options.arguments, options.archives);
  ExtractOptions one = options;
  one.arguments.clear();
  one.archives.clear();
  one.members = split.members;
  if (!IsBatch(split.archives)) {
    one.archive = split.archives.front();
    return ExtractOne(context, one, nullptr);
  }
  return ExtractBatch(context, one, split.archives, options.recursive);
}

namespace {

// Each archive into a folder of its own below the directory, named after it;
// a member argument is wrong only when it chooses nothing in any of them.
int ExtractBatch(const CommandContext& context, const ExtractOptions& options,
                 const std::vector<std::string>& inputs, bool recursive) {
  int status = 0;
  const auto complain = [&](const std::string& message) {
    Complain(message);
    status = 1;
  };
  const PluginSet set = PluginsFor(context);
  const std::vector<BatchFile> files =
      Recognised(set, BatchFiles(inputs, recursive, complain), PluginKind::kArchive);
  std::vector<bool> used(options.members.size(), false);
  std::size_t failed = 0;
  for (const BatchFile& file : files) {
    ExtractOptions one = options;
    one.archive = file.path;
    one.directory = JoinPath(options.directory, file.folder);
    int result = 1;
    try {
      result = ExtractOne(context, one, &used);
    } catch (const OutputStopped&) {
      throw;  // no later write can succeed
    } catch (const HostError& error) {
      Complain(error.what());
    }
    if (result != 0) {
      status = 1;
      ++failed;
    }
  }
  for (std::size_t i = 0; i < used.size(); ++i)
    if (!used[i]) complain(NoArchiveHas(options.members[i]));
  if (!options.to_stdout)
    std::cout << "extracted from " << BatchSummary(files.size(), failed, "archive") << '\n';
  return status;
}

}  // namespace
