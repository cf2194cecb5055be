#include "command_line.h"

#include <cstdlib>
#include <string_view>

namespace vqr {

const char* const kUsageLines[5] = {
    "\nПрограмма тестирования удаленного контроллера",
    "\n   формат запуска:test_vqr.exe n",
    "\n   где n = 1 или 2 (номер COM порта)",
    "\nНомер COM порта должен быть 1 или 2",
    "\nНажмите любую клавишу для выхода...",
};

std::string default_device(int ncom) { return ncom == 1 ? "/dev/ttyS1" : "/dev/ttyS0"; }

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
         "  --help            эта справка\n"
         "  --version         версия программы\n"
         "\n"
         "Клавиши: 1..9, a..h - команды контроллеру; 0 - дистанционная загрузка\n"
         "boot.bin; F1 - помощь; Esc - выход.\n"
         "\n"
         "Код завершения: 0 - выход по Esc; 1 - неверный номер порта, неверный\n"
         "параметр или порт занят другой программой.\n";
}

namespace {

// The port number as atoi reads it.
int port_number(const std::string& arg) { return std::atoi(arg.c_str()); }

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  Options& options = parsed.options;
  bool port_seen = false;
  bool device_given = false;
  auto fail = [&](std::string message) {
    parsed.kind = ParsedCommandLine::Kind::kError;
    parsed.error = std::move(message);
    return parsed;
  };

  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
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
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
      has_value = true;
    }
    auto take_value = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= args.size()) return false;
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
  if (options.simulate && device_given) return fail("--device and --simulate exclude each other");
  if (!options.sim_record.empty() && !options.simulate) return fail("--sim-record needs --simulate");
  if (!device_given) options.device = default_device(options.ncom);
  return parsed;
}

}  // namespace vqr
