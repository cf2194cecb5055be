/*
 * Turns the argument list into options, a usage outcome for a bad port number, or an error with
 * its message. parse_command_line walks the arguments once and ends at the first problem it meets.
 * Rules that tie one option to another, and the default device, wait until the walk is done, so
 * options may stand in any order.
 */
#include "command_line.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "console/command_input.h"

namespace vqr {

const char* const kUsageLines[5] = {
    "\nПрограмма тестирования удаленного контроллера", "\n   формат запуска:test_vqr.exe n",
    "\n   где n = 1 или 2 (номер COM порта)",          "\nНомер COM порта должен быть 1 или 2",
    "\nНажмите любую клавишу для выхода...",
};

// Takes the zero-based number the parser stores: n = 2 on the command line becomes ncom 1 and
// gives /dev/ttyS1.
std::string default_device(int ncom) {
  return ncom == 1 ? "/dev/ttyS1" : "/dev/ttyS0";
}

// Defaults and key ranges are plain text here, so a change in default_device or in the accepted
// keys has to be repeated by hand.
std::string help_text() {
  return "Программа тестирования удаленного контроллера VQR.\n"
         "\n"
         "Запуск: test_vqr [n] [параметры]\n"
         "  n                 номер COM порта: 1 (по умолчанию) или 2\n"
         "\n"
         "Параметры:\n"
         "  --device ПУТЬ     последовательный порт за COM портом\n"
         "                    (по умолчанию /dev/ttyS0 для COM1, /dev/ttyS1 для COM2)\n"
         "  --simulate        работать со встроенным имитатором контроллера\n"
         "  --sim-record ФАЙЛ имитатор записывает в ФАЙЛ принятый загрузочный поток\n"
         "  --boot ФАЙЛ       загрузочный образ для клавиши 0 (по умолчанию boot.bin\n"
         "                    текущего каталога)\n"
         "  --trace ФАЙЛ      протокол линии: каждый переданный и принятый байт\n"
         "                    с временем в мс от запуска, клавиши и сообщения\n"
         "\n"
         "Работа без экрана (для испытательных стендов):\n"
         "  --run КЛАВИШИ     выполнить команды по очереди (1..9, a..h; 0 - загрузка\n"
         "                    boot.bin), по строке на команду в стандартный вывод,\n"
         "                    итог в стандартный поток ошибок\n"
         "  --json            строки и итог в виде объектов JSON\n"
         "  --expect K=XX     ожидаемый информационный байт XX (hex) для клавиши K\n"
         "  --keep-going      не останавливаться на первой ошибке\n"
         "  --help            эта справка\n"
         "  --version         версия программы\n"
         "\n"
         "Клавиши: 1..9, a..h - команды контроллеру; 0 - дистанционная загрузка\n"
         "boot.bin; F1 - помощь; Esc - выход.\n"
         "\n"
         "Код завершения: 0 - выход по Esc (с --run: все команды выполнены);\n"
         "1 - неверный номер порта или параметр, порт занят другой программой,\n"
         "нельзя создать файл протокола. С --run, по первой ошибке:\n"
         "  2 - порт или кабель          3 - нет статусного ответа\n"
         "  4 - брак в статусном байте   5 - нет информационного байта\n"
         "  6 - не тот информационный байт (--expect)\n"
         "  7 - нет файла boot.bin, он меньше 8 кБ или не читается\n"
         "  130 - прервано Ctrl-C (128 + номер сигнала)\n";
}

namespace {

// The port number as atoi reads it.
int port_number(const std::string& arg) {
  // atoi stops at the first non-digit and gives 0 when there is no number: "2x" counts as port 2,
  // while "abc" becomes 0 and leads to the usage outcome.
  return std::atoi(arg.c_str());
}

// K=XX: a command key and the information byte in hexadecimal.
std::optional<Expectation> parse_expectation(const std::string& text) {
  // The length limits leave one or two digits after the '=', so the value is at most FF and fits
  // the unsigned char.
  if (text.size() < 3 || text.size() > 4 || text[1] != '=' || !is_command_character(text[0])) {
    return std::nullopt;
  }
  const std::string hex = text.substr(2);
  // Checked before stoul, which would take a sign or an "0x" prefix, stop quietly at a bad digit
  // ("EG" would read as 0E), and throw when no digit leads.
  if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
  // "5=EF" gives the key '5' and the byte 239.
  return Expectation{text[0], static_cast<unsigned char>(std::stoul(hex, nullptr, 16))};
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  Options& options = parsed.options;
  bool port_seen = false;
  bool device_given = false;
  // Returns a copy of parsed, so a caller's "return fail(...)" hands back the error together with
  // the options read so far.
  auto fail = [&](std::string message) {
    parsed.kind = ParsedCommandLine::Kind::kError;
    parsed.error = std::move(message);
    return parsed;
  };

  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A single dash or a bare "--" is no option here: it goes the port way, where "--" reads as 0
    // and ends in the usage outcome.
    if (arg.rfind("--", 0) != 0 || arg == "--") {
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
    // Splits at the first '=' only, so "--expect=5=EF" gives the name "--expect" and the value
    // "5=EF".
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
      has_value = true;
    }
    auto take_value = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= args.size()) return false;
      // Moves the loop's own index, so the value is not parsed again as an argument. The next
      // argument is taken whatever it looks like, even with leading dashes.
      value = args[++i];
      return true;
    };
    if (name == "--device") {
      if (!take_value() || value.empty()) return fail("--device needs a path");
      options.device = value;
      device_given = true;
    } else if (name == "--sim-record") {
      if (!take_value() || value.empty()) return fail("--sim-record needs a file");
      options.sim_record = value;
    } else if (name == "--boot") {
      if (!take_value() || value.empty()) return fail("--boot needs a file");
      options.boot_image = value;
    } else if (name == "--trace") {
      if (!take_value() || value.empty()) return fail("--trace needs a file");
      options.trace = value;
    } else if (name == "--run") {
      if (!take_value() || value.empty()) return fail("--run needs the keys to run");
      // Each key is checked before any is stored. '0' is let through separately because
      // is_command_character covers only 1..9 and a..h.
      for (char key : value) {
        if (key != '0' && !is_command_character(key)) {
          return fail(std::string("--run: '") + key + "' is no command key (1..9, a..h, 0)");
        }
      }
      options.unattended = true;
      options.keys = value;
    } else if (name == "--expect") {
      if (!take_value()) return fail("--expect needs K=XX");
      // An empty value needs no check of its own: parse_expectation refuses anything shorter than
      // three characters.
      auto expectation = parse_expectation(value);
      if (!expectation)
        return fail("--expect '" + value + "': give a command key and a hex byte, e.g. 5=EF");
      options.expectations.push_back(*expectation);
    } else if (name == "--json" && !has_value) {
      // Flags match only without a value, so "--json=1" falls through to the unknown option error.
      options.json = true;
    } else if (name == "--keep-going" && !has_value) {
      options.keep_going = true;
    } else if (name == "--simulate" && !has_value) {
      options.simulate = true;
    } else if (name == "--help" && !has_value) {
      options.help = true;
    } else if (name == "--version" && !has_value) {
      options.version = true;
    } else {
      return fail("unknown option '" + arg + "'");
    }
  }
  // Checked after the loop because --run may come after the options that depend on it.
  if (!options.unattended &&
      (options.json || options.keep_going || !options.expectations.empty())) {
    return fail("--json, --keep-going and --expect go with --run");
  }
  if (options.simulate && device_given) return fail("--device and --simulate exclude each other");
  if (!options.sim_record.empty() && !options.simulate)
    return fail("--sim-record needs --simulate");
  // Left until last because the port number may follow the other options, and the default depends
  // on it.
  if (!device_given) options.device = default_device(options.ncom);
  return parsed;
}

}  // namespace vqr
