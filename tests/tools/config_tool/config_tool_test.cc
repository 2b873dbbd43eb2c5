// dorVek-config, run as an operator runs it; its files read by the lookup.
#include <dirent.h>

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/config_file.h"
#include "config/run_settings.h"
#include "config/value_cipher.h"
#include "support/config_text.h"
#include "support/full_file_system.h"
#include "support/process.h"
#include "support/temp_file.h"

namespace dorvek {
namespace {

using test::ProcessResult;
using test::runProcess;

// Runs the built tool with input on its standard input; the result carries status, stdout and
// stderr.
ProcessResult tool(const std::vector<std::string>& args, const std::string& input = "") {
  return runProcess(DORVEK_CONFIG_TOOL, args, input);
}

// Every printable ASCII character, blank through tilde, 95 in all, so none is shown to be mangled
// or taken as a separator.
std::string printable() {
  std::string s;
  for (int c = 0x20; c < 0x7F; ++c) s += static_cast<char>(c);
  return s;
}

// The four values write stores; the password goes in on standard input, not as an option.
struct Settings {
  std::string host, database, user, password;
};

ProcessResult writeConfig(const std::string& path, const Settings& s, const std::string& stdinText,
                          std::vector<std::string> extra = {}) {
  // Host as a separate word and database as --database=value, so both option spellings are
  // exercised; extra options follow.
  std::vector<std::string> args = {"write",  path,  "--host", s.host, "--database=" + s.database,
                                   "--user", s.user};
  args.insert(args.end(), extra.begin(), extra.end());
  return tool(args, stdinText);
}

struct stat statOf(const std::string& path) {
  // Zeroed so a path that does not exist yields mode 0 and inode 0; lstat describes a link itself,
  // not its target.
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// Permission bits plus setuid, setgid and sticky, so 0600 is compared without the file-type bits.
mode_t modeOf(const std::string& path) { return statOf(path).st_mode & 07777; }

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  // Sorted, since readdir gives no set order.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ConfigTool, WrittenFileGivesTheRunItsFourSettings) {
  // Blanks at the ends, semicolons, every printable character, empty host, user and password,
  // 192-character values (191 for the database, which gains a semicolon in the file), and Latin-1
  // and UTF-8 bytes.
  const Settings cases[] = {
      {"db.intern", "zeit", "dorvek", "geheim"},
      {" lead", "with blank ", "a user", "pass word "},
      {"a;b", ";", ";;x;", ";"},
      {printable(), printable(), printable(), printable()},
      {"", "d", "", ""},
      {std::string(192, 'h'), std::string(191, 'd'), std::string(192, 'u'), std::string(192, 'p')},
      {"h", "\xE4nderung", "\xFC", "\xC3\xA4\xC3\xB6"},
  };
  test::TempDir dir;
  int n = 0;
  for (const Settings& s : cases) {
    SCOPED_TRACE(s.host);
    // A fresh path per case, so no case needs --force.
    const std::string path = dir.path() + "/config" + std::to_string(++n) + ".ini";
    const ProcessResult r = writeConfig(path, s, s.password + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // Owner-only read and write, as the file holds a password.
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(test::configValueAt(path, "NET8"), s.host);
    // The run drops the last character of SCHEMA.
    EXPECT_EQ(test::configValueAt(path, "SCHEMA"), s.database + ";");
    EXPECT_EQ(test::configValueAt(path, "LOGIN"), s.user);
    EXPECT_EQ(test::configValueAt(path, "PASS"), s.password);
  }
}

// One trailing LF or CR LF is stripped; inner blanks stay, and empty input gives an empty
// password.
TEST(ConfigTool, PasswordIsOneLineWithoutItsLineEnd) {
  const std::pair<std::string, std::string> cases[] = {
      {"pw\n", "pw"}, {"pw\r\n", "pw"}, {"pw", "pw"}, {"\n", ""}, {"", ""}, {" pw \n", " pw "}};
  test::TempDir dir;
  for (const auto& [input, password] : cases) {
    SCOPED_TRACE(input);
    const std::string path = dir.path() + "/c.ini";
    // --force because every case writes the same path.
    const ProcessResult r = writeConfig(path, {"h", "d", "u", ""}, input, {"--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::configValueAt(path, "PASS"), password);
  }
}

// --force puts a new file in place: whoever held the old one open (here this
// test) still reads the old bytes, and nothing is left beside it.
TEST(ConfigTool, ForceReplacesAndRestrictsTheFile) {
  test::TempDir dir;
  const std::string path = dir.write("c.ini", "old");
  chmod(path.c_str(), 0644);
  // The inode before, to show the file is replaced rather than rewritten in place.
  const ino_t oldInode = statOf(path).st_ino;
  // A descriptor on the old file, still reading the old bytes after the replace.
  const int held = open(path.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  const ProcessResult r = writeConfig(path, {"h", "neu", "u", ""}, "pw\n", {"--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_NE(statOf(path).st_ino, oldInode);
  EXPECT_EQ(test::configValueAt(path, "SCHEMA"), "neu;");
  char buf[16] = {};
  // pread at offset 0 returns the 3 old bytes, because the descriptor still refers to the replaced
  // inode.
  EXPECT_EQ(pread(held, buf, sizeof buf, 0), 3);
  EXPECT_EQ(std::string(buf), "old");
  close(held);
  // Only the final name remains, so nothing the replace used is left in the directory.
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"c.ini"});
}

// A file system without room for the new file: the tool says why and
// fails, the old file keeps its bytes, and nothing is left beside it; a
// first write leaves no file at all.
TEST(ConfigTool, AFileNotWrittenWholeLeavesTheOldOneAndNoTrace) {
  test::TempDir dir;
  const std::string full = dir.path() + "/voll";
  test::FullFileSystem fileSystem(full);
  // Skipped with its reason when missing() reports one.
  if (!fileSystem.missing().empty()) GTEST_SKIP() << fileSystem.missing();
  // A file that fills the one page there is.
  const std::string old(4096, 'x');
  // O_EXCL makes the helper fail instead of overwriting a name already there.
  const auto fill = [&old](const std::string& at) {
    const int fd = open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, old.data(), old.size()), static_cast<ssize_t>(old.size()));
    close(fd);
  };
  const std::string path = full + "/c.ini";
  fill(path);
  ProcessResult r = writeConfig(path, {"h", "neu", "u", ""}, "pw\n", {"--force"});
  EXPECT_EQ(r.status, 1);
  // Starts with the prefix and has its first newline at the end: one line.
  EXPECT_TRUE(r.err.starts_with("dorVek-config: ") && r.err.find('\n') == r.err.size() - 1)
      << r.err;
  EXPECT_EQ(test::TempDir::read(path), old);
  EXPECT_EQ(namesIn(full), std::vector<std::string>{"c.ini"});

  // Second half: no file at the path and the space taken by another, so a first write without
  // --force fails too and leaves only the filler.
  ASSERT_EQ(unlink(path.c_str()), 0);
  fill(full + "/fueller");
  r = writeConfig(path, {"h", "neu", "u", ""}, "pw\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(namesIn(full), std::vector<std::string>{"fueller"});
}

// A link at the path is neither followed nor replaced, with --force or
// without: the file it points to could be anyone's.
TEST(ConfigTool, NeverWritesThroughASymlink) {
  test::TempDir dir;
  const std::string target = dir.write("target.txt", "keep");
  // 0644 on the target, so a chmod to 0600 done through the link would show.
  chmod(target.c_str(), 0644);
  const std::string link = dir.path() + "/c.ini";
  const std::string dangling = dir.path() + "/d.ini";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(symlink((dir.path() + "/nowhere").c_str(), dangling.c_str()), 0);
  // A link to an existing file and a dangling one, each with and without --force: four runs, all
  // refused with the same message.
  for (const std::string& path : {link, dangling}) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(path + (force ? " --force" : ""));
      const ProcessResult r = writeConfig(path, {"h", "d", "u", ""}, "pw\n",
                                          force ? std::vector<std::string>{"--force"}
                                                : std::vector<std::string>{});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "dorVek-config: " + path +
                           ": ist ein symbolischer Link und wird nicht ersetzt, auch nicht mit "
                           "--force (die Datei angeben, auf die er zeigt)\n");
      EXPECT_TRUE(S_ISLNK(statOf(path).st_mode));
    }
  }
  // Content and mode unchanged: nothing was written or chmod-ed through the link.
  EXPECT_EQ(test::TempDir::read(target), "keep");
  EXPECT_EQ(modeOf(target), 0644u);
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"c.ini", "d.ini", "target.txt"}));
}

