// Where vyn's output goes: only to the files it was asked for, whole or not
// at all, never through a link and never over something that is not a file;
// to standard output for "-", where a failed write is an error; and nothing
// left behind when vyn is interrupted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "arc_writer.h"
#include "gp8_writer.h"
#include "host/formats/picture_io.h"
#include "host_test_support.h"

#if defined(_WIN32)
#include <windows.h>

#include <thread>

#include "host/files/file_io.h"
#include "host/files/interrupt.h"
#endif

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "host/files/file_io.h"
#include "host/host_error.h"
#if defined(__linux__)
#include <sys/inotify.h>
#include <sys/mount.h>

#include <regex>
#endif

extern char** environ;
#endif

namespace {

using host_test::MakePicture;
using host_test::PictureKind;
using host_test::VynRun;

using host_test::Contains;

#if !defined(_WIN32)
// TMPDIR set for as long as it lives.
class TemporaryDirectoryVariable {
 public:
  explicit TemporaryDirectoryVariable(const std::string& directory) {
    const char* old = std::getenv("TMPDIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TMPDIR", directory.c_str(), 1);
  }
  ~TemporaryDirectoryVariable() {
    if (had_) {
      setenv("TMPDIR", old_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};
#endif

class VynOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    picture_ = Write("in.png", EncodePicture(MakePicture(PictureKind::kGradient, 9, 4, 16),
                                             PictureFileType::kPng));
    gp8_ = dir_.File("in.GP8");
    ASSERT_EQ(Vyn({"encode", picture_, "-o", gp8_}).status, 0);
    archive_ =
        Write("in.ARC", BuildArchive({{"A.", TextBytes("first")}, {"B.", TextBytes("two")}}));
  }

  VynRun Vyn(const std::vector<std::string>& args) { return host_test::RunVyn(args, capture_); }

  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_.File(name);
    WriteBytes(path, bytes);
    return path;
  }

  ScratchDirectory dir_;
  ScratchDirectory capture_;
  std::string picture_;
  std::string gp8_;
  std::string archive_;
};

TEST_F(VynOutput, DashWritesTheOutputToStandardOutput) {
  struct Case {
    std::vector<std::string> to_stdout;
    std::vector<std::string> to_file;
    std::string file;
  };
  const std::string file = dir_.File("out.file");
  const std::vector<Case> cases = {
      {{"convert", gp8_, "-o", "-"}, {"convert", gp8_, "-o", file + ".png"}, file + ".png"},
      {{"encode", picture_, "-o", "-"}, {"encode", picture_, "-o", file}, file},
      {{"pack", "-o", "-", picture_, gp8_}, {"pack", "-o", file, picture_, gp8_}, file},
  };
#if !defined(_WIN32)
  // Pack and encode check their output through a partial file in the
  // temporary directory; it goes once the output is out.
  const ScratchDirectory temporary;
  const TemporaryDirectoryVariable tmpdir(temporary.path().string());
#endif
  for (const Case& c : cases) {
    const VynRun piped = Vyn(c.to_stdout);
    ASSERT_EQ(piped.status, 0) << c.to_stdout[0] << piped.err;
    EXPECT_EQ(piped.err, "") << c.to_stdout[0];
    ASSERT_EQ(Vyn(c.to_file).status, 0) << c.to_stdout[0];
    EXPECT_EQ(TextBytes(piped.out), ReadBytes(c.file)) << c.to_stdout[0];
  }
#if !defined(_WIN32)
  EXPECT_TRUE(temporary.Entries().empty());
#endif
}

TEST_F(VynOutput, ATargetThatIsNotAFileIsLeftAsItIs) {
  const std::string out = dir_.File("out");
  ASSERT_TRUE(std::filesystem::create_directory(out));
  const std::string directory = out + "/dir.ARC";
  ASSERT_TRUE(std::filesystem::create_directory(directory));
  // The file names of the archive's members "A." and "B.": Windows drops a
  // trailing dot, so vyn writes it escaped, on every system.
  const std::string first = "A%x2E", second = "B%x2E";
#if defined(_WIN32)
  const std::string separator = "\\";
#else
  const std::string separator = "/";
#endif
  ASSERT_TRUE(std::filesystem::create_directory(out + "/" + first));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  std::vector<Case> cases = {
      {{"pack", "-o", directory, picture_, gp8_},
       directory + ": is a directory, not a regular file; it is left as it is"},
      {{"extract", archive_, "-o", out},
       out + separator + first + ": is a directory, not a regular file; it is left as it is"},
  };
#if !defined(_WIN32)
  const std::string fifo = out + "/fifo.GP8";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({{"encode", picture_, "-o", fifo},
                   fifo + ": is a FIFO, not a regular file; it is left as it is"});
  // A folder where no file can be made at all says why.
  cases.push_back({{"convert", gp8_, "-o", "/proc/x.png"},
                   "/proc/x.png: cannot create: No such file or directory"});
  // /dev/full's own numbers, on a node of the test's own.
  const std::string device = out + "/full.png";
  if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0) {
    cases.push_back({{"convert", gp8_, "-o", device},
                     device + ": is a character device, not a regular file; it is left as it is"});
    cases.push_back({{"pack", "-o", device, picture_, gp8_},
                     device + ": is a character device, not a regular file; it is left as it is"});
    cases.push_back({{"update", archive_, "A.=" + gp8_, "-o", device},
                     device + ": is a character device, not a regular file; it is left as it is"});
  }
#endif
  const auto before = [&] {
    std::set<std::pair<std::string, int>> entries;
    for (const auto& e : std::filesystem::directory_iterator(out))
      entries.insert({e.path().filename().string(), static_cast<int>(e.symlink_status().type())});
    return entries;
  };
  const auto entries = before();
  for (const Case& c : cases) {
    const VynRun run = Vyn(c.args);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    std::filesystem::remove(out + "/" + second);  // extracted beside the refused member
    EXPECT_EQ(before(), entries) << c.message;
  }
}

