/*
 * Turns the program's arguments into a filled options record or one translated message saying what
 * is wrong, and holds the help and usage texts. One pass over the arguments stores plain values
 * and collects the --expect texts. Rules that join several options are checked after that pass,
 * when the order of the arguments no longer matters. The palette of the environment, the text of
 * an expectation file and the comparison of file paths are separate steps that read the options
 * already parsed, so parsing has to come first. Those steps return an empty string for success.
 */
#include "app/command_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "console/command_input.h"
#include "core/escaped.h"
#include "core/messages.h"
#include "core/network_address.h"
#include "core/utf8.h"
#include "platform/same_file.h"

namespace vqr {

// Each string opens with its own newline and ends without one, so the lines are meant to be
// written one straight after another with nothing between them.
const char* const kUsageLines[5] = {
    "\nПрограмма тестирования удаленного контроллера", "\n   формат запуска:test_vqr.exe n",
    "\n   где n = 1 или 2 (номер COM порта)",          "\nНомер COM порта должен быть 1 или 2",
    "\nНажмите любую клавишу для выхода...",
};

// Here ncom counts from zero: the argument 2 is stored as 1 and gives /dev/ttyS1, while the
// argument 1, stored as 0, gives /dev/ttyS0.
std::string default_device(int ncom) {
  return ncom == 1 ? "/dev/ttyS1" : "/dev/ttyS0";
}

// The parts are joined in table order with nothing put between them, so each must end its own
// line, and a new option belongs under the heading it falls under. The table holds the
// untranslated texts, marked for the message catalogue by N_.
std::string help_text() {
  // One message per option, so that a new option is a message of its own.
  static const char* const kParts[] = {
      N_("Test program for the VQR remote controller.\n"
         "\n"
         "Usage: test_vqr [n] [DEVICE] [options]\n"
         "  n                 the COM port: 1 (the default) or 2\n"
         "  DEVICE            the serial device (an argument with a /), as --device\n"
         "\n"
         "Options:\n"),
      N_("  --device PATH     the serial device behind the COM port\n"
         "                    (default /dev/ttyS0 for COM1, /dev/ttyS1 for COM2, but\n"
         "                    not the kernel's console unless named),\n"
         "                    or a port on the network: rfc2217://HOST:PORT,\n"
         "                    socket://HOST:PORT (IPv6 in brackets: [::1]:PORT)\n"),
      N_("  --simulate        talk to the built-in simulated controller\n"),
      N_("  --sim-record FILE the simulated controller writes the boot stream it\n"
         "                    receives to FILE\n"),
      N_("  --replay TRACE    the simulated controller answers as the controller of\n"
         "                    the trace TRACE did (with --simulate)\n"),
      N_("  --serve PATH      serve the simulated controller to other programs (with\n"
         "                    --simulate): PATH becomes a link to its pty until SIGINT\n"
         "                    or SIGTERM (ser2net, a lab's rig or --device open it)\n"),
      N_("  --boot FILE       the boot image for the key 0 (default boot.bin of the\n"
         "                    current directory)\n"),
      N_("  --trace FILE      line trace: every byte sent and received with the\n"
         "                    time in ms since the start, the keys and the reports\n"),
      N_("  --palette NAME    the screens' colours: vga (the default), the VGA values\n"
         "                    on light grey; contrast, every text legible on a dark\n"
         "                    background (default from TEST_VQR_PALETTE)\n"),
      N_("\n"
         "Without screens (for test rigs):\n"),
      N_("  --run KEYS        run the commands in order (1..9, a..h; 0 sends\n"
         "                    boot.bin), one line per command on standard output,\n"
         "                    the summary on standard error\n"),
      N_("  --json            the lines and the summary as JSON objects\n"),
      N_("  --expect K=XX     the information byte XX (hex) expected for key K\n"),
      N_("  --expect-file FILE\n"
         "                    the expectations of FILE: one K=XX a line, # to the\n"
         "                    end of a line a comment\n"),
      N_("  --keep-going      do not stop at the first failure\n"),
      N_("  --junit FILE      a JUnit XML report of the run for CI, written whole at\n"
         "                    the end (also when interrupted)\n"),
      N_("  --unit ID         the name or serial number of the controller under test,\n"
         "                    carried in the JSON summary, the JUnit report and the\n"
         "                    trace\n"),
      N_("  --                the end of the options: only the port and device follow\n"),
      N_("\n"
         "  --list            the machine's serial ports: their by-id names, USB data\n"
         "                    and the programs that hold them. It opens no port: it\n"
         "                    sees the programs whose descriptors this user may read\n"
         "                    (all for root), the file locks and the LCK.. files; not\n"
         "                    other users' programs, nor those in other containers\n"),
      N_("  -h, --help        this help\n"),
      N_("  -V, --version     the program's version\n"),
      N_("\n"
         "Keys: 1..9, a..h send a command to the controller; 0 remote loading of\n"
         "boot.bin; F1 help; Esc leave.\n"),
      N_("\n"
         "Environment: LC_ALL, LC_MESSAGES or LANG choose the language of the\n"
         "messages; NO_COLOR (not empty) turns the colours off; TEST_VQR_PALETTE\n"
         "(vga or contrast) is the palette where --palette names none.\n"),
      N_("\n"
         "Exit status: 0 left with Esc (with --run: every command succeeded);\n"
         "1 a bad port number or option, a trace file or a boot record that\n"
         "cannot be made; 9 the port is held by another program (the bench is\n"
         "busy: try again later). With --run, the first failure:\n"
         "  2 port or cable              3 no status reply\n"
         "  4 fault in the status byte   5 no information byte\n"
         "  6 unexpected information byte (--expect)\n"
         "  7 boot.bin missing, unreadable, or not longer than 8 KiB (nothing sent)\n"
         "  8 every command passed, but the trace, standard output or the JUnit\n"
         "    report was not written whole\n"
         "  130 interrupted by Ctrl-C (128 + the signal number)\n"),
  };
  std::string text;
  // Translation happens here, on each call, and not when the static table is set up, so the text
  // follows the language in force at the time of the call.
  for (const char* part : kParts) text += _(part);
  return text;
}

namespace {

// The port number as atoi reads it.
int port_number(const std::string& arg) {
  // Trailing text is ignored, so "2x" reads as 2, and text without leading digits gives 0, which
  // the caller turns down as it does any number but 1 and 2.
  return std::atoi(arg.c_str());
}

// K=XX: a command key and the information byte in hexadecimal.
std::optional<Expectation> parse_expectation(std::string_view text) {
  // The length is tested first, which makes the reads of text[0] and text[1] valid and leaves one
  // or two characters after the equals sign.
  if (text.size() < 3 || text.size() > 4 || text[1] != '=' || !is_command_character(text[0])) {
    return std::nullopt;
  }
  const std::string hex(text.substr(2));
  // The digits are checked before the conversion because std::stoul throws on text that is no
  // number and would accept a sign or leading blanks. With at most two hex digits the value fits a
  // byte: "5=F" gives 0x0F and "5=EF" gives 0xEF.
  if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
  return Expectation{text[0], static_cast<unsigned char>(std::stoul(hex, nullptr, 16))};
}

// The longest --unit: a serial number or a name, not a document.
constexpr std::size_t kUnitNameLimit = 256;

// Whether `text` can name a unit in every record: UTF-8 with no control
// character (C0, DEL or C1), which would break a line of the trace or a
// report.
bool is_unit_name(std::string_view text) {
  // The limit counts bytes, not characters: 128 two-byte letters fill it. Checking the encoding
  // here lets the loop below step from character to character without meeting a broken sequence.
  if (text.empty() || text.size() > kUnitNameLimit || !valid_utf8(text)) return false;
  for (std::size_t at = 0; at < text.size();) {
    const auto first = static_cast<unsigned char>(text[at]);
    // At the last byte there is no second one, and 0 stands in for it. As the text is already
    // valid UTF-8, C2 is always followed by 80..BF, so the test against A0 splits that range: C2
    // 85 is refused, C2 A0 passes.
    const auto second = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
    // U+0080..U+009F are C2 80..C2 9F.
    if (first < 0x20 || first == 0x7F || (first == 0xC2 && second < 0xA0)) return false;
    at += utf8_length(text.substr(at));
  }
  return true;
}

// Adds the expectation of `text` (K=XX) to those of the run; what is wrong
// with it otherwise, said of `where` ("--expect", or a file and line).
std::string add_expectation(Options& options, std::string_view text, const std::string& where) {
  // The order of the tests matters: the later two read the parsed key, so a malformed text has to
  // be caught first. options.keys must already be final, since a key that is not in it is refused.
  // Nothing is added to the options unless all three tests pass.
  const std::optional<Expectation> expectation = parse_expectation(text);
  std::string problem;
  if (!expectation) {
    problem = formatted(_("'%s': give a command key and a hex byte, e.g. 5=EF"),
                        escaped(text).c_str());
  } else if (std::any_of(options.expectations.begin(), options.expectations.end(),
                         [&](const Expectation& e) { return e.key == expectation->key; })) {
    problem = formatted(_("key %c has two expectations"), expectation->key);
  } else if (options.keys.find(expectation->key) == std::string::npos) {
    problem = formatted(_("key %c is not among the keys of --run"), expectation->key);
  } else {
    options.expectations.push_back(*expectation);
    return {};
  }
  return where + ": " + problem;
}

std::string unknown_palette(std::string_view where, std::string_view name) {
  return formatted(_("%s: no palette '%s': give vga or contrast"), std::string(where).c_str(),
                   std::string(name).c_str());
}

std::string two_devices(const std::string& first, const std::string& second) {
  return formatted(_("two devices: '%s' and '%s'"), escaped(first).c_str(),
                   escaped(second).c_str());
}

}  // namespace

// An absent or empty variable changes nothing and is no error. The palette_named flag is set by
// --palette during parsing, so this has to run after parse_command_line; otherwise the variable
// could not give way to the option. When the option was given, even a bad value in the variable
// goes unreported.
std::string take_palette_of_environment(Options& options, const char* value) {
  if (options.palette_named || value == nullptr || value[0] == '\0') return {};
  const std::optional<Palette> palette = palette_of_name(value);
  if (!palette) return unknown_palette(kPaletteVariable, value);
  options.palette = *palette;
  return {};
}

// Entries join those already taken from --expect, so a key named in both places is refused as a
// duplicate. Reading stops at the first bad line, and the expectations of the lines before it stay
// in the options.
std::string add_expectation_file(Options& options, std::string_view text) {
  int number = 0;
  while (!text.empty()) {
    // Counted before blank and comment lines are skipped, so the number in a message is the line's
    // place in the file, starting at 1.
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline takes all that is left; otherwise the newline goes too, so
    // every turn shortens the text and the loop ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Without a # the find gives npos, and substr then keeps the whole line.
    line = line.substr(0, line.find('#'));
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) continue;
    // Blanks inside the line stay and make the entry malformed. For "  5=EF \r" first is 2 and the
    // last character kept is at 5, so the length is 5 + 1 - 2 = 4. The \r in the set lets files
    // with CRLF line ends through.
    line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
    const std::string where = escaped(options.expect_file) + ":" + std::to_string(number);
    if (std::string problem = add_expectation(options, line, where); !problem.empty()) {
      return problem;
    }
  }
  return {};
}

