/*
 * Implements the host's file access: whole-file, head and ranged reads through C stdio, small path
 * helpers, and output that appears under its name only when complete. A PendingFile exclusively
 * creates a randomly named partial file beside its target (or in the temporary directory for
 * standard output) and registers it with the interrupt registry while interrupts are held. Writes
 * go into that partial file. Commit closes it, checks on POSIX that the name still holds the same
 * device and inode, then renames it over the target and unregisters it in one held step; for
 * standard output it copies the file out and removes it. Any failure goes through Fail, which
 * discards the partial file and throws OutputStopped for errors that stop every write and
 * HostError otherwise; the destructor discards anything not committed.
 */
#include "host/files/file_io.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

#include "host/files/interrupt.h"
#include "host/host_error.h"
#include "partial_name.h"
#include "platform.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// 65536 bytes per fread/fwrite pair when a partial file is copied to standard output.
constexpr std::size_t kCopyChunk = 1 << 16;

// A FILE closed on every path out of a function.
class InputFile {
 public:
  // The handle may be null when the open fails; every caller checks get() before use, and errno
  // then holds the reason from OpenForReading.
  explicit InputFile(const std::string& path) : file_(OpenForReading(path)) {}
  ~InputFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  std::FILE* get() const { return file_; }

 private:
  std::FILE* file_;
};

// Refuses a target that exists and is neither a regular file nor a link:
// renaming over it would replace a directory entry the user never meant as
// an output file (a device, a FIFO, a socket), and a directory cannot be.
void RefuseOddTarget(const fs::path& target, const std::string& shown) {
  std::error_code error;
  // symlink_status does not follow a link, so a link at the target counts as a link here and is
  // accepted: the rename replaces the link itself, not what it points to.
  const fs::file_status status = fs::symlink_status(target, error);
  // A failed examination is not reported here; the later exclusive creation of the partial file
  // gives the real reason if the directory is unusable.
  if (error) return;  // missing, or not to be examined: the creation tells
  const char* kind = nullptr;
  switch (status.type()) {
    case fs::file_type::not_found:
    case fs::file_type::regular:
    case fs::file_type::symlink:
      return;
    case fs::file_type::directory:
      kind = "a directory";
      break;
    case fs::file_type::block:
      kind = "a block device";
      break;
    case fs::file_type::character:
      kind = "a character device";
      break;
    case fs::file_type::fifo:
      kind = "a FIFO";
      break;
    case fs::file_type::socket:
      kind = "a socket";
      break;
    default:
      kind = "something other than a file";
      break;
  }
  // Thrown before any partial file exists, so nothing needs removing.
  throw HostError(
      FileMessage(shown, std::string("is ") + kind + ", not a regular file; it is left as it is"));
}

// The result of one exclusive creation.
// Files committed under their names by this process.
std::atomic<std::uint64_t> files_written{0};

// name_taken is set only when creation failed because something already holds the name, which
// makes Create try another name instead of giving up. device and inode are filled only on POSIX
// and only when fstat succeeds; otherwise they stay zero.
struct Created {
  std::FILE* file = nullptr;
  bool name_taken = false;  // another name is worth a try
  std::string reason;       // why it failed otherwise
  int error = 0;            // the errno value it failed with, where there is one
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Removes a file by the name the system's calls take.
void RemoveFile(const fs::path& path) {
#if defined(_WIN32)
  // A plain remove call; its result is ignored because the callers are already failing or
  // discarding.
  _wremove(path.c_str());
#else
  std::remove(path.c_str());
#endif
}

Created CreateExclusively(const fs::path& path) {
  Created created;
#if defined(_WIN32)
  // FILE_SHARE_DELETE lets an interrupt remove the name while it is open.
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Access denied while something exists at the name is also treated as taken, so the next
    // attempt uses a fresh name rather than failing the whole output.
    created.name_taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
                         (error == ERROR_ACCESS_DENIED &&
                          GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES);
    created.reason = WindowsReason(error);
    // Windows codes are mapped to errno values here so that StopsEveryWrite can recognise a full
    // disk or write-protected media.
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) created.error = ENOSPC;
#ifdef EROFS
    if (error == ERROR_WRITE_PROTECT) created.error = EROFS;
#endif
    return created;
  }
  // On success the descriptor owns the handle, so from here on closing the descriptor closes the
  // handle too.
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    // name_taken and error stay unset, so Create reports this as a plain HostError.
    CloseHandle(handle);
    DeleteFileW(path.c_str());
    created.reason = "cannot take its handle";
    return created;
  }
  created.file = _fdopen(fd, "wb");
  if (created.file == nullptr) {
    _close(fd);
    DeleteFileW(path.c_str());
    created.reason = SystemReason();
  }
