// Extraction into a directory in three steps: the plan (the file each chosen
// member goes to, or why it goes nowhere), the writing (members a piece at a
// time, pictures decoded and compressed side by side), and the summary.
#include "host/cli/extraction.h"

#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>

#include "host/cli/command_support.h"
#include "host/cli/ordered_work.h"
#include "host/cli/progress.h"
#include "host/cli/text_output.h"
#include "host/files/member_names.h"
#include "host/host_error.h"
#include "host/plugins/archive_members.h"

namespace {

// The name with its extension, if any, replaced: A.GP8 gives A.png.
std::u32string WithExtension(const std::u32string& name, const char* extension) {
  const std::size_t dot = name.rfind(U'.');
  std::u32string converted = dot == std::u32string::npos || dot == 0 ? name : name.substr(0, dot);
  for (const char* c = extension; *c != '\0'; ++c) converted += static_cast<char32_t>(*c);
  return converted;
}

// Whether a member's name ends in ".GP8", in any case.
bool HasGp8Extension(const std::u32string& name) {
  static constexpr char32_t kExtension[] = U".gp8";
  const std::size_t n = std::size(kExtension) - 1;
  if (name.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (FoldCase(name[name.size() - n + i]) != kExtension[i]) return false;
  return true;
}

bool Exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() !=
         std::filesystem::file_type::not_found;
}

bool IsTheArchive(const std::filesystem::path& path, const std::string& archive) {
  std::error_code error;
  return std::filesystem::equivalent(path, SystemPath(archive), error) && !error;
}

// Where one chosen member goes, decided before anything is written.
struct PlannedFile {
  std::filesystem::path target;
  std::string note;         // said before it is written: a numbered name, a later one kept
  std::string refusal;      // why it is not written at all; empty when it is
  bool left_alone = false;  // -k, and a file of its name is there
};

// The file of each chosen member, in order. Each member becomes one name in
// the directory, so only an archive that lies in the directory itself can
// be replaced by one; elsewhere no member needs asking.
std::vector<PlannedFile> PlanFiles(const ExtractOptions& options,
                                   const std::vector<NamedMember>& chosen, OutputNames& names,
                                   const char* verb) {
  const std::string& archive = options.archive;
  const std::string& directory = options.directory;
  const std::uint64_t archive_size = RegularFileSize(archive);
  std::error_code unknown;
  std::filesystem::path archive_directory = SystemPath(archive).parent_path();
  if (archive_directory.empty()) archive_directory = ".";
  const bool archive_here =
      std::filesystem::equivalent(archive_directory, SystemPath(directory), unknown) || unknown;
  std::vector<PlannedFile> plan(chosen.size());
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const NamedMember& named = chosen[i];
    PlannedFile& file = plan[i];
    const std::string problem = UnsafeNameProblem(named.output, directory);
    if (!problem.empty()) {
      file.refusal =
          FileMessage(archive, "member \"" + named.shown + "\" is not " + verb + ": " + problem);
      continue;
    }
    file.refusal = named.unreadable.empty()
                       ? PastTheEnd(archive, archive_size, *named.member, named.shown)
                       : named.unreadable;
    if (!file.refusal.empty()) continue;
    file.target = OutputPath(directory, names.For(named, file.note));
    if (!file.note.empty()) file.note = "note: " + FileMessage(archive, file.note);
    if (archive_here && IsTheArchive(file.target, archive)) {
      file.refusal = FileMessage(archive, "member \"" + named.shown + "\" is not " + verb +
                                              ": it would replace the archive being read");
      continue;
    }
    file.left_alone = options.keep_existing && Exists(file.target);
  }
  return plan;
}

// What the writing did, for the summary.
struct ExtractionCounts {
  std::size_t written = 0;         // files
  std::size_t converted = 0;       // of them, pictures converted
  std::size_t stored_instead = 0;  // of them, pictures that did not decode, stored as they are
  std::size_t left_alone = 0;      // files already there, with -k
  std::uint64_t bytes = 0;         // written
  bool failed = false;
};

// Writes the planned files in order. Pictures are decoded and compressed
// side by side, then written in turn; one that does not decode is written
// as it is stored, or has failed when only pictures are asked for. Every
// failure is said, and the others go on, except one that fails every later
// write as well (OutputStopped): that ends the writing, for the command to
// say once.
class ExtractionWriter {
 public:
  ExtractionWriter(const Plugin& plugin, const ExtractOptions& options,
                   const Conversion& conversion, const std::vector<NamedMember>& chosen,
                   OutputNames& names)
      : options_(options),
        conversion_(conversion),
        chosen_(chosen),
        names_(names),
        reader_(plugin, options.archive),
        progress_(TotalBytes(chosen), chosen.size(),
                  options.pictures_only ? "pictures" : "members"),
        work_(options.jobs, [this](std::future<Bytes>& result) { FinishPicture(result); }) {}

