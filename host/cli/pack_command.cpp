// vyn pack: an archive written by the host's writer from files, directories
// and lists, or in the image of an existing archive (--like).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>

#include "host/cli/archive_support.h"
#include "host/cli/command_support.h"
#include "host/cli/progress.h"
#include "host/cli/text_output.h"
#include "host/files/member_names.h"
#include "host/files/name_encoding.h"
#include "host/formats/arc_writer.h"
#include "host/host_error.h"

namespace {

// Lines of a list file (UTF-8), without line ends, a byte order mark, or
// blank lines.
std::vector<std::string> ListLines(const std::string& path) {
  // Reads the whole list into memory at once, so a list has no length limit other than memory, and
  // a file that cannot be read fails here through ReadWholeFile.
  const Bytes bytes = ReadWholeFile(path);
  std::string text(bytes.begin(), bytes.end());
  // Checking rfind at position 0 tests only the very start, so a UTF-8 byte order mark is dropped
  // there and nowhere else.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    // The last line may lack a newline: end becomes the text's size, `at` then passes it, and the
    // loop stops without an empty trailing line.
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // Only one trailing carriage return is dropped, so a list saved with CRLF line ends gives the
    // same lines as one saved with LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Lines of only spaces and tabs are skipped, but a kept line keeps its own leading and
    // trailing blanks, so " a.txt" names a path that begins with a space.
    if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

// Lets a path that is really there win over the other readings of an argument, such as NAME=PATH
// or @LIST.
bool Exists(const std::string& path) { return IsRegularFile(path) || IsDirectory(path); }

// NAME=PATH split in two; PATH alone, or a path that exists with its "=",
// gives an empty name.
std::pair<std::string, std::string> NameAndPath(const std::string& argument) {
  // Splits at the first "=", so the path may itself hold "=". For example, "TITLE.GP8=title.gp8"
  // gives the name "TITLE.GP8" and the path "title.gp8", while "=x" (an "=" at position 0) is
  // taken as a path with no name.
  const std::size_t equals = argument.find('=');
  // An existing file literally called "a=b" is packed as that file under its own name, not as "b"
  // stored under the name "a".
  if (equals == std::string::npos || equals == 0 || Exists(argument)) return {"", argument};
  return {argument.substr(0, equals), argument.substr(equals + 1)};
}

// A directory's regular files, in the order of their names.
std::vector<std::string> FilesIn(const std::string& directory) {
  std::vector<std::string> names;
  // The error_code overloads keep directory_iterator from throwing: the loop stops at the first
  // error, and that error is reported once the loop has ended.
  std::error_code error;
  for (std::filesystem::directory_iterator it(SystemPath(directory), error), end;
       !error && it != end; it.increment(error)) {
    // An entry whose type cannot be read makes is_regular_file return false, so it is skipped
    // rather than failing the whole directory.
    std::error_code type_error;
    // Only the file name is kept, so sorting below orders the members by name whatever order the
    // system lists the directory in; subdirectories are not entered.
    if (it->is_regular_file(type_error)) names.push_back(ShownPath(it->path().filename()));
  }
  if (error)
    throw HostError(FileMessage(directory, "cannot read the directory: " + error.message()));
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(JoinPath(directory, name));
  return paths;
}

// Adds the members one argument of pack gives: a file, NAME=PATH, every
// regular file of a directory (the archive being written left out) or,
// where lists may be, @LIST.
void AddPackArgument(const std::string& argument, const NameEncoding& encoding,
                     const std::string& archive, bool lists_allowed,
                     std::vector<ArcSource>& sources) {
  // @LIST applies only where lists are allowed, only when more than "@" is given, and only when no
  // file or directory of that exact name exists. Lines of a list are added with lists_allowed
  // false, so a line starting with "@" is a path and lists never nest.
  if (lists_allowed && argument.size() > 1 && argument[0] == '@' && !Exists(argument)) {
    for (const std::string& line : ListLines(argument.substr(1)))
      AddPackArgument(line, encoding, archive, false, sources);
    return;
  }
  const auto [name, path] = NameAndPath(argument);
  // A directory given as NAME=DIR is not expanded; it goes to SourceFor with its name like any
  // other path.
  if (name.empty() && IsDirectory(path)) {
    for (const std::string& file : FilesIn(path)) {
      // The archive being written is quietly left out of a directory it sits in, whereas naming it
      // directly is refused just below.
      if (!SameFile(file, archive)) sources.push_back(SourceFor(file, encoding));
    }
    return;
  }
  if (SameFile(path, archive)) throw HostError(FileMessage(path, "is the archive being written"));
  sources.push_back(SourceFor(path, encoding, name));
}

// The members in the order of the names of the list: those it names first,
// as it names them, then the others as they came.
std::vector<ArcSource> InOrder(std::vector<ArcSource> sources, const std::string& list) {
  // Each line of the list takes its member out of `sources`, so a name listed twice finds nothing
  // the second time and fails, as the message says.
  std::vector<ArcSource> ordered;
  for (const std::string& name : ListLines(list)) {
    const auto found = std::find_if(sources.begin(), sources.end(), [&](const ArcSource& source) {
      // Each line is put through CanonicalName before it is compared with a source's shown name,
      // so the list may be written as extract writes names.
      return source.shown == CanonicalName(name);
    });
    if (found == sources.end())
      throw HostError(FileMessage(list, "names \"" + ShownText(name) +
                                            "\", which is none of the members to pack (or is "
                                            "named twice)"));
    ordered.push_back(std::move(*found));
    // Erasing after the move is enough here: the moved-from element is removed and the remaining
    // sources keep their order.
    sources.erase(found);
  }
  // The members the list does not name follow in the order they were added, after those it names.
  for (ArcSource& source : sources) ordered.push_back(std::move(source));
  return ordered;
}

// An existing archive's members, names, order and scrambling, each member's
// bytes from the file extract would have written it to in the directory.
std::vector<ArcSource> SourcesLike(const PluginSet& set, const std::string& original,
                                   const std::string& directory, const NameEncoding& encoding,
                                   bool& scrambled) {
  // The original is listed through the archive plug-in; ReadKeptDirectory and ExtractedFiles give
  // results that are indexed in step with `members`, and the loops below rely on that.
  const Plugin& plugin = RecogniseFile(set, original, PluginKind::kArchive);
  const std::vector<ArchiveMember> members = plugin.List(original);
  const KeptDirectory kept = ReadKeptDirectory(original, members);
  // Overwrites the caller's scramble flag with the original's, so the archive written is scrambled
  // exactly when the original was.
  scrambled = kept.scrambled;
  const std::vector<ExtractedFile> files = ExtractedFiles(members, encoding, directory);
  // Every member whose file is not there is named, not only the first.
  std::vector<std::string> missing;
  // File names as the system compares them: Windows' ignore case.
  const auto key = [](const std::filesystem::path& file) {
    // Only the file name is compared, and on Windows only ASCII capitals are folded; other systems
    // compare the bytes as they are.
    std::string name = ShownPath(file.filename());
#if defined(_WIN32)
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
    return name;
  };
  std::set<std::string> used;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // A member extract could not write a file for fails at once, unlike missing files, which are
    // gathered so that every one of them is named.
    if (!files[i].problem.empty())
      throw HostError(FileMessage(
          original, "member \"" + files[i].shown +
                        "\" has no file that extract would write: " + files[i].problem));
    used.insert(key(SystemPath(files[i].path)));
    if (!IsRegularFile(files[i].path)) missing.push_back(files[i].path);
  }
  if (!missing.empty()) {
    std::string named;
    // At most ten missing files are named. For example, 13 missing files give the first ten names
    // followed by " and 3 more".
    for (std::size_t i = 0; i < missing.size() && i < 10; ++i)
      named += (i == 0 ? "" : ", ") + missing[i];
    if (missing.size() > 10) named += " and " + std::to_string(missing.size() - 10) + " more";
    throw HostError(FileMessage(original, Counted(missing.size(), "member") +
                                              (missing.size() == 1 ? " has" : " have") +
                                              " no file in " + directory + ": " + named));
  }
  // Files of the directory that are no member of the original: said, as
  // the archive written is the original's members alone.
  std::vector<std::string> extra;
  std::error_code error;
  // Scans the directory's top level for regular files whose keys are in no member's set of used
  // names.
  for (std::filesystem::directory_iterator it(SystemPath(directory), error), end;
       !error && it != end; it.increment(error)) {
    std::error_code type_error;
    if (it->is_regular_file(type_error) && !used.contains(key(it->path())))
      extra.push_back(JoinPath(directory, ShownPath(it->path().filename())));
  }
  // Sorted so that the notes about extra files come out in the same order on every run.
  std::sort(extra.begin(), extra.end());
  // Extra files are only reported; they do not stop the pack.
  for (const std::string& file : extra)
    Complain(file + ": no member of " + original +
             " has this name, so it is left out (pack without --like to add it)");
  std::vector<ArcSource> sources;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Each source takes its bytes and size from the extracted file as it is now, its stored name
    // from the original's member list, and its kept directory fields from the original.
    sources.push_back({files[i].path,
                       members[i].name,
                       RegularFileSize(files[i].path),
                       files[i].shown,
                       {},
                       true,
                       kept.fields[i]});
  }
  return sources;
}

}  // namespace