#else
  int fd;
  do {
    errno = 0;
    // O_EXCL with O_NOFOLLOW means an existing file or a link at the name is never opened or
    // written through; the call fails with EEXIST (or another errno) instead. The loop retries
    // only when a signal interrupted the call.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    created.name_taken = errno == EEXIST;
    created.error = errno;
    created.reason = SystemReason();
    return created;
  }
  struct stat st {};
  // The identity recorded here is what StillOurs compares against just before the rename.
  if (::fstat(fd, &st) == 0) {
    created.device = static_cast<std::uint64_t>(st.st_dev);
    created.inode = static_cast<std::uint64_t>(st.st_ino);
  }
  created.file = ::fdopen(fd, "wb");
  if (created.file == nullptr) {
    // The reason is taken before close and unlink, which may overwrite errno.
    created.reason = SystemReason();
    ::close(fd);
    ::unlink(path.c_str());
  }
#endif
  return created;
}

// Copies a file to standard output: false when the file cannot be read
// back; throws StandardOutputError when standard output cannot be written.
bool CopyToStandardOutput(const std::string& path) {
  InputFile file(path);
  if (file.get() == nullptr) return false;
  Bytes chunk(kCopyChunk);
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
    // Zero means end of file or a read error; ferror afterwards tells which.
    if (got == 0) break;
    errno = 0;
    // The chunk is written straight to stdout without flushing; the empty WriteStandardOutput call
    // after the loop does the final flush and reports its failure.
    if (std::fwrite(chunk.data(), 1, got, stdout) != got) throw StandardOutputError(errno);
  }
  if (std::ferror(file.get()) != 0) return false;
  // An empty span skips the fwrite and only flushes stdout, so buffered output failures surface as
  // StandardOutputError here.
  WriteStandardOutput({});
  return true;
}

// True while the name still holds the partial file as it was created, and
// not something another user of the directory put in its place.
bool StillOurs(const fs::path& path, std::uint64_t device, std::uint64_t inode) {
#if defined(_WIN32)
  (void)path;
  (void)device;
  (void)inode;
  // No identity is recorded on Windows, so the check always passes there.
  return true;
#else
  struct stat st {};
  // lstat does not follow a link, so a link or directory swapped in at the name fails S_ISREG, and
  // a different regular file fails the device/inode comparison.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::uint64_t>(st.st_dev) == device &&
         static_cast<std::uint64_t>(st.st_ino) == inode;
#endif
}

}  // namespace

std::FILE* OpenForReading(const std::string& path) {
#if defined(_WIN32)
  return _wfopen(SystemPath(path).c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

std::string SystemReason() { return ErrnoReason(errno); }

bool StopsEveryWrite(int system_error) {
  // errno 0, used when no system error is known, returns false, so such failures become HostError.
  if (system_error == ENOSPC) return true;
#ifdef EROFS
  if (system_error == EROFS) return true;
#endif
#ifdef EDQUOT
  if (system_error == EDQUOT) return true;
#endif
  return false;
}

std::uint64_t FilesWritten() { return files_written.load(); }

std::uint64_t RegularFileSize(const std::string& path) {
  std::error_code error;
  const fs::path system_path = SystemPath(path);
  const fs::file_status status = fs::status(system_path, error);
  // A status error is reported as "no such file" whatever its actual cause.
  if (error || !fs::exists(status)) throw HostError(FileMessage(path, "no such file"));
  if (fs::is_directory(status)) throw HostError(FileMessage(path, "is a directory, not a file"));
  if (!fs::is_regular_file(status)) throw HostError(FileMessage(path, "is not a regular file"));
  const std::uintmax_t size = fs::file_size(system_path, error);
  if (error) throw HostError(FileMessage(path, "cannot take its size: " + ReasonText(error)));
  return size;
}

bool IsRegularFile(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(SystemPath(path), error);
}

bool IsDirectory(const std::string& path) {
  std::error_code error;
  return fs::is_directory(SystemPath(path), error);
}

Bytes ReadWholeFile(const std::string& path) {
  const std::uint64_t size = RegularFileSize(path);
  // Rejects sizes that could not be held in memory before trying; for example on a 32-bit build a
  // 3 GiB file exceeds SIZE_MAX / 2.
  if (size > SIZE_MAX / 2) throw HostError(FileMessage(path, NotEnoughMemory("it", size)));
  errno = 0;
  InputFile file(path);
  if (file.get() == nullptr) throw HostError(FileMessage(path, "cannot open: " + SystemReason()));
  Bytes bytes;
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    throw HostError(FileMessage(path, NotEnoughMemory("it", size)));
  }
  errno = 0;
  // For an empty file fread is skipped, and got (0) equals the size (0), so an empty Bytes is
  // returned.
  const std::size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file.get());
  if (got != bytes.size() || std::ferror(file.get()) != 0)
    throw HostError(FileMessage(path, "cannot read: " + SystemReason()));
  return bytes;
}

