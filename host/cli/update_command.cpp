// vyn update: an existing archive with some members replaced, added or
// deleted, the others kept byte for byte.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>

#include "host/cli/archive_support.h"
#include "host/cli/command_support.h"
#include "host/cli/progress.h"
#include "host/cli/text_output.h"
#include "host/files/member_names.h"
#include "host/files/name_encoding.h"
#include "host/formats/arc_writer.h"
#include "host/formats/picture_io.h"
#include "host/host_error.h"
#include "host/plugins/archive_members.h"

namespace {

// A member chosen by "#N", its place in the directory counted from 1; nothing
// when the text is no "#N".
std::optional<std::size_t> Place(const std::string& text, const std::string& archive,
                                 std::size_t count) {
  if (text.size() < 2 || text[0] != '#' ||
      text.find_first_not_of("0123456789", 1) != std::string::npos)
    return std::nullopt;
  const std::string digits = text.substr(1);
  if (digits.size() > 6 || std::stoul(digits) < 1 || std::stoul(digits) > count)
    throw HostError(FileMessage(
        archive, "has no member " + text + "; its members are #1 to #" + std::to_string(count)));
  return std::stoul(digits) - 1;
}

// What update does with each member of the archive.
enum class Change { kKeep, kReplace, kDelete };

struct Update {
  std::vector<Change> changes;
  std::vector<std::string> replacements;                   // by member, for kReplace
  std::vector<std::pair<std::string, std::string>> added;  // name, file
};

class UpdatePlanner {
 public:
  UpdatePlanner(const std::string& archive, const std::vector<ArchiveMember>& members,
                const NameEncoding& encoding)
      : archive_(archive) {
    for (const ArchiveMember& member : members)
      shown_.push_back(ShownName(encoding.Decode(member.name)));
    for (const ExtractedFile& file : ExtractedFiles(members, encoding, "."))
      extracted_.push_back(file.problem.empty() ? BaseName(file.path) : std::string());
    update_.changes.assign(members.size(), Change::kKeep);
    update_.replacements.resize(members.size());
  }

  // FILE, NAME=FILE or #N=FILE. A FILE alone is named by its base name,
  // also when that looks like "#N"; an existing file's name may hold "=".
  // A FILE named as extract writes a member that no member's name gives
  // (a~2.txt for the second a.txt) replaces that member, so that an edited
  // extraction goes back where it came from.
  void Replace(const std::string& argument) {
    const std::size_t equals = argument.find('=');
    const bool split = equals != std::string::npos && equals != 0 &&
                       (argument[0] == '#' || !IsRegularFile(argument));
    const std::string file = split ? argument.substr(equals + 1) : argument;
    const std::string name = split ? argument.substr(0, equals) : BaseName(file);
    std::optional<std::size_t> member = Find(name, split, "=" + ShownText(file));
    if (!member && !split) {
      const auto written = std::find(extracted_.begin(), extracted_.end(), name);
      if (written != extracted_.end())
        member = static_cast<std::size_t>(written - extracted_.begin());
    }
    if (!member) {
      update_.added.emplace_back(name, file);
      return;
    }
    Set(*member, Change::kReplace);
    update_.replacements[*member] = file;
  }

  // NAME or #N.
  void Delete(const std::string& argument) {
    const std::optional<std::size_t> member = Find(argument, true, "");
    if (!member)
      throw HostError(
          FileMessage(archive_, "has no member named \"" + ShownText(argument) + "\" to delete"));
    Set(*member, Change::kDelete);
  }

  const Update& update() const { return update_; }
  const std::string& shown(std::size_t member) const { return shown_[member]; }

