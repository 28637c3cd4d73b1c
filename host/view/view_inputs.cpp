/*
 * Turns the paths given to vyn view into ViewInputs. A path that is not a directory is taken as
 * one file; a directory gives its regular files, recursively when asked, in sorted order. Each
 * file is offered to an archive plug-in first and then to a picture plug-in, and each archive
 * member is classified by its first bytes. Failures go to the caller's complain callback instead
 * of ending the gathering. ChangedOnDisk and ReadInputAgain let a caller notice a changed file and
 * read it anew.
 */
#include "host/view/view_inputs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "host/files/member_names.h"
#include "host/files/name_encoding.h"
#include "host/host_error.h"
#include "host/plugins/archive_members.h"

namespace fs = std::filesystem;

namespace {

// Gives the raw tick count of the file clock, or -1 when the time cannot be read, so a file that
// is gone reads as -1.
std::int64_t ModificationTime(const std::string& path) {
  std::error_code error;
  const auto time = fs::last_write_time(SystemPath(path), error);
  return error ? -1 : static_cast<std::int64_t>(time.time_since_epoch().count());
}

// Only a file with named set, one given on the command line, is reported when no plug-in
// recognises it; unknown files found in a directory are skipped silently. A HostError from any
// step is reported and leaves the file out; other exceptions pass through.
void AddFile(const PluginSet& plugins, const std::string& path, bool named,
             std::vector<ViewInput>& inputs,
             const std::function<void(const std::string&)>& complain) {
  try {
    const Bytes head = ReadHead(path, kHeadSize);
    ViewInput input;
    input.path = path;
    input.display_name = path;
    input.modified = ModificationTime(path);
    input.size = RegularFileSize(path);
    // An archive plug-in first: an archive may begin with bytes a picture
    // test would accept, the other way round is not possible for GP8.
    input.plugin = plugins.Recognise(path, head, PluginKind::kArchive);
    if (input.plugin != nullptr) {
      input.kind = ViewInput::Kind::kArchive;
      const std::vector<ArchiveMember> members = input.plugin->List(path);
      // Each pair is a member's position and the length of its head, which is its size when
      // smaller than kHeadSize, so all heads are prefetched in one call before they are read one
      // by one.
      std::vector<std::pair<std::uint64_t, std::size_t>> heads;
      for (const ArchiveMember& member : members)
        heads.emplace_back(member.position, std::min<std::size_t>(member.size, kHeadSize));
      PrefetchFileRanges(path, heads);
      for (std::size_t i = 0; i < members.size(); ++i) {
        ViewMember entry{members[i], DisplayName(members[i].name)};
        // A content test needs the member's head only, handed to GetFile
        // as memory input: a member that cannot be read shows as data, and
        // opening it says why.
        const auto member_head = TakeMemberHead(*input.plugin, path, members[i], kHeadSize);
        if (member_head != nullptr) Classify(plugins, entry, member_head->bytes());
        input.members.push_back(std::move(entry));
      }
    } else {
      input.plugin = plugins.Recognise(path, head, PluginKind::kImage);
      if (input.plugin == nullptr) {
        if (named) complain(FileMessage(path, "not recognised by any plug-in"));
        return;
      }
      input.kind = ViewInput::Kind::kPicture;
    }
    inputs.push_back(std::move(input));
  } catch (const HostError& error) {
    complain(error.what());
  }
}

}  // namespace

// An archive wins: a head that both kinds of plug-in accept is marked as an archive and not as a
// picture.
void Classify(const PluginSet& plugins, ViewMember& member, std::span<const unsigned char> head) {
  const Bytes content = ContentHead(head);
  member.archive = plugins.Recognise(member.member.name, content, PluginKind::kArchive) != nullptr;
  member.picture =
      !member.archive && plugins.Recognise(member.member.name, content, PluginKind::kImage) != nullptr;
}

std::vector<ViewMember> ListArchiveExtent(const PluginSet& plugins, const Plugin& plugin,
                                          const ArchiveExtent& archive, const std::string& shown) {
  const auto members = ListExtent(plugin, archive);
  // ListExtent gives nothing when the plug-in cannot list the extent, and the whole listing then
  // fails.
  if (!members)
    throw HostError(shown + ": the archive plug-in could not list it (its directory is damaged "
                            "or runs past its end)");
  std::vector<ViewMember> listed;
  listed.reserve(members->size());
  for (const ArchiveMember& found : *members) {
    ViewMember entry{found, DisplayName(found.name)};
    const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(found.size, kHeadSize));
    // When the head cannot be extracted, Classify is not called and the member keeps the flags it
    // was made with.
    if (const auto block = ExtractFromExtent(plugin, archive, found, 0, head))
      Classify(plugins, entry, block->bytes());
    listed.push_back(std::move(entry));
  }
  return listed;
}

bool ChangedOnDisk(const ViewInput& input) {
  std::error_code error;
  const std::uint64_t size = fs::file_size(SystemPath(input.path), error);
  // A file gone counts as 0 bytes, modified at -1, as it is recorded once gone.
  return (error ? 0 : size) != input.size || ModificationTime(input.path) != input.modified;
}

// AddFile yields at most one input here, and why holds the last message it sent. On failure the
// old kind and plug-in are kept, with the current time and size (0 when unreadable) and an error.
// In both cases the old shown name is kept and the generation is raised by one.
ViewInput ReadInputAgain(const PluginSet& plugins, const ViewInput& old) {
  std::vector<ViewInput> read;
  std::string why;
  AddFile(plugins, old.path, true, read, [&](const std::string& message) { why = message; });
  ViewInput input;
  if (!read.empty()) {
    input = std::move(read.front());
  } else {
    input.kind = old.kind;
    input.path = old.path;
    input.plugin = old.plugin;
    input.modified = ModificationTime(old.path);
    std::error_code error;
    input.size = fs::file_size(SystemPath(old.path), error);
    if (error) input.size = 0;
    input.error = why.empty() ? FileMessage(old.path, "cannot be read") : why;
  }
  input.display_name = old.display_name;
  input.generation = old.generation + 1;
  return input;
}

std::string DisplayName(const std::string& stored) {
  // Built on the first call and shared by every later one.
  static const NameEncoding cp932(NameEncoding::kDefault);
  return ShownName(cp932.Decode(stored));
}

std::vector<ViewInput> GatherInputs(const PluginSet& plugins, const std::vector<std::string>& paths,
                                    bool recursive,
                                    const std::function<void(const std::string&)>& complain) {
  std::vector<ViewInput> inputs;
  for (const std::string& path : paths) {
    std::error_code error;
    const fs::path directory = SystemPath(path);
    // A path whose check fails is also handed to AddFile as a named file, which then reports why
    // it cannot be read.
    if (!fs::is_directory(directory, error)) {
      AddFile(plugins, path, true, inputs, complain);
      continue;
    }
    std::vector<std::string> files;
    const auto options = fs::directory_options::skip_permission_denied;
    if (recursive) {
      // Iteration stops at the first error; the files found before it are still complained about
      // once and added.
      for (fs::recursive_directory_iterator it(directory, options, error), end;
           !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error)) files.push_back(ShownPath(it->path()));
      }
    } else {
      for (fs::directory_iterator it(directory, options, error), end; !error && it != end;
           it.increment(error)) {
        if (it->is_regular_file(error)) files.push_back(ShownPath(it->path()));
      }
    }
    if (error) complain(FileMessage(path, "cannot read the directory: " + ReasonText(error)));
    // Sorted by shown path, so the order does not depend on how the system lists a directory.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) AddFile(plugins, file, false, inputs, complain);
  }
  return inputs;
}