Bytes ReadHead(const std::string& path, std::size_t size) {
  // Called only for its throws; the size itself is not needed.
  RegularFileSize(path);  // a clear message for directories and missing files
  errno = 0;
  InputFile file(path);
  if (file.get() == nullptr) throw HostError(FileMessage(path, "cannot open: " + SystemReason()));
  Bytes head(size, 0);
  errno = 0;
  // A short read is not an error here: bytes past the end of the file keep the zeros from the
  // constructor.
  std::fread(head.data(), 1, head.size(), file.get());
  if (std::ferror(file.get()) != 0)
    throw HostError(FileMessage(path, "cannot read: " + SystemReason()));
  return head;
}

void MakeDirectories(const std::string& path) {
  std::error_code error;
  const fs::path directory = SystemPath(path);
  // The error from this check is left set on Windows, which is why it is cleared after the loop
  // below.
  if (fs::is_directory(directory, error)) return;
#if defined(_WIN32)
  // Made one level at a time by the system's own call, so that a failure
  // comes with the system's reason (the C++ library's says "File name too
  // long" for a drive that is not there).
  fs::path made = directory.root_path();
  for (const fs::path& part : directory.relative_path()) {
    made /= part;
    std::error_code missing;  // a level not made yet
    // Levels that already exist as directories are skipped, so only the missing tail of the path
    // is created.
    if (part.empty() || fs::is_directory(made, missing)) continue;
    if (CreateDirectoryW(made.c_str(), nullptr) != 0) continue;
    const DWORD failure = GetLastError();
    // Another process may create the level between the check and the call; that counts as success.
    if (failure == ERROR_ALREADY_EXISTS) continue;
    const std::string message =
        FileMessage(path, "cannot create the directory: " + WindowsReason(failure));
    if (failure == ERROR_DISK_FULL || failure == ERROR_HANDLE_DISK_FULL)
      throw OutputStopped(message);
    throw HostError(message);
  }
  error.clear();
#else
  fs::create_directories(directory, error);
#endif
  // When there is no error, the second is_directory call catches a name held by something other
  // than a directory.
  if (error || !fs::is_directory(directory, error)) {
    const std::string message =
        FileMessage(path, "cannot create the directory: " +
                              (error ? ReasonText(error) : std::string("not a directory")));
#if defined(_WIN32)
    // Only generic_category codes are errno values; system_category codes on Windows are Windows
    // error numbers that StopsEveryWrite would misread.
    const bool stops =
        error && error.category() == std::generic_category() && StopsEveryWrite(error.value());
#else
    const bool stops = error && StopsEveryWrite(error.value());  // errno values
#endif
    if (stops) throw OutputStopped(message);
    throw HostError(message);
  }
}

// For example, "out" and "a.txt" give "out/a.txt", and "out/" gives the same; an empty directory
// returns the name unchanged. On Windows "C:" gives "C:a.txt", with no separator added after a
// drive.
std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  const char last = directory.back();
#if defined(_WIN32)
  if (last == '/' || last == '\\' || last == ':') return directory + name;
  return directory + "\\" + name;
#else
  if (last == '/') return directory + name;
  return directory + "/" + name;
#endif
}

std::string BaseName(const std::string& path) {
#if defined(_WIN32)
  const std::size_t cut = path.find_last_of("/\\:");
#else
  const std::size_t cut = path.find_last_of('/');
#endif
  // With no separator the whole path is returned; a trailing separator gives an empty string.
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a == kStandardOutput || b == kStandardOutput) return false;
  std::error_code error;
  // With an error code, equivalent returns false when either name is missing, so only two existing
  // names can match.
  return fs::equivalent(SystemPath(a), SystemPath(b), error) && !error;
}

Bytes ReadFileRange(const std::string& path, std::uint64_t offset, std::size_t size) {
  // Opens and closes the file for this one read; FileRangeReader is the way to read many ranges
  // through one handle.
  FileRangeReader reader(path);
  Bytes bytes(size);
  reader.Read(offset, bytes);
  return bytes;
}