 private:
  // The member a name or #N chooses; nothing for a name no member has.
  std::optional<std::size_t> Find(const std::string& name, bool places_allowed,
                                  const std::string& rest) {
    if (places_allowed) {
      if (const auto place = Place(name, archive_, shown_.size())) return place;
    }
    const std::string wanted = CanonicalName(name);
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < shown_.size(); ++i) {
      if (shown_[i] == wanted) found.push_back(i);
    }
    if (found.size() <= 1) return found.empty() ? std::nullopt : std::optional(found[0]);
    std::string places;
    for (std::size_t i = 0; i < found.size(); ++i)
      places += (i == 0                  ? ""
                 : i + 1 == found.size() ? " and "
                                         : ", ") +
                ("#" + std::to_string(found[i] + 1));
    throw HostError(
        FileMessage(archive_, "has more than one member named \"" + ShownText(name) + "\" (" +
                                  places + "); choose one by its place, as in #" +
                                  std::to_string(found[0] + 1) + rest + " (see vyn list)"));
  }

  void Set(std::size_t member, Change change) {
    if (update_.changes[member] != Change::kKeep)
      throw HostError(FileMessage(archive_, "member #" + std::to_string(member + 1) + " (" +
                                                shown_[member] + ") is changed twice"));
    update_.changes[member] = change;
  }

  std::string archive_;
  std::vector<std::string> shown_;
  std::vector<std::string> extracted_;  // the file extract writes each member to
  Update update_;
};

// With --palette-from-original, a PNG or BMP given by its file alone
// (X.png) stands for the member X.GP8 it was converted from, in any case;
// anything else goes as it is.
std::string PictureForMember(const UpdatePlanner& planner, std::size_t members,
                             const std::string& change) {
  if (change.empty() || change[0] == '#' || PictureFileTypeOf(change) == PictureFileType::kUnknown)
    return change;
  const std::string name = BaseName(change);
  const std::string gp8 = name.substr(0, name.rfind('.')) + ".GP8";
  const std::u32string wanted = DecodeUtf8(gp8);
  for (std::size_t i = 0; i < members; ++i) {
    const std::u32string listed = DecodeUtf8(planner.shown(i));
    if (std::equal(listed.begin(), listed.end(), wanted.begin(), wanted.end(),
                   [](char32_t a, char32_t b) { return FoldCase(a) == FoldCase(b); }))
      return planner.shown(i) + "=" + change;
  }
  return change;
}

// The picture file encoded as GP8 in the palette of the picture member it
// replaces, which comes out through the archive plug-in and is decoded
// through the image plug-in. Says how many pixels took the nearest colour.
Bytes InOriginalPalette(const PluginSet& set, const Plugin& plugin, const std::string& archive,
                        const ArchiveMember& member, const std::string& shown,
                        const std::string& path, bool dither) {
  std::vector<Rgb> palette;
  const Plugin* image = nullptr;
  {
    const auto block = TakeMember(plugin, archive, member, shown);
    image = set.Recognise(shown, ContentHead(block->bytes()), PluginKind::kImage);
    if (image == nullptr)
      throw HostError(FileMessage(archive, shown + " is not a picture that the image plug-in "
                                                   "recognises, so it has no palette to keep"));
    try {
      const DeliveredPicture delivered = image->PictureInMemory(block->bytes());
      palette = PictureFromDib(delivered.header, delivered.pixels).palette;
    } catch (const HostError& error) {
      throw HostError(FileMessage(archive, shown + ": " + error.what()));
    }
  }
  std::uint64_t inexact = 0;
  Bytes gp8 = EncodeInPalette(*image, path, palette, dither, inexact);
  if (inexact != 0)
    Complain("note: " +
             FileMessage(path, Grouped(inexact) + (inexact == 1 ? " pixel" : " pixels") +
                                   " had no exact colour in " + shown + "'s palette and " +
                                   (dither ? "were dithered" : "took the nearest")));
  return gp8;
}

// The width and height of the picture whose head (at least its header)
// these bytes are, when the image plug-in recognises it; nothing otherwise.
std::optional<std::pair<std::int32_t, std::int32_t>> PictureSize(
    const PluginSet& set, const std::string& name, std::span<const unsigned char> head) {
  const Plugin* image = set.Recognise(name, ContentHead(head), PluginKind::kImage);
  if (image == nullptr) return std::nullopt;
  try {
    const PictureInfoRecord info = image->PictureInfoInMemory(head);
    return std::make_pair(info.width, info.height);
  } catch (const HostError&) {
    return std::nullopt;
  }
}