#if !defined(_WIN32)
// A partial file that someone else replaced while it was written is not
// renamed into place: the target keeps what it held.
TEST_F(VynOutput, APartialFileReplacedWhileWrittenIsNotRenamed) {
  const std::string target = Write("target", TextBytes("as it was"));
  PendingFile out(target);
  out.Write(TextBytes("ours"));
  out.Close();
  std::filesystem::rename(Write("other", TextBytes("someone else's")), out.partial());
  try {
    out.Commit();
    ADD_FAILURE() << "a replaced partial file was renamed into place";
  } catch (const HostError& error) {
    EXPECT_TRUE(Contains(error.what(), "was replaced while it was written")) << error.what();
  }
  EXPECT_EQ(ReadBytes(target), TextBytes("as it was"));
}

// Links to a file outside the destination at every name a command could
// write to: each target, and every partial name as short as a one- or
// two-byte target's (all of them taken, a longer random name has to be
// found). Each target's link is replaced by the
// output; nothing reaches the file outside.
TEST_F(VynOutput, NoLinkIsWrittenThrough) {
  const std::string out = dir_.File("out");
  ASSERT_TRUE(std::filesystem::create_directory(out));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> targets;
  };
  const std::vector<Case> cases = {
      {{"extract", archive_, "-o", out}, {"A%x2E", "B%x2E"}},
      {{"pack", "-o", out + "/p", picture_, gp8_}, {"p"}},
      {{"update", archive_, "B.=" + gp8_, "-o", out + "/u"}, {"u"}},
      {{"encode", picture_, "-o", out + "/e"}, {"e"}},
      {{"convert", gp8_, "-o", out + "/c.png"}, {"c.png"}},
  };
  std::set<std::string> planted;
  std::set<std::string> targets;
  for (const Case& c : cases) {
    for (const std::string& target : c.targets) {
      targets.insert(target);
      planted.insert(target);
    }
  }
  for (const char c :
       std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")) {
    planted.insert(std::string(1, c));
    planted.insert(std::string(".") + c);
  }
  const Bytes outside = TextBytes("outside the destination");
  const std::string sentinel = Write("sentinel", outside);
  for (const std::string& name : planted)
    std::filesystem::create_symlink(sentinel, out + "/" + name);

  for (const Case& c : cases) {
    const VynRun run = Vyn(c.args);
    EXPECT_EQ(run.status, 0) << c.args[0] << ": " << run.err;
    for (const std::string& target : c.targets)
      EXPECT_TRUE(
          std::filesystem::is_regular_file(std::filesystem::symlink_status(out + "/" + target)))
          << target;
  }
  EXPECT_EQ(ReadBytes(sentinel), outside);
  EXPECT_EQ(ReadBytes(out + "/A%x2E"), TextBytes("first"));
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(out)) {
    const std::string name = e.path().filename().string();
    ++entries;
    if (targets.count(name) == 0) EXPECT_TRUE(e.is_symlink()) << name;
  }
  EXPECT_EQ(entries, planted.size()) << "a partial file was left";
}