FileRangeReader::FileRangeReader(std::string path) : path_(std::move(path)) {
  errno = 0;
  file_ = OpenForReading(path_);
  if (file_ == nullptr) throw HostError(FileMessage(path_, "cannot open: " + SystemReason()));
}

FileRangeReader::~FileRangeReader() { std::fclose(file_); }

void FileRangeReader::Read(std::uint64_t offset, std::span<unsigned char> into) {
#if defined(_WIN32)
  const bool sought = _fseeki64(file_, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  const bool sought = fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
  errno = 0;
  // fread is skipped when the seek failed or nothing is asked for, so an empty span at a reachable
  // offset succeeds.
  const std::size_t got =
      !sought || into.empty() ? 0 : std::fread(into.data(), 1, into.size(), file_);
  if (!sought || got != into.size())
    throw HostError(FileMessage(
        path_,
        "cannot read " + std::to_string(into.size()) + " bytes at offset " +
            std::to_string(offset) +
            (std::ferror(file_) != 0 ? ": " + SystemReason() : ": the file is shorter")));
}

void PrefetchFileRanges(const std::string& path,
                        const std::vector<std::pair<std::uint64_t, std::size_t>>& ranges) {
#if defined(POSIX_FADV_WILLNEED)
  // A separate descriptor is opened only to give the hint; failing to open it is silently ignored.
  const int fd = open(SystemPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  for (const auto& [offset, size] : ranges)
    posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(size), POSIX_FADV_WILLNEED);
  close(fd);
#else
  (void)path;
  (void)ranges;
#endif
}

void WriteStandardOutput(std::span<const unsigned char> bytes) {
  errno = 0;
  // The flush runs even for an empty span, so every call pushes buffered output out and reports
  // its failure.
  if ((!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) ||
      std::fflush(stdout) != 0)
    throw StandardOutputError(errno);
}

PendingFile::PendingFile(std::string target) : target_(std::move(target)) {
  if (to_standard_output()) {
    std::error_code error;
    // The standard output case has no target beside which to put the partial file, so
    // system_target_ stays empty and Commit takes the copy branch instead of renaming.
    const fs::path directory = fs::temp_directory_path(error);
    if (error)
      throw HostError(FileMessage(
          ShownName(), "no temporary directory to make the output in: " + ReasonText(error)));
    // With no target name to keep to, the longest partial name is allowed.
    Create(directory, partial_name::kMaxNameLength);
    return;
  }
  Prepare(SystemPath(target_));
}

PendingFile::PendingFile(const std::filesystem::path& target) : target_(ShownPath(target)) {
  Prepare(target);
}

void PendingFile::Prepare(const std::filesystem::path& target) {
  system_target_ = target;
  RefuseOddTarget(system_target_, target_);
  // The partial file lies beside the target, under a name no longer than
  // the target's own.
  Create(system_target_.parent_path(), system_target_.filename().native().size());
}

void PendingFile::Create(const std::filesystem::path& directory, std::size_t target_name_length) {
  char name[partial_name::kMaxNameLength + 1];
  // Each attempt draws a new seed and may use a different name length; only a taken name moves on
  // to the next attempt.
  for (int attempt = 0; attempt < partial_name::kAttempts; ++attempt) {
    partial_name::WriteName(partial_name::Seed(),
                            partial_name::NameLength(target_name_length, attempt), name);
    system_partial_ = directory.empty() ? fs::path(name) : directory / name;
    partial_ = ShownPath(system_partial_);
    // Created and registered in one step: an interrupt finds the file
    // registered as soon as it exists.
    const InterruptsHeld held;
    Created created = CreateExclusively(system_partial_);
    if (created.file == nullptr) {
      if (created.name_taken) continue;
      const std::string message = FileMessage(ShownName(), "cannot create: " + created.reason);
      if (StopsEveryWrite(created.error)) throw OutputStopped(message);
      throw HostError(message);
    }
    slot_ = RegisterPartialFile(system_partial_);
    // A full registry would leave the file without interrupt cleanup, so it is closed and removed
    // at once.
    if (slot_ < 0) {
      std::fclose(created.file);
      RemoveFile(system_partial_);
      throw HostError(FileMessage(ShownName(), "cannot create: too many files being written"));
    }
    file_ = created.file;
    device_ = created.device;
    inode_ = created.inode;
    return;
  }
  throw HostError(FileMessage(
      ShownName(), "cannot create: every name tried for its partial file is taken in " +
                       (directory.empty() ? std::string(".") : ShownPath(directory))));
}

// Messages say "standard output" rather than "-" for that target.
std::string PendingFile::ShownName() const {
  return to_standard_output() ? std::string("standard output") : target_;
}

PendingFile::~PendingFile() {
  // Runs Discard when a throw or early return leaves the file uncommitted; Fail and Commit set
  // committed_ so this does nothing afterwards.
  if (!committed_) Discard();
}

void PendingFile::Discard() {
  // Closed whether or not it is registered, so a file that was already closed by Close is not
  // closed twice.
  if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
  // slot_ below zero means no partial file is ours: none was registered, or it was already renamed
  // or removed.
  if (slot_ < 0) return;
  // The removal and unregistration are done together under the hold so an interrupt never sees a
  // registered name that is already gone.
  const InterruptsHeld held;
  RemoveFile(system_partial_);
  UnregisterPartialFile(std::exchange(slot_, -1));
}

void PendingFile::Fail(const std::string& reason, int system_error) {
  const std::string message = FileMessage(ShownName(), reason);
  Discard();
  committed_ = true;  // nothing left to clean up
  if (StopsEveryWrite(system_error)) throw OutputStopped(message);
  throw HostError(message);
}

void PendingFile::Write(std::span<const unsigned char> bytes) {
  // Write after Close (or after a failure) lands here and discards the partial file.
  if (file_ == nullptr) Fail("cannot write: the file is closed");
  if (bytes.empty()) return;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    // errno is saved before SystemReason and Fail run other calls that may change it.
    const int error = errno;
    Fail("cannot write: " + SystemReason(), error);
  }
}

