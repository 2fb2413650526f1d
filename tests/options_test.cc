// The command line of the built program: --help and --version print and end, --undo and
// --dry-run run alone, a bare "--" ends the options, anything else is refused with exit
// code 2, and none of the answers touches the folder.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"

namespace tastpatch::testing {
namespace {

enum class Stream { kOutput, kErrors };

struct OptionCase {
  const char* label;
  std::vector<std::string> arguments;
  int exit_code;
  Stream stream;       // where the answer goes; the other stays empty
  std::string begins;  // what the answer begins with
};

std::string refusal(const std::string& shown) {
  return "tastpatch: unbekanntes Argument '" + shown + "'; Hilfe mit 'tastpatch --help'\n";
}

TEST(Options, AnswerWithoutTouchingTheFolder) {
  const std::string usage = "Aufruf: tastpatch [--undo | --dry-run | --help | --version]\n\n";
  const std::vector<OptionCase> cases = {
      {"help", {"--help"}, 0, Stream::kOutput, usage},
      {"version", {"--version"}, 0, Stream::kOutput, "tastpatch " TASTPATCH_VERSION "\n"},
      {"an unknown option", {"--patch"}, 2, Stream::kErrors, refusal("--patch")},
      {"undo beside dry run", {"--undo", "--dry-run"}, 2, Stream::kErrors, refusal("--dry-run")},
      {"dry run beside undo", {"--dry-run", "--undo"}, 2, Stream::kErrors, refusal("--undo")},
      {"undo twice", {"--undo", "--undo"}, 2, Stream::kErrors, refusal("--undo")},
      {"dry run beside help", {"--dry-run", "--help"}, 2, Stream::kErrors, refusal("--help")},
      {"version beside undo", {"--version", "--undo"}, 2, Stream::kErrors, refusal("--undo")},
      {"undo beside a name", {"--undo", "QBX.EXE"}, 2, Stream::kErrors, refusal("QBX.EXE")},
      {"undo with a value", {"--undo=1"}, 2, Stream::kErrors, refusal("--undo=1")},
      {"undo after the end of options", {"--", "--undo"}, 2, Stream::kErrors, refusal("--undo")},
      {"dry run before the end of options",
       {"--dry-run", "--"},
       0,
       Stream::kOutput,
       kBanner + kWouldPatch},
      {"the DOS undo switch", {"/U"}, 2, Stream::kErrors, refusal("/U")},
      {"the DOS dry run switch", {"/N"}, 2, Stream::kErrors, refusal("/N")},
      {"a short option", {"-h"}, 2, Stream::kErrors, refusal("-h")},
      {"an option with a value", {"--help=1"}, 2, Stream::kErrors, refusal("--help=1")},
      {"a file name", {"QBX.EXE"}, 2, Stream::kErrors, refusal("QBX.EXE")},
      {"an empty argument", {""}, 2, Stream::kErrors, refusal("")},
      {"help beside version", {"--help", "--version"}, 2, Stream::kErrors, refusal("--version")},
      {"help twice", {"--help", "--help"}, 2, Stream::kErrors, refusal("--help")},
      {"version beside a name", {"--version", "x"}, 2, Stream::kErrors, refusal("x")},
      {"a name before help", {"x", "--help"}, 2, Stream::kErrors, refusal("x")},
      {"control bytes", {"a\x1b[2J\tb\x7f"}, 2, Stream::kErrors, refusal("a?[2J?b?")},
      {"help before the end of options", {"--help", "--"}, 0, Stream::kOutput, usage},
      {"help after the end of options", {"--", "--help"}, 2, Stream::kErrors, refusal("--help")},
      {"version after the end of options",
       {"--", "--version"},
       2,
       Stream::kErrors,
       refusal("--version")},
      {"the end of options twice", {"--", "--"}, 2, Stream::kErrors, refusal("--")},
      {"a name after the end of options", {"--", "x"}, 2, Stream::kErrors, refusal("x")},
      {"the DOS help switch", {"/?"}, 2, Stream::kErrors, refusal("/?")},
  };
  const std::string exe = synthetic_exe(200000, kUnpatched);
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    dir.write("QBX.EXE", exe);
    const RunResult run =
        run_program(dir.path(), {.input = "j\r\nj\r\n", .arguments = c.arguments});
    EXPECT_EQ(run.exit_code, c.exit_code);
    const std::string& answer = c.stream == Stream::kOutput ? run.output : run.errors;
    const std::string& other = c.stream == Stream::kOutput ? run.errors : run.output;
    EXPECT_EQ(answer.substr(0, c.begins.size()), c.begins);
    if (c.stream == Stream::kErrors) {
      EXPECT_EQ(answer, c.begins) << "one line, nothing more";
    }
    EXPECT_EQ(other, "");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"QBX.EXE"});
    EXPECT_EQ(dir.read("QBX.EXE"), exe);
  }
}