// Runs vyn through the shell, its standard output sent to `to`.
VynRun VynWithOutputTo(const std::vector<std::string>& args, const std::string& to,
                       const ScratchDirectory& scratch) {
  const std::string err = scratch.File("vyn-stderr.txt");
  std::string command = host_test::Quoted(host_test::VynPath());
  for (const std::string& arg : args) command += " " + host_test::Quoted(arg);
  command += " >" + to + " 2>" + host_test::Quoted(err);
  std::fflush(nullptr);
  const int raw = std::system(command.c_str());
  VynRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.err = host_test::ReadText(err);
  return run;
}

TEST_F(VynOutput, AFailedWriteToStandardOutputFailsTheCommand) {
  const std::string out = dir_.File("out");
  // A listing longer than standard output's buffer fails while it is made.
  std::vector<ArcMember> members;
  for (int i = 0; i < 300; ++i) members.push_back({"M" + std::to_string(i) + ".T", {1}});
  const std::string many = Write("many.ARC", BuildArchive(members));
  const std::vector<std::vector<std::string>> commands = {
      {"plugins"},
      {"list", many},
      {"identify", archive_, gp8_},
      {"list", archive_},
      {"list", archive_, "--json"},
      {"list", "--help"},
      {"extract", archive_, "-o", out},
      {"extract", "--stdout", many},  // one message, not one a member
      {"convert", gp8_, "-o", "-"},
      {"encode", picture_, "-o", "-"},
      {"pack", "-o", "-", picture_, gp8_},
      {"update", archive_, "A.=" + gp8_, "-o", "-"},
  };
  const Bytes archive = ReadBytes(archive_);
  for (const auto& args : commands) {
    const VynRun run = VynWithOutputTo(args, "/dev/full", capture_);
    EXPECT_EQ(run.status, 1) << args[0] << " " << args.back();
    EXPECT_EQ(run.err, "vyn: standard output: cannot write: No space left on device\n")
        << args[0] << " " << args.back();
  }
  EXPECT_EQ(ReadBytes(archive_), archive);
}

#endif

#if defined(__linux__)
// A small tmpfs of the test's own, unmounted however the test ends.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& where) : where_(where) {
    mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  bool MakeReadOnly() {
    return ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k") == 0;
  }

 private:
  std::string where_;
  bool mounted_ = false;
};

// Files below a directory, none when it is not there.
std::size_t FilesBelow(const std::string& directory) {
  std::error_code missing;
  std::size_t files = 0;
  for (std::filesystem::recursive_directory_iterator it(directory, missing), end;
       !missing && it != end; it.increment(missing))
    files += it->is_regular_file() ? 1 : 0;
  return files;
}