// The options live in a shared_ptr because CLI11 writes into them while parsing, after this
// function has returned, and the returned run closure keeps them alive.
CommandRun DeclarePack(CLI::App& command) {
  auto options = std::make_shared<PackOptions>();
  options->encoding = NameEncoding::kDefault;
  command
      .add_option("-o,--output", options->archive, "The archive to write, or - for standard output")
      ->type_name("OUT.ARC")
      ->required();
  CLI::Option* scramble =
      command.add_flag("--scramble", options->scramble, "Scramble the archive's directory");
  CLI::Option* lists =
      command
          .add_option("-T,--files-from", options->lists,
                      "Read members from this list too: one FILE, DIR or NAME=PATH a line (UTF-8)")
          ->type_name("LIST");
  CLI::Option* order = command
                           .add_option("--order", options->order,
                                       "Put the members this list names, one a line, first and "
                                       "in its order; the others follow as given")
                           ->type_name("LIST");
  CLI::Option* like =
      command
          .add_option("--like", options->like,
                      "Write the members of this archive, in its order, under its name bytes and "
                      "with its scrambling, each from its file in DIR as extract names it")
          ->type_name("ORIGINAL.ARC");
  // --like takes its members, their order and the scrambling from the original archive, so
  // --scramble, -T and --order are refused alongside it.
  like->excludes(scramble)->excludes(lists)->excludes(order);
  AddEncodingOption(command, options->encoding);
  command.add_option("FILE", options->files,
                     "Files to pack: FILE, NAME=FILE (stored as NAME), a directory (its regular "
                     "files in name order) or @LIST (as -T); with --like, the one DIR");
  command.footer(
      R"(Names are stored in the code page of --encoding, read as extract writes them: %xNN is the
byte NN as it is (a byte that does not decode, a control character, "%" or a character Windows
allows in no file name), so an extracted tree packs back to the same name bytes on every system.
Refused, with the file and the rule: fewer
than 2 or more than 10240 files; a name the code page cannot hold, or that would list otherwise;
a name over 12 bytes once stored, without a ".", or with a byte after the "." outside ! to z;
two names that differ only in case; an archive beyond 4 GiB. The archive takes its name only
after the archive plug-in has recognised it and listed every member as written.
A list holds one FILE, DIR or NAME=PATH a line, blank lines ignored; relative paths are taken
from the current directory. Lists have no length limit, as a command line has.
  vyn pack -o new.ARC dir/                   every regular file of dir, in name order
  vyn pack -o new.ARC -T files.txt           members from a list
  vyn pack -o new.ARC TITLE.GP8=title.gp8 a.txt
  vyn pack --like old.ARC -o new.ARC out/    old.ARC's members from out/, as extract wrote them
With --like an archive that vyn wrote and extract then wrote out comes back byte for byte.)");
  // The closure holds its own copy of the shared_ptr, so the parsed options outlive DeclarePack.
  return [options](const CommandContext& context) { return RunPack(context, *options); };
}