// Compares the files this run would use, two by two, and names the first pair that is one file, or
// returns an empty string. It guards against one option's output landing on another option's input
// or output.
std::string shared_file(const Options& options) {
  struct Named {
    const char* option;
    // A reference, not a copy: the entries are valid only while the options passed in live, which
    // covers this call.
    const std::string& path;
  };
  std::vector<Named> files;
  // The boot image counts only where it can be sent: in a run whose keys include 0, or in an
  // interactive session, where the key may be pressed at any time. A program that only serves the
  // simulated controller leaves it out, so its default name cannot cause a refusal.
  const bool sends_image =
      options.unattended ? options.keys.find('0') != std::string::npos : options.serve.empty();
  if (sends_image) files.push_back({"--boot", options.boot_image});
  for (const Named named :
       {Named{"--serve", options.serve}, Named{"--replay", options.replay},
        Named{"--expect-file", options.expect_file}, Named{"--trace", options.trace},
        Named{"--junit", options.junit}, Named{"--sim-record", options.sim_record}}) {
    if (!named.path.empty()) files.push_back(named);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Starting at i + 1 compares each pair once and never a file with itself.
    for (std::size_t j = i + 1; j < files.size(); ++j) {
      if (!same_file(files[i].path, files[j].path)) continue;
      return formatted(_("%s '%s' and %s '%s' are the same file"), files[i].option,
                       escaped(files[i].path).c_str(), files[j].option,
                       escaped(files[j].path).c_str());
    }
  }
  return {};
}