// A full device or a read-only file system fails every later write as well:
// a command that writes many files says so once, with how many it wrote and
// the first it did not, tries no other, and exits 1.
TEST_F(VynOutput, AFullOrReadOnlyFileSystemStopsTheCommandOnce) {
  ScratchDirectory mount_point;
  const std::string where = mount_point.path().string();
  SmallFileSystem small(where);
  if (!small.mounted())
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
  // 40 members and 20 pictures of about 3 KB each: more than 64 KB.
  host_test::Lcg random(7);
  const auto noise = [&](std::size_t size) {
    Bytes bytes(size);
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random.Next());
    return bytes;
  };
  std::vector<ArcMember> members;
  for (int i = 0; i < 40; ++i) members.push_back({"M" + std::to_string(i) + ".BIN", noise(3000)});
  const std::string game = dir_.File("game");
  std::filesystem::create_directories(game + "/sub");
  const std::string many = game + "/MANY.ARC";
  WriteBytes(many, BuildArchive(members));
  for (int i = 0; i < 20; ++i)
    WriteBytes(game + "/sub/P" + std::to_string(i) + ".GP8",
               LiteralPicture(56, 56, noise(56 * 56)));
  struct Case {
    bool read_only;
    std::vector<std::string> args;  // OUT stands for the output directory
    std::string reason;
  };
  const std::vector<Case> cases = {
      {false, {"extract", many, "-o", "OUT"}, ": cannot write: No space left on device"},
      {false, {"extract", "-r", game, "-o", "OUT"}, ": cannot write: No space left on device"},
      {false, {"convert", "-r", game, "-o", "OUT"}, ": cannot write: No space left on device"},
      {true, {"extract", many, "-o", "OUT"}, ": cannot create: Read-only file system"},
      {true,
       {"convert", "-r", game, "-o", "OUT/new"},
       ": cannot create the directory: Read-only file system"},
  };
  const std::regex said(
      "vyn: (.+)(: cannot [a-z ]+: [A-Za-z -]+); (nothing was written|it is the first file not "
      "written: ([0-9]+) files? (was|were) written before it, and no more are tried)\n");
  const std::string out = where + "/out";
  for (const Case& c : cases) {
    std::vector<std::string> args;
    std::string trace;
    for (const std::string& arg : c.args) {
      args.push_back(arg.rfind("OUT", 0) == 0 ? out + arg.substr(3) : arg);
      trace += args.back() + " ";
    }
    SCOPED_TRACE(trace);
    if (c.read_only) {
      ASSERT_TRUE(std::filesystem::exists(out) || std::filesystem::create_directory(out));
      ASSERT_TRUE(small.MakeReadOnly()) << std::strerror(errno);
    } else {
      std::filesystem::remove_all(out);
    }
    const std::size_t before = FilesBelow(out);
    const VynRun run = Vyn(args);
    EXPECT_EQ(run.status, 1);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(run.err, match, said)) << run.err;
    EXPECT_EQ(match[2].str(), c.reason);
    EXPECT_FALSE(std::filesystem::exists(match[1].str())) << "the first not written";
    const std::size_t written = match[4].matched ? std::stoul(match[4].str()) : 0;
    EXPECT_EQ(FilesBelow(out) - before, written);
    if (!c.read_only) {
      EXPECT_GT(written, 0u);
    }
  }
}
#endif

#if defined(__linux__)
// Starts vyn with its output thrown away.
pid_t StartVyn(const std::vector<std::string>& args, const std::string& output = "/dev/null",
               const std::string& errors = "/dev/null") {
  std::vector<std::string> all = {host_test::VynPath()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The status as a shell gives it: the exit status, or 128 + the signal that
// ended the process.
int ShellStatus(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// The name of the first file created in a watched directory, or "" when
// none comes within a few seconds.
std::string FirstCreated(int watch) {
  pollfd ready{watch, POLLIN, 0};
  if (::poll(&ready, 1, 20000) != 1) return "";
  alignas(inotify_event) char events[4096];
  const ssize_t got = ::read(watch, events, sizeof events);
  if (got < static_cast<ssize_t>(sizeof(inotify_event))) return "";
  const auto* event = reinterpret_cast<const inotify_event*>(events);
  return event->len > 0 ? std::string(event->name) : "";
}

// A process of vyn stopped while its partial file exists in a directory.
struct StoppedRun {
  pid_t pid = -1;
  std::string partial;  // the partial file's name
};

// Runs vyn and stops it as soon as it has created a file in the directory,
// empty but for `copied` (a file put there first under its own name), that
// is while it writes or checks its output. A run that finishes before it can
// be stopped (as on a machine so busy that the test wakes late) is tried
// again, up to 100 times; pid is -1 if every try did.
StoppedRun StopWhileWriting(const std::vector<std::string>& args, const std::string& directory,
                            const std::filesystem::path& copied = {},
                            const std::string& errors = "/dev/null") {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::remove_all(directory);
    std::filesystem::create_directory(directory);
    if (!copied.empty())
      std::filesystem::copy_file(copied, std::filesystem::path(directory) / copied.filename());
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, directory.c_str(), IN_CREATE) < 0) return {};
    const pid_t pid = StartVyn(args, "/dev/null", errors);
    if (pid < 0) return {};
    const std::string partial = FirstCreated(watch);
    ::close(watch);
    ::kill(pid, SIGSTOP);
    int raw = 0;
    if (::waitpid(pid, &raw, WUNTRACED) != pid) return {};
    if (!WIFSTOPPED(raw)) continue;  // finished already
    struct stat st {};
    if (!partial.empty() && ::lstat((directory + "/" + partial).c_str(), &st) == 0)
      return {pid, partial};
    ::kill(pid, SIGCONT);
    ::waitpid(pid, &raw, 0);
  }
  return {};
}