// A bare "--" is the command line without options: the run patches.
TEST(Options, EndOfOptionsAloneIsARun) {
  ScratchDir dir;
  const std::string exe = synthetic_exe(200000, kUnpatched);
  dir.write("QBX.EXE", exe);
  const RunResult run = run_program(dir.path(), {.input = "", .arguments = {"--"}});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.output.find(kScreenPatched), std::string::npos) << run.output;
  EXPECT_EQ(dir.read("QBX.BAK"), exe);
  EXPECT_NE(dir.read("QBX.EXE"), exe);
}

// An answer that cannot be written is an error on standard error, not a success.
TEST(Options, AWriteErrorIsReported) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    ScratchDir dir;
    const RunResult run =
        run_program(dir.path(), {.input = "",
                                 .arguments = {option},
                                 .wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"}});
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_EQ(run.errors,
              "tastpatch: Fehler beim Schreiben der Ausgabe: No space left on device\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{});
  }
}

// The help is for the user's terminal: its own character set, LF line ends.
TEST(Options, HelpIsInTheLocalesCharacterSet) {
  ScratchDir dir;
  const RunResult run =
      run_program(dir.path(), {.input = "", .arguments = {"--help"}, .env = {"LANG=C.UTF-8"}});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.output.find("\nR\xc3\xbc"
                            "ckg\xc3\xa4ngig machen:\n  tastpatch --undo\n"),
            std::string::npos);
  EXPECT_NE(run.output.find("  255  Laufzeitfehler"), std::string::npos);
  EXPECT_EQ(run.output.find('\r'), std::string::npos);
  EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

// With no locale, as on a minimal system, the umlauts are written as German does without.
TEST(Options, HelpWithoutUmlautsSpellsThemOut) {
  ScratchDir dir;
  for (const char* locale : {"LANG=C", "LC_ALL=POSIX"}) {
    SCOPED_TRACE(locale);
    const RunResult run =
        run_program(dir.path(), {.input = "", .arguments = {"--help"}, .env = {locale}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.output.find("Tastaturpatch fuer QuickBASIC"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\nRueckgaengig machen:\n"), std::string::npos);
    EXPECT_NE(run.output.find("\nRueckgabewerte:\n"), std::string::npos);
    EXPECT_EQ(run.output.find('?'), std::string::npos) << run.output;
  }
}

// The lines of `text` that undo the patch: the program's own, and those that write QBX.EXE
// back by hand.
std::vector<std::string> undo_commands(const std::string& text) {
  std::vector<std::string> commands;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    line.erase(0, start);
    if (line == "tastpatch --undo" || line.find("cp QBX.BAK QBX.EXE") != std::string::npos ||
        line.find("dd of=QBX.EXE") != std::string::npos) {
      commands.push_back(line);
    }
  }
  return commands;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The man page's example lines as the shell gets them: roff's escapes undone and a line
// continued by a backslash joined to the next.
std::string man_page_examples(std::string roff) {
  for (const auto& [escape, plain] :
       {std::pair{"\\(aq", "'"}, std::pair{"\\(rs", "\\"}, std::pair{"\\-", "-"}}) {
    for (auto at = roff.find(escape); at != std::string::npos; at = roff.find(escape, at)) {
      roff.replace(at, std::string(escape).size(), plain);
      ++at;
    }
  }
  for (auto at = roff.find("\\\n"); at != std::string::npos; at = roff.find("\\\n", at)) {
    roff.replace(at, 2, " ");
  }
  return roff;
}

// Every way to undo the patch that the README, the man page and --help give, the program's
// own first, run by the system's sh: on a patched copy each gives the original back byte
// for byte; none writes into an unpatched or a wrong file, nor copies an old QBX.BAK that
// is some other file (kept after n then j) over QBX.EXE.
TEST(Options, TheDocumentedUndoCommandsWorkInShAndHarmNothing) {
  const std::optional<std::filesystem::path> sh = find_executable("sh");
  ASSERT_TRUE(sh);
  ScratchDir empty;
  RunOptions help;
  help.arguments = {"--help"};
  struct Source {
    const char* name;
    std::string text;
    std::size_t commands;
  };
  const std::vector<Source> sources = {
      {"README.md", file_text(TASTPATCH_SOURCE_DIR "/README.md"), 3},
      {"doc/tastpatch.1", man_page_examples(file_text(TASTPATCH_SOURCE_DIR "/doc/tastpatch.1")), 3},
      {"--help", run_program(empty.path(), help).output, 1},
  };
  const std::string original = synthetic_exe(180000, kUnpatched);
  const std::string done = synthetic_exe(180000, kPatched);
  const std::string other = std::string(1100, 'o');
  struct Folder {
    const char* label;
    std::string target;
    std::string backup;
    bool undone;  // QBX.EXE must be the original afterwards; else it may be as it was
  };
  const std::vector<Folder> folders = {
      {"patched, its backup", done, original, true},
      {"patched, an older other backup", done, other, false},
      {"unpatched, an older other backup", original, other, false},
      {"a wrong file, a backup", synthetic_exe(180000, 0x14006181), original, false},
  };
  for (const Source& source : sources) {
    const std::vector<std::string> commands = undo_commands(source.text);
    ASSERT_EQ(commands.size(), source.commands) << source.name;
    EXPECT_EQ(commands.front(), "tastpatch --undo") << source.name << " gives another one first";
    for (const std::string& command : commands) {
      for (const Folder& folder : folders) {
        SCOPED_TRACE(std::string(source.name) + ": " + command + ": " + folder.label);
        ScratchDir dir;
        dir.write("QBX.EXE", folder.target);
        dir.write("QBX.BAK", folder.backup);
        RunOptions options;
        // The program's path comes last, as sh's $0: "tastpatch" runs it.
        options.wrapper = {sh->string(), "-c",
                           "tastpatch() { \"$0\" \"$@\"; }; " + command + " 2>/dev/null"};
        options.env = {"PATH=/usr/bin:/bin"};
        const RunResult run = run_program(dir.path(), options);
        const std::optional<std::string> after = dir.read("QBX.EXE");
        if (folder.undone) {
          EXPECT_EQ(run.exit_code, 0) << run.errors;
          EXPECT_TRUE(after == original) << "QBX.EXE is not the original again";
        } else {
          EXPECT_TRUE(after == folder.target || (folder.target == done && after == original))
              << "QBX.EXE harmed";
        }
        EXPECT_EQ(dir.read("QBX.BAK"), folder.backup);
      }
    }
  }
}

// As GNU programs give it: name and version, then the copyright and the licence.
TEST(Options, VersionNamesTheCopyrightAndTheLicence) {
  ScratchDir dir;
  const RunResult run =
      run_program(dir.path(), {.input = "", .arguments = {"--version"}, .env = {"LANG=C.UTF-8"}});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output,
            "tastpatch " TASTPATCH_VERSION
            "\n"
            "Copyright (C) 2026 The tastpatch developers\n"
            "Lizenz MIT <https://opensource.org/license/mit>\n"
            "Dies ist freie Software: Sie k\xc3\xb6nnen sie ver\xc3\xa4ndern und weitergeben.\n"
            "Es gibt KEINE GARANTIE, soweit gesetzlich zul\xc3\xa4ssig.\n");
  EXPECT_EQ(run.errors, "");
}

}  // namespace
}  // namespace tastpatch::testing
