/*
 * Checks how arguments become options, a usage request or an error, and then the checks made on
 * options already parsed: the palette from the environment, the text of an expectation file, and
 * files that turn out to be the same one. Most tests walk a table whose rows leave out the
 * program's name, which the loop puts in front before it calls the parser. Error messages are
 * mostly compared as whole texts, so a change of wording has to be made here too. The last test
 * works in a temporary directory with real files and links; the others hand over strings alone.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vqr {
namespace {

using Kind = ParsedCommandLine::Kind;

// One row: the arguments after the program's name and what must come of them. ncom counts from
// zero, so the argument "2" gives 1 and /dev/ttyS1. For usage and error rows ncom and device are
// filler and are not compared.
struct LineCase {
  std::vector<std::string> args;
  Kind kind;
  int ncom;
  const char* device;
};

// Holds nothing of its own; it carries the parameter type, so that the three tables below run
// through one test body.
class CommandLineTest : public ::testing::TestWithParam<LineCase> {};

// A case's name for the test's: its number and its arguments, each character
// that a test name cannot hold as '_' ("3_2x", "12_dev_ttyUSB0_2"), "none" for
// no arguments.
std::string line_case_name(const ::testing::TestParamInfo<LineCase>& info) {
  // The index keeps names unique where the replacement makes arguments alike: "+1" and "-1" would
  // both turn into "__1".
  std::string name = std::to_string(info.index);
  for (const std::string& arg : info.param.args) {
    name += '_';
    // The cast matters for bytes above 0x7F: where char is signed they are negative, and isalnum
    // is undefined for such values.
    for (char ch : arg) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  }
  // Tests the argument list and not the name, so a single empty argument stays apart from no
  // arguments: the row with "" is named "11_", the row with none "0_none".
  return info.param.args.empty() ? name + "_none" : name;
}

TEST_P(CommandLineTest, ChoosesThePort) {
  // The parser skips the first argument as the program's name. Without it the first real argument
  // of a row would be lost.
  std::vector<std::string> args{"test_vqr"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const ParsedCommandLine parsed = parse_command_line(args);
  ASSERT_EQ(parsed.kind, GetParam().kind) << parsed.error;
  // The kind already matched, so a usage or error row is finished here; its options carry no
  // promise.
  if (parsed.kind != Kind::kOptions) return;
  EXPECT_EQ(parsed.options.ncom, GetParam().ncom);
  EXPECT_EQ(parsed.options.device, GetParam().device);
}

// The port argument is read as atoi reads it: "  2", "2x" and "+2" are all 2, while "abc" and ""
// are 0 and so ask for usage like "0" and "3". The first argument decides: {"2", "5"} is accepted
// and {"5", "2"} is not. --device replaces the path but leaves ncom to the port number. A second
// "--" is an ordinary argument, so {"--", "2", "--", "1"} still means port 2.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    ::testing::Values(LineCase{{}, Kind::kOptions, 0, "/dev/ttyS0"},
                      LineCase{{"1"}, Kind::kOptions, 0, "/dev/ttyS0"},
                      LineCase{{"2"}, Kind::kOptions, 1, "/dev/ttyS1"},
                      LineCase{{"  2"}, Kind::kOptions, 1, "/dev/ttyS1"},
                      LineCase{{"2x"}, Kind::kOptions, 1, "/dev/ttyS1"},
                      LineCase{{"+2"}, Kind::kOptions, 1, "/dev/ttyS1"},
                      LineCase{{"2", "5"}, Kind::kOptions, 1, "/dev/ttyS1"},
                      LineCase{{"1", "junk"}, Kind::kOptions, 0, "/dev/ttyS0"},
                      LineCase{{"0"}, Kind::kUsage, 0, ""}, LineCase{{"3"}, Kind::kUsage, 0, ""},
                      LineCase{{"abc"}, Kind::kUsage, 0, ""}, LineCase{{""}, Kind::kUsage, 0, ""},
                      LineCase{{"-1"}, Kind::kUsage, 0, ""},
                      LineCase{{"5", "2"}, Kind::kUsage, 0, ""},
                      LineCase{{"--device", "/dev/ttyUSB0"}, Kind::kOptions, 0, "/dev/ttyUSB0"},
                      LineCase{{"2", "--device=/dev/ttyUSB1"}, Kind::kOptions, 1, "/dev/ttyUSB1"},
                      LineCase{{"--device=/dev/pts/3", "2"}, Kind::kOptions, 1, "/dev/pts/3"},
                      LineCase{{"--device"}, Kind::kError, 0, ""},
                      LineCase{{"--frobnicate"}, Kind::kError, 0, ""},
                      LineCase{{"--help=yes"}, Kind::kError, 0, ""},
                      LineCase{{"--simulate", "--device", "/dev/x"}, Kind::kError, 0, ""},
                      // "--" ends the options: what follows is the port argument.
                      LineCase{{"--", "2"}, Kind::kOptions, 1, "/dev/ttyS1"},
                      LineCase{{"--device", "/dev/x", "--", "2"}, Kind::kOptions, 1, "/dev/x"},
                      LineCase{{"--"}, Kind::kOptions, 0, "/dev/ttyS0"},
                      LineCase{{"--", "--help"}, Kind::kUsage, 0, ""},
                      LineCase{{"--", "2", "--", "1"}, Kind::kOptions, 1, "/dev/ttyS1"}),
    line_case_name);

// As with other serial tools: a device path for the port argument, -h and -V.
INSTANTIATE_TEST_SUITE_P(
    SerialToolConventions, CommandLineTest,
    ::testing::Values(
        // A path is the device, on COM1 unless a port number says otherwise.
        LineCase{{"/dev/ttyUSB0"}, Kind::kOptions, 0, "/dev/ttyUSB0"},
        LineCase{{"/dev/ttyUSB0", "2"}, Kind::kOptions, 1, "/dev/ttyUSB0"},
        LineCase{{"2", "/dev/ttyUSB0"}, Kind::kOptions, 1, "/dev/ttyUSB0"},
        LineCase{{"./port"}, Kind::kOptions, 0, "./port"},
        // A '/' makes it a path even where atoi would read a 2.
        LineCase{{"2/x"}, Kind::kOptions, 0, "2/x"},
        LineCase{{"/dev/ttyUSB0", "3"}, Kind::kUsage, 0, ""},
        LineCase{{"/dev/ttyUSB0", "/dev/ttyUSB1"}, Kind::kError, 0, ""},
        LineCase{{"/dev/ttyUSB0", "--device", "/dev/ttyUSB1"}, Kind::kError, 0, ""},
        LineCase{{"--device", "/dev/ttyUSB1", "/dev/ttyUSB0"}, Kind::kError, 0, ""},
        LineCase{{"/dev/ttyUSB0", "--simulate"}, Kind::kError, 0, ""},
        // Short options are no port arguments; other ones still are.
        LineCase{{"-h", "3"}, Kind::kUsage, 0, ""},
        LineCase{{"-V", "2"}, Kind::kOptions, 1, "/dev/ttyS1"},
        LineCase{{"-x"}, Kind::kUsage, 0, ""}, LineCase{{"--list=x"}, Kind::kError, 0, ""},
        // After "--" a path is still the device, and -h a port argument.
        LineCase{{"--", "/dev/ttyUSB0", "2"}, Kind::kOptions, 1, "/dev/ttyUSB0"},
        LineCase{{"--", "-h"}, Kind::kUsage, 0, ""}),
    line_case_name);

// A port on the network is a device like any other; a malformed one is an
// error before anything starts.
INSTANTIATE_TEST_SUITE_P(
    NetworkPorts, CommandLineTest,
    ::testing::Values(
        LineCase{{"--device", "rfc2217://bench7:4001"}, Kind::kOptions, 0, "rfc2217://bench7:4001"},
        LineCase{{"2", "--device=socket://[::1]:4001"}, Kind::kOptions, 1, "socket://[::1]:4001"},
        LineCase{{"rfc2217://bench7:4001"}, Kind::kOptions, 0, "rfc2217://bench7:4001"},
        LineCase{{"--device", "rfc2217://bench7"}, Kind::kError, 0, ""},
        LineCase{{"socket://::1:4001"}, Kind::kError, 0, ""}),
    line_case_name);

// The default device is only taken as the port's; one given on the command
// line is named, also when it is the default's path.
TEST(CommandLine, TellsADeviceNamedFromThePortsDefault) {
  struct Case {
    std::vector<std::string> args;
    bool named;
  };
  const Case cases[] = {
      {{}, false},
      {{"2"}, false},
      {{"--device", "/dev/ttyUSB0"}, true},
      {{"/dev/ttyUSB0"}, true},
      {{"2", "--", "/dev/ttyUSB1"}, true},
      {{"--device", "socket://127.0.0.1:4001"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"test_vqr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ParsedCommandLine parsed = parse_command_line(args);
    // An assertion, so the test ends at the first row that does not parse; device_named would say
    // nothing there.
    ASSERT_EQ(parsed.kind, Kind::kOptions) << parsed.error;
    EXPECT_EQ(parsed.options.device_named, c.named) << ::testing::PrintToString(c.args);
  }
}

// Both spellings of help and of version must set the same flag. The last two checks show that
// --simulate leaves the port argument before it in force: "2" still gives ncom 1.
TEST(CommandLine, HelpVersionListAndSimulateAreOptions) {
  EXPECT_TRUE(parse_command_line({"test_vqr", "--help"}).options.help);
  EXPECT_TRUE(parse_command_line({"test_vqr", "-h"}).options.help);
  EXPECT_TRUE(parse_command_line({"test_vqr", "--version"}).options.version);
  EXPECT_TRUE(parse_command_line({"test_vqr", "-V"}).options.version);
  EXPECT_TRUE(parse_command_line({"test_vqr", "--list"}).options.list);
  EXPECT_FALSE(parse_command_line({"test_vqr", "1"}).options.list);
  const auto simulated = parse_command_line({"test_vqr", "2", "--simulate"});
  EXPECT_TRUE(simulated.options.simulate);
  EXPECT_EQ(simulated.options.ncom, 1);
}

// Without the option the image is boot.bin in the current directory. A path with a blank arrives
// as one argument and must stay whole, and the form with '=' must leave the port argument after it
// alone.
TEST(CommandLine, BootNamesTheImageOfTheKeyZero) {
  EXPECT_EQ(parse_command_line({"test_vqr"}).options.boot_image, "boot.bin");
  EXPECT_EQ(parse_command_line({"test_vqr", "--boot", "/images/vqr 2.bin"}).options.boot_image,
            "/images/vqr 2.bin");
  EXPECT_EQ(parse_command_line({"test_vqr", "--boot=b.bin", "2"}).options.boot_image, "b.bin");
  // A missing value and an empty one are both errors; neither falls back to the default image.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"test_vqr", "--boot"}, {"test_vqr", "--boot="}}) {
    EXPECT_EQ(parse_command_line(bad).kind, Kind::kError) << bad.back();
  }
}

// The palette: --palette, else the bench's default from the environment, else
// the VGA values.
TEST(CommandLine, ThePaletteOfTheOptionElseOfTheEnvironment) {
  struct Case {
    std::vector<std::string> args;
    const char* variable;  // null: not set
    Palette palette;
    const char* error;  // empty: accepted
  };
  // The rows fix the precedence. An empty variable counts as one not set. A variable with an
  // unknown name is an error when it has to decide, but with --palette vga the value "bright" is
  // passed over, so a bad setting of the bench can be overruled. The message starts with the
  // source of the bad name, the variable or the option.
  const Case cases[] = {
      {{}, nullptr, Palette::kVga, ""},
      {{}, "", Palette::kVga, ""},
      {{}, "contrast", Palette::kContrast, ""},
      {{"--palette", "contrast"}, nullptr, Palette::kContrast, ""},
      {{"--palette=vga"}, "contrast", Palette::kVga, ""},
      {{"--palette", "contrast"}, "vga", Palette::kContrast, ""},
      {{"--palette", "vga"}, "bright", Palette::kVga, ""},
      {{}, "bright", Palette::kVga, "TEST_VQR_PALETTE: no palette 'bright': give vga or contrast"},
      {{"--palette", "dark"},
       nullptr,
       Palette::kVga,
       "--palette: no palette 'dark': give vga or contrast"},
      {{"--palette"}, nullptr, Palette::kVga, "--palette needs vga or contrast"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"test_vqr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // A null variable is shown as "-", because a null pointer must not be appended to a string.
    SCOPED_TRACE((c.args.empty() ? "" : c.args.back()) + " " + (c.variable ? c.variable : "-"));
    ParsedCommandLine parsed = parse_command_line(args);
    std::string error = parsed.error;
    // The environment is asked after a successful parse and not otherwise, so an error of the
    // option itself, as for "dark", is the one compared below.
    if (parsed.kind == Kind::kOptions)
      error = take_palette_of_environment(parsed.options, c.variable);
    EXPECT_EQ(error, c.error);
    // For a refused row the palette in the table is filler.
    if (error.empty()) {
      EXPECT_EQ(parsed.options.palette, c.palette);
    }
  }
}

TEST(CommandLine, EachKeyHasOneExpectationAndOnlyAKeyThatRuns) {
  struct ExpectCase {
    std::vector<std::string> args;
    const char* error;  // empty: accepted
  };
  // --run "15" means the keys 1 and 5, one character each. A key that runs twice, as in "11",
  // still takes a single expectation. A second expectation for a key is refused even when it asks
  // for the same byte. The last row puts --expect before --run: whether the key runs can be judged
  // only once all arguments are read.
  const ExpectCase cases[] = {
      {{"--run", "15", "--expect", "1=FE", "--expect", "5=EF"}, ""},
      {{"--run", "11", "--expect", "1=FE"}, ""},
      {{"--run", "1", "--expect", "1=00", "--expect", "1=FE"},
       "--expect: key 1 has two expectations"},
      {{"--run", "1", "--expect", "1=FE", "--expect=1=FE"}, "--expect: key 1 has two expectations"},
      {{"--run", "1", "--expect", "2=00"}, "--expect: key 2 is not among the keys of --run"},
      {{"--expect", "2=00", "--run", "12"}, ""},
  };
  for (const ExpectCase& c : cases) {
    std::vector<std::string> args{"test_vqr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    const ParsedCommandLine parsed = parse_command_line(args);
    // An empty text in the table marks an accepted row; for the others both the kind and the full
    // message must agree.
    if (*c.error == '\0') {
      EXPECT_EQ(parsed.kind, Kind::kOptions) << parsed.error;
    } else {
      EXPECT_EQ(parsed.kind, Kind::kError);
      EXPECT_EQ(parsed.error, c.error);
    }
  }
}

TEST(CommandLine, AnExpectationFileHasTheRulesOfExpectOneLineEach) {
  struct FileCase {
    const char* name;
    std::vector<std::string> args;  // after --run; the file is rig.expect
    std::string text;
    std::vector<std::pair<char, unsigned char>> expectations;  // in order
    const char* error;                                         // empty: accepted
  };
  const FileCase cases[] = {
      {"comments, blank lines and blanks around",
       {"15a"},
       "# bench 7\n\n  1=FE  \n\t5=ef # the fifth\r\n   \n# a=00\na=01",
       {{'1', 0xFE}, {'5', 0xEF}, {'a', 0x01}},
       ""},
      {"an empty file", {"1"}, "", {}, ""},
      {"after --expect", {"15", "--expect", "1=FE"}, "5=EF\n", {{'1', 0xFE}, {'5', 0xEF}}, ""},
      {"a bad line by its number",
       {"15"},
       "1=FE\n\n# x\n5 = EF\n",
       {},
       "rig.expect:4: '5 = EF': give a command key and a hex byte, e.g. 5=EF"},
      {"a byte of three digits",
       {"1"},
       "1=1FE",
       {},
       "rig.expect:1: '1=1FE': give a command key and a hex byte, e.g. 5=EF"},
      {"a key twice in the file",
       {"15"},
       "1=FE\n5=EF\n1=00\n",
       {},
       "rig.expect:3: key 1 has two expectations"},
      {"a key of --expect again",
       {"15", "--expect", "5=EF"},
       "5=EF",
       {},
       "rig.expect:1: key 5 has two expectations"},
      {"a key that does not run",
       {"15"},
       "\n2=00",
       {},
       "rig.expect:2: key 2 is not among the keys of --run"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"test_vqr", "--run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--expect-file", "rig.expect"});
    // Parsing records just the file's name; rig.expect need not exist, since its text is handed to
    // add_expectation_file below.
    ParsedCommandLine parsed = parse_command_line(args);
    ASSERT_EQ(parsed.kind, Kind::kOptions) << parsed.error;
    EXPECT_EQ(parsed.options.expect_file, "rig.expect");
    const std::string error = add_expectation_file(parsed.options, c.text);
    EXPECT_EQ(error, c.error);
    // After a refusal the expectations are not looked at, so this test promises nothing about what
    // a refused file leaves in the options.
    if (*c.error != '\0') continue;
    // Copied into pairs so that one comparison covers keys, bytes and order; those of --expect
    // come before those of the file.
    std::vector<std::pair<char, unsigned char>> got;
    for (const Expectation& e : parsed.options.expectations) got.emplace_back(e.key, e.information);
    EXPECT_EQ(got, c.expectations);
  }
}

TEST(CommandLine, TheUnitIsAnyUtf8TextThatNoRecordLineCanBreakOn) {
  // The limit lies between 256 and 257 characters of one byte each. The two rows that begin with
  // 0xC2 show why the text has to be decoded: 0xC2 0x85 is U+0085, a control, while 0xC2 0xA0 is
  // U+00A0 and allowed. A lone 0xE9 opens a sequence that never comes, so it is not UTF-8.
  const std::pair<std::string, bool> cases[] = {
      {"VQR-0042", true},
      {"стенд 7 / блок № 12", true},
      {"unit \"A\" <1> & 'b'", true},
      {std::string(256, 'x'), true},
      {std::string(257, 'x'), false},
      {"", false},
      {"two\nlines", false},
      {"tab\there", false},
      {"del\x7f", false},
      {"c1 \xc2\x85", false},  // U+0085, the next-line control
      {"\xc2\xa0nbsp", true},  // U+00A0 is no control
      {"latin1 \xe9", false},
  };
  for (const auto& [unit, good] : cases) {
    SCOPED_TRACE(unit);
    const ParsedCommandLine parsed = parse_command_line({"test_vqr", "--unit", unit});
    EXPECT_EQ(parsed.kind, good ? Kind::kOptions : Kind::kError) << parsed.error;
    // An accepted unit must come through byte for byte, with its quotes, angle brackets and
    // ampersand not yet escaped.
    if (good) {
      EXPECT_EQ(parsed.options.unit, unit);
    }
  }
}

TEST(CommandLine, JunitAndTheExpectationFileGoWithRun) {
  // Both options go through the same four cases: a value but no --run, no value at all, an empty
  // value beside --run, and the one good form.
  for (const char* option : {"--junit", "--expect-file"}) {
    SCOPED_TRACE(option);
    EXPECT_EQ(parse_command_line({"test_vqr", option, "f"}).kind, Kind::kError);
    EXPECT_EQ(parse_command_line({"test_vqr", option}).kind, Kind::kError);
    EXPECT_EQ(parse_command_line({"test_vqr", "--run", "1", option, ""}).kind, Kind::kError);
    EXPECT_EQ(parse_command_line({"test_vqr", "--run", "1", option, "f"}).kind, Kind::kOptions);
  }
  EXPECT_EQ(parse_command_line({"test_vqr", "--run=1", "--junit=ci/report.xml"}).options.junit,
            "ci/report.xml");
}

// --serve puts the simulated controller behind a path for other programs: it
// needs --simulate, takes --replay and --sim-record, and runs no keys and
// writes no trace of its own.
TEST(CommandLine, ServeGoesWithSimulateAndNotWithRunOrTrace) {
  struct ServeCase {
    std::vector<std::string> args;
    Kind kind;
  };
  // The second good row mixes the two spellings of an option value and has --replay and
  // --sim-record beside --serve. An empty path after '=' is refused just like a missing one.
  const ServeCase cases[] = {
      {{"--simulate", "--serve", "/run/vqr/unit1"}, Kind::kOptions},
      {{"--simulate", "--serve=unit1", "--replay", "field.trace", "--sim-record", "b"},
       Kind::kOptions},
      {{"--serve", "unit1"}, Kind::kError},
      {{"--simulate", "--serve"}, Kind::kError},
      {{"--simulate", "--serve="}, Kind::kError},
      {{"--simulate", "--serve", "unit1", "--run", "5"}, Kind::kError},
      {{"--simulate", "--serve", "unit1", "--trace", "t"}, Kind::kError},
  };
  for (const ServeCase& c : cases) {
    std::vector<std::string> args{"test_vqr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ParsedCommandLine parsed = parse_command_line(args);
    // Set after the parse so that a failing row also shows the parser's message.
    SCOPED_TRACE(::testing::PrintToString(c.args) + ": " + parsed.error);
    EXPECT_EQ(parsed.kind, c.kind);
  }
  EXPECT_EQ(parse_command_line({"test_vqr", "--simulate", "--serve", "/run/vqr/unit1"})
                .options.serve,
            "/run/vqr/unit1");
}

// What the command line or an expectation file gave is quoted whole and on
// one line: a control byte as the trace writes it (an OSC title never reaches
// the terminal, a NUL never cuts the message), a key of --run as the whole
// UTF-8 character typed, a byte of none as its hex.
TEST(CommandLine, QuotedTextsKeepToTheirLineAndTheirCharacters) {
  struct QuoteCase {
    std::vector<std::string> args;
    std::string error;
  };
  // In the first row 5 is a good key and the two bytes after it are one character, quoted whole.
  // In the second the sequence is cut short, so its byte appears as the four characters \xD0. In
  // the third the message stops at the first character that is no key: \x1B is quoted and the rest
  // of the sequence is not.
  const QuoteCase cases[] = {
      {{"--run", "5\xD0\xB9"}, "--run: '\xD0\xB9' is no command key (1..9, a..h, 0)"},
      {{"--run", "5\xD0"}, "--run: '\\xD0' is no command key (1..9, a..h, 0)"},
      {{"--run", "5\x1B]0;x\x07"}, "--run: '\\x1B' is no command key (1..9, a..h, 0)"},
      {{"--frob\nnicate"}, "unknown option '--frob\\nnicate'"},
      {{"/dev/a\x1B[2J", "/dev/b"}, "two devices: '/dev/a\\x1B[2J' and '/dev/b'"},
  };
  for (const QuoteCase& c : cases) {
    std::vector<std::string> args{"test_vqr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ParsedCommandLine parsed = parse_command_line(args);
    EXPECT_EQ(parsed.kind, Kind::kError);
    EXPECT_EQ(parsed.error, c.error);
  }
  // The file's name is accepted with its control bytes; they are escaped when the name goes into a
  // message.
  ParsedCommandLine parsed =
      parse_command_line({"test_vqr", "--run", "5", "--expect-file", "rig\x1B]0;t\x07.expect"});
  ASSERT_EQ(parsed.kind, Kind::kOptions) << parsed.error;
  // The length is given because the text has a NUL as its fourth byte: built from the pointer
  // alone the string would end after "5=E". All 11 bytes must reach the message, the NUL as \x00.
  EXPECT_EQ(add_expectation_file(parsed.options, std::string("5=E\0F\x1B]0;t\x07", 11)),
            "rig\\x1B]0;t\\x07.expect:1: '5=E\\x00F\\x1B]0;t\\x07': give a command key and a "
            "hex byte, e.g. 5=EF");
}

// Files a run reads and writes that are one file are refused, naming both:
// by the name, through a link to the file or to a directory on the way (also
// where the file does not exist yet), through a link that leads nowhere yet,
// and by a second name of the same inode.
TEST(CommandLine, TwoOfTheRunsFilesThatAreOneFileAreRefused) {
  namespace fs = std::filesystem;
  // An array and not a pointer to a literal, since mkdtemp writes the name it chose over the X's.
  char pattern[] = "/tmp/vqr_files_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path old = fs::current_path();
  // The rows use relative names, which are resolved against the current directory, so it has to be
  // the temporary one before any file is made.
  fs::current_path(dir);
  std::ofstream("field.trace") << "a trace";
  std::ofstream("boot.bin") << "an image";
  fs::create_directory("out");
  // The target comes first and the link second: results leads to out, latest.trace to field.trace,
  // and report.xml to later.xml, which is never made. copy.trace is no link to follow but a second
  // name of field.trace, which comparing resolved paths would miss.
  fs::create_directory_symlink("out", "results");
  fs::create_symlink("field.trace", "latest.trace");
  fs::create_symlink("later.xml", "report.xml");
  fs::create_hard_link("field.trace", "copy.trace");

  // The absolute path of a file that another argument of the same row names relatively.
  const std::string whole = (dir / "field.trace").string();
  struct Case {
    std::vector<std::string> args;
    std::string refusal;  // empty: accepted
  };
  // run.trace exists in neither spelling of its directory, so the match has to come from resolving
  // results to out. The image counts as read when key 0 can be used: with no --run, or with 0
  // among its keys as in "05", but not with "5" or with --serve. The last accepted rows share a
  // file name in different directories, which must not be taken for a match.
  const Case cases[] = {
      {{"--simulate", "--replay", "field.trace", "--trace", "field.trace"},
       "--replay 'field.trace' and --trace 'field.trace' are the same file"},
      {{"--run", "5", "--trace", "x", "--junit", "./x"},
       "--trace 'x' and --junit './x' are the same file"},
      {{"--run", "5", "--expect-file", "field.trace", "--junit", whole},
       "--expect-file 'field.trace' and --junit '" + whole + "' are the same file"},
      {{"--simulate", "--replay", "latest.trace", "--trace", "field.trace"},
       "--replay 'latest.trace' and --trace 'field.trace' are the same file"},
      {{"--run", "5", "--trace", "results/run.trace", "--junit", "out/run.trace"},
       "--trace 'results/run.trace' and --junit 'out/run.trace' are the same file"},
      {{"--run", "5", "--trace", "report.xml", "--junit", "later.xml"},
       "--trace 'report.xml' and --junit 'later.xml' are the same file"},
      {{"--simulate", "--replay", "copy.trace", "--trace", "field.trace"},
       "--replay 'copy.trace' and --trace 'field.trace' are the same file"},
      {{"--simulate", "--sim-record", "boot.bin"},
       "--boot 'boot.bin' and --sim-record 'boot.bin' are the same file"},
      {{"--simulate", "--sim-record", "boot.bin", "--run", "05"},
       "--boot 'boot.bin' and --sim-record 'boot.bin' are the same file"},
      {{"--run", "5", "--trace", "a\x1b]0;x\x07", "--junit", "a\x1b]0;x\x07"},
       "--trace 'a\\x1B]0;x\\x07' and --junit 'a\\x1B]0;x\\x07' are the same file"},
      {{"--simulate", "--serve", "unit1", "--sim-record", "./unit1"},
       "--serve 'unit1' and --sim-record './unit1' are the same file"},
      // A run that never sends the image does not read it.
      {{"--simulate", "--sim-record", "boot.bin", "--run", "5"}, ""},
      {{"--simulate", "--sim-record", "boot.bin", "--serve", "unit1"}, ""},
      {{"--run", "05", "--trace", "run.trace", "--junit", "out/run.trace", "--boot", "results/b"},
       ""},
      {{"--run", "5", "--trace", "out/a/run.trace", "--junit", "results/b/run.trace"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"test_vqr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    const ParsedCommandLine parsed = parse_command_line(args);
    // The parser accepts all these rows; the refusal comes from shared_file, which has to be
    // called on the parsed options separately.
    ASSERT_EQ(parsed.kind, Kind::kOptions) << parsed.error;
    EXPECT_EQ(shared_file(parsed.options), c.refusal);
  }
  // The old directory is restored before the temporary one is removed, so the process is not left
  // in a directory that no longer exists and later tests find their own.
  fs::current_path(old);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vqr