// Resumes a stopped run; its status as a shell gives it.
int Resume(pid_t pid) {
  ::kill(pid, SIGCONT);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  return ShellStatus(raw);
}

class VynBigOutput : public VynOutput {
 protected:
  void SetUp() override {
    VynOutput::SetUp();
    // Sparse files: cheap to make and to read, as big as they look to vyn.
    big_archive_ = Write(
        "big.ARC",
        ArcImage(2, {ArcEntry("BIG.BIN", kBig, 44), ArcEntry("END.TXT", 1, 44 + kBig)}, false));
    std::filesystem::resize_file(big_archive_, 44 + kBig + 1);
    big_file_ = Write("big.bin", {});
    std::filesystem::resize_file(big_file_, kBig);
    out_ = dir_.File("out");
  }

  static constexpr std::uint32_t kBig = 32u << 20;
  std::string big_archive_;
  std::string big_file_;
  std::string out_;
};

// Sent while the partial file exists, the signal ends vyn as it would have
// anyway, and the directory is as it was: empty, or holding the archive
// being updated in place, unchanged.
TEST_F(VynBigOutput, AnInterruptRemovesWhatWasBeingWritten) {
  struct Case {
    std::vector<std::string> args;
    int signal;
    std::size_t partial_length;  // as long as the target's name: a one-byte name gets one letter
    bool in_place = false;       // big.ARC is copied into the directory and updated there
  };
  const std::string updated = out_ + "/big.ARC";
  const std::vector<Case> cases = {
      {{"extract", big_archive_, "-o", out_}, SIGINT, 7},
      {{"extract", big_archive_, "-o", out_}, SIGTERM, 7},
      {{"pack", "-o", out_ + "/p", big_file_, gp8_}, SIGINT, 1},
      {{"update", updated, "END.TXT=" + gp8_}, SIGINT, 7, true},
  };
  const std::string said = dir_.File("said.txt");
  for (const Case& c : cases) {
    const StoppedRun run = StopWhileWriting(c.args, out_, c.in_place ? big_archive_ : "", said);
    ASSERT_GT(run.pid, 0) << c.args[0] << ": never stopped while writing";
    EXPECT_EQ(run.partial.size(), c.partial_length) << run.partial;
    ::kill(run.pid, c.signal);
    EXPECT_EQ(Resume(run.pid), 128 + c.signal) << c.args[0];
    EXPECT_EQ(host_test::ReadText(said), c.signal == SIGINT
                                             ? "vyn: interrupted; no partial file is left\n"
                                             : "vyn: stopped; no partial file is left\n");
    if (c.in_place) {
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out_),
                              std::filesystem::directory_iterator()),
                1);
      EXPECT_TRUE(ReadBytes(updated) == ReadBytes(big_archive_)) << c.args[0];
    } else {
      EXPECT_TRUE(std::filesystem::is_empty(out_)) << c.args[0] << " " << c.signal;
    }
  }
}