  ExtractionCounts Write(const std::vector<PlannedFile>& plan) {
    for (std::size_t i = 0; i < chosen_.size(); ++i) {
      const PlannedFile& file = plan[i];
      const NamedMember& named = chosen_[i];
      try {
        if (!file.note.empty()) Say(file.note);
        if (!file.refusal.empty()) throw HostError(file.refusal);
        if (file.left_alone) {
          ++counts_.left_alone;
        } else if (named.image != nullptr) {
          StartPicture(i, file.target);
          continue;  // counted when it is finished
        } else {
          WriteAsStored(i, file.target);
        }
      } catch (const OutputStopped&) {
        throw;  // no later write can succeed
      } catch (const HostError& error) {
        Fail(error);
      }
      Done(i);
    }
    work_.Drain();
    progress_.Finish();
    return counts_;
  }

 private:
  struct Picture {
    std::size_t index;
    std::filesystem::path target;
    std::shared_ptr<const ReceivedBlock> block;
  };

  static std::uint64_t TotalBytes(const std::vector<NamedMember>& chosen) {
    std::uint64_t total = 0;
    for (const NamedMember& named : chosen) total += named.member->size;
    return total;
  }

  // A piece at a time: a member of any size is held a piece at most.
  void WriteAsStored(std::size_t i, const std::filesystem::path& target) {
    const NamedMember& named = chosen_[i];
    PendingFile file(target);
    std::uint64_t got = 0;
    reader_.Take(*named.member, named.shown, [&](std::span<const unsigned char> piece) {
      file.Write(piece);
      got += piece.size();
      progress_.Update(done_bytes_ + got, i);
    });
    file.Commit();
    ++counts_.written;
    counts_.bytes += named.member->size;
  }

  void StartPicture(std::size_t i, const std::filesystem::path& target) {
    const NamedMember& named = chosen_[i];
    std::shared_ptr<const ReceivedBlock> block = reader_.TakeWhole(*named.member, named.shown);
    pictures_.push_back({i, target, block});
    work_.Add([this, &named, block] {
      return ConvertedPicture(options_.archive, named, block->bytes(), conversion_);
    });
  }

  void FinishPicture(std::future<Bytes>& result) {
    const Picture picture = std::move(pictures_.front());
    pictures_.pop_front();
    try {
      WritePicture(picture, result);
    } catch (const OutputStopped&) {
      throw;  // no later write can succeed
    } catch (const HostError& error) {
      Fail(error);
    }
    Done(picture.index);
  }

  void WritePicture(const Picture& picture, std::future<Bytes>& result) {
    std::optional<Bytes> file;
    try {
      file = result.get();
    } catch (const HostError& error) {
      if (options_.pictures_only) throw;
      WriteStoredInstead(picture, error);
      return;
    }
    WriteFileAtomically(picture.target, *file);
    ++counts_.written;
    ++counts_.converted;
    counts_.bytes += file->size();
  }

  // A picture that does not decode, written as it is stored under its own
  // name: nothing is lost.
  void WriteStoredInstead(const Picture& picture, const HostError& error) {
    const NamedMember& named = chosen_[picture.index];
    NamedMember stored = named;
    stored.output = named.decoded;
    std::string note;
    const std::filesystem::path target = OutputPath(options_.directory, names_.For(stored, note));
    Say(std::string("note: ") + error.what() + "; written as it is stored, as " +
        ShownPath(target.filename()));
    WriteFileAtomically(target, picture.block->bytes());
    ++counts_.written;
    ++counts_.stored_instead;
    counts_.bytes += named.member->size;
  }

  void Say(const std::string& message) {
    progress_.Finish();
    Complain(message);
  }

  void Fail(const HostError& error) {
    Say(error.what());
    counts_.failed = true;
  }

  void Done(std::size_t i) {
    done_bytes_ += chosen_[i].member->size;
    progress_.Update(done_bytes_, i + 1);
  }

  const ExtractOptions& options_;
  const Conversion& conversion_;
  const std::vector<NamedMember>& chosen_;
  OutputNames& names_;
  MemberReader reader_;
  ProgressBar progress_;
  ExtractionCounts counts_;
  std::uint64_t done_bytes_ = 0;
  std::deque<Picture> pictures_;  // as the work under way
  OrderedWork<Bytes> work_;
};

