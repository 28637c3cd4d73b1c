// vyn as its users run it: exit statuses, what goes to standard output, the
// messages for bad input, and no output file left behind on failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "arc_writer.h"
#include "gp8_writer.h"
#include "host/formats/picture_io.h"
#include "host_test_support.h"
#include "picture_writers.h"

#if defined(_WIN32)
#include <windows.h>

#include "host/files/system_path.h"
#endif

namespace {

using host_test::MakePicture;
using host_test::PictureKind;
using host_test::VynRun;

using host_test::Contains;

// Names of the directory's direct entries, sorted so that a test can compare them with a fixed
// vector whatever order the file system lists them in; subfolders appear by name but are not
// descended into.
std::vector<std::string> EntriesOf(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(directory))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An empty value means remove: on POSIX it unsets the variable, and _putenv_s with an empty value
// removes it on Windows, so TearDown's call lets vyn find its plug-ins beside itself again.
void SetEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  if (value.empty()) {
    unsetenv(name);
  } else {
    setenv(name, value.c_str(), 1);
  }
#endif
}

// Each test gets a fresh scratch directory, dir_, for its inputs and vyn's outputs, and a second
// one, capture_, that the runner uses for vyn's captured output, so Entries() sees only what the
// test and vyn put in dir_.
class VynCommandLine : public ::testing::Test {
 protected:
  // Runs after every test, so a test that sets VYN_PLUGINS cannot change which plug-ins later
  // tests find.
  void TearDown() override { SetEnvironment("VYN_PLUGINS", ""); }

  // Each call runs vyn as a program of its own and returns its exit status with its standard
  // output and error as strings.
  VynRun Vyn(const std::vector<std::string>& args) { return host_test::RunVyn(args, capture_); }

  // Writes under dir_ and returns the full path, which tests pass to vyn and then look for in its
  // messages.
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_.File(name);
    WriteBytes(path, bytes);
    return path;
  }

  // Entries of the working directory, to see that nothing was left behind.
  std::vector<std::string> Entries() const { return dir_.Entries(); }

  ScratchDirectory dir_;
  ScratchDirectory capture_;
};