// The status of a process that ends within the seconds given, or -1 (it
// is then killed): a bound far above what the work needs, so that a process
// that would wait for a stalled client fails the test instead of hanging it.
int EndsWithin(pid_t pid, int seconds) {
  for (int step = 0; step < seconds * 50; ++step) {
    int raw = 0;
    if (::waitpid(pid, &raw, WNOHANG) == pid) return ShellStatus(raw);
    ::usleep(20000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// A connection to 127.0.0.1 on the port, with a small receive buffer.
int Connect(int port) {
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<std::uint16_t>(port));
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(client, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
    ::close(client);
    return -1;
  }
  return client;
}

// vyn view stops at Ctrl-C while a client holds a download of 32 MiB and
// reads none of it, its worker stuck on a full socket; a second Ctrl-C ends
// it at once. The page it would open the browser on holds a one-time code,
// not the token, and is gone once the code is used.
TEST_F(VynBigOutput, ViewStopsAtCtrlCWithADownloadHeld) {
  struct Case {
    int interrupts;
    bool forwarding;  // opens a browser (there is none): the forwarding page is made
  };
  for (const Case c : {Case{1, false}, Case{2, false}, Case{1, true}}) {
    SCOPED_TRACE(std::to_string(c.interrupts) + " Ctrl-C" + (c.forwarding ? ", forwarding" : ""));
    const std::string run = std::to_string(c.interrupts) + (c.forwarding ? "f" : "");
    const std::string printed = dir_.File("view-" + run + ".txt");
    const std::string runtime = dir_.File("runtime-" + run);
    std::filesystem::create_directory(runtime);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    std::vector<std::string> args = {"view", "--port", "0", big_archive_};
    if (!c.forwarding) args.insert(args.begin() + 1, "--no-open");
    const pid_t pid = StartVyn(args, printed);
    ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_GT(pid, 0);
    std::string address;
    for (int step = 0; step < 1000 && address.empty(); ++step) {
      const std::string text = host_test::ReadText(printed);
      const std::size_t at = text.find("http://127.0.0.1:");
      if (at != std::string::npos && text.find('\n', at) != std::string::npos)
        address = text.substr(at, text.find('\n', at) - at);
      else
        ::usleep(20000);
    }
    ASSERT_FALSE(address.empty()) << host_test::ReadText(printed);
    const int port = std::stoi(address.substr(17));
    const std::string token = address.substr(address.find("?t=") + 3);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (c.forwarding) {
      std::vector<std::filesystem::path> pages;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(runtime))
        if (entry.path().filename() == "open-vyn-view.html") pages.push_back(entry.path());
      ASSERT_EQ(pages.size(), 1u);
      const std::string page = host_test::ReadText(pages[0].string());
      EXPECT_EQ(page.find(token), std::string::npos) << page;
      const std::size_t at = page.find("/?c=");
      ASSERT_NE(at, std::string::npos) << page;
      const std::string code = page.substr(at + 4, token.size());
      const int exchange = Connect(port);
      const std::string ask = "GET /api/session HTTP/1.1\r\n" + host + "X-Vyn-Code: " + code +
                              "\r\nConnection: close\r\n\r\n";
      ::send(exchange, ask.data(), ask.size(), 0);
      std::string answer;
      char chunk[512];
      for (ssize_t got; (got = ::recv(exchange, chunk, sizeof chunk, 0)) > 0;)
        answer.append(chunk, static_cast<std::size_t>(got));
      ::close(exchange);
      EXPECT_NE(answer.find("\"token\":\"" + token + "\""), std::string::npos) << answer;
      EXPECT_FALSE(std::filesystem::exists(pages[0].parent_path())) << "the page outlived its use";
    }
    const int client = Connect(port);
    ASSERT_GE(client, 0);
    const std::string request = "GET /download/0/0/original?t=" + token + " HTTP/1.1\r\n" +
                                host + "\r\n";
    ASSERT_EQ(::send(client, request.data(), request.size(), 0),
              static_cast<ssize_t>(request.size()));
    char first[12] = {};
    EXPECT_EQ(::recv(client, first, sizeof first, MSG_WAITALL), 12);
    EXPECT_EQ(std::string(first, sizeof first), "HTTP/1.1 200");
    for (int i = 0; i < c.interrupts; ++i) ::kill(pid, SIGINT);
    EXPECT_EQ(EndsWithin(pid, 10), 0);
    ::close(client);
    EXPECT_TRUE(host_test::ReadText(printed).ends_with("Stopped.\n"))
        << host_test::ReadText(printed);
    EXPECT_TRUE(std::filesystem::is_empty(runtime));
  }
}

// A second extraction runs whole while the first is held in the middle of
// writing the same member: both succeed, and the member is whole.
TEST_F(VynBigOutput, TwoExtractionsIntoOneDirectoryAtOnceBothSucceed) {
  const std::vector<std::string> args = {"extract", big_archive_, "-o", out_};
  const StoppedRun first = StopWhileWriting(args, out_);
  ASSERT_GT(first.pid, 0) << "never stopped while writing";
  const VynRun second = Vyn(args);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(Resume(first.pid), 0);
  EXPECT_EQ(std::filesystem::file_size(out_ + "/BIG.BIN"), kBig);
  EXPECT_EQ(ReadBytes(out_ + "/BIG.BIN"), Bytes(kBig, 0));
  EXPECT_EQ(ReadBytes(out_ + "/END.TXT"), Bytes(1, 0));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out_),
                          std::filesystem::directory_iterator()),
            2);
}
#endif

