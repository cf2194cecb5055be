// The command line: one optional port argument, 1 or 2, read as atoi reads it
// (leading blanks and a sign accepted, stopping at the first non-digit; only
// the first such argument counts), and long options; "--" ends the options,
// so that every argument after it is a port argument. As with other serial
// tools, an argument with a '/' is the device itself (on COM1 unless a port
// number says otherwise), never a port number, also after "--"; -h and -V are
// --help and --version.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/colour_plan.h"

namespace vqr {

// The environment variable whose value is a bench's palette, where
// --palette names none.
inline constexpr const char* kPaletteVariable = "TEST_VQR_PALETTE";

// What an unattended run checks: the information byte expected for a key.
struct Expectation {
  char key;
  unsigned char information;
};

struct Options {
  int ncom = 0;                         // 0 for COM1, 1 for COM2
  std::string device;                   // the serial device behind the port
  bool device_named = false;            // given on the command line, not the port's default
  bool simulate = false;                // talk to the built-in simulated controller
  std::string sim_record;               // where the simulated controller keeps the boot stream
  std::string replay;                   // the trace whose controller the simulated one plays
  std::string serve;                    // --serve: the link other programs reach it by
  std::string boot_image = "boot.bin";  // what the key 0 sends
  std::string trace;                    // the line trace file
  bool unattended = false;              // --run: the keys of `keys`, no screens
  std::string keys;
  bool json = false;
  bool keep_going = false;
  std::vector<Expectation> expectations;
  std::string expect_file;          // more expectations, one K=XX a line
  std::string junit;                // where the JUnit XML report of the run goes
  std::string unit;                 // the controller under test, as the records name it
  Palette palette = Palette::kVga;  // the screens' colours
  bool palette_named = false;       // --palette chose them
  bool help = false;
  bool version = false;
  bool list = false;  // --list: the machine's serial ports
};

struct ParsedCommandLine {
  enum class Kind {
    kOptions,  // the options to go on with, in `options`
    kUsage,    // a bad port argument: the usage report
    kError,    // a bad option: `error` says which
  } kind = Kind::kOptions;
  Options options;
  std::string error;  // for kError: what was wrong, in one line
};

ParsedCommandLine parse_command_line(const std::vector<std::string>& args);
// Adds the expectations of an --expect-file, whose text is `text`: one K=XX
// a line, under the rules of --expect; '#' starts a comment that runs to the
// end of its line, and blanks around a line and blank lines are skipped.
// Empty, or what is wrong with the first bad line, after the file's name and
// the line's number ("rig.expect:3: ...").
std::string add_expectation_file(Options& options, std::string_view text);
// Takes the palette of the environment (`value`, the variable kPaletteVariable,
// null when it is not set) where --palette named none. Empty, or what is
// wrong with the value.
std::string take_palette_of_environment(Options& options, const char* value);
// Two of the files a run reads and writes (--boot, --serve, --replay,
// --expect-file, --trace, --junit, --sim-record) that are one file, by their
// names or through links or by their inode, such as "--replay T --trace T",
// which would replace the trace it replays: what is wrong, naming both, or
// empty when every file is a file of its own. The boot image counts where the
// run may send it (the screens, or a 0 among the keys of --run).
std::string shared_file(const Options& options);
// The device of a port when no --device names one.
std::string default_device(int ncom);

// The five lines of the usage report, as they go to standard output.
extern const char* const kUsageLines[5];
// The text of --help.
std::string help_text();

}  // namespace vqr