int RunPack(const CommandContext& context, const PackOptions& options) {
  const std::string& archive = options.archive;
  // Copied into a local because SourcesLike replaces it with the original archive's scrambling.
  bool scramble = options.scramble;
  const NameEncoding encoding(options.encoding);
  const PluginSet set = PluginsFor(context);
  // Checked before any work, since the written archive is accepted only once an archive plug-in
  // can list it.
  RequireKind(set, PluginKind::kArchive);  // to check the result
  // With --like the directory is the one FILE argument, so this check also catches --like given
  // without a directory.
  if (options.files.empty() && options.lists.empty())
    throw UsageError("pack: give the files to pack, a directory, or a list (-T LIST)");

  std::vector<ArcSource> sources;
  if (!options.like.empty()) {
    // --like needs exactly one argument, the directory that holds the members' files.
    if (options.files.size() != 1)
      throw UsageError("pack --like: give one directory, which holds the members' files");
    if (!IsDirectory(options.files[0]))
      throw UsageError("pack --like: " + options.files[0] +
                       (IsRegularFile(options.files[0]) ? " is a file" : " does not exist") +
                       "; give the directory that holds the members' files, as extract wrote "
                       "them");
    sources = SourcesLike(set, options.like, options.files[0], encoding, scramble);
  } else {
    // Members come first from the arguments, then from each -T list in the order given; --order is
    // applied last, to the combined list.
    for (const std::string& argument : options.files)
      AddPackArgument(argument, encoding, archive, true, sources);
    for (const std::string& list : options.lists) {
      for (const std::string& line : ListLines(list))
        AddPackArgument(line, encoding, archive, false, sources);
    }
    if (!options.order.empty()) sources = InOrder(std::move(sources), options.order);
  }
  // The plan covers every source before the output is opened; its total size sets the length of
  // the progress bar.
  const ArcPlan plan = PlanArchive(archive, sources);

  PendingFile out(archive);
  ProgressBar progress(plan.total_size, sources.size(), "members");
  // The callback passes the bytes and members written so far to the progress bar.
  WriteArchive(plan, sources, scramble, out,
               [&](std::uint64_t bytes, std::size_t members) { progress.Update(bytes, members); });
  progress.Finish();
  // The archive takes its name only once the archive plug-in recognises it
  // and lists every member as written.
  CommitWhenListedAsPlanned(set, out, plan, sources,
                            scramble && options.like.empty() ? " (try without --scramble)" : "");
  // When the archive goes to standard output, a summary line there would be mixed into the
  // archive's bytes, so nothing more is printed.
  if (out.to_standard_output()) return 0;  // the archive is the output
  std::cout << "packed " << Counted(plan.entries.size(), "member") << " into " << archive << " ("
            << Counted(plan.total_size, "byte") << (scramble ? ", scrambled directory" : "")
            << ")\n";
  return 0;
}