// The TLS options bring the three TLS pairs; without them the file is the
// four pairs it always was.
TEST(ConfigTool, TlsOptionsGiveTheRunItsTlsSettings) {
  struct Case {
    std::vector<std::string> options;
    bool inFile, enabled;
    std::string caFile;
    bool verifyServerName;
  };
  // No option leaves the TLS keys out with name checking on; --tls-ca alone turns TLS on;
  // --no-verify-name works before or after --tls; a semicolon in the CA path survives.
  const Case cases[] = {
      {{}, false, false, "", true},
      {{"--tls"}, true, true, "", true},
      {{"--tls-ca", "/etc/dorvek/ca.pem"}, true, true, "/etc/dorvek/ca.pem", true},
      {{"--tls", "--tls-ca=/ca;x.pem", "--no-verify-name"}, true, true, "/ca;x.pem", false},
      {{"--no-verify-name", "--tls"}, true, true, "", false},
  };
  test::TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "none" : c.options[0]);
    const std::string path = dir.path() + "/c" + std::to_string(++n) + ".ini";
    const ProcessResult r = writeConfig(path, {"h", "d", "u", ""}, "pw\n", c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    RunSettings read;
    // Read back with the run's own loader, not through the tool.
    EXPECT_EQ(test::loadRunSettingsAt(path, read), LoadResult::kOk);
    EXPECT_EQ(read.tls.inFile, c.inFile);
    EXPECT_EQ(read.tls.enabled, c.enabled);
    EXPECT_EQ(read.tls.caFile, c.caFile);
    EXPECT_EQ(read.tls.verifyServerName, c.verifyServerName);
    // Without TLS options the file must match, byte for byte, the four numbered pairs, SCHEMA with
    // its extra semicolon.
    if (!c.inFile) {
      EXPECT_EQ(test::TempDir::read(path),
                test::pair(";DB;", "1;NET8;" + test::enc("h")) +
                    test::pair(";DB;", "2;SCHEMA;" + test::enc("d;")) +
                    test::pair(";DB;", "3;LOGIN;" + test::enc("u")) +
                    test::pair(";DB;", "4;PASS;" + test::enc("pw")));
    }
  }
}