// Every command must appear in the main help, and each "COMMAND --help" must exit 0 and name
// itself as "vyn COMMAND"; the later checks pin options each command's help must mention.
TEST_F(VynCommandLine, HelpExplainsEveryCommand) {
  const VynRun help = Vyn({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command :
       {"plugins", "identify", "list", "extract", "convert", "pack", "update", "encode", "test",
        "view"}) {
    EXPECT_TRUE(Contains(help.out, command)) << command;
    const VynRun own = Vyn({command, "--help"});
    EXPECT_EQ(own.status, 0) << command;
    EXPECT_TRUE(Contains(own.out, std::string("vyn ") + command)) << own.out;
  }
  EXPECT_TRUE(Contains(Vyn({"list", "--help"}).out, "--json"));
  EXPECT_TRUE(Contains(Vyn({"pack", "--help"}).out, "--scramble"));
  EXPECT_TRUE(Contains(Vyn({"pack", "--help"}).out, "--like"));
  EXPECT_TRUE(Contains(Vyn({"update", "--help"}).out, "#N=FILE"));
  EXPECT_TRUE(Contains(Vyn({"convert", "--help"}).out, "ARCHIVE:MEMBER"));
  EXPECT_TRUE(Contains(Vyn({"extract", "--help"}).out, "--convert-by-content"));
  for (const char* option : {"--palette", "--colors", "--dither", "Floyd-Steinberg"})
    EXPECT_TRUE(Contains(Vyn({"encode", "--help"}).out, option)) << option;
  EXPECT_TRUE(Contains(help.out, "VYN_PLUGINS"));
  // The demo's sample maker explains itself too, and makes no folder of it.
#if defined(_WIN32)
  const std::string sample = ProgramDirectory() + "\\vyn-sample.exe";
#else
  // vyn-sample is expected beside the test program; it runs with dir_ as its working directory, so
  // any folder it made would show in Entries().
  const std::string sample = ProgramDirectory() + "/vyn-sample";
#endif
  const std::string here = dir_.path().string();
  const VynRun sample_help = host_test::RunProgram(sample, {"--help"}, capture_, here);
  EXPECT_EQ(sample_help.status, 0);
  EXPECT_TRUE(sample_help.out.starts_with("usage: vyn-sample DIR\n")) << sample_help.out;
  // An unknown option is a usage error, status 2, as it is for vyn.
  EXPECT_EQ(host_test::RunProgram(sample, {"--bogus"}, capture_, here).status, 2);
  // Neither --help nor the refused option may create the folder the sample maker would fill.
  EXPECT_TRUE(Entries().empty());
}

// Each argument list is wrong in its use of the command line rather than in its files: a missing
// or unknown command, too few or too many operands, conflicting options, a --colors of 1 or 257, a
// .gif output for convert.
TEST_F(VynCommandLine, BadUsageExitsWithTwo) {
  const std::string text = Write("a.txt", TextBytes("text"));
  const std::vector<std::vector<std::string>> usages = {
      {},
      {"frobnicate"},
      {"list"},
      {"convert", text, text, "-o", dir_.File("one.png")},
      {"list", "--bogus", text},
      {"identify"},
      {"pack", text, text},
      {"pack", "-o", dir_.File("out.arc")},
      {"update", text},
      {"pack", "--like", text, "--scramble", "-o", dir_.File("out.arc"), dir_.path().string()},
      {"encode", text},
      {"convert", text, "-o", dir_.File("out.gif")},
      {"encode", text, "-o", dir_.File("o.gp8"), "--colors", "1"},
      {"encode", text, "-o", dir_.File("o.gp8"), "--colors", "257"},
      {"encode", text, "-o", dir_.File("o.gp8"), "--palette", text, "--colors", "16"},
      {"list", text, "--bogus"},
  };
  for (const auto& args : usages) {
    std::string shown;
    // The joined arguments go into every failure message, so the log shows which case failed.
    for (const auto& a : args) shown += a + " ";
    const VynRun run = Vyn(args);
    EXPECT_EQ(run.status, 2) << shown << run.err;
    // Status 2 alone is not enough: a refusal with no message fails here.
    EXPECT_FALSE(run.err.empty()) << shown;
    // Every line of it vyn's, CLI11's refusals too.
    for (std::size_t at = 0; at < run.err.size(); at = run.err.find('\n', at) + 1)
      EXPECT_TRUE(run.err.compare(at, 5, "vyn: ") == 0) << shown << run.err;
  }
  // No refusal may create an output such as one.png or out.arc; only the one input remains.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.txt"}));
}

// Plug-ins are looked for beside vyn by default; --plugins, before or after the command, names
// another directory, and VYN_PLUGINS does the same when --plugins is not given.
TEST_F(VynCommandLine, PluginsAreFoundBesideVynInTheOptionOrTheEnvironment) {
  const VynRun found = Vyn({"plugins"});
  EXPECT_EQ(found.status, 0);
  EXPECT_TRUE(Contains(found.out, "00AM")) << found.out;
  EXPECT_TRUE(Contains(found.out, "Vyn Archived File(ARC)"));
  EXPECT_TRUE(Contains(found.out, "00IN"));
  EXPECT_TRUE(Contains(found.out, "*.GP8"));

  const std::string empty = dir_.File("empty");
  ASSERT_TRUE(std::filesystem::create_directory(empty));
  const VynRun none = Vyn({"--plugins", empty, "plugins"});
  // A directory that exists but holds no plug-ins fails the run with status 1, not the usage
  // status 2.
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(Contains(none.err, empty + ": holds no plug-ins")) << none.err;

  const VynRun missing = Vyn({"plugins", "--plugins", dir_.File("nowhere")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(Contains(missing.err, "no such plug-in directory")) << missing.err;

  // With the variable naming the empty directory, plain "plugins" fails, while --plugins naming
  // vyn's own directory succeeds, so the option wins over the environment.
  SetEnvironment("VYN_PLUGINS", empty);
  EXPECT_EQ(Vyn({"plugins"}).status, 1);
  EXPECT_EQ(Vyn({"--plugins", ProgramDirectory(), "plugins"}).status, 0);
}

// A path as JSON writes it: a Windows path's "\" is "\\".
std::string InJson(std::string path) {
  // After a backslash is inserted before the one found at at, the original sits at at+1, so
  // stepping by 2 passes both; for example C:\a\b becomes C:\\a\\b.
  for (std::size_t at = 0; (at = path.find('\\', at)) != std::string::npos; at += 2)
    path.insert(at, 1, '\\');
  return path;
}

// Every file below a directory, relative to it, with "/" between folders.
std::set<std::string> FilesBelow(const std::string& directory) {
  std::set<std::string> files;
  // A directory that was never created gives the empty set, which is what the cases that write
  // nothing expect.
  if (!std::filesystem::exists(directory)) return files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(directory))
    if (e.is_regular_file())
      files.insert(e.path().lexically_relative(directory).generic_string());
  return files;
}

// Commands over folders: the archives and pictures among the files, by
// content, each input's results in a folder of its own; one damaged archive
// is said, the others are done, and the command exits 1.
TEST_F(VynCommandLine, BatchesGoThroughFoldersAndPastADamagedArchive) {
  // A 9x7 PNG is encoded to sub/b.GP8 and packed, with a text file, into a.ARC and
  // sub/deeper/c.ARC, so the tree holds archives at two depths, a loose picture, a damaged archive
  // and a text file that is neither.
  const std::string picture =
      Write("p.png", EncodePicture(MakePicture(PictureKind::kGradient, 9, 7, 40),
                                   PictureFileType::kPng));
  const std::string game = dir_.File("game");
  std::filesystem::create_directories(game + "/sub/deeper");
  ASSERT_EQ(Vyn({"encode", picture, "-o", game + "/sub/b.GP8"}).status, 0);
  const std::string text = Write("c.txt", TextBytes("text"));
  ASSERT_EQ(Vyn({"pack", "-o", game + "/a.ARC", game + "/sub/b.GP8", text}).status, 0);
  ASSERT_EQ(Vyn({"pack", "-o", game + "/sub/deeper/c.ARC", text, game + "/sub/b.GP8"}).status, 0);
  std::vector<ArcMember> members;
  // 120 empty members need a directory of 120 * 20 = 2400 bytes from offset 4 (the entry size
  // MessagesSayWhy's message shows); 4 + 100 * 20 = 2004 bytes hold only 100 of those entries.
  for (int i = 0; i < 120; ++i) members.push_back({"M" + std::to_string(i) + ".T", {}});
  Bytes cut = BuildArchive(members);
  cut.resize(4 + 100 * 20);  // recognised, but its directory cannot be listed
  WriteBytes(game + "/sub/cut.ARC", cut);
  // notes.txt is neither archive nor picture; the counts below show that it is skipped rather than
  // counted as failed.
  WriteBytes(game + "/notes.txt", TextBytes("not an archive"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string summary;
    std::set<std::string> files;  // below the output directory, "out"
  };
  const std::string out = dir_.File("out");
  // With -r, convert counts four files, the loose b.GP8 and the three archives, and writes each
  // archive's pictures into a folder named after it at its relative path; without -r only a.ARC at
  // the top is seen; cut.ARC is the one failure and makes the status 1.
  const std::vector<Case> cases = {
      {{"convert", "-r", game, "-o", out},
       1,
       "converted 4 files: 3 done, 1 failed\n",
       {"a/b.png", "sub/b.png", "sub/deeper/c/b.png"}},
      {{"convert", game, "-o", out}, 0, "converted 1 file: 1 done, 0 failed\n", {"a/b.png"}},
      {{"convert", "-j", "3", "-r", game, "-o", out},  // three pictures at once
       1,
       "converted 4 files: 3 done, 1 failed\n",
       {"a/b.png", "sub/b.png", "sub/deeper/c/b.png"}},
      {{"extract", "-r", game, "-o", out},
       1,
       "extracted from 3 archives: 2 done, 1 failed\n",
       {"a/b.GP8", "a/c.txt", "sub/deeper/c/b.GP8", "sub/deeper/c/c.txt"}},
      {{"extract", "-a", game + "/a.ARC", "-a", game + "/sub/deeper/c.ARC", "*.txt", "-o", out},
       0,
       "extracted from 2 archives: 2 done, 0 failed\n",
       {"a/c.txt", "c/c.txt"}},
      {{"list", "-r", game}, 1, "listed 3 archives: 2 done, 1 failed\n", {}},
      {{"test", "-r", game}, 1, "tested 4 files: 3 done, 1 failed\n", {}},
  };
  // out is removed before each case so FilesBelow sees only that case's results.
  for (const Case& c : cases) {
    std::filesystem::remove_all(out);
    const VynRun run = Vyn(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0] << run.err;
    // The summary must be the last text on standard output; lines for single files may come before
    // it.
    EXPECT_TRUE(run.out.size() >= c.summary.size() &&
                run.out.compare(run.out.size() - c.summary.size(), c.summary.size(), c.summary) == 0)
        << c.args[0] << ": " << run.out;
    EXPECT_EQ(FilesBelow(out), c.files) << c.args[0];
  }
  const VynRun json =
      Vyn({"list", "--json", "-a", game + "/a.ARC", "-a", game + "/sub/deeper/c.ARC"});
  EXPECT_EQ(json.status, 0);
  const std::string in_json = InJson(game);
  EXPECT_TRUE(Contains(json.out, "[\n  {\"file\": \"" + in_json +
                                     "/a.ARC\", \"directory\": \"plain\", \"members\": [\n    "
                                     "{\"name\": \"b.GP8\""))
      << json.out;
  EXPECT_TRUE(Contains(json.out, "{\"file\": \"" + in_json + "/sub/deeper/c.ARC\"")) << json.out;
}

// identify prints one line per operand in argument order and exits 1 if any operand is not
// recognised, even when the others are.
TEST_F(VynCommandLine, IdentifySaysWhatEachFileIs) {
  const std::string picture =
      Write("p.png",
            EncodePicture(MakePicture(PictureKind::kGradient, 21, 10, 40), PictureFileType::kPng));
  const std::string gp8 = dir_.File("p.GP8");
  ASSERT_EQ(Vyn({"encode", picture, "-o", gp8}).status, 0);
  const std::string text = Write("c.txt", TextBytes("just text\n"));
  const std::string archive = dir_.File("a.ARC");
  // Packed with --scramble, which identify reports as "scrambled directory"; plain.ARC below shows
  // the other form.
  ASSERT_EQ(Vyn({"pack", "-o", archive, "--scramble", gp8, text, picture}).status, 0);

  const VynRun run = Vyn({"identify", archive, gp8, text});
  EXPECT_EQ(run.status, 1);  // one file not recognised
  EXPECT_EQ(run.out, archive + ": Vyn Archived File(ARC), 3 members, scrambled directory\n" + gp8 +
                         ": Vyn 256-color Picture Format(GP8), 21x10, 8 bits\n" + text +
                         ": not recognised\n");
  // Without the text file every operand is recognised and the status is 0.
  EXPECT_EQ(Vyn({"identify", archive, gp8}).status, 0);
  const std::string plain = dir_.File("plain.ARC");
  ASSERT_EQ(Vyn({"pack", "-o", plain, gp8, text}).status, 0);
  EXPECT_EQ(Vyn({"identify", plain}).out,
            plain + ": Vyn Archived File(ARC), 2 members, plain directory\n");

  // Whatever fails while a file is looked at, it gets one whole line, and
  // the reason goes to standard error. This archive is recognised from its
  // head, but its directory runs past the end of the file.
  std::vector<ArcMember> members;
  // The same damage as in the batch test: 120 directory entries in a file cut to 4 + 100 * 20
  // bytes.
  for (int i = 0; i < 120; ++i) members.push_back({"M" + std::to_string(i) + ".T", {}});
  Bytes cut = BuildArchive(members);
  cut.resize(4 + 100 * 20);
  const std::string damaged = Write("cut.ARC", cut);
  const std::string missing = dir_.File("missing.bin");
  // A damaged archive, a missing file and a good picture: each still gets its one line on standard
  // output, in order, and the picture after the two failures is still identified.
  const VynRun failing = Vyn({"identify", damaged, missing, gp8});
  EXPECT_EQ(failing.status, 1);
  EXPECT_EQ(failing.out, damaged + ": Vyn Archived File(ARC), cannot be listed\n" + missing +
                             ": cannot be read\n" + gp8 +
                             ": Vyn 256-color Picture Format(GP8), 21x10, 8 bits\n");
  EXPECT_TRUE(Contains(failing.err, damaged + ": the archive plug-in could not list it"))
      << failing.err;
  EXPECT_TRUE(Contains(failing.err, missing + ": no such file")) << failing.err;

  // A member that runs past the end is flagged; --json says it all again.
  Bytes short_member = BuildArchive({{"good.txt", TextBytes("fine")}, {"cut.bin", Bytes(99, 7)}});
  // Ten bytes off the end cut into cut.bin's 99 bytes while the directory and good.txt stay whole.
  short_member.resize(short_member.size() - 10);
  const std::string cut_member = Write("short.ARC", short_member);
  EXPECT_EQ(Vyn({"identify", cut_member}).out,
            cut_member + ": Vyn Archived File(ARC), 2 members, plain directory, 1 member past "
                         "the end\n");
  // In JSON each object's keys come out in alphabetical order, members are numbered from 1, a file
  // that could not be read carries its message under "error", and the status is 1 as in the text
  // form.
  const VynRun json = Vyn({"identify", "--json", cut_member, gp8, text, missing});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out, "[\n  {\"directory\":\"plain\",\"file\":\"" + InJson(cut_member) +
                          "\",\"format\":\"Vyn Archived File(ARC)\",\"kind\":\"archive\","
                          "\"members\":2,\"odd\":[{\"member\":2,\"name\":\"cut.bin\",\"past_"
                          "end\":true}],\"recognised\":true},\n  {\"bits\":8,\"file\":\"" +
                          InJson(gp8) +
                          "\",\"format\":\"Vyn 256-color Picture Format(GP8)\",\"height\":10,"
                          "\"kind\":\"picture\",\"recognised\":true,\"width\":21},\n  "
                          "{\"file\":\"" +
                          InJson(text) + "\",\"recognised\":false},\n  {\"error\":\"" +
                          InJson(missing) + ": no such file\",\"file\":\"" + InJson(missing) +
                          "\",\"recognised\":false}\n]\n");
}

TEST_F(VynCommandLine, ListPrintsATableOrJsonAndNothingElse) {
  // Names that need escaping in JSON, a CP932 name whose characters end in
  // 0x5C, and a control character, made by the tests' own archive writer.
  const std::string archive = Write("names.arc", BuildArchive({{"a\"b.txt", TextBytes("one")},
                                                               {"c\\d.txt", TextBytes("four")},
                                                               {"\x83\x5C\x95\x5C.TXT", {}},
                                                               {"tab\t.x", TextBytes("x")}},
                                                              true));
  // The expected names write the quote, the backslash and the tab as %x and two hex digits, while
  // "raw" gives the name's stored bytes; nothing may reach standard error.
  const VynRun json = Vyn({"list", archive, "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  // Positions start after the directory, 4 + 4 * 20 = 84, and run on by each size: 84, 87 = 84 +
  // 3, 91 = 87 + 4, and 91 again because the third member is empty.
  EXPECT_EQ(
      json.out,
      "[\n"
      "  {\"name\": \"a%x22b.txt\", \"size\": 3, \"position\": 84, \"raw\": \"61 22 62 2E 74 78 "
      "74\"},\n"
      "  {\"name\": \"c%x5Cd.txt\", \"size\": 4, \"position\": 87, \"raw\": \"63 5C 64 2E 74 78 "
      "74\"},\n"
      "  {\"name\": \"ソ表.TXT\", \"size\": 0, \"position\": 91, \"raw\": \"83 5C 95 5C 2E 54 "
      "58 54\"},\n"
      "  {\"name\": \"tab%x09.x\", \"size\": 1, \"position\": 91, \"raw\": \"74 61 62 09 2E "
      "78\"}\n"
      "]\n");
  EXPECT_EQ(json.err, "");

  // The table's last row adds the sizes, 3 + 4 + 0 + 1 = 8, and counts the members.
  const VynRun table = Vyn({"list", archive});
  EXPECT_EQ(table.status, 0);
  EXPECT_EQ(table.out,
            "    #        Size    Position  Name\n"
            "-----  ----------  ----------  ------------\n"
            "    1           3          84  a%x22b.txt\n"
            "    2           4          87  c%x5Cd.txt\n"
            "    3           0          91  ソ表.TXT\n"
            "    4           1          91  tab%x09.x\n"
            "-----  ----------  ----------  ------------\n"
            "                8              4 members, scrambled directory\n");

  // Even with --json, a file that is not an archive writes nothing to standard output, only a
  // message to standard error, and the status is 1.
  const VynRun not_archive = Vyn({"list", Write("t.txt", TextBytes("text")), "--json"});
  EXPECT_EQ(not_archive.status, 1);
  EXPECT_EQ(not_archive.out, "");
  EXPECT_TRUE(Contains(not_archive.err, "t.txt: not recognised as an archive")) << not_archive.err;
}

// The current directory for as long as it lives.
class InDirectory {
 public:
  // The old directory is saved before the change, so the destructor can go back when the test
  // returns, early or not.
  explicit InDirectory(const std::filesystem::path& directory)
      : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
  }
  ~InDirectory() { std::filesystem::current_path(old_); }
  // Copying is removed so that only one object restores the directory.
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path old_;
};

// After extract or list, the first word is the archive and every other word
// a member, though files of the members' names lie beside it; -a names each
// of several archives, and every word is then a member.
TEST_F(VynCommandLine, AWordAfterTheArchiveIsAMemberWhateverFilesExist) {
  // INNER.ARC and B.TXT are each both a member of OUTER.ARC and a file beside it, so a word could
  // name either; the cases show vyn takes the member.
  const Bytes inner = BuildArchive({{"X.TXT", TextBytes("x")}, {"Y.TXT", TextBytes("y")}});
  Write("OUTER.ARC", BuildArchive({{"INNER.ARC", inner}, {"B.TXT", TextBytes("b")}}));
  Write("INNER.ARC", inner);
  Write("B.TXT", TextBytes("a file, not the member"));
  // Relative names from here on resolve against dir_ until the test ends.
  const InDirectory here(dir_.path());
  struct Case {
    std::vector<std::string> args;
    int status;
    std::set<std::string> files;  // below "out"
    std::string out;              // a part of standard output
  };
  // The first case also pins the summary's wording: 1 of 1 member, its size in bytes, and how many
  // members were left out; the "*.TXT" list finds only B.TXT, since X.TXT and Y.TXT lie inside
  // INNER.ARC.
  const std::vector<Case> cases = {
      {{"extract", "OUTER.ARC", "INNER.ARC", "-o", "out"},
       0,
       {"INNER.ARC"},
       "extracted 1 of 1 member (" + std::to_string(inner.size()) +
           " bytes) from OUTER.ARC into out; 1 other member left out\n"},
      {{"extract", "OUTER.ARC", "INNER.ARC", "B.TXT", "-o", "out"},
       0,
       {"INNER.ARC", "B.TXT"},
       "extracted 2 of 2 members"},
      {{"list", "OUTER.ARC", "B.TXT", "INNER.ARC"}, 0, {}, "  INNER.ARC\n    2           1"},
      {{"list", "OUTER.ARC", "*.TXT"}, 0, {}, "  B.TXT\n-----"},
      {{"extract", "-a", "OUTER.ARC", "-a", "INNER.ARC", "B.TXT", "X.TXT", "-o", "out"},
       0,
       {"OUTER/B.TXT", "INNER/X.TXT"},
       "extracted from 2 archives: 2 done, 0 failed\n"},
      {{"list", "-a", "OUTER.ARC", "-a", "INNER.ARC", "Y.TXT"},
       0,
       {},
       "  Y.TXT\n-----  ----------  ----------  ------------\n                1              1 "
       "member"},
      {{"extract", "OUTER.ARC", "B.TXT", "INNER.ARC.TXT", "-o", "out"}, 1, {"B.TXT"}, ""},
      {{"extract", "-a", "OUTER.ARC", "-a", "INNER.ARC", "NONE.TXT", "B.TXT", "Z*", "-o", "out"},
       1,
       {"OUTER/B.TXT"},
       "extracted from 2 archives: 2 done, 0 failed\n"},
  };
  for (const Case& c : cases) {
    // Relative to dir_, since the working directory was changed above.
    std::filesystem::remove_all("out");
    std::string trace;
    for (const std::string& arg : c.args) trace += arg + " ";
    // SCOPED_TRACE adds the argument list to every failure reported in this pass.
    SCOPED_TRACE(trace);
    const VynRun run = Vyn(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(FilesBelow("out"), c.files);
    EXPECT_TRUE(Contains(run.out, c.out)) << run.out;
    // A run that fully succeeds writes nothing to standard error.
    if (c.status == 0) {
      EXPECT_EQ(run.err, "");
    }
    // Only the last case has -a and fails: NONE.TXT and Z* match in no archive and each gets one
    // message, while B.TXT, found in OUTER.ARC alone, is still written and both archives count as
    // done.
    if (c.args[1] == "-a" && c.status != 0) {
      EXPECT_EQ(run.err,
                "vyn: no archive has a member named \"NONE.TXT\"\n"
                "vyn: no archive has a member matching \"Z*\"\n");
    }
    // X.TXT exists only inside INNER.ARC; without -a, vyn must not look into that nested archive,
    // so the name never appears.
    EXPECT_FALSE(Contains(run.out, "X.TXT") && c.args[1] != "-a") << run.out;
  }
  // The loose B.TXT beside the archives was neither read as a member nor overwritten by any case.
  EXPECT_EQ(ReadBytes("B.TXT"), TextBytes("a file, not the member"));
}

TEST_F(VynCommandLine, PackThenExtractGivesEveryFileBack) {
  // A seeded generator makes the 50000 bytes the same on every run.
  host_test::Lcg random(5);
  Bytes binary(50000);
  for (auto& b : binary) b = static_cast<unsigned char>(random.Next());
  const std::vector<std::pair<std::string, Bytes>> files = {{"readme.txt", TextBytes("hello\n")},
                                                            {"empty.dat", {}},
                                                            {"data.bin", binary},
                                                            {"abcdefgh.txt", TextBytes("12")}};
  std::vector<std::string> paths;
  for (const auto& [name, bytes] : files) paths.push_back(Write(name, bytes));

  // The scrambled and the plain directory must both give back the same four files, the empty one
  // included.
  for (bool scramble : {false, true}) {
    const std::string archive = dir_.File(scramble ? "s.arc" : "p.arc");
    std::vector<std::string> pack = {"pack", "-o", archive};
    if (scramble) pack.push_back("--scramble");
    pack.insert(pack.end(), paths.begin(), paths.end());
    const VynRun packed = Vyn(pack);
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_TRUE(Contains(packed.out, "packed 4 members")) << packed.out;

    // The nested folder does not exist yet, so extract must create every folder leading to it.
    const std::string out = dir_.File(scramble ? "out-s" : "out-p") + "/nested";  // created
    const VynRun extracted = Vyn({"extract", archive, "-o", out});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    // 50008 is the sum of the member sizes: 6 + 0 + 50000 + 2.
    EXPECT_EQ(extracted.out,
              "extracted 4 of 4 members (50008 bytes) from " + archive + " into " + out + "\n");
    for (const auto& [name, bytes] : files) EXPECT_EQ(ReadBytes(out + "/" + name), bytes) << name;
    EXPECT_EQ(EntriesOf(out),
              (std::vector<std::string>{"abcdefgh.txt", "data.bin", "empty.dat", "readme.txt"}));
  }

  // Chosen members only; an existing file is replaced; a name not in the
  // archive is reported.
  const std::string out = dir_.File("chosen");
  ASSERT_TRUE(std::filesystem::create_directory(out));
  // The old file is longer than the member, so a replacement that kept its tail would fail the
  // ReadBytes check below.
  WriteBytes(out + "/readme.txt", TextBytes("old and longer than the member"));
  const VynRun chosen =
      Vyn({"extract", dir_.File("s.arc"), "-o", out, "readme.txt", "nothere.txt"});
  // A named member that is missing makes the status 1, yet the member that was found is still
  // written.
  EXPECT_EQ(chosen.status, 1);
  EXPECT_TRUE(Contains(chosen.err, "has no member named \"nothere.txt\"")) << chosen.err;
  EXPECT_EQ(ReadBytes(out + "/readme.txt"), TextBytes("hello\n"));
  EXPECT_EQ(EntriesOf(out), (std::vector<std::string>{"readme.txt"}));
}

TEST_F(VynCommandLine, PackRefusesAndWritesNothing) {
  const std::string a = Write("a.txt", TextBytes("a"));
  const std::string long_name = Write("longer-name.txt", TextBytes("b"));
  const std::string archive = dir_.File("out.arc");
  struct Case {
    std::vector<std::string> files;
    std::string message;
  };
  // The cases cover too few members, a 15-byte name, a missing input, a repeated name, a missing
  // -T list, and B.TXT against b.txt, which collide although their case differs.
  const std::vector<Case> cases = {
      {{a}, archive + ": an archive needs at least 2 members"},
      {{a, long_name}, long_name + ": member name \"longer-name.txt\" is 15 bytes long"},
      {{a, dir_.File("missing.txt")}, dir_.File("missing.txt") + ": no such file"},
      {{a, a}, a + ": member name \"a.txt\" is taken already"},
      {{"-T", dir_.File("none.lst")}, dir_.File("none.lst") + ": no such file"},
      {{"B.TXT=" + a, "b.txt=" + long_name},
       long_name + ": member name \"b.txt\" is taken already"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"pack", "-o", archive};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const VynRun run = Vyn(args);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    // After every refusal out.arc must not exist: only the two inputs remain.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"a.txt", "longer-name.txt"}));
  }
#if !defined(_WIN32)
  // As the first member, this name (9B 40 61 2E 74 78 74 in CP932)
  // scrambles to bytes that the archive plug-in reads as a bad plain entry:
  // the check after writing refuses the archive, and nothing is left.
  // Plain, it is fine.
  const std::string odd = Write("奸a.txt", TextBytes("odd"));
  const VynRun scrambled = Vyn({"pack", "-o", archive, "--scramble", odd, a});
  EXPECT_EQ(scrambled.status, 1);
  EXPECT_TRUE(
      Contains(scrambled.err, "does not recognise the archive as written (try without --scramble)"))
      << scrambled.err;
  // The three entries are the two inputs and the odd one; the refused archive is gone.
  EXPECT_EQ(Entries().size(), 3u);
  EXPECT_EQ(Vyn({"pack", "-o", archive, odd, a}).status, 0);
#endif
}

// Directories give their regular files in name order, lists their lines
// (NAME=PATH stores a file under another name), --order the order of names.
TEST_F(VynCommandLine, PackTakesDirectoriesAndLists) {
  // tree holds three files directly and one in sub; the first case shows that only the direct
  // regular files are packed, in name order.
  const std::string tree = dir_.File("tree");
  std::filesystem::create_directories(tree + "/sub");
  const std::string a = Write("tree/a.txt", TextBytes("aa"));
  const std::string b = Write("tree/b.txt", TextBytes("bbb"));
  const std::string c = Write("tree/c.dat", TextBytes("c"));
  Write("tree/sub/d.txt", TextBytes("not packed"));
  // The list has a NAME=PATH line, an empty line and a line ending in CRLF; the expected members
  // show the empty line skipped and the CR kept out of the path.
  const std::string list = Write("files.lst", TextBytes("TITLE.GP8=" + c + "\n\n" + a + "\r\n"));
  const std::string order = Write("order.lst", TextBytes("c.dat\nb.txt\n"));
  const ArcMember in_a{"a.txt", TextBytes("aa")}, in_b{"b.txt", TextBytes("bbb")},
      in_c{"c.dat", TextBytes("c")}, title{"TITLE.GP8", TextBytes("c")};
  struct Case {
    std::vector<std::string> args;
    std::vector<ArcMember> members;
  };
  // "@list" reads the same list as -T and may be followed by more files, whose members come after
  // the list's.
  const std::vector<Case> cases = {
      {{tree}, {in_a, in_b, in_c}},
      {{tree, "--order", order}, {in_c, in_b, in_a}},
      {{"-T", list}, {title, in_a}},
      {{"@" + list, b}, {title, in_a, in_b}},
      {{"NEW.TXT=" + a, b}, {{"NEW.TXT", TextBytes("aa")}, in_b}},
  };
  const std::string archive = dir_.File("out.ARC");
  for (const Case& c : cases) {
    std::vector<std::string> args = {"pack", "-o", archive};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const VynRun run = Vyn(args);
    EXPECT_EQ(run.status, 0) << c.args[0] << run.err;
    // The whole archive is compared byte for byte with one the tests' own writer builds from the
    // expected members.
    EXPECT_EQ(ReadBytes(archive), BuildArchive(c.members, false, true)) << c.args[0];
  }
}

TEST_F(VynCommandLine, EncodeThenConvertGivesEveryPixelAndPaletteEntryBack) {
  // Each width is encoded and decoded on its own, and both the PNG and the BMP output must give
  // back the same indexes.
  for (std::uint32_t width : {5u, 8u, 63u}) {
    const IndexedPicture picture = MakePicture(PictureKind::kBlocks, width, 50, 77, width);
    const std::string source = Write("in.png", EncodePicture(picture, PictureFileType::kPng));
    const std::string gp8 = dir_.File("pic.gp8");
    const VynRun encoded = Vyn({"encode", source, "-o", gp8});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    for (const char* output : {"back.png", "back.bmp"}) {
      const VynRun converted = Vyn({"convert", gp8, "-o", dir_.File(output)});
      ASSERT_EQ(converted.status, 0) << converted.err;
      bool transparent = false;
      const IndexedPicture back = DecodePicture(ReadBytes(dir_.File(output)), transparent).indexed;
      EXPECT_EQ(back.width, width);
      EXPECT_EQ(back.height, 50u);
      EXPECT_TRUE(back.pixels == picture.pixels) << output << " " << width;
      std::vector<Rgb> palette = picture.palette;
      palette.resize(256);  // GP8 holds 256 entries; the rest are black
      EXPECT_TRUE(back.palette == palette) << output << " " << width;
    }
  }
  // The default output name is the picture's with .png.
  EXPECT_EQ(Vyn({"convert", dir_.File("pic.gp8")}).status, 0);
  EXPECT_FALSE(ReadBytes(dir_.File("pic.png")).empty());
}

// A truecolour BMP of the picture's colours, as a paint program saves it.
Bytes TruecolourBmp(const RgbPicture& picture) {
  // The callback gives each pixel as 0xRRGGBB; for example red 0x12, green 0x34 and blue 0x56 give
  // 0x123456.
  picture_writers::BmpSpec layout;
  layout.width = picture.width;
  layout.height = picture.height;
  layout.pixel = [&picture](std::uint32_t x, std::uint32_t y) {
    // Pixels are stored row by row, so (x, y) is at y * width + x.
    const Rgb c = picture.pixels[std::size_t{y} * picture.width + x];
    return std::uint32_t{c.red} << 16 | std::uint32_t{c.green} << 8 | c.blue;
  };
  return picture_writers::HandMadeBmp(layout);
}

// The palette bytes of a GP8 file: 256 entries of blue, green, red, 0.
Bytes Gp8PaletteBytes(const Bytes& gp8) {
  // Skips the first 8 bytes and stops where the pixel stream starts.
  return Bytes(gp8.begin() + 8, gp8.begin() + kGp8StreamOffset);  // after the rectangle
}

// Reads back what an encode produced by converting it with vyn itself to PNG and decoding that.
class VynEncode : public VynCommandLine {
 protected:
  // The picture a GP8 file decodes to, through vyn convert.
  IndexedPicture Back(const std::string& gp8) {
    // Every call writes the same back.png, so one result holds only until the next call.
    const std::string png = dir_.File("back.png");
    const VynRun converted = Vyn({"convert", gp8, "-o", png});
    EXPECT_EQ(converted.status, 0) << converted.err;
    bool transparent = false;
    return DecodePicture(ReadBytes(png), transparent).indexed;
  }
};

// FROM's palette, entry for entry and byte for byte, whether FROM is a GP8
// picture or a palette PNG or BMP: colours it holds take their first entry,
// and a palette picture in FROM's own palette keeps its indexes.
TEST_F(VynEncode, PaletteFromIsKeptByteForByte) {
  // Entry 10 repeats entry 3; entries from 200 on are unused.
  IndexedPicture from = MakePicture(PictureKind::kGradient, 40, 5, 256);
  // With entry 10 a copy of entry 3, a lookup by colour must choose the lower entry.
  from.palette[10] = from.palette[3];
  // Indexes taken modulo 200 leave entries 200 to 255 unused by the picture, though still in its
  // palette.
  for (std::uint8_t& index : from.pixels) index = static_cast<std::uint8_t>(index % 200);
  const std::string from_png = Write("from.png", EncodePicture(from, PictureFileType::kPng));
  const std::string from_bmp = Write("from.bmp", EncodePicture(from, PictureFileType::kBmp));
  const std::string from_gp8 = dir_.File("FROM.GP8");
  ASSERT_EQ(Vyn({"encode", from_png, "-o", from_gp8}).status, 0);
  // The reference bytes that every later output's palette must equal, whichever of the three FROM
  // files is given.
  const Bytes palette_bytes = Gp8PaletteBytes(ReadBytes(from_gp8));

  // Edited and saved as RGB: entries 3 and 10 (one colour), 0, 150, and the
  // unused 255 and 200.
  const std::vector<std::uint8_t> entries = {3, 10, 0, 150, 255, 200};
  // Pixel i uses entries[i % 6]; entry 10's colour equals entry 3's, so it becomes 3, and the
  // unused 255 and 200 are still found because the whole palette is searched.
  const std::vector<std::uint8_t> expected = {3, 3, 0, 150, 255, 200};
  RgbPicture edited{6, 4, {}};
  for (std::size_t i = 0; i < 24; ++i) edited.pixels.push_back(from.palette[entries[i % 6]]);
  const std::string rgb = Write("edited.bmp", TruecolourBmp(edited));
  const std::string out = dir_.File("out.GP8");
  // The same RGB picture against a GP8, a PNG and a BMP FROM must give the same palette bytes and
  // the same indexes.
  for (const std::string& palette : {from_gp8, from_png, from_bmp}) {
    const VynRun run = Vyn({"encode", rgb, "-o", out, "--palette", palette});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "; every pixel's colour is in " + palette + "'s palette\n"))
        << run.out;
    EXPECT_EQ(Gp8PaletteBytes(ReadBytes(out)), palette_bytes) << palette;
    const IndexedPicture back = Back(out);
    for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(back.pixels[i], expected[i % 6]) << i;
  }
  // A palette BMP whose palette equals FROM's keeps its own indexes instead of being mapped by
  // colour.
  const VynRun same = Vyn({"encode", from_bmp, "-o", out, "--palette", from_gp8});
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(Back(out).pixels, from.pixels);
  EXPECT_EQ(Gp8PaletteBytes(ReadBytes(out)), palette_bytes);
}

// Colours FROM's palette lacks take the nearest entry, and the summary
// counts them; --dither mixes entries instead but keeps the palette.
TEST_F(VynEncode, OtherColoursTakeTheNearestOrAreDithered) {
  IndexedPicture from;
  from.width = 4;
  from.height = 1;
  // Four colours: black, white, red and blue in entries 0 to 3.
  from.palette = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}};
  from.pixels = {0, 1, 2, 3};
  const std::string palette = Write("four.png", EncodePicture(from, PictureFileType::kPng));
  const std::vector<Rgb> nearby = {{6, 3, 3}, {250, 250, 250}, {230, 20, 10}, {10, 0, 200}};
  RgbPicture picture{8, 8, {}};
  // On even squares of the checkerboard a pixel has exactly entry x / 2's colour, on odd ones a
  // near colour, so 32 of the 64 pixels lack an exact match.
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x)
      picture.pixels.push_back((x + y) % 2 == 0 ? from.palette[x / 2] : nearby[x / 2]);
  const std::string rgb = Write("near.bmp", TruecolourBmp(picture));
  const std::string plain = dir_.File("plain.GP8");
  const VynRun run = Vyn({"encode", rgb, "-o", plain, "--palette", palette});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "; 32 pixels had no exact colour in " + palette +
                                    "'s palette and took the nearest\n"))
      << run.out;
  const IndexedPicture back = Back(plain);
  // Both kinds of pixel must land on entry x / 2, which for pixel i of an 8-wide picture is i % 8
  // / 2.
  for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(back.pixels[i], i % 8 / 2) << i;
  EXPECT_EQ(back.palette[2], (Rgb{255, 0, 0}));

  // A grey that black and white must make.
  const std::string grey =
      Write("grey.bmp", TruecolourBmp({16, 16, std::vector<Rgb>(256, Rgb{128, 128, 128})}));
  const std::string dithered = dir_.File("dithered.GP8");
  // plain.GP8 is rewritten with the grey, undithered, as the reference for the comparisons below.
  ASSERT_EQ(Vyn({"encode", grey, "-o", plain, "--palette", palette}).status, 0);
  const VynRun dither = Vyn({"encode", grey, "-o", dithered, "--palette", palette, "--dither"});
  ASSERT_EQ(dither.status, 0) << dither.err;
  EXPECT_TRUE(Contains(dither.out, "; 256 pixels had no exact colour in " + palette +
                                       "'s palette and were dithered\n"))
      << dither.out;
  EXPECT_EQ(Gp8PaletteBytes(ReadBytes(dithered)), Gp8PaletteBytes(ReadBytes(plain)));
  const std::vector<std::uint8_t> mixed = Back(dithered).pixels;
  EXPECT_NE(mixed, Back(plain).pixels);
  EXPECT_GE(std::set<std::uint8_t>(mixed.begin(), mixed.end()).size(), 2u);

  // A truecolour FROM has no palette to give.
  const VynRun refused = Vyn({"encode", grey, "-o", dir_.File("x.GP8"), "--palette", rgb});
  // A truecolour FROM fails the run with status 1, and x.GP8 is never created.
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(Contains(refused.err, rgb + ": has no palette")) << refused.err;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("x.GP8")));
}