#if defined(_WIN32)
// The console's handler on Windows removes a partial file that another
// handle holds without sharing its deletion, as the image plug-in holds an
// encoded picture while it reads it back, once that handle lets go.
TEST(WindowsInterrupt, AHeldPartialFileGoesOnceItIsLetGo) {
  ScratchDirectory dir;
  const std::filesystem::path partial = dir.path() / L"\u5165\u529B .Ab3";  // 入力 .Ab3
  std::ofstream(partial, std::ios::binary) << "sixteen bytes...";
  const int slot = RegisterPartialFile(partial);
  ASSERT_GE(slot, 0);
  const HANDLE reader =
      CreateFileW(partial.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(RemoveRegisteredFiles(0), 1);  // held, and no patience
  EXPECT_TRUE(std::filesystem::exists(partial));
  std::thread let_go([reader] {
    Sleep(300);
    CloseHandle(reader);
  });
  EXPECT_EQ(RemoveRegisteredFiles(kRemovalPatienceMs), 0);
  let_go.join();
  EXPECT_FALSE(std::filesystem::exists(partial));
  UnregisterPartialFile(slot);
}

// Ctrl-C while vyn writes a member of 200 MB, with its partial file held
// open meanwhile by another reader that does not share its deletion: vyn
// ends as interrupted and, once the reader lets go, leaves nothing behind.
TEST(WindowsInterrupt, CtrlCLeavesNoPartialFile) {
  ScratchDirectory dir;
  constexpr std::uint32_t kBig = 200'000'000;
  const std::string archive = dir.File("big.ARC");
  ASSERT_TRUE(WriteSparseFile(
      archive, 44 + std::uint64_t{kBig},
      {{0, ArcImage(2, {ArcEntry("BIG.BIN", kBig, 44), ArcEntry("END.TXT", 0, 44)}, true)}}));
  const std::string out = dir.File("out");
  std::filesystem::create_directory(out);
  std::wstring command = L"\"" + SystemPath(host_test::VynPath()).native() + L"\" extract \"" +
                         SystemPath(archive).native() + L"\" -o \"" + SystemPath(out).native() +
                         L"\"";
  // In a console of its own, which this process then joins to send Ctrl-C
  // there, ignoring it itself.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_NE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                           nullptr, nullptr, &startup, &process),
            0);
  HANDLE reader = INVALID_HANDLE_VALUE;
  for (int tries = 0; tries < 4000 && reader == INVALID_HANDLE_VALUE; ++tries) {
    for (const auto& entry : std::filesystem::directory_iterator(out))
      reader = CreateFileW(entry.path().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (reader == INVALID_HANDLE_VALUE) Sleep(5);
  }
  ASSERT_NE(reader, INVALID_HANDLE_VALUE) << "no partial file appeared";
  FreeConsole();
  if (AttachConsole(process.dwProcessId) == 0 || SetConsoleCtrlHandler(nullptr, TRUE) == 0 ||
      GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == 0) {
    TerminateProcess(process.hProcess, 1);
    CloseHandle(reader);
    GTEST_SKIP() << "the system sends no Ctrl-C here";
  }
  Sleep(300);
  CloseHandle(reader);
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  FreeConsole();
  SetConsoleCtrlHandler(nullptr, FALSE);
  EXPECT_EQ(status, 130u);
  EXPECT_TRUE(std::filesystem::is_empty(out));
}
#endif

}  // namespace