TEST(ConfigTool, ShowPrintsWhatTheRunReads) {
  test::TempDir dir;
  const std::string path = dir.path() + "/c.ini";
  // A semicolon in the password shows that show prints it whole.
  ASSERT_EQ(writeConfig(path, {"db host", "zeit", "dorvek", ""}, "ge;heim\n").status, 0);
  const std::string common =
      "Host (NET8):        \"db host\"\n"
      "Datenbank (SCHEMA): \"zeit\"\n"
      "Benutzer (LOGIN):   \"dorvek\"\n";
  ProcessResult r = tool({"show", path});
  EXPECT_EQ(r.status, 0);
  // "ge;heim" has 7 characters yet shows 8 asterisks, so the mask does not give away the length.
  EXPECT_EQ(r.out, common + "Passwort (PASS):    ********\n");
  EXPECT_EQ(r.err, "");
  r = tool({"show", "--show-password", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, common + "Passwort (PASS):    \"ge;heim\"\n");
}

// The TLS lines appear only for a file with TLS keys, and only when the
// run would take them.
TEST(ConfigTool, ShowPrintsTlsSettingsOfAFileThatHasThem) {
  test::TempDir dir;
  const std::string four = "Host (NET8):        \"h\"\n"
                           "Datenbank (SCHEMA): \"d\"\n"
                           "Benutzer (LOGIN):   \"u\"\n"
                           "Passwort (PASS):    ********\n";
  const struct {
    std::vector<std::string> options;
    std::string tlsLines;
  } cases[] = {
      {{"--tls"},
       "TLS (TLS):          ein\n"
       "CA-Datei (TLSCA):   (keine)\n"
       "Name (TLSVERIFY):   wird geprueft\n"},
      {{"--tls-ca", "/etc/dorvek/ca.pem", "--no-verify-name"},
       "TLS (TLS):          ein\n"
       "CA-Datei (TLSCA):   \"/etc/dorvek/ca.pem\"\n"
       "Name (TLSVERIFY):   wird nicht geprueft\n"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.path() + "/c.ini";
    // The lambda adds --force, since both cases write the same path.
    ASSERT_EQ(writeConfig(path, {"h", "d", "u", ""}, "pw\n",
                          [&] {
                            std::vector<std::string> o = c.options;
                            o.push_back("--force");
                            return o;
                          }())
                  .status,
              0);
    const ProcessResult r = tool({"show", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, four + c.tlsLines);
    EXPECT_EQ(r.err, "");
  }
  // TLS explicitly off: shown, the others with it.
  const std::string off = dir.write(
      "off.ini", test::pair(";DB;", "2;SCHEMA;" + test::enc("d;")) +
                     test::pair(";DB;", "5;TLS;" + test::enc("0")) +
                     test::pair(";DB;", "6;TLSCA;" + test::enc("/ca.pem")));
  // A hand-written file with TLS 0 and a CA path but no TLSVERIFY: the CA is still shown, and name
  // checking as on.
  ProcessResult r = tool({"show", off});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("TLS (TLS):          aus\nCA-Datei (TLSCA):   \"/ca.pem\"\n"
                       "Name (TLSVERIFY):   wird geprueft\n"),
            std::string::npos)
      << r.out;
  // A value the run refuses: the four lines, no TLS lines, the reason.
  const std::string bad = dir.write("bad.ini", test::pair(";DB;", "1;NET8;" + test::enc("h")) +
                                                   test::pair(";DB;", "2;SCHEMA;" + test::enc("d;")) +
                                                   test::pair(";DB;", "5;TLS;" + test::enc("ja")));
  r = tool({"show", bad});
  EXPECT_EQ(r.status, 1);
  // One search for "TLS" covers all three TLS labels at once.
  EXPECT_EQ(r.out.find("TLS"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "dorVek-config: " + bad +
                       ": Schluessel TLS hat den Wert \"ja\", erlaubt sind 0 und 1; so bricht "
                       "dorVek ab\n");
}

TEST(ConfigTool, ShowFailsWhenTheRunWouldLackItsDatabase) {
  test::TempDir dir;
  // NET8 present, SCHEMA absent: show still prints an empty database line, then fails.
  const std::string path = dir.write("c.ini", ";DB;\n1;NET8;\n");
  const ProcessResult r = tool({"show", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Datenbank (SCHEMA): \"\"\n"), std::string::npos);
  EXPECT_EQ(r.err.rfind("dorVek-config: ", 0), 0u);
}

TEST(ConfigTool, EncryptAndDecryptSingleValues) {
  // Empty, short, exactly eight bytes, longer with semicolons and blanks, and every printable
  // character.
  const std::string values[] = {"", "abc", "exactly8", "a value ; with blanks", printable()};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    std::string expected;
    // The expected text comes from encryptValue with the config key, so the tool must match the
    // library exactly.
    ASSERT_TRUE(encryptValue(value, kConfigKey, expected));
    const ProcessResult enc = tool({"encrypt"}, value + "\n");
    EXPECT_EQ(enc.status, 0);
    EXPECT_EQ(enc.out, expected + "\n");
    const ProcessResult dec = tool({"decrypt", expected});
    EXPECT_EQ(dec.status, 0);
    EXPECT_EQ(dec.out, value + "\n");
    // Without TEXT, from standard input, where ps does not show it.
    for (const std::string& line : {expected + "\n", expected + "\r\n", expected}) {
      // LF, CR LF or no line end all give the same value on standard input.
      const ProcessResult fromInput = tool({"decrypt"}, line);
      EXPECT_EQ(fromInput.status, 0);
      EXPECT_EQ(fromInput.out, value + "\n");
      EXPECT_EQ(fromInput.err, "");
    }
  }
}

TEST(ConfigTool, HelpAndVersionAnswerOnStandardOutput) {
  const struct {
    std::vector<std::string> args;
    const char* holds;
  } cases[] = {
      {{"--help"}, "dorVek-config write DATEI"},
      {{"-h"}, "dorVek-config write DATEI"},
      {{"write", "--help"}, "dorVek-config write DATEI"},
      {{"--version"}, "dorVek-config " DORVEK_VERSION "\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = tool(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(c.holds), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

// show and check name why the file cannot be read, in the words a run uses
// on its stderr line.
TEST(ConfigTool, AFileThatCannotBeReadIsNamedAsTheRunNamesIt) {
  test::TempDir dir;
  const struct {
    std::string path;
    const char* why;
  } files[] = {{dir.path() + "/missing.ini", "No such file or directory"}, {dir.path(), "Is a directory"}};
  for (const auto& f : files) {
    for (const char* command : {"show", "check"}) {
      SCOPED_TRACE(std::string(command) + " " + f.why);
      const ProcessResult r = tool({command, f.path});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "dorVek-config: Konfigurationsdatei " + f.path + " kann nicht gelesen werden (" + f.why + ")\n");
    }
  }
  // A booking file the run refuses to open: the run's reason, never a
  // number of its own.
  const std::string fifo = dir.path() + "/buchungen.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The config file holds only "keep", yet the single stderr line is about the FIFO, which is not
  // a regular file.
  const ProcessResult r = tool({"check", dir.write("c.ini", "keep"), fifo});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dorVek-config: " + fifo + ": nicht lesbar: keine gewoehnliche Datei\n");
}

TEST(ConfigTool, MisuseGivesOneLineAndAStatus) {
  test::TempDir dir;
  const std::string existing = dir.write("existing.ini", "keep");
  const std::string fresh = dir.path() + "/fresh.ini";
  // 193 characters, one more than the 192 the write test accepts.
  const std::string tooLong(193, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int status;
  };
  const std::vector<std::string> w = {"write",      fresh, "--host", "h",
                                      "--database", "d",   "--user", "u"};
  // Appends to a valid write command, so each case breaks one thing.
  auto writeWith = [&w](std::vector<std::string> more) {
    std::vector<std::string> args = w;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // Status 2 marks what the command line itself rules out, among them an empty database or a
  // relative --tls-ca; 1 marks content refused after parsing, such as over-long values, line ends,
  // zero bytes or a file already there.
  const Case cases[] = {
      {"no command", {}, "", 2},
      {"unknown command", {"make"}, "", 2},
      {"unknown option", writeWith({"--port", "3306"}), "pw\n", 2},
      {"option repeated", writeWith({"--host", "x"}), "pw\n", 2},
      {"option without its value",
       {"write", fresh, "--database", "d", "--user", "u", "--host"},
       "",
       2},
      {"flag with a value", writeWith({"--force=yes"}), "pw\n", 2},
      {"missing --user", {"write", fresh, "--host", "h", "--database", "d"}, "pw\n", 2},
      {"missing file argument", {"write", "--host", "h", "--database", "d", "--user", "u"}, "", 2},
      {"empty database",
       {"write", fresh, "--host", "h", "--database", "", "--user", "u"},
       "pw\n",
       2},
      {"existing file",
       {"write", existing, "--host", "h", "--database", "d", "--user", "u"},
       "pw\n",
       1},
      {"password with a zero byte", w, std::string("p\0w\n", 4), 1},
      {"password of two lines", w, "pw\nmore\n", 1},
      {"password with a CR", w, "p\rw\n", 1},
      {"host with a line end",
       {"write", fresh, "--host", "h\nx", "--database", "d", "--user", "u"},
       "pw\n",
       1},
      {"host too long",
       {"write", fresh, "--host", tooLong, "--database", "d", "--user", "u"},
       "",
       1},
      {"database too long",
       {"write", fresh, "--host", "h", "--database", std::string(192, 'd'), "--user", "u"},
       "",
       1},
      {"password too long", w, tooLong + "\n", 1},
      {"show missing file", {"show", dir.path() + "/missing.ini"}, "", 1},
      {"show a directory", {"show", dir.path()}, "", 1},
      {"show without file", {"show"}, "", 2},
      {"show unknown option", {"show", existing, "--all"}, "", 2},
      {"check without file", {"check"}, "", 2},
      {"check with three files", {"check", existing, existing, existing}, "", 2},
      {"check unknown option", {"check", existing, "--quick"}, "", 2},
      {"check missing file", {"check", dir.path() + "/missing.ini"}, "", 1},
      {"check a file without database", {"check", existing}, "", 1},
      {"check a missing booking file", {"check", existing, dir.path() + "/missing.txt"}, "", 1},
      {"check a directory as booking file", {"check", existing, dir.path()}, "", 1},
      {"decrypt lower-case hex", {"decrypt", "a39f37f00a254ed8"}, "", 1},
      {"decrypt partial block", {"decrypt", "A39F37F00A254ED"}, "", 1},
      {"decrypt two texts", {"decrypt", "A39F37F00A254ED8", "A39F37F00A254ED8"}, "", 2},
      {"decrypt two lines of input", {"decrypt"}, "A39F37F00A254ED8\nA39F37F00A254ED8\n", 1},
      {"decrypt lower-case input", {"decrypt"}, "a39f37f00a254ed8\n", 1},
      {"--no-verify-name without TLS", writeWith({"--no-verify-name"}), "pw\n", 2},
      {"--tls with a value", writeWith({"--tls=1"}), "pw\n", 2},
      {"--tls-ca relative", writeWith({"--tls-ca", "ca.pem"}), "pw\n", 2},
      {"--tls-ca empty", writeWith({"--tls-ca="}), "pw\n", 2},
      {"--tls-ca without its value", writeWith({"--tls-ca"}), "pw\n", 2},
      {"--tls-ca too long", writeWith({"--tls-ca", "/" + tooLong}), "pw\n", 1},
      {"--tls-ca with a line end", writeWith({"--tls-ca", "/ca\n.pem"}), "pw\n", 1},
      {"encrypt with an argument", {"encrypt", "geheim"}, "", 2},
      {"encrypt a zero byte", {"encrypt"}, std::string("a\0b", 3), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = tool(c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    // Every misuse leaves stdout empty and writes one stderr line with the tool's prefix.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("dorVek-config: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    // After each case fresh.ini must not exist and existing.ini still holds "keep": no refused
    // command creates or changes a file.
    EXPECT_NE(access(fresh.c_str(), F_OK), 0) << "a file was left behind";
    EXPECT_EQ(test::TempDir::read(existing), "keep");
  }
}

}  // namespace
}  // namespace dorvek