std::string SizeText(const std::pair<std::int32_t, std::int32_t>& size) {
  return std::to_string(size.first) + "x" + std::to_string(size.second);
}

// A picture replaced by one of another size is said: a 10x10 picture in the
// place of a 320x240 one is more often a slip than a wish.
void NoteNewPictureSize(const PluginSet& set, const Plugin& plugin, const std::string& archive,
                        const ArchiveMember& member, const std::string& shown,
                        const ArcSource& replacement) {
  const auto old_head = TakeMemberHead(plugin, archive, member, kHeadSize);
  if (old_head == nullptr) return;
  const auto before = PictureSize(set, shown, old_head->bytes());
  if (!before) return;
  Bytes new_head;
  if (replacement.take) {
    replacement.take([&new_head](std::span<const unsigned char> piece) {
      if (new_head.size() < kHeadSize)
        new_head.insert(new_head.end(), piece.begin(),
                        piece.begin() + static_cast<std::ptrdiff_t>(
                                            std::min(piece.size(), kHeadSize - new_head.size())));
    });
  } else {
    new_head = ReadHead(replacement.path, kHeadSize);
  }
  const auto after = PictureSize(set, replacement.path, new_head);
  if (after && *after != *before)
    Complain("note: " + FileMessage(archive, shown + " was " + SizeText(*before) +
                                                  " pixels and is now " + SizeText(*after)));
}

}  // namespace

CommandRun DeclareUpdate(CLI::App& command) {
  auto options = std::make_shared<UpdateOptions>();
  options->encoding = NameEncoding::kDefault;
  command.add_option("ARCHIVE", options->archive, "The archive to update")->required();
  command.add_option("CHANGE", options->changes,
                     "FILE (replaces the member of its base name, or is added), NAME=FILE, or "
                     "#N=FILE (the Nth member in directory order, as list numbers them)");
  // One value each time, so that a CHANGE after it is never taken for a
  // member to delete.
  command
      .add_option("--delete", options->deletions,
                  "Delete the member NAME or #N; repeat the option for more")
      ->type_name("NAME|#N")
      ->allow_extra_args(false);
  command
      .add_option("-o,--output", options->output,
                  "Write the updated archive here and leave ARCHIVE as it is")
      ->type_name("NEW.ARC");
  CLI::Option* original =
      command.add_flag("--palette-from-original", options->palette_from_original,
                       "Encode a PNG or BMP that replaces a picture as GP8 in exactly the "
                       "replaced picture's palette; X.png replaces the member X.GP8");
  command
      .add_flag("--dither", options->dither,
                "With --palette-from-original, diffuse the difference of colours the palette "
                "lacks (Floyd-Steinberg)")
      ->needs(original);
  AddEncodingOption(command, options->encoding);
  command.footer(
      R"(Every member not named keeps its place, its name bytes and its bytes, taken through the archive
plug-in, and the directory stays scrambled or plain as it was. A name not in the archive adds a
member after the last one, except a FILE named as extract wrote a member (a~2.txt for the
second a.txt), which replaces that member. A name that several members share is refused:
choose by #N, the first column of vyn list (a member named "#1" itself is %x231). Names are
read as extract writes them, %xNN as the byte NN. The result is written beside the archive under a partial name,
checked as pack checks it, and replaces the archive only when whole; an interrupt or a full
disk leaves the archive as it was.
  vyn update A.ARC TITLE.GP8                 replace TITLE.GP8 with the file of that name
  vyn update A.ARC --palette-from-original TITLE.png
                                             TITLE.GP8 from the edited PNG, in its own palette
  vyn update A.ARC '#12=title.gp8' --delete OLD.TXT -o B.ARC
  vyn update A.ARC --delete OLD.TXT --delete '#3' NEW.TXT
                                             two members deleted, NEW.TXT replaced or added)");
  return [options](const CommandContext& context) { return RunUpdate(context, *options); };
}