// More than 256 colours, or more than --colors N, are reduced, and vyn says
// so; every pixel comes out near its colour.
TEST_F(VynEncode, ManyColoursAreReduced) {
  RgbPicture picture{64, 64, {}};  // 4096 colours
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 64; ++x)
      picture.pixels.push_back({static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4),
                                static_cast<std::uint8_t>((x + y) * 2)});
  const std::string rgb = Write("many.bmp", TruecolourBmp(picture));
  const std::string out = dir_.File("many.GP8");
  struct Case {
    std::vector<std::string> options;
    std::size_t colours;
    int farthest;  // the largest difference of a channel from the original
  };
  // farthest is the largest channel error allowed: it grows as fewer colours remain, and
  // dithering, which spreads error across neighbours, gets the widest bound.
  const Case cases[] = {
      {{}, 256, 32}, {{"--colors", "16"}, 16, 96}, {{"--colors", "16", "--dither"}, 16, 128}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {"encode", rgb, "-o", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const VynRun run = Vyn(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // The note goes to standard error, prefixed "vyn: note: ", with the original count written
    // with a thousands separator; the status stays 0.
    EXPECT_EQ(run.err, "vyn: note: " + rgb + " has 4,096 colours; reduced to " +
                           std::to_string(c.colours) + "\n");
    const IndexedPicture back = Back(out);
    std::vector<Rgb> used;
    int farthest = 0;
    // back.pixels and picture.pixels are both row by row, so index i is the same pixel in each.
    for (std::size_t i = 0; i < back.pixels.size(); ++i) {
      const Rgb got = back.palette[back.pixels[i]];
      if (std::find(used.begin(), used.end(), got) == used.end()) used.push_back(got);
      const Rgb& want = picture.pixels[i];
      farthest = std::max({farthest, std::abs(got.red - want.red), std::abs(got.green - want.green),
                           std::abs(got.blue - want.blue)});
    }
    EXPECT_LE(used.size(), c.colours);
    // At least nine tenths of the allowed colours must be used: 256 * 9 / 10 = 230, and 16 * 9 /
    // 10 = 14 by integer division.
    EXPECT_GE(used.size(), c.colours * 9 / 10);
    EXPECT_LE(farthest, c.farthest) << c.colours;
  }
  // No more colours than --colors: the palette of its colours as they appear.
  RgbPicture few{4, 4, {}};
  // Sixteen colours that differ in red and blue, one per pixel of a 4x4 picture.
  for (std::uint8_t v = 0; v < 16; ++v) few.pixels.push_back({v, 100, v});
  const VynRun kept =
      Vyn({"encode", Write("few.bmp", TruecolourBmp(few)), "-o", out, "--colors", "16"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  // Nothing is reduced, so no note is written.
  EXPECT_EQ(kept.err, "");
  const IndexedPicture back = Back(out);
  // Pixel v gets entry v: the palette follows the order in which the colours first appear.
  for (std::uint8_t v = 0; v < 16; ++v) EXPECT_EQ(back.pixels[v], v);
}

TEST_F(VynCommandLine, BadInputGetsAMessageAndLeavesNoOutput) {
  const std::string text = Write("t.txt", TextBytes("no picture"));
  const std::string gp8 = dir_.File("out.gp8");

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each case fails with status 1; the last two name the input as the output, which must be
  // refused rather than overwrite it.
  const std::vector<Case> cases = {
      {{"encode", text, "-o", gp8}, text + ": is not a PNG or BMP picture"},
      {{"encode", dir_.File("none.png"), "-o", gp8}, dir_.File("none.png") + ": no such file"},
      {{"convert", text, "-o", dir_.File("t.png")}, text + ": not recognised as a picture"},
      {{"convert", dir_.File("none.gp8")}, dir_.File("none.gp8") + ": no such file"},
      {{"list", dir_.File("none.arc")}, dir_.File("none.arc") + ": no such file"},
      {{"extract", text, "-o", dir_.File("x")}, text + ": not recognised as an archive"},
      // An output that is the input itself, which writing would destroy.
      {{"encode", text, "-o", text}, text + ": is the picture being encoded"},
      {{"pack", "-o", text, text}, text + ": is the archive being written"},
  };
  for (const Case& c : cases) {
    const VynRun run = Vyn(c.args);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    // After every failure t.txt is still the only entry.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"t.txt"})) << c.message;
  }

  // A member that runs past the end of its archive: the others come out,
  // it does not, not even in part.
  Bytes damaged = BuildArchive({{"good.txt", TextBytes("fine")}, {"cut.bin", Bytes(100, 7)}});
  // Ten bytes off the end cut into cut.bin's 100 bytes while good.txt stays whole.
  damaged.resize(damaged.size() - 10);
  const std::string archive = Write("cut.arc", damaged);
  const std::string out = dir_.File("out");
  const VynRun extracted = Vyn({"extract", archive, "-o", out});
  EXPECT_EQ(extracted.status, 1);
  EXPECT_TRUE(Contains(extracted.err, "cut.bin runs past the end of the archive")) << extracted.err;
  // 4 bytes is good.txt's size; the failed member counts in neither the members written nor the
  // bytes.
  EXPECT_EQ(extracted.out,  // what was written, nothing else
            "extracted 1 of 2 members (4 bytes) from " + archive + " into " + out + "; 1 failed\n");
  // No partial cut.bin is left in out.
  EXPECT_EQ(EntriesOf(out), (std::vector<std::string>{"good.txt"}));

  // A member name that would leave the output directory is one file in it.
  const std::string escaping =
      Write("esc.arc", BuildArchive({{"../up.txt", TextBytes("up")}, {"ok.txt", TextBytes("ok")}}));
  const VynRun escaped = Vyn({"extract", escaping, "-o", out});
  EXPECT_EQ(escaped.status, 0) << escaped.err;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("up.txt")));
  // The "/" in "../up.txt" is written as %x2F, so the member becomes one file named "..%x2Fup.txt"
  // in out and nothing lands above it.
  EXPECT_EQ(ReadBytes(out + "/..%x2Fup.txt"), TextBytes("up"));
  EXPECT_EQ(ReadBytes(out + "/ok.txt"), TextBytes("ok"));
}

// When a plug-in refuses a file, or a picture cannot be read, the message
// says why, as far as the file shows it.
TEST_F(VynCommandLine, MessagesSayWhy) {
  Bytes cut_directory = BuildArchive(
      {{"a.txt", TextBytes("one")}, {"b.txt", TextBytes("two")}, {"c.txt", TextBytes("six")}});
  // Three 20-byte entries from offset 4 need 60 bytes; the file is cut to 4 + 2 * 20 + 10 = 54
  // bytes, the size the list message states.
  cut_directory.resize(4 + 2 * 20 + 10);
  const std::string archive = Write("cut.arc", cut_directory);
  Bytes short_stream = LiteralPicture(40, 30, CountingPixels(1200));
  // A 40x30 picture declares 1200 pixels, but its stream is cut to 600 bytes after
  // kGp8StreamOffset.
  short_stream.resize(kGp8StreamOffset + 600);
  const std::string gp8 = Write("short.gp8", short_stream);
  picture_writers::BmpSpec layout;  // 4x4, 24 bits: 102 bytes
  layout.width = 4;
  layout.height = 4;
  layout.pixel = [](std::uint32_t x, std::uint32_t y) { return 0x405060u + x + y; };
  Bytes bmp_bytes = picture_writers::HandMadeBmp(layout);
  // Rows of 4 pixels at 3 bytes take 12 bytes, 48 for four rows from offset 54; cutting the file
  // to 70 bytes leaves 16 of them, as the encode message says.
  bmp_bytes.resize(70);
  const std::string bmp = Write("cut.bmp", bmp_bytes);
  // Taken after every input is written, so each case can check that it added nothing.
  const std::vector<std::string> inputs = Entries();

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // The two "test" cases run the same command and each checks one of its two messages, so test
  // reports every failing file, not only the first.
  const std::vector<Case> cases = {
      {{"frobnicate", archive},
       2,
       "vyn: unknown command \"frobnicate\"; the commands are plugins,"},
      {{"list", archive},
       1,
       archive + ": the archive plug-in could not list it: its directory of 3 entries needs 60 "
                 "bytes from offset 4, beyond the end of the file (54 bytes)"},
      {{"convert", gp8, "-o", dir_.File("out.png")},
       1,
       gp8 + ": the image plug-in could not decode it: its pixel stream of 600 bytes is too "
             "short for the 40x30 pixels its header declares: it yields 533"},
      {{"test", archive, gp8},
       1,
       archive + ": the archive plug-in could not list it: its directory of 3 entries needs 60 "
                 "bytes from offset 4"},
      {{"test", archive, gp8},
       1,
       gp8 + ": the image plug-in could not decode it: its pixel stream of 600 bytes is too "
             "short"},
      {{"encode", bmp, "-o", dir_.File("out.gp8")},
       1,
       bmp + ": is truncated: it needs 48 bytes for its 4 rows of pixels from offset 54, and "
             "the file holds 16 of them"},
  };
  for (const Case& c : cases) {
    const VynRun run = Vyn(c.args);
    EXPECT_EQ(run.status, c.status) << c.message << run.err;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    EXPECT_EQ(Entries(), inputs) << c.message;
  }
}

#if defined(_WIN32)
// Windows' reasons in its own words, never a bare number: a drive that is
// not there, a target and an input that another program holds open, and an
// argument whose closing quote a backslash turned into a quotation mark.
TEST_F(VynCommandLine, WindowsSaysWhyInWords) {
  const std::string archive = Write("ok.arc", BuildArchive({{"a.txt", TextBytes("one")},
                                                            {"b.txt", TextBytes("two")}}));
  // The test relies on Q: not existing, so creating the output directory fails with the system's
  // words for the error.
  const VynRun nowhere = Vyn({"extract", archive, "-o", "Q:\\nowhere"});
  EXPECT_EQ(nowhere.status, 1);
  const std::string missing = "vyn: Q:\\nowhere: cannot create the directory: ";
  // Which of these depends on the system's version.
  EXPECT_TRUE(nowhere.err == missing + WindowsReason(ERROR_PATH_NOT_FOUND) + "\n" ||
              nowhere.err == missing + WindowsReason(ERROR_FILE_NOT_FOUND) + "\n" ||
              nowhere.err == missing + WindowsReason(ERROR_INVALID_DRIVE) + "\n")
      << nowhere.err;

  const std::string gp8 = Write("ok.gp8", LiteralPicture(4, 2, CountingPixels(8)));
  const std::string target = Write("held.png", TextBytes("kept"));
  // Share mode 0 opens the target without sharing, so while it is held vyn cannot replace it.
  const HANDLE held = CreateFileW(SystemPath(target).c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const VynRun locked = Vyn({"convert", gp8, "-o", target});
  // Closed once vyn has ended, before ReadBytes checks that the file is unchanged.
  CloseHandle(held);
  EXPECT_EQ(locked.status, 1);
  const std::string refused = "vyn: " + target + ": cannot replace the file already there: ";
  const std::string kept = "; it is left as it was\n";
  EXPECT_TRUE(locked.err == refused + WindowsReason(ERROR_SHARING_VIOLATION) + kept ||
              locked.err == refused + WindowsReason(ERROR_ACCESS_DENIED) + kept)
      << locked.err;
  EXPECT_EQ(ReadBytes(target), TextBytes("kept"));

  // An input held without sharing: the C library's EACCES, said as the
  // system says that another program uses the file.
  const HANDLE input = CreateFileW(SystemPath(gp8).c_str(), GENERIC_READ, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(input, INVALID_HANDLE_VALUE);
  // The input is held without sharing, so vyn cannot open it to read.
  const VynRun busy = Vyn({"encode", gp8, "-o", dir_.File("busy.gp8")});
  CloseHandle(input);
  EXPECT_EQ(busy.status, 1);
  EXPECT_EQ(busy.err,
            "vyn: " + gp8 + ": cannot open: " + WindowsReason(ERROR_SHARING_VIOLATION) + "\n");

  // The test's runner quotes every argument, so a trailing backslash makes
  // \" at its end, and the argument runs on to the end of the line.
  const VynRun quoted = Vyn({"extract", archive, "-o", dir_.File("out") + "\\"});
  EXPECT_EQ(quoted.status, 2);
  EXPECT_TRUE(quoted.err.starts_with("vyn: the argument " + dir_.File("out") + "\""))
      << quoted.err;
  EXPECT_TRUE(quoted.err.ends_with(
      " holds a quotation mark: Windows reads a backslash before a closing quote as a quotation "
      "mark, so the quotes did not end there. Drop the last backslash: \"" +
      dir_.File("out") + "\"\n"))
      << quoted.err;
  // Nothing else may remain: no out folder from the refused argument and no busy.gp8.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"held.png", "ok.arc", "ok.gp8"}));
}
#endif

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// What needs more memory than vyn may have (1 GB of address space here, as
// a 32-bit vyn.exe has about 2): the message names it and its size. A
// member larger than that still comes out, a piece at a time.
TEST_F(VynCommandLine, RunningOutOfMemorySaysWhatCouldNotBeHeld) {
  // A palette PNG that declares 60000x60000 pixels, 3.6 GB, and holds none.
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  picture_writers::AppendBe32(header, 60000);
  picture_writers::AppendBe32(header, 60000);
  // IHDR's last five bytes per PNG: bit depth 8, colour type 3 (palette), then compression, filter
  // and interlace 0; 60000 * 60000 pixels at one byte each is 3.6 GB.
  header.insert(header.end(), {8, 3, 0, 0, 0});
  picture_writers::Chunk(png, "IHDR", header);
  picture_writers::Chunk(png, "PLTE", {1, 2, 3});
  // The image data is only two deflated bytes; the size comes from the header alone.
  picture_writers::Chunk(png, "IDAT", picture_writers::Deflate({0, 0}));
  picture_writers::Chunk(png, "IEND", {});
  const std::string big = Write("big.png", png);
  // An archive whose member of 1.1 GB lies in a sparse file.
  constexpr std::uint32_t kGiant = 1'100'000'000;
  const std::string giant = Write(
      "giant.ARC", ArcImage(2, {ArcEntry("GIANT.GP8", kGiant, 44), ArcEntry("SMALL.TXT", 1, 44)}, true,
                            Gp8File(0, 0, 99, 99, {})));  // a picture's header, so read whole
  // The file is extended to 44 + kGiant bytes without writing them, so GIANT.GP8 at offset 44,
  // after the 4 + 2 * 20 byte directory, ends exactly at the file's end.
  std::filesystem::resize_file(giant, 44 + std::uint64_t{kGiant});
  // One of 600 MB: vyn holds its bytes, but the plug-in cannot hold them again.
  constexpr std::uint32_t kLarge = 600'000'000;
  const std::string large = Write(
      "large.ARC", ArcImage(2, {ArcEntry("LARGE.GP8", kLarge, 44), ArcEntry("SMALL.TXT", 1, 44)},
                            true, Gp8File(0, 0, 99, 99, {})));
  // The same layout with 600 MB, small enough to be held once under the limit.
  std::filesystem::resize_file(large, 44 + std::uint64_t{kLarge});
  struct Case {
    std::vector<std::string> args;
    std::string message;  // empty: it succeeds, members coming a piece at a time
  };
  const Case cases[] = {
      {{"encode", big, "-o", dir_.File("big.gp8")}, big + ": out of memory"},
      {{"extract", "--stdout", giant, "GIANT.GP8"}, ""},
      {{"extract", giant, "-o", dir_.File("out"), "SMALL.TXT"}, ""},
      {{"test", giant}, giant + ": not enough memory to hold GIANT.GP8, 1.1 GB"},
      {{"test", large}, large + ": not enough memory to hold LARGE.GP8, 600.0 MB"},
  };
  const std::string err = capture_.File("err.txt");
  for (const Case& c : cases) {
    // ulimit -v counts kilobytes, so 1000000 is about 1 GB of address space; exec makes vyn
    // replace the shell, so the limit and the status are vyn's own.
    std::string command = "ulimit -v 1000000; exec " + host_test::Quoted(host_test::VynPath());
    for (const std::string& arg : c.args) command += " " + host_test::Quoted(arg);
    const int status =
        std::system((command + " >/dev/null 2>" + host_test::Quoted(err)).c_str());
    // A run ended by a signal, not by exiting, fails the WIFEXITED check.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (c.message.empty() ? 0 : 1))
        << c.args[0] << " " << status << host_test::ReadText(err);
    if (!c.message.empty())
      EXPECT_TRUE(Contains(host_test::ReadText(err), "vyn: " + c.message + "\n"))
          << host_test::ReadText(err);
  }
  // out exists from the SMALL.TXT extraction; no big.gp8 is left.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"big.png", "giant.ARC", "large.ARC", "out"}));
}
#endif

}  // namespace
