// What the archive commands share: a listed member with its name decoded,
// the file extract writes a member to, the member that runs past the end of
// the archive, the member a file becomes, the check that the archive plug-in
// lists a written archive as planned, and how an archive's own directory is
// kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/files/file_io.h"
#include "host/formats/arc_writer.h"
#include "host/plugins/plugin_host.h"

class NameEncoding;

// A listed member and its name decoded.
struct NamedMember {
  const ArchiveMember* member = nullptr;
  std::size_t index = 0;  // in the listing
  std::u32string decoded;
  std::string shown;
  std::u32string output;          // the name it is written under
  const Plugin* image = nullptr;  // when converting: the image plug-in that recognises it
  // When converting: why its bytes cannot be read, so that it is neither
  // a picture nor any other member; empty when they can.
  std::string unreadable;
};
std::vector<NamedMember> Named(const std::vector<ArchiveMember>& members,
                               const NameEncoding& encoding);

// "no archive has a member named "x"" (or "matching", for a pattern): what
// a member argument that chose nothing in any archive of a batch is told.
std::string NoArchiveHas(const std::string& argument);

// Why the member's listed bytes cannot all be in the archive, a file of
// `archive_size` bytes: "ARCHIVE: member NAME runs past the end of the
// archive, which is damaged". Empty when they can.
std::string PastTheEnd(const std::string& archive, std::uint64_t archive_size,
                       const ArchiveMember& member, const std::string& shown);
// Throws HostError with that message when there is one.
void CheckWithinArchive(const std::string& archive, std::uint64_t archive_size,
                        const ArchiveMember& member, const std::string& shown);

// The file each chosen member is written to. A member whose file an earlier
// one of this run takes already is written under a numbered name (a~2.txt)
// that no member of the run has, unless the later one is to replace it.
class OutputNames {
 public:
  OutputNames(const std::vector<NamedMember>& chosen, bool later_replaces);

  // The file name for the member, and a note when it is not its own name.
  std::filesystem::path For(const NamedMember& named, std::string& note);

 private:
  bool later_replaces_;
  std::set<std::u32string> own_;                 // the names the members come with
  std::map<std::u32string, std::string> taken_;  // by this run, with the name shown
};

// DIRECTORY joined with a member's file name.
std::filesystem::path OutputPath(const std::string& directory, const std::filesystem::path& file);

// The member a file becomes, stored under `name` (UTF-8; empty: the file's
// base name) in the archive's code page, which must give the same name back
// when listed. Throws HostError naming the file and the reason.
ArcSource SourceFor(const std::string& path, const NameEncoding& encoding,
                    const std::string& name = {});

// The file `vyn extract ARCHIVE -o DIRECTORY` writes each listed member to,
// in directory order: a later member of a name taken already gets a
// numbered name (a~2.txt). `problem` says why a member is not written at
// all (a name that leads elsewhere); empty when it is.
struct ExtractedFile {
  std::string shown;  // the member's name as vyn shows it
  std::string path;   // DIRECTORY joined with the file's name
  std::string problem;
};
std::vector<ExtractedFile> ExtractedFiles(const std::vector<ArchiveMember>& members,
                                          const NameEncoding& encoding,
                                          const std::string& directory);

// A member that runs past the end of the archive file (`overlaps` empty) or
// begins inside another member (the one before it that ends last): still
// listed, as the plug-in lists it, but a sign of damage or of a maker that
// shares bytes between members. Members of 0 bytes overlap nothing. In
// order of position.
struct OddExtent {
  std::size_t member;  // in the listing
  std::optional<std::size_t> overlaps;
};
std::vector<OddExtent> OddExtents(std::uint64_t archive_size,
                                  const std::vector<ArchiveMember>& members);

// Closes the written archive and lets it take its name only once the
// archive plug-in recognises it and lists every planned entry (name, size,
// position) in order; throws HostError naming `out`'s target otherwise.
// `shown` names the members for messages; `advice` is added to them.
void CommitWhenListedAsPlanned(const PluginSet& set, PendingFile& out, const ArcPlan& plan,
                               const std::vector<ArcSource>& sources, const std::string& advice);

// An archive's directory as the writer keeps it: whether it is scrambled,
// and each entry's 12 name bytes as they stand there.
struct KeptDirectory {
  bool scrambled = false;
  std::vector<std::string> fields;
};
// Reads the directory of an archive that the archive plug-in has just
// listed as `members`. Throws HostError when it does not read as that
// listing, plain or scrambled.
KeptDirectory ReadKeptDirectory(const std::string& archive,
                                const std::vector<ArchiveMember>& members);

// "scrambled directory" or "plain directory", as the archive's own bytes
// show it for the listing just made; "directory not as listed" when they
// read as neither.
std::string DirectoryKind(const std::string& archive, const std::vector<ArchiveMember>& members);