int RunUpdate(const CommandContext& context, const UpdateOptions& options) {
  if (options.changes.empty() && options.deletions.empty())
    throw UsageError("update: give members to replace, add (FILE, NAME=FILE, #N=FILE) or delete");
  const std::string& archive = options.archive;
  const std::string& target = options.output.empty() ? archive : options.output;
  const NameEncoding encoding(options.encoding);
  const PluginSet set = PluginsFor(context);
  const Plugin& plugin = RecogniseFile(set, archive, PluginKind::kArchive);
  const std::vector<ArchiveMember> members = plugin.List(archive);
  const KeptDirectory kept = ReadKeptDirectory(archive, members);
  const std::uint64_t archive_size = RegularFileSize(archive);
  std::optional<MemberReader> reader(std::in_place, plugin, archive);

  UpdatePlanner planner(archive, members, encoding);
  for (const std::string& deletion : options.deletions) planner.Delete(deletion);
  for (const std::string& change : options.changes) {
    const std::string for_member = PictureForMember(planner, members.size(), change);
    if (!options.palette_from_original && for_member != change) {
      // X.png for the member X.GP8 is an edited picture to put back, not a
      // member to add beside it: said, with the ways to do it.
      const std::string file = BaseName(change);
      const std::string member = for_member.substr(0, for_member.size() - change.size() - 1);
      throw UsageError(
          "update: " + file + " would be added beside the member " + member +
          ", not put in its place. To encode it in " + member +
          "'s own palette and replace it: vyn update " + archive + " --palette-from-original " +
          change + "; or encode it yourself first: vyn encode " + change + " -o " + member +
          ", then vyn update " + archive + " " + member + ". To add the file as it is: " + file +
          "=" + change);
    }
    planner.Replace(options.palette_from_original ? for_member : change);
  }
  const Update& update = planner.update();

  std::vector<ArcSource> sources;
  std::size_t replaced = 0, deleted = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const ArchiveMember& member = members[i];
    const std::string& shown = planner.shown(i);
    ArcSource source{archive + ":" + shown, member.name, member.size, shown, {}, true,
                     kept.fields[i]};
    switch (update.changes[i]) {
      case Change::kDelete:
        ++deleted;
        continue;
      case Change::kReplace:
        source.path = update.replacements[i];
        if (options.palette_from_original &&
            PictureFileTypeOf(source.path) != PictureFileType::kUnknown) {
          auto gp8 = std::make_shared<const Bytes>(
              InOriginalPalette(set, plugin, archive, member, shown, source.path, options.dither));
          source.size = gp8->size();
          source.take = [gp8](const ArcPieceSink& deliver) { deliver(*gp8); };
        } else {
          source.size = RegularFileSize(source.path);
        }
        NoteNewPictureSize(set, plugin, archive, member, shown, source);
        ++replaced;
        break;
      case Change::kKeep:
        CheckWithinArchive(archive, archive_size, member, shown);
        source.take = [&reader, &member, shown](const ArcPieceSink& deliver) {
          reader->Take(member, shown, deliver);
        };
        break;
    }
    sources.push_back(std::move(source));
  }
  for (const auto& [name, file] : update.added) sources.push_back(SourceFor(file, encoding, name));
  const ArcPlan plan = PlanArchive(target, sources);

  PendingFile out(target);
  ProgressBar progress(plan.total_size, sources.size(), "members");
  WriteArchive(plan, sources, kept.scrambled, out,
               [&](std::uint64_t bytes, std::size_t done) { progress.Update(bytes, done); });
  progress.Finish();
  reader.reset();  // closed before the new archive takes the old one's name
  CommitWhenListedAsPlanned(set, out, plan, sources, "");
  if (out.to_standard_output()) return 0;  // the archive is the output
  const std::size_t added = update.added.size();
  std::cout << "updated " << archive << (target == archive ? "" : " into " + target) << ": "
            << Counted(replaced, "member") << " replaced, " << added << " added, " << deleted
            << " deleted, " << members.size() - replaced - deleted << " kept ("
            << Grouped(plan.total_size) << " bytes)\n";
  return 0;
}