void PendingFile::Close() {
  if (file_ == nullptr) return;
  errno = 0;
  // The flush result and its errno are kept apart from fclose, because fclose may overwrite errno.
  // If the flush failed, its reason is reported; if only the close failed, the close's errno and
  // reason are used.
  const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  int error = errno;
  const std::string reason = SystemReason();
  const bool closed = std::fclose(std::exchange(file_, nullptr)) == 0;
  if (flushed && !closed) error = errno;
  if (!flushed || !closed) Fail("cannot write: " + (flushed ? SystemReason() : reason), error);
}

void PendingFile::Commit() {
  // Close does nothing when the file is already closed, so Commit after an explicit Close is
  // allowed.
  Close();
  if (to_standard_output()) {
    // Copied, and the partial file removed, however the copy ends.
    const bool read_back = CopyToStandardOutput(partial_);
    // A StandardOutputError from the copy is not caught here; it propagates and the destructor
    // then discards the partial file.
    if (!read_back) Fail("cannot read back its partial file " + partial_);
    Discard();
    committed_ = true;
    return;
  }
  // The check runs before the rename so that a file swapped in at the partial name never takes the
  // target's name.
  if (!StillOurs(system_partial_, device_, inode_))
    Fail("its partial file " + partial_ +
         " was replaced while it was written; nothing was written");
  // Renamed and unregistered in one step, so that an interrupt never removes
  // the finished file's old name after someone else has taken it.
  const InterruptsHeld held;
  errno = 0;
#if defined(_WIN32)
  const bool renamed =
      MoveFileExW(system_partial_.c_str(), system_target_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  // The reason is taken right after the rename so the fs::exists call below cannot change it.
  const std::string reason = renamed ? "" : WindowsReason(GetLastError());
#else
  const bool renamed =
      MoveFileExA(system_partial_.c_str(), system_target_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  const std::string reason = renamed ? "" : SystemReason();
#endif
  if (!renamed) {
    // Said in terms of what the user has: a file of that name that stays as
    // it was, or a name that could not be given.
    std::error_code ignored;
    // symlink_status makes a link at the target count as existing, even a dangling one.
    if (fs::exists(fs::symlink_status(system_target_, ignored)))
      Fail("cannot replace the file already there: " + reason + "; it is left as it was");
    Fail("cannot give the finished file this name: " + reason);
  }
  UnregisterPartialFile(std::exchange(slot_, -1));
  committed_ = true;
  // Counts only renamed files; output copied to standard output is not counted.
  ++files_written;
}

void WriteFileAtomically(const std::string& path, std::span<const unsigned char> bytes) {
  // Standard output is written directly here, with no partial file in the temporary directory.
  if (path == kStandardOutput) {
    WriteStandardOutput(bytes);
    return;
  }
  PendingFile file(path);
  file.Write(bytes);
  file.Commit();
}

// Not compared with "-", so this overload always creates a file under the given name.
void WriteFileAtomically(const std::filesystem::path& path, std::span<const unsigned char> bytes) {
  PendingFile file(path);
  file.Write(bytes);
  file.Commit();
}