// The first error ends the parse and is returned at once. --help, --version and --list only set
// flags here, so a bad argument after them is still an error.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  Options& options = parsed.options;
  bool port_seen = false;
  bool device_given = false;
  bool device_argument = false;  // the device came as an argument of its own
  // Returns a copy of the result, with the options filled so far, so that a caller can refuse in a
  // single return statement.
  auto fail = [&](std::string message) {
    parsed.kind = ParsedCommandLine::Kind::kError;
    parsed.error = std::move(message);
    return parsed;
  };

  std::vector<std::string> expectations;  // the values of --expect
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--" && !options_ended) {
      options_ended = true;  // what follows is no option
      continue;
    }
    // Anything that does not start with two dashes is positional, so "-x" is read as a port
    // number. After a lone "--" even "--json" is positional.
    const bool positional = options_ended || arg.rfind("--", 0) != 0;
    if (!options_ended && arg == "-h") {
      options.help = true;
      continue;
    }
    if (!options_ended && arg == "-V") {
      options.version = true;
      continue;
    }
    // The slash decides between device and port, and this test has to come before the port branch,
    // where atoi would make 0 of a path.
    if (positional && arg.find('/') != std::string::npos) {
      if (device_given) return fail(two_devices(options.device, arg));
      options.device = arg;
      device_given = true;
      device_argument = true;
      continue;
    }
    if (positional) {
      // Later port arguments are skipped before they are read, so a bad number there is not
      // refused.
      if (port_seen) continue;  // only the first port argument counts
      port_seen = true;
      const int n = port_number(arg);
      if (n != 1 && n != 2) {
        parsed.kind = ParsedCommandLine::Kind::kUsage;
        return parsed;
      }
      options.ncom = n - 1;
      continue;
    }
    std::string_view name(arg);
    std::string value;
    bool has_value = false;
    // Only the first equals sign splits, so "--expect=5=EF" gives the name "--expect" and the
    // value "5=EF".
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
      has_value = true;
    }
    // Takes the value after the equals sign or else the next argument, moving i past it. The next
    // argument is taken whatever it looks like: "--trace --json" names a file "--json". A bare
    // "--trace=" counts as having a value, which is why callers test for an empty one too.
    auto take_value = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    if (name == "--device") {
      if (!take_value() || value.empty()) return fail(_("--device needs a path"));
      // Only a device given as an argument of its own clashes here; when --device is repeated, the
      // last one holds.
      if (device_argument) return fail(two_devices(options.device, value));
      options.device = value;
      device_given = true;
    } else if (name == "--sim-record") {
      if (!take_value() || value.empty()) return fail(_("--sim-record needs a file"));
      options.sim_record = value;
    } else if (name == "--replay") {
      if (!take_value() || value.empty()) return fail(_("--replay needs a trace file"));
      options.replay = value;
    } else if (name == "--serve") {
      if (!take_value() || value.empty()) return fail(_("--serve needs a path"));
      options.serve = value;
    } else if (name == "--boot") {
      if (!take_value() || value.empty()) return fail(_("--boot needs a file"));
      options.boot_image = value;
    } else if (name == "--trace") {
      if (!take_value() || value.empty()) return fail(_("--trace needs a file"));
      options.trace = value;
    } else if (name == "--palette") {
      if (!take_value()) return fail(_("--palette needs vga or contrast"));
      const std::optional<Palette> palette = palette_of_name(value);
      if (!palette) return fail(unknown_palette("--palette", value));
      options.palette = *palette;
      options.palette_named = true;
    } else if (name == "--run") {
      if (!take_value() || value.empty()) return fail(_("--run needs the keys to run"));
      for (std::size_t at = 0; at < value.size(); ++at) {
        if (value[at] == '0' || is_command_character(value[at])) continue;
        // The whole character, as typed; a byte of no UTF-8 character as \xHH.
        const std::string_view rest = std::string_view(value).substr(at);
        const std::size_t length = utf8_length(rest);
        char byte[8];
        std::snprintf(byte, sizeof byte, "\\x%02X", static_cast<unsigned char>(rest[0]));
        const std::string key = length > 0 ? escaped(rest.substr(0, length)) : byte;
        return fail(formatted(_("--run: '%s' is no command key (1..9, a..h, 0)"), key.c_str()));
      }
      options.unattended = true;
      options.keys = value;
    } else if (name == "--expect") {
      if (!take_value()) return fail(_("--expect needs K=XX"));
      // Kept as text because --run may come later on the line, and a key can only be checked
      // against the final list.
      expectations.push_back(value);  // checked once the keys of --run are known
    } else if (name == "--junit") {
      if (!take_value() || value.empty()) return fail(_("--junit needs a file"));
      options.junit = value;
    } else if (name == "--unit") {
      if (!take_value() || !is_unit_name(value)) {
        return fail(formatted(_("--unit needs the unit's name or serial number: UTF-8 text "
                                "of at most %zu bytes without control characters"),
                              kUnitNameLimit));
      }
      options.unit = value;
    } else if (name == "--expect-file") {
      if (!take_value() || value.empty()) return fail(_("--expect-file needs a file"));
      options.expect_file = value;
    } else if (name == "--json" && !has_value) {
      options.json = true;
    } else if (name == "--keep-going" && !has_value) {
      options.keep_going = true;
    } else if (name == "--simulate" && !has_value) {
      options.simulate = true;
    } else if (name == "--help" && !has_value) {
      options.help = true;
    } else if (name == "--version" && !has_value) {
      options.version = true;
    } else if (name == "--list" && !has_value) {
      options.list = true;
    } else {
      return fail(formatted(_("unknown option '%s'"), escaped(arg).c_str()));
    }
  }
  if (!options.unattended && (options.json || options.keep_going || !expectations.empty() ||
                              !options.expect_file.empty() || !options.junit.empty())) {
    return fail(_("--json, --keep-going, --expect, --expect-file and --junit go with --run"));
  }
  // Past the check above, --run is known to have been given, so options.keys holds the keys to
  // compare with.
  for (const std::string& text : expectations) {
    if (std::string problem = add_expectation(options, text, "--expect"); !problem.empty()) {
      return fail(problem);
    }
  }
  if (options.simulate && device_given)
    return fail(_("--device and --simulate exclude each other"));
  if (!options.sim_record.empty() && !options.simulate)
    return fail(_("--sim-record needs --simulate"));
  if (!options.replay.empty() && !options.simulate) return fail(_("--replay needs --simulate"));
  if (!options.serve.empty() && !options.simulate) return fail(_("--serve needs --simulate"));
  if (!options.serve.empty() && (options.unattended || !options.trace.empty())) {
    return fail(_("--serve takes neither --run nor --trace: the programs it serves run them"));
  }
  std::string network_error;
  // A network address is parsed here only to refuse a malformed one early; the options keep the
  // text as it was typed.
  if (device_given && is_network_device(options.device) &&
      !parse_network_device(options.device, network_error)) {
    return fail(network_error);
  }
  // The default is filled in last because the port number may come anywhere on the line.
  // device_named keeps the difference between a device the user chose and this default, which the
  // path alone no longer shows.
  options.device_named = device_given;
  if (!device_given) options.device = default_device(options.ncom);
  return parsed;
}

}  // namespace vqr