// One line: what was written, and what became of every other member of the
// archive. Converting, the members that could not be read are counted apart
// from the pictures: what they hold is not known.
void PrintSummary(const ExtractOptions& options, const Conversion& conversion,
                  const std::vector<NamedMember>& chosen, std::size_t left_out,
                  const ExtractionCounts& counts) {
  std::size_t unreadable = 0;
  if (options.pictures_only) {
    for (const NamedMember& named : chosen)
      if (!named.unreadable.empty()) ++unreadable;
  }
  const std::size_t tried = chosen.size() - unreadable;
  const char* verb = options.pictures_only ? "converted" : "extracted";
  std::cout << verb << ' ' << counts.written << " of "
            << Counted(tried, options.pictures_only ? "picture" : "member") << " ("
            << Counted(counts.bytes, "byte");
  if (!options.pictures_only && conversion.type != PictureFileType::kUnknown)
    std::cout << ": " << counts.converted << " converted to " << conversion.noun << ", "
              << (counts.written - counts.converted) << " as stored";
  std::cout << ") from " << options.archive << " into " << options.directory;
  if (counts.stored_instead != 0)
    std::cout << "; " << Counted(counts.stored_instead, "picture")
              << " that did not decode stored as "
              << (counts.stored_instead == 1 ? "it is" : "they are");
  const std::size_t failed = tried - counts.written - counts.left_alone;
  if (failed != 0) std::cout << "; " << failed << " failed";
  if (unreadable != 0) std::cout << "; " << Counted(unreadable, "member") << " could not be read";
  if (left_out != 0) std::cout << "; " << Counted(left_out, "other member") << " left out";
  if (counts.left_alone != 0)
    std::cout << "; " << Counted(counts.left_alone, "file") << " already there left alone";
  std::cout << '\n';
}

}  // namespace

Conversion ConversionFor(const std::string& format) {
  if (format.empty()) return {};
  return PictureFormatNamed(format) == PictureFileType::kPng
             ? Conversion{PictureFileType::kPng, ".png", "PNG"}
             : Conversion{PictureFileType::kBmp, ".bmp", "BMP"};
}

void MarkPictures(const PluginSet& set, const Plugin& plugin, const std::string& archive,
                  const Conversion& conversion, bool by_content, std::vector<NamedMember>& chosen) {
  const std::uint64_t archive_size = RegularFileSize(archive);
  for (NamedMember& named : chosen) {
    // By name, a data member that happens to pass the picture test (a table
    // of small numbers) is not taken for a picture.
    if (!by_content && !HasGp8Extension(named.decoded)) continue;
    named.unreadable = PastTheEnd(archive, archive_size, *named.member, named.shown);
    if (!named.unreadable.empty()) continue;
    std::unique_ptr<ReceivedBlock> head = TakeMemberHead(plugin, archive, *named.member, kHeadSize);
    if (head == nullptr) {
      // Its head alone was refused: the whole member says why, or is the
      // picture after all.
      try {
        head = TakeMember(plugin, archive, *named.member, named.shown);
      } catch (const HostError& error) {
        named.unreadable = error.what();
        continue;
      }
    }
    named.image = set.Recognise(named.shown, ContentHead(head->bytes()), PluginKind::kImage);
    if (named.image != nullptr) named.output = WithExtension(named.decoded, conversion.extension);
  }
}

Bytes ConvertedPicture(const std::string& archive, const NamedMember& named,
                       std::span<const unsigned char> bytes, const Conversion& conversion,
                       const RowProgress& rows) {
  try {
    return ConvertPicture(*named.image, bytes, conversion.type, rows);
  } catch (const HostError& error) {
    throw HostError(FileMessage(archive, named.shown + ": " + error.what()));
  } catch (const std::bad_alloc&) {
    throw HostError(FileMessage(archive, named.shown + ": out of memory"));
  }
}

int ExtractIntoDirectory(const Plugin& plugin, const ExtractOptions& options,
                         const Conversion& conversion, const std::vector<NamedMember>& chosen,
                         std::size_t left_out) {
  MakeDirectories(options.directory);
  OutputNames names(chosen, options.overwrite);
  const std::vector<PlannedFile> plan =
      PlanFiles(options, chosen, names, options.pictures_only ? "converted" : "extracted");
  ExtractionWriter writer(plugin, options, conversion, chosen, names);
  const ExtractionCounts counts = writer.Write(plan);
  PrintSummary(options, conversion, chosen, left_out, counts);
  return counts.failed ? 1 : 0;
}
